// The failure breaker with a fixed clock: pause by status, by failures in a
// row and by failure rate; back-off and named waits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metering/meter.h"
#include "metering/testing/meter_db.h"

namespace tav::testing {
namespace {

Json J(const char* text) { return json::parse(text); }

// The base fixture holds the clock still, so not_before can be compared with NOW exactly instead
// of within a tolerance.
class MeterBreaker : public MeterDb {
 protected:
  // Reports one failure and returns the connection's (failures, paused, not_before - NOW).
  std::tuple<std::int64_t, std::int64_t, double> fail(std::int64_t acc, const Json& limit_patch, int status,
                                                      double delay) {
    // failure() expects to run inside the caller's write transaction, so the helper opens one for
    // each reported failure.
    write([&](db::Conn& c) {
      meter::failure(c, acc, limits(limit_patch), status, delay);
      return Json();
    });
    // The row is read again after the write, so the tuple shows what was stored, including the
    // effect of max() on paused and not_before.
    Json row = account_row(acc);
    return {row["failures"].get<std::int64_t>(), row["paused"].get<std::int64_t>(),
            row["not_before"].get<double>() - double(NOW)};
  }
};

// Exercises the pause by status and by count, and the choice of wait. With the default limits the
// fifth failure in a row pauses and the fourth does not. For a 429 without a named wait the
// back-off is 2 to the power of the new failure count: 2 stored failures become 3 and give 8 s.
// From the sixth failure on the exponent stays at 6, and 64 is cut to 60.
TEST_F(MeterBreaker, StatusCountAndWait) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    const char* columns;  // account columns before the failure
    int status;
    double delay;
    std::int64_t failures;
    std::int64_t paused;
    double wait;  // not_before - NOW afterwards
  } cases[] = {
      {"first 500", "{}", 500, 0, 1, 0, 0},
      {"401 pauses at once", "{}", 401, 0, 1, 1, 0},
      {"402 pauses at once", "{}", 402, 0, 1, 1, 0},
      {"403 pauses at once", "{}", 403, 0, 1, 1, 0},
      {"fifth in a row pauses", R"({"failures":4})", 500, 0, 5, 1, 0},
      {"fourth in a row does not", R"({"failures":3})", 500, 0, 4, 0, 0},
      {"429 first", "{}", 429, 0, 1, 0, 2},
      {"429 third", R"({"failures":2})", 429, 0, 3, 0, 8},
      {"429 fifth", R"({"failures":4})", 429, 0, 5, 1, 32},
      {"429 sixth is 60, not 64", R"({"failures":5})", 429, 0, 6, 1, 60},
      {"429 tenth", R"({"failures":9})", 429, 0, 10, 1, 60},
      {"named wait wins", R"({"failures":2})", 429, 120, 3, 0, 120},
      {"named wait on any status", "{}", 503, 7.5, 1, 0, 7.5},
      {"long wait clamped to a day", "{}", 429, 200000, 1, 0, 86400},
      {"negative wait counts as none", "{}", 429, -50, 1, 0, 2},
      {"non-finite wait counts as none", "{}", 429, inf, 1, 0, 2},
      {"NaN wait counts as none", "{}", 500, std::nan(""), 1, 0, 0},
      {"shorter wait keeps a later not_before", R"({"not_before":1800000300})", 429, 10, 1, 0, 300},
      {"paused stays paused", R"({"paused":1})", 500, 0, 1, 1, 0},
  };
  for (const auto& c : cases) {
    // A new connection for each case keeps one case's failures, pause and wait out of the next.
    std::int64_t acc = account(Json::object(), Json::object(), J(c.columns));
    auto [failures, paused, wait] = fail(acc, Json::object(), c.status, c.delay);
    EXPECT_EQ(failures, c.failures) << c.name;
    EXPECT_EQ(paused, c.paused) << c.name;
    // A failure without a wait still raises not_before to the current time, so the expected
    // difference is 0. Where not_before was already 300 s ahead, a 10 s wait leaves it there.
    EXPECT_DOUBLE_EQ(wait, c.wait) << c.name;
  }
}

// Every case sets fail to 100 and reports status 500, so neither the count nor the status can
// pause the connection and only the failure rate decides. With a rate of 50, 5 bad of 10 gives 500
// >= 500 and pauses, while 4 of 10 gives 400 and does not.
TEST_F(MeterBreaker, FailureRateOverTheWindow) {
  struct Case {
    const char* name;
    const char* limits;
    // The old and before_reset tickets are failures outside the count. With 4 bad and 5 good the
    // total is 9, below the minimum of 10; if either group of 5 counted, 9 bad of 14 would pause
    // the connection.
    int bad, good, running, old, before_reset;
    std::int64_t paused;
  } cases[] = {
      {"9 finished, all failed: too few", R"({"fail_rate":50,"minimum":10,"fail":100})", 9, 0, 0, 0, 0, 0},
      {"5 of 10 bad pauses", R"({"fail_rate":50,"minimum":10,"fail":100})", 5, 5, 0, 0, 0, 1},
      {"4 of 10 bad does not", R"({"fail_rate":50,"minimum":10,"fail":100})", 4, 6, 0, 0, 0, 0},
      {"running, old and pre-reset tickets do not count", R"({"fail_rate":50,"minimum":10,"fail":100})", 4, 5, 5, 5,
       5, 0},
      {"rate 0 is off", R"({"fail_rate":0,"minimum":1,"fail":100})", 10, 0, 0, 0, 0, 0},
      {"default window is 5 minutes", R"({"fail_rate":50,"minimum":2,"fail":100,"window":null})", 2, 0, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    std::int64_t acc = account();
    std::int64_t other = account();
    std::vector<Ticket> all;
    // Collects tickets for one batch insert; an account of 0 stands for the connection under test.
    auto add = [&](int n, std::string state, std::int64_t created, std::int64_t on = 0) {
      for (int i = 0; i < n; ++i) all.push_back({.account = on ? on : acc, .state = state, .created = created});
    };
    // These must be inserted before the reset mark is taken, because the breaker tells them apart
    // by id and not by time: they carry the same NOW as the tickets that count.
    add(c.before_reset, "failed", NOW);
    tickets(all);
    // Without this the second insert would write the earlier tickets again, with ids above the
    // mark.
    all.clear();
    if (c.before_reset) {
      // The mark is the connection's highest ticket id so far, and only larger ids count
      // afterwards. Cases that skip this have no reset row, which the breaker reads as 0.
      exec("INSERT OR REPLACE INTO breaker_reset SELECT ?,coalesce(max(id),0) FROM request_cost WHERE account=?",
           {acc, acc});
    }
    // One second before the window opens, so just outside it.
    add(c.old, "failed", NOW - 5 * 60 - 1);
    add(c.running, "running", NOW);
    add(c.bad / 2, "failed", NOW - 5 * 60);  // the window's first second counts
    // The odd one goes here: 9 bad tickets become 4 failed and 5 uncertain. Both states count as
    // bad.
    add(c.bad - c.bad / 2, "uncertain", NOW);
    add(c.good, "done", NOW);
    add(20, "failed", NOW, other);  // another connection's tickets never count
    tickets(all);
    // failure() adds no ticket of its own, so the rate rests on the rows inserted above.
    auto [failures, paused, wait] = fail(acc, J(c.limits), 500, 0);
    EXPECT_EQ(paused, c.paused) << c.name;
  }
}

TEST_F(MeterBreaker, RefusalsWriteNothing) {
  std::int64_t acc = account();
  // The missing row is noticed by the first read, before anything is written.
  EXPECT_EQ(error_of<ValueError>([&] { fail(424242, Json::object(), 500, 0); }), "记录不存在或不属于当前项目");
  EXPECT_EQ(error_of<KeyError>([&] {
              write([&](db::Conn& c) {
                // These limits go straight to failure(), because the fixture's fail() would fill
                // in the default `fail`.
                meter::failure(c, acc, J(R"({"rpm":30})"), 500, 0);
                return Json();
              });
            }),
            "'fail'");
  // The new count is worked out before the limits are checked, but the only UPDATE comes last, so
  // the stored count is untouched.
  EXPECT_EQ(account_row(acc)["failures"], 0);
}

}  // namespace
}  // namespace tav::testing
