// The telemetry state without the telemetry subsystem: off, never sent.
#include "release/telemetry.h"

namespace tav::telemetry {

Json status() { return Json{{"enabled", false}, {"last", 0}, {"error", false}}; }

}  // namespace tav::telemetry
