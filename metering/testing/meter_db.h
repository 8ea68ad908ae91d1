// Test support for the cost meter: a database made by start-up without the
// demo project, a replaceable clock fixed at NOW (or running from NOW in
// real time), and helpers that write connections, jobs, samples and tickets
// directly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "catalog/testing/fixture.h"

namespace tav::testing {

class MeterDb : public CatalogTest {
 protected:
  static constexpr std::int64_t NOW = 1800000000;

  void SetUp() override;
  void TearDown() override;

  // The wall clock reads NOW + `offset` seconds and stands still.
  void fixed_clock(double offset = 0);
  // The wall clock starts at NOW + `offset` and runs with real time.
  void running_clock(double offset = 0);

  // The catalogue's default limits with `patch` laid over them (a null
  // value removes the key).
  static Json limits(const Json& patch = Json::object());
  // An account row (kind "compatible"), returning its id.
  std::int64_t account(const Json& limit_patch = Json::object(), const Json& prices = Json::object(),
                       const Json& columns = Json::object());
  Json account_row(std::int64_t id);
  std::int64_t project_row(bool demo = false);
  std::int64_t job(std::int64_t p, bool paused = false);
  std::int64_t question(std::int64_t p, const std::string& body);
  std::int64_t sample(std::int64_t job, std::int64_t q, std::int64_t account, std::int64_t due,
                      const std::string& state = "queued", const Json& config = Json::object());

 public:
  // A ticket with its profile, written directly.
  struct Ticket {
    std::int64_t account = 0;
    Json job = nullptr, sample = nullptr;
    std::string kind = "采样";
    std::string state = "done";
    std::int64_t created = NOW;
    std::int64_t tokens = 0;
    Json reserve = nullptr, settled = nullptr;
    Json usage = Json::object();
    std::string model = "m", net = "off", think = "default";
  };
 protected:
  std::int64_t ticket(const Ticket& t);
  // Several tickets in one transaction.
  void tickets(const std::vector<Ticket>& all);

  std::int64_t insert(const std::string& sql, const db::Args& args);
  void exec(const std::string& sql, const db::Args& args = {});
};

}  // namespace tav::testing
