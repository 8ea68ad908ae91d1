// The rest of the read-connection pool (db.h) once a wave of readers has
// gone: apart from db.h, so that the server's drain alone depends on it.
#pragma once
#include <cstddef>

namespace tav::db {

// Closes every idle connection, the write handle included, and gives back
// SQLite's spare memory, so the process returns to its resting size: while
// any handle of the database holds a lock, SQLite keeps the descriptors of
// the handles closed meanwhile open, so only closing them all lets those go
// too. The next unit of work opens a handle again. Any thread.
void rest_pool();

}  // namespace tav::db
