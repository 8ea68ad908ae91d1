// The dashboard payload writer's entry point; see dashboard.h.
#include "views/dashboard.h"

namespace tav::dashboard {

void save(db::Conn&, const std::vector<std::int64_t>&) {}

}  // namespace tav::dashboard
