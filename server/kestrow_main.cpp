// kestrow: the workspace server program. All of its work is in
// tav::server::main; the process ends with _exit so that detached connection
// and worker threads never see objects destroyed under them.
#include <unistd.h>

#include <cstdio>

#include "server/app.h"

int main(int argc, char** argv) {
  int rc = tav::server::main(argc, argv);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(rc);
}
