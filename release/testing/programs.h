// Runs the built command-line programs for the process-level tests: with
// their own environment, without a controlling terminal, or on a fresh
// pseudo-terminal that answers their prompts.
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tav::release::testkit {

struct Ran {
  int status = -1;  // exit status; 128 + the signal when one ended it
  std::string out, err;
  bool echo_restored = true;  // terminal runs: ECHO set on the terminal afterwards
};

// The built program `name` (kestrow, brannex, ostrel).
std::filesystem::path program(const std::string& name);

// Runs `name` with `args` in `cwd` (when given) and waits. The environment
// holds PATH, HOME and TMPDIR, then `env` (a nullopt value removes a name).
// The child starts a new session, so it has no controlling terminal.
Ran run(const std::string& name, const std::vector<std::string>& args,
        const std::map<std::string, std::optional<std::string>>& env,
        const std::optional<std::filesystem::path>& cwd = std::nullopt);

// The same as the user `uid` (group `gid`, no supplementary groups), which
// a process with the right to change its identity may switch to; status 125
// when the switch is refused.
Ran run_as(unsigned uid, unsigned gid, const std::string& name, const std::vector<std::string>& args,
           const std::map<std::string, std::optional<std::string>>& env);

// The same on a new pseudo-terminal as its controlling terminal and
// standard input: each time the terminal shows the next text of `prompts`,
// the matching line of `answers` is typed. Standard output and error are
// captured apart from the terminal; `terminal` receives what it showed.
Ran run_on_terminal(const std::string& name, const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& env,
                    const std::vector<std::string>& prompts, const std::vector<std::string>& answers,
                    std::string* terminal = nullptr);

}  // namespace tav::release::testkit
