// The question library: batches of question texts merged by their question
// key, and the "questions" action that stores a batch with its metadata.
#include <set>

#include "analysis/analysis.h"
#include "analysis/question_meta.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/request.h"

namespace tav::catalog {

using detail::need;
using detail::value_or;

namespace {

constexpr std::size_t MAX_BATCH = 500;

// The ascending union of a stored id list (JSON text) and new ids.
Json merged(const Json& stored, const Json& added) {
  std::set<std::int64_t> all;
  Json rest = Json::array();  // anything not an integer is kept, after the ids
  for (const Json* list : {&stored, &added}) {
    for (const Json& v : *list) {
      if (auto id = json::as_int(v)) all.insert(*id);
      else if (std::find(rest.begin(), rest.end(), v) == rest.end()) rest.push_back(v);
    }
  }
  Json out = Json::array();
  for (std::int64_t id : all) out.push_back(id);
  for (Json& v : rest) out.push_back(std::move(v));
  return out;
}

}  // namespace

Json add_questions(db::Conn& c, const Json& p, const Json& lines_in, const Json& targets_in, const Json& tag_in,
                   const Json& items) {
  const Json lines = check_ids(c, p, IdTable::line, lines_in);
  const Json targets = check_ids(c, p, IdTable::entity, targets_in);
  Json tag = tag_in;
  if (tag == "品牌定向题") tag = "品牌专项题";
  else if (tag == "型号定向题") tag = "型号专项题";
  if (!(tag == "开放选型题" || tag == "品牌专项题" || tag == "型号专项题")) throw ValueError("未知题型");
  if (!items.is_array() || items.empty() || items.size() > MAX_BATCH) throw ValueError("每次录入 1 至 500 道题");

  Json ids = Json::array();
  std::set<std::int64_t> seen;
  for (const Json& item : items) {
    // A line break saved as CR LF or CR is a line break, not a hidden control.
    const std::string body = text::lf_line_breaks(db::text(item, 3600));
    if (text::has_hidden_layout(body)) throw ValueError("问题内容不能包含控制字符或文字方向控制符");
    const std::string key = analysis::qnorm(body);
    if (key.empty()) throw ValueError("问题内容应包含文字或数字");
    std::optional<Json> row;
    {
      auto cur = c.execute("SELECT * FROM question WHERE p=? AND norm=?", {p, key});
      row = cur.fetchone();
    }
    std::int64_t id;
    if (row) {
      id = json::as_int((*row)["id"]).value();
      const Json new_lines = merged(db::read((*row)["lines"], Json::array()), lines);
      const Json new_targets = merged(db::read((*row)["targets"], Json::array()), targets);
      c.execute("UPDATE question SET lines=?,targets=? WHERE id=?", {db::dump(new_lines), db::dump(new_targets), id});
    } else {
      auto ins = c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,?,?,?,?,?)",
                           {p, body, key, db::dump(lines), db::dump(targets), tag});
      id = ins.lastrowid();
    }
    if (seen.insert(id).second) ids.push_back(id);
  }
  return ids;
}

Json question_create(const Json& d) {
  const Json& p = request::checked_id(need(d, "p"));
  return db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    const Json ids = add_questions(c, p, value_or(d, "lines", Json::array()), value_or(d, "targets", Json::array()),
                                   value_or(d, "tag", "开放选型题"), json::get(d, "items"));
    observation::set_meta(c, ids, d, false);
    return Json{{"ids", ids}};
  });
}

}  // namespace tav::catalog
