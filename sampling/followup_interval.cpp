// The exact binomial interval on which automatic follow-up plans stop (see
// sampling/followup.h). Bounds must be reproducible bit for bit, so the
// binomials are exact integers, powers come from the C library and each tail
// sum is rounded once (exact partial sums) rather than accumulated.
#include <cmath>
#include <vector>

#include "base/errors.h"
#include "sampling/followup.h"

namespace tav::followup {

namespace {

using u128 = unsigned __int128;

// Exactly rounded sum of finite doubles: error-free partial sums, then a
// correction of the final rounding when it fell on a half-way case.
double exact_sum(const std::vector<double>& terms) {
  std::vector<double> partials;
  for (double x : terms) {
    std::size_t i = 0;
    for (double y : partials) {
      if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
      double hi = x + y;
      double lo = y - (hi - x);
      if (lo != 0.0) partials[i++] = lo;
      x = hi;
    }
    partials.resize(i);
    partials.push_back(x);
  }
  std::size_t n = partials.size();
  if (n == 0) return 0.0;
  double hi = partials[--n], lo = 0.0;
  while (n > 0) {
    double x = hi, y = partials[--n];
    hi = x + y;
    lo = y - (hi - x);
    if (lo != 0.0) break;
  }
  if (n > 0 && ((lo < 0 && partials[n - 1] < 0) || (lo > 0 && partials[n - 1] > 0))) {
    double y = lo * 2, x = hi + y;
    if (y == x - hi) hi = x;
  }
  return hi;
}

// Row `total` of Pascal's triangle by additions, so no intermediate product
// can leave 128 bits.
std::vector<u128> binomials(std::int64_t total) {
  std::vector<u128> row(static_cast<std::size_t>(total) + 1, 0);
  row[0] = 1;
  for (std::int64_t n = 1; n <= total; ++n) {
    for (std::int64_t i = n; i > 0; --i) row[i] += row[i - 1];
  }
  return row;
}

// The p at which P(X >= k) for X ~ Binomial(total, p) crosses `tail`.
double lower_bound(std::int64_t k, std::int64_t total, double tail, const std::vector<u128>& row) {
  if (k == 0) return 0.0;
  std::vector<double> coeff;
  for (std::int64_t i = k; i <= total; ++i) coeff.push_back(static_cast<double>(row[i]));
  std::vector<double> terms(coeff.size());
  double left = 0.0, right = 1.0;
  for (int step = 0; step < 48; ++step) {
    double p = (left + right) / 2;
    double q = 1 - p;
    for (std::int64_t i = k; i <= total; ++i) {
      terms[i - k] = (coeff[i - k] * std::pow(p, static_cast<double>(i))) * std::pow(q, static_cast<double>(total - i));
    }
    if (exact_sum(terms) < tail) {
      left = p;
    } else {
      right = p;
    }
  }
  return (left + right) / 2;
}

}  // namespace

std::pair<double, double> exact_interval(std::int64_t hits, std::int64_t total, std::int64_t looks) {
  if (looks < 1) throw ValueError("looks must be at least 1");
  if (total < 0 || hits < 0 || hits > total) throw ValueError("hits must lie between 0 and total");
  if (total > MAX_INTERVAL_TOTAL) throw ValueError("total too large for an exact interval");
  double tail = 0.025 / static_cast<double>(looks);
  std::vector<u128> row = binomials(total);
  return {lower_bound(hits, total, tail, row), 1 - lower_bound(total - hits, total, tail, row)};
}

}  // namespace tav::followup
