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
using testing::spans_hold;

// "yes <key>" for one first choice, else the judgement.
std::string first_choice(const Json& view) {
  const std::string pref = view["preference"].get<std::string>();
  if (pref != "yes") return pref;
  return pref + " " + view["choices"][0]["key"].get<std::string>();
}

std::string wanted(const std::string& want) {
  return want.starts_with("e:") || want.starts_with("x:") ? "yes " + want : want;
}

bool marked(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x80 && u != ' ' && !std::isalnum(u);
  });
}

TEST(FieldAnswers, FirstChoiceAndKeptNames) {
  for (const auto& a : field_answers()) {
    SCOPED_TRACE(a.id);
    const Json view = evaluate(a.body, testing::snapshot(a.catalogue));
    EXPECT_EQ(first_choice(view), wanted(a.want)) << view["choices"].dump();
    std::vector<std::string> kept;
    for (const Json& g : view["groups"]) {
      EXPECT_TRUE(spans_hold(a.body, g["entries"]));
      for (const Json& e : g["entries"]) kept.push_back(e["raw"].get<std::string>());
    }
    EXPECT_TRUE(spans_hold(a.body, view["choices"]));
    for (const Json& e : view["choices"]) kept.push_back(e["raw"].get<std::string>());
    for (const std::string& name : kept)
      for (const std::string& no : a.not_names)
        EXPECT_FALSE(name == no || (marked(no) && name.find(no) != std::string::npos))
            << "kept name \"" << name << "\" is \"" << no << "\"";
  }
}

}  // namespace
}  // namespace tav::positions
