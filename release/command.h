// The failure guard shared by the release and maintenance programs: which
// failures end a run as one line on standard error with exit status 1, and
// how any other failure ends it. Main thread only.
#pragma once
#include <functional>
#include <string_view>

namespace tav::release {

// Runs `body` (which prints its own result only once its work succeeded)
// and returns the exit status: 0 after it returned; 1 after a value error,
// an operating-system error, an SQLite error, a failed child program, a
// failure of the ZIP reader (release::ArchiveError) or,
// with `key_errors`, a missing-key error, each written as `prefix` followed
// by the error's text; 1 after the instance lock's refusal, written alone.
// Any other failure is written as "未预期的错误：" and its text and gives 70,
// after the stack has unwound (so temporary folders are removed).
int guarded(const std::function<void()>& body, std::string_view prefix, bool key_errors);

}  // namespace tav::release
