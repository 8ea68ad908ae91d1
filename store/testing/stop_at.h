// Crash tests of the store's named points (db::detail::test_hook): a step
// runs in a forked child that a named point stops with a signal, so the
// test sees what that stop leaves for the next run.
#pragma once
#include <functional>
#include <string_view>

namespace tav::db::testing {

// Runs `step` in a child process that raises `signal` (SIGINT, SIGKILL) at
// the named point `point`, and waits for it. A child that ends any other way
// (the point never reached, `step` failing) fails the calling test.
// With `file`, only a point reached for a path of that file name stops it.
void stopped_at(std::string_view point, int signal, const std::function<void()>& step,
                const std::string& file = "");

}  // namespace tav::db::testing
