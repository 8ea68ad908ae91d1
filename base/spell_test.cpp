// Spells of passing failures: the first of each is told, with the count of
// the spell before it.
#include "base/spell.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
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

namespace {

using tav::SpellTable;

// Every report of `reports` for `reason`, one line of text each:
// "count|client:count,...|others/other_clients".
std::vector<std::string> told(const std::vector<SpellTable::Report>& reports, const std::string& reason) {
  std::vector<std::string> out;
  for (const auto& r : reports) {
    if (r.reason != reason) continue;
    std::string line = std::to_string(r.count) + "|";
    for (const auto& c : r.named) line += c.client + ":" + std::to_string(c.count) + (c.ended ? "!" : "") + ",";
    out.push_back(line + "|" + std::to_string(r.others) + "/" + std::to_string(r.other_clients));
  }
  return out;
}

// `n` as an IPv6 address group.
std::string hex(std::size_t n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%zx", n & 0xffff);
  return buf;
}

}  // namespace

// A decoy refused every 20 s keeps its own spell; an attack of another
// kind from another address starts its own, whose count and client are
// reported within a period however long the decoy goes on.
TEST(SpellTable, AnAttackBesideADecoyIsReportedWithItsCount) {
  SpellTable table({60, 60, 16, 10});
  std::vector<std::string> attack, decoy;
  for (double t = 0; t <= 400; t += 1) {
    if (static_cast<int>(t) % 20 == 0) {
      const bool first = table.note("bare LF 400", "192.0.2.50", t);
      EXPECT_EQ(first, t == 0) << t;
    }
    if (t == 100) {
      for (int i = 0; i < 1000; ++i) EXPECT_EQ(table.note("folded 400", "203.0.113.7", t + i * 0.001), i == 0);
    }
    auto due = table.due(t);
    for (const auto& s : told(due, "folded 400")) attack.push_back(std::to_string(static_cast<int>(t)) + " " + s);
    for (const auto& s : told(due, "bare LF 400")) decoy.push_back(s);
  }
  // Reported once its spell has gone on a period; nothing more after.
  ASSERT_EQ(attack.size(), 1u);
  EXPECT_EQ(attack[0], "160 999|203.0.113.7:1000,|0/0");
  // The decoy is reported a period at a time, its count growing.
  ASSERT_GE(decoy.size(), 5u);
  EXPECT_EQ(decoy[0], "3|192.0.2.50:4,|0/0");
}

// A thousand one-off addresses cannot push a client that keeps coming (more
// than one refusal in `capacity`) out of the table, nor lose a refusal:
// every one is counted, named or as others, and the start lines stay
// bounded.
TEST(SpellTable, FillingTheTableHidesNeitherTheBusiestNorACount) {
  SpellTable table({60, 60, 8, 10});
  std::uint64_t total = 0;
  int starts = 0;
  double t = 0;
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 20; ++i) {
      starts += table.note("401", "198.51." + std::to_string(round) + "." + std::to_string(i), t);
      ++total;
      t += 0.01;
    }
    for (int i = 0; i < 4; ++i) {
      starts += table.note("401", "203.0.113.66", t);
      ++total;
    }
  }
  EXPECT_EQ(starts, 10);
  const auto reports = table.flush(t);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].count + static_cast<std::uint64_t>(starts), total);
  ASSERT_FALSE(reports[0].named.empty());
  EXPECT_EQ(reports[0].named[0].client, "203.0.113.66");
  EXPECT_GE(reports[0].named[0].count, 150u) << "once in, a client sending more than its part of the table stays";
}

// A reason is reported at most once a period, and a spell that has ended
// with nothing left untold gives its place back.
TEST(SpellTable, ReportsComeAtMostOnceAPeriod) {
  SpellTable table({60, 60, 4, 10});
  int lines = 0;
  for (double t = 0; t < 600; t += 0.5) {
    table.note("429", "192.0.2." + std::to_string(static_cast<int>(t) % 7), t);
    lines += static_cast<int>(table.due(t).size());
  }
  EXPECT_LE(lines, 10);
  EXPECT_GE(lines, 9);
  EXPECT_EQ(table.due(700).size(), 1u) << "the rest, once the spells have ended";
  EXPECT_TRUE(table.due(701).empty()) << "told already";
  EXPECT_TRUE(table.note("429", "192.0.2.1", 800)) << "a new spell after the table emptied";
}

// A flood of cheap refusals from 600 addresses, each address coming back
// again and again, beside one address guessing a sign-in every 3 s: the
// guesser keeps its own spell and is named within a period of its first
// failure, and the flood's report counts 600 sources, not the thousands of
// turns the table made. Past what a reason can tell apart, the count of
// sources says it is a lower bound.
TEST(SpellTable, AFloodOfOneKindHidesNoGuesserAndCountsSourcesNotTurns) {
  SpellTable table({60, 60, 8, 10});
  const std::string guesser = "198.51.100.7";
  std::vector<std::string> named_guesser;
  std::vector<SpellTable::Report> flood;
  int i = 0;
  for (double t = 0; t <= 130; t += 0.01, ++i) {
    table.note("请求被拒 400", "203.0.113." + std::to_string(i % 300), t);
    table.note("413 Content Too Large", "192.0.2." + std::to_string(i % 300), t);
    if (i % 300 == 0) table.note("登录未通过 401", guesser, t);
    if (i % 100 != 0) continue;
    for (SpellTable::Report& r : table.due(t)) {
      if (r.reason == "登录未通过 401")
        for (const auto& c : r.named)
          if (c.client == guesser) named_guesser.push_back(std::to_string(static_cast<int>(t)) + ":" + std::to_string(c.count));
      if (r.reason == "请求被拒 400") flood.push_back(std::move(r));
    }
  }
  ASSERT_FALSE(named_guesser.empty());
  EXPECT_EQ(named_guesser[0], "60:21") << "a period after its first failure, with every failure so far";
  ASSERT_FALSE(flood.empty());
  EXPECT_EQ(flood[0].other_clients + flood[0].named.size(), 300u);
  EXPECT_FALSE(flood[0].at_least);

  SpellTable crowd({60, 60, 8, 10});
  for (std::size_t k = 0; k < SpellTable::GONE_CLIENTS + 100; ++k) crowd.note("401", "2001:db8:" + hex(k) + "::1", 0);
  const auto reports = crowd.flush(1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].at_least);
  EXPECT_GE(reports[0].other_clients, SpellTable::GONE_CLIENTS);
}

// A flood of addresses that each come back only now and then, at 4,500
// refusals a second, beside one source refused 500 times a minute for the
// same reason and a sign-in guesser: within a minute of its first refusal
// the source is named with every refusal it had, and the guesser with its.
TEST(SpellTable, AHeavySourceInAFloodIsNamedWithItsOwnCount) {
  SpellTable table(SpellTable::Limits{});
  const std::string source = "198.51.100.23", guesser = "192.0.2.99";
  std::uint64_t sent = 0, guessed = 0;
  struct Told {
    double t;
    std::uint64_t count, so_far;
  };
  std::vector<Told> told_source, told_guesser;
  for (long i = 0; i <= 70 * 4500; ++i) {
    const double t = static_cast<double>(i) / 4500;
    table.note("请求被拒 400", "2001:db8:" + std::to_string(i % 100000) + "::1", t);
    if (i % 540 == 0) {  // every 0.12 s
      table.note("请求被拒 400", source, t);
      ++sent;
    }
    if (i % 13500 == 0) {  // every 3 s
      table.note("登录未通过 401", guesser, t);
      ++guessed;
    }
    if (i % 450 != 0) continue;
    for (const SpellTable::Report& r : table.due(t))
      for (const auto& c : r.named) {
        if (c.client == source) told_source.push_back({t, c.count, sent});
        if (c.client == guesser) told_guesser.push_back({t, c.count, guessed});
      }
  }
  for (const auto& [who, told] : {std::pair{"the source", &told_source}, std::pair{"the guesser", &told_guesser}}) {
    ASSERT_FALSE(told->empty()) << who << " was never named";
    EXPECT_LE(told->front().t, 64) << who;
    EXPECT_EQ(told->front().count, told->front().so_far) << who << ": every refusal so far";
  }
}

// A guesser refused 20 times a minute, starting once the flood has filled
// the table, beside a flood of the same refusal: from 20,000 addresses of
// one /64 at 7,778 a second, or from a new /64 at every refusal, a thousand
// a second. The first report after its first refusal names it with every
// refusal it had, and names the flood's /64 as one source with its count.
TEST(SpellTable, AGuesserIsNamedWithItsCountUnderAFlood) {
  struct Case {
    const char* name;
    double rate;                              // refusals of the flood a second
    std::string (*source)(long i);            // the flood's i-th source
    std::optional<std::string> flood_named;  // the flood as one source, named
  };
  const Case cases[] = {
      {"20,000 addresses of one /64", 7778,
       [](long i) { return "2001:db8:1:2:" + hex(static_cast<std::size_t>(i % 20000) / 4) + "::" +
                           hex(static_cast<std::size_t>(i % 4) + 1); },
       "2001:db8:1:2::/64"},
      {"a new /64 every refusal", 1000,
       [](long i) {
         return "2001:db8:" + hex(static_cast<std::size_t>(i) >> 16) + ":" + hex(static_cast<std::size_t>(i)) + "::1";
       },
       std::nullopt},
  };
  const std::string reason = "登录未通过 429", guesser = "198.51.100.7";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpellTable table(SpellTable::Limits{});
    std::uint64_t guesses = 0, flood = 0;
    std::optional<SpellTable::Report> first;  // the first report after the guesser's first refusal
    double next_guess = 10;
    for (long i = 0; !first; ++i) {
      const double t = static_cast<double>(i) / c.rate;
      ASSERT_LT(t, 200) << "no report";
      table.note(reason, c.source(i), t);
      ++flood;
      if (t >= next_guess) {
        table.note(reason, guesser, t);
        ++guesses;
        next_guess += 3;
      }
      if (i % 1000 != 0) continue;
      for (SpellTable::Report& r : table.due(t))
        if (guesses > 0) first = std::move(r);
    }
    std::map<std::string, std::uint64_t> named;
    for (const auto& n : first->named) named[n.client] = n.count;
    EXPECT_EQ(named[guesser], guesses) << "every refusal of the guesser so far";
    EXPECT_GE(guesses, 15u);
    if (c.flood_named) EXPECT_EQ(named[*c.flood_named], flood);
  }
}
