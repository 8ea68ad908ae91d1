// The workspace state, sample, material and export routes through the real
// kestrow on loopback: polls with the returned cursor get only what changed,
// with `samples` spliced in as the last key; a background poll with many
// missing payloads gets 202 until the summary thread has filled them; the
// edition and schedule actions answer through the action table.
#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"

namespace tav::testing {
namespace {

// Reads go over HTTP to the running server, while test changes are written straight into its
// SQLite file, so a poll has to notice changes that no action announced. GoogleTest builds a new
// fixture for each test, so each one has its own workspace.
class ReportProcess : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test goes on without a server
  // or a project id.
  void SetUp() override {
    ASSERT_TRUE(ws_.started) << ws_.proc->err();
    p_ = ws_.rows("SELECT id FROM project WHERE demo=1 ORDER BY id LIMIT 1")[0]["id"].get<std::int64_t>();
  }
  HttpReply get(const std::string& path) { return http(ws_.proc->port(), request("GET", path)); }
  // The query is appended right after the project id, so it must be empty or begin with an
  // ampersand. Walking the keys to find the last one relies on Json keeping document order.
  Json state(const std::string& query) {
    HttpReply r = get("/api/state?p=" + std::to_string(p_) + query);
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 300);
    Json doc = json::parse(r.body);
    std::string last;
    for (auto it = doc.begin(); it != doc.end(); ++it) last = it.key();
    EXPECT_EQ(last, "samples");
    return doc;
  }
  // COMMIT is joined directly to the text, so the statement passed in must end with its own
  // semicolon. BEGIN IMMEDIATE takes the write lock up front, as the server may have the same file
  // open.
  void write(const std::string& sql) {
    db::Conn c(ws_.dir.path() / "data" / "monitor.sqlite3");
    c.executescript("BEGIN IMMEDIATE;" + sql + "COMMIT;");
  }
  Workspace ws_;
  std::int64_t p_ = 0;
};

// Each poll sends the cursor from the reply before it, so each delta covers exactly one write.
// Reusing an older cursor would bring back earlier changes and break the counts.
TEST_F(ReportProcess, PollsWithTheCursorGetOnlyWhatChanged) {
  Json full = state("");
  EXPECT_EQ(full["delta"], false);
  ASSERT_FALSE(full["samples"].empty());
  EXPECT_TRUE(full.contains("catalog"));
  EXPECT_TRUE(full.contains("serverStatus"));
  std::string cursor = full["cursor"];

  Json idle = state("&cursor=" + cursor);
  EXPECT_EQ(idle["delta"], true);
  EXPECT_TRUE(idle["samples"].empty());
  EXPECT_TRUE(idle["jobs"].empty());
  EXPECT_FALSE(idle.contains("catalog"));

  Json target = ws_.rows("SELECT s.id,s.job FROM sample s JOIN job j ON j.id=s.job WHERE j.p=" + std::to_string(p_) +
                         " ORDER BY s.id LIMIT 1")[0];
  write("UPDATE sample SET error='再查' WHERE id=" + target["id"].dump() + ";");
  Json changed = state("&cursor=" + idle["cursor"].get<std::string>());
  EXPECT_EQ(changed["delta"], true);
  ASSERT_EQ(changed["samples"].size(), 1u);
  EXPECT_EQ(changed["samples"][0]["id"], target["id"]);
  // A changed sample error must not bring its job's row along.
  EXPECT_TRUE(changed["jobs"].empty());
  EXPECT_FALSE(changed.contains("catalog"));

  // The upsert works whether or not the job already has a cap. Only job_limit is written, yet the
  // job itself must be listed as changed.
  write("INSERT INTO job_limit(job,cap) VALUES(" + target["job"].dump() + ",5) ON CONFLICT(job) DO UPDATE SET cap=5;");
  Json job_changed = state("&cursor=" + changed["cursor"].get<std::string>());
  EXPECT_TRUE(job_changed["samples"].empty());
  ASSERT_EQ(job_changed["jobs"].size(), 1u);
  EXPECT_EQ(job_changed["jobs"][0]["id"], target["job"]);
  EXPECT_EQ(job_changed["jobs"][0]["budget"], 5.0);

  // Sample detail and export rows of the same sample.
  HttpReply detail = get("/api/sample?p=" + std::to_string(p_) + "&id=" + target["id"].dump());
  ASSERT_EQ(detail.status, 200) << detail.body.substr(0, 300);
  EXPECT_EQ(json::parse(detail.body)["error"], "再查");
  auto [status, exported] = ws_.act("export_rows", R"({"p":)" + std::to_string(p_) + R"(,"ids":[)" +
                                                       target["id"].dump() + R"(],"cursor":")" +
                                                       job_changed["cursor"].get<std::string>() + R"("})");
  EXPECT_EQ(status, 200) << exported.dump();
  EXPECT_EQ(exported["items"][0]["id"], target["id"]);
  HttpReply material = get("/api/material?p=" + std::to_string(p_) + "&type=article&id=99999999");
  EXPECT_EQ(material.status, 400);
}

TEST_F(ReportProcess, ABackgroundPollWarmsFirstThenGetsTheFullDocument) {
  // There is no project filter, so payloads are cleared for the other projects' samples too.
  write("UPDATE dashboard_sample SET payload=NULL WHERE gone=0;");
  const std::string path = "/api/state?background=1&p=" + std::to_string(p_);
  HttpReply first = get(path);
  ASSERT_EQ(first.status, 202) << first.body.substr(0, 300);
  Json warming = json::parse(first.body);
  EXPECT_EQ(warming["warming"], true);
  EXPECT_GT(warming["pending"].get<std::int64_t>(), 64);

  // The loop ends on any status but 202, so an error shows at once in the assertion below. If 20
  // seconds pass first, the status is still 202 and that assertion fails.
  const double deadline = clock::monotonic() + 20;
  HttpReply r = first;
  while (r.status == 202 && clock::monotonic() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    r = get(path);
  }
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 300);
  Json doc = json::parse(r.body);
  // No poll here sent a cursor, so the reply is a full document.
  EXPECT_EQ(doc["delta"], false);
  EXPECT_FALSE(doc["samples"].empty());
}

TEST_F(ReportProcess, EditionAndScheduleActions) {
  auto [made, project] = ws_.act("project", R"({"name":"流程","brand":"阿尔法"})");
  ASSERT_EQ(made, 200) << project.dump();
  std::string p = project["id"].dump();
  auto [added, questions] = ws_.act("questions", R"({"p":)" + p + R"(,"items":["问一","问二"]})");
  ASSERT_EQ(added, 200) << questions.dump();
  auto [published, edition] = ws_.act("edition", R"({"p":)" + p + R"(,"name":"题集","questions":)" +
                                                      questions["ids"].dump() + "}");
  EXPECT_EQ(published, 200) << edition.dump();
  EXPECT_EQ(edition["revision"], 1);
  // This test gave the new project no schedule, so id 1 is either missing or another project's,
  // and the one message covers both cases.
  auto [refused, message] = ws_.act("schedule", R"({"p":)" + p + R"(,"id":1,"action":"pause"})");
  EXPECT_EQ(refused, 400);
  EXPECT_EQ(message["error"], "记录不存在或不属于当前项目");
}

}  // namespace
}  // namespace tav::testing
