// kestrow: the workspace server program. Until the connection server lands it
// prepares the data directory and the database and reports where they are.
#include <cstdio>
#include <exception>

#include "base/log.h"
#include "store/db.h"

int main(int argc, char** argv) {
  try {
    std::printf("数据目录：%s\n", tav::db::ROOT().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
