// Source-review verdicts (the "source_review" action) and the lookups it
// shares with the alignment view: the reviewed sample, the cited registered
// pages matched by page key, and the page snapshot at the answer time.
#include <algorithm>
#include <map>

#include "analysis/evidence.h"
#include "base/errors.h"
#include "base/request.h"
#include "base/text.h"
#include "views/diagnostics.h"

namespace tav::diagnostics {
namespace {


bool contains(const std::string& haystack, const std::string& needle) {
  // Both sides are valid UTF-8, so a byte match is a code-point match.
  return haystack.find(needle) != std::string::npos;
}

// A null or non-text body reads as empty, so no non-empty quote can be found in it.
std::string body_of(const Json& row) { return row["body"].is_string() ? row["body"].get<std::string>() : ""; }

}  // namespace

// Unreadable text and JSON that is not an array both become an empty list. An answer with damaged
// links therefore counts as citing nothing instead of making the whole request fail.
Json stored_refs(const Json& column) {
  try {
    Json list = db::read(column, Json::array());
    return list.is_array() ? list : Json::array();
  } catch (const std::exception&) {
    return Json::array();
  }
}

std::string page_key(const Json& raw) {
  if (!raw.is_string()) return "";
  try {
    std::string url = evidence::normurl(raw);
    std::string_view view(url);
    auto scheme_end = view.find("://");
    if (view.empty() || scheme_end == std::string_view::npos) return "";
    // normurl always writes a path after the authority and never a fragment.
    auto path_at = view.find('/', scheme_end + 3);
    if (path_at == std::string_view::npos) return "";
    // find returns the largest possible value when there is no '?', so min turns that into the end
    // of the address and the path runs up to it.
    auto query_at = std::min(view.find('?', path_at), view.size());
    std::string_view path = view.substr(path_at, query_at - path_at);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    std::string key(view.substr(0, path_at));
    key += path.empty() ? std::string_view("/") : path;
    // False without a query and also for a lone '?' at the end, which is thereby dropped.
    if (query_at + 1 < view.size()) key += view.substr(query_at);
    return key;
  } catch (const std::exception&) {
    return "";
  }
}

// A sample's project is reached through its job, so an id from another project finds no row here.
Json get_sample(db::Conn& c, std::int64_t project, std::int64_t sid) {
  Json row = db::one(c,
                     "SELECT s.id,s.body,s.refs,s.at,s.state FROM sample s JOIN job j ON j.id=s.job\n"
                     "WHERE j.p=? AND s.id=?",
                     {project, sid});
  if (row["state"] != "done") throw ValueError("只有已收到的有效回答可核对来源");
  return row;
}

Registered registered(db::Conn& c, std::int64_t project, const Json& refs) {
  std::map<std::string, Json> by_key;  // first cited link of each key
  if (refs.is_array())
    for (const auto& item : refs) {
      if (!item.is_object() || !json::truthy(json::get(item, "cited"))) continue;
      std::string key = page_key(json::get(item, "url"));
      // Empty keys stay out of the map, so a registered address without a usable key cannot match
      // a link.
      if (!key.empty()) by_key.emplace(key, item);
    }
  Registered out;
  // Several registered pages can share a key and each gets its own match, so the unregistered
  // count is taken from used keys. With link keys A, B and C and two pages for A, there are 2
  // matches, 1 used key and 2 unregistered links.
  std::set<std::string> used;
  for (auto& page : db::rows(c, "SELECT id,url FROM site WHERE p=? AND type='page' ORDER BY id", {project})) {
    auto it = by_key.find(page_key(page["url"]));
    if (it == by_key.end()) continue;
    used.insert(it->first);
    out.matches.push_back({page, it->second});
  }
  out.unregistered = static_cast<std::int64_t>(by_key.size() - used.size());
  return out;
}

// Picks the latest usable fetch made no later than `at`; between equal times the higher id wins.
// Failed fetches, statuses outside 200 to 299 and bodies of nothing but spaces are passed over. An
// answer without a time has no snapshot.
std::optional<Json> prior_page(db::Conn& c, std::int64_t site, const Json& at) {
  if (at.is_null()) return std::nullopt;
  auto cur = c.execute(
      "SELECT id,at,title,body,final FROM visit WHERE site=? AND at<=? AND error=''\n"
      "AND status BETWEEN 200 AND 299 AND length(trim(body))>0 ORDER BY at DESC,id DESC LIMIT 1",
      {site, at});
  return cur.fetchone();
}

// The checks run from the general to the particular and the first failure is the one reported, so
// moving them changes the messages users see. The lookups and the insert share one database call.
Json review_source(const Json& d) {
  const Json& kind_value = json::get(d, "kind");
  if (!kind_value.is_string() || !SOURCE_KINDS.count(kind_value.get<std::string>()))
    throw ValueError("请选择核对结论");
  const std::string kind = kind_value.get<std::string>();
  return db::db(true, [&](db::Conn& c) {
    const std::int64_t project =
        db::writable(c, request::id(json::get(d, "p")))["id"].get<std::int64_t>();
    const Json sample = get_sample(c, project, request::id(json::get(d, "sample")));
    const std::int64_t sid = sample["id"].get<std::int64_t>();
    const Registered found = registered(c, project, stored_refs(sample["refs"]));
    const std::int64_t page = request::id(json::get(d, "site"));
    bool cited = false;
    for (const auto& m : found.matches) cited = cited || m.page["id"] == page;
    if (!cited) throw ValueError("该回答没有引用登记的这个页面");

    // The highest review id of this sample and page serves as their revision. If the last verdict
    // has id 7, the next request must send 7; before the first it sends 0. max() returns one row
    // even when nothing matches, with null in it.
    auto cur = c.execute("SELECT max(id) FROM source_review WHERE sample=? AND site=?", {sid, page});
    cur.next();
    const std::int64_t revision = cur[0].is_null() ? 0 : cur[0].get<std::int64_t>();
    auto sent = json::as_int(json::get(d, "revision"));
    if (!sent || *sent != revision) throw ValueError("已有更新的核对结果，请重新打开原文");

    const std::optional<Json> snapshot = prior_page(c, page, sample["at"]);
    // Only an integer names a snapshot; null (or no key) names none.
    const Json& seen = json::get(d, "visit");
    // With a snapshot, the sent id must be an integer equal to it, and a value that is no integer
    // compares unequal. Without one, only null passes.
    bool same = snapshot ? json::as_int(seen) == (*snapshot)["id"].get<std::int64_t>() : seen.is_null();
    if (!same) throw ValueError("快照已更新，请重新打开来源对照");
    // Fires when exactly one side holds: the "no snapshot" verdict while a snapshot exists, or
    // another verdict while none does.
    if ((kind == NO_SNAPSHOT) != !snapshot) throw ValueError("该结论与可用的历史快照不一致");

    // The last argument says whether the text is required. A page quote is compulsory only for the
    // two kinds that claim the page supports the answer, but an optional one that is given is
    // still checked below.
    const std::string answer_quote = db::text(json::get(d, "answer_quote"), 1000, kind != NO_SNAPSHOT);
    const std::string page_quote = db::text(json::get(d, "page_quote"), 1000, kind == VERBATIM || kind == AGREES);
    const std::string note = db::text(json::get(d, "note"), 500, false);
    if ((!answer_quote.empty() && !contains(body_of(sample), answer_quote)) ||
        (!page_quote.empty() && (!snapshot || !contains(body_of(*snapshot), page_quote))))
      throw ValueError("请保留回答和快照中能逐字核对的原句");
    // The length counts characters, not bytes: "十二小" takes nine bytes and is still too short.
    if (kind == VERBATIM && (answer_quote != page_quote || text::length(answer_quote) < 4))
      throw ValueError("逐字引用需从两侧选取同一段至少四字符的文字");

    // Verdicts are added, not updated. The new row's id becomes the revision that the next request
    // has to name.
    auto ins = c.execute(
        "INSERT INTO source_review(sample,site,visit,created,kind,answer_quote,page_quote,note)\n"
        "VALUES(?,?,?,?,?,?,?,?)",
        {sid, page, snapshot ? (*snapshot)["id"] : Json(nullptr), db::now(), kind, answer_quote, page_quote, note});
    return Json{{"id", ins.lastrowid()}};
  });
}

}  // namespace tav::diagnostics
