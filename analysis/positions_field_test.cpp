// The position view of answers written blind in product fields of their
// own: the first choice a careful reader takes, and no kept name (listed,
// ranked or chosen) that is a label, a mark, a lead or a phrase.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "analysis/testing/field_answers.h"
#include "analysis/testing/positions_fixture.h"

namespace tav::positions {
namespace {

using testing::field_answers;

std::string wanted(const std::string& want) {
  return want.starts_with("e:") || want.starts_with("x:") ? "yes " + want : want;
}

TEST(FieldAnswers, FirstChoiceAndKeptNames) {
  for (const auto& a : field_answers()) {
    SCOPED_TRACE(a.id);
    const Json view = evaluate(a.body, testing::snapshot(a.catalogue));
    EXPECT_EQ(testing::first_choice(view), wanted(a.want)) << view["choices"].dump();
    testing::expect_no_kept(a.body, view, a.not_names);
  }
}

}  // namespace
}  // namespace tav::positions
