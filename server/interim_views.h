// Stand-ins for the read documents of subsystems not yet built (reports),
// answering what the built storage allows in the shapes the read
// routes expect. Called by the read routes on connection threads; each is
// replaced by its module's operation when that lands.
#pragma once
#include <cstdint>
#include <string>

#include "base/json.h"

namespace tav::server::interim {

// The workspace state: `doc` without `samples` (credentialsError, project,
// cursor, delta, removed, jobs, accounts, judgePending, version, projects)
// and the changed samples as comma-joined payload JSON (empty here).
struct State {
  Json doc;
  std::string samples;
};
// `p` is the query text or null; a false value takes the first project
// (demo first, then lowest id); a non-integer raises ValueError, an unknown
// project ValueError "记录不存在或不属于当前项目".
State state(const Json& p);

}  // namespace tav::server::interim
