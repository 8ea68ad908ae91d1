// Helpers of tav::diagnostics that only its own sources and tests use.
#pragma once
#include <cstdint>

namespace tav::diagnostics {

// A pair's score rounded to four decimal places, as ten-thousandths: the
// exact value of the double rounded in decimal, an exact tie to even.
std::int64_t rank_score(double score);

}  // namespace tav::diagnostics
