// The action table: 46 names in their fixed order, each with its handler
// (building the table fails on a name without one).
#include "server/actions.h"

#include <gtest/gtest.h>

#include "base/errors.h"

namespace tav::server {
namespace {

TEST(Actions, FortySixNamesInOrder) {
  const char* expected[] = {
      "update_channel", "update_site", "installer_check", "installer_upgrade", "tariff",
      "portfolio", "telemetry", "question_meta", "position_review", "content_change",
      "source_review", "followup_estimate", "followup_launch", "followup_stop", "export_rows",
      "check_update", "prepare_update", "model_price", "entity_edit", "edition", "schedule",
      "alert", "reanalyze", "bulk", "quick", "project", "line", "entity", "questions",
      "connection_presets", "model_discovery", "connection", "probe", "judge_config",
      "estimate", "launch", "control", "paste", "review", "judge", "site", "site_scope",
      "check", "article_preview", "post", "event"};
  ASSERT_EQ(ACTIONS().size(), 46u);
  for (std::size_t i = 0; i < 46; ++i) EXPECT_EQ(ACTIONS()[i].name, expected[i]) << i;
  EXPECT_EQ(find_action("backup_ticket"), nullptr);
  EXPECT_EQ(find_action("server_account"), nullptr);
  EXPECT_EQ(find_action(""), nullptr);
}

}  // namespace
}  // namespace tav::server
