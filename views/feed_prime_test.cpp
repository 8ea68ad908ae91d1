// The start-up primer of the feed's plan table against a real database:
// what it learns (a later plan takes those rows on trust), in slices of any
// size, its order of projects, its stop between slices, a project that
// disappears under it, and requests planning beside it.
#include "views/feed_prime.h"

#include <sqlite3.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

#include "analysis/testing/rows.h"
#include "base/log.h"
#include "views/dashboard.h"

namespace tav::testing {
namespace {

namespace dash = tav::dashboard;

class Prime : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    dash::reset_for_test();
    log::set_sink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(log_mu_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    log::set_sink(nullptr);
    dash::reset_for_test();
    RowsTest::TearDown();
  }

  // A project with `stored` samples whose payloads are in the storage form
  // (every other one judged) and `missing` without a payload.
  std::int64_t project_with(int stored, int missing = 0) {
    const std::string n = std::to_string(++made_);
    const std::int64_t p = project("P" + n, "品牌" + n);
    const std::int64_t j = job(p), q = question(p);
    for (int i = 0; i < stored + missing; ++i) {
      const std::int64_t sid = sample(j, q, "[]", now_ - i);
      if (i >= stored) continue;
      if (i % 2) exec("INSERT INTO judge_task(sample,state) VALUES(?,'done')", {sid});
      exec("UPDATE dashboard_sample SET payload=? WHERE sample=?", {R"({"id":)" + std::to_string(sid) + "}", sid});
    }
    return p;
  }
  std::int64_t stored_rows() {
    return value("SELECT count(*) FROM dashboard_sample WHERE payload IS NOT NULL AND gone=0").get<std::int64_t>();
  }
  // Whether a plan of `p`'s feed takes its rows on trust: one payload
  // rewritten in place to text of the same size that is no JSON is found
  // only by the writing of a plan that did not read it.
  bool trusted(std::int64_t p) {
    const Json row = rows("SELECT sample,payload FROM dashboard_sample WHERE p=? AND payload IS NOT NULL LIMIT 1", {p})[0];
    const std::string before = row["payload"].get<std::string>();
    exec("UPDATE dashboard_sample SET payload=? WHERE sample=?", {std::string(before.size(), '{'), row["sample"]});
    bool stale = false;
    write([&](db::Conn& c) {
      try {
        dash::stream(c, p, 0).write([](std::string_view) {});
      } catch (const dash::StalePlan&) {
        stale = true;
      }
      return Json();
    });
    exec("UPDATE dashboard_sample SET payload=? WHERE sample=?", {before, row["sample"]});
    return stale;
  }
  std::vector<std::string> prime_lines() {
    std::lock_guard<std::mutex> lock(log_mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_)
      if (l.find("样本清单预读") != std::string::npos) out.push_back(l);
    return out;
  }

  int made_ = 0;
  std::mutex log_mu_;
  std::vector<std::string> lines_;
};

TEST_F(Prime, LearnsEveryStoredRowInSlicesOfAnySize) {
  // Seven rows cut into slices of one, of three (3+3+1), of exactly seven
  // and of more than there are; rows without a payload are not learned (nor
  // stored), and a later plan of each project takes its rows on trust.
  const std::int64_t a = project_with(7, 2), b = project_with(3);
  for (const std::size_t slice : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{8}}) {
    dash::reset_for_test();
    StopEvent stop;
    dash::PrimeOptions o;
    o.slice = slice;
    // Each project's whole feed, those built on the spot included, is handed on.
    std::map<std::int64_t, std::size_t> prepared;
    o.prepare = [&](const dash::FeedStream& feed) { prepared[feed.project()] = feed.count(); };
    const dash::Primed done = dash::prime(stop, o);
    EXPECT_EQ(prepared[a], 9u) << slice;
    EXPECT_EQ(prepared[b], 3u) << slice;
    EXPECT_EQ(dash::known_count(), static_cast<std::size_t>(stored_rows())) << slice;
    EXPECT_GE(done.projects, 2u) << slice;
    EXPECT_FALSE(done.stopped || done.full || done.failed) << slice;
    EXPECT_TRUE(trusted(a)) << slice;
    EXPECT_TRUE(trusted(b)) << slice;
  }
  EXPECT_EQ(value("SELECT count(*) FROM dashboard_sample WHERE p=? AND payload IS NULL", {a}), 2);
  // A fresh table trusts nothing: the same check finds the rewritten row by
  // reading it.
  dash::reset_for_test();
  EXPECT_FALSE(trusted(a));
  // One line per run, with the count.
  ASSERT_EQ(prime_lines().size(), 4u);
  EXPECT_NE(prime_lines()[0].find("样本清单预读完成："), std::string::npos) << prime_lines()[0];
  EXPECT_NE(prime_lines()[0].find("，" + std::to_string(stored_rows()) + " 行"), std::string::npos)
      << prime_lines()[0];
}

TEST_F(Prime, KeepsTheFeedsThatChangedPrepared) {
  // After the primer, each pass hands on the whole feed of every project
  // changed since it was last handed on, and only those; a project with
  // many payloads missing waits for them (and is tried again).
  const std::int64_t a = project_with(4), b = project_with(2), c = project_with(1, 65);
  std::map<std::int64_t, std::size_t> handed;
  dash::PrimeOptions o;
  o.prepare = [&](const dash::FeedStream& feed) { handed[feed.project()] = feed.count(); };
  StopEvent stop;
  const dash::Primed primed = dash::prime(stop, o);
  std::map<std::int64_t, dash::FeedMark> prepared = primed.prepared;
  EXPECT_EQ(prepared.count(a) + prepared.count(b) + prepared.count(c), 2u);
  const std::int64_t d = project_with(3);  // made after the primer
  struct Pass {
    const char* what;
    std::function<void()> change;
    std::set<std::int64_t> handed;
  };
  const std::vector<Pass> passes = {
      {"a project the primer did not see", [] {}, {d}},
      {"nothing changed", [] {}, {}},
      {"a sample of one project changed",
       [&] { exec("UPDATE sample SET error=error WHERE id=(SELECT min(sample) FROM dashboard_sample WHERE p=?)", {a}); },
       {a}},
      {"its payload stored again, under the same revision",
       [&] { exec("UPDATE dashboard_sample SET payload='{\"id\":1}' WHERE p=? AND payload IS NULL", {a}); },
       {a}},
      {"a judge state of another",
       [&] { exec("UPDATE judge_task SET state='sent' WHERE sample IN (SELECT sample FROM dashboard_sample WHERE p=?)", {b}); },
       {b}},
      {"the missing payloads stored",
       [&] { exec("UPDATE dashboard_sample SET payload='{\"id\":1}' WHERE p=? AND payload IS NULL", {c}); },
       {c}},
  };
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.what);
    pass.change();
    handed.clear();
    EXPECT_EQ(dash::keep_prepared(prepared, o), pass.handed.size());
    std::set<std::int64_t> got;
    for (const auto& [p, count] : handed) got.insert(p);
    EXPECT_EQ(got, pass.handed);
  }
  EXPECT_EQ(handed[c], 66u);
}

TEST_F(Prime, DefaultProjectFirstThenTheOneChangedLast) {
  // Without a demo project the default is the lowest id, whatever changed
  // since; then the project changed last, the one before, and the one
  // without samples.
  const std::int64_t lowest = project_with(2), older = project_with(2), newer = project_with(2),
                     empty = project_with(0);
  exec("UPDATE sample SET error='' WHERE job IN (SELECT id FROM job WHERE p=?)", {older});
  const Json order = write([](db::Conn& c) { return Json(dash::prime_order(c)); });
  EXPECT_EQ(order, Json::array({lowest, older, newer, empty}));
  // The demo project, where there is one, comes first.
  exec("UPDATE project SET demo=1 WHERE id=?", {empty});
  EXPECT_EQ(write([](db::Conn& c) { return Json(dash::prime_order(c)); }), Json::array({empty, older, newer, lowest}));
}

TEST_F(Prime, StopsAtTheNextSliceOnceAsked) {
  project_with(6);
  StopEvent stop;
  dash::PrimeOptions o;
  o.slice = 2;
  std::size_t slices = 0;
  o.after_slice = [&](std::int64_t, std::size_t rows) {
    if (rows > 0 && ++slices == 1) stop.set();
  };
  const dash::Primed done = dash::prime(stop, o);
  EXPECT_TRUE(done.stopped);
  EXPECT_EQ(slices, 1u);
  EXPECT_EQ(done.rows, 2u);
  EXPECT_EQ(dash::known_count(), 2u);
  ASSERT_EQ(prime_lines().size(), 1u);
  EXPECT_NE(prime_lines()[0].find("样本清单预读已停止："), std::string::npos) << prime_lines()[0];
}

TEST_F(Prime, ProjectThatDisappearsUnderItIsPassedOver) {
  // The project's rows and its own row go between the reading of the order
  // and its slices (a connection of its own, as another program would).
  const std::int64_t gone = project_with(3), kept = project_with(4);
  dash::PrimeOptions o;
  o.slice = 2;
  o.before_project = [&](std::int64_t p) {
    if (p != gone) return;
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db::database_path().c_str(), &h), SQLITE_OK);
    const std::string id = std::to_string(gone);
    EXPECT_EQ(sqlite3_exec(h,
                           ("DELETE FROM judge_task WHERE sample IN (SELECT s.id FROM sample s JOIN job j ON j.id=s.job "
                            "WHERE j.p=" + id + ");DELETE FROM sample WHERE job IN (SELECT id FROM job WHERE p=" + id +
                            ");DELETE FROM job WHERE p=" + id + ";DELETE FROM question WHERE p=" + id +
                            ";DELETE FROM entity WHERE p=" + id + ";DELETE FROM project WHERE id=" + id)
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(h);
    sqlite3_close(h);
  };
  StopEvent stop;
  const dash::Primed done = dash::prime(stop, o);
  EXPECT_FALSE(done.stopped || done.failed);
  EXPECT_TRUE(trusted(kept));
  EXPECT_EQ(value("SELECT count(*) FROM project WHERE id=?", {gone}), 0);
}

TEST_F(Prime, RequestsBesideThePrimerGetTheFeedTheyGetAlone) {
  // Requests plan as they always do while the primer fills the same table
  // a row at a time; each gets the bytes a plan alone gives.
  const std::int64_t p = project_with(40);
  auto feed = [&] {
    return write([&](db::Conn& c) { return Json(dash::samples(c, p, 0, true).encoded); }).get<std::string>();
  };
  const std::string alone = feed();
  dash::reset_for_test();
  StopEvent stop;
  dash::PrimeOptions o;
  o.slice = 1;
  std::thread primer([&] { dash::prime(stop, o); });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(feed(), alone) << i;
  primer.join();
  EXPECT_EQ(feed(), alone);
  EXPECT_TRUE(trusted(p));
}

}  // namespace
}  // namespace tav::testing
