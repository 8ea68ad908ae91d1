// Test support for sampling plans: the meter's database fixture (no demo
// project, a fixed clock at NOW) with a project and questions, direct writers
// for connections, editions and earlier samples, and runners that build a
// plan in a read transaction and give its result and route records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "metering/testing/meter_db.h"

namespace tav::testing {

class PlanDb : public MeterDb {
 protected:
  void SetUp() override;

  // A connection row written directly: `kind` "ollama" (base on loopback)
  // unless given, the versions `models`, `prices` and a limits patch.
  std::int64_t connection(const std::string& name, const Json& models, const Json& prices = Json::object(),
                          const Json& limit_patch = Json::object(), const std::string& kind = "ollama");
  // A published edition of project `p` holding the records of `ids`.
  std::int64_t edition(std::int64_t p, const std::vector<std::int64_t>& ids);
  // An earlier sample of project `p` (its own job when `job` is 0): state,
  // connection, version and stored route record; returns the sample id.
  std::int64_t earlier(std::int64_t q, std::int64_t job, const std::string& state, std::int64_t account,
                       const std::string& model, const Json& config = Json::object(),
                       const std::string& channel = "api");
  std::int64_t new_job(std::int64_t p, const Json& snapshot = Json::object());

  // A plan request over the fixture's project `p_`, with `patch` laid over
  // {"p", "questions": [q1_], "groups": [{"account": acc_, "models": ["m1"]}]}
  // (null values kept as members).
  Json request(const Json& patch = Json::object()) const;
  struct Built {
    Json result;
    std::vector<Json> records;  // route records, in planning order
    Json rows;                  // [q, account, platform, model, round, due] each
  };
  Built build(const Json& d, std::int64_t offset = 0);
  // The ValueError/KeyError text build raises for `d`, or a marker text.
  std::string refusal(const Json& d, std::int64_t offset = 0);

  std::int64_t p_ = 0, q1_ = 0, q2_ = 0, q3_ = 0, acc_ = 0;
};

}  // namespace tav::testing
