// The usage and cost report: row keys and sums (known counts, searches,
// charges split by currency and basis), the descriptive fallbacks, scopes
// and windows, the brand filter by cached payload, by job snapshot and by
// re-identification, and the demo project's price rule.
#include <gtest/gtest.h>

#include "metering/testing/meter_db.h"
#include "metering/usage.h"

namespace tav::testing {
namespace {

Json J(const std::string& text) { return json::parse(text); }

// Each test starts with one ordinary project, one account and one job in that project, which the
// tickets made by at refer to unless told otherwise.
class Report : public MeterDb {
 protected:
  void SetUp() override {
    // The base class has to set up first, as the rows below are inserted into its database.
    MeterDb::SetUp();
    p_ = project_row();
    acc_ = account();
    job_ = job(p_);
  }
  Json report(std::int64_t p, std::int64_t start = 0, std::int64_t end = 0, std::int64_t brand = 0,
              bool workspace = false, bool fixture = false) {
    return db::db(false, [&](db::Conn& c) { return usage::records(c, p, start, end, brand, workspace, fixture); });
  }
  // The calls a report counted, over all its rows.
  Json requests(const Json& rows) {
    // Adds up the requests column, so the result does not depend on how the calls were grouped
    // into rows.
    Json n = 0;
    for (const Json& r : rows) n = usage::add(n, r["requests"]);
    return n;
  }
  Ticket at(std::int64_t created, const Json& job) {
    Ticket t;
    t.account = acc_;
    t.job = job;
    t.created = created;
    return t;
  }
  std::int64_t p_ = 0, acc_ = 0, job_ = 0;
};

// The part that the rows of the first test have in common, in the order in which records writes
// its fields. The braces are missing because row adds them, and %A stands for the account id,
// known only at run time.
const char* const HEAD = R"("account":%A,"name":"A","provider":"compatible","model":"m","actual":"","net":"off",)"
                         R"("think":"default","kind":"采样",)";

std::string row(std::int64_t acc, const std::string& tail) {
  std::string head = HEAD;
  head.replace(head.find("%A"), 2, std::to_string(acc));
  return "{" + head + tail + "}";
}

TEST_F(Report, SumsPerRouteCurrencyAndBasis) {
  // Time, account, job and route are the same for all six tickets, so only the charge's currency
  // and basis can separate the rows.
  auto with = [&](const char* usage, const char* state) {
    Ticket t = at(NOW, job_);
    t.usage = J(usage);
    t.state = state;
    return t;
  };
  // Six tickets make four rows: the first and third share CNY and custom, the last two share USD
  // and provider, and the second has no charge and stands alone with a blank currency.
  tickets({
      with(R"({"prompt_tokens":10,"completion_tokens":5,"search_calls":3,"search_basis":"reported",
               "charge":{"amount":0.5,"currency":"CNY","basis":"custom"}})", "done"),
      with(R"({"prompt_tokens":10})", "failed"),
      with(R"({"prompt_tokens":1,"completion_tokens":2,"reasoning_tokens":0,"search_calls":2,"search_basis":"trigger",
               "search_observed":true,"charge":{"amount":0.25,"currency":"CNY","basis":"custom"}})", "uncertain"),
      with(R"({"input_tokens":1.5,"output_tokens":1,"reasoning_tokens":4,"search_calls":null,
               "search_basis":"unreported","observed_searches":1,
               "charge":{"amount":2,"currency":"EUR","basis":"estimate"}})", "running"),
      with(R"({"prompt_tokens":9223372036854775807,"completion_tokens":1,"reasoning_observed":true,
               "search_calls":0,"search_basis":"off","charge":{"amount":1,"currency":"USD","basis":"provider"}})", "done"),
      with(R"({"prompt_tokens":1,"completion_tokens":1,"charge":{"amount":1,"currency":"USD","basis":"provider"}})", "done"),
  });
  // In the CNY row input is 10 + 1, total is 15 + 3 and amount is 0.5 + 0.25. Its searchObserved
  // is 2 because the first ticket reports 3 searches and the other carries the flag. The latter's
  // 2 searches go to triggers, which leaves searchCalls at 3. A reported reasoning of zero still
  // makes reasonKnown 1.
  const std::string expected =
      "[" +
      row(acc_, R"("currency":"CNY","basis":"custom","requests":2,"failed":1,"uncertain":1,"input":11,"output":7,"reasoning":0,)"
                R"("total":18,"inputKnown":2,"outputKnown":2,"reasonKnown":1,"totalKnown":2,"reasonObserved":0,)"
                R"("searchObserved":2,"searchKnown":2,"searchCalls":3,"triggers":2,"charged":2,"amount":0.75)") +
      "," +
      row(acc_, R"("currency":"","basis":"unknown","requests":1,"failed":1,"uncertain":0,"input":10,"output":0,"reasoning":0,)"
                R"("total":0,"inputKnown":1,"outputKnown":0,"reasonKnown":0,"totalKnown":0,"reasonObserved":0,)"
                R"("searchObserved":0,"searchKnown":0,"searchCalls":0,"triggers":0,"charged":0,"amount":0)") +
      "," +
      // A float addend makes the sum a float; a running ticket fails nothing.
      row(acc_, R"("currency":"EUR","basis":"estimate","requests":1,"failed":0,"uncertain":0,"input":1.5,"output":1,"reasoning":4,)"
                R"("total":2.5,"inputKnown":1,"outputKnown":1,"reasonKnown":1,"totalKnown":1,"reasonObserved":1,)"
                R"("searchObserved":1,"searchKnown":0,"searchCalls":0,"triggers":0,"charged":1,"amount":2)") +
      "," +
      // A figure no service can report is no count: the report agrees
      // with the settlement and leaves it out.
      row(acc_, R"("currency":"USD","basis":"provider","requests":2,"failed":0,"uncertain":0,"input":1,)"
                R"("output":2,"reasoning":0,"total":2,"inputKnown":1,"outputKnown":2,)"
                R"("reasonKnown":0,"totalKnown":1,"reasonObserved":1,"searchObserved":0,"searchKnown":1,)"
                R"("searchCalls":0,"triggers":0,"charged":2,"amount":2)") +
      "]";
  // Comparing the dumped text also checks the order of the fields and whether a sum is an integer
  // or a float, which a comparison of values could miss.
  EXPECT_EQ(json::dump(report(p_)), expected);
}

TEST_F(Report, DescriptiveFallbacks) {
  const std::int64_t q = question(p_, "问");
  // Account 999 has no row, so name and provider must come from the sample's platform and the demo
  // default.
  const std::int64_t s = sample(job_, q, 999, NOW, "done");
  exec("UPDATE sample SET platform='网页',model='sm',actual='sa' WHERE id=?", {s});
  // Tickets without a profile row, of a connection that no longer exists.
  for (const char* kind : {"采样", "模型判定"})
    insert("INSERT INTO request_cost(account,job,sample,kind,state,settled,created) VALUES(999,?,?,?,'done',1.5,?)",
           {job_, s, kind, NOW});
  Ticket returned = at(NOW, job_);
  // The same sample, but its stored actual model sa must give way to the returned_model in the
  // ticket's usage.
  returned.sample = s;
  returned.usage = J(R"({"returned_model":"rm"})");
  ticket(returned);
  const Json rows = report(p_);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(json::dump(Json::array({rows[0]["name"], rows[0]["provider"], rows[0]["model"], rows[0]["actual"],
                                    rows[0]["net"], rows[0]["think"], rows[0]["currency"], rows[0]["basis"]})),
            R"(["网页","demo","sm","sa","unknown","unknown","CNY","custom"])");
  EXPECT_EQ(rows[1]["actual"], "");  // a judge call's model is not the sample's
  EXPECT_EQ(rows[1]["kind"], "模型判定");
  EXPECT_EQ(rows[2]["actual"], "rm");
  EXPECT_EQ(rows[2]["name"], "A");
}

TEST_F(Report, ScopesAndWindows) {
  const std::int64_t other = project_row(), demo = project_row(true);
  // Three tickets of the main project lie on and around the window edges. The other three, at 150,
  // belong to no job, to a second ordinary project and to a demo project.
  tickets({at(100, job_), at(199, job_), at(200, job_), at(150, nullptr), at(150, job(other)), at(150, job(demo))});
  // The workspace case without a window expects 3 + 1 + 1 = 5, since the demo project's ticket
  // stays out. The window from 150 to 151 leaves the ticket without a job and that of the second
  // project.
  struct Case {
    std::int64_t start, end;
    bool workspace;
    int expected;
  } cases[] = {
      {0, 0, false, 3}, {100, 200, false, 2}, {101, 0, false, 2}, {0, 100, false, 0}, {0, 0, true, 5},
      {150, 151, true, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(requests(report(p_, c.start, c.end, 0, c.workspace)), c.expected) << c.start << " " << c.end;
  // No match gives an empty array, not null.
  EXPECT_EQ(report(p_, 0, 100), Json::array());
  // Project 0 does not exist, and the report must raise an error instead of returning no rows.
  EXPECT_EQ(error_of<ValueError>([&] { report(0); }), db::MISSING);
}

TEST_F(Report, BrandFilterByPayloadSnapshotAndReidentification) {
  // Questions are numbered from 1 to match the cases below; index 0 is unused.
  std::int64_t qs[4] = {0};
  for (int i = 1; i <= 3; ++i) qs[i] = question(p_, "问" + std::to_string(i));
  // Both catalogues hold the own brands 12 and 13 and differ only in what the second question
  // targets, so a changed result can come only from the choice of catalogue.
  auto snapshot = [&](const char* second_targets) {
    return db::dump(Json{{"entities", J(R"([{"id":12,"kind":"brand","side":"own"},{"id":13,"kind":"brand","side":"own"}])")},
                         {"questions", Json::array({Json{{"id", qs[1]}, {"targets", "[12]"}, {"lines", "[]"}},
                                                    Json{{"id", qs[2]}, {"targets", second_targets}, {"lines", "[]"}},
                                                    Json{{"id", qs[3]}, {"targets", "[]"}, {"lines", "[]"}}})}});
  };
  const std::int64_t j = insert("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j','brand',0,'{}',?)",
                                {p_, snapshot("[13]")});

  // The counted field states whether a filter on brand 12 keeps the call. The third case is left
  // out because a valid payload without byBrand does not pass the SQL condition.
  struct Call {
    int question;
    const char* payload;  // null: no cached payload
    bool reidentified;
    bool counted;
  } calls[] = {
      {2, R"({"byBrand":{"12":{}}})", false, true},  // the payload decides, not the snapshot
      {1, R"({"byBrand":{"13":{}}})", false, false},
      {1, R"({"state":"failed"})", false, false},
      {1, nullptr, false, true},
      {2, nullptr, false, false},
      {3, nullptr, false, true},  // neither targets nor lines: every brand
      {2, nullptr, true, true},   // re-identified against a catalogue where it targets 12
  };
  std::vector<Ticket> all;
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    const std::int64_t s = sample(j, qs[calls[i].question], acc_, NOW, "done");
    exec("UPDATE dashboard_sample SET payload=? WHERE sample=?",
         {calls[i].payload ? Json(calls[i].payload) : Json(nullptr), s});
    // The job's snapshot gives this question to 13 and the sample's own profile gives it to 12, so
    // the call counts for 12 only if the profile takes precedence.
    if (calls[i].reidentified) insert("INSERT INTO sample_profile(sample,profile) VALUES(?,?)", {s, snapshot("[12]")});
    // The time encodes the index of the case, so the assertions can recover it from the row's at
    // field by subtracting 1000.
    Ticket t = at(1000 + std::int64_t(i), j);
    t.sample = s;
    all.push_back(t);
  }
  all.push_back(at(2000, nullptr));  // a connection test concerns no brand
  tickets(all);

  // The workspace scope admits the ticket without a job, so its absence from the result is the
  // work of the brand filter.
  Json counted = Json::array();
  for (const Json& r : report(p_, 0, 0, 12, true, true)) counted.push_back(r["at"].get<std::int64_t>() - 1000);
  EXPECT_EQ(counted, J("[0,3,5,6]"));
  // Per-call rows carry every brand a call concerns.
  const Json per_call = report(p_, 0, 0, 0, false, true);
  // Limited to the project and unfiltered, the report has one row for each of the seven calls; the
  // ticket without a job falls outside this scope.
  ASSERT_EQ(per_call.size(), std::size(calls));
  EXPECT_EQ(per_call[0]["brands"], J(R"(["12"])"));
  EXPECT_EQ(per_call[5]["brands"], J(R"(["12","13"])"));
  EXPECT_EQ(per_call[1]["brands"], J(R"(["13"])"));
  EXPECT_EQ(per_call[2]["brands"], J(R"(["12"])"));  // no byBrand in the payload: the snapshot decides
  // Brand 13 keeps the second case by its payload, the fifth by the snapshot and the sixth because
  // its question names no brand.
  EXPECT_EQ(requests(report(p_, 0, 0, 13)), 3);

  // A stored text that does not parse fails the whole report.
  exec("UPDATE job SET snapshot='{' WHERE id=?", {j});
  // With position 0, rfind looks only at the start, so npos means that the message does not begin
  // with that character.
  EXPECT_EQ(error_of<ValueError>([&] { report(p_, 0, 0, 12); }).rfind("<", 0), std::string::npos);
}

TEST_F(Report, DemoProjectUsesItsSamplesAndTheDemoPrices) {
  const std::int64_t demo = project_row(true);
  const std::int64_t j = job(demo), q = question(demo, "问");
  // The first call has search off, so its 5 searches are dropped and it costs (1000 + 2000 * 4) /
  // 1000000 = 0.009 USD. The second pays for its 3 searches, yet shows zero searchCalls as it
  // states no search_basis. The third lacks completion tokens and keeps its stored charge. In the
  // fourth, a token count given as text is no number, so no charge results.
  struct Call {
    std::int64_t account;
    const char *model, *config, *usage;
  } calls[] = {
      {-1, "m", R"({"mode":"off","thinking":"on"})", R"({"prompt_tokens":1000,"completion_tokens":2000,"search_calls":5})"},
      {5, "W-A", R"({"mode":"auto"})", R"({"prompt_tokens":1000,"completion_tokens":2000,"search_calls":3})"},
      {5, "m", R"({"mode":"auto"})",
       R"({"prompt_tokens":1000,"charge":{"amount":1,"currency":"CNY","basis":"estimate"}})"},
      {5, "m", R"({"mode":"auto"})", R"({"prompt_tokens":"1000","completion_tokens":2000})"},
  };
  // The samples get the times 500 to 503, which the window at the end of the test relies on.
  std::int64_t t = 500;
  for (const auto& c : calls) {
    const std::int64_t s = sample(j, q, c.account, NOW, "done", J(c.config));
    exec("UPDATE sample SET model=?,platform='演示',at=?,info=? WHERE id=?",
         {c.model, t++, db::dump(Json{{"usage", J(c.usage)}}), s});
  }
  tickets({at(NOW, j)});  // tickets are not the demo report's source
  // Asks for the workspace on purpose: a demo project must still report its own samples only.
  const Json rows = report(demo, 0, 0, 0, true);
  ASSERT_EQ(rows.size(), 4u);
  auto described = [](const Json& r) {
    return json::dump(Json::array({r["account"], r["name"], r["provider"], r["model"], r["net"], r["think"],
                                   r["kind"], r["currency"], r["basis"], r["amount"], r["searchCalls"]}));
  };
  EXPECT_EQ(described(rows[0]), R"([-1,"演示","demo","m","off","on","采样","USD","custom",0.009,0])");
  EXPECT_EQ(described(rows[1]), R"([5,"演示","demo","W-A","auto",null,"采样","CNY","provider",0.02,0])");
  EXPECT_EQ(described(rows[2]), R"([5,"演示","demo","m","auto",null,"采样","CNY","estimate",1,0])");
  EXPECT_EQ(described(rows[3]), R"([5,"演示","demo","m","auto",null,"采样","","unknown",0,0])");
  // Starting at 502 leaves the samples at 502 and 503.
  EXPECT_EQ(requests(report(demo, 502)), 2);  // the window applies to the samples' times
}

}  // namespace
}  // namespace tav::testing
