// Stand-in for the usage report (not yet built), answering what the built
// storage allows in the shape the read route expects. Called by the read
// route on connection threads; replaced by the usage module when that lands.
#pragma once
#include <cstdint>

#include "base/json.h"

namespace tav::server::interim {

// Usage rows of project `p`: the project must exist (project 0 never does);
// no usage is recorded yet, so the list is empty.
Json usage_records(std::int64_t p);

}  // namespace tav::server::interim
