// Preloaded into a program (LD_PRELOAD), answers every link() and linkat()
// as vfat, exFAT and many network shares do: EPERM. The restore's process
// tests run the built brannex with it, as this machine cannot mount those
// file systems.
#include <cerrno>

extern "C" int link(const char*, const char*) {
  errno = EPERM;
  return -1;
}

extern "C" int linkat(int, const char*, int, const char*, int) {
  errno = EPERM;
  return -1;
}
