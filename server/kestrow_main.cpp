// kestrow: the workspace server program. Until the connection server lands it
// prepares the data directory and the database and reports where they are.
#include <cstdio>
#include <exception>

#include "store/db.h"

int main() {
  try {
    tav::db::initialize();
    std::printf("数据目录已就绪：%s\n", tav::db::ROOT().c_str());
    std::printf("数据库已就绪：%s\n", tav::db::database_path().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
