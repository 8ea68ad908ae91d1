// Package constants, fixed at build time.
#include "base/version.h"

#ifndef TAV_VERSION
#define TAV_VERSION "0.0.0"
#endif
#ifndef TAV_REVISION
#define TAV_REVISION "dev"
#endif

namespace tav {
const std::string& VERSION() {
  static const std::string v = TAV_VERSION;
  return v;
}
const std::string& REVISION() {
  static const std::string r = TAV_REVISION;
  return r;
}
}  // namespace tav
