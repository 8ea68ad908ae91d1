// Child processes for the command-line tests. Output goes to files rather
// than pipes so that a chatty child can never block on a full pipe.
#include "release/testing/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <grp.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/process.h"
#include "tests/support/testing.h"

namespace tav::release::testkit {
namespace {

// Forks a child, points its stdout and stderr at temporary files, execs a built program and
// gathers its status and output once it ends. run and run_as share run_child and differ in working
// directory and identity, while run_on_terminal has its own loop that types answers at prompts.
// The environment is built here from three inherited names, where set, with the caller's entries
// laid over them, so other variables of the test process do not reach the child.
std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& extra) {
  std::map<std::string, std::string> vars;
  for (const char* name : {"PATH", "HOME", "TMPDIR"})
    if (const char* v = std::getenv(name)) vars[name] = v;
  for (const auto& [k, v] : extra) {
    if (v)
      vars[k] = *v;
    else
      vars.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// In the child: redirect stdout/stderr to the files `out` and `err`.
void redirect(const std::string& out, const std::string& err) {
  int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Setup failures reach the parent as exit codes: 126 for redirection or chdir, 125 for a refused
  // identity, 127 for a failed exec. _exit skips the exit handlers and stdio buffers inherited
  // from the test process.
  if (o < 0 || e < 0) _exit(126);
  ::dup2(o, 1);
  ::dup2(e, 2);
}

// In the child, once redirected: exec. Never returns.
[[noreturn]] void exec_redirected(const std::filesystem::path& binary, const std::vector<std::string>& args,
                                  const std::vector<std::string>& env,
                                  const std::optional<std::filesystem::path>& cwd) {
  if (cwd && ::chdir(cwd->c_str()) != 0) _exit(126);
  std::vector<std::string> argv_text{binary.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv = process::exec_args(argv_text);
  std::vector<char*> envp = process::exec_args(env);
  ::execve(binary.c_str(), argv.data(), envp.data());
  _exit(127);
}

[[noreturn]] void exec_child(const std::filesystem::path& binary, const std::vector<std::string>& args,
                             const std::vector<std::string>& env, const std::string& out, const std::string& err,
                             const std::optional<std::filesystem::path>& cwd) {
  redirect(out, err);
  exec_redirected(binary, args, env, cwd);
}

int reap(pid_t pid) {
  int status = 0;
  // A signal may interrupt the wait, so EINTR retries; other errors give -1.
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  // Exit code 3 gives 3; death by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::filesystem::path program(const std::string& name) { return testing::programs_dir() / name; }

namespace {

Ran run_child(const std::string& name, const std::vector<std::string>& args,
              const std::map<std::string, std::optional<std::string>>& env,
              const std::optional<std::filesystem::path>& cwd, std::optional<std::pair<uid_t, gid_t>> as) {
  testing::TempDir io;
  std::string out = (io.path() / "out").string(), err = (io.path() / "err").string();
  auto vars = environment(env);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // Reads from /dev/null meet end of file at once, so a program waiting for standard input
    // cannot hang the test.
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    // The output files are opened before the identity changes, while this
    // process's own folder can still be written.
    redirect(out, err);
    // Groups change first and the user last: after setuid to an ordinary user the process may no
    // longer change its groups.
    if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->second) != 0 || ::setuid(as->first) != 0)) _exit(125);
    exec_redirected(program(name), args, vars, cwd);
  }
  Ran r;
  r.status = reap(pid);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

}  // namespace

Ran run(const std::string& name, const std::vector<std::string>& args,
        const std::map<std::string, std::optional<std::string>>& env,
        const std::optional<std::filesystem::path>& cwd) {
  return run_child(name, args, env, cwd, std::nullopt);
}

Ran run_as(unsigned uid, unsigned gid, const std::string& name, const std::vector<std::string>& args,
           const std::map<std::string, std::optional<std::string>>& env) {
  return run_child(name, args, env, std::nullopt, std::pair<uid_t, gid_t>(uid, gid));
}

Ran run_on_terminal(const std::string& name, const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& env,
                    const std::vector<std::string>& prompts, const std::vector<std::string>& answers,
                    std::string* terminal) {
  testing::TempDir io;
  std::string out = (io.path() / "out").string(), err = (io.path() / "err").string();
  auto vars = environment(env);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  // forkpty has already made the terminal the child's standard input. Only descriptors 1 and 2 are
  // redirected, so the loop below sees what is written to the terminal itself and the echo of
  // typed lines.
  if (pid == 0) exec_child(program(name), args, vars, out, err, std::nullopt);
  // The terminal's own side stays open here, so its settings can be read
  // once the child is gone.
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  std::string shown;
  std::size_t next = 0;
  std::optional<int> ended;  // the wait status once reaped here
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20) * testing::slowdown();
  while (std::chrono::steady_clock::now() < deadline) {
    // Text gathers across reads, so a prompt split between two of them is still found. Prompts are
    // matched strictly in order, and one without an answer at the same index is not looked for.
    if (next < prompts.size() && next < answers.size() && shown.find(prompts[next]) != std::string::npos) {
      // Cutting through the end of the prompt keeps one showing from matching twice when the next
      // prompt has the same text.
      shown.erase(0, shown.find(prompts[next]) + prompts[next].size());
      if (terminal) *terminal += prompts[next];
      std::string line = answers[next++] + "\n";
      (void)!::write(master, line.data(), line.size());
      // Search again before polling: one read may have brought the next prompt too.
      continue;
    }
    pollfd p{master, POLLIN, 0};
    // The slave held open here keeps the master from reporting a hangup when the child exits, so
    // the end is noticed by asking waitpid after 100 ms of quiet. Pending output makes poll return
    // at once and is read first.
    if (::poll(&p, 1, 100) <= 0) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Kept because a child can be reaped only once; a later reap would fail and give -1.
        ended = status;
        break;
      }
      continue;
    }
    char buf[512];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<std::size_t>(n));
  }
  Ran r;
  r.status = ended ? (WIFEXITED(*ended) ? WEXITSTATUS(*ended) : 128 + WTERMSIG(*ended)) : reap(pid);
  if (terminal) *terminal += shown;
  termios t{};
  // Must be read before the slave is closed; it is also false when the slave could not be opened.
  r.echo_restored = slave >= 0 && ::tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO);
  if (slave >= 0) ::close(slave);
  ::close(master);
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

}  // namespace tav::release::testkit
