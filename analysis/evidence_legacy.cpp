// The legacy exclusion phrases of the evidence module (see the header).
#include "analysis/evidence_legacy.h"

#include "base/text.h"

namespace tav::evidence {

std::vector<std::string> legacy_match_rules(const std::string& name, const std::vector<std::string>& aliases) {
  auto is_peak = [](const std::string& s) { return text::casefold(s) == "peak"; };
  bool hit = is_peak(name);
  for (const auto& a : aliases) hit = hit || is_peak(a);
  if (!hit) return {};
  std::vector<std::string> out;
  for (const char* word : {"area", "height", "width", "time", "current", "shape", "intensity", "capacity"})
    out.push_back(std::string("peak ") + word);
  return out;
}

}  // namespace tav::evidence
