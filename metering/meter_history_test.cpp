// Observed token history and queue hints, read from tickets and samples
// written directly, with a fixed clock.
#include <gtest/gtest.h>

#include "metering/meter.h"
#include "metering/testing/meter_db.h"

namespace tav::testing {
namespace {

// Checks two read-only functions against rows written straight into a test database. The first
// fixture writes settled tickets for one account and asks for the observed token range, covering
// the minimum of three records, the filters, the cut at thirty rows and the errors. The second
// queues samples for fresh accounts and compares the hints with the expected job, blocking limit
// and next check time. Sample due times and ticket ages are offsets from the fixed NOW, so the
// edges of the 60-second window can be hit exactly.
Json J(const char* text) { return json::parse(text); }

class MeterHistory : public MeterDb {
 protected:
  void SetUp() override {
    MeterDb::SetUp();
    acc_ = account();
  }
  std::optional<meter::TokenRange> observed(const Json& cfg = J(R"({"model":"m","mode":"off","thinking":"default"})")) {
    std::optional<meter::TokenRange> r;
    db::db(false, [&](db::Conn& c) { r = meter::observed_tokens(c, acc_, cfg); });
    return r;
  }
  // Replaces only the account and usage of the base ticket; the remaining defaults have to match
  // the model, mode and thinking that observed() asks for, or the record would not count.
  void done(const Json& usage, const Ticket& base = {}) {
    Ticket t = base;
    t.account = acc_;
    t.usage = usage;
    ticket(t);
  }
  std::int64_t acc_ = 0;
};

TEST_F(MeterHistory, NeedsThreeQualifyingRecords) {
  done(J(R"({"prompt_tokens":100,"completion_tokens":50})"));
  done(J(R"({"input_tokens":300,"output_tokens":20})"));
  EXPECT_FALSE(observed());
  done(J(R"({"prompt_tokens":200,"completion_tokens":400})"));
  // Each bound is taken on its own, not from one record: inputs 100, 300, 200 give 100 to 300 and
  // outputs 50, 20, 400 give 20 to 400. The second record also shows that the input_tokens and
  // output_tokens names are read.
  EXPECT_EQ(observed(), (meter::TokenRange{100, 300, 20, 400}));
}

TEST_F(MeterHistory, SkipsRecordsThatDoNotQualify) {
  // Each case departs from a qualifying ticket in one respect. Where the ticket differs, the usage
  // itself is valid, so only the query's filter can reject it; where the ticket is left at its
  // defaults, the usage has to be the reason.
  struct Case {
    const char* name;
    Ticket ticket;
    const char* usage;
  } cases[] = {
      {"judge call", {.kind = "模型判定"}, R"({"prompt_tokens":1,"completion_tokens":1})"},
      {"connection test", {.kind = "连接测试"}, R"({"prompt_tokens":1,"completion_tokens":1})"},
      {"running", {.state = "running"}, R"({"prompt_tokens":1,"completion_tokens":1})"},
      {"failed", {.state = "failed"}, R"({"prompt_tokens":1,"completion_tokens":1})"},
      {"uncertain", {.state = "uncertain"}, R"({"prompt_tokens":1,"completion_tokens":1})"},
      {"other mode", {.net = "auto"}, R"({"prompt_tokens":1,"completion_tokens":1})"},
      {"other thinking", {.think = "on"}, R"({"prompt_tokens":1,"completion_tokens":1})"},
      {"other model", {.model = "m2"}, R"({"prompt_tokens":1,"completion_tokens":1})"},
      {"null prompt_tokens wins over input_tokens", {}, R"({"prompt_tokens":null,"input_tokens":500,"completion_tokens":1})"},
      {"truth value", {}, R"({"prompt_tokens":true,"completion_tokens":1})"},
      {"negative", {}, R"({"prompt_tokens":-1,"completion_tokens":1})"},
      {"fraction", {}, R"({"prompt_tokens":12.5,"completion_tokens":1})"},
      {"integral float", {}, R"({"prompt_tokens":120.0,"completion_tokens":1})"},
      {"empty array", {}, "[]"},
  };
  // Two good records: any one more that qualified would give a range.
  done(J(R"({"prompt_tokens":100,"completion_tokens":50})"));
  done(J(R"({"prompt_tokens":100,"completion_tokens":50})"));
  for (const auto& c : cases) {
    Ticket t = c.ticket;
    t.account = acc_;
    t.usage = J(c.usage);
    std::int64_t id = ticket(t);
    EXPECT_FALSE(observed()) << c.name;
    // The row is removed so that a case which wrongly qualified would not make the later ones fail
    // too. The profile goes first because it refers to the ticket.
    exec("DELETE FROM request_profile WHERE ticket=?", {id});
    exec("DELETE FROM request_cost WHERE id=?", {id});
  }
  // An empty usage text counts as an empty mapping too.
  std::int64_t id = ticket({.account = acc_});
  exec("UPDATE request_cost SET usage='' WHERE id=?", {id});
  EXPECT_FALSE(observed());
}

TEST_F(MeterHistory, ReadsOnlyTheThirtyNewest) {
  std::vector<Ticket> all;
  for (int i = 0; i < 3; ++i) all.push_back({.account = acc_, .usage = J(R"({"prompt_tokens":100,"completion_tokens":50})")});
  // These thirty are newer and have no integer input count. The LIMIT applies in the query, before
  // unusable usage is dropped, so they fill it and the three good records are never read.
  for (int i = 0; i < 30; ++i) all.push_back({.account = acc_, .usage = J(R"({"prompt_tokens":"x"})")});
  tickets(all);
  EXPECT_FALSE(observed());
}

TEST_F(MeterHistory, Refusals) {
  // The configuration is read before the query, so a missing key raises even with no ticket in the
  // database.
  EXPECT_EQ(error_of<KeyError>([&] { observed(J(R"({"model":"m","mode":"off"})")); }), "'thinking'");
  std::int64_t id = ticket({.account = acc_});
  // Malformed JSON is an error and is not skipped the way unusable counts are.
  exec("UPDATE request_cost SET usage='{' WHERE id=?", {id});
  EXPECT_NE(error_of<ValueError>([&] { observed(); }), "<no error>");
}

// ----------------------------------------------------------------- hints --

class MeterHints : public MeterDb {
 protected:
  void SetUp() override {
    MeterDb::SetUp();
    p_ = project_row();
    job_ = job(p_);
    q_ = question(p_, std::string(100, 'x'));  // estimate 180 + 1200
  }
  Json hints(const Json& accounts) {
    return db::db(false, [&](db::Conn& c) { return meter::queue_hints(c, accounts); });
  }
  Json acc(std::int64_t id, const Json& patch = Json::object()) { return Json{{"id", id}, {"limits", limits(patch)}}; }
  std::int64_t p_ = 0, job_ = 0, q_ = 0;
};

// Account a has a due head; the others each fail one condition: b is not due, c has a paused job,
// d belongs to a demo project and e is already running. They still appear in the result, with an
// empty object.
TEST_F(MeterHints, HeadSamples) {
  std::int64_t a = account(), b = account(), c = account(), d = account(), e = account();
  std::int64_t paused_job = job(p_, true);
  std::int64_t demo = project_row(true);
  std::int64_t demo_job = job(demo);
  std::int64_t demo_q = question(demo, "演示");
  sample(job_, q_, a, NOW - 5);
  sample(job_, q_, a, NOW - 10);  // due first
  sample(job_, q_, b, NOW + 1);   // not due yet
  sample(paused_job, q_, c, NOW - 1);
  sample(demo_job, demo_q, d, NOW - 1);
  sample(job_, q_, e, NOW - 1, "running");
  Json got = hints(Json::array({acc(a), acc(b), acc(c), acc(d), acc(e)}));
  EXPECT_EQ(json::dump(got), json::dump(Json{{std::to_string(a), {{"job", job_}}},
                                              {std::to_string(b), Json::object()},
                                              {std::to_string(c), Json::object()},
                                              {std::to_string(d), Json::object()},
                                              {std::to_string(e), Json::object()}}));
  EXPECT_EQ(hints(Json::array()), Json::object());
}

TEST_F(MeterHints, SameDueTimeTakesTheLowerId) {
  std::int64_t a = account();
  std::int64_t other = job(p_);
  // Inserted first, so it gets the lower id; using two jobs makes the chosen sample visible in the
  // hint.
  sample(other, q_, a, NOW - 5);
  sample(job_, q_, a, NOW - 5);
  EXPECT_EQ(hints(Json::array({acc(a)}))[std::to_string(a)]["job"], other);
}

TEST_F(MeterHints, BlockedByConcurrencyOrTokens) {
  // In the first case tpm 1 would block as well, but concurrency is tested first and gives no
  // nextCheck. A promptLength of 220 is estimated at 300 + 1200, so with 600 used it meets tpm
  // 2100 exactly. The last case falls back to the 100 characters of the question: 1380 + 621 =
  // 2001, above 2000.
  struct Case {
    const char* name;
    const char* limits;
    std::vector<std::pair<std::string, std::int64_t>> tickets;  // (state, tokens), created 30 s ago
    Json config;
    const char* hint;  // with job and nextCheck filled in below
  } cases[] = {
      {"full", R"({"concurrency":2,"tpm":1})", {{"running", 0}, {"running", 0}}, Json::object(), "concurrency"},
      {"a free slot", R"({"concurrency":2})", {{"running", 0}}, Json::object(), ""},
      {"tpm 0", R"({"tpm":0})", {{"done", 999999}}, Json::object(), ""},
      {"empty window", R"({"tpm":1000})", {}, Json::object(), ""},
      {"sum equal to tpm", R"({"tpm":2100})", {{"done", 600}}, Json{{"promptLength", 220}}, ""},
      {"one more", R"({"tpm":2100})", {{"done", 600}}, Json{{"promptLength", 221}}, "tpm"},
      {"question length when no promptLength", R"({"tpm":2000})", {{"done", 621}}, Json::object(), "tpm"},
  };
  for (const auto& c : cases) {
    std::int64_t a = account();
    std::int64_t s = sample(job_, q_, a, NOW - 1, "queued", c.config);
    std::int64_t created = NOW - 30;
    for (const auto& [state, tokens] : c.tickets) {
      ticket({.account = a, .state = state, .created = created, .tokens = tokens});
    }
    // Exactly 60 seconds old, so the strict comparison leaves it out; if it counted, the cases
    // with a positive tpm that expect no block would fail.
    ticket({.account = a, .state = "done", .created = NOW - 60, .tokens = 999999});  // outside the window
    Json got = hints(Json::array({acc(a, J(c.limits))}))[std::to_string(a)];
    Json expected{{"job", job_}};
    // An empty hint text stands for a sample that nothing holds back, so no key is expected.
    if (*c.hint) expected["blocked"] = c.hint;
    if (std::string(c.hint) == "tpm") expected["nextCheck"] = created + 60;
    EXPECT_EQ(json::dump(got), json::dump(expected)) << c.name;
    exec("UPDATE sample SET state='done' WHERE id=?", {s});
  }
}

// Covers limits that arrive as text in a database row and have to be parsed before the shared path
// can read them.
TEST_F(MeterHints, SingleAccountRowWithLimitsText) {
  std::int64_t a = account();
  sample(job_, q_, a, NOW - 1);
  Json row = account_row(a);
  Json hint = db::db(false, [&](db::Conn& c) { return meter::queue_hint(c, row); });
  EXPECT_EQ(json::dump(hint), json::dump(Json{{"job", job_}}));
}

}  // namespace
}  // namespace tav::testing
