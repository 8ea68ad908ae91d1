// Test support for the cost meter (see meter_db.h).
#include "metering/testing/meter_db.h"

#include <chrono>

#include "base/clock.h"
#include "demo/testing/demo_db.h"

namespace tav::testing {

// The fixed clock goes in last, so the base set-up and remove_demo do not run under it, and each
// test body starts with the clock at exactly NOW.
void MeterDb::SetUp() {
  CatalogTest::SetUp();
  remove_demo();  // counts below cover whole tables
  fixed_clock();
}

// The clock override lives outside the fixture object, so without this reset the closure from
// fixed_clock or running_clock would carry over into the next test.
void MeterDb::TearDown() { clock::set_for_test(nullptr); }

void MeterDb::fixed_clock(double offset) {
  // The product is about 1.8e18, which fits in 64 bits, but doubles of that size are 256 apart, so
  // offsets finer than about a quarter of a microsecond are lost. An offset of 0.5 gives exactly
  // 1800000000500000000.
  auto ns = static_cast<std::int64_t>((double(NOW) + offset) * 1e9);
  clock::set_for_test([ns] { return ns; });
}

void MeterDb::running_clock(double offset) {
  auto start = std::chrono::steady_clock::now();
  auto ns = static_cast<std::int64_t>((double(NOW) + offset) * 1e9);
  // Both values are captured by copy because the closure outlives this call. Elapsed time comes
  // from the steady clock, so a change of the system time during a test cannot move it.
  clock::set_for_test([start, ns] {
    return ns + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  });
}

Json MeterDb::limits(const Json& patch) {
  Json l{{"rpm", 30},   {"concurrency", 1}, {"fail", 5},      {"pinned", Json::object()}, {"qps", 0},
         {"tpm", 0},    {"window", 5},      {"fail_rate", 0}, {"minimum", 10}};
  // The merge is shallow: a patch value replaces the whole default, nested objects such as
  // "pinned" included, and unknown keys are added. {"rpm": null, "qps": 2} drops rpm, sets qps to
  // 2 and leaves the rest.
  for (const auto& [k, v] : patch.items()) {
    if (v.is_null()) {
      l.erase(k);
    } else {
      l[k] = v;
    }
  }
  return l;
}

std::int64_t MeterDb::account(const Json& limit_patch, const Json& prices, const Json& columns) {
  std::int64_t id = insert(
      "INSERT INTO account(name,kind,base,models,limits,prices) VALUES('A','compatible','http://127.0.0.1:9','[\"m\"]',?,?)",
      {db::dump(limits(limit_patch)), db::dump(prices)});
  for (const auto& [k, v] : columns.items()) {
    // Column names come from the tests' own literals.
    exec("UPDATE account SET " + k + "=? WHERE id=?", {v, id});
  }
  return id;
}

Json MeterDb::account_row(std::int64_t id) {
  return db::db(false, [&](db::Conn& c) { return db::one(c, "SELECT * FROM account WHERE id=?", {id}); });
}

std::int64_t MeterDb::project_row(bool demo) {
  return insert("INSERT INTO project(name,brand,demo,created) VALUES('P','B',?,0)", {demo ? 1 : 0});
}

std::int64_t MeterDb::job(std::int64_t p, bool paused) {
  // The counter runs on across tests in the process, which keeps tokens distinct but makes their
  // exact text depend on what ran before.
  static int n = 0;
  return insert("INSERT INTO job(p,name,token,created,paused,config,snapshot) VALUES(?,'j',?,0,?,'{}','{}')",
                {p, "t" + std::to_string(++n), paused ? 1 : 0});
}

std::int64_t MeterDb::question(std::int64_t p, const std::string& body) {
  return insert("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,?,?,'[]','[]','')", {p, body, body});
}

std::int64_t MeterDb::sample(std::int64_t job, std::int64_t q, std::int64_t account, std::int64_t due,
                             const std::string& state, const Json& config) {
  // Shared by every job and question, so two samples never get the same round, even when all their
  // other keys match.
  static int round = 0;
  return insert(
      "INSERT INTO sample(job,q,account,platform,model,round,due,state,config) VALUES(?,?,?,'api','m',?,?,?,?)",
      {job, q, account, ++round, due, state, db::dump(config)});
}

namespace {
// Takes an open connection so that ticket and tickets can both run it inside their own write.
std::int64_t insert_ticket(db::Conn& c, const MeterDb::Ticket& t) {
  c.execute(
      "INSERT INTO request_cost(account,job,sample,kind,reserve,settled,state,usage,created) VALUES(?,?,?,?,?,?,?,?,?)",
      {t.account, t.job, t.sample, t.kind, t.reserve, t.settled, t.state, db::dump(t.usage), t.created});
  // Read before the next INSERT, which could replace the last row id.
  std::int64_t id = c.lastrowid();
  // There is no column list here, so the values must follow the table's own column order.
  c.execute("INSERT INTO request_profile VALUES(?,?,?,?,?)", {id, t.model, t.net, t.think, t.tokens});
  return id;
}
}  // namespace

std::int64_t MeterDb::ticket(const Ticket& t) {
  return write([&](db::Conn& c) { return Json(insert_ticket(c, t)); }).get<std::int64_t>();
}

void MeterDb::tickets(const std::vector<Ticket>& all) {
  write([&](db::Conn& c) {
    for (const auto& t : all) insert_ticket(c, t);
    return Json();
  });
}

std::int64_t MeterDb::insert(const std::string& sql, const db::Args& args) {
  return write([&](db::Conn& c) { return Json(c.execute(sql, args).lastrowid()); }).get<std::int64_t>();
}

void MeterDb::exec(const std::string& sql, const db::Args& args) {
  write([&](db::Conn& c) {
    c.execute(sql, args);
    return Json();
  });
}

}  // namespace tav::testing
