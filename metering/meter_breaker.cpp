// The failure breaker of a model connection: failures in a row, the pause
// by status, count or failure rate, and the back-off of its next call (see
// metering/meter.h). Runs inside the caller's write transaction, after the
// failed call's ticket is settled so that it counts in the rate window.
#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "metering/meter.h"
#include "metering/meter_internal.h"

namespace tav::meter {
namespace {

constexpr double LONGEST_WAIT = 86400;

}  // namespace

void failure(db::Conn& c, std::int64_t account, const Json& limits, int status, double delay) {
  Json row = db::one(c, "SELECT failures FROM account WHERE id=?", {account});
  const Json& stored = row["failures"];
  std::int64_t failures = (json::is_number(stored) ? stored.get<std::int64_t>() : 0) + 1;

  json::need(limits, "fail");
  bool paused = status == 401 || status == 402 || status == 403 || double(failures) >= limit_of(limits, "fail", 0);

  double fail_rate = limit_of(limits, "fail_rate", 0);
  if (fail_rate != 0) {
    // now() is whole seconds, so the window starts on a whole second.
    double cutoff = double(db::now()) - limit_of(limits, "window", 5) * 60;
    auto cur = c.execute(
        "SELECT count(*),coalesce(sum(state IN ('failed','uncertain')),0) FROM request_cost\n"
        "WHERE account=? AND created>=? AND state!='running' AND "
        "id>coalesce((SELECT since_id FROM breaker_reset WHERE account=?),0)",
        {account, cutoff, account});
    cur.next();
    double total = cur[0].get<double>(), bad = cur[1].get<double>();
    paused = paused || (total >= limit_of(limits, "minimum", 10) && 100 * bad >= fail_rate * total);
  }

  // A named wait wins over the back-off; a hostile Retry-After cannot push
  // the connection out by more than a day, nor move it backwards.
  if (!std::isfinite(delay)) delay = 0;
  delay = std::clamp(delay, 0.0, LONGEST_WAIT);
  double wait = 0;
  if (delay != 0) {
    wait = delay;
  } else if (status == 429) {
    wait = std::min(60.0, std::pow(2.0, double(std::min<std::int64_t>(failures, 6))));
  }
  c.execute("UPDATE account SET failures=?,paused=max(paused,?),not_before=max(not_before,?) WHERE id=?",
            {failures, paused ? 1 : 0, clock::time() + std::min(wait, LONGEST_WAIT), account});
}

}  // namespace tav::meter
