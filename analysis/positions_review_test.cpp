// Tests of the position review table: its schema text run over the tables it
// refers to, the trigger that marks the sample's dashboard row, and the
// revision helpers.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "base/clock.h"
#include "store/db.h"
#include "store/schema.h"
#include "tests/support/testing.h"

namespace tav::positions {
namespace {

// The tables the review schema refers to, reduced to the columns it reads.
constexpr const char* NEIGHBOURS = R"SQL(
CREATE TABLE job(id INTEGER PRIMARY KEY, p INT NOT NULL);
CREATE TABLE sample(id INTEGER PRIMARY KEY, job INT NOT NULL REFERENCES job);
CREATE TABLE dashboard_sample(rev INTEGER PRIMARY KEY AUTOINCREMENT, sample INTEGER NOT NULL UNIQUE,
 p INTEGER NOT NULL, payload TEXT, gone INTEGER NOT NULL DEFAULT 0);
INSERT INTO job VALUES(1, 7);
INSERT INTO sample VALUES(10, 1), (11, 1);
)SQL";

class Review : public ::testing::Test {
 protected:
  // Declared before the connection, so it is destroyed after it: the database is closed before its
  // directory object goes.
  tav::testing::TempDir dir;
  std::unique_ptr<db::Conn> c;
  void SetUp() override {
    c = std::make_unique<db::Conn>(dir.path() / "t.sqlite3");
    c->executescript(NEIGHBOURS);
    c->executescript(SCHEMA);
  }
  // Reads back the one row that the UNIQUE sample column allows, which the trigger writes when a
  // review is added.
  Json dash(std::int64_t sample) {
    return db::one(*c, "SELECT rev,p,payload,gone FROM dashboard_sample WHERE sample=?", {sample});
  }
};

TEST_F(Review, SchemaRunsTwiceUnchanged) {
  // In sqlite_master, tbl_name holds the owning table for indexes and triggers too, so one filter
  // finds all three objects.
  auto objects = [&] {
    return db::rows(*c, "SELECT type,name,sql FROM sqlite_master WHERE tbl_name='position_review' ORDER BY name");
  };
  Json before = objects();
  ASSERT_EQ(before.size(), 3u);  // table, its key index, trigger
  c->executescript(SCHEMA);
  EXPECT_EQ(objects(), before);
}

TEST_F(Review, RevisionsCountFromOneAndMarkTheDashboardRow) {
  // The clock gives nanoseconds, while a review's "at" is in whole seconds: 1700000000 *
  // 1000000000 is read back below as 1700000000.
  clock::set_for_test([] { return std::int64_t{1700000000} * 1000000000; });
  EXPECT_EQ(add_review(*c, 10, Json{{"status", "ordered"}}, "拼写修正"), 1);
  Json first = dash(10);
  // Sample 10 belongs to job 1, whose p is 7.
  EXPECT_EQ(first["p"], 7);
  EXPECT_TRUE(first["payload"].is_null());
  // Sets both columns away from their fresh state, so the next review has to reset them.
  c->execute("UPDATE dashboard_sample SET payload='{}', gone=1 WHERE sample=10");
  EXPECT_EQ(add_review(*c, 10, Json{{"status", "tie"}}, "并列"), 2);
  Json second = dash(10);
  EXPECT_GT(second["rev"].get<int>(), first["rev"].get<int>());
  EXPECT_TRUE(second["payload"].is_null());
  EXPECT_EQ(second["gone"], 0);
  // Revisions are numbered per sample: 11 starts at 1 although 10 has reached 2.
  EXPECT_EQ(add_review(*c, 11, Json::object(), "x"), 1);

  auto cur = current_review(*c, 10);
  ASSERT_TRUE(cur);
  EXPECT_EQ((*cur)["revision"], 2);
  EXPECT_EQ((*cur)["at"], 1700000000);
  // The value comes back as compact JSON text, not as a parsed object.
  EXPECT_EQ((*cur)["value"], R"({"status":"tie"})");
  EXPECT_EQ((*cur)["reason"], "并列");
  EXPECT_FALSE(current_review(*c, 12));

  Json recent = recent_reviews(*c, 10);
  ASSERT_EQ(recent.size(), 2u);
  // Newest first, so a limit of 1 keeps revision 2.
  EXPECT_EQ(recent[0]["revision"], 2);
  EXPECT_EQ(recent_reviews(*c, 10, 1).size(), 1u);
  clock::set_for_test(nullptr);
}

TEST_F(Review, RefusesUnknownSamplesAndRepeatedRevisions) {
  EXPECT_THROW(add_review(*c, 99, Json::object(), "x"), db::IntegrityError);
  EXPECT_TRUE(db::rows(*c, "SELECT * FROM position_review").empty());
  add_review(*c, 10, Json::object(), "x");
  // Written directly because add_review picks the next number itself; revision 1 of sample 10 is
  // already taken.
  EXPECT_THROW(c->execute("INSERT INTO position_review VALUES(10,1,0,'{}','y')"), db::IntegrityError);
  // The stored review still refers to sample 10, so the foreign key blocks the delete.
  EXPECT_THROW(c->execute("DELETE FROM sample WHERE id=10"), db::IntegrityError);
}

}  // namespace
}  // namespace tav::positions
