// The workspace state reply as the handler streams it, byte for byte against
// the reply assembled whole: the document, then the payloads that the feed's
// own statement merges and sorts, joined and written by send_bytes. Full,
// incremental and warming forms, plain and gzip, over the demo workspace's
// few hundred samples with judge states, payloads built on the spot, payloads outside the storage form and removed samples.
// A large compressed reply, put together from cached deflated segments (the
// size from which it is lowered here), decompresses to the plain reply.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>

#include "base/fs.h"
#include "base/json.h"
#include "base/log.h"
#include "server/access.h"
#include "server/handler.h"
#include "server/reply.h"
#include "server/state_gzip.h"
#include "server/testing/fake_stream.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"
#include "views/dashboard.h"
#include "views/report.h"

namespace tav::server {
namespace {

using tav::testing::FakeStream;

// The changed-sample feed as the design states it: one statement merging
// judge states with json_set, missing payloads built, newest first.
struct ExpectedSamples {
  std::string text;  // the payloads joined by ","
  std::size_t count = 0;
};

ExpectedSamples expected_samples(std::int64_t p, std::int64_t since) {
  struct Entry {
    std::int64_t time, sid;
    std::string bytes;
  };
  std::vector<Entry> entries;
  db::db(false, [&](db::Conn& c) {
    Json rows = db::rows(c,
                         "SELECT d.sample,coalesce(s.at,s.due) AS time,d.gone,t.state,"
                         "CAST(CASE WHEN t.state IS NOT NULL AND t.state!='' THEN "
                         "json_set(d.payload,'$.judgeState',t.state) ELSE d.payload END AS BLOB) AS payload "
                         "FROM dashboard_sample d LEFT JOIN sample s ON s.id=d.sample "
                         "LEFT JOIN judge_task t ON t.sample=d.sample WHERE d.p=? AND d.rev>?",
                         {p, since});
    std::vector<std::int64_t> missing;
    std::map<std::int64_t, Json> states;
    for (const auto& r : rows) {
      if (json::truthy(r["gone"])) continue;
      const std::int64_t sid = r["sample"];
      if (r["payload"].is_null()) {
        missing.push_back(sid);
        states[sid] = r["state"];
        continue;
      }
      const auto& bin = r["payload"].get_binary();
      entries.push_back({r["time"].is_null() ? 0 : r["time"].get<std::int64_t>(), sid, {bin.begin(), bin.end()}});
    }
    for (auto& [sid, payload] : dashboard::project_rows(c, missing)) {
      if (states[sid].is_string() && !states[sid].get<std::string>().empty()) payload["judgeState"] = states[sid];
      const Json& at = payload["at"];
      entries.push_back({(at.is_null() ? payload["due"] : at).get<std::int64_t>(), sid, db::dump(payload)});
    }
  });
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.time != b.time ? a.time > b.time : a.sid > b.sid; });
  ExpectedSamples out;
  for (const auto& e : entries) out.text += (out.text.empty() ? "" : ",") + e.bytes;
  out.count = entries.size();
  return out;
}

std::string without_date(const std::string& reply) {
  return std::regex_replace(reply.substr(0, reply.find("\r\n\r\n")), std::regex("\r\nDate: [^\r]*"), "") +
         reply.substr(reply.find("\r\n\r\n"));
}

// Where two replies first differ, for a readable failure.
std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i) + ": ..." + a.substr(i, 60) + " / ..." + b.substr(i, 60);
}

class StateReply : public ::testing::Test {
 protected:
  void SetUp() override {
    db::set_root(dir.path());
    db::initialize();
    dashboard::reset_for_test();
    p = db::db(false, [](db::Conn& c) {
      return db::one(c, "SELECT id FROM project WHERE demo=1 ORDER BY id LIMIT 1")["id"].get<std::int64_t>();
    });
    // The demo's few hundred samples, every payload stored.
    while (dashboard::warm_batch(p)) {
    }
    db::db(true, [&](db::Conn& c) {
      // Judge states on every third sample, one needing escapes.
      c.execute(
          "INSERT OR REPLACE INTO judge_task(sample,state) SELECT id,CASE id%4 WHEN 0 THEN 'queued' WHEN 1 THEN "
          "'done' WHEN 2 THEN 'uncertain' ELSE 'x\"y' END FROM sample WHERE id%3=0");
      // Payloads outside the storage form, with and without a judge state.
      c.execute(
          "UPDATE dashboard_sample SET payload=replace(payload,'\":','\" : ') WHERE sample IN "
          "(SELECT id FROM sample ORDER BY id LIMIT 4)");
      // A few to build on the spot, and a removed sample.
      c.execute("UPDATE dashboard_sample SET payload=NULL WHERE sample IN (SELECT id FROM sample ORDER BY id DESC "
                "LIMIT 5)");
      c.execute("DELETE FROM judge_task WHERE sample=(SELECT max(id)-10 FROM sample)");
      c.execute("DELETE FROM sample WHERE id=(SELECT max(id)-10 FROM sample)");
    });
  }
  void TearDown() override {
    dashboard::reset_for_test();
    db::drain_pool();
  }

  // The handler's reply to `target`, and the reply assembled whole.
  std::pair<std::string, std::string> replies(const std::string& target, bool gzip) {
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                                (gzip ? "Accept-Encoding: gzip, deflate\r\n" : "") + "\r\n";
    FakeStream streamed(request);
    {
      Exchange ex(streamed, "127.0.0.1", 1);
      EXPECT_TRUE(ex.read_request());
      handler.do_GET(ex);
    }

    auto query = parse_query(split_target(target).query);
    std::optional<std::string> cursor;
    if (query.count("cursor")) cursor = query["cursor"];
    const bool background = query.count("background") && query["background"] == "1";
    report::State state = report::state(query["p"], cursor, background, true);
    Json& doc = state.doc;
    access::NetworkConfig settings = access::read_network_config(db::ROOT());
    doc["accessRequired"] = false;
    doc["serverStatus"] = Json{{"authMode", "local"},
                               {"username", ""},
                               {"customDomains", settings.domains},
                               {"envDomains", Json::array()},
                               {"trustedProxies", settings.trusted_proxies},
                               {"secureCookie", false},
                               {"tlsActive", false},
                               {"listenHost", ""},
                               {"listenPort", 0}};
    FakeStream assembled(request);
    Exchange ex(assembled, "127.0.0.1", 1);
    EXPECT_TRUE(ex.read_request());
    if (json::truthy(json::get(doc, "warming"))) {
      ReplyOptions o;
      o.code = 202;
      send_data(ex, doc, o);
    } else {
      std::int64_t since = 0;
      if (doc["delta"] == true) since = std::stoll(cursor->substr(cursor->find(':', 33) + 1));
      const ExpectedSamples samples = expected_samples(p, since);
      doc["sampleCount"] = samples.count;
      std::string body = json::dump(doc);
      body.pop_back();
      send_bytes(ex, body + ",\"samples\":[" + samples.text + "]}");
    }
    return {without_date(streamed.output), without_date(assembled.output)};
  }

  tav::testing::TempDir dir;
  tav::testing::ScopedEnv hosts{"ZELKOR_ALLOWED_HOSTS", std::nullopt};
  Handler handler{std::make_shared<ServerState>()};
  std::int64_t p = 0;
};

TEST_F(StateReply, EveryFormIsTheAssembledReplyByteForByte) {
  const std::string full = "/api/state?p=" + std::to_string(p);
  for (bool gzip : {false, true}) {
    auto [got, want] = replies(full, gzip);
    EXPECT_TRUE(got == want) << "full, gzip " << gzip << ": " << first_difference(got, want);
    EXPECT_EQ(got.find("Content-Encoding: gzip") != std::string::npos, gzip);
    EXPECT_GT(got.size(), gzip ? 20000u : 300000u);  // a few hundred real payloads
  }

  // The incremental form after a few changes: states, a new removal.
  auto [plain, unused] = replies(full, false);
  const Json doc = json::parse(plain.substr(plain.find("\r\n\r\n") + 4));
  const std::string cursor = doc["cursor"];
  db::db(true, [&](db::Conn& c) {
    c.execute("UPDATE judge_task SET state='sent' WHERE sample IN (SELECT sample FROM judge_task LIMIT 3)");
    c.execute("INSERT INTO judge_task(sample,state) SELECT max(id),'queued' FROM sample WHERE id%3!=0");
    c.execute("DELETE FROM judge_task WHERE sample=(SELECT max(id)-20 FROM sample)");
    c.execute("DELETE FROM sample WHERE id=(SELECT max(id)-20 FROM sample)");
    return 0;
  });
  for (bool gzip : {false, true}) {
    auto [got, want] = replies(full + "&cursor=" + cursor, gzip);
    EXPECT_TRUE(got == want) << "delta, gzip " << gzip << ": " << first_difference(got, want);
    const std::string body = got.substr(got.find("\r\n\r\n") + 4);
    if (!gzip) {
      Json delta = json::parse(body);
      EXPECT_EQ(delta["delta"], true);
      EXPECT_EQ(delta["samples"].size(), 4u);
      EXPECT_EQ(delta["removed"].size(), 1u);
    }
  }

  // The warming form of a background poll.
  db::db(true, [&](db::Conn& c) {
    c.execute("UPDATE dashboard_sample SET payload=NULL WHERE sample IN (SELECT id FROM sample LIMIT 70)");
    return 0;
  });
  for (bool gzip : {false, true}) {
    auto [got, want] = replies(full + "&background=1", gzip);
    EXPECT_TRUE(got == want) << "warming, gzip " << gzip << ": " << first_difference(got, want);
    EXPECT_EQ(got.rfind("HTTP/1.0 202", 0), 0u);
  }
}

TEST_F(StateReply, APayloadRewrittenInPlaceOutOfItsFormIsServedRightNextTime) {
  // After a first reply every stored payload is planned from its size alone.
  // Rewritten in place to the same size but not compact, a judged payload
  // needs json_set's bytes, another length: a gzipped reply, sent only when
  // whole, is planned again at once, and so is a plain one while nothing of
  // it has gone out (its head leaves with the first piece); a plain one
  // already under way ends short, and the next is right.
  const std::string full = "/api/state?p=" + std::to_string(p);
  // `"k":` becomes `"k": ` and a later string loses its first character.
  std::int64_t sid = 0;
  std::string original;
  auto loosen = [&](const char* order) {
    db::db(true, [&](db::Conn& c) {
      const Json row = db::one(c,
                               std::string("SELECT d.sample,d.payload FROM dashboard_sample d JOIN judge_task t ON "
                                           "t.sample=d.sample WHERE t.state='done' AND d.payload IS NOT NULL ORDER BY "
                                           "d.sample ") +
                                   order + " LIMIT 1");
      sid = row["sample"];
      original = row["payload"];
      std::string text = original;
      const std::size_t colon = text.find("\":");
      text.insert(colon + 2, " ");
      const std::size_t value = text.find("\":\"", colon + 3);
      ASSERT_NE(value, std::string::npos);
      ASSERT_NE(text[value + 3], '"');
      ASSERT_NE(text[value + 3], '\\');
      text.erase(value + 3, 1);
      ASSERT_EQ(text.size(), original.size());
      c.execute("UPDATE dashboard_sample SET payload=? WHERE sample=?", {text, sid});
    });
  };
  // Restored, so that a reply takes it on trust.
  auto restore = [&] {
    db::db(true, [&](db::Conn& c) { c.execute("UPDATE dashboard_sample SET payload=? WHERE sample=?", {original, sid}); });
    replies(full, false);
  };
  replies(full, false);
  loosen("DESC");
  auto [zipped, zipped_want] = replies(full, true);
  EXPECT_TRUE(zipped == zipped_want) << first_difference(zipped, zipped_want);

  // The newest sample is in the first piece.
  restore();
  loosen("DESC");
  auto [early, early_want] = replies(full, false);
  EXPECT_TRUE(early == early_want) << first_difference(early, early_want);

  // The oldest is far past it.
  restore();
  loosen("ASC");
  std::vector<std::string> lines;
  log::set_sink([&](const std::string& l) {
    if (l.find("/api/state") != std::string::npos) lines.push_back(l);
  });
  auto [cut, unused] = replies(full, false);
  log::set_sink(nullptr);
  ASSERT_GT(cut.size(), 2u * 65536) << "the document must span several pieces";
  const std::size_t length = std::stoull(cut.substr(cut.find("Content-Length: ") + 16));
  EXPECT_LT(cut.size() - cut.find("\r\n\r\n") - 4, length);
  EXPECT_EQ(lines.size(), 1u);
  auto [plain, plain_want] = replies(full, false);
  EXPECT_TRUE(plain == plain_want) << first_difference(plain, plain_want);
}

// ------------------------------------------------------------ segmented --

// The whole gzip member, or "" when it is not one complete valid member
// (zlib checks the CRC and length of the trailer).
std::string gunzip(const std::string& data) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out, buf(1 << 16, '\0');
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.data());
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf.data(), buf.size() - zs.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return whole ? out : "";
}

// Segments of about four payloads of the demo (about 1 KB each), so that its
// feed is cut in many.
class SegmentedReply : public StateReply {
 protected:
  void SetUp() override {
    StateReply::SetUp();
    while (dashboard::warm_batch(p)) {
    }
    sizes.threshold = 1;
    sizes.modulus = 4;
    sizes.cap = 16 << 10;
    detail::set_state_gzip_sizes(sizes);
    detail::reset_state_gzip();
  }
  void TearDown() override {
    detail::set_state_gzip_sizes({});
    detail::reset_state_gzip();
    StateReply::TearDown();
  }

  // The handler's compressed reply to `target`.
  tav::testing::HttpReply zipped(const std::string& target) {
    FakeStream stream("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n");
    Exchange ex(stream, "127.0.0.1", 1);
    EXPECT_TRUE(ex.read_request());
    handler.do_GET(ex);
    return tav::testing::parse_reply(stream.output);
  }

  // The compressed reply to `target` against the plain one assembled whole:
  // the same head but for its length and coding, a body that is one gzip
  // member (the head every compressed reply opens with, the trailer of the
  // plain body's CRC and length) and decompresses to the plain body.
  void expect_plain_when_unzipped(const std::string& target) {
    auto [plain, want] = replies(target, false);
    ASSERT_TRUE(plain == want) << first_difference(plain, want);
    const tav::testing::HttpReply got = zipped(target), expected = tav::testing::parse_reply(want);
    EXPECT_EQ(got.header("Content-Length"), std::to_string(got.body.size()));
    EXPECT_EQ(got.header("Content-Encoding"), "gzip");
    EXPECT_EQ(got.header("Vary"), "Accept-Encoding");
    for (const auto& [name, value] : expected.headers) {
      if (name != "Content-Length" && name != "Date") { EXPECT_EQ(got.header(name), value) << name; }
    }
    ASSERT_GT(got.body.size(), 18u);
    EXPECT_EQ(got.body.substr(0, 10), gzip_member_head());
    EXPECT_EQ(got.body.substr(got.body.size() - 8), gzip_member_tail(crc32_of(expected.body), expected.body.size()));
    const std::string unzipped = gunzip(got.body);
    EXPECT_TRUE(unzipped == expected.body) << first_difference(unzipped, expected.body);
    EXPECT_LE(detail::state_gzip_figures().bytes, sizes.memory);
  }

  // Rewrites the stored payload of the newest (`DESC`) or oldest (`ASC`)
  // sample in place, under its revision: one letter of a string value
  // changes, so the length and the storage form stay.
  void rewrite_in_place(const char* order) {
    db::db(true, [&](db::Conn& c) {
      const Json row = db::one(c,
                               std::string("SELECT d.sample,d.payload FROM dashboard_sample d JOIN sample s ON "
                                           "s.id=d.sample WHERE d.payload IS NOT NULL AND d.payload NOT LIKE '%\" : %' "
                                           "ORDER BY coalesce(s.at,s.due) ") +
                                   order + ",d.sample " + order + " LIMIT 1");
      std::string text = row["payload"];
      std::size_t at = text.find("\":\"");
      while (at != std::string::npos && !(text[at + 3] >= 'a' && text[at + 3] <= 'z')) at = text.find("\":\"", at + 1);
      ASSERT_NE(at, std::string::npos);
      text[at + 3] = text[at + 3] == 'a' ? 'b' : 'a';
      c.execute("UPDATE dashboard_sample SET payload=? WHERE sample=?", {text, row["sample"]});
    });
  }

  detail::StateGzipSizes sizes;
};

TEST_F(SegmentedReply, FullAndIncrementalFormsDecompressToThePlainReply) {
  const std::string full = "/api/state?p=" + std::to_string(p);
  expect_plain_when_unzipped(full);
  const auto first = detail::state_gzip_figures();
  EXPECT_GT(first.segments, 20u);
  EXPECT_EQ(first.compressed, first.segments);

  // Again, every segment from the cache.
  expect_plain_when_unzipped(full);
  EXPECT_EQ(detail::state_gzip_figures().compressed, first.compressed);

  auto [plain, unused] = replies(full, false);
  const std::string cursor = json::parse(plain.substr(plain.find("\r\n\r\n") + 4))["cursor"];
  db::db(true, [&](db::Conn& c) {
    c.execute("UPDATE judge_task SET state='sent' WHERE sample IN (SELECT sample FROM judge_task LIMIT 3)");
    c.execute("DELETE FROM judge_task WHERE sample=(SELECT max(id)-20 FROM sample)");
    c.execute("DELETE FROM sample WHERE id=(SELECT max(id)-20 FROM sample)");
  });
  expect_plain_when_unzipped(full + "&cursor=" + cursor);
  expect_plain_when_unzipped(full);
}

TEST_F(SegmentedReply, AChangedSampleRecompressesOnlyItsSegment) {
  const std::string full = "/api/state?p=" + std::to_string(p);
  expect_plain_when_unzipped(full);
  const auto before = detail::state_gzip_figures();
  // A new revision with the same payload, in the middle of the feed.
  db::db(true, [&](db::Conn& c) {
    c.execute("UPDATE sample SET error=error WHERE id=(SELECT id FROM sample ORDER BY id LIMIT 1 OFFSET "
              "(SELECT count(*)/2 FROM sample))");
  });
  while (dashboard::warm_batch(p)) {
  }
  expect_plain_when_unzipped(full);
  const auto after = detail::state_gzip_figures();
  EXPECT_EQ(after.compressed, before.compressed + 1);
  // The segment it replaced is let go.
  EXPECT_EQ(after.segments, before.segments);
}

TEST_F(SegmentedReply, ThePlanFallsBackToOneStreamWhenItsSegmentsOutgrowTheCache) {
  const std::string full = "/api/state?p=" + std::to_string(p);
  expect_plain_when_unzipped(full);
  const std::uint64_t feed_bytes = detail::state_gzip_figures().bytes;

  // Room for the full feed's segments and little more: the incremental
  // form's own segments push out the least recently used.
  sizes.memory = feed_bytes + 2000;
  detail::set_state_gzip_sizes(sizes);
  auto [plain, unused] = replies(full, false);
  const std::string cursor = json::parse(plain.substr(plain.find("\r\n\r\n") + 4))["cursor"];
  db::db(true, [&](db::Conn& c) {
    c.execute("UPDATE judge_task SET state='sent' WHERE sample IN (SELECT sample FROM judge_task LIMIT 30)");
  });
  expect_plain_when_unzipped(full + "&cursor=" + cursor);

  // No room for one feed: the reply is the single stream, byte for byte.
  sizes.memory = feed_bytes / 2;
  detail::set_state_gzip_sizes(sizes);
  detail::reset_state_gzip();
  auto [got, want] = replies(full, true);
  EXPECT_TRUE(got == want) << first_difference(got, want);
  EXPECT_EQ(detail::state_gzip_figures().segments, 0u);
}

TEST_F(SegmentedReply, ACachedSegmentWhosePayloadWasRewrittenInPlaceIsNeverSent) {
  // In the first segment nothing has gone out when it is found: the reply is
  // planned again from the payload as it now is.
  const std::string full = "/api/state?p=" + std::to_string(p);
  expect_plain_when_unzipped(full);
  rewrite_in_place("DESC");
  const auto before = detail::state_gzip_figures();
  expect_plain_when_unzipped(full);
  EXPECT_EQ(detail::state_gzip_figures().compressed, before.compressed + 1);

  // In the last segment most of the reply has gone out: it ends short, and
  // the next one is right.
  rewrite_in_place("ASC");
  std::vector<std::string> lines;
  log::set_sink([&](const std::string& l) {
    if (l.find("/api/state") != std::string::npos) lines.push_back(l);
  });
  const tav::testing::HttpReply cut = zipped(full);
  log::set_sink(nullptr);
  ASSERT_GT(cut.body.size(), 2u * 65536) << "the reply must span several pieces";
  EXPECT_LT(cut.body.size(), std::stoull(*cut.header("Content-Length")));
  EXPECT_EQ(lines.size(), 1u);
  expect_plain_when_unzipped(full);
}

// The same replies with the segments kept on disk, as the server keeps
// them: a new process (the cache forgotten, the store opened again) finds
// them there.
class StoredSegments : public SegmentedReply {
 protected:
  void SetUp() override {
    SegmentedReply::SetUp();
    open_state_gzip_store(store, epoch(), epoch(), false);
    empty = std::filesystem::file_size(store);
  }
  std::string epoch() {
    return db::db(false, [](db::Conn& c) { return dashboard::epoch(c); });
  }
  // What a restart gives: the cache forgotten, the store read again (the
  // database's epoch standing for the one the start replaced).
  std::size_t restart(bool keep = true, std::optional<std::string> written_under = std::nullopt) {
    detail::reset_state_gzip();
    return open_state_gzip_store(store, written_under.value_or(epoch()), epoch(), keep);
  }
  std::string full() const { return "/api/state?p=" + std::to_string(p); }
  std::filesystem::path store = dir.path() / "feed-cache" / "segments";
  std::uintmax_t empty = 0;  // the file of a store without records
};

TEST_F(StoredSegments, ANewProcessSendsTheSegmentsOfTheLastOne) {
  expect_plain_when_unzipped(full());
  const auto first = detail::state_gzip_figures();
  ASSERT_GT(first.segments, 20u);
  EXPECT_EQ(std::filesystem::file_size(store), first.stored);

  EXPECT_EQ(restart(), first.segments);
  expect_plain_when_unzipped(full());
  EXPECT_EQ(detail::state_gzip_figures().compressed, 0u);

  // A changed sample: only its segment is made again, after the others.
  db::db(true, [&](db::Conn& c) {
    c.execute("UPDATE sample SET error=error WHERE id=(SELECT id FROM sample ORDER BY id LIMIT 1 OFFSET 7)");
  });
  while (dashboard::warm_batch(p)) {
  }
  restart();
  expect_plain_when_unzipped(full());
  EXPECT_EQ(detail::state_gzip_figures().compressed, 1u);

  // A store not kept (the table beside it refused) is emptied, and so is
  // one whose head names another epoch than the one the start replaced
  // (another copy of the database, an earlier one put back).
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "another epoch" : "not kept");
    expect_plain_when_unzipped(full());
    EXPECT_EQ(restart(keep, keep ? std::optional<std::string>("0123456789ABCDEF0123456789ABCDEF") : std::nullopt), 0u);
    EXPECT_EQ(std::filesystem::file_size(store), empty);
    expect_plain_when_unzipped(full());
    EXPECT_EQ(detail::state_gzip_figures().compressed, detail::state_gzip_figures().segments);
  }
}

TEST_F(StoredSegments, ADamagedStoreNeverSendsWhatItCannotReadBack) {
  expect_plain_when_unzipped(full());
  const auto whole = detail::state_gzip_figures();
  const std::string good = tav::fs::read_file(store);
  struct Case {
    const char* what;
    std::function<std::string(std::string)> damage;
    bool fewer;    // records lost when the store is read again
    bool damaged;  // segments to make again
  };
  const std::vector<Case> cases = {
      {"cut inside its last record", [](std::string s) { return s.substr(0, s.size() - 5); }, true, true},
      {"cut in the middle", [](std::string s) { return s.substr(0, s.size() / 2); }, true, true},
      {"foreign bytes after its records", [](std::string s) { return s + std::string(100, 'x'); }, false, false},
      {"a byte of its head changed",
       [](std::string s) {
         s[10] = static_cast<char>(s[10] ^ 0x01);
         return s;
       },
       true, true},
      {"a byte of its first record's deflated bytes changed",
       [this](std::string s) {
         const std::size_t at = empty + 68 + 12;  // past the store's head and the record's
         s[at] = static_cast<char>(s[at] ^ 0x55);
         return s;
       },
       false, true},
      {"a byte of its last record's deflated bytes changed",
       [](std::string s) {
         s[s.size() - 3] = static_cast<char>(s[s.size() - 3] ^ 0x55);
         return s;
       },
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    detail::reset_state_gzip();
    tav::fs::atomic_write(store, c.damage(good));
    const std::size_t found = open_state_gzip_store(store, epoch(), epoch(), true);
    if (c.fewer) {
      EXPECT_LT(found, whole.segments);
    } else {
      EXPECT_EQ(found, whole.segments);
    }
    // Whole and right: a damaged segment is read back before the head
    // promises it.
    const tav::testing::HttpReply got = zipped(full());
    EXPECT_EQ(got.body.size(), std::stoull(*got.header("Content-Length")));
    auto [plain, want] = replies(full(), false);
    const std::string expected = tav::testing::parse_reply(want).body;
    EXPECT_TRUE(gunzip(got.body) == expected);
    expect_plain_when_unzipped(full());
    EXPECT_EQ(detail::state_gzip_figures().compressed > 0, c.damaged);
  }
}

TEST_F(StoredSegments, ACompactedStoreHoldsItsLiveSegmentsAndStaysRight) {
  sizes.compact_slack = 0;
  detail::set_state_gzip_sizes(sizes);
  expect_plain_when_unzipped(full());
  const std::uint64_t first = detail::state_gzip_figures().stored;
  // Rounds of judge changes all over the feed leave dead records behind.
  for (int round = 0; round < 6; ++round) {
    db::db(true, [&](db::Conn& c) {
      c.execute("UPDATE judge_task SET state=CASE state WHEN 'sent' THEN 'done' ELSE 'sent' END WHERE sample%5=?",
                {round % 5});
    });
    expect_plain_when_unzipped(full());
    const auto f = detail::state_gzip_figures();
    EXPECT_LE(f.stored, 2 * f.bytes) << "round " << round;
  }
  EXPECT_LE(std::filesystem::file_size(store), 2 * first + 65536);
  // Dead records after the last compaction come back too, and go with the
  // next full plan.
  const auto before = detail::state_gzip_figures();
  EXPECT_GE(restart(), before.segments);
  expect_plain_when_unzipped(full());
  EXPECT_EQ(detail::state_gzip_figures().compressed, 0u);
  EXPECT_EQ(detail::state_gzip_figures().segments, before.segments);
}

}  // namespace
}  // namespace tav::server
