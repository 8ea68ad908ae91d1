// The claim review action (see queue.h, review): one claim of a done sample
// ignored or confirmed against the revision the client saw, with one audit
// row, an optional alias for the chosen entity and the payload rebuilt, all
// in one write transaction.
#include "analysis/evidence.h"
#include "base/json_equal.h"
#include "base/request.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "sampling/queue/queue.h"
#include "sampling/queue/queue_internal.h"
#include "views/dashboard.h"

namespace tav::queue {

namespace {

constexpr std::int64_t MAX_ENTITY_ID = 9007199254740991;
const char* MANUAL = "人工复核";

// A request key is given when present and not null, false, 0, "", [] or {}.
bool given(const Json& d, const char* key) { return json::truthy(json::get(d, key)); }

// The revision the client saw equals the number of audit rows; texts and
// booleans never match a count.
bool same_revision(const Json& revision, std::int64_t count) {
  return json::is_number(revision) && json::equal(revision, Json(count));
}

void add_alias(db::Conn& c, const Json& d, const Json& chosen) {
  std::string alias = db::text(json::get(d, "alias"), 150);
  Json owner = catalog::directory(c, d["p"]);
  Json entity = db::one(c, "SELECT * FROM entity WHERE id=? AND p=?", {chosen, owner});
  std::string folded = text::casefold(alias);
  for (const auto& other : db::rows(c, "SELECT * FROM entity WHERE p=? AND id<>?", {owner, chosen})) {
    bool clash = other["name"].is_string() && text::casefold(other["name"].get<std::string>()) == folded;
    for (const auto& a : db::read(other["aliases"], Json::array())) {
      if (clash) break;
      clash = a.is_string() && text::casefold(a.get<std::string>()) == folded;
    }
    if (clash) throw ValueError("此别名已关联其他对象");
  }
  Json aliases = Json::array();
  Json current = db::read(entity["aliases"], Json::array());
  current.push_back(alias);
  for (const auto& a : current) {
    bool seen = false;
    for (const auto& kept : aliases) seen = seen || kept == a;
    if (!seen) aliases.push_back(a);
  }
  c.execute("UPDATE entity SET aliases=? WHERE id=?", {db::dump(aliases), chosen});
}

}  // namespace

Json review(const Json& d) {
  // The ids first (the project and sample, then the chosen entity), so a
  // malformed one is refused before the write lock is waited for.
  request::checked_id(json::get(d, "p"));
  request::checked_id(json::get(d, "sample"));
  const Json& entity = request::set_id(json::get(d, "entity"));
  db::db(true, [&](db::Conn& c) {
    Json ctx = get_context(c, d);
    Json old_claims = db::read(ctx["claims"], Json::array());
    if (!old_claims.is_array()) old_claims = Json::array();
    Json claims = old_claims;
    auto index = db::num(json::need(d, "index"), 0, static_cast<std::int64_t>(claims.size()) - 1);
    Json& claim = claims[static_cast<std::size_t>(index)];
    if (!claim.is_object()) claim = Json::object();

    auto count = c.execute("SELECT count(*) FROM audit WHERE sample=?", {ctx["id"]});
    count.next();
    if (!same_revision(json::get(d, "revision"), count[0].get<std::int64_t>())) {
      throw ValueError("该回答刚有新的复核记录，请重新打开");
    }

    if (given(d, "ignore")) {
      claim["ignored"] = true;
    } else {
      // The claim's own candidate when the request names none.
      Json chosen = !json::truthy(entity) ? Json(db::num(json::get(claim, "id"), 1, MAX_ENTITY_ID))
                                           : Json(request::id(entity));
      bool listed = false;
      const Json& choices = json::get(claim, "choices");
      if (choices.is_array()) {
        for (const auto& ch : choices) listed = listed || (json::is_number(ch) && json::equal(ch, chosen));
      }
      if (!listed) throw ValueError("请选择本次命中的候选对象");
      if (!detail::in_vocabulary(evidence::ACTIONS, json::get(d, "action")) ||
          !detail::in_vocabulary(evidence::TONES, json::get(d, "tone"))) {
        throw ValueError("请选择推荐结论和评价倾向");
      }
      std::string evidence = db::text(given(d, "evidence") ? d["evidence"] : json::get(claim, "quote"), 4000);
      auto start = json::as_int(json::get(claim, "start"));
      auto end = json::as_int(json::get(claim, "end"));
      const Json& body = ctx["body"];
      if (!start || !end ||
          !detail::evidence_anchor(text::decode(body.is_string() ? body.get<std::string>() : std::string()),
                                   text::decode(evidence), *start, *end)) {
        throw ValueError("证据必须是回答中的连续原句");
      }
      auto kept = [&](const char* key) { return d.contains(key) ? d[key] : json::get(claim, key); };
      std::string topic = db::text(d.contains("topic") ? d["topic"] : Json(""), 160, false);
      std::string condition = db::text(kept("condition"), 400, false);
      std::string reason = db::text(kept("reason"), 500, false);
      claim["id"] = chosen;
      claim["action"] = d["action"];
      claim["tone"] = d["tone"];
      claim["topic"] = topic;
      claim["condition"] = condition;
      claim["reason"] = reason;
      claim["evidence"] = evidence;
      claim["ignored"] = false;
      if (given(d, "alias")) add_alias(c, d, chosen);
    }
    claim.erase("judgeProfile");
    claim["method"] = MANUAL;
    c.execute("INSERT INTO audit(sample,at,method,before,after) VALUES(?,?,?,?,?)",
              {ctx["id"], db::now(), MANUAL, db::dump(old_claims), db::dump(claims)});
    c.execute("UPDATE sample SET claims=? WHERE id=?", {db::dump(claims), ctx["id"]});
    dashboard::save(c, {ctx["id"].get<std::int64_t>()});
  });
  return Json{{"ok", true}};
}

}  // namespace tav::queue
