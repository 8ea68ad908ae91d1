// Name keys, catalogue capture, the process-wide index cache, the catalogue
// name index with its name resolution, and candidate entries. The position
// view and review reach the index through _catalog; the list and first-choice
// scans resolve every name they find through Catalog::resolve and _item.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <memory>
#include <mutex>

#include "analysis/analysis.h"
#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "base/errors.h"
#include "base/num.h"
#include "store/db.h"

namespace tav::positions {

using namespace detail;

// -------------------------------------------------------------- keys --

namespace {

std::string make_key(std::string_view s);

// The scans key the same few names again and again (a candidate is resolved,
// then keyed for its entry; a brand cell is keyed per row), and a key of a
// non-ASCII name costs several ICU passes: recent keys are kept per thread.
struct KeySlot {
  std::string input;
  std::string key;
  bool used = false;
};
constexpr std::size_t KEY_SLOTS = 256;

}  // namespace

std::string _key(std::string_view s) {
  // Allocated on first use: a thread-local array would be zeroed by the
  // start of every thread, also of threads that never key a name.
  thread_local std::unique_ptr<std::array<KeySlot, KEY_SLOTS>> slots;
  if (!slots) slots = std::make_unique<std::array<KeySlot, KEY_SLOTS>>();
  KeySlot& slot = (*slots)[std::hash<std::string_view>()(s) % KEY_SLOTS];
  if (slot.used && slot.input == s) return slot.key;
  std::string key = make_key(s);
  slot.input.assign(s);
  slot.key = key;
  slot.used = true;
  return key;
}

namespace {

std::string make_key(std::string_view s) {
  std::string t = analysis::norm(s);
  std::string out;
  out.reserve(t.size());
  bool pending_blank = false;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len;
    char32_t c = text::decode_one(t, i, len);
    if (is_ws(c)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out += ' ';
      pending_blank = false;
      // A typographic apostrophe is the plain one ("Marlowe’s" = "Marlowe's").
      if (c == U'\u2019' || c == U'\u2018') out += '\'';
      else out.append(t, i, len);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string _raw_key(std::string_view s) { return "x:" + _key(s); }

// ----------------------------------------------------------- capture --

const Json& _entries(const Json& snapshot) {
  static const Json empty = Json::array();
  if (!snapshot.is_object()) throw TypeError("catalogue snapshot must be a mapping");
  auto it = snapshot.find("entities");
  if (it == snapshot.end()) return empty;
  if (!it->is_array()) throw TypeError("catalogue snapshot entities must be a list");
  return *it;
}

std::vector<std::string> _strings(const Json& value) {
  Json v = value;
  if (v.is_string()) v = db::read(v, Json::array());
  std::vector<std::string> out;
  if (!v.is_array()) return out;  // null, missing, or JSON of something else: no texts
  for (const Json& item : v) {
    if (!item.is_string()) continue;
    const std::string& s = item.get_ref<const std::string&>();
    if (!text::strip(s).empty()) out.push_back(s);
  }
  return out;
}

namespace {

std::int64_t entity_id(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (auto i = json::as_int(v)) return *i;
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) >= -9.2e18 && std::trunc(d) <= 9.2e18)
      return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    auto n = parse_int(s);
    if (n && *n >= std::numeric_limits<std::int64_t>::min() && *n <= std::numeric_limits<std::int64_t>::max())
      return static_cast<std::int64_t>(*n);
    throw ValueError("invalid literal for int() with base 10: '" + s + "'");
  }
  throw ValueError("entity id is not an integer: " + json::dump(v));
}

}  // namespace

Records _records(const Json& snapshot) {
  Records out;
  for (const Json& e : _entries(snapshot)) {
    if (!e.is_object()) throw TypeError("catalogue entity must be a mapping");
    Record r;
    if (!e.contains("id")) throw KeyError("id");
    r.eid = entity_id(e["id"]);
    r.kind = e.contains("kind") ? e["kind"] : Json("brand");
    r.parent = e.contains("parent") ? e["parent"] : Json();
    if (!e.contains("name")) throw KeyError("name");
    if (!e["name"].is_string()) throw TypeError("catalogue entity name must be a text");
    r.name = e["name"].get<std::string>();
    r.aliases = _strings(json::get(e, "aliases"));
    r.excludes = _strings(json::get(e, "exclusions"));
    out.push_back(std::move(r));
  }
  return out;
}

// ------------------------------------------------------- index cache --

namespace {

std::size_t hash_records(const Records& records) {
  std::size_t h = records.size();
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  std::hash<std::string> hs;
  std::hash<Json> hj;
  for (const Record& r : records) {
    mix(std::hash<std::int64_t>()(r.eid));
    mix(hj(r.kind));
    mix(hj(r.parent));
    mix(hs(r.name));
    mix(r.aliases.size());
    for (const auto& a : r.aliases) mix(hs(a));
    mix(r.excludes.size());
    for (const auto& x : r.excludes) mix(hs(x));
  }
  return h;
}

// The six entity fields that capture reads, as they stand in a snapshot
// (absent fields apart from null ones). Snapshots whose raw fields are equal
// give equal records, so a cached index can be found by its raw fields
// without parsing any alias text; records equal through different spellings
// (JSON text with other blanks, say) still meet in the records lookup.
constexpr std::array<const char*, 6> RAW_FIELDS{"id", "kind", "parent", "name", "aliases", "exclusions"};
using RawEntity = std::array<std::optional<Json>, 6>;

struct RawCatalog {
  std::size_t hash = 0;
  std::vector<RawEntity> entities;
  // The entities list exactly as given: the snapshots of one job are copies
  // of one text, so most lookups find an equal list, and comparing it whole
  // costs far less than hashing its fields (no field lookups, no hashing).
  Json list = Json::array();
};

// The snapshot's entities list when it has one, else nullptr.
const Json* entity_list(const Json& snapshot) {
  if (!snapshot.is_object()) return nullptr;
  auto it = snapshot.find("entities");
  return it != snapshot.end() && it->is_array() ? &*it : nullptr;
}

// The hash of a snapshot's raw fields, or nullopt when the snapshot is not
// of the shape capture accepts (capture then reports why).
std::optional<std::size_t> raw_hash(const Json& snapshot) {
  if (!snapshot.is_object()) return std::nullopt;
  auto it = snapshot.find("entities");
  if (it == snapshot.end()) return std::size_t{0};
  if (!it->is_array()) return std::nullopt;
  std::size_t h = it->size();
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  std::hash<Json> hj;
  for (const Json& e : *it) {
    if (!e.is_object()) return std::nullopt;
    for (const char* f : RAW_FIELDS) {
      auto v = e.find(f);
      mix(v == e.end() ? 0x51u : hj(*v));
    }
  }
  return h;
}

bool raw_equal(const RawCatalog& raw, std::size_t hash, const Json& snapshot) {
  if (raw.hash != hash) return false;
  static const Json none = Json::array();
  auto it = snapshot.find("entities");
  const Json& list = it == snapshot.end() ? none : *it;
  if (list.size() != raw.entities.size()) return false;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const Json& e = list[k];
    for (std::size_t f = 0; f < RAW_FIELDS.size(); ++f) {
      auto v = e.find(RAW_FIELDS[f]);
      const auto& stored = raw.entities[k][f];
      if ((v == e.end()) != !stored.has_value()) return false;
      if (stored && *stored != *v) return false;
    }
  }
  return true;
}

RawCatalog raw_of(const Json& snapshot, std::size_t hash) {
  RawCatalog raw{hash, {}};
  auto it = snapshot.find("entities");
  if (it == snapshot.end()) return raw;
  raw.list = *it;
  for (const Json& e : *it) {
    RawEntity r;
    for (std::size_t f = 0; f < RAW_FIELDS.size(); ++f) {
      auto v = e.find(RAW_FIELDS[f]);
      if (v != e.end()) r[f] = *v;
    }
    raw.entities.push_back(std::move(r));
  }
  return raw;
}

// Raw spellings remembered per cached index: a few suffice, since the
// snapshots of one job are copies of one text.
constexpr std::size_t RAWS_PER_ENTRY = 4;

struct CacheEntry {
  std::size_t hash;
  std::shared_ptr<const Records> records;
  std::shared_ptr<const Catalog> index;
  std::vector<std::shared_ptr<const RawCatalog>> raws;
};

struct Cache {
  std::mutex mu;
  std::list<CacheEntry> lru;  // most recently used first
};

Cache& cache() {
  static Cache c;
  return c;
}

void remember_raw(CacheEntry& e, std::shared_ptr<const RawCatalog> raw) {
  if (!raw) return;
  if (e.raws.size() >= RAWS_PER_ENTRY) e.raws.erase(e.raws.begin());
  e.raws.push_back(std::move(raw));
}

// The index of `records` through the cache; `raw`, when given, becomes a
// spelling by which the index is found next time.
std::shared_ptr<const Catalog> lexicon(const Records& records, std::shared_ptr<const RawCatalog> raw) {
  std::size_t h = hash_records(records);
  Cache& c = cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    for (auto it = c.lru.begin(); it != c.lru.end(); ++it) {
      if (it->hash == h && *it->records == records) {
        c.lru.splice(c.lru.begin(), c.lru, it);
        remember_raw(c.lru.front(), std::move(raw));
        return c.lru.front().index;
      }
    }
  }
  // Built outside the lock; two threads missing on equal records may both
  // build, the first stored stays and each uses the index it has.
  auto index = std::make_shared<const Catalog>(records);
  auto copy = std::make_shared<const Records>(records);
  std::lock_guard<std::mutex> lock(c.mu);
  for (auto& e : c.lru)
    if (e.hash == h && *e.records == records) return index;
  c.lru.push_front({h, std::move(copy), index, {}});
  remember_raw(c.lru.front(), std::move(raw));
  while (c.lru.size() > LEXICON_SIZE) c.lru.pop_back();
  return index;
}

}  // namespace

std::shared_ptr<const Catalog> _lexicon(const Records& records) { return lexicon(records, nullptr); }

std::shared_ptr<const Catalog> _catalog(const Json& snapshot) {
  // An entities list equal to a remembered one, compared whole.
  if (const Json* list = entity_list(snapshot)) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    for (auto it = c.lru.begin(); it != c.lru.end(); ++it) {
      for (const auto& raw : it->raws) {
        if (raw->list.size() != list->size() || raw->list != *list) continue;
        c.lru.splice(c.lru.begin(), c.lru, it);
        return c.lru.front().index;
      }
    }
  }
  // Then the raw fields: a hit needs no alias text parsed.
  auto h = raw_hash(snapshot);
  if (h) {
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    for (auto it = c.lru.begin(); it != c.lru.end(); ++it) {
      for (const auto& raw : it->raws) {
        if (!raw_equal(*raw, *h, snapshot)) continue;
        c.lru.splice(c.lru.begin(), c.lru, it);
        return c.lru.front().index;
      }
    }
  }
  Records records = _records(snapshot);
  return lexicon(records, h ? std::make_shared<const RawCatalog>(raw_of(snapshot, *h)) : nullptr);
}

// ------------------------------------------------------- name index --

namespace {

bool kind_equals(const Json& kind, std::string_view want) {
  return kind.is_string() && kind.get_ref<const std::string&>() == want;
}

// A parent as an integer id (integral numbers only).
std::optional<std::int64_t> parent_id(const Json& parent) {
  if (auto i = json::as_int(parent)) return i;
  if (parent.is_number_float()) {
    double d = parent.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

bool contains(const std::vector<std::int64_t>& ids, std::int64_t x) {
  return std::binary_search(ids.begin(), ids.end(), x);
}

void insert_id(std::vector<std::int64_t>& ids, std::int64_t x) {
  auto it = std::lower_bound(ids.begin(), ids.end(), x);
  if (it == ids.end() || *it != x) ids.insert(it, x);
}

char32_t first_cp(std::string_view s) {
  std::size_t len;
  return text::decode_one(s, 0, len);
}

char32_t last_cp(std::string_view s) {
  std::size_t i = s.size();
  while (i > 0 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) --i;
  if (i > 0) --i;
  std::size_t len;
  return text::decode_one(s, i, len);
}

bool ascii_alnum(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// Whether a key may hold a blank between a Chinese character and a Latin
// letter or digit: it holds a blank and a byte of a non-ASCII character.
// Most keys hold none, and this is what tells them cheaply.
bool may_join(const std::string& key) {
  if (key.find(' ') == std::string::npos) return false;
  // Eight bytes at a time: a byte of a non-ASCII character has its top bit.
  std::size_t k = 0;
  for (; k + 8 <= key.size(); k += 8) {
    std::uint64_t w;
    std::memcpy(&w, key.data() + k, 8);
    if (w & 0x8080808080808080ull) return true;
  }
  for (; k < key.size(); ++k)
    if (static_cast<unsigned char>(key[k]) >= 0x80) return true;
  return false;
}

// Code points stripped from both ends of the text after a brand name.
constexpr U32 REMAINDER_SEPARATORS = U" \t-\u2014:/\uff0f\uff08\uff09()";

const Resolution AMBIGUOUS{std::nullopt, std::nullopt, std::nullopt, true};

}  // namespace

Catalog::Catalog(const Records& records) {
  for (const Record& r : records) {
    Row row{r.kind, r.parent, {}};
    for (const auto& x : r.excludes) {
      std::string k = _key(x);
      // An empty exclusion key would occur in every name and hide the entity
      // from every lookup; it is dropped.
      if (!k.empty()) row.excludes.push_back(std::move(k));
    }
    rows_[r.eid] = std::move(row);
    auto enter = [&](const std::string& t) {
      std::string k = _key(t);
      auto [it, fresh] = aliases_.try_emplace(k);
      if (fresh) alias_order_.push_back(k);
      insert_id(it->second, r.eid);
    };
    enter(r.name);
    for (const auto& a : r.aliases) enter(a);
  }
  // A name with a blank between Chinese characters and digits or Latin
  // letters is also found without it ("超轻21" for "超轻 21"), where no name
  // of the catalogue is written so.
  const std::size_t written = alias_order_.size();
  for (std::size_t k = 0; k < written; ++k) {
    if (!may_join(alias_order_[k])) continue;
    std::string joined = analysis::joined_blanks(alias_order_[k]);
    if (joined.empty() || aliases_.count(joined)) continue;
    std::vector<std::int64_t> ids = aliases_.at(alias_order_[k]);
    aliases_.emplace(joined, std::move(ids));
    alias_order_.push_back(std::move(joined));
  }
  for (const std::string& k : alias_order_) {
    // An empty key cannot be filed under a first code point; it stays in
    // `aliases` only.
    if (k.empty()) continue;
    openers_[first_cp(k)].push_back(k);
    std::vector<std::int64_t> ids;
    for (std::int64_t x : aliases_.at(k))
      if (kind_is(x, "brand")) ids.push_back(x);
    if (ids.empty()) continue;
    brands_[first_cp(k)].push_back({k, text::length(k), std::move(ids)});
  }
  for (auto& [cp, list] : brands_)
    std::stable_sort(list.begin(), list.end(),
                     [](const BrandKey& a, const BrandKey& b) { return a.length > b.length; });
}

const std::vector<std::int64_t>* Catalog::aliases(const std::string& key) const {
  auto it = aliases_.find(key);
  return it == aliases_.end() ? nullptr : &it->second;
}

const std::vector<std::string>* Catalog::opening(char32_t first) const {
  auto it = openers_.find(first);
  return it == openers_.end() ? nullptr : &it->second;
}

const std::vector<Catalog::BrandKey>* Catalog::brands(char32_t first) const {
  auto it = brands_.find(first);
  return it == brands_.end() ? nullptr : &it->second;
}

bool Catalog::kind_is(std::int64_t eid, std::string_view kind) const {
  auto it = rows_.find(eid);
  return it != rows_.end() && kind_equals(it->second.kind, kind);
}

std::optional<std::int64_t> Catalog::parent_row(const Row& row) const {
  auto p = parent_id(row.parent);
  if (p && rows_.count(*p)) return p;
  return std::nullopt;
}

Resolution Catalog::identity(std::int64_t eid) const {
  auto it = rows_.find(eid);
  if (it == rows_.end()) throw KeyError(std::to_string(eid));
  const Row& row = it->second;
  Resolution r;
  r.entity = eid;
  r.brand = kind_equals(row.kind, "brand") ? std::optional<std::int64_t>(eid) : parent_row(row);
  if (kind_equals(row.kind, "model")) r.model = eid;
  return r;
}

std::vector<std::int64_t> Catalog::exact_key(const std::string& key, const std::string* context_key) const {
  std::vector<std::int64_t> hits;
  if (auto* ids = aliases(key)) {
    hits = *ids;
  } else if (may_join(key)) {
    // The name written with a blank the catalogue leaves out ("超轻 21" for
    // "超轻21").
    if (std::string joined = analysis::joined_blanks(key); !joined.empty())
      if (auto* j = aliases(joined)) hits = *j;
  }
  if (context_key) {
    static const std::vector<std::int64_t> none;
    const auto* scope = aliases(*context_key);
    if (!scope) scope = &none;
    std::erase_if(hits, [&](std::int64_t x) {
      auto p = parent_id(rows_.at(x).parent);
      return !((p && contains(*scope, *p)) || contains(*scope, x));
    });
  }
  std::erase_if(hits, [&](std::int64_t x) {
    for (const auto& ex : rows_.at(x).excludes)
      if (key.find(ex) != std::string::npos) return true;
    return false;
  });
  return hits;
}

std::vector<std::int64_t> Catalog::_exact(std::string_view value, std::string_view context) const {
  std::string key = _key(value);
  if (context.empty()) return exact_key(key, nullptr);
  std::string ck = _key(context);
  return exact_key(key, &ck);
}

Resolution Catalog::resolve(std::string_view raw, std::string_view context) const {
  return resolve_key(_key(raw), context);
}

Resolution Catalog::resolve_key(const std::string& key, std::string_view context) const {
  std::optional<std::string> ck;
  if (!context.empty()) ck = _key(context);

  // 1. The name or alias itself.
  auto hits = exact_key(key, ck ? &*ck : nullptr);
  if (hits.size() == 1) return identity(hits[0]);
  if (hits.size() > 1) return AMBIGUOUS;

  // 2. A brand name followed by one of its models; the longest brand key
  // that applies decides.
  if (!key.empty()) {
    if (const auto* list = brands(first_cp(key))) {
      for (const BrandKey& b : *list) {
        if (key.size() <= b.key.size() || key.compare(0, b.key.size(), b.key) != 0) continue;
        std::string_view rest = std::string_view(key).substr(b.key.size());
        if (ascii_alnum(last_cp(b.key)) && ascii_alnum(first_cp(rest))) continue;
        std::u32string rest32 = u32(rest);
        U32 model_text = strip_chars(rest32, REMAINDER_SEPARATORS);
        if (model_text.empty()) continue;
        std::vector<std::int64_t> models;
        for (std::int64_t x : _exact(utf8(model_text), b.key)) {
          if (!kind_is(x, "model")) continue;
          auto p = parent_id(rows_.at(x).parent);
          if (p && contains(b.ids, *p)) models.push_back(x);
        }
        if (models.size() == 1) return identity(models[0]);
        if (b.ids.size() == 1) return {std::nullopt, b.ids[0], std::nullopt, models.size() >= 2};
        return AMBIGUOUS;
      }
    }
  }

  // 3. The brand that the context names.
  if (ck) {
    std::vector<std::int64_t> brands_found;
    for (std::int64_t x : exact_key(*ck, nullptr))
      if (kind_is(x, "brand")) brands_found.push_back(x);
    if (brands_found.size() == 1) {
      bool model_elsewhere = false;
      for (std::int64_t x : exact_key(key, nullptr)) model_elsewhere = model_elsewhere || kind_is(x, "model");
      return {std::nullopt, brands_found[0], std::nullopt, model_elsewhere};
    }
    if (brands_found.size() > 1) return AMBIGUOUS;
  }
  return {};
}

// ------------------------------------------------------ candidate items --

namespace {

// The entry of `raw` resolved as `r`; `key`: the name key of `raw`, needed
// only when `r` names no entity.
Json entry_of(std::string_view raw, const std::string& key, const Resolution& r, std::int64_t start,
              std::string_view evidence) {
  auto opt = [](const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(); };
  const bool known = r.entity && *r.entity != 0;
  // Room for the members the table and first-choice scans add.
  Json e = json::record(ITEM_ROOM);
  json::put(e, "raw", std::string(raw));
  json::put(e, "entity", opt(r.entity));
  json::put(e, "brand", opt(r.brand));
  json::put(e, "model", opt(r.model));
  json::put(e, "key", known ? "e:" + std::to_string(*r.entity) : "x:" + key);
  json::put(e, "start", start);
  json::put(e, "end", start + static_cast<std::int64_t>(text::length(raw)));
  json::put(e, "evidence", std::string(evidence));
  json::put(e, "ambiguous", r.ambiguous);
  return e;
}

}  // namespace

Json _item(std::string_view raw, std::int64_t start, std::string_view evidence, const Catalog& cat,
           std::string_view context, const Json& override_id) {
  Resolution r;
  // Keyed once: for the resolution and for the key of an uncatalogued name.
  const std::string key = _key(raw);
  if (override_id.is_string() && override_id.get_ref<const std::string&>() == "auto") {
    r = cat.resolve_key(key, context);
  } else if (json::truthy(override_id)) {
    auto id = json::as_int(override_id);
    if (!id) throw KeyError(json::dump(override_id));
    r = cat.identity(*id);
  }
  return entry_of(raw, key, r, start, evidence);
}

namespace detail {

Json resolved_item(std::string_view raw, const Resolution& r, std::int64_t start, std::string_view evidence) {
  return entry_of(raw, r.entity && *r.entity != 0 ? std::string() : _key(raw), r, start, evidence);
}

}  // namespace detail

}  // namespace tav::positions
