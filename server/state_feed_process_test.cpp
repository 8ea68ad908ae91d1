// The workspace state of a kestrow program over what it keeps beside the
// database between starts (feed-cache: the plan table and the compressed
// segments), and over the replies' spill budget:
// - copies of one data folder that each went their own way, a database put
//   back by hand from an earlier copy, a start killed in its primer: every
//   state, plain and compressed, says the judge state the database holds;
// - what killed writes of the cache left is gone after the next start;
// - slow readers of a state larger than the spill budget each get the
//   whole reply or a 503 before any byte of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {
namespace kept_state {

namespace sfs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

// Judges `sample` again in the database of `data` (a new cache revision).
void rejudge(const sfs::path& data, std::int64_t sample, const std::string& state) {
  db::set_root(data);
  db::db(true, [&](db::Conn& c) { c.execute("UPDATE judge_task SET state=? WHERE sample=?", {state, sample}); });
  db::drain_pool();
}

std::int64_t cache_revision(const sfs::path& data, std::int64_t sample) {
  db::set_root(data);
  const std::int64_t rev = db::db(false, [&](db::Conn& c) {
    return db::one(c, "SELECT rev FROM dashboard_sample WHERE sample=?", {sample})["rev"].get<std::int64_t>();
  });
  db::drain_pool();
  return rev;
}

// The cache revisions the database of `data` has handed out.
std::int64_t sequence(const sfs::path& data) {
  db::set_root(data);
  const std::int64_t seq = db::db(false, [&](db::Conn& c) {
    return db::one(c, "SELECT seq FROM sqlite_sequence WHERE name='dashboard_sample'")["seq"].get<std::int64_t>();
  });
  db::drain_pool();
  return seq;
}

// A server over `data`, once its start-up primer is done. These tests
// start a server several times each, on machines as busy as two cores
// shared with a parallel test run: the start is given a minute.
std::unique_ptr<Kestrow> start(const sfs::path& data, const sfs::path& home) {
  auto proc = std::make_unique<Kestrow>(std::vector<std::string>{"--port", "0"},
                                        std::map<std::string, std::optional<std::string>>{
                                            {"ZELKOR_DATA", data.string()}, {"HOME", home.string()}});
  EXPECT_TRUE(proc->wait_started(std::chrono::seconds(60))) << proc->err();
  const auto until = Clock::now() + std::chrono::seconds(60 * slowdown());
  while (proc->err().find("样本清单预读") == std::string::npos && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return proc;
}

void stop(std::unique_ptr<Kestrow>& proc) {
  proc->signal(SIGTERM);
  EXPECT_EQ(proc->wait_exit(std::chrono::seconds(30)), std::optional<int>(0));
  proc.reset();
}

// The judge state the full state of `p` gives `sample`, plain or
// compressed; "<cut>" for a reply shorter than its head said.
std::string served(const Kestrow& proc, std::int64_t p, std::int64_t sample, bool gzip) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (gzip) headers.emplace_back("Accept-Encoding", "gzip");
  const HttpReply r = http(proc.port(), request("GET", "/api/state?p=" + std::to_string(p), headers), 60);
  if (r.status != 200) return "<status " + std::to_string(r.status) + ">";
  if (r.body.size() != std::stoull(r.header("Content-Length").value_or("0"))) return "<cut>";
  const Json doc = json::parse(gzip ? gunzip(r.body) : r.body);
  for (const Json& s : doc["samples"])
    if (s["id"] == sample) return s.value("judgeState", "<none>");
  return "<missing>";
}

// The database files of `from` in place of those of `to` (whose
// feed-cache stays), as a user copying one by hand.
void copy_database(const sfs::path& from, const sfs::path& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const sfs::path f = from / (std::string("monitor.sqlite3") + suffix), t = to / (std::string("monitor.sqlite3") + suffix);
    sfs::remove(t);
    if (sfs::exists(f)) sfs::copy_file(f, t);
  }
}

// Large enough that the compressed state is put together from stored segments.
constexpr int SAMPLES = 1500;
constexpr std::size_t PAYLOAD = 4000;

TEST(KeptFeedCache, TwoCopiesOfOneFolderEachServeTheirOwnJudgeStates) {
  TempDir dir;
  const sfs::path a = dir.path() / "a", b = dir.path() / "b";
  auto proc = start(a, dir.path());
  const auto [p, sample] = plant_samples(a, SAMPLES, PAYLOAD);
  // The table and the segments learn the feed.
  ASSERT_EQ(served(*proc, p, sample, false), "queued");
  ASSERT_EQ(served(*proc, p, sample, true), "queued");
  stop(proc);
  ASSERT_TRUE(sfs::is_regular_file(a / "feed-cache" / "known"));
  sfs::copy(a, b, sfs::copy_options::recursive);

  // The same sample judged in each copy, under the same cache revision.
  for (const auto& [data, state] : {std::pair{a, "done"}, std::pair{b, "failed"}}) {
    proc = start(data, dir.path());
    rejudge(data, sample, state);
    EXPECT_EQ(served(*proc, p, sample, false), state);
    EXPECT_EQ(served(*proc, p, sample, true), state);
    stop(proc);
  }

  // B's database in A's folder, A's feed-cache kept.
  copy_database(b, a);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    proc = start(a, dir.path());
    EXPECT_EQ(served(*proc, p, sample, false), "failed");
    EXPECT_EQ(served(*proc, p, sample, true), "failed");
    stop(proc);
  }
}

TEST(KeptFeedCache, ADatabasePutBackByHandServesItsOwnJudgeStates) {
  TempDir dir;
  const sfs::path data = dir.path() / "data", earlier = dir.path() / "earlier";
  auto proc = start(data, dir.path());
  const auto [p, sample] = plant_samples(data, SAMPLES, PAYLOAD);
  ASSERT_EQ(served(*proc, p, sample, true), "queued");
  stop(proc);
  sfs::create_directories(earlier);
  copy_database(data, earlier);

  proc = start(data, dir.path());
  rejudge(data, sample, "done");
  EXPECT_EQ(served(*proc, p, sample, false), "done");
  EXPECT_EQ(served(*proc, p, sample, true), "done");
  stop(proc);
  const std::int64_t revision = cache_revision(data, sample), handed_out = sequence(data);

  // The earlier copy put back; a start killed before its primer could end
  // (here: before it began); the sample judged again, as the table of the
  // later database has it under the same revision, but otherwise.
  copy_database(earlier, data);
  {
    Kestrow killed({"--port", "0"}, {{"ZELKOR_DATA", data.string()}, {"HOME", dir.path().string()}});
    killed.signal(SIGKILL);
    killed.wait_exit();
  }
  // As many changes since the copy as the later database had made.
  db::set_root(data);
  db::db(true, [&](db::Conn& c) {
    c.execute("UPDATE sqlite_sequence SET seq=? WHERE name='dashboard_sample'", {revision - 1});
  });
  db::drain_pool();
  rejudge(data, sample, "failed");
  ASSERT_EQ(cache_revision(data, sample), revision);
  db::set_root(data);
  db::db(true, [&](db::Conn& c) {
    c.execute("UPDATE sqlite_sequence SET seq=max(seq,?) WHERE name='dashboard_sample'", {handed_out});
  });
  db::drain_pool();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    proc = start(data, dir.path());
    EXPECT_EQ(served(*proc, p, sample, false), "failed");
    EXPECT_EQ(served(*proc, p, sample, true), "failed");
    stop(proc);
  }
}

TEST(KeptFeedCache, WhatKilledWritesOfTheCacheLeftIsGoneAfterTheNextStart) {
  TempDir dir;
  const sfs::path data = dir.path() / "data";
  auto proc = start(data, dir.path());
  const auto [p, sample] = plant_samples(data, 200, 1000);
  ASSERT_EQ(served(*proc, p, sample, false), "queued");
  stop(proc);
  const sfs::path cache = data / "feed-cache";
  const std::string table = fs::read_file(cache / "known");
  // A table's write killed before its rename, and a compaction of the
  // segment store killed under way.
  const std::vector<sfs::path> left = {cache / ".known.0123456789ab.tmp", cache / ".known.ba9876543210.tmp",
                                       cache / ".billing.0123456789ab.tmp", cache / "segments.new"};
  for (const auto& f : left) fs::atomic_write(f, table);

  proc = start(data, dir.path());
  for (const auto& f : left) EXPECT_FALSE(sfs::exists(f)) << f;
  EXPECT_TRUE(sfs::is_regular_file(cache / "known"));
  EXPECT_EQ(served(*proc, p, sample, false), "queued");
  stop(proc);
  for (const auto& entry : sfs::directory_iterator(cache)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "known" || name == "segments" || name == "billing") << name;
  }
}

// --------------------------------------------------------- spill budget --

TEST(SpilledStateReplies, SlowReadersGetTheWholeReplyOrARefusalBeforeAnyByte) {
  // The spill budget at 6 MiB, the plain state some 12 MB: a reader that
  // takes nothing for a while has the rest of its reply held apart, and
  // two of them need more than the budget.
  TempDir dir;
  const sfs::path data = dir.path() / "data";
  Kestrow proc({"--port", "0"},
               {{"ZELKOR_DATA", data.string()}, {"HOME", dir.path().string()}, {"ZELKOR_E2E_SPILL_BUDGET", "6291456"}},
               kestrow_e2e_binary());
  ASSERT_TRUE(proc.wait_started()) << proc.err();
  const auto [p, sample] = plant_samples(data, 3000, PAYLOAD);
  const std::string state = request("GET", "/api/state?p=" + std::to_string(p));
  const HttpReply alone = http(proc.port(), state, 60);
  ASSERT_EQ(alone.status, 200);
  ASSERT_GT(alone.body.size(), 12000000u);

  for (const int readers : {2, 4}) {
    SCOPED_TRACE(std::to_string(readers) + " readers");
    std::vector<std::string> got(static_cast<std::size_t>(readers));
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i)
      threads.emplace_back([&, i] {
        const int fd = open_narrow(proc.port());
        if (fd < 0 || !send_all(fd, state)) return;
        // Nothing taken for a while: the server holds the rest apart.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        got[static_cast<std::size_t>(i)] = read_until_close(fd);
        ::close(fd);
      });
    for (auto& t : threads) t.join();
    int whole = 0;
    for (const std::string& raw : got) {
      const std::size_t end = raw.find("\r\n\r\n");
      ASSERT_NE(end, std::string::npos) << raw.substr(0, 200);
      const HttpReply r = parse_reply(raw);
      if (r.status == 503) {
        EXPECT_TRUE(r.header("Retry-After").has_value());
        EXPECT_NE(r.body.find("服务器繁忙"), std::string::npos) << r.body.substr(0, 200);
        continue;
      }
      ASSERT_EQ(r.status, 200) << r.head;
      EXPECT_EQ(raw.size() - end - 4, std::stoull(r.header("Content-Length").value_or("0"))) << "cut after its head";
      ++whole;
    }
    EXPECT_GE(whole, 1);
  }
  proc.signal(SIGTERM);
  proc.wait_exit();
}

}  // namespace kept_state
}  // namespace
}  // namespace tav::testing
