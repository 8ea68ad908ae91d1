// Cited links of one answer: the canonical link key without tracking items
// and the merged link records with their citation markers. Called by
// parse_answer, site attribution and the diagnostics page keys.
#include <algorithm>
#include <unordered_map>

#include "analysis/answer_regex.h"
#include "analysis/evidence.h"
#include "analysis/sources.h"
#include "analysis/sources_internal.h"
#include "base/json_append.h"
#include "base/text.h"

namespace tav::evidence {

using answer_regex::Match;
using answer_regex::Regex;

// Reduces addresses to a canonical key and groups the sources of an answer by it. An address is
// normalised and loses its tracking query items, and the result, remembered per thread, is the
// identity of a link. link_records and link_records_of collect the sources and hand them to
// records_of, which merges those of equal key and then attaches citation markers, first from the
// reference list, then from footnote lines in the text. Records leave as JSON values through
// to_json or directly as text through append_open and dump.
const char* const FOOTNOTE_MARKER_PATTERN = "(?m)^\\s*\\[(\\d+)\\]\\s*:?\\s*(?:[^\\n]{0,180}?\\()?(https?://[^\\s)<>]+)";
// tracking_key restates this pattern by hand for ASCII keys, so both must change together, or
// ASCII and other keys would follow different rules.
const char* const TRACKING_KEY_PATTERN = "(?i)^(utm_[^=]*|gclid|fbclid)$";

namespace {

const Regex& tracking_re() {
  static const Regex re(TRACKING_KEY_PATTERN);
  return re;
}
const Regex& footnote_marker_re() {
  static const Regex re(FOOTNOTE_MARKER_PATTERN);
  return re;
}
const Regex& digits_re() {
  static const Regex re("\\d+");
  return re;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding of a query key: "+" is a space, "%XX" a byte, the bytes
// UTF-8 with bad sequences replaced.
std::string form_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') bytes += ' ';
    else if (c == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      // "%75tm_id" becomes "utm_id", since 7 * 16 + 5 = 117 is "u". An escape that is cut short or
      // has a non-hex digit stays as written.
      bytes += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
    } else bytes += c;
  }
  return text::sanitize(bytes);
}

// Whether a form-decoded query key names a tracking item. An ASCII key is
// told without the pattern by its rules: caseless "utm_" and no "=" after
// it, or caseless "gclid" or "fbclid" with at most one final line feed
// (where "$" also matches). Other keys go to the pattern, whose Unicode
// case rules then matter.
bool tracking_key(std::string_view key) {
  for (char c : key)
    if (static_cast<unsigned char>(c) >= 0x80) return tracking_re().search(key);
  auto same = [](std::string_view k, std::string_view lower) {
    if (k.size() != lower.size()) return false;
    for (std::size_t i = 0; i < k.size(); ++i)
      if ((k[i] >= 'A' && k[i] <= 'Z' ? k[i] - 'A' + 'a' : k[i]) != lower[i]) return false;
    return true;
  };
  // A bare "utm_" counts as tracking. An "=" can occur here only through decoding, because
  // link_key cuts the item at its first raw "=": "utm_a%3Db=1" yields the key "utm_a=b", which is
  // kept.
  if (key.size() >= 4 && same(key.substr(0, 4), "utm_")) return key.find('=', 4) == std::string_view::npos;
  if (!key.empty() && key.back() == '\n') key.remove_suffix(1);
  return same(key, "gclid") || same(key, "fbclid");
}

}  // namespace

namespace {

std::string link_key(std::string_view raw);

// The link key of `s`. The reference holds until the next call on the same
// thread.
const std::string& key_ref(std::string_view s) {
  // Long addresses bypass the memo and share one slot per thread, so a few huge ones do not fill
  // it.
  if (s.size() > 2048) {
    thread_local std::string long_key;
    return long_key = link_key(s);
  }
  thread_local sources::detail::Memo<std::string> memo;
  return memo.get(s, link_key);
}

// Returns a copy, for callers that keep the key beyond the next lookup.
std::string key_of_text(std::string_view s) { return key_ref(s); }

}  // namespace

std::string normurl(const Json& raw) {
  if (!raw.is_string()) return {};
  return key_of_text(raw.get_ref<const std::string&>());
}

namespace {

std::string link_key(std::string_view raw) {
  auto addr = sources::normalize_url(raw);
  if (!addr) return {};
  const std::string& url = addr->url;
  std::size_t q = url.find('?', url.find("://") + 3);
  if (q == std::string::npos) return url;
  std::string out = url.substr(0, q);
  std::string_view query = std::string_view(url).substr(q + 1);
  std::string kept;
  std::size_t i = 0;
  while (i <= query.size()) {
    std::size_t amp = query.find('&', i);
    std::string_view item = query.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
    if (!item.empty()) {
      // Decoding serves the test alone; the item is kept in its original spelling. An item without
      // "=" is a key as a whole.
      std::string key = form_decode(item.substr(0, item.find('=')));
      if (!tracking_key(key)) {
        if (!kept.empty()) kept += '&';
        kept.append(item);
      }
    }
    if (amp == std::string_view::npos) break;
    i = amp + 1;
  }
  // When no item is left the "?" goes too, so the address equals the same one without a query.
  if (!kept.empty()) out += "?" + kept;
  return out;
}

}  // namespace

namespace {

// The link records of the collected sources `found` of the sanitised answer
// `raw_text`. Markers go straight to the record of their link key; a key
// that no record has is dropped.
std::vector<Link> records_of(std::vector<sources::detail::Source> found, const Json& refs,
                             std::string_view raw_text) {
  std::vector<Link> out;
  out.reserve(found.size());
  std::unordered_map<std::string, std::size_t> index;
  for (sources::detail::Source& rec : found) {
    std::string key = key_of_text(rec.url);
    if (key.empty()) continue;
    auto it = index.find(key);
    if (it == index.end()) {
      // The index takes a copy of the key before the next lines move it away, and the position it
      // stores is the one push_back fills.
      index.emplace(key, out.size());
      Link link;
      link.url = std::move(key);
      link.host = std::move(rec.host);
      link.domain = std::move(rec.domain);
      link.title = std::move(rec.title);
      link.cited = rec.cited;
      link.types = std::move(rec.types);
      link.original = std::move(rec.url);
      out.push_back(std::move(link));
      continue;
    }
    // The first source of a key supplies host, domain, title and original address. Later ones can
    // only turn `cited` on and add evidence types not yet listed, compared by content because the
    // types are C string pointers.
    Link& stored = out[it->second];
    stored.cited = stored.cited || rec.cited;
    for (const char* t : rec.types) {
      bool has = false;
      for (const char* s : stored.types) has = has || std::string_view(s) == t;
      if (!has) stored.types.push_back(t);
    }
  }
  // Used only once `out` has stopped growing, so the pointers it returns stay valid. Empty keys
  // were never indexed, so an address without a key finds nothing.
  auto link_of = [&](std::string_view address) -> Link* {
    auto it = index.find(key_ref(address));
    return it == index.end() ? nullptr : &out[it->second];
  };
  if (refs.is_array()) {
    for (const Json& src : refs) {
      if (!src.is_object()) continue;
      const Json& ids = json::get(src, "citation_ids");
      if (!ids.is_array() || ids.empty()) continue;
      const Json& url = json::get(src, "url");
      Link* link = link_of(url.is_string() ? std::string_view(url.get_ref<const std::string&>()) : std::string_view());
      if (!link) continue;
      for (const Json& id : ids) {
        std::string t = json::text_form(id);
        // Only ids made up of digits become markers; others are skipped without dropping the rest
        // of the list.
        if (digits_re().fullmatch(t)) link->markers.push_back(std::move(t));
      }
    }
  }
  footnote_marker_re().each(
      raw_text,
      [&](const Match& m) {
        if (Link* link = link_of(m.group(2))) link->markers.emplace_back(m.group(1));
        return true;
      },
      answer_regex::Subject::VALID);
  for (Link& link : out) {
    // Sorting brings duplicates together for unique, as when list and footnote name the same
    // number. The order is that of text, so "10" comes before "2".
    std::sort(link.markers.begin(), link.markers.end());
    link.markers.erase(std::unique(link.markers.begin(), link.markers.end()), link.markers.end());
  }
  return out;
}

}  // namespace

// Text that is not a string yields no footnote markers, while the reference list can still supply
// some.
std::vector<Link> link_records(const Json& raw, const Json& refs, const Json& q) {
  std::vector<sources::detail::Source> found = sources::detail::collect_sources(raw, refs, q);
  return records_of(std::move(found), refs,
                    raw.is_string() ? text::sanitize(raw.get_ref<const std::string&>()) : std::string());
}

// `raw` must already be sanitised: it reaches the footnote search unchanged, and that search is
// told its subject is valid.
std::vector<Link> link_records_of(std::string_view raw, const Json& refs, std::string_view q) {
  return records_of(sources::detail::collect_sources_of(raw, refs, q), refs, raw);
}

// Takes the list by value so that its texts can be moved into the JSON. Member names and order
// must stay in step with append_open, which writes the same record as text.
Json to_json(std::vector<Link> links) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(links.size());
  for (Link& l : links) {
    Json types = Json::array();
    for (const char* t : l.types) types.push_back(t);
    Json markers = Json::array();
    for (std::string& m : l.markers) markers.push_back(std::move(m));
    Json rec = json::record(8);
    json::put(rec, "url", std::move(l.url));
    json::put(rec, "host", std::move(l.host));
    json::put(rec, "domain", std::move(l.domain));
    json::put(rec, "title", std::move(l.title));
    json::put(rec, "cited", l.cited);
    json::put(rec, "evidenceTypes", std::move(types));
    json::put(rec, "original", std::move(l.original));
    json::put(rec, "markers", std::move(markers));
    out.push_back(std::move(rec));
  }
  return out;
}

// Leaves the object open so that a caller can append members of its own before the closing brace,
// as summary_text does with owner, target and objects. `no_types`, when not empty, stands in as
// the single evidence type of a record that has none.
void append_open(std::string& out, const Link& l, std::string_view no_types) {
  out += "{\"url\":";
  json::append_text(out, l.url);
  out += ",\"host\":";
  json::append_text(out, l.host);
  out += ",\"domain\":";
  json::append_text(out, l.domain);
  out += ",\"title\":";
  json::append_text(out, l.title);
  out += l.cited ? ",\"cited\":true,\"evidenceTypes\":[" : ",\"cited\":false,\"evidenceTypes\":[";
  for (std::size_t i = 0; i < l.types.size(); ++i) {
    if (i) out += ',';
    json::append_text(out, l.types[i]);
  }
  if (l.types.empty() && !no_types.empty()) json::append_text(out, no_types);
  out += "],\"original\":";
  json::append_text(out, l.original);
  out += ",\"markers\":";
  json::append_list(out, l.markers);
}

std::string dump(const std::vector<Link>& links) {
  std::string out = "[";
  for (const Link& l : links) {
    // The opening bracket alone is one character, so a longer text means a record precedes this
    // one.
    if (out.size() > 1) out += ',';
    append_open(out, l);
    out += '}';
  }
  out += ']';
  return out;
}

Json links(const Json& raw, const Json& refs, const Json& q) { return to_json(link_records(raw, refs, q)); }

}  // namespace tav::evidence
