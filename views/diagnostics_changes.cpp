// Content-change records (the "content_change" action and the listing of the
// workspace state), the per-sample judgement summary of the dashboard and the
// judge prompt profile of the judging step.

#include <algorithm>
#include <unordered_set>

#include "base/digest.h"
#include "base/errors.h"
#include "base/request.h"
#include "views/diagnostics.h"

namespace tav::diagnostics {
namespace {

constexpr std::size_t MAX_PARAMS = 500;            // per judgement statement

Json id_list(const std::vector<std::uint64_t>& ids) {
  Json out = Json::array();
  for (auto id : ids) out.push_back(id);
  return out;
}

}  // namespace

std::vector<std::uint64_t> question_ids(const Json& values) {
  const char* bad = "请从当前项目的问题库选择问题";
  if (!values.is_array()) throw ValueError(bad);
  std::vector<std::uint64_t> out;
  out.reserve(values.size());
  for (const auto& v : values) {
    // Unsigned values past the signed range stay what they are, so they can
    // never pass for another question's id.
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() == 0) throw ValueError(bad);
      out.push_back(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
      if (v.get<std::int64_t>() <= 0) throw ValueError(bad);
      out.push_back(static_cast<std::uint64_t>(v.get<std::int64_t>()));
    } else {
      throw ValueError(bad);
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Json record_change(const Json& d) {
  const std::int64_t p = request::id(json::get(d, "p"));
  const std::int64_t page = request::id(json::get(d, "site"));
  return db::db(true, [&](db::Conn& c) {
    const Json project = db::writable(c, p)["id"];
    db::one(c, "SELECT id FROM site WHERE id=? AND p=? AND type='page'", {page, project});
    const std::int64_t at = db::num(json::get(d, "at"), 1, db::now());
    const std::int64_t days = db::num(json::get(d, "days"), 1, 180);
    const std::string note = db::text(json::get(d, "note"), 500);
    const std::string token = db::text(json::get(d, "token"), 180);
    const Json& metric = json::get(d, "metric");
    if (!metric.is_string() || !METRICS.count(metric.get<std::string>()))
      throw ValueError("请选择提及、推荐或目标引用作为观察指标");
    const auto related = question_ids(json::get(d, "questions"));
    const auto controls =
        d.is_object() && d.contains("controls") ? question_ids(d["controls"]) : std::vector<std::uint64_t>{};
    bool overlap = std::any_of(controls.begin(), controls.end(),
                               [&](auto id) { return std::binary_search(related.begin(), related.end(), id); });
    if (related.empty() || overlap) throw ValueError("至少选择一个改动相关问题，对照问题须另选");
    std::unordered_set<std::uint64_t> known;
    for (auto cur = c.execute("SELECT id FROM question WHERE p=?", {project}); cur.next();)
      known.insert(static_cast<std::uint64_t>(cur[0].get<std::int64_t>()));
    for (const auto* list : {&related, &controls})
      for (auto id : *list)
        if (!known.count(id)) throw ValueError("所选问题不属于当前项目");

    // The lists are stored in their canonical form (sorted, distinct,
    // compact), so a resubmission that orders or repeats ids differently
    // compares equal as text.
    const Json values = Json::array(
        {page, at, note, metric, db::dump(id_list(related)), db::dump(id_list(controls)), days});
    auto cur = c.execute(
        "SELECT id,site,at,note,metric,questions,controls,days FROM content_change WHERE p=? AND token=?",
        {project, token});
    if (cur.next()) {
      for (std::size_t i = 0; i < values.size(); ++i)
        if (cur[i + 1] != values[i]) throw ValueError("该操作已记录，请重新打开新增窗口");
      return Json{{"id", cur[0]}};
    }
    db::Args args{project};
    for (const auto& v : values) args.push_back(v);
    args.push_back(token);
    auto ins = c.execute(
        "INSERT INTO content_change(p,site,at,note,metric,questions,controls,days,token) "
        "VALUES(?,?,?,?,?,?,?,?,?)",
        args);
    return Json{{"id", ins.lastrowid()}};
  });
}

Json changes(db::Conn& c, std::int64_t project) {
  Json list = db::rows(c,
                       "SELECT id,site,at,note,metric,questions,controls,days FROM content_change WHERE p=? "
                       "ORDER BY at DESC,id DESC",
                       {project});
  for (auto& row : list) {
    row["questions"] = db::read(row["questions"]);
    row["controls"] = db::read(row["controls"]);
  }
  return list;
}

std::map<std::int64_t, Json> judgement_meta(db::Conn& c, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, Json> out;
  std::vector<std::int64_t> distinct(ids);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Chunks keep every statement under SQLite's limit on parameters; a sample
  // falls into exactly one chunk, so the results merge without conflict.
  for (std::size_t from = 0; from < distinct.size(); from += MAX_PARAMS) {
    std::size_t n = std::min(MAX_PARAMS, distinct.size() - from);
    std::string marks;
    db::Args args;
    for (std::size_t i = 0; i < n; ++i) {
      marks += i ? ",?" : "?";
      args.push_back(distinct[from + i]);
    }
    // Index look-ups only: a grouped subquery would be materialized into a
    // temporary table on every call, and a fresh answer's payload asks for
    // one sample inside its writer's transaction.
    auto cur = c.execute(
        "SELECT a.sample,(SELECT count(*) FROM audit n WHERE n.sample=a.sample),a.method,a.at FROM audit a\n"
        "WHERE a.sample IN (" +
            marks + ") AND a.id=(SELECT max(l.id) FROM audit l WHERE l.sample=a.sample)",
        args);
    while (cur.next())
      out[cur[0].get<std::int64_t>()] = Json{{"count", cur[1]}, {"method", cur[2]}, {"at", cur[3]}};
  }
  return out;
}

std::string judge_profile(std::string_view prompt, const Json& requested, const Json& actual,
                          std::int64_t account_id) {
  std::string_view first = prompt.substr(0, prompt.find('\n'));
  std::string fingerprint = digest::sha256_hex(first).substr(0, 12);  // the first six bytes
  Json shown = actual.is_null() || (actual.is_string() && actual.get<std::string>().empty()) ? Json("") : actual;
  return db::dump(Json::array({account_id, requested, shown, fingerprint}));
}

}  // namespace tav::diagnostics
