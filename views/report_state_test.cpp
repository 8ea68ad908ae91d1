// The workspace state document against a real database: the project choice,
// the three forms with their key orders, the warming threshold, the
// connections without keys, and one snapshot while a writer commits.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "analysis/testing/rows.h"
#include "base/version.h"
#include "demo/testing/demo_db.h"
#include "models/models.h"
#include "store/credentials.h"
#include "views/dashboard.h"
#include "views/report.h"

namespace tav::testing {
namespace {

// Compared as a vector, so the order counts as well as the names. "samples" stands between "delta"
// and "removed" because doc() asks for the form with the payloads inside the document.
const std::vector<std::string> DELTA_KEYS = {"credentialsError", "project", "cursor",   "delta",       "samples",
                                             "removed",          "jobs",    "accounts", "judgePending"};
// What add_full appends after the shared keys. It also sets "project" again, but an existing key
// keeps its place, so that name is not listed here.
const std::vector<std::string> FULL_TAIL = {"contentChanges", "telemetry", "release",    "probes",       "catalogHistory",
                                            "editions",       "schedules", "version",    "projects",     "catalog",
                                            "sites",          "visits",    "events",     "articles",     "rule",
                                            "eventSamples",   "modelCatalog", "channelNames"};

std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// Every test starts with one project, one question and one job. The dashboard is reset on both
// sides of a test, so that no queued warm request carries over into the next.
class StateDoc : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    dashboard::reset_for_test();
    p_ = project();
    q_ = question(p_);
    job_ = job(p_);
  }
  void TearDown() override {
    dashboard::reset_for_test();
    RowsTest::TearDown();
  }
  // `n` answered samples without stored payloads.
  void samples(int n) {
    for (int i = 0; i < n; ++i) sample(job_, q_, "[]", now_, "done", "回答");
  }
  Json doc(const Json& p, const std::optional<std::string>& cursor = std::nullopt, bool background = false) {
    return report::state(p, cursor, background).doc;
  }
  std::int64_t p_ = 0, q_ = 0, job_ = 0;
};

// Each read hands in the cursor the read before it returned, so each sees only what changed in
// between; reusing an older cursor would bring earlier samples back.
TEST_F(StateDoc, FullThenDeltaThenFullWithIncrementalParts) {
  samples(2);
  Json full = doc(p_);
  std::vector<std::string> want = DELTA_KEYS;
  want.insert(want.end(), FULL_TAIL.begin(), FULL_TAIL.end());
  EXPECT_EQ(keys_of(full), want);
  EXPECT_EQ(full["project"], p_);
  EXPECT_EQ(full["delta"], false);
  EXPECT_EQ(full["samples"].size(), 2u);
  EXPECT_EQ(full["jobs"].size(), 1u);
  EXPECT_EQ(full["version"], VERSION());
  EXPECT_EQ(full["telemetry"], (Json{{"enabled", false}, {"last", 0}, {"error", false}}));
  EXPECT_EQ(keys_of(full["catalog"]), (std::vector<std::string>{"units", "company", "entities", "lines", "sites", "questions"}));

  // The same cursor back with nothing changed: nine keys, nothing in them.
  Json same = doc(p_, full["cursor"].get<std::string>());
  // Nothing global changed, so same_global holds and add_full is skipped.
  EXPECT_EQ(keys_of(same), DELTA_KEYS);
  EXPECT_EQ(same["delta"], true);
  EXPECT_TRUE(same["samples"].empty());
  EXPECT_TRUE(same["removed"].empty());
  EXPECT_TRUE(same["jobs"].empty());

  // A new sample: still the delta form, with only that sample.
  std::int64_t added = sample(job_, q_, "[]", now_, "done", "新回答");
  Json more = doc(p_, same["cursor"].get<std::string>());
  EXPECT_EQ(keys_of(more), DELTA_KEYS);
  ASSERT_EQ(more["samples"].size(), 1u);
  EXPECT_EQ(more["samples"][0]["id"], added);

  // A catalogue edit: the full form, yet samples and jobs stay incremental.
  question(p_, "另一个问题？");
  // The new question ends same_global, so add_full runs, while the delta itself stands and the
  // feed still starts at its sample position. That is why "delta" is true beside all the full
  // keys.
  Json edited = doc(p_, more["cursor"].get<std::string>());
  EXPECT_EQ(keys_of(edited), want);
  EXPECT_EQ(edited["delta"], true);
  EXPECT_TRUE(edited["samples"].empty());
  EXPECT_TRUE(edited["jobs"].empty());

  // A cursor from another epoch (a server start) is a full reload.
  exec("UPDATE dashboard_context SET epoch='0000' WHERE id=1");
  Json reload = doc(p_, edited["cursor"].get<std::string>());
  EXPECT_EQ(reload["delta"], false);
  // Two samples from the start and the one added later: without a delta the feed starts at 0.
  EXPECT_EQ(reload["samples"].size(), 3u);
}

TEST_F(StateDoc, EncodedSamplesComeApartFromTheDocument) {
  samples(2);
  report::State encoded = report::state(p_, std::nullopt, false, true);
  EXPECT_FALSE(encoded.doc.contains("samples"));
  // The encoded payloads arrive separated by commas but without the enclosing brackets, which the
  // reader has to add.
  Json list = json::parse("[" + encoded.samples + "]");
  EXPECT_EQ(list, doc(p_)["samples"]);
}

TEST_F(StateDoc, ProjectChoiceAndRefusals) {
  std::int64_t demo_id = demo();  // a higher id than p_, yet chosen first
  EXPECT_EQ(doc(nullptr)["project"], demo_id);
  EXPECT_EQ(doc("")["project"], demo_id);
  EXPECT_EQ(doc(std::to_string(p_))["project"], p_);
  // The text "0" is truthy, unlike "", so it is parsed as id 0 and refused for having no row
  // instead of selecting the default project.
  EXPECT_EQ(error_of<ValueError>([&] { doc("0"); }), db::MISSING);
  EXPECT_EQ(error_of<ValueError>([&] { doc("99999"); }), db::MISSING);
  EXPECT_EQ(error_of<ValueError>([&] { doc("abc"); }), "invalid literal for int() with base 10: 'abc'");
  // A workspace without any project.
  TempDir empty;
  // The root must change before initialize, which then sets up a second database here; removing
  // the demo project leaves DEFAULT_PROJECT no row to find.
  db::set_root(empty.path());
  db::initialize();
  remove_demo();
  EXPECT_EQ(error_of<ValueError>([&] { doc(nullptr); }), db::MISSING);
  // Back to the fixture's own root before `empty` is destroyed and TearDown runs.
  db::set_root(dir_.path());
}

// One missing payload is enough to queue a warm request, but the short form needs more than
// WARMING_THRESHOLD. So 64 queues and still sends the document, 65 sends only the warming form,
// and a foreground read returns from first_block before counting anything.
TEST_F(StateDoc, BackgroundPollsWarmAboveTheThreshold) {
  struct Case {
    int missing;
    bool background;
    bool queued;
    bool warming;
  };
  const Case cases[] = {{0, true, false, false},
                        {64, true, true, false},
                        {65, true, true, true},
                        {65, false, false, false}};
  int have = 0;
  for (const auto& k : cases) {
    // Samples are only added, so the cases must not go down in `missing`; the differences here are
    // 0, 64, 1 and 0.
    samples(k.missing - have);
    have = k.missing;
    // Drops what the case before queued, which would otherwise pass for this case's request.
    dashboard::reset_for_test();
    Json d = doc(p_, std::nullopt, k.background);
    EXPECT_EQ(!dashboard::queued_for_test().empty(), k.queued) << k.missing;
    if (k.warming) {
      EXPECT_EQ(d, (Json{{"warming", true}, {"project", p_}, {"pending", k.missing}}));
      EXPECT_EQ(keys_of(d), (std::vector<std::string>{"warming", "project", "pending"}));
    } else {
      EXPECT_EQ(d["samples"].size(), static_cast<std::size_t>(k.missing)) << k.missing;
    }
  }
}

TEST_F(StateDoc, ConnectionsTellOfKeysButNeverCarryThem) {
  for (int id : {1, 2, 3})
    exec("INSERT INTO account(id,name,kind,base,models,limits,prices) VALUES(?,?,'deepseek','',?,?,'')",
         {id, "连接" + std::to_string(id), R"(["m"])", R"({"concurrency":1})"});
  auto accounts = [&] { return doc(p_)["accounts"]; };
  Json none = accounts();  // no credential file
  ASSERT_EQ(none.size(), 3u);
  EXPECT_EQ(keys_of(none[0]), (std::vector<std::string>{"id", "name", "kind", "base", "models", "limits", "prices",
                                                        "failures", "paused", "not_before", "last_call", "key_set",
                                                        "queueHint"}));
  EXPECT_EQ(none[0]["models"], Json::array({"m"}));
  EXPECT_EQ(none[0]["prices"], nullptr);
  EXPECT_EQ(none[0]["queueHint"], Json::object());
  for (const auto& a : none) EXPECT_EQ(a["key_set"], false);

  auto write_file = [&](const std::string& text) {
    std::ofstream(db::ROOT() / "credentials.json") << text;
  };
  // The three accounts cover a key, an empty key and, for id 3, no entry at all. Only the first
  // counts as set.
  write_file(R"({"1":"sk-secret-value","2":""})");
  Json d = doc(p_);
  EXPECT_EQ(d["credentialsError"], "");
  EXPECT_EQ(d["accounts"][0]["key_set"], true);
  EXPECT_EQ(d["accounts"][1]["key_set"], false);
  EXPECT_EQ(d["accounts"][2]["key_set"], false);
  EXPECT_EQ(json::dump(d).find("sk-secret-value"), std::string::npos);

  // accounts() catches the error and goes on with an empty key object, so the workspace still
  // loads and credentialsError carries the message.
  write_file("{ not json at all");
  Json broken = doc(p_);
  EXPECT_EQ(broken["credentialsError"], db::CREDENTIALS_UNREADABLE);
  for (const auto& a : broken["accounts"]) EXPECT_EQ(a["key_set"], false);
}

TEST_F(StateDoc, FullFormListsAndLabels) {
  // The event gets no event_fact row, so its label below comes from the coalesce in add_full.
  std::int64_t event = write([&](db::Conn& c) {
                         return Json(c.execute("INSERT INTO event(p,title,created,updated) VALUES(?,'e',1,1)", {p_})
                                         .lastrowid());
                       }).get<std::int64_t>();
  Json d = doc(p_);
  ASSERT_EQ(d["events"].size(), 1u);
  EXPECT_EQ(d["events"][0]["id"], event);
  EXPECT_EQ(d["events"][0]["fact"], "待证实");
  EXPECT_FALSE(d["channelNames"].contains("yuanbao_app"));
  std::vector<std::string> expected;
  for (auto it = models::CHANNELS().begin(); it != models::CHANNELS().end(); ++it)
    if (it.key() != "yuanbao_app") expected.push_back(it.key());
  EXPECT_EQ(keys_of(d["channelNames"]), expected);
  EXPECT_EQ(d["rule"]["p"], p_);
  EXPECT_EQ(d["projects"][0]["directory"], p_);
}

// If cursor and samples came from different snapshots, a commit between the two reads could make
// them disagree: a sample sent but not covered, or covered but not sent.
TEST_F(StateDoc, CursorAndDataComeFromOneSnapshotWhileAWriterCommits) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) sample(job_, q_, "[]", now_, "done", "并发回答");
    done = true;
  });
  std::vector<Json> docs;
  while (!done) docs.push_back(doc(p_));
  writer.join();
  // Read once more after the join, so at least one document sees all the samples even if the
  // writer finished before the loop began.
  docs.push_back(doc(p_));
  // Taken after the writer has ended, one table serves every document: a sample with rev 7 must be
  // missing from a document whose cursor stops at 5. This holds as long as a sample's rev stays as
  // first written.
  std::map<std::int64_t, std::int64_t> revs;
  for (const auto& r : rows("SELECT sample,rev FROM dashboard_sample"))
    revs[r["sample"].get<std::int64_t>()] = r["rev"].get<std::int64_t>();
  for (const auto& d : docs) {
    std::string cursor = d["cursor"];
    // The cursor's third field is the sample revision it covers.
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t at; (at = cursor.find(':', start)) != std::string::npos; start = at + 1)
      fields.push_back(cursor.substr(start, at - start));
    fields.push_back(cursor.substr(start));
    ASSERT_EQ(fields.size(), 5u);
    std::int64_t sample_rev = std::stoll(fields[2]);
    std::set<std::int64_t> sent, covered;
    for (const auto& s : d["samples"]) sent.insert(s["id"].get<std::int64_t>());
    for (const auto& [id, rev] : revs)
      if (rev <= sample_rev) covered.insert(id);
    EXPECT_EQ(sent, covered);
  }
}

}  // namespace
}  // namespace tav::testing
