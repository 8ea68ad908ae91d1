// Request heads written by someone who had not read the server's code
// (server/testing/request_heads.json): ambiguous or malformed heads and
// their good twins, each sent on its own connection to the kestrow program
// with the status it must get ("not 400": anything but a refusal of the
// head). A case with "peer" ::ffff:127.0.0.1 goes to a dual-stack listener.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

// A listener beyond loopback needs a token: its posts then answer 401.
std::unique_ptr<Kestrow> head_server(const TempDir& dir, const std::string& host) {
  std::map<std::string, std::optional<std::string>> env{{"ZELKOR_DATA", (dir.path() / "data").string()},
                                                        {"HOME", dir.path().string()}};
  if (host != "127.0.0.1") env["ZELKOR_AUTH_TOKEN"] = "heads-access-token-0123456789abcdef";
  auto proc = std::make_unique<Kestrow>(std::vector<std::string>{"--host", host, "--port", "0"}, env);
  EXPECT_TRUE(proc->wait_started()) << proc->err();
  return proc;
}

TEST(RequestHeads, EachGetsItsStatus) {
  const Json cases = json::parse(tav::fs::read_file(source_dir() / "server/testing/request_heads.json"));
  TempDir plain_dir, dual_dir;
  auto plain = head_server(plain_dir, "127.0.0.1");
  std::unique_ptr<Kestrow> dual;
  if (int fd = ::socket(AF_INET6, SOCK_STREAM, 0); fd >= 0) {
    ::close(fd);
    dual = head_server(dual_dir, "::");
  }
  ASSERT_FALSE(::testing::Test::HasFailure());
  int passed = 0, failed = 0;
  for (const Json& c : cases) {
    const bool mapped = c.value("peer", "") == "::ffff:127.0.0.1" && dual;
    const int port = (mapped ? dual : plain)->port();
    std::string raw = c["raw"].get<std::string>();
    for (std::size_t at; (at = raw.find("{port}")) != std::string::npos;) raw.replace(at, 6, std::to_string(port));
    const int status = parse_reply(exchange_raw(port, raw, 20)).status;
    const Json& expect = c["expect"];
    const bool ok = expect.is_number() ? status == expect.get<int>() : status != 400 && status != 0;
    ok ? ++passed : ++failed;
    EXPECT_TRUE(ok) << c["id"].get<std::string>() << ": got " << status << ", expected " << expect.dump() << " ("
                    << c["why"].get<std::string>() << ")";
  }
  std::printf("request heads: %d passed, %d failed\n", passed, failed);
}

// Streaming clients and clients that end lines with a bare LF repeat their
// heads as fast as they are refused: 3,000 of each add a few lines, not a
// line or more apiece, and each refusal still gets its reply.
TEST(RequestHeads, RepeatedRefusalsAreLoggedOncePerSpell) {
  TempDir dir;
  auto proc = head_server(dir, "127.0.0.1");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const int port = proc->port();
  const std::string chunked = request("POST", "/api/project", {{"X-ZELKOR", "1"}, {"Transfer-Encoding", "chunked"}}) +
                              "1c\r\n{\"name\":\"流\",\"brand\":\"牌\"}\r\n0\r\n\r\n";
  const std::string bare_lf = "GET / HTTP/1.1\nHost: 127.0.0.1\n\n";
  const std::size_t before = proc->err().size();
  for (const auto& [raw, status] : {std::pair{chunked, 411}, std::pair{bare_lf, 400}})
    for (int i = 0; i < 3000; ++i) {
      const int got = parse_reply(exchange_raw(port, raw, 20)).status;
      if (got != status) {
        ADD_FAILURE() << "request " << i << ": " << got << ", expected " << status;
        break;
      }
    }
  const std::string log = proc->err().substr(before);
  EXPECT_LT(log.size(), 10000u) << log.substr(0, 2000);
  EXPECT_NE(log.find("chunked bodies are not read"), std::string::npos) << log;
}

}  // namespace
}  // namespace tav::testing
