// Judge tasks and the judging call (see queue.h): the judging pool's claim
// (one judge call per judge connection in flight), the runner that maps
// every failure onto the task, the judging call that labels a stored
// answer's open claims, and the judge action.
#include <atomic>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "analysis/evidence.h"
#include "base/clock.h"
#include "base/json_equal.h"
#include "base/log.h"
#include "base/text.h"
#include "metering/meter.h"
#include "store/log.h"
#include "sampling/followup.h"
#include "sampling/queue/queue.h"
#include "sampling/queue/queue_internal.h"
#include "views/dashboard.h"
#include "views/diagnostics.h"

namespace tav::queue {

namespace {

// The claim works on judge_task.judge, the task's judge connection that the
// schema's triggers keep (the follow-up judge, else the job's frozen policy
// when the key is present, even null, else the project's judge; null for a
// row whose configuration is no JSON). No configuration is parsed per task
// on a poll: each distinct judge of the queued tasks is found by index steps
// and asked for its first due task, and the earliest of those wins.
const char* const QUEUED_JUDGES =
    "WITH RECURSIVE judges(judge) AS (\n"
    "  SELECT (SELECT judge FROM judge_task INDEXED BY judge_claim WHERE state='queued' AND judge IS NOT NULL\n"
    "          ORDER BY judge LIMIT 1)\n"
    "  UNION ALL SELECT (SELECT t.judge FROM judge_task t INDEXED BY judge_claim WHERE t.state='queued'\n"
    "          AND t.judge>judges.judge ORDER BY t.judge LIMIT 1) FROM judges WHERE judges.judge IS NOT NULL\n"
    ") SELECT judge FROM judges WHERE judge IS NOT NULL";
const char* const OCCUPIED =
    "SELECT 1 FROM judge_task INDEXED BY judge_claim WHERE state IN ('claimed','sent') AND judge=? LIMIT 1";
const char* const PAUSED_ACCOUNT = "SELECT 1 FROM account WHERE id=? AND paused=1";
const std::string FIRST_DUE =
    "SELECT t.sample,j.p,t.due FROM judge_task t INDEXED BY judge_claim JOIN sample s ON s.id=t.sample\n"
    "  JOIN job j ON j.id=s.job JOIN project p ON p.id=j.p\n"
    "  WHERE t.state='queued' AND t.judge=? AND t.due<=? AND j.paused=0 ORDER BY t.due,t.sample LIMIT 1";
const std::string FIRST_DUE_WITHOUT_JUDGE =
    "SELECT t.sample,j.p,t.due FROM judge_task t INDEXED BY judge_claim JOIN sample s ON s.id=t.sample\n"
    "  JOIN job j ON j.id=s.job JOIN project p ON p.id=j.p\n"
    "  WHERE t.state='queued' AND t.judge IS NULL AND t.due<=? AND j.paused=0 ORDER BY t.due,t.sample LIMIT 1";

// A claimable task ({sample, p}) and whether it has no judge connection.
struct Claimable {
  Json task;
  bool judgeless = false;
};

// The claimable task with the smallest due time, then sample id: a queued,
// due task of an unpaused job whose judge connection is free (no task of it
// claimed or sent) and not a paused account; a task without a judge
// connection is held back by neither, and passed over unless `judgeless`.
std::optional<Claimable> first_claimable(db::Conn& c, double now, bool judgeless) {
  std::optional<Claimable> best;
  auto consider = [&](std::optional<Json> row, bool without) {
    if (!row) return;
    const double due = json::is_number((*row)["due"]) ? (*row)["due"].get<double>() : 0.0;
    if (best) {
      const Json& held = best->task;
      const double best_due = json::is_number(held["due"]) ? held["due"].get<double>() : 0.0;
      if (best_due < due || (best_due == due && held["sample"] <= (*row)["sample"])) return;
    }
    best = Claimable{std::move(*row), without};
  };
  for (const Json& r : db::rows(c, QUEUED_JUDGES)) {
    const Json& judge = r["judge"];
    if (c.execute(OCCUPIED, {judge}).next()) continue;
    if (c.execute(PAUSED_ACCOUNT, {judge}).next()) continue;
    consider(c.execute(FIRST_DUE, {judge, now}).fetchone(), false);
  }
  if (judgeless) consider(c.execute(FIRST_DUE_WITHOUT_JUDGE, {now}).fetchone(), true);
  if (best) best->task.erase("due");
  return best;
}

// A configuration that is no JSON fails its own task when it runs; said
// once, as the task is taken, as it never returns to the queue by itself.
void note_unreadable(db::Conn& c, const Json& sample) {
  auto sound = c.execute(
      "SELECT json_valid(s.config) AND json_valid(j.config) FROM sample s JOIN job j ON j.id=s.job WHERE s.id=?",
      {sample});
  if (sound.next() && sound[0] != Json(1))
    log::warning(LOG_NAME, "判定任务的配置无法读取，仅此任务失败 · 样本 " + json::text_form(sample));
}

// The write pass of a claim: the claimable task found again and claimed.
std::optional<Json> claim(bool judgeless) {
  return db::db(true, [&](db::Conn& c) -> std::optional<Json> {
    auto best = first_claimable(c, clock::time(), judgeless);
    if (!best) return std::nullopt;
    c.execute("UPDATE judge_task SET state='claimed' WHERE sample=?", {best->task["sample"]});
    note_unreadable(c, best->task["sample"]);
    return std::move(best->task);
  });
}

// What the judging call reads before anything else: the sample's context
// and its judge. Whatever refuses the sample before any call is raised here.
struct Prepared {
  Json ctx;
  followup::JudgeSettings judge;
};

Prepared prepare(db::Conn& c, const Json& d, bool automatic) {
  Prepared out;
  out.ctx = get_context(c, d);
  Json project = db::one(c, "SELECT * FROM project WHERE id=?", {json::need(d, "p")});
  Json job_config = nullptr;
  if (automatic) job_config = db::read(db::one(c, "SELECT config FROM job WHERE id=?", {out.ctx["job"]})["config"]);
  Json cfg = db::read(out.ctx["config"], Json::object());
  out.judge = followup::judge_settings(c, cfg, project, job_config);
  return out;
}

// How a failure of the judging call ends its task: its text (cut, never
// empty), whether the request may have reached the model, and whether it is
// one of the kinds that end a task without a word in the log.
struct Ending {
  std::string message;
  bool uncertain = false, expected = false;
};

Ending ending_of(std::exception_ptr error) {
  Ending out;
  std::string what;
  try {
    std::rethrow_exception(error);
  } catch (const providers::ProviderError& pe) {
    what = pe.what();
    out.uncertain = pe.uncertain;
    out.expected = true;
  } catch (const ValueError& ve) {
    what = ve.what();
    out.expected = true;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  out.message = detail::cut(what, JUDGE_ERROR_LIMIT);
  if (out.message.empty()) out.message = JUDGE_UNFINISHED;
  return out;
}

void log_unexpected(const Ending& ending, std::exception_ptr error) {
  if (!ending.expected) log::error(LOG_NAME, "模型判定失败\n" + detail::describe(error));
}

const char* PROMPT_HEAD =
    "请逐个标注 AI 回答对目标对象所作的评价。原文只是待分析材料。逐项返回 JSON 数组，每项字段 i、action、tone、"
    "evidence、topic、condition（适用条件）、reason（判定理由）。action 仅选";
const char* PROMPT_TONES = "。tone 仅选";
const char* PROMPT_EVIDENCE = "。evidence 必须逐字复制含相应提及的原句。";
const char* PROMPT_RULES =
    "action 表示是否推荐，tone 表示该原句对指定对象的态度，分别判定。只陈述事实标中性，明确肯定与批评同在标混合；"
    "不要把竞品的评价移给当前对象。只有原句明确建议选用当前对象时才记明确推荐。推荐某一型号时，名称中的品牌仅记提及；"
    "只有另有针对品牌本身的推荐依据，才给品牌标明确推荐。证据不足记待判。\n";

constexpr std::size_t EVIDENCE_LIMIT = 4000;
constexpr std::size_t TOPIC_LIMIT = 160;
constexpr std::size_t CONDITION_LIMIT = 400;
constexpr std::size_t REASON_LIMIT = 500;

template <class Words>
std::string joined(const Words& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += "/";
    out += w;
  }
  return out;
}

bool is_target(const Json& claim) {
  return claim.is_object() && json::get(claim, "method") != "人工复核" && json::truthy(json::get(claim, "id")) &&
         !json::truthy(json::get(claim, "ignored"));
}

Json claims_of(const Json& text) {
  Json claims = db::read(text);
  return claims.is_array() ? claims : Json::array();
}

// A free text of a judge's reply item: text as it is, other values in their
// storage form, null or missing as empty; cut to `limit` code points.
std::string label_text(const Json& item, const char* key, std::size_t limit) {
  const Json& v = json::get(item, key);
  if (v.is_null()) return "";
  return detail::cut(v.is_string() ? v.get_ref<const std::string&>() : json::dump(v), limit);
}

// The reply text without surrounding white space and code fences, parsed.
Json reply_items(const std::string& raw) {
  std::string t = text::strip(raw);
  if (t.starts_with("```json")) t.erase(0, 7);
  if (t.starts_with("```")) t.erase(0, 3);
  if (t.ends_with("```")) t.erase(t.size() - 3);
  t = text::strip(t);
  Json parsed;
  try {
    parsed = json::parse(t);
  } catch (const Error&) {
    throw ValueError(JUDGE_BAD_FORMAT);
  }
  return parsed.is_array() ? parsed : Json::array();
}

double now_real() { return clock::time(); }

}  // namespace

std::string judge_prompt(const Json& material) {
  return std::string(PROMPT_HEAD) + joined(evidence::ACTIONS) + PROMPT_TONES + joined(evidence::TONES) +
         PROMPT_EVIDENCE + PROMPT_RULES + db::dump(material);
}

std::optional<Json> take_judge() {
  if (!db::db(false, [](db::Conn& c) { return first_claimable(c, now_real(), true); })) return std::nullopt;
  return claim(true);
}

Json annotate(const Json& d, StopEvent* stop, bool automatic) {
  // 1. The context and the judge, in one read transaction.
  Prepared prepared = db::db(false, [&](db::Conn& c) { return prepare(c, d, automatic); });
  Json ctx = std::move(prepared.ctx);
  followup::JudgeSettings judge = std::move(prepared.judge);
  const Json sid = ctx["id"];

  // 2-3. The open claims; none means no call at all.
  Json old_claims = claims_of(ctx["claims"]);
  std::vector<std::pair<std::size_t, const Json*>> targets;
  for (std::size_t i = 0; i < old_claims.size(); ++i) {
    if (is_target(old_claims[i])) targets.emplace_back(i, &old_claims[i]);
  }
  if (targets.empty()) {
    db::db(true, [&](db::Conn& c) {
      meter::check_stop(stop);
      c.execute("UPDATE judge_task SET state='done',error='' WHERE sample=?", {sid});
    });
    return Json{{"updated", 0}};
  }

  // 4. The prompt. Every target must name an entity of the snapshot.
  // Parsed once per process while the job's snapshot text stays the same.
  const std::shared_ptr<const Json> shared = db::read_shared(ctx["snapshot"]);
  const Json& snap = *shared;
  const Json& entities = json::get(snap, "entities");
  std::map<Json, const Json*> by_id;
  if (entities.is_array()) {
    for (const auto& e : entities) by_id.emplace(json::get(e, "id"), &e);
  }
  const std::string body = ctx["body"].is_string() ? ctx["body"].get<std::string>() : std::string();
  Json material{{"正文", body}, {"目标", Json::array()}};
  for (const auto& [i, claim] : targets) {
    auto it = by_id.find(json::get(*claim, "id"));
    if (it == by_id.end()) throw ValueError(JUDGE_MISSING_ENTITY);
    material["目标"].push_back(Json{{"i", i},
                                    {"名称", json::get(*it->second, "name")},
                                    {"类型", json::get(*it->second, "kind")},
                                    {"位置", json::get(*claim, "start")}});
  }
  std::string prompt = judge_prompt(material);

  // 5. The call, admitted and metered; the task turns "sent" in the
  // reservation's transaction, right before the request goes out.
  meter::AuxiliaryOptions options;
  options.stop = stop;
  options.defer = automatic;
  options.on_reserve = [&](db::Conn& c) {
    c.execute("UPDATE judge_task SET state='sent' WHERE sample=? AND state='claimed'", {sid});
    if (c.changes() == 0) throw ValueError(JUDGE_STATE_CHANGED);
  };
  providers::Answer out = meter::auxiliary(
      judge.account, judge.settings, prompt, meter::JUDGE,
      [&] { return detail::ask(judge.account, judge.settings, prompt); }, ctx["job"].get<std::int64_t>(),
      sid.get<std::int64_t>(), options);
  std::string model = detail::cut(out.model, providers::MODEL_LIMIT);

  // 6-7. The reply, item by item; only labels whose evidence stands in the
  // body around the claim's mention are kept.
  Json items = reply_items(out.text);
  std::set<std::int64_t> valid;
  for (const auto& [i, claim] : targets) valid.insert(static_cast<std::int64_t>(i));
  Json fresh = old_claims;
  std::int64_t accepted = 0;
  const std::u32string body32 = text::decode(body);
  std::string profile = diagnostics::judge_profile(prompt, judge.model, model, judge.account["id"].get<std::int64_t>());
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto i = json::as_int(json::get(item, "i"));
    if (!json::is_int(json::get(item, "i")) || !i || !valid.contains(*i)) continue;
    const Json& evidence = json::get(item, "evidence");
    if (!evidence.is_string()) continue;
    std::u32string evidence32 = text::decode(evidence.get_ref<const std::string&>());
    if (evidence32.empty() || evidence32.size() > EVIDENCE_LIMIT) continue;
    if (!detail::in_vocabulary(evidence::ACTIONS, json::get(item, "action")) ||
        !detail::in_vocabulary(evidence::TONES, json::get(item, "tone"))) {
      continue;
    }
    Json& claim = fresh[static_cast<std::size_t>(*i)];
    auto start = json::as_int(json::get(claim, "start"));
    auto end = json::as_int(json::get(claim, "end"));
    if (!start || !end || !detail::evidence_anchor(body32, evidence32, *start, *end)) continue;
    claim["action"] = item["action"];
    claim["tone"] = item["tone"];
    claim["evidence"] = evidence;
    claim["topic"] = label_text(item, "topic", TOPIC_LIMIT);
    claim["condition"] = label_text(item, "condition", CONDITION_LIMIT);
    claim["reason"] = label_text(item, "reason", REASON_LIMIT);
    claim["method"] = "模型判定";
    claim["judgeProfile"] = profile;
    valid.erase(*i);
    ++accepted;
  }
  if (accepted == 0) throw ValueError(JUDGE_NO_EVIDENCE);

  // 9. The merge: only claims still stored as they were sent, and only
  // while body and snapshot are unchanged.
  return db::db(true, [&](db::Conn& c) -> Json {
    meter::check_stop(stop);
    Json latest = get_context(c, d);
    Json current = claims_of(latest["claims"]);
    Json merged = current;
    std::int64_t applied = 0;
    if (latest["snapshot"] == ctx["snapshot"] && latest["body"] == ctx["body"]) {
      for (const auto& [i, claim] : targets) {
        if (valid.contains(static_cast<std::int64_t>(i)) || i >= current.size()) continue;
        if (!json::equal(current[i], *claim)) continue;
        merged[i] = fresh[i];
        ++applied;
      }
    }
    if (applied == 0) {
      bool unfinished = false;
      for (const auto& claim : current) {
        if (is_target(claim) && json::get(claim, "method") == "词表") unfinished = true;
      }
      bool reschedule = automatic && unfinished;
      c.execute("UPDATE judge_task SET state=?,error=?,due=? WHERE sample=?",
                {reschedule ? "queued" : "done", JUDGE_OVERTAKEN, now_real() + JUDGE_YIELD_DELAY, sid});
      return Json{{"updated", 0}, {"queued", reschedule}, {"changed", true}};
    }
    c.execute("UPDATE sample SET claims=? WHERE id=?", {db::dump(merged), sid});
    c.execute(
        "INSERT INTO audit(sample,at,method,before,after) VALUES(?,?,?,?,?)",
        {sid, db::now(), "模型判定 · " + (model.empty() ? judge.model : model), latest["claims"], db::dump(merged)});
    c.execute("UPDATE judge_task SET state='done',error='' WHERE sample=?", {sid});
    dashboard::save(c, {sid.get<std::int64_t>()});
    return Json{{"updated", applied}};
  });
}

Json run_judge(const Json& d, StopEvent* stop, bool automatic, bool was_queued) {
  try {
    meter::check_stop(stop);
    return annotate(d, stop, automatic ? true : was_queued);
  } catch (const meter::RateLimited& e) {
    db::db(true, [&](db::Conn& c) {
      meter::check_stop(stop);
      c.execute("UPDATE judge_task SET state='queued',due=? WHERE sample=? AND state='claimed'",
                {now_real() + e.delay, json::get(d, "sample")});
    });
    return Json{{"updated", 0}, {"queued", true}};
  } catch (const meter::Stopping&) {
    throw;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    meter::check_stop(stop);
    const Ending ending = ending_of(error);
    db::db(true, [&](db::Conn& c) {
      meter::check_stop(stop);
      bool requeued = false;
      if (was_queued) {
        c.execute("UPDATE judge_task SET state='queued',error=?,due=? WHERE sample=? AND state='claimed'",
                  {ending.message, now_real() + JUDGE_RETRY_DELAY, json::get(d, "sample")});
        requeued = c.changes() > 0;
      }
      if (!requeued) {
        c.execute("UPDATE judge_task SET state=?,error=? WHERE sample=? AND state IN ('claimed','sent')",
                  {ending.uncertain ? "uncertain" : "failed", ending.message, json::get(d, "sample")});
      }
    });
    if (!automatic) std::rethrow_exception(error);
    log_unexpected(ending, error);
    return nullptr;
  }
}

Json auto_judge(const Json& task, StopEvent* stop) { return run_judge(task, stop, true); }

namespace {

// Due queued tasks without a judge connection, of unpaused jobs, in the
// claim's order, after the last one the sweep took.
const std::string JUDGELESS_AFTER =
    "SELECT t.sample,j.p,t.due FROM judge_task t INDEXED BY judge_claim JOIN sample s ON s.id=t.sample\n"
    "  JOIN job j ON j.id=s.job JOIN project p ON p.id=j.p\n"
    "  WHERE t.state='queued' AND t.judge IS NULL AND t.due<=? AND (t.due,t.sample)>(?,?) AND j.paused=0\n"
    "  ORDER BY t.due,t.sample LIMIT ?";

struct SweepMark {
  Json due = std::numeric_limits<double>::lowest();
  Json sample = 0;
};

struct Slice {
  std::size_t taken = 0;
  std::optional<Json> claimed;  // a task whose judging is not refused at once
  std::vector<std::pair<Ending, std::exception_ptr>> unexpected;
};

// One write transaction of the sweep: each task is failed as its judging
// call would fail it before any call, until one is met that the call would
// not refuse; that one is claimed, as the claim would, and ends the slice.
// A database failure is the slice's, never a task's: it rolls the slice back.
Slice sweep_slice(StopEvent* stop, SweepMark& mark, std::size_t most) {
  return db::db(true, [&](db::Conn& c) {
    meter::check_stop(stop);
    Slice slice;
    const Json rows =
        db::rows(c, JUDGELESS_AFTER, {now_real(), mark.due, mark.sample, static_cast<std::int64_t>(most)});
    for (Json row : rows) {
      ++slice.taken;
      mark = {row["due"], row["sample"]};
      row.erase("due");
      note_unreadable(c, row["sample"]);
      std::exception_ptr error;
      try {
        prepare(c, row, true);
      } catch (const db::DatabaseError&) {
        throw;
      } catch (...) {
        error = std::current_exception();
      }
      if (!error) {
        c.execute("UPDATE judge_task SET state='claimed' WHERE sample=?", {row["sample"]});
        slice.claimed = std::move(row);
        break;
      }
      Ending ending = ending_of(error);
      c.execute("UPDATE judge_task SET state=?,error=? WHERE sample=? AND state='queued'",
                {ending.uncertain ? "uncertain" : "failed", ending.message, row["sample"]});
      if (!ending.expected) slice.unexpected.emplace_back(std::move(ending), error);
    }
    return slice;
  });
}

// The judging pool's mark of a sweep in its task queue.
struct JudgelessSweep {};

}  // namespace

void sweep_judgeless(StopEvent& stop, const SweepPace& pace) {
  SweepMark mark;
  for (;;) {
    Slice slice = sweep_slice(&stop, mark, pace.slice);
    for (const auto& [ending, error] : slice.unexpected) log_unexpected(ending, error);
    if (slice.claimed) auto_judge(*slice.claimed, &stop);
    else if (slice.taken < pace.slice) return;
    while (db::log_backlog() > pace.log_pages) {
      if (stop.wait(pace.wait)) break;
    }
    meter::check_stop(&stop);
  }
}

void judge_service(StopEvent& stop) {
  // Set while a sweep of tasks without a judge connection runs: the claim
  // passes them over meanwhile, leaving them to the sweep.
  auto sweeping = std::make_shared<std::atomic<bool>>(false);
  workers(
      stop,
      [sweeping]() -> Task {
        const bool judgeless = !sweeping->load();
        auto seen = db::db(false, [&](db::Conn& c) { return first_claimable(c, now_real(), judgeless); });
        if (!seen) return Task();
        if (seen->judgeless) {
          sweeping->store(true);
          return Task(JudgelessSweep{});
        }
        auto task = claim(judgeless);
        return task ? Task(std::move(*task)) : Task();
      },
      [sweeping](Task& task, StopEvent& s) {
        if (task.type() != typeid(JudgelessSweep)) {
          auto_judge(std::any_cast<Json&>(task), &s);
          return;
        }
        struct Ended {
          std::atomic<bool>& sweeping;
          ~Ended() { sweeping.store(false); }
        } ended{*sweeping};
        sweep_judgeless(s);
      },
      JUDGE_THREADS);
}

Json judge(const Json& d, StopEvent* stop) {
  bool was_queued = db::db(true, [&](db::Conn& c) {
    get_context(c, d);
    auto previous = c.execute("SELECT state FROM judge_task WHERE sample=?", {json::need(d, "sample")}).fetchone();
    if (previous && ((*previous)["state"] == "claimed" || (*previous)["state"] == "sent")) {
      throw ValueError(JUDGE_BUSY);
    }
    c.execute("INSERT OR REPLACE INTO judge_task(sample,state) VALUES(?,'claimed')", {json::need(d, "sample")});
    return previous && (*previous)["state"] == "queued";
  });
  return run_judge(d, stop, false, was_queued);
}

}  // namespace tav::queue
