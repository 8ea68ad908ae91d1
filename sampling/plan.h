// tav::plan — sampling plans: validates what a user asks for (questions or a
// published question set, connection groups and model versions, rounds and
// timing, re-tests, budget), expands it into planned samples with their route
// records, prices it per connection group, freezes the project's judge, and
// stores it as one job with its budget cap, catalogue snapshot and queued
// samples. Also quick runs of one to five ad-hoc questions.
//
// Transactions: build and save_plan run on the caller's connection inside
// its transaction and never begin, commit or roll back. save_plan writes only
// when `launch` is set, and then needs a write transaction (the schedule
// thread calls it inside its own, under a savepoint). plan and quick are
// action handlers: each opens its own transaction through db::db. Nothing
// here keeps state between calls; any thread may call it on its own
// connection.
//
// Errors: every refusal is a ValueError whose text is the user message; a
// request lacking a key read without a default (`p`, a group's `account`, a
// quick run's `account` and `model`) raises KeyError naming it; a stored row
// that breaks a constraint surfaces as db::IntegrityError. The check order
// is part of the contract: the first failing check decides the reply.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "store/db.h"

namespace tav::plan {

// Most planned samples one plan may hold (all groups together).
inline constexpr std::size_t LIMIT = 20000;
// Highest budget cap accepted.
inline constexpr double BUDGET_MAX = 100000000.0;
// Prompt length, in code points, assumed for one judge call.
inline constexpr std::int64_t JUDGE_PROMPT = 3000;
// Longest job token, in code points before trimming.
inline constexpr std::int64_t TOKEN_LIMIT = 180;
// Job name of a plan that names none, and of every quick run.
inline constexpr const char* DEFAULT_NAME = "监控采样";
inline constexpr const char* QUICK_NAME = "快速开测";

// What every planned sample of one version of one group shares. The route
// record of a sample is `head` (the route settings' members, then
// "connection"), "env", "plannedAt", then `tail` ("purpose" and the other
// purpose markers, "policy", "prices", "pinned").
struct Route {
  std::int64_t account = 0;  // connection id
  std::string platform;      // connection name at planning time
  std::string model;         // model version
  Json head = Json::object();
  Json env = Json::object();
  Json tail = Json::object();
};

// One sample to be stored. `source` is null, or for a re-test batch the
// source row's {"id", "job", "env"} ("env" only when its route record has
// one), which the route record takes over.
struct Planned {
  std::int64_t q = 0;
  std::int64_t round = 1;  // 1-based
  std::int64_t due = 0;    // Unix seconds; also the record's "plannedAt"
  std::shared_ptr<const Route> route;
  Json source;
};

// The route record of `s` (the `config` column of its sample row), built on
// demand so that a 20,000-sample plan keeps one record alive at a time.
Json record(const Planned& s);

// Validates the plan request `d` and expands it, reading through `c` only.
// Returns the plan result {judgePolicy, judgeCost, repeatSeconds, edition,
// budget, count, unique, parts, rounds, judge} and the planned samples in
// planning order (group, round, question, version). `offset` shifts the
// model-version rotation and is used without validation.
// Checks, in order (messages quoted are ValueError texts):
//  scope:   KeyError 'p'; db::writable's; editions::scope's; catalog::
//           check_ids' for "question"; editions::schedule_options'; "请至少
//           选择一道问题"; rounds, gap and start through db::num (1..100,
//           0..525600 minutes, 0..4102444800; start never before now)
//  purpose: observation::environment's; a truthy replacementFor that is no
//           integer or text of decimal digits, or names no sample of the
//           project: "记录不存在或不属于当前项目"; "换版本补测须沿用原问题并单独
//           执行"; "每批请选择 1 至 500 条异常样本"; "请选择同一任务中仍需补测的
//           样本，刷新后重试"
//  groups:  "请添加至少一个平台" (groups not a list of 1..20, a group that is
//           no object); "每批补测请选择一个目标版本"; per group: KeyError
//           'account', "记录不存在或不属于当前项目", "同一个连接请在一组内配置其
//           版本", "固定模式请选择一个版本，多版本请选择逐版或跨轮", "分版本能力
//           设置无效", "<version> · <settings message>"; per sample:
//           "另测请选择不同的连接或模型版本", "单批任务上限 20,000 条，请缩小题量
//           或拆分任务"
//  finish:  "预算需为非负金额"; "使用预算上限前，请补齐所选连接的估算单价";
//           followup::frozen_judge's; "使用预算上限前，请补齐判定连接的估算单价"
std::pair<Json, std::vector<Planned>> build(db::Conn& c, const Json& d, std::int64_t offset = 0);

// Stores the plan `d` when `launch`, else only prices it. Without `launch`
// returns build's plan result. With `launch`: db::writable on d["p"]; the
// token (db::text, limit 180, trimmed); a job of the project with that token
// answers with its stored configuration plus "id" (last, or in place) and
// nothing else happens; else build, then one job row (configuration = plan
// result + "groups" as sent; snapshot = the source job's for a re-test batch,
// else the project's, with an edition's own question records), its job_limit
// row, every sample row (state "queued", one prepared statement), and for a
// repeating plan its schedule (editions::register). Returns {"id", plan
// result members...}. Extra messages: "记录不存在或不属于当前项目" (source job
// gone), the name's "文本长度应在 200 字以内" / "请填写必填内容" (checked after
// build); db::IntegrityError unchanged. Never commits.
Json save_plan(db::Conn& c, const Json& d, bool launch, std::int64_t offset = 0);

// Actions "estimate" (launch false: a deferred read transaction) and
// "launch" (launch true: BEGIN IMMEDIATE): save_plan with offset 0.
Json plan(const Json& d, bool launch = false);

// Action "quick": one to five ad-hoc questions on one model version. Opens
// one write transaction; a job whose token is "quick-<token>" in any project
// answers {"project", "id"} before anything else is read. A preview (only
// `preview` exactly true) answers the plan result and rolls back the project
// and questions it made; a real run answers save_plan's launch reply with
// "project" last. Messages, in order: "请输入 1 至 5 道问题"; the token's
// db::text messages (limit 180); KeyError 'account'; "记录不存在或不属于当前
// 项目"; "该连接已暂停。请修正模型后测试，有排队任务时请在模型连接中手动恢复。";
// catalog::add_project's; db::writable's; catalog::add_questions'; KeyError
// 'model'; save_plan's.
Json quick(const Json& d);

}  // namespace tav::plan
