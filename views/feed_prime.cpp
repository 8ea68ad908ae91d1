// The start-up primer of the feed's plan table (views/feed_prime.h).
#include "views/feed_prime.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "store/disk_full.h"
#include "views/dashboard.h"
#include "views/report.h"

namespace tav::dashboard {

namespace {

const char* const PRIME_LOG = "root";  // background loops log through the process-wide logger

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", s);
  return buf;
}

// Plans the rows of `p` in slices; false when the run is to end here
// (`out` says why).
bool prime_project(StopEvent& stop, std::int64_t p, const PrimeOptions& o, Primed& out) {
  const std::size_t slice = std::max<std::size_t>(o.slice, 1);
  // From the newest revision down: a request planning the same feed at the
  // same time goes up from the oldest, so the two meet in the middle and
  // the request finds the upper part already known.
  std::int64_t upto = std::numeric_limits<std::int64_t>::max();
  for (bool more = true; more;) {
    if (stop.is_set()) {
      out.stopped = true;
      return false;
    }
    if (known_count() + slice > KNOWN_LIMIT) {
      out.full = true;
      return false;
    }
    std::size_t rows = 0;
    db::db(false, [&](db::Conn& c) {
      // The slice begins past the row `slice` rows down the (p,rev) index;
      // the last one takes whatever is left.
      std::int64_t after = 0;
      {
        auto cur = c.execute("SELECT rev FROM dashboard_sample WHERE p=? AND rev<=? ORDER BY rev DESC LIMIT 1 OFFSET ?",
                             {p, upto, static_cast<std::int64_t>(slice)});
        more = cur.next();
        if (more) after = cur[0].get<std::int64_t>();
      }
      rows = learn(c, p, after, upto);
      upto = after;
    });
    out.rows += rows;
    if (o.after_slice) o.after_slice(p, rows);
  }
  prepare_whole(p, o, out.prepared);
  ++out.projects;
  return true;
}

// The mark of `p`'s feed: its newest cache revision (0: none) and its
// missing payloads (both from indexes).
FeedMark mark_of(db::Conn& c, std::int64_t p) {
  auto cur = c.execute(
      "SELECT coalesce((SELECT max(rev) FROM dashboard_sample WHERE p=?1),0),"
      "(SELECT count(*) FROM dashboard_sample WHERE p=?1 AND payload IS NULL AND gone=0)",
      {p});
  cur.next();
  return {cur[0].get<std::int64_t>(), cur[1].get<std::int64_t>()};
}

}  // namespace

void prepare_whole(std::int64_t p, const PrimeOptions& o, std::map<std::int64_t, FeedMark>& prepared) {
  db::db(false, [&](db::Conn& c) {
    // The jobs' billing too, which the first full state would otherwise read whole.
    report::keep_billing(c, p);
    const FeedMark mark = mark_of(c, p);
    // A feed with many payloads missing would be built on the spot here and
    // thrown away while the summary thread stores the same payloads.
    if (mark.second > static_cast<std::int64_t>(BATCH)) return;
    const FeedStream planned = stream(c, p, 0);
    // Rows planned before are known, so planning it is cheap.
    if (o.prepare) o.prepare(planned);
    prepared[p] = mark;
  });
}

std::size_t keep_prepared(std::map<std::int64_t, FeedMark>& prepared, const PrimeOptions& options) {
  std::vector<std::int64_t> changed;
  try {
    db::db(false, [&](db::Conn& c) {
      for (const std::int64_t p : prime_order(c)) {
        const FeedMark mark = mark_of(c, p);
        auto it = prepared.find(p);
        if (mark.first > 0 && (it == prepared.end() || it->second != mark)) changed.push_back(p);
      }
    });
  } catch (const std::exception& e) {
    if (!db::busy_spell(std::current_exception(), PRIME_LOG))
      log::warning(PRIME_LOG, std::string("样本清单预备失败：") + e.what());
    return 0;
  }
  std::size_t done = 0;
  for (const std::int64_t p : changed) {
    try {
      const auto before = prepared.find(p) == prepared.end() ? std::optional<FeedMark>() : prepared[p];
      prepare_whole(p, options, prepared);
      if (prepared.count(p) && prepared[p] != before) ++done;
    } catch (const std::exception& e) {
      if (!db::busy_spell(std::current_exception(), PRIME_LOG))
        log::warning(PRIME_LOG, "样本清单预备失败（项目 " + std::to_string(p) + "）：" + e.what());
    }
  }
  return done;
}

namespace {

}  // namespace

std::vector<std::int64_t> prime_order(db::Conn& c) {
  std::vector<std::int64_t> order;
  auto cur = c.execute(std::string("SELECT id FROM project ORDER BY id IS (") + report::DEFAULT_PROJECT +
                       ") DESC,(SELECT max(rev) FROM dashboard_sample WHERE p=project.id) DESC,id DESC");
  while (cur.next()) order.push_back(cur[0].get<std::int64_t>());
  return order;
}

Primed prime(StopEvent& stop, const PrimeOptions& options) {
  const double started = clock::monotonic();
  Primed out;
  std::vector<std::int64_t> order;
  try {
    order = db::db(false, [](db::Conn& c) { return prime_order(c); });
  } catch (const std::exception& e) {
    log::warning(PRIME_LOG, std::string("样本清单预读失败：") + e.what());
    ++out.failed;
  }
  for (const std::int64_t p : order) {
    if (stop.is_set()) {
      out.stopped = true;
      break;
    }
    if (options.before_project) options.before_project(p);
    try {
      if (!prime_project(stop, p, options, out)) break;
    } catch (const std::exception& e) {
      log::warning(PRIME_LOG, "样本清单预读失败（项目 " + std::to_string(p) + "）：" + e.what());
      ++out.failed;
    }
  }
  const std::string what = out.stopped ? "样本清单预读已停止：" : out.full ? "样本清单预读已达上限：" : "样本清单预读完成：";
  log::info(PRIME_LOG, what + std::to_string(out.projects) + " 个项目，" + std::to_string(out.rows) + " 行，用时 " +
                           seconds_text(clock::monotonic() - started) + " 秒");
  return out;
}

}  // namespace tav::dashboard
