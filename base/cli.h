// The argument parser of the command-line programs: one level of
// subcommands, each with named options (valued, flag, repeatable) and
// positionals (single or zero-or-more), choices, defaults, required
// options and required either-or groups, and generated help. Parsing is a
// pure function; the program decides what a usage error or a help request
// does (print and exit 2, print and exit 0).
#pragma once
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tav::cli {

// One argument of a subcommand. A name starting with "--" is an option,
// any other name a positional. The parsed record's member is the name
// without the leading dashes, "-" turned into "_" ("--public-key" ->
// public_key).
struct Arg {
  enum Kind {
    value,   // option with one value, or one positional
    flag,    // option without a value: true when present, else false
    append,  // option that may repeat; each occurrence adds its value to a list
    rest,    // positional taking zero or more words (a list)
  };
  Arg(std::string name, Kind kind = value, bool required = false, std::vector<std::string> choices = {},
      Json dflt = nullptr, std::string help = "")
      : name(std::move(name)), kind(kind), required(required), choices(std::move(choices)), dflt(std::move(dflt)),
        help(std::move(help)) {}
  std::string name;
  Kind kind = value;
  bool required = false;              // options only; positionals of kind value always are
  std::vector<std::string> choices;   // allowed values, empty for any
  Json dflt = nullptr;                // the member's value when absent (flag: false, lists: [])
  std::string help;                   // "" for none
};

struct Command {
  Command(std::string name, std::string help = "", std::vector<Arg> args = {},
          std::vector<std::vector<std::string>> one_of = {})
      : name(std::move(name)), help(std::move(help)), args(std::move(args)), one_of(std::move(one_of)) {}
  std::string name;
  std::string help;  // "" for none
  std::vector<Arg> args;
  // Groups of options of which exactly one must be given.
  std::vector<std::vector<std::string>> one_of;
};

struct Parser {
  Parser(std::string prog, std::string description, std::vector<Command> commands,
         std::string command_member = "command")
      : prog(std::move(prog)), description(std::move(description)), commands(std::move(commands)),
        command_member(std::move(command_member)) {}
  std::string prog;
  std::string description;
  std::vector<Command> commands;  // in the order of the help
  std::string command_member = "command";
};

// A command line the parser refuses; what() is the reason (English), and
// usage the usage line of the program or of the chosen subcommand.
struct UsageError : std::runtime_error {
  UsageError(const std::string& usage, const std::string& reason) : std::runtime_error(reason), usage(usage) {}
  std::string usage;
};

// -h or --help; text is the whole help of the program or the subcommand.
struct HelpRequested {
  std::string text;
};

// Reads `words` (the arguments after the program name) into one object:
// command_member the subcommand's name, then every argument of that
// subcommand by its member name (absent ones as their default). Options may
// stand before, between or after positionals, as "--name value" or
// "--name=value"; "--" makes every later word a positional. Raises
// UsageError (no or an unknown subcommand, an unknown option, a missing
// value or positional, a value outside the choices, a missing required
// option, none or several of a one_of group, surplus words) or
// HelpRequested.
Json parse(const Parser& parser, const std::vector<std::string>& words);

// The full help of the program, or of one subcommand.
std::string help(const Parser& parser);
std::string help(const Parser& parser, const Command& command);

// Runs parse; on a usage error writes the usage line and
// "<prog>: error: <reason>" to standard error and exits with status 2; on a
// help request writes the help to standard output and exits with 0.
Json parse_or_exit(const Parser& parser, int argc, char** argv);

// Shows `prompt` on the controlling terminal and reads one line from it with
// echo off, returned without its line end (at most 4096 bytes are kept;
// the end of input ends the line). The terminal's settings are restored on
// every path, an interrupting signal included (the signal then takes its
// default course). Raises ValueError NO_TERMINAL when the process has no
// controlling terminal; std::system_error when reading fails.
std::string prompt_hidden(std::string_view prompt);

inline constexpr const char* NO_TERMINAL = "没有可输入密码的终端，请在终端中运行，或用 --password 提供密码";

}  // namespace tav::cli
