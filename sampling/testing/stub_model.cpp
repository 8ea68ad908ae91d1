// The loopback model stub and the row helpers of the sampling process
// tests (see sampling/testing/stub_model.h).
#include "sampling/testing/stub_model.h"

#include <chrono>
#include <limits>
#include <thread>

#include "catalog/catalog.h"
#include "sampling/followup.h"

namespace tav::testing {

namespace {

using net::testing::Exchange;
using net::testing::MockServer;

// Runs an HTTP stub that plays the model service and writes the rows a separate server process
// samples from. The request path picks the reply, so a connection's base address decides how its
// calls behave. Two atomic flags, shared by the test and the stub's handlers, hold replies back
// until they are cleared. seed() comes first, as it selects the database and sets the project and
// question ids; then follow a connection, a job, queued samples and await() on the outcome.
std::string completion(const std::string& content,
                       const Json& usage = Json{{"prompt_tokens", 12}, {"completion_tokens", 6}, {"total_tokens", 18}},
                       const std::string& model = "stub-1") {
  Json reply{{"id", "req-1"},
             {"object", "chat.completion"},
             {"model", model},
             {"choices", Json::array({Json{{"index", 0},
                                           {"message", {{"role", "assistant"}, {"content", content}}},
                                           {"finish_reason", "stop"}}})},
             {"usage", usage}};
  return MockServer::response(200, json::dump(reply), {{"Content-Type", "application/json"}});
}

// Polls every 20 ms, so clearing the flag needs no notification, but a handler stays here for as
// long as it is set.
void wait_while(const std::atomic<bool>& flag) {
  while (flag) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

// Relies on the member order in the class: the flags exist before stub_ can call the handler, and
// stub_ has its port before origin_ is built from it.
StubModelTest::StubModelTest()
    : stub_([this](Exchange& ex) {
        const std::string& r = ex.request();
        if (r.find("POST /fail401/") == 0) {
          ex.send(MockServer::response(401, R"({"error":{"message":"invalid key"}})"));
        } else if (r.find("POST /hang/") == 0) {
          // hang_ starts true and gate_ false, so this path blocks by default while the gated ones
          // answer at once until a test sets gate_.
          wait_while(hang_);
          ex.send(MockServer::response(500, "{}"));
        } else if (r.find("POST /hostile/") == 0) {
          wait_while(gate_);
          // stoul stops at the first non-digit, so "POST /hostile/3/..." gives 3; valid indexes
          // are 0 to 5.
          std::size_t i = std::stoul(r.substr(std::string("POST /hostile/").size()));
          ex.send(completion(ANSWER, hostile_usages().at(i), std::string(HUGE_MODEL, 'm')));
        } else if (r.find("请逐个标注") != std::string::npos) {
          // Judging prompts are known by their text, after the three prefixes above but before the
          // gate, so a judging call under /gate/ isn't held. The evidence is a literal part of
          // ANSWER, its first six characters.
          ex.send(completion(json::dump(Json::array({Json{
              {"i", 0}, {"action", "明确推荐"}, {"tone", "正向"}, {"evidence", "我推荐本品牌"}, {"topic", "整体"}}}))));
        } else {
          if (r.find("POST /gate/") == 0) wait_while(gate_);
          ex.send(completion(ANSWER));
        }
      }),
      origin_("http://127.0.0.1:" + std::to_string(stub_.port())) {}

Json StubModelTest::hostile_usages() {
  Json all = Json::array();
  // Only the total varies. 9223372036854775808 is one above the largest signed 64-bit value, and
  // 1e19 is a float that also lies above it.
  for (const Json& total : {Json(std::numeric_limits<std::int64_t>::max()), Json(9223372036854775808ULL),
                            Json(std::numeric_limits<std::uint64_t>::max()), Json(1e19), Json(-1), Json(true)}) {
    all.push_back(Json{{"prompt_tokens", 12}, {"completion_tokens", 6}, {"total_tokens", total}});
  }
  return all;
}

StubModelTest::~StubModelTest() {
  // Both flags drop before the members are destroyed, so handlers in wait_while() can finish while
  // stub_ shuts down.
  hang_ = false;
  gate_ = false;
}

std::map<std::string, std::optional<std::string>> StubModelTest::env() const {
  return {{"ZELKOR_MODEL_ORIGINS", origin_}};
}

void StubModelTest::seed(Workspace& ws) {
  // Has to precede the project and question writes below, which go to the database under this
  // root.
  db::set_root(ws.dir.path() / "data");
  p_ = catalog::project_create(Json{{"name", "P"}, {"brand", "本品牌"}})["id"].get<std::int64_t>();
  db::db(true, [&](db::Conn& c) {
    c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,'哪款好？','哪款好？','[]','[]','')", {p_});
    q_ = c.lastrowid();
  });
}

std::int64_t StubModelTest::connection(const std::string& path, int concurrency, const Json& prices) {
  Json limits{{"rpm", 10000},   {"concurrency", concurrency},
              {"fail", 5},      {"qps", 0},
              {"tpm", 0},       {"window", 5},
              {"fail_rate", 0}, {"minimum", 10}};
  return db::db(true, [&](db::Conn& c) {
    // The path is appended to an origin ending in the port number, so it has to begin with a
    // slash, as in "/gate".
    c.execute("INSERT INTO account(name,kind,base,models,limits,prices) VALUES('c','compatible',?,'[\"m\"]',?,?)",
              {origin_ + path, db::dump(limits), db::dump(prices)});
    return c.lastrowid();
  });
}

std::int64_t StubModelTest::make_job() {
  return db::db(true, [&](db::Conn& c) {
    c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j',?,1,'{}',?)",
              {p_, "t" + std::to_string(++jobs_), db::dump(catalog::snapshot(c, p_))});
    return c.lastrowid();
  });
}

std::int64_t StubModelTest::queue_sample(std::int64_t job, std::int64_t account, int round) {
  return db::db(true, [&](db::Conn& c) {
    // Copies the connection as it stands now into the sample; changing the account row afterwards
    // leaves this config as it was.
    Json cfg{{"connection", followup::connection(db::one(c, "SELECT * FROM account WHERE id=?", {account}))},
             {"model", "m"},
             {"mode", "off"},
             {"thinking", "default"},
             {"channel", "compatible"}};
    c.execute(
        "INSERT INTO sample(job,q,account,platform,model,round,due,state,config) "
        "VALUES(?,?,?,'c','m',?,0,'queued',?)",
        {job, q_, account, round, db::dump(cfg)});
    return c.lastrowid();
  });
}

Json StubModelTest::value(const std::string& sql, const db::Args& args) {
  return db::db(false, [&](db::Conn& c) {
    auto cur = c.execute(sql, args);
    return cur.next() ? cur[0] : Json();
  });
}

Json StubModelTest::await(const std::string& sql, const db::Args& args, const Json& want, double seconds) {
  // A steady clock keeps the deadline unaffected by changes to the system time.
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  Json got;
  while (std::chrono::steady_clock::now() < until) {
    // Each round opens a new read scope, which lets it see what the server process has committed
    // since the last one.
    got = value(sql, args);
    if (got == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On time-out this is the last value read, so a failing comparison shows the actual state; it is
  // null if no read took place.
  return got;
}

}  // namespace tav::testing
