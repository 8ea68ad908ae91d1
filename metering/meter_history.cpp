// Observed token history of a route: the token range of its recent settled
// sampling calls, which the planners use in place of the fixed rule (see
// metering/meter.h). One read-only query of at most 30 rows.
#include <algorithm>

#include "metering/meter.h"

namespace tav::meter {
namespace {

// The value under `primary` when that key is present (null included), else
// the one under `fallback`.
const Json& figure(const Json& usage, const char* primary, const char* fallback) {
  return usage.contains(primary) ? usage[primary] : json::get(usage, fallback);
}

}  // namespace

std::optional<TokenRange> observed_tokens(db::Conn& c, std::int64_t account, const Json& cfg) {
  Json args{account, json::need(cfg, "model"), json::need(cfg, "mode"), json::need(cfg, "thinking")};
  auto cur = c.execute(
      "SELECT r.usage FROM request_cost r JOIN request_profile f ON f.ticket=r.id\n"
      "WHERE r.account=? AND f.model=? AND f.net=? AND f.think=? AND r.kind='采样' AND r.state='done'\n"
      "ORDER BY r.id DESC LIMIT 30",
      db::Args(args.begin(), args.end()));
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  while (cur.next()) {
    Json usage = providers::mapping(db::read(cur[0], Json::object()));
    auto in = json::as_int(figure(usage, "prompt_tokens", "input_tokens"));
    auto out = json::as_int(figure(usage, "completion_tokens", "output_tokens"));
    if (in && out && *in >= 0 && *out >= 0) pairs.emplace_back(*in, *out);
  }
  if (pairs.size() <= 2) return std::nullopt;
  TokenRange r{pairs[0].first, pairs[0].first, pairs[0].second, pairs[0].second};
  for (const auto& [in, out] : pairs) {
    r.input_low = std::min(r.input_low, in);
    r.input_high = std::max(r.input_high, in);
    r.output_low = std::min(r.output_low, out);
    r.output_high = std::max(r.output_high, out);
  }
  return r;
}

}  // namespace tav::meter
