// Spells of passing failures: the first of each is told, with the count of
// the spell before it.
#include "base/spell.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

TEST(Spell, OnlyTheFirstFailureOfASpellIsToldWithTheCountBefore) {
  struct Case {
    double at;
    std::optional<std::uint64_t> told;
  };
  // A gap of 60 s: failures within it continue the spell, one after it
  // starts the next.
  const std::vector<Case> cases = {
      {100, 0},              // the first spell, nothing before it
      {101, std::nullopt},   //
      {160, std::nullopt},   // 59 s after the last one
      {220.5, 3},            // 60.5 s later: a new spell after three failures
      {280.5, std::nullopt}, // exactly the gap: still the same spell
      {400, 2},
  };
  tav::Spell spell(60);
  for (const Case& c : cases) EXPECT_EQ(spell.note(c.at), c.told) << "at " << c.at;
}
