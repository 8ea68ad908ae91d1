// Child processes are always started from an argument vector, never through
// a shell; this turns one into the pointer array the exec family takes.
// Pure; any thread.
#pragma once
#include <string>
#include <vector>

namespace tav::process {

// Pointers into `argv`'s texts followed by a null pointer; valid while
// `argv` lives unchanged.
std::vector<char*> exec_args(const std::vector<std::string>& argv);

}  // namespace tav::process
