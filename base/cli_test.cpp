// The argument parser: what a command line reads as, and which lines it
// refuses with a usage error.
#include "base/cli.h"

#include <gtest/gtest.h>

namespace tav::cli {
namespace {

// Runs parse and help against one small program whose three subcommands cover the argument forms
// between them: a required option, choices with a default, a flag and an either-or group in pick,
// positionals around a repeatable option in copy, and a zero-or-more positional in many. Tables
// pair accepted lines with the whole expected record and refused lines with the exact reason, so a
// changed wording or member fails here.
Parser sample() {
  return {"tool",
          "a tool",
          {
              {"pick",
               "picks",
               {{"--feed"},
                {"--directory"},
                {"--key", Arg::value, true},
                {"--mode", Arg::value, false, {"a", "b"}, "a"},
                {"--dry-run", Arg::flag}},
               {{"--feed", "--directory"}}},
              {"copy", "", {{"source"}, {"--via", Arg::append}, {"target"}}},
              {"many", "", {{"names", Arg::rest}, {"--loud", Arg::flag}}},
          }};
}

// Records are compared whole, absent members included: without --directory its member is null, and
// without --mode it is "a". The "--t" after "--" must land in target, not be looked up as an
// option.
TEST(CliParse, ReadsOptionsAndPositionalsInAnyOrder) {
  const std::vector<std::pair<std::vector<std::string>, Json>> cases = {
      {{"pick", "--feed", "f", "--key", "k"},
       {{"command", "pick"}, {"feed", "f"}, {"directory", nullptr}, {"key", "k"}, {"mode", "a"}, {"dry_run", false}}},
      {{"pick", "--key=k=v", "--directory", "d", "--mode", "b", "--dry-run"},
       {{"command", "pick"}, {"feed", nullptr}, {"directory", "d"}, {"key", "k=v"}, {"mode", "b"}, {"dry_run", true}}},
      {{"copy", "--via", "x", "s", "--via", "y", "t", "--via=z"},
       {{"command", "copy"}, {"source", "s"}, {"via", {"x", "y", "z"}}, {"target", "t"}}},
      {{"copy", "s", "--", "--t"}, {{"command", "copy"}, {"source", "s"}, {"via", Json::array()}, {"target", "--t"}}},
      {{"many"}, {{"command", "many"}, {"names", Json::array()}, {"loud", false}}},
      {{"many", "a", "--loud", "b"}, {{"command", "many"}, {"names", {"a", "b"}}, {"loud", true}}},
  };
  for (const auto& [words, expected] : cases) EXPECT_EQ(parse(sample(), words), expected) << words[0];
}

// The rows depend on the order of the checks: "pick --feed f" stops at the missing --key, while
// "pick --key k" gets past that and reaches the group check.
TEST(CliParse, RefusesWithAUsageError) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "the following arguments are required: command"},
      {{"push"}, "argument command: invalid choice: 'push' (choose from pick,copy,many)"},
      {{"pick", "--key", "k"}, "one of the arguments --feed --directory is required"},
      {{"pick", "--feed", "f", "--directory", "d", "--key", "k"}, "argument --directory: not allowed with argument --feed"},
      {{"pick", "--feed", "f"}, "the following arguments are required: --key"},
      {{"pick", "--feed", "f", "--key", "k", "--mode", "c"}, "argument --mode: invalid choice: 'c' (choose from 'a', 'b')"},
      {{"pick", "--feed"}, "argument --feed: expected one argument"},
      {{"pick", "--feed", "f", "--key", "k", "--dry-run=1"}, "argument --dry-run: ignored explicit argument '1'"},
      {{"pick", "--feed", "f", "--key", "k", "extra"}, "unrecognized arguments: extra"},
      {{"copy", "s"}, "the following arguments are required: target"},
      {{"copy", "--other", "s", "t"}, "unrecognized arguments: --other"},
  };
  for (const auto& [words, reason] : cases) {
    try {
      parse(sample(), words);
      // The empty row has no words[0] to print, hence the test.
      ADD_FAILURE() << "accepted: " << (words.empty() ? "(nothing)" : words[0]);
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), reason);
      // Both the program's and a subcommand's usage begin this way, so one prefix fits every row.
      EXPECT_EQ(e.usage.rfind("usage: tool", 0), 0u);
    }
  }
}

TEST(CliHelp, ShowsTheGivenTextsOnly) {
  std::string top = help(sample());
  EXPECT_NE(top.find("a tool"), std::string::npos);
  // The two spaces are the separator help puts between a command's name and its text.
  EXPECT_NE(top.find("pick  picks"), std::string::npos);
  try {
    parse(sample(), {"pick", "-h"});
    ADD_FAILURE();
  } catch (const HelpRequested& h) {
    // Compares only the start of the text. The either-or group comes first, --key has no brackets
    // because it is required, and the optional arguments do.
    EXPECT_EQ(h.text.rfind("usage: tool pick [-h] (--feed FEED | --directory DIRECTORY) --key KEY [--mode {a,b}] "
                           "[--dry-run]\n",
                           0),
              0u)
        << h.text;
  }
}

}  // namespace
}  // namespace tav::cli
