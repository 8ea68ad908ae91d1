// Tests of the legacy exclusion phrases given to old "peak" entities.
#include <gtest/gtest.h>

#include "analysis/evidence_legacy.h"

namespace tav::evidence {
namespace {

// Runs legacy_match_rules over a table of names and aliases and expects either the eight phrases
// in their fixed order or an empty list. The cases pin whole-text equality: letter case is ignored
// and one matching alias suffices, but a trailing space, a plural or full-width letters give no
// match.
TEST(LegacyMatchRules, PeakInAnyCaseThroughNameOrAlias) {
  const std::vector<std::string> peak = {"peak area",    "peak height", "peak width",     "peak time",
                                         "peak current", "peak shape",  "peak intensity", "peak capacity"};
  struct Case {
    const char* name;
    std::vector<std::string> aliases;
    bool hit;
  };
  const Case cases[] = {
      {"peak", {}, true},          {"PEAK", {}, true},           {"Peak", {"x"}, true},
      {"Other", {"a", "pEaK"}, true}, {"ＰＥＡＫ", {}, false},     {"peak ", {}, false},
      {"peaks", {"peak-1"}, false}, {"", {}, false},              {"峰", {"peak"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(legacy_match_rules(c.name, c.aliases), c.hit ? peak : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tav::evidence
