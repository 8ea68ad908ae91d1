// The users' corrections of a sample's position view, kept as numbered
// revisions in `position_review` (created by the storage core's schema
// script with its cache trigger): the row helpers, the check of submitted
// names against the answer body, and the review action that stores a
// correction and rebuilds the sample's dashboard payload.
#include <algorithm>
#include <unordered_set>

#include "analysis/positions.h"
#include "base/errors.h"
#include "base/request.h"
#include "base/text.h"
#include "store/db.h"
#include "views/dashboard.h"

namespace tav::positions {

std::int64_t add_review(db::Conn& c, std::int64_t sample, const Json& value, std::string_view reason) {
  auto cur = c.execute("SELECT COALESCE(MAX(revision),0)+1 FROM position_review WHERE sample=?", {sample});
  cur.next();
  std::int64_t revision = cur[0].get<std::int64_t>();
  // The primary key refuses a second writer that computed the same revision.
  c.execute("INSERT INTO position_review(sample,revision,at,value,reason) VALUES(?,?,?,?,?)",
            {sample, revision, db::now(), json::dump(value), std::string(reason)});
  return revision;
}

std::optional<Json> current_review(db::Conn& c, std::int64_t sample) {
  return c
      .execute("SELECT sample,revision,at,value,reason FROM position_review WHERE sample=? "
               "ORDER BY revision DESC LIMIT 1",
               {sample})
      .fetchone();
}

Json recent_reviews(db::Conn& c, std::int64_t sample, std::int64_t limit) {
  return db::rows(c,
                  "SELECT sample,revision,at,value,reason FROM position_review WHERE sample=? "
                  "ORDER BY revision DESC LIMIT ?",
                  {sample, limit});
}


// ------------------------------------------------------- review items --

namespace {

const char* const LIST_FORMAT = "候选项需为不超过 100 项的清单";
const char* const ITEM_FORMAT = "请核对候选项格式";
const char* const MOVED = "名称位置已变动，请重新打开原文";
const char* const NOT_COVERED = "证据原句需包含所选位置的名称";
const char* const OUT_OF_ORDER = "需要按原文顺序填写候选名称与原句";
const char* const NOT_IN_CATALOG = "请选择本条回答采样时目录中的对象";
const char* const AMBIGUOUS = "名称有多个归属，请选择目录对象或保留目录外的名称";

constexpr std::int64_t NAME_LIMIT = 160;
constexpr std::int64_t SENTENCE_LIMIT = 3000;

// Every offset at which `pat` occurs in `s`, overlapping ones included, in
// ascending order (Knuth-Morris-Pratt: linear in both lengths, whatever the
// repetition in either text).
std::vector<std::size_t> occurrences(std::u32string_view s, std::u32string_view pat) {
  std::vector<std::size_t> out;
  if (pat.empty() || pat.size() > s.size()) return out;
  std::vector<std::size_t> fail(pat.size(), 0);
  for (std::size_t i = 1, k = 0; i < pat.size(); ++i) {
    while (k > 0 && pat[i] != pat[k]) k = fail[k - 1];
    if (pat[i] == pat[k]) ++k;
    fail[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < s.size(); ++i) {
    while (k > 0 && s[i] != pat[k]) k = fail[k - 1];
    if (s[i] == pat[k]) ++k;
    if (k == pat.size()) {
      out.push_back(i + 1 - pat.size());
      k = fail[k - 1];
    }
  }
  return out;
}

// Walks ascending offsets: the first one at or after a bound, then the
// following ones, each step moving forward only.
struct Walk {
  const std::vector<std::size_t>& at;
  std::size_t i = 0;
  bool started = false;
  // The first offset that is `from` or more, or -1; `from` never decreases.
  std::int64_t next(std::int64_t from) {
    auto bound = static_cast<std::size_t>(std::max<std::int64_t>(from, 0));
    if (!started) {
      i = static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), bound) - at.begin());
      started = true;
    }
    while (i < at.size() && at[i] < bound) ++i;
    return i < at.size() ? static_cast<std::int64_t>(at[i]) : -1;
  }
};

// The catalogue object an item names: "auto", null, or an id of `cat`.
Json item_object(const Json& item, const Catalog& cat) {
  auto it = item.find("entity");
  if (it == item.end()) return "auto";
  const Json& v = *it;
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return nullptr;
  if (v.is_string() && v.get_ref<const std::string&>() == "auto") return "auto";
  std::optional<std::int64_t> id = json::as_int(v);
  if (!id || !cat.has(*id)) throw ValueError(NOT_IN_CATALOG);
  return *id;
}

}  // namespace

Json _review_items(std::u32string_view body, const Catalog& cat, const Json& values, bool choices,
                   std::int64_t lower) {
  if (!values.is_array() || values.size() > MAX_ENTRIES) throw ValueError(LIST_FORMAT);
  Json out = Json::array();
  const auto size = static_cast<std::int64_t>(body.size());
  std::u32string last_sentence;
  std::vector<std::size_t> spans;
  std::u32string last_name;
  std::vector<std::size_t> names;  // occurrences of last_name
  for (const Json& item : values) {
    if (!item.is_object()) throw ValueError(ITEM_FORMAT);
    std::string raw = db::text(json::get(item, "raw"), NAME_LIMIT, true);
    std::string evidence = db::text(json::get(item, "evidence"), SENTENCE_LIMIT, choices);
    if (evidence.empty()) evidence = raw;
    std::u32string name = text::decode(raw);
    std::u32string sentence = text::decode(evidence);
    const auto len = static_cast<std::int64_t>(name.size());

    Walk walk{names};
    const Json& given = json::get(item, "start");
    bool explicit_start = !given.is_null();
    std::int64_t start;
    if (!explicit_start) {
      if (name != last_name) {
        names = occurrences(body, name);
        last_name = name;
      }
      start = walk.next(lower);
    } else {
      std::optional<std::int64_t> at = json::as_int(given);
      if (!at || *at < lower || *at > size - len || body.compare(*at, name.size(), name) != 0)
        throw ValueError(MOVED);
      start = *at;
    }

    // The sentence covers the name when one of its occurrences begins at or
    // before the name and ends at or after it; the occurrences are found once
    // and each candidate position is tested by binary search.
    if (start >= 0 && sentence != name) {
      // Items of one list often repeat a name or quote the same sentence:
      // their occurrences are kept until another one comes. Every search is
      // linear, whatever repetition the body or the name holds.
      if (sentence != last_sentence) {
        spans = occurrences(body, sentence);
        last_sentence = sentence;
      }
      const auto slen = static_cast<std::int64_t>(sentence.size());
      auto covered = [&](std::int64_t at) {
        std::int64_t from = std::max<std::int64_t>(0, at + len - slen);
        if (from > at) return false;
        auto it = std::lower_bound(spans.begin(), spans.end(), static_cast<std::size_t>(from));
        return it != spans.end() && static_cast<std::int64_t>(*it) <= at;
      };
      while (start >= 0 && !covered(start)) {
        if (explicit_start) throw ValueError(NOT_COVERED);
        start = walk.next(start + len);
      }
    }
    if (start < 0) throw ValueError(OUT_OF_ORDER);

    Json object = item_object(item, cat);
    Json record = _item(raw, start, evidence, cat, {}, object);
    if (record["ambiguous"].get<bool>() && object.is_string()) throw ValueError(AMBIGUOUS);
    if (choices) {
      record["scope"] = db::text(json::get(item, "scope"), SCOPE_LIMIT, false);
    } else {
      lower = record["end"].get<std::int64_t>();
    }
    out.push_back(std::move(record));
  }
  return out;
}

Json _review_items(std::string_view body, const Catalog& cat, const Json& values, bool choices,
                   std::int64_t lower) {
  std::u32string cps = text::decode(body);
  return _review_items(std::u32string_view(cps), cat, values, choices, lower);
}

// ------------------------------------------------------------- review --

namespace {

const char* const STALE = "这条名单已有新的复核记录，请重新打开";
const char* const NOTHING = "请选择名单状态或首选判断";
const char* const BAD_STATUS = "请选择有效的名单状态";
const char* const BOTH_FORMS = "单名单和分场景名单请分别填写";
const char* const NONE_WITH_LIST = "无名单时请清空候选项";
const char* const BAD_KIND = "请选择名单对象类型";
const char* const BAD_GROUPS = "请在分场景名单中填写候选组";
const char* const GROUP_FORMAT = "请核对分组格式";
const char* const EMPTY_GROUP = "每个场景至少填写一个候选项";
const char* const GROUP_STATUS = "请检查场景名单状态与候选数量";
const char* const NO_ENTRIES = "可判名单至少需要一个有原文位置的候选项";
const char* const BAD_PREFERENCE = "请选择有效的首选判断";
const char* const ONE_CHOICE = "明确首选应对应一个候选对象及其原句";
const char* const NONE_WITH_CHOICES = "未表达首选时请清空首选项";

constexpr std::int64_t REASON_LIMIT = 600;

// A required member of the request; its absence is reported by name.
const Json& required(const Json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end()) throw KeyError(key);
  return *it;
}

bool one_of(const Json& v, std::initializer_list<std::string_view> options) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return std::find(options.begin(), options.end(), s) != options.end();
}

// The scenario lists of a request, checked in body order: each group starts
// at or after the end of the previous one and all of them together hold at
// most MAX_ENTRIES names.
Json review_groups(std::u32string_view body, const Catalog& cat, const Json& groups) {
  Json out = Json::array();
  std::int64_t lower = 0;
  std::size_t total = 0;
  for (const Json& g : groups) {
    if (!g.is_object()) throw ValueError(GROUP_FORMAT);
    Json entries = _review_items(body, cat, json::get(g, "entries"), false, lower);
    if (entries.empty()) throw ValueError(EMPTY_GROUP);
    lower = entries.back()["end"].get<std::int64_t>();
    total += entries.size();
    Json status = g.contains("status") ? g["status"] : Json("ordered");
    if (!one_of(status, {"ordered", "uncertain", "tie"}) || total > MAX_ENTRIES) throw ValueError(GROUP_STATUS);
    Json group = Json::object();
    group["scope"] = db::text(json::get(g, "scope"), SCOPE_LIMIT, false);
    group["status"] = std::move(status);
    group["entries"] = std::move(entries);
    group["kind"] = "";
    out.push_back(std::move(group));
  }
  return out;
}

}  // namespace

Json review(const Json& request) {
  const Json& p = request::checked_id(required(request, "p"));
  std::int64_t revision = db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    Json row = db::one(c,
                       "SELECT s.id,s.body,coalesce(f.profile,j.snapshot) AS profile "
                       "FROM sample s JOIN job j ON s.job=j.id LEFT JOIN sample_profile f ON f.sample=s.id "
                       "WHERE j.p=? AND s.id=? AND s.state='done'",
                       {p, request::checked_id(required(request, "sample"))});
    const std::int64_t sid = row["id"].get<std::int64_t>();
    const std::string body = row["body"].is_string() ? row["body"].get<std::string>() : std::string();
    const Json snapshot = db::read(row["profile"]);

    Json latest = _latest(c, sid);
    if (!latest.is_object()) latest = Json::object();
    const Json& stored = json::get(latest, "revision");
    const std::int64_t current = stored.is_null() ? 0 : json::as_int(stored).value_or(-1);
    std::optional<std::int64_t> based_on = json::as_int(json::get(request, "revision"));
    if (!based_on || *based_on != current || current < 0) throw ValueError(STALE);

    std::shared_ptr<const Catalog> cat = _catalog(snapshot);
    const std::u32string cps = text::decode(body);
    Json value = latest;
    if (!request.contains("status") && !request.contains("preference")) throw ValueError(NOTHING);

    if (request.contains("status")) {
      const Json& status = request["status"];
      if (!status.is_string() || !is_status(status.get_ref<const std::string&>())) throw ValueError(BAD_STATUS);
      value["status"] = status;
      if (request.contains("listScope"))
        value["listScope"] = db::text(request["listScope"], SCOPE_LIMIT, false);
      else if (request.contains("scope"))
        value["listScope"] = db::text(request["scope"], SCOPE_LIMIT, false);
      if (request.contains("entries") && request.contains("groups")) throw ValueError(BOTH_FORMS);
      if (request.contains("entries")) {
        Json entries = _review_items(cps, *cat, request["entries"]);
        if (status == "none" && !entries.empty()) throw ValueError(NONE_WITH_LIST);
        value.erase("groups");
        value["entries"] = std::move(entries);
        const Json& kind = json::get(request, "kind");
        if (!kind.is_null() && !one_of(kind, {"", "brand", "model"})) throw ValueError(BAD_KIND);
        value["kind"] = kind.is_null() ? Json("") : kind;
      }
      if (request.contains("groups")) {
        const Json& groups = request["groups"];
        if (!groups.is_array() || groups.empty() || groups.size() > MAX_ENTRIES || status != "multiple")
          throw ValueError(BAD_GROUPS);
        value.erase("entries");
        value["groups"] = review_groups(cps, *cat, groups);
      }
      if (status == "ordered" && !json::truthy(json::get(evaluate(body, snapshot, value), "entries")))
        throw ValueError(NO_ENTRIES);
    }

    if (request.contains("preference")) {
      const Json& preference = request["preference"];
      if (!preference.is_string() || !is_preference(preference.get_ref<const std::string&>()))
        throw ValueError(BAD_PREFERENCE);
      Json choices = _review_items(cps, *cat, request.contains("choices") ? request["choices"] : Json::array(), true);
      std::unordered_set<std::string> keys;
      for (const Json& r : choices) keys.insert(r["key"].get<std::string>());
      if (preference == "yes" && keys.size() != 1) throw ValueError(ONE_CHOICE);
      if (preference == "none" && !choices.empty()) throw ValueError(NONE_WITH_CHOICES);
      value["preference"] = preference;
      value["choices"] = std::move(choices);
    }

    value["ruleVersion"] = VERSION;
    value["priorSummary"] = compact(evaluate(body, snapshot, latest));
    const std::int64_t next = current + 1;
    value["revision"] = next;
    std::string reason = db::text(json::get(request, "reason"), REASON_LIMIT, false);

    c.execute("INSERT INTO position_review VALUES(?,?,?,?,?)", {sid, next, db::now(), db::dump(value), reason});
    dashboard::save(c, {sid});
    return next;
  });
  Json reply = Json::object();
  reply["ok"] = true;
  reply["revision"] = revision;
  return reply;
}

}  // namespace tav::positions
