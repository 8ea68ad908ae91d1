// Forks the child of a crash test and checks that the named point stopped it.
#include "store/testing/stop_at.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "store/db.h"

namespace tav::db::testing {

void stopped_at(std::string_view point, int signal, const std::function<void()>& step, const std::string& file) {
  const std::string wanted(point);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    detail::set_test_hook([&](std::string_view at, const std::filesystem::path& path) {
      if (at == wanted && (file.empty() || path.filename() == file)) ::raise(signal);
    });
    try {
      step();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);  // the point was never reached
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
      << "stopping at " << wanted << ": child ended with status " << status;
}

}  // namespace tav::db::testing
