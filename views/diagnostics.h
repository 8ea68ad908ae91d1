// tav::diagnostics — reviewers' records about a project's registered pages
// (site rows of type "page"): content changes with the questions to watch,
// verdicts on whether a cited page supports an answer, the answer and page
// alignment view with its passage suggestions, the per-sample judgement
// summary of the dashboard and the judge prompt profile.
//
// No function keeps state between calls, starts a thread or takes a lock.
// The actions (record_change, review_source) open their own write
// transaction ("BEGIN IMMEDIATE") and validate inside it, so a refusal leaves
// nothing behind; alignment opens one deferred read transaction. Functions
// taking a connection run inside the caller's transaction. Any thread may
// call any function. Refusals are ValueError with a finished sentence (the
// server answers 400); database failures pass through unchanged.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/db.h"
#include "store/schema.h"  // SCHEMA: content_change, source_review, four indexes

namespace tav::diagnostics {

// ------------------------------------------------------------ vocabulary --

// The figures a content change may watch.
inline const std::set<std::string> METRICS = {"mention", "rec", "cite", "pageCite"};
// The four verdict kinds: verbatim quotation, the wording agrees, no support
// found, snapshot missing.
inline constexpr const char* VERBATIM = "逐字引用";
inline constexpr const char* AGREES = "表述相符";
inline constexpr const char* UNSUPPORTED = "未找到支持";
inline constexpr const char* NO_SNAPSHOT = "缺少快照";
inline const std::set<std::string> SOURCE_KINDS = {VERBATIM, AGREES, UNSUPPORTED, NO_SNAPSHOT};

// -------------------------------------------------------- content changes --

// The "content_change" action. Checks, first failure wins: p (num, writable),
// site (num; a page site of the project, else "记录不存在或不属于当前项目"),
// at (num 1..now()), days (num 1..180), note (text, 500), token (text, 180),
// metric (exactly a member of METRICS, else
// "请选择提及、推荐或目标引用作为观察指标"), questions and controls
// (question_ids; an absent "controls" is empty, null is refused), then
// "至少选择一个改动相关问题，对照问题须另选" (no related id, or an id on both
// lists) and "所选问题不属于当前项目". A token already used in the project
// with the same seven values returns that record's id and writes nothing;
// with other values: "该操作已记录，请重新打开新增窗口". Returns {"id"}.
Json record_change(const Json& d);

// The distinct ids of a JSON list of question ids, ascending. Every element
// must be a JSON integer above 0 (no booleans, floats or texts), else
// "请从当前项目的问题库选择问题". No upper bound: an id beyond every question
// (even past the signed 64-bit range) is kept as it is and fails the
// project check later.
std::vector<std::uint64_t> question_ids(const Json& values);

// The project's records, newest `at` first, then the later insert first:
// {"id","site","at","note","metric","questions","controls","days"} with the
// two lists decoded. Reads inside the caller's transaction.
Json changes(db::Conn& c, std::int64_t project);

// ---------------------------------------------------------- source review --

// The "source_review" action. Checks, first failure wins: kind (a member of
// SOURCE_KINDS, else "请选择核对结论", before the database is opened); p
// (num, writable); sample (num, get_sample); site (num; a registered page the
// sample cites, else "该回答没有引用登记的这个页面"); revision (a JSON integer
// equal to the pair's newest verdict id, 0 for none, else
// "已有更新的核对结果，请重新打开原文"); visit (the id of prior_page at the
// answer time, null/absent for none, integers only, else
// "快照已更新，请重新打开来源对照"); "该结论与可用的历史快照不一致" ("缺少快照"
// exactly when there is no snapshot); answer_quote (text 1000, required
// unless "缺少快照"), page_quote (text 1000, required for "逐字引用" and
// "表述相符"), note (text 500); "请保留回答和快照中能逐字核对的原句" (a non-empty
// quote not contained, case-sensitively, in its body); and for "逐字引用"
// "逐字引用需从两侧选取同一段至少四字符的文字" (quotes differ or fewer than 4
// code points). Appends one source_review row; returns {"id"}.
Json review_source(const Json& d);

// The sample {"id","body","refs","at","state"} of a job of `project`.
// "记录不存在或不属于当前项目" when there is none; "只有已收到的有效回答可核对来源"
// unless its state is "done".
Json get_sample(db::Conn& c, std::int64_t project, std::int64_t sid);

// A registered page of the project paired with the cited link that has its
// page key.
struct PageMatch {
  Json page;  // {"id","url"} of the site row
  Json link;  // the first cited link record of that key
};
struct Registered {
  std::vector<PageMatch> matches;  // ascending page id; pages sharing a key each match
  std::int64_t unregistered = 0;   // distinct cited keys no registered page has
};

// Matches the cited links of `refs` (a decoded link list; anything but a list
// counts as no links, items that are not objects or not cited are skipped)
// with the project's registered pages by page key.
Registered registered(db::Conn& c, std::int64_t project, const Json& refs);

// The stored `refs` column as a list: empty for null, empty text, malformed
// JSON or anything that is not a list. Never raises.
Json stored_refs(const Json& column);

// The page key of an address: evidence::normurl's form with every trailing
// "/" of the path removed ("/" when nothing is left). Empty for a non-text or
// an unusable address. Never raises.
std::string page_key(const Json& raw);

// The snapshot of page `site` at time `at`: its newest visit at or before
// `at` (inclusive; the larger id of equal times) with no error, a status of
// 200..299 and a body not blank after SQLite's trim, as
// {"id","at","title","body","final"}; nullopt when none or when `at` is null
// (then nothing is read).
std::optional<Json> prior_page(db::Conn& c, std::int64_t site, const Json& at);

// ----------------------------------------------------- judgement summaries --

// Sample id -> {"count","method","at"} of the sample's audit rows (method
// and at of the row with the largest id). Samples without audit rows have no
// entry; an empty list runs no statement. Ids are queried in statements of
// at most 500 parameters. Reads inside the caller's transaction.
std::map<std::int64_t, Json> judgement_meta(db::Conn& c, const std::vector<std::int64_t>& ids);

// The judge profile stored as a claim's "judgeProfile": compact JSON
// [account_id, requested, actual or "" when null or empty, the first 12 hex
// digits of SHA-256 over the prompt's text before its first line feed].
std::string judge_profile(std::string_view prompt, const Json& requested, const Json& actual,
                          std::int64_t account_id);

// -------------------------------------------------------- alignment view --

// The source alignment document of sample `sid` of `project`:
// {"sample","at","rows","unregistered"}, one row per cited registered page in
// ascending site id: {"site","url","visit","at","title","final","redirected",
// "suggestions","sampleExcerpts","pageExcerpts","reviews"} (reviews newest
// first). Errors of get_sample pass through. One deferred read transaction.
Json alignment(std::int64_t project, std::int64_t sid);

// ------------------------------------------------------ passage matching --

// Up to `limit` passages of `body` in body order: pieces cut after 。！？!?,
// after a "." followed by white space or the end, and at runs of line feeds;
// trimmed; pieces of 5 code points or fewer and pieces starting with an
// address (or "[n]" and an address) dropped; the rest cut to 650 code points.
std::vector<std::string> passages(std::string_view body, std::size_t limit);

// The term set of a sentence after full case folding: ASCII letter and digit
// runs whole, CJK (U+3400..U+9FFF) runs as their two-character pieces.
std::set<std::string> words(std::string_view sentence);

// Up to three suggestions {"answer","page","verbatim","marker"}, best first,
// each with a different answer passage: answer passages (at most 40) paired
// with page passages (at most 80) that match verbatim or share at least 3
// terms at a score of at least 0.16. `raw_markers` is the cited link's
// "markers" (numbers or digit texts; anything else counts as none).
Json suggestions(std::string_view answer, std::string_view page, const Json& raw_markers);

}  // namespace tav::diagnostics
