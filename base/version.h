// Package constants: the version text written into backup stamps, reports and
// telemetry, and the source revision the build came from.
#pragma once
#include <string>

namespace tav {
const std::string& VERSION();
const std::string& REVISION();
}  // namespace tav
