// Preparation of a follow-up plan: the checks of its source sample, the
// config and snapshot its samples inherit, the cost bounds, launch blocks
// and quote (see sampling/followup.h). Reads only, inside the estimate's
// read transaction or the launch's write transaction.
#include <string>

#include "base/errors.h"
#include "base/text.h"
#include "metering/meter.h"
#include "sampling/followup.h"
#include "sampling/followup_internal.h"

namespace tav::followup {

namespace {
// Builds all that a launch inserts from one earlier API sample. prepare loads the sample with its
// job, checks that its connection and model can still be used, and derives the new sample config,
// a snapshot cut down to one question and a summary with costs. An unusable source throws, while
// budget, price and brand obstacles only fill blockReason, so an estimate can still show its
// figures. The quote is a digest over all of these results, which is how launch notices that
// something has changed.
constexpr const char* MISSING = "记录不存在或不属于当前项目";

Json or_empty_text(const Json& v) { return json::truthy(v) ? v : Json(""); }

// Kind and side must match on the same entity; a rival's brand or an own entity of another kind is
// not enough.
bool has_own_brand(const Json& snapshot) {
  const Json& entities = json::get(snapshot, "entities");
  if (!entities.is_array()) return false;
  for (const auto& e : entities) {
    if (json::get(e, "kind") == "brand" && json::get(e, "side") == "own") return true;
  }
  return false;
}
}  // namespace

// Lists the round counts at which a plan is looked at. Rounds 3, maximum 10 and batch 3 give 3, 6,
// 9, 10; with maximum 9 the strict comparison keeps 9 from appearing twice. A batch of 0 would
// never advance, so it leaves only the maximum.
Json checkpoints(std::int64_t rounds, std::int64_t max_rounds, std::int64_t batch) {
  Json looks = Json::array();
  for (std::int64_t v = rounds; v < max_rounds && batch > 0; v += batch) looks.push_back(v);
  looks.push_back(max_rounds);
  return looks;
}

// `opts` must be the result of options, because the typed reads below rely on its value kinds.
Prepared prepare(db::Conn& c, const Json& p, const Json& opts) {
  Json project = db::writable(c, p);
  // The join on the project makes another project's sample look the same as a missing one. The
  // job's config gets an alias because s.* already brings a config column.
  auto found = c.execute(
                    "SELECT s.*,j.snapshot AS snapshot,j.config AS job_config FROM sample s JOIN job j ON j.id=s.job "
                    "WHERE s.id=? AND j.p=?",
                    {json::need(opts, "sample"), project["id"]})
                   .fetchone();
  if (!found) throw ValueError(MISSING);
  const Json& seed = *found;
  if (seed["channel"] != "api" || !json::truthy(seed["account"])) {
    throw ValueError("网页样本请从相同网页另行采样；可从 API 样本发起定向加测");
  }
  Json cfg = db::read(seed["config"], Json::object());
  Json account = db::one(c, "SELECT * FROM account WHERE id=?", {seed["account"]});
  // The route recorded when the sample was taken, compared with the account as it is now.
  const Json& route = json::get(cfg, "connection");
  if (!json::truthy(route) || !same_route(route, account)) {
    throw ValueError("来源样本的接口或地址已变更，请选择同一连接的有效样本");
  }
  const Json model = seed["model"];
  if (!offers_model(account, model)) throw ValueError("来源样本的模型已从当前连接移除");
  if (json::truthy(account["paused"])) throw ValueError("采样连接已暂停，请在模型连接中恢复");
  Json snap = db::read(seed["snapshot"], Json::object());
  // Taken from the job's snapshot, so the follow-up repeats the question as it was asked even if
  // the project has edited it since.
  Json question;
  if (const Json& qs = json::get(snap, "questions"); qs.is_array()) {
    for (const auto& q : qs) {
      if (json::get(q, "id") == seed["q"]) {
        question = q;
        break;
      }
    }
  }
  if (question.is_null()) throw ValueError("原任务缺少采样时的问题内容");
  snap["questions"] = Json::array({question});
  Json judge = frozen_judge(c, project);

  Json info = db::read(seed["info"], Json::object());
  Json job_config = db::read(seed["job_config"], Json::object());
  const Json& env = json::get(cfg, "env");
  // net and think are the settings requested in the config, while observedNet, observedRegion and
  // reasoningTrace come from what the sample recorded.
  Json source = {{"sample", seed["id"]},
                 {"job", seed["job"]},
                 {"q", seed["q"]},
                 {"question", json::get(question, "body")},
                 {"platform", seed["platform"]},
                 {"model", model},
                 {"actual", or_empty_text(seed["actual"])},
                 {"edition", json::get(job_config, "edition")},
                 {"net", json::get(cfg, "mode")},
                 {"think", json::get(cfg, "thinking")},
                 {"channel", seed["channel"]},
                 {"account", account["id"]},
                 {"adapter", json::get(cfg, "channel")},
                 {"env", json::truthy(env) ? env : Json::object()},
                 {"sampledAt", seed["at"]},
                 {"observedNet", or_empty_text(json::get(info, "net"))},
                 {"observedRegion", or_empty_text(json::get(info, "observedRegion"))},
                 {"reasoningTrace", json::get(info, "reasoning_trace")},
                 {"pinned", json::truthy(json::get(cfg, "pinned"))}};

  const std::string body = json::get(question, "body").is_string() ? json::get(question, "body").get<std::string>() : "";
  const auto length = static_cast<std::int64_t>(text::length(body));
  Json prices = meter::prices_for(account, model.is_string() ? model.get<std::string>() : std::string());
  // Must be read before policy is overwritten below. A follow-up of a follow-up already has the
  // policy "fixed", so its sourcePolicy comes first and the original value survives.
  Json source_policy = cfg.contains("sourcePolicy") ? cfg["sourcePolicy"]
                       : cfg.contains("policy")     ? cfg["policy"]
                                                    : Json("fixed");
  cfg["prices"] = prices;
  cfg["purpose"] = "extension";
  cfg["sourceSample"] = seed["id"];
  cfg["sourceJob"] = seed["job"];
  // Stored even when null; judge_enabled then reports no judge for these samples, whatever the
  // project sets later.
  cfg["followupJudge"] = judge;
  cfg["sourcePolicy"] = source_policy;
  cfg["policy"] = "fixed";
  cfg["promptLength"] = length;

  auto history = meter::observed_tokens(c, account["id"].get<std::int64_t>(), cfg);
  meter::Bounds sampling = meter::bounds(cfg, length, prices, history);
  // Computed without the token history, so it can exceed the estimate above; reserve_unit takes
  // the larger of the two. With highs of 0.02 from history and 0.05 without, plus 0.01 for
  // judging, the cost is 0.03 a round but 0.06 is reserved.
  double reserve = meter::bounds(cfg, length, prices).high;
  double judge_high = 0.0;
  Json unknown = Json::array();
  for (const auto& name : sampling.missing) unknown.push_back("采样/" + name);
  if (!judge.is_null()) {
    meter::Bounds j = meter::bounds(judge["config"], 3000, judge["prices"]);
    judge_high = j.high;
    for (const auto& name : j.missing) unknown.push_back("判定/" + name);
  }
  const double cost_high = sampling.high + judge_high;
  const double reserve_unit = (reserve > sampling.high ? reserve : sampling.high) + judge_high;

  const std::int64_t rounds = json::need(opts, "rounds").get<std::int64_t>();
  const std::int64_t max_rounds = json::need(opts, "maxRounds").get<std::int64_t>();
  const std::int64_t batch = json::need(opts, "batchSize").get<std::int64_t>();
  const bool automatic = json::need(opts, "automatic").get<bool>();
  const double budget = json::need(opts, "budget").get<double>();
  const bool priced = unknown.empty();
  // One missing price turns each cost into null, because a partial sum would look like a complete
  // one.
  auto cost = [&](double v) { return priced ? Json(v) : Json(); };

  // The first obstacle found is the one reported. A budget must cover the reserve of the first
  // batch only, not of maxRounds, and a fixed plan with budget 0 has no budget check. The 1e-12
  // absorbs rounding: three rounds at 0.1 come to slightly more than 0.3 in doubles and would
  // otherwise be refused on a budget of 0.3.
  std::string block;
  if (automatic && budget == 0) {
    block = "开启自动加测需要设置正数预算上限";
  } else if (budget != 0 && !priced) {
    block = "请补齐采样和判定单价以启用预算上限";
  } else if (automatic && !has_own_brand(snap)) {
    block = "来源样本的产品目录缺少我方品牌";
  } else if (budget != 0 && reserve_unit * static_cast<double>(rounds) > budget + 1e-12) {
    block = "预算不足以按当前单价预留首批调用及判定费用";
  }
  const Json& judge_config = json::get(judge, "config");
  // The low cost covers just the first batch without judging, and the high cost covers maxRounds
  // with judging. At 0.01 and 0.03 a round, with 3 rounds and a maximum of 9, the range is 0.03 to
  // 0.27. `source` is moved from here and must not be read afterwards.
  Json summary = {{"source", std::move(source)},
                  {"count", rounds},
                  {"maxCalls", max_rounds},
                  {"judgeCalls", judge.is_null() ? 0 : max_rounds},
                  {"costLow", cost(sampling.low * static_cast<double>(rounds))},
                  {"costHigh", cost(cost_high * static_cast<double>(max_rounds))},
                  {"firstCostLow", cost(sampling.low * static_cast<double>(rounds))},
                  {"firstCostHigh", cost(cost_high * static_cast<double>(rounds))},
                  {"reservePerRound", cost(reserve_unit)},
                  {"firstReserve", cost(reserve_unit * static_cast<double>(rounds))},
                  {"judgeModel", judge.is_null() ? Json("") : json::get(judge_config, "model")},
                  {"judgeConnection", judge.is_null() ? Json("") : json::get(json::get(judge, "connection"), "name")},
                  {"target", automatic ? "我方品牌提及率" : ""},
                  {"unknown", unknown},
                  {"budget", json::need(opts, "budget")},
                  {"checkpoints", checkpoints(rounds, max_rounds, batch)},
                  {"automatic", automatic},
                  {"tolerance", json::need(opts, "tolerance")},
                  {"gap", json::need(opts, "gap")},
                  {"canLaunch", block.empty()},
                  {"blockReason", block}};
  // The right side is evaluated first, so the digest covers the summary without its quote key.
  // This has to stay the last step: a later change to cfg or snap would reach the inserts without
  // changing the quote.
  summary["quote"] = digest(
      Json{{"p", project["id"]}, {"options", opts}, {"quote", summary}, {"cfg", cfg}, {"snapshot", snap}});
  return {std::move(summary), std::move(cfg), std::move(snap)};
}

}  // namespace tav::followup
