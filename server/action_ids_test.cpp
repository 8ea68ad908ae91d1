// Ids in action requests: every id an action reads is a JSON integer, so a
// boolean, a real or a text never names a record (true would be bound as 1),
// and an id beyond the range is refused instead of wrapping, however far
// beyond 64 bits it lies; each is refused with its message before the action
// writes anything, by the action's own reader, in its own request and in
// the id lists it takes. (The source review checks its fields in an order
// of its own, and its own table covers its ids.)
#include <gtest/gtest.h>

#include "base/errors.h"
#include "catalog/testing/fixture.h"
#include "server/actions.h"

namespace tav::server {
namespace {

using tav::testing::error_of;

class ActionIds : public tav::testing::CatalogTest {
 protected:
  // Every row of every table, so that any change shows.
  Json everything() {
    Json all = Json::object();
    for (const auto& t : rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
      const std::string name = t["name"].get<std::string>();
      all[name] = rows("SELECT * FROM \"" + name + "\"");
    }
    return all;
  }
};

TEST_F(ActionIds, HostileIdsAreRefusedAndChangeNothing) {
  // Record 1 of each kind exists, so that a value bound as 1 would name it.
  const std::int64_t p = project();
  exec("INSERT OR IGNORE INTO account(id,name,kind,base,models,limits,prices) VALUES(1,'c','compatible','http://127.0.0.1:9',"
       "'[\"m\"]','{}','{}')");
  exec("INSERT OR IGNORE INTO job(id,p,name,token,config,snapshot,created) VALUES(1,?,'j','t','{}','{}',0)", {p});
  const struct {
    const char* action;
    const char* key;
  } uses[] = {
      {"tariff", "account"}, {"portfolio", "p"}, {"portfolio", "id"}, {"question_meta", "p"},
      {"question_meta", "id"}, {"position_review", "p"}, {"content_change", "p"}, {"content_change", "site"},
      {"followup_estimate", "p"}, {"followup_launch", "p"}, {"followup_stop", "p"}, {"followup_stop", "job"},
      {"export_rows", "p"}, {"model_price", "account"}, {"entity_edit", "p"}, {"entity_edit", "id"},
      {"entity_edit", "line"}, {"edition", "p"}, {"schedule", "p"}, {"schedule", "id"}, {"alert", "p"},
      {"reanalyze", "p"}, {"reanalyze", "sample"}, {"bulk", "p"}, {"quick", "p"}, {"quick", "account"},
      {"project", "directory"}, {"line", "p"}, {"entity", "p"}, {"entity", "line"}, {"entity", "parent"},
      {"questions", "p"}, {"connection_presets", "account"}, {"model_discovery", "account"}, {"connection", "id"},
      {"probe", "account"}, {"judge_config", "p"}, {"judge_config", "account"}, {"estimate", "p"},
      {"estimate", "edition"}, {"launch", "p"}, {"launch", "edition"}, {"control", "p"}, {"control", "account"},
      {"control", "job"}, {"control", "sample"}, {"paste", "p"}, {"paste", "q"}, {"review", "p"},
      {"review", "sample"}, {"review", "entity"}, {"judge", "p"}, {"judge", "sample"}, {"site", "p"},
      {"site", "line"}, {"site", "entity"}, {"site_scope", "p"}, {"site_scope", "site"}, {"check", "p"},
      {"check", "site"}, {"article_preview", "p"}, {"post", "p"}, {"post", "event"}, {"event", "p"},
      {"event", "event"}, {"event", "sample"}, {"event", "article"},
  };
  const std::string invalid = "数字格式无效", range = "数值应在 1 至 9007199254740991 之间";
  // Numbers as the request parser hands them over: an integer beyond 64
  // bits arrives as a double, yet it is an integer out of range. (false is
  // "not set" where an action reads an id only when it is set.)
  const struct {
    Json value;
    std::string error;
  } hostile[] = {
      {true, invalid},
      {1.0, invalid},
      {1.5, invalid},
      {"1", invalid},
      {Json::array({1}), invalid},
      {Json(9223372036854775808ULL), range},
      {-1, range},
      {json::parse("9007199254740992"), range},
      {json::parse("1180591620717411303424"), range},
      {json::parse("-1180591620717411303424"), range},
  };
  const Json before = everything();
  for (const auto& use : uses) {
    const Action* action = find_action(use.action);
    ASSERT_NE(action, nullptr) << use.action;
    for (const auto& h : hostile) {
      // A request that would otherwise go on: the project, the connection
      // and the job that exist, and the action's other fields.
      Json request = {{"p", p}, {"account", 1}, {"job", 1}, {"model", "m"}, {"action", "unblock"}, {"name", "n"}};
      request[use.key] = h.value;
      EXPECT_EQ(error_of<ValueError>([&] { action->handler(request, nullptr); }), h.error)
          << use.action << " " << use.key << "=" << h.value.dump();
    }
  }
  EXPECT_EQ(everything(), before);

  // The lists of ids, each element read alike.
  const struct {
    const char* action;
    const char* key;
    Json extra;
  } lists[] = {
      {"export_rows", "ids", Json::object()},
      {"questions", "lines", Json{{"items", {"问题"}}}},
      {"questions", "targets", Json{{"items", {"问题"}}}},
      {"edition", "questions", Json::object()},
      {"estimate", "questions", Json::object()},
      {"portfolio", "brands", Json{{"kind", "unit"}}},
      {"portfolio", "lines", Json{{"kind", "unit"}}},
  };
  for (const auto& list : lists) {
    const Action* action = find_action(list.action);
    ASSERT_NE(action, nullptr) << list.action;
    for (const auto& h : hostile) {
      Json request = {{"p", p}, {"name", "n"}};
      for (const auto& [k, v] : list.extra.items()) request[k] = v;
      request[list.key] = Json::array({h.value});
      EXPECT_EQ(error_of<ValueError>([&] { action->handler(request, nullptr); }), h.error)
          << list.action << " " << list.key << "=[" << h.value.dump() << "]";
    }
  }
  EXPECT_EQ(everything(), before);
}

}  // namespace
}  // namespace tav::server
