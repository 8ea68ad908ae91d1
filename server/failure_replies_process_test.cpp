// CTest labels: slow
// Failures the user or the client can mend, answered with what happened
// instead of the generic failure: a request body that never arrives, and a
// full disk (a key save, posts, and a start on a full disk), through the
// real kestrow program. The full disk is a small tmpfs in a mount namespace
// of the server's own; machines that cannot make one skip those tests.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

const std::string DISK_FULL = "磁盘空间不足，数据未能写入，请清理磁盘后重试";

TEST(FailureReplies, BodyThatNeverArrivesIsTheClientsFault) {
  Workspace w;
  ASSERT_TRUE(w.started) << w.proc->err();
  // 100 bytes declared, 9 sent, then nothing: the server gives up on the
  // body by its own time limit and says so.
  HttpReply r = http(w.proc->port(),
                     request("POST", "/api/project",
                             {{"X-ZELKOR", "1"}, {"Content-Type", "application/json"}, {"Content-Length", "100"}},
                             R"({"name":")"),
                     90);
  EXPECT_EQ(r.status, 408) << r.raw;
  EXPECT_EQ(json::parse(r.body).value("error", ""), "请求内容未在时限内传完，请重试");
  EXPECT_EQ(w.proc->err().find("ERROR"), std::string::npos) << w.proc->err();
}

TEST(FailureReplies, FullDiskSaysSo) {
  TempDir dir;
  if (!namespaces_available(dir.path())) GTEST_SKIP() << "no user and mount namespaces here";
  auto data = dir.path() / "data";
  auto proc = on_small_disk(data, "64m", "");
  ASSERT_TRUE(proc->wait_started()) << proc->err();
  auto act = [&](const std::string& action, const std::string& body) { return post_action(proc->port(), action, body); };
  auto [st, made] = act("project", R"({"name":"满盘","brand":"自有品牌"})");
  ASSERT_EQ(st, 200) << made;
  if (!fill(proc->pid(), data)) GTEST_SKIP() << "the server's namespace cannot be reached from here";

  // A key save writes a file of its own; it cannot.
  auto [key_status, key_reply] = act("connection", json::dump(Json{{"name", "自建"},
                                                                   {"kind", "compatible"},
                                                                   {"base", "https://models.example/v1"},
                                                                   {"models", {"m"}},
                                                                   {"key", "sk-full"}}));
  EXPECT_EQ(key_status, 507) << key_reply;
  EXPECT_EQ(key_reply.value("error", ""), DISK_FULL);

  // Posts go on until the database's write-ahead log needs room it cannot
  // have; every one is either stored or told why not.
  // (Each body differs: an equal one would be the earlier article.)
  const std::string text(90000, 'x');
  int full = 0;
  for (int i = 0; i < 200 && full == 0; ++i) {
    auto [status, reply] =
        act("post", json::dump(Json{{"p", made["id"]}, {"title", "文章"}, {"body", std::to_string(i) + text}}));
    if (status == 507) {
      ++full;
      EXPECT_EQ(reply.value("error", ""), DISK_FULL);
    } else {
      ASSERT_EQ(status, 200) << reply;
    }
  }
  EXPECT_EQ(full, 1);
}

TEST(FailureReplies, StartOnAFullDiskSaysTheSameSentence) {
  TempDir dir;
  if (!namespaces_available(dir.path())) GTEST_SKIP() << "no user and mount namespaces here";
  // A workspace made on an ordinary disk, then copied onto a full one.
  auto source = dir.path() / "source";
  {
    Kestrow first({"--port", "0"}, {{"ZELKOR_DATA", source.string()}, {"HOME", dir.path().string()}});
    ASSERT_TRUE(first.wait_started()) << first.err();
    first.signal(SIGTERM);
    ASSERT_TRUE(first.wait_exit());
  }
  auto proc = on_small_disk(dir.path() / "data", "64m",
                            "cp -a '" + source.string() + R"('/. "$ZELKOR_DATA"/ && { cat /dev/zero > "$ZELKOR_DATA/fill" 2>/dev/null; true; })");
  auto code = proc->wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1) << proc->err();
  EXPECT_EQ(proc->err(), DISK_FULL + "\n");
}

}  // namespace
}  // namespace tav::testing
