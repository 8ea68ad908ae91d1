// The rest of the read-connection pool (db.h) once a wave of readers has
// gone: apart from db.h, so that the server's drain alone depends on it.
#pragma once
#include <cstddef>

namespace tav::db {

// Closes the idle read connections beyond the newest `keep`, and the kept
// ones give back their page caches, so the process returns to its resting
// size (the write handle keeps its cache). Any thread.
inline constexpr std::size_t POOL_RESTING = 2;
void rest_pool(std::size_t keep = POOL_RESTING);

}  // namespace tav::db
