// Follow-up entries on the workspace's job rows: which rows get one, what
// it carries from the plan row and its stored summary, the order of the
// check history, and id lists longer than one bound statement.
#include <gtest/gtest.h>

#include "metering/testing/meter_db.h"
#include "sampling/followup.h"

namespace tav::testing {
namespace {

// Writes plan and check rows straight into the database, passes job rows through
// followup::decorate_jobs and compares the entries it adds. No plan is launched, so each test
// picks the stored summary and observation text itself, including empty text. The fixture supplies
// one source sample that every plan refers to.
Json J(const char* text) { return json::parse(text); }

class FollowupRows : public MeterDb {
 protected:
  void SetUp() override {
    MeterDb::SetUp();
    acc_ = account();
    p_ = project_row();
    src_ = sample(job(p_), question(p_, "哪款好？"), acc_, 0, "done");
  }
  // Issued, maximum, status and reason are the same for each plan; tests vary the rest. The flag
  // is stored as 1 or 0 because decorate_jobs compares the column with 1.
  void plan(std::int64_t job, bool automatic, const std::string& summary, const std::string& observation = "{}") {
    exec(
        "INSERT INTO followup_plan(job,source,request,summary,issued,maximum,automatic,status,reason,observation) "
        "VALUES(?,?,'d',?,4,12,?,'running','已安排首批采样',?)",
        {job, src_, summary, automatic ? 1 : 0, observation});
  }
  // Time and reason are derived from the round, so an entry can be traced to its row: round 4
  // gives "r4" and NOW + 4.
  void check(std::int64_t job, int rounds, const std::string& decision, const std::string& observation) {
    exec("INSERT INTO followup_check(job,rounds,at,decision,reason,observation) VALUES(?,?,?,?,?,?)",
         {job, rounds, NOW + rounds, decision, "r" + std::to_string(rounds), observation});
  }
  // Takes the rows by value because decorate_jobs edits them in place; the caller's copy stays
  // undecorated.
  Json decorate(Json rows) {
    return db::db(false, [&](db::Conn& c) { return followup::decorate_jobs(c, rows); });
  }
  std::int64_t acc_ = 0, p_ = 0, src_ = 0;
};

TEST_F(FollowupRows, EntryCarriesPlanSummaryAndHistoryInRoundOrder) {
  std::int64_t automatic = job(p_), fixed = job(p_), plain = job(p_);
  plan(automatic, true, R"({"source":{"sample":7,"model":"m"},"checkpoints":[4,8,12],"tolerance":5,"gap":1})",
       R"({"n":4})");
  // The empty observation must come out as an empty object.
  plan(fixed, false, R"({"source":{"sample":8},"checkpoints":[3],"tolerance":null})", "");
  // Round 8 is inserted before round 4, so the expected history depends on the query's ordering
  // and not on insertion.
  check(automatic, 8, "continue", "");
  check(automatic, 4, "continue", R"({"n":4})");

  Json rows = decorate(Json::array({Json{{"id", automatic}, {"name", "a"}}, Json{{"id", fixed}},
                                    Json{{"id", plain}}}));
  EXPECT_EQ(db::dump(rows[0]["followup"]),
            db::dump(J(R"({"source":{"sample":7,"model":"m"},"issued":4,"maximum":12,"automatic":true,)"
                       R"("status":"running","reason":"已安排首批采样","observation":{"n":4},"checkpoints":[4,8,12],)"
                       R"("tolerance":5,"history":[)"
                       R"({"rounds":4,"at":1800000004,"decision":"continue","reason":"r4","observation":{"n":4}},)"
                       R"({"rounds":8,"at":1800000008,"decision":"continue","reason":"r8","observation":{}}]})")));
  EXPECT_EQ(rows[0]["name"], "a");
  EXPECT_EQ(rows[1]["followup"]["automatic"], false);
  EXPECT_TRUE(rows[1]["followup"]["tolerance"].is_null());
  EXPECT_EQ(rows[1]["followup"]["observation"], Json::object());
  EXPECT_EQ(rows[1]["followup"]["history"], Json::array());
  EXPECT_FALSE(rows[2].contains("followup"));

  EXPECT_EQ(decorate(Json::array()), Json::array());
}

// With slices of 200 ids, the 201st falls alone into a second slice and must still get its plan
// and history.
TEST_F(FollowupRows, DuplicateIdsDecorateTheLaterRowAndLongListsAreSliced) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 201; ++i) ids.push_back(job(p_));
  plan(ids.front(), false, R"({"source":{"sample":1}})");
  plan(ids.back(), true, R"({"source":{"sample":2}})");
  check(ids.back(), 3, "complete", "{}");
  Json rows = Json::array();
  for (auto id : ids) rows.push_back(Json{{"id", id}});
  // Repeats the first id at index 201. The later row takes over the id, so row 0 stays without an
  // entry.
  rows.push_back(Json{{"id", ids.front()}, {"later", true}});

  Json out = decorate(rows);
  EXPECT_FALSE(out[0].contains("followup"));
  EXPECT_EQ(out[201]["followup"]["source"], J(R"({"sample":1})"));
  EXPECT_EQ(out[200]["followup"]["source"], J(R"({"sample":2})"));
  EXPECT_EQ(out[200]["followup"]["history"].size(), 1u);
}

}  // namespace
}  // namespace tav::testing
