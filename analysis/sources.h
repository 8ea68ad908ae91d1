// tav::sources — the web sources an answer cites: canonical addresses
// (normalize_url), registrable site domains from the Public Suffix List
// (site_domain) and the de-duplicated source records of one answer (collect).
// Called by tav::evidence (cited links, site attribution) and the diagnostics
// page keys through tav::evidence::normurl.
//
// Threads: every function may run on any number of threads at once. The only
// shared state is the suffix rule set (loaded once per process on first need)
// and the registrable-domain cache (16,384 hosts, least recently used dropped
// first); both are guarded internally.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.h"

namespace tav::sources {

// ------------------------------------------------------ address canonical --

// A usable web address: `url` = lower-case scheme "http"/"https", "://", the
// canonical host (IPv6 in brackets), ":port" only when given and not the
// scheme's default, the path ("/" when empty) and "?query" when the query is
// not empty; never a fragment. Path and query are copied unchanged. `host` is
// the canonical host alone: lower-case ASCII, no brackets, no port.
struct Address {
  std::string url;
  std::string host;
  bool operator==(const Address&) const = default;
};

// The canonical form of `value`, or nullopt when it is no usable web address.
// Only text of at most 8,192 code points is considered; it is trimmed, HTML
// character references are decoded once, and then it must be an http(s)
// address with a host and no user information, a port of ASCII digits in
// 0..65535, a host that passes IDNA 2003 ToASCII (unassigned code points
// allowed, no STD3 rules) and the LDH label rule, or an IPv4/IPv6 literal
// (canonical RFC 5952 text). Bracketed IPv4 and "future" literals ("[v1.x]")
// are refused. Never throws, never logs.
std::optional<Address> normalize_url(const Json& value);
std::optional<Address> normalize_url(std::string_view value);
inline std::optional<Address> normalize_url(const std::string& value) {
  return normalize_url(std::string_view(value));
}
inline std::optional<Address> normalize_url(const char* value) { return normalize_url(std::string_view(value)); }

// The canonical text of an IP address literal (IPv4 dotted quad without
// leading zeros; IPv6 in RFC 5952 form with an optional "%zone" kept as
// given), or nullopt when `host` is no such literal. No brackets.
std::optional<std::string> ip_literal(std::string_view host);

// --------------------------------------------------------- site domains --

// The three rule sets of the suffix list, lower-case ASCII (IDNA-converted).
struct SuffixRules {
  std::unordered_set<std::string> exact;       // plain rules
  std::unordered_set<std::string> wild;        // "*.x" stored as "x"
  std::unordered_set<std::string> exceptions;  // "!x" stored as "x"
};

// A failed load of the suffix list (missing or unreadable file, damaged gzip
// data, malformed UTF-8, a rule the IDNA conversion refuses). what() names the
// file and the cause.
struct SuffixListError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a gzip-compressed Public Suffix List. Throws SuffixListError.
SuffixRules load_suffix_rules(const std::filesystem::path& path);

// Where the list is looked for: "public_suffix_list.dat.gz" in the directory
// of the shared library that holds this module.
std::filesystem::path suffix_list_path();

// The process-wide rule set, loaded from suffix_list_path() on the first
// successful call and returned from then on without reading the file again.
// A failed load caches nothing and throws SuffixListError (the next call tries
// again).
const SuffixRules& suffix_rules();

// The registrable domain of `host` (the public suffix plus one label; the
// host itself when it is no longer than its suffix). IP literals come back
// unchanged without loading the list. No normalisation: callers pass the
// `host` of normalize_url. Cached (16,384 hosts). Throws SuffixListError when
// the list cannot be loaded.
std::string site_domain(const std::string& host);

// The same computation over given rules (no cache, no file).
std::string registrable_domain(const std::string& host, const SuffixRules& rules);

// Loads the list once and logs a warning when that fails; for the server's
// start so that a broken installation shows in the log. Returns whether the
// list is usable.
bool preload_suffix_rules();

// ---------------------------------------------------- cited-source records --

// The answer text without reasoning blocks ("<think>…</think>", to the end
// when never closed) and without any exact occurrence of `question` (when set).
std::string visible_text(const Json& answer, const Json& question);

// The links of `text` in reading order, repeats kept: first the Markdown link
// targets (images give none), then the bare addresses of the text with the
// Markdown links blanked out, trailing ".,;:!?*" removed and unbalanced
// closing ")" / "]" cut.
std::vector<std::string> visible_urls(std::string_view text);

// The source records of one answer, in order of first recording: the
// provider sources (`refs`, items that are not mappings skipped), then links
// of footnote definitions marked in the body, then the other links of the
// visible text. Each record is {"url", "host", "domain", "title", "cited",
// "evidenceTypes"}. Raises nothing of its own; SuffixListError passes through.
Json collect(const Json& answer, const Json& refs, const Json& question = "");

// The patterns behind collect, for the evidence code and tests.
extern const char* const URL_PATTERN;
extern const char* const MARKDOWN_LINK_PATTERN;
extern const char* const THINK_PATTERN;
extern const char* const CITATION_ID_PATTERN;
extern const char* const FOOTNOTE_DEFINITION_PATTERN;

namespace testing {
// Points suffix_rules() at another file (nullopt: the default place) and
// empties both caches. Test-only.
void set_suffix_list_path(std::optional<std::filesystem::path> path);
}  // namespace testing

}  // namespace tav::sources
