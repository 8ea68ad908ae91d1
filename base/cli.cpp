// The argument parser of the command-line programs. Subcommands are looked
// up before anything else, then each word is an option, its value or the
// next positional; the checks that need the whole line (required options,
// either-or groups, missing positionals) run once every word is read.
#include "base/cli.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "base/errors.h"
#include "base/fs.h"

namespace tav::cli {
namespace {

// Reads a command line against a declared Parser, and separately reads one hidden line from the
// terminal. The small helpers turn an Arg into its record key and its spelling, so usage lines,
// help and error texts agree. parse fills the record with defaults, walks the words once, then
// checks what is still missing; it reports by throwing, and parse_or_exit turns those throws into
// output and an exit status. prompt_hidden relies on EchoOff, which shares the saved terminal
// settings with a signal handler through globals, so only one prompt may run at a time.
bool is_option(const Arg& a) { return a.name.rfind("--", 0) == 0; }

// Names within one command must still differ after this mapping: "--a-b" and "--a_b" would both
// write the member a_b.
std::string member(const Arg& a) {
  std::string m = is_option(a) ? a.name.substr(2) : a.name;
  for (char& c : m)
    if (c == '-') c = '_';
  return m;
}

// Choices win over the name, so a --mode of a or b shows as {a,b}; otherwise an option's value is
// its key in capitals.
std::string metavar(const Arg& a) {
  if (!a.choices.empty()) {
    std::string s = "{";
    for (std::size_t i = 0; i < a.choices.size(); ++i) s += (i ? "," : "") + a.choices[i];
    return s + "}";
  }
  std::string m = member(a);
  if (!is_option(a)) return m;
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char& c : m) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return m;
}

std::string spelled(const Arg& a) {
  if (!is_option(a)) return a.kind == Arg::rest ? "[" + metavar(a) + " ...]" : metavar(a);
  return a.kind == Arg::flag ? a.name : a.name + " " + metavar(a);
}

const Command* find(const Parser& p, const std::string& name) {
  for (const auto& c : p.commands)
    if (c.name == name) return &c;
  return nullptr;
}

std::string command_list(const Parser& p) {
  std::string s = "{";
  for (std::size_t i = 0; i < p.commands.size(); ++i) s += (i ? "," : "") + p.commands[i].name;
  return s + "}";
}

bool in_group(const Command& c, const std::string& name) {
  for (const auto& g : c.one_of)
    for (const auto& n : g)
      if (n == name) return true;
  return false;
}

std::string usage(const Parser& p) { return "usage: " + p.prog + " [-h] " + command_list(p) + " ..."; }

std::string usage(const Parser& p, const Command& c) {
  std::string s = "usage: " + p.prog + " " + c.name + " [-h]";
  for (const auto& g : c.one_of) {
    s += " (";
    for (std::size_t i = 0; i < g.size(); ++i)
      for (const auto& a : c.args)
        if (a.name == g[i]) s += (i ? " | " : "") + spelled(a);
    s += ")";
  }
  for (const auto& a : c.args) {
    // Group members were already printed in their parentheses above, so each option shows once.
    if (in_group(c, a.name)) continue;
    bool optional = is_option(a) && !a.required;
    s += " " + (optional ? "[" + spelled(a) + "]" : spelled(a));
  }
  return s;
}

// Runs on words the user gave, never on defaults, so a declared default outside the choices passes
// unnoticed.
void check_choice(const Parser& p, const Command& c, const Arg& a, const std::string& v) {
  if (a.choices.empty()) return;
  for (const auto& choice : a.choices)
    if (choice == v) return;
  std::string list;
  for (const auto& choice : a.choices) list += (list.empty() ? "'" : ", '") + choice + "'";
  throw UsageError(usage(p, c), "argument " + (is_option(a) ? a.name : member(a)) + ": invalid choice: '" + v +
                                    "' (choose from " + list + ")");
}

}  // namespace

std::string help(const Parser& p) {
  std::string s = usage(p) + "\n\n" + p.description + "\n\npositional arguments:\n  " + command_list(p) + "\n";
  for (const auto& c : p.commands) s += "    " + c.name + (c.help.empty() ? "" : "  " + c.help) + "\n";
  s += "\noptions:\n  -h, --help  show this help message and exit\n";
  return s;
}

std::string help(const Parser& p, const Command& c) {
  std::string s = usage(p, c) + "\n";
  if (!c.help.empty()) s += "\n" + c.help + "\n";
  std::string positionals, options = "  -h, --help  show this help message and exit\n";
  for (const auto& a : c.args) {
    std::string line = "  " + spelled(a) + (a.help.empty() ? "" : "  " + a.help) + "\n";
    (is_option(a) ? options : positionals) += line;
  }
  if (!positionals.empty()) s += "\npositional arguments:\n" + positionals;
  return s + "\noptions:\n" + options;
}

Json parse(const Parser& p, const std::vector<std::string>& words) {
  if (words.empty()) throw UsageError(usage(p), "the following arguments are required: command");
  if (words[0] == "-h" || words[0] == "--help") throw HelpRequested{help(p)};
  const Command* c = find(p, words[0]);
  if (!c) {
    if (words[0].rfind("-", 0) == 0) throw UsageError(usage(p), "unrecognized arguments: " + words[0]);
    // substr drops the braces: "{pick,copy,many}" has 16 characters, and the 14 from index 1 are
    // "pick,copy,many".
    throw UsageError(usage(p), "argument command: invalid choice: '" + words[0] + "' (choose from " +
                                   command_list(p).substr(1, command_list(p).size() - 2) + ")");
  }
  Json out = Json::object();
  out[p.command_member] = c->name;
  // Points into the caller's Parser, in declaration order; `next` below indexes the first one not
  // yet filled.
  std::vector<const Arg*> positionals;
  for (const auto& a : c->args) {
    Json d = a.dflt;
    if (a.kind == Arg::flag && d.is_null()) d = false;
    if ((a.kind == Arg::append || a.kind == Arg::rest) && d.is_null()) d = Json::array();
    // Each member exists before any word is read, so the push_back calls below find their list and
    // callers find every key.
    out[member(a)] = d;
    if (!is_option(a)) positionals.push_back(&a);
  }
  std::vector<std::string> seen;
  std::size_t next = 0;
  bool rest_only = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Thrown as soon as the word is reached, so help wins over missing arguments, but an error in
    // an earlier word wins over help.
    if (!rest_only && (w == "-h" || w == "--help")) throw HelpRequested{help(p, *c)};
    if (!rest_only && w == "--") {
      rest_only = true;
      continue;
    }
    // A lone "-" is a positional; the size test lets it through.
    if (!rest_only && w.size() > 1 && w[0] == '-') {
      std::string name = w, value;
      bool inline_value = false;
      // Splits at the first "=", so "--key=k=v" gives the value "k=v".
      if (auto eq = w.find('='); eq != std::string::npos && w.rfind("--", 0) == 0) {
        name = w.substr(0, eq);
        value = w.substr(eq + 1);
        inline_value = true;
      }
      const Arg* a = nullptr;
      for (const auto& candidate : c->args)
        if (is_option(candidate) && candidate.name == name) a = &candidate;
      if (!a) throw UsageError(usage(p, *c), "unrecognized arguments: " + w);
      // Kept apart from the record, where a given value cannot be told from an equal default.
      seen.push_back(a->name);
      if (a->kind == Arg::flag) {
        if (inline_value) throw UsageError(usage(p, *c), "argument " + a->name + ": ignored explicit argument '" + value + "'");
        out[member(*a)] = true;
        continue;
      }
      if (!inline_value) {
        if (i + 1 >= words.size()) throw UsageError(usage(p, *c), "argument " + a->name + ": expected one argument");
        // The next word is taken whatever it looks like: "--key -h" sets key to "-h" and asks for
        // no help.
        value = words[++i];
      }
      check_choice(p, *c, *a, value);
      if (a->kind == Arg::append)
        out[member(*a)].push_back(value);
      else
        out[member(*a)] = value;
      continue;
    }
    if (next >= positionals.size()) throw UsageError(usage(p, *c), "unrecognized arguments: " + w);
    const Arg& a = *positionals[next];
    check_choice(p, *c, a, w);
    // `next` stays put here, so this argument takes all later positionals; one declared after it
    // would never be filled.
    if (a.kind == Arg::rest) {
      out[member(a)].push_back(w);
    } else {
      out[member(a)] = w;
      ++next;
    }
  }
  std::string missing;
  // Starts at the first unfilled positional: "copy s" leaves `next` at 1 and reports target. An
  // empty rest list is no omission.
  for (std::size_t k = next; k < positionals.size(); ++k)
    if (positionals[k]->kind != Arg::rest) missing += (missing.empty() ? "" : ", ") + member(*positionals[k]);
  for (const auto& a : c->args)
    if (is_option(a) && a.required && std::find(seen.begin(), seen.end(), a.name) == seen.end())
      missing += (missing.empty() ? "" : ", ") + a.name;
  if (!missing.empty()) throw UsageError(usage(p, *c), "the following arguments are required: " + missing);
  // `given` drops repeats, so the same option twice counts as one choice. It follows the group's
  // order, so the conflict message is the same whichever option was typed first.
  for (const auto& g : c->one_of) {
    std::vector<std::string> given;
    for (const auto& n : g)
      if (std::find(seen.begin(), seen.end(), n) != seen.end() &&
          std::find(given.begin(), given.end(), n) == given.end())
        given.push_back(n);
    std::string names;
    for (const auto& n : g) names += (names.empty() ? "" : " ") + n;
    if (given.empty()) throw UsageError(usage(p, *c), "one of the arguments " + names + " is required");
    if (given.size() > 1)
      throw UsageError(usage(p, *c), "argument " + given[1] + ": not allowed with argument " + given[0]);
  }
  return out;
}

Json parse_or_exit(const Parser& p, int argc, char** argv) {
  // With argc 0 there is no program name to skip, and the range must stay empty.
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return parse(p, words);
  } catch (const UsageError& e) {
    std::cerr << e.usage << "\n" << p.prog << ": error: " << e.what() << "\n";
    std::cerr.flush();
    std::exit(2);
  } catch (const HelpRequested& h) {
    std::cout << h.text;
    std::cout.flush();
    std::exit(0);
  }
}

namespace {

// The terminal whose echo is off and its settings before, for the signal
// handler (tcsetattr is safe to call from one).
volatile sig_atomic_t g_tty = -1;
// Must be filled before g_tty is set, because the handler reads it as soon as g_tty is not
// negative.
termios g_saved;
constexpr int PROMPT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// The signal is blocked while its own handler runs, so the raised one arrives on return, when the
// default action is already in place.
void restore_and_reraise(int sig) {
  if (g_tty >= 0) tcsetattr(g_tty, TCSAFLUSH, &g_saved);
  signal(sig, SIG_DFL);
  raise(sig);
}

class EchoOff {
 public:
  // The order matters: settings are saved first, and a failure there throws with nothing to undo.
  // Handlers and g_tty come next, so no signal can find echo off without a way to restore it.
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd, &g_saved) != 0) throw ValueError(NO_TERMINAL);
    struct sigaction sa {};
    sa.sa_handler = restore_and_reraise;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(PROMPT_SIGNALS); ++i) sigaction(PROMPT_SIGNALS[i], &sa, &old_[i]);
    g_tty = fd;
    termios quiet = g_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // Still echoes the newline, so the cursor leaves the prompt's line though the typed text stays
    // hidden.
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  // Settings go back before the handlers do; a signal in between at most restores the same
  // settings twice.
  ~EchoOff() {
    tcsetattr(fd_, TCSAFLUSH, &g_saved);
    g_tty = -1;
    for (std::size_t i = 0; i < std::size(PROMPT_SIGNALS); ++i) sigaction(PROMPT_SIGNALS[i], &old_[i], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  // The callers' former actions, at the same indexes as PROMPT_SIGNALS.
  struct sigaction old_[std::size(PROMPT_SIGNALS)];
};

}  // namespace

std::string prompt_hidden(std::string_view prompt) {
  // Opened by path, so the prompt works with standard input or output redirected.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw ValueError(NO_TERMINAL);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Declared after `closer` and so destroyed before it: the settings are restored while fd is
  // still open. Echo is off before the prompt appears, and TCSAFLUSH discards anything typed
  // ahead.
  EchoOff echo(fd);
  fs::write_all(fd, prompt, "/dev/tty");
  std::string line;
  char c;
  while (true) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "/dev/tty");
    if (n == 0 || c == '\n') break;
    // Bytes beyond the limit are read and dropped, so the loop still runs to the line end.
    if (line.size() < 4096) line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tav::cli
