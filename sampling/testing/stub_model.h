// Test support for process-level tests of sampling: a loopback
// OpenAI-compatible stub as the model service of the real kestrow, and
// helpers that write a project, connections, jobs and samples beside the
// running server and poll its rows until they change.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "net/testing/mock_server.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"

namespace tav::testing {

// What the stub answers, by the request's path prefix: "/fail401/" a 401;
// "/hang/" a 500 once hang_ is cleared; "/gate/" the normal answer once
// gate_ is cleared; "/hostile/<i>/" the normal answer once gate_ is cleared,
// but with usage hostile_usages()[i] and a model name of HUGE_MODEL code
// points; a judging prompt one "明确推荐" claim; anything else the answer
// ANSWER as model "stub-1" with usage 12/6/18 and request id "req-1".
class StubModelTest : public ::testing::Test {
 protected:
  static constexpr const char* ANSWER = "我推荐本品牌。";  // 我0 推1 荐2 本3 品4 牌5 。6
  static constexpr std::size_t HUGE_MODEL = 2000000;
  // Usage blocks whose counts no service can report: totals at and beyond
  // 64 bits, a float beyond them, a negative one and a truth value.
  static Json hostile_usages();

  StubModelTest();
  ~StubModelTest() override;

  // The server's environment: the stub's origin as an allowed model origin.
  std::map<std::string, std::optional<std::string>> env() const;
  // Points this process at the workspace's database and writes project p_
  // (own brand "本品牌") with question q_ ("哪款好？").
  void seed(Workspace& ws);
  // A "compatible" connection to the stub under `path` (model "m"), with
  // the concurrency limit and prices given.
  std::int64_t connection(const std::string& path, int concurrency = 1, const Json& prices = Json::object());
  // A job of p_ frozen with the project's snapshot.
  std::int64_t make_job();
  // A queued api sample of `job` due at once, its config carrying the route
  // record of `account` and model "m".
  std::int64_t queue_sample(std::int64_t job, std::int64_t account, int round = 1);
  // The first column of the first row (null when none).
  Json value(const std::string& sql, const db::Args& args = {});
  // Polls until `sql` yields `want` or `seconds` pass; the last value.
  Json await(const std::string& sql, const db::Args& args, const Json& want, double seconds = 20);

  std::atomic<bool> hang_{true}, gate_{false};
  net::testing::MockServer stub_;
  std::string origin_;
  std::int64_t p_ = 0, q_ = 0;
  int jobs_ = 0;
};

}  // namespace tav::testing
