// The usage and cost report: one pass over the matching cost tickets (or,
// in a demo project, its samples) that sums tokens, searches and charges
// per connection, route, kind and charge currency and basis, with the brand
// filter by cached dashboard payloads or frozen catalogue snapshots (see
// metering/usage.h).
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "base/errors.h"
#include "catalog/portfolio.h"
#include "metering/usage.h"

namespace tav::usage {
namespace {

// Must equal the number of values in the descriptive initialiser of records, which NAMES labels by
// position.
constexpr std::size_t DESCRIPTIVE = 10;  // account .. basis: the row key
constexpr std::size_t SUMS = std::size(SUM_KEYS);
// Each position is the index of the matching name in SUM_KEYS, because records pairs the two by
// number. The four figures INPUT to TOTAL and their four KNOWN counters must also stay adjacent
// and in the same order, since count reaches them by offset.
enum Sum : std::size_t {
  REQUESTS, FAILED, UNCERTAIN, INPUT, OUTPUT, REASONING, TOTAL, INPUT_KNOWN, OUTPUT_KNOWN, REASON_KNOWN, TOTAL_KNOWN,
  REASON_OBSERVED, SEARCH_OBSERVED, SEARCH_KNOWN, SEARCH_CALLS, TRIGGERS, CHARGED, AMOUNT
};
// This compares the lengths only; the order has to be kept by hand.
static_assert(AMOUNT + 1 == SUMS);

// A stored JSON text that is not valid JSON must reach the reader (whose
// error fails the report) instead of failing inside SQLite, so every JSON
// function of the statements is guarded by json_valid.
const char* const TICKETS =
    "SELECT r.account,r.kind,r.state,r.settled,r.usage,r.created,r.sample,"
    "coalesce(a.name,s.platform,'—') AS name,coalesce(a.kind,'demo') AS provider,"
    "coalesce(f.model,s.model,'') AS model,"
    "coalesce(CASE WHEN json_valid(r.usage) THEN json_extract(r.usage,'$.returned_model') END,"
    "CASE WHEN r.kind='采样' THEN s.actual END,'') AS actual,"
    "coalesce(f.net,'unknown') AS net,coalesce(f.think,'unknown') AS think";
// Selected only when brands are needed. The joins it reads from are in TICKET_TABLES in either
// case, as BRAND_TERM also refers to ds.
const char* const TICKET_SCOPE = ",ds.payload AS payload,s.job AS scope_job,s.q AS scope_question";
// Left joins keep a ticket whose job, profile, account or sample is absent; the coalesce calls in
// TICKETS then supply the fallbacks. The open WHERE is completed by records.
const char* const TICKET_TABLES =
    " FROM request_cost r LEFT JOIN job j ON j.id=r.job LEFT JOIN request_profile f ON f.ticket=r.id"
    " LEFT JOIN account a ON a.id=r.account LEFT JOIN sample s ON s.id=r.sample"
    " LEFT JOIN dashboard_sample ds ON ds.sample=r.sample WHERE ";

// Yields the same column names as the ticket query, so one loop in records can read both. A usage
// that is not an object becomes NULL and is later read as an empty one.
const char* const DEMO_SAMPLES =
    "SELECT s.account,'采样' AS kind,s.state,NULL AS settled,"
    "CASE WHEN json_valid(s.info) AND json_type(s.info,'$.usage')='object' THEN json_extract(s.info,'$.usage') END"
    " AS usage,s.at AS created,s.id AS sample,s.platform AS name,'demo' AS provider,s.model,s.actual,"
    "CASE WHEN json_valid(s.config) THEN json_extract(s.config,'$.mode') END AS net,"
    "CASE WHEN json_valid(s.config) THEN json_extract(s.config,'$.thinking') END AS think,"
    "ds.payload AS payload,s.job AS scope_job,s.q AS scope_question"
    " FROM sample s JOIN job j ON j.id=s.job LEFT JOIN dashboard_sample ds ON ds.sample=s.id WHERE ";

// A first sieve in SQL. Rows with no payload or an unparsable one pass, and Assignment decides on
// them. A valid payload without the brand's key is dropped here, and so is one with no byBrand at
// all.
const char* const BRAND_TERM =
    "(ds.payload IS NULL OR NOT json_valid(ds.payload)"
    " OR EXISTS (SELECT 1 FROM json_each(ds.payload,'$.byBrand') WHERE key=?))";

struct Row {
  Json descriptive;  // the ten values of the key, in order
  // Held as Json so that a sum stays an integer until a float is added to it.
  Json sums[SUMS];
  // Taken from the first call of the row and written out only for fixture reports, whose key
  // includes the time and the sample.
  Json at, brands;
};

// The fixed prices of the demo answers; nothing is written back.
void demo_charge(Json& u, const Json& account, const Json& model) {
  // Without both token counts a charge already stored in u is left as it is.
  if (!u.contains("prompt_tokens") || !u.contains("completion_tokens")) return;
  const Json in = number(u["prompt_tokens"]), out = number(u["completion_tokens"]);
  // A missing search count is priced as zero, while one that is present but no number prevents the
  // demo charge.
  const Json& raw_searches = json::get(u, "search_calls");
  const Json searches = raw_searches.is_null() ? Json(0) : number(raw_searches);
  if (in.is_null() || out.is_null() || searches.is_null()) return;  // no demo charge, not an error
  // Prices are per million tokens, plus 0.002 a search. For an account other than -1, 1000 input
  // and 2000 output tokens with 3 searches cost (1000 * 2 + 2000 * 6) / 1000000 + 0.006 = 0.02
  // CNY.
  const bool dollars = account == -1;
  const double amount = (in.get<double>() * (dollars ? 1 : 2) + out.get<double>() * (dollars ? 4 : 6)) / 1000000.0 +
                        searches.get<double>() * 0.002;
  u["charge"] = Json{{"amount", amount}, {"currency", dollars ? "USD" : "CNY"},
                     {"basis", model == "W-A" ? "provider" : "custom"}};
}

// A charge the report can sum: an object with a number amount and text
// currency and basis; anything else stored counts as no charge.
bool usable(const Json& charge) {
  return charge.is_object() && !number(json::get(charge, "amount")).is_null() &&
         json::get(charge, "currency").is_string() && json::get(charge, "basis").is_string();
}

// The own brands a call concerns, for the brand filter and per-call rows.
class Assignment {
 public:
  explicit Assignment(db::Conn& c) : c_(c) {}

  // Tries the sources in order: the cached payload, then the sample's own profile, then the job's
  // snapshot. A row without a sample has no scope_job and concerns no brand.
  Json operator()(const Json& r) {
    const Json payload = db::read(r["payload"], Json::object());
    if (payload.is_object() && payload.contains("byBrand")) {
      Json keys = Json::array();
      // A byBrand that is not an object gives an empty list; it does not fall through to the
      // snapshot.
      if (payload["byBrand"].is_object())
        for (const auto& [k, v] : payload["byBrand"].items()) keys.push_back(k);
      return keys;
    }
    if (r["scope_job"].is_null()) return Json::array();
    auto profile = c_.execute("SELECT profile FROM sample_profile WHERE sample=?", {r["sample"]});
    const bool reidentified = profile.next();
    // Samples of a job share the entry (job, 0), so its snapshot is parsed once per report. A
    // re-identified sample has a catalogue of its own and needs its own entry, for example (7, 40)
    // for sample 40 of job 7.
    const Key key{r["scope_job"].get<std::int64_t>(), reidentified ? r["sample"].get<std::int64_t>() : 0};
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      const Json text = reidentified ? profile["profile"]
                                     : db::one(c_, "SELECT snapshot FROM job WHERE id=?", {r["scope_job"]})["snapshot"];
      const Json snap = db::read(text);
      Snapshot s{portfolio::memberships(snap), {}};
      const Json& questions = json::get(snap, "questions");
      // If an id occurs twice, emplace keeps the first question.
      if (questions.is_array())
        for (const Json& q : questions) s.questions.emplace(json::text_form(json::get(q, "id")), q);
      it = cache_.emplace(key, std::move(s)).first;
    }
    Json brands = Json::array();
    // Ids are compared in their text form on both sides; a question the catalogue does not hold
    // concerns no brand.
    auto q = it->second.questions.find(json::text_form(r["scope_question"]));
    if (q == it->second.questions.end()) return brands;
    for (const auto& group : it->second.groups)
      if (portfolio::in_scope(q->second, group.brand, group)) brands.push_back(std::to_string(group.brand));
    return brands;
  }

 private:
  using Key = std::pair<std::int64_t, std::int64_t>;  // (job, re-identified sample or 0)
  struct Snapshot {
    portfolio::Groups groups;
    std::unordered_map<std::string, Json> questions;
  };
  db::Conn& c_;
  std::map<Key, Snapshot> cache_;
};

void count(Row& row, const Json& r, const Json& u, const Json& charge) {
  Json* s = row.sums;
  auto grow = [&](Sum k, const Json& by) { s[k] = add(s[k], by); };
  grow(REQUESTS, 1);
  // An uncertain call is counted as failed as well as uncertain.
  if (r["state"] == "failed" || r["state"] == "uncertain") grow(FAILED, 1);
  if (r["state"] == "uncertain") grow(UNCERTAIN, 1);
  const Tokens t = tokens(u);
  const Json* counts[] = {&t.input, &t.output, &t.reasoning, &t.total};
  for (std::size_t i = 0; i < 4; ++i) {
    // An unknown figure adds nothing to the sum or to its KNOWN counter, so a reader can tell a
    // reported zero from a missing value.
    if (counts[i]->is_null()) continue;
    grow(Sum(INPUT + i), *counts[i]);
    grow(Sum(INPUT_KNOWN + i), 1);
  }
  if (json::truthy(json::get(u, "reasoning_observed")) || (!t.reasoning.is_null() && t.reasoning.get<double>() > 0))
    grow(REASON_OBSERVED, 1);
  const bool observed = json::truthy(json::get(u, "observed_searches")) || json::truthy(json::get(u, "search_observed"));
  if (observed) grow(SEARCH_OBSERVED, 1);
  const Json searches = number(json::get(u, "search_calls"));
  const Json& basis = json::get(u, "search_basis");
  // Searches count only with one of these bases; trigger counts go to their own sum and are not
  // mixed with SEARCH_CALLS.
  if (!searches.is_null() && (basis == "off" || basis == "reported" || basis == "trigger")) {
    grow(SEARCH_KNOWN, 1);
    grow(basis == "trigger" ? TRIGGERS : SEARCH_CALLS, searches);
    // Reported searches are evidence of a search by themselves. The check on observed keeps a
    // ticket from being counted twice.
    if (searches.get<double>() > 0 && basis == "reported" && !observed) grow(SEARCH_OBSERVED, 1);
  }
  if (!charge.is_null()) {
    grow(CHARGED, 1);
    grow(AMOUNT, charge["amount"]);
  }
}

}  // namespace

Json demo_call_charge(Json& u, const Json& account, const Json& model, const Json& net) {
  // Must come before pricing: with search off the count becomes zero, so no searches are charged.
  if (net == "off") {
    u["search_calls"] = 0;
    u["search_basis"] = "off";
  }
  demo_charge(u, account, model);
  Json charge = saved_charge(u, nullptr);
  return usable(charge) ? charge : Json();
}

Json records(db::Conn& c, std::int64_t p, std::int64_t start, std::int64_t end, std::int64_t brand, bool workspace,
             bool fixture) {
  const bool demo = json::truthy(db::one(c, "SELECT demo FROM project WHERE id=?", {p})["demo"]);
  // A demo project is reported alone, whatever scope was asked for.
  if (demo) workspace = false;
  const bool scoped = fixture || brand;

  std::string sql = demo ? DEMO_SAMPLES : std::string(TICKETS) + (scoped ? TICKET_SCOPE : "") + TICKET_TABLES;
  const char* time = demo ? "s.at" : "r.created";
  // Values are bound by position, so each push_back has to follow the order in which its
  // placeholder is appended to sql.
  db::Args args;
  if (workspace) {
    sql += "(j.p IN (SELECT id FROM project WHERE demo=0) OR r.job IS NULL)";
  } else {
    sql += "j.p=?";
    args.push_back(p);
  }
  // The window includes start and excludes end, and a zero leaves that side open: 100 to 200 takes
  // 100 and 199 but not 200.
  if (start) {
    sql += std::string(" AND ") + time + ">=?";
    args.push_back(start);
  }
  if (end) {
    sql += std::string(" AND ") + time + "<?";
    args.push_back(end);
  }
  const std::string brand_key = std::to_string(brand);
  if (brand) {
    sql += std::string(" AND ") + BRAND_TERM;
    args.push_back(brand_key);
  }

  Assignment assigned(c);
  std::vector<Row> rows;
  std::unordered_map<std::string, std::size_t> index;
  auto cur = c.execute(sql, args);
  while (std::optional<Json> fetched = cur.fetchone()) {
    const Json& r = *fetched;
    Json brands = scoped ? assigned(r) : Json::array();
    // Settles the rows that BRAND_TERM let through undecided.
    if (brand && std::find(brands.begin(), brands.end(), Json(brand_key)) == brands.end()) continue;
    Json u = db::read(r["usage"], Json::object());
    if (!u.is_object()) u = Json::object();
    // The demo branch may rewrite u, and count below must see the result, such as searches set to
    // zero.
    Json charge = demo ? demo_call_charge(u, r["account"], r["model"], r["net"]) : saved_charge(u, r["settled"]);
    if (!usable(charge)) charge = nullptr;

    Json descriptive{r["account"], r["name"], r["provider"], r["model"],
                     r["actual"],  r["net"],  r["think"],    r["kind"],
                     charge.is_null() ? Json("") : charge["currency"],
                     charge.is_null() ? Json("unknown") : charge["basis"]};
    Json key = descriptive;
    // Time and sample in the key split the report into rows per call.
    if (fixture) {
      key.push_back(r["created"]);
      key.push_back(r["sample"]);
    }
    // rows.size() is the position a new row will take; for a known key emplace ignores it and
    // returns the position stored before.
    auto [at, fresh] = index.emplace(json::dump(key), rows.size());
    if (fresh) {
      Row row{std::move(descriptive), {}, r["created"], std::move(brands)};
      // Default Json values are null, so the sums are set to zero before count adds to them.
      for (Json& s : row.sums) s = 0;
      rows.push_back(std::move(row));
    }
    count(rows[at->second], r, u, charge);
  }

  Json out = Json::array();
  static const char* const NAMES[DESCRIPTIVE] = {"account", "name", "provider", "model", "actual",
                                                "net",     "think", "kind",    "currency", "basis"};
  // Rows leave in the order in which their keys were first met.
  for (Row& row : rows) {
    Json o = Json::object();
    for (std::size_t i = 0; i < DESCRIPTIVE; ++i) o[NAMES[i]] = std::move(row.descriptive[i]);
    for (std::size_t i = 0; i < SUMS; ++i) o[std::string(SUM_KEYS[i])] = std::move(row.sums[i]);
    if (fixture) {
      o["at"] = std::move(row.at);
      o["brands"] = std::move(row.brands);
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tav::usage
