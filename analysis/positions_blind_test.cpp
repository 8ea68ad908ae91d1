// The position view of the fourth blind set: answers written by someone who
// had read neither the scanner nor the shapes it was mended for. The first
// choice a careful reader takes under the rules (an uncatalogued name
// compared by its name key), and no kept name that the writer marked as no
// name.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "analysis/testing/blind_answers.h"
#include "analysis/testing/positions_fixture.h"

namespace tav::positions {
namespace {

using testing::blind_answers;
using testing::spans_hold;

// "yes <key>" for one first choice, else the judgement.
std::string first_choice(const Json& view) {
  const std::string pref = view["preference"].get<std::string>();
  if (pref != "yes") return pref;
  return pref + " " + view["choices"][0]["key"].get<std::string>();
}

std::string wanted(const std::string& want) {
  if (want.starts_with("e:")) return "yes " + want;
  if (want.starts_with("x:")) return "yes x:" + _key(want.substr(2));
  return want;
}

TEST(BlindAnswers, FirstChoiceAndKeptNames) {
  for (const auto& a : blind_answers()) {
    SCOPED_TRACE(a.id);
    const Json view = evaluate(a.body, testing::snapshot(*a.catalogue));
    EXPECT_EQ(first_choice(view), wanted(a.want)) << view["choices"].dump();
    std::vector<std::string> kept;
    for (const Json& g : view["groups"]) {
      EXPECT_TRUE(spans_hold(a.body, g["entries"]));
      for (const Json& e : g["entries"]) kept.push_back(e["raw"].get<std::string>());
    }
    EXPECT_TRUE(spans_hold(a.body, view["choices"]));
    for (const Json& e : view["choices"]) kept.push_back(e["raw"].get<std::string>());
    for (const std::string& name : kept)
      for (const std::string& no : a.not_names) EXPECT_NE(name, no) << "kept name is \"" << no << "\"";
  }
}

}  // namespace
}  // namespace tav::positions
