// The position view of the fourth blind set: answers written by someone who
// had read neither the scanner nor the shapes it was mended for. The first
// choice a careful reader takes under the rules (an uncatalogued name
// compared by its name key), and no kept name that the writer marked as no
// name.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "analysis/testing/blind_answers.h"
#include "analysis/testing/later_blind_answers.h"
#include "analysis/testing/positions_fixture.h"

namespace tav::positions {
namespace {

using testing::blind_answers;

// An uncatalogued want is compared by its name key.
std::string wanted(const std::string& want) {
  if (want.starts_with("e:")) return "yes " + want;
  if (want.starts_with("x:")) return "yes x:" + _key(want.substr(2));
  return want;
}

TEST(BlindAnswers, FirstChoiceAndKeptNames) {
  for (const auto* set : {&blind_answers(), &testing::later_blind_answers()}) {
    for (const auto& a : *set) {
      SCOPED_TRACE(a.id);
      const Json view = evaluate(a.body, testing::snapshot(*a.catalogue));
      EXPECT_EQ(testing::first_choice(view), wanted(a.want)) << view["choices"].dump();
      testing::expect_no_kept(a.body, view, a.not_names);
    }
  }
}

}  // namespace
}  // namespace tav::positions
