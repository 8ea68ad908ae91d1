// The argument array of a child process (see process.h).
#include "base/process.h"

namespace tav::process {

std::vector<char*> exec_args(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace tav::process
