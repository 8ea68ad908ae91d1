// tav::telemetry — the anonymous daily report's state as the workspace state
// document shows it. Until the telemetry subsystem is part of the build
// nothing is ever consented to or sent, so the state is constant.
#pragma once
#include "base/json.h"

namespace tav::telemetry {

// {"enabled": false, "last": 0, "error": false}: no consent stored, no
// report sent, no failure. Any thread.
Json status();

}  // namespace tav::telemetry
