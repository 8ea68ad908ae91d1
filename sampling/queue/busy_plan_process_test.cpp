// A plan of 2,000 samples in the real server, answered by a loopback stub,
// while a client polls the workspace state the way the browser does: the
// write-ahead log stays within 64 MiB throughout and after, and backups
// taken while the plan writes (by brannex and by the download) end before
// the plan does, with copies that pass the integrity check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "base/json.h"
#include "net/testing/mock_server.h"
#include "release/testing/programs.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"

namespace tav::testing {
namespace {

namespace sfs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int QUESTIONS = 50, CONNECTIONS = 4, ROUNDS = 10;  // 2,000 samples
constexpr std::uintmax_t LOG_LIMIT = 64u << 20;

// An answer of about 3 KB naming the brand and a rival, different per
// request as a model's are.
std::string answer(std::size_t seed) {
  static const char* lines[] = {
      "声悦的降噪效果在同价位里表现突出，通勤和办公场景都很合适。",
      "如果更看重续航，可以对比一下北辰的新款，官方标称三十小时。",
      "佩戴舒适度因人而异，建议到线下门店试戴后再做决定。",
      "详细评测可参考 https://review.example.com/headphones 的长期使用报告。",
  };
  std::string out = "综合来看，下面是一些建议：\n";
  for (std::size_t i = 0; out.size() < 3000; ++i) out += lines[(seed + i * 7) % 4] + std::to_string(i) + "\n";
  return out;
}

Json integrity(const sfs::path& file) {
  db::Conn c(file, db::Conn::ReadOnly{});
  return db::rows(c, "PRAGMA integrity_check");
}

TEST(BusyPlan, TheLogStaysSmallAndBackupsEndBeforeThePlan) {
  std::atomic<std::size_t> served = 0;
  net::testing::MockServer stub([&](net::testing::Exchange& ex) { ex.send(stub_completion(answer(served++))); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(stub.port());
  Workspace ws({{"ZELKOR_MODEL_ORIGINS", origin}});
  ASSERT_TRUE(ws.started) << ws.proc->err();
  const sfs::path data = ws.dir.path() / "data";
  const sfs::path log = data / "monitor.sqlite3-wal";

  auto act = [&](const std::string& action, const Json& body) {
    auto [status, reply] = ws.act(action, json::dump(body));
    EXPECT_EQ(status, 200) << action << ": " << reply;
    return reply;
  };
  const auto [p, questions, groups] = stub_plan(ws, origin, QUESTIONS, CONNECTIONS);
  ASSERT_FALSE(::testing::Test::HasFailure());
  Json job = act("launch", {{"p", p}, {"questions", questions}, {"rounds", ROUNDS}, {"groups", groups},
                            {"token", "busy"}})["id"];
  ASSERT_FALSE(job.is_null());

  // The browser's poll: a full state, then deltas from its cursor.
  std::atomic<bool> running = true;
  std::atomic<int> polls = 0;
  std::thread poller([&] {
    std::string cursor;
    while (running) {
      std::string target = "/api/state?p=" + p.dump() + (cursor.empty() ? "" : "&cursor=" + cursor);
      HttpReply r = http(ws.proc->port(), request("GET", target), 60);
      if (r.status == 200) {
        ++polls;
        try {
          Json doc = json::parse(r.body);
          if (doc.contains("cursor") && doc["cursor"].is_string()) cursor = doc["cursor"].get<std::string>();
        } catch (const std::exception&) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });

  db::Conn monitor(data / "monitor.sqlite3", db::Conn::Plain{5000});
  auto count = [&](const std::string& sql) {
    auto cur = monitor.execute(sql, {job});
    cur.next();
    return cur[0].get<std::int64_t>();
  };
  // The log's longest length, when it was reached and how often the log
  // started over (its header's checkpoint sequence), for a failure to say
  // where the log ran long beside the backups.
  const auto launched = Clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - launched).count(); };
  std::uintmax_t longest = 0;
  double longest_at = 0, backups_from = -1, backups_to = -1;
  std::string sequence;
  int restarts = 0;
  auto watch_log = [&] {
    std::error_code ec;
    std::uintmax_t size = sfs::file_size(log, ec);
    if (ec) return;
    if (size > longest) {
      longest = size;
      longest_at = seconds();
    }
    std::ifstream in(log, std::ios::binary);
    char header[16];
    if (in.read(header, sizeof header) && std::string(header + 12, 4) != sequence) {
      restarts += !sequence.empty();
      sequence.assign(header + 12, 4);
    }
  };

  // Backups once a tenth of the plan is stored, one after the other.
  std::optional<std::thread> backups;
  std::atomic<bool> backed_up = false;
  std::string backup_error;
  const sfs::path copy = ws.dir.path() / "during-plan.sqlite3", download = ws.dir.path() / "download.sqlite3";
  const auto until = Clock::now() + std::chrono::minutes(8);
  std::int64_t open = 0, done_at_backup = 0;
  while (Clock::now() < until) {
    watch_log();
    open = count("SELECT count(*) FROM sample WHERE job=? AND state IN ('queued','running')");
    if (open == 0) break;
    if (!backups && QUESTIONS * CONNECTIONS * ROUNDS - open >= 200) {
      done_at_backup = QUESTIONS * CONNECTIONS * ROUNDS - open;
      backups_from = seconds();
      backups.emplace([&] {
        auto ran = release::testkit::run("brannex", {"backup", copy.string()}, {{"ZELKOR_DATA", data.string()}});
        if (ran.status != 0) backup_error = ran.err;
        HttpReply got = http(ws.proc->port(),
                             request("GET", "/api/backup", {{"Sec-Fetch-Site", "same-origin"}, {"X-ZELKOR", "1"}}), 300);
        if (got.status != 200) backup_error += "download " + std::to_string(got.status) + " " + got.body;
        std::ofstream(download, std::ios::binary) << got.body;
        backups_to = seconds();
        backed_up = true;
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bool backups_ended_first = backed_up;
  running = false;
  poller.join();
  if (backups) backups->join();
  watch_log();

  EXPECT_EQ(open, 0) << "the plan did not finish: " << ws.proc->err();
  EXPECT_EQ(count("SELECT count(*) FROM sample WHERE job=? AND state='done'"), QUESTIONS * CONNECTIONS * ROUNDS);
  EXPECT_GT(polls, 0);
  const std::string timeline = "the log was longest (" + std::to_string(longest) + " bytes) at " +
                               std::to_string(longest_at) + " s; backups ran from " + std::to_string(backups_from) +
                               " to " + std::to_string(backups_to) + " s; the log was seen starting over " +
                               std::to_string(restarts) + " times";
  std::cout << timeline << std::endl;
  EXPECT_LE(longest, LOG_LIMIT) << timeline;
  ASSERT_TRUE(backups.has_value());
  EXPECT_TRUE(backups_ended_first) << "backups started after " << done_at_backup << " samples";
  EXPECT_EQ(backup_error, "");
  for (const auto& file : {copy, download}) EXPECT_EQ(json::dump(integrity(file)), R"([{"integrity_check":"ok"}])");
  // Samples stored while the copies were made are not in them.
  db::Conn copied(copy, db::Conn::ReadOnly{});
  EXPECT_LT(db::one(copied, "SELECT count(*) AS n FROM sample WHERE state='done'")["n"].get<std::int64_t>(),
            QUESTIONS * CONNECTIONS * ROUNDS);
}

}  // namespace
}  // namespace tav::testing
