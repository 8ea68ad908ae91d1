// Test support for sampling plans (see plan_db.h).
#include "sampling/testing/plan_db.h"

#include "base/errors.h"
#include "sampling/plan.h"

namespace tav::testing {

// Seeds a project with three questions and a connection, writes further plan inputs straight into
// the tables, and runs plan::build over them. SetUp has to run first, because request() and
// earlier() fall back on the ids it stores. A test usually patches request(), then hands the
// result to build() for the plans or to refusal() for the error text.
void PlanDb::SetUp() {
  MeterDb::SetUp();
  p_ = project_row();
  q1_ = question(p_, "推荐一款降噪耳机");  // 8 code points
  q2_ = question(p_, "哪家的扫地机器人更耐用？");
  q3_ = question(p_, "Which laptop is best for students?");
  acc_ = connection("本地", {"m1", "m2", "m3"});
}

std::int64_t PlanDb::connection(const std::string& name, const Json& models, const Json& prices,
                                const Json& limit_patch, const std::string& kind) {
  return insert("INSERT INTO account(name,kind,base,models,limits,prices) VALUES(?,?,'http://127.0.0.1:11434',?,?,?)",
                {name, kind, db::dump(models), db::dump(limits(limit_patch)), db::dump(prices)});
}

std::int64_t PlanDb::edition(std::int64_t p, const std::vector<std::int64_t>& ids) {
  Json records = Json::array();
  // The body is made from the id, not read from the question row: id 7 is stored as {"id": 7,
  // "body": "q7"}.
  for (auto id : ids) records.push_back({{"id", id}, {"body", "q" + std::to_string(id)}});
  static int revision = 0;
  return insert("INSERT INTO edition(p,name,revision,questions,created) VALUES(?,'版本',?,?,0)",
                {p, ++revision, db::dump(records)});
}

std::int64_t PlanDb::new_job(std::int64_t p, const Json& snapshot) {
  static int n = 0;
  return insert("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,'j',?,0,'{}',?)",
                {p, "earlier-" + std::to_string(++n), db::dump(snapshot)});
}

std::int64_t PlanDb::earlier(std::int64_t q, std::int64_t job, const std::string& state, std::int64_t account,
                             const std::string& model, const Json& config, const std::string& channel) {
  // Static, so rounds keep rising across jobs and tests in one process; a test can't count on its
  // first sample having round 1.
  static int round = 0;
  if (job == 0) job = new_job(p_);
  return insert(
      "INSERT INTO sample(job,q,account,platform,model,round,due,state,config,channel) VALUES(?,?,?,'x',?,?,0,?,?,?)",
      {job, q, account, model, ++round, state, db::dump(config), channel});
}

Json PlanDb::request(const Json& patch) const {
  Json d = {{"p", p_}, {"questions", {q1_}}, {"groups", {{{"account", acc_}, {"models", {"m1"}}}}}};
  // The overlay is shallow: a patch holding "groups" replaces the whole list, and a null value
  // overwrites the default instead of removing the key.
  for (const auto& [k, v] : patch.items()) d[k] = v;
  return d;
}

PlanDb::Built PlanDb::build(const Json& d, std::int64_t offset) {
  return db::db(false, [&](db::Conn& c) {
    auto [result, plans] = plan::build(c, d, offset);
    // Rows start as an empty array, so a build without plans gives [] and not null.
    Built b{result, {}, Json::array()};
    for (const auto& s : plans) {
      // Both lists grow in step, so records[i] and rows[i] describe the same plan.
      b.records.push_back(plan::record(s));
      b.rows.push_back({s.q, s.route->account, s.route->platform, s.route->model, s.round, s.due});
    }
    return b;
  });
}

std::string PlanDb::refusal(const Json& d, std::int64_t offset) {
  return error_of<Error>([&] { build(d, offset); });
}

}  // namespace tav::testing
