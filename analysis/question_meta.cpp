// Question metadata (source, brand cue, synonym family): the record list the
// snapshot and editions read, the fill-in/replace writer and the
// "question_meta" action. See question_meta.h.
#include "analysis/question_meta.h"

#include <algorithm>

#include "base/request.h"
#include "base/text.h"

namespace tav::observation {

namespace {

// Empty text is accepted along with the vocabulary because it stands for "not set". Null, numbers
// and other types are refused, so a present key with null is an error and not a way to clear.
template <std::size_t N>
bool allowed(const Json& v, const std::array<std::string_view, N>& vocabulary) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.empty() || std::find(vocabulary.begin(), vocabulary.end(), s) != vocabulary.end();
}

// The type test comes first because get_ref throws on a value that is not a string.
bool non_empty_text(const Json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }

}  // namespace

Json question_rows(db::Conn& c, const Json& p) {
  // Left joins keep questions that have no metadata or family row; their joined columns come back
  // null and are dropped below.
  Json list = db::rows(c,
                       "SELECT q.*,m.source,m.brand_cue,f.label FROM question q\n"
                       "        LEFT JOIN question_meta m ON m.q=q.id LEFT JOIN question_family f ON f.q=q.id "
                       "WHERE q.p=? ORDER BY q.id",
                       {p});
  for (Json& row : list) {
    // These have to be copies: the erases below would leave references dangling. Erasing before
    // adding also puts the keys that remain at the end of the record, in the order family, source,
    // brandCue.
    const Json label = row["label"];
    const Json source = row["source"];
    const Json cue = row["brand_cue"];
    row.erase("label");
    row.erase("source");
    row.erase("brand_cue");
    if (json::truthy(label)) row["family"] = label;
    if (json::truthy(source)) row["source"] = source;
    if (json::truthy(cue)) row["brandCue"] = cue;
  }
  return list;
}

void set_meta(db::Conn& c, const Json& ids, const Json& values, bool replace) {
  const bool has_source = values.is_object() && values.contains("source");
  const bool has_cue = values.is_object() && values.contains("brandCue");

  if (values.is_object() && values.contains("family")) {
    const Json& family = values.at("family");
    // The length is taken before trimming, so a space followed by 100 letters counts as 101 and is
    // refused.
    if (!family.is_string() || text::length(family.get_ref<const std::string&>()) > 100)
      throw ValueError("同义题组须为 100 字以内的文字");
    const std::string label = text::strip(family.get_ref<const std::string&>());
    for (const Json& id : ids) {
      if (!label.empty()) {
        auto cur = c.execute("SELECT label FROM question_family WHERE q=?", {id});
        // Sending the stored label again is no conflict; only a different one is refused.
        if (cur.next() && cur[0] != Json(label) && !replace)
          throw ValueError("该问题已有不同的同义题组，请在问题库中修改");
        c.execute("INSERT OR REPLACE INTO question_family VALUES(?,?)", {id, label});
      } else if (replace) {
        c.execute("DELETE FROM question_family WHERE q=?", {id});
      }
    }
  }

  // A call with only a family ends here, so it creates no question_meta row.
  if (!has_source && !has_cue) return;
  const Json source = has_source ? values.at("source") : Json();
  const Json cue = has_cue ? values.at("brandCue") : Json();
  // Both values are checked before the loop, so a bad cue also keeps a valid source from being
  // written for any question.
  if ((has_source && !allowed(source, SOURCES)) || (has_cue && !allowed(cue, CUES)))
    throw ValueError("问题来源或是否点名标注无效");

  for (const Json& id : ids) {
    Json old_source = "";
    Json old_cue = "";
    {
      auto cur = c.execute("SELECT source,brand_cue FROM question_meta WHERE q=?", {id});
      if (cur.next()) {
        old_source = cur[0];
        old_cue = cur[1];
      }
    }
    if (!replace) {
      // A clash needs text on both sides that differs. An empty value, sent or stored, never
      // clashes.
      const bool clash = (has_source && non_empty_text(source) && non_empty_text(old_source) && source != old_source) ||
                         (has_cue && non_empty_text(cue) && non_empty_text(old_cue) && cue != old_cue);
      if (clash) throw ValueError("同题已有不同的来源或点名标注，请在问题库中修改");
    }
    // INSERT OR REPLACE rewrites the whole row, so a value that was not sent has to be carried
    // over from the old row or it would be lost.
    Json new_source = old_source;
    Json new_cue = old_cue;
    if (has_source && (replace || non_empty_text(source))) new_source = source;
    if (has_cue && (replace || non_empty_text(cue))) new_cue = cue;
    c.execute("INSERT OR REPLACE INTO question_meta VALUES(?,?,?)", {id, new_source, new_cue});
  }
}

Json edit(const Json& d) {
  const Json& p = request::checked_id(request::need(d, "p"));
  const Json& id = request::checked_id(request::need(d, "id"));
  return db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    // Looking the question up by project and id together refuses a question of another project
    // before anything is written.
    const Json row = db::one(c, "SELECT id FROM question WHERE p=? AND id=?", {p, id});
    set_meta(c, Json::array({row["id"]}), d, true);
    return Json{{"id", row["id"]}};
  });
}

}  // namespace tav::observation
