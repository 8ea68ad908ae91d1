// tav::evidence::legacy_match_rules: the exclusion phrases that entities of
// databases older than version 4 receive once, when start-up upgrades them.
// Called by tav::db::initialize; pure, any thread.
#pragma once
#include <string>
#include <vector>

namespace tav::evidence {

// When `name` or one of `aliases` equals "peak" under full case folding:
// the eight phrases "peak area", "peak height", "peak width", "peak time",
// "peak current", "peak shape", "peak intensity", "peak capacity", in this
// order. Otherwise an empty list. Touches no table.
std::vector<std::string> legacy_match_rules(const std::string& name, const std::vector<std::string>& aliases);

}  // namespace tav::evidence
