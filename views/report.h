// tav::report — the read-only documents of the web workspace: the workspace
// state (full, incremental or warming form) behind GET /api/state, one
// sample's detail (GET /api/sample), a watched article or page visit
// (GET /api/material), the rows of a report export (action "export_rows")
// and the job rows of the state document.
//
// Nothing here writes a row or keeps state between calls. The documents open
// their own read transactions (db::db without write) on the calling request
// thread; job_rows runs inside its caller's. Any number of calls may run at
// once from any threads. Key order is part of every document's format.
// Errors: ValueError (or KeyError) with the user message, answered 400 by
// the server; database errors and malformed JSON columns pass through.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "store/db.h"
#include "views/dashboard.h"

namespace tav::report {

// ------------------------------------------------------------------- state --

// The project a state request without one shows: the demo project, else
// the lowest id (one row, or none without projects).
inline constexpr const char* DEFAULT_PROJECT = "SELECT id FROM project ORDER BY demo DESC,id LIMIT 1";

// Missing payloads above which a background poll gets the warming form.
inline constexpr std::int64_t WARMING_THRESHOLD = 64;

// The workspace state and, with `encoded_samples`, the changed samples as
// one byte string of payload JSON texts joined by "," (no brackets) that the
// server splices in as the last key "samples".
struct State {
  Json doc;
  std::string samples;
};

// The workspace state of project `p` (a decimal text or integer; a false
// value takes the demo project, else the lowest id). `previous` is the
// dashboard cursor the browser sent back. Forms:
// - warming (only when `background` and more than WARMING_THRESHOLD of the
//   project's payloads are missing): {"warming": true, "project", "pending"};
//   a background poll with at least one missing payload also queues the
//   project for the summary thread (dashboard::request_warm);
// - delta (a valid cursor and no change outside samples and jobs):
//   credentialsError, project, cursor, delta, samples, removed, jobs,
//   accounts, judgePending;
// - full: those nine, then contentChanges, telemetry, release, probes,
//   catalogHistory, editions, schedules, version, projects, catalog, sites,
//   visits, events, articles, rule, eventSamples, modelCatalog, channelNames.
// With `encoded_samples` the doc has no "samples" key and State::samples holds
// the payloads; otherwise "samples" is the list of payload objects in place.
// The cursor, the feed, the jobs and every list come from one read
// transaction. Accounts list only the known `account` columns with models,
// prices and limits decoded, then "key_set" (a non-empty stored key) and
// "queueHint"; no key ever enters the document. An unreadable credential file
// is reported in credentialsError, not raised.
// Refusals: a `p` that is no decimal integer, ValueError "invalid literal for
// int() with base 10: '<p>'"; a missing project (or none at all),
// db::MISSING.
State state(const Json& p = nullptr, const std::optional<std::string>& previous = std::nullopt,
            bool background = false, bool encoded_samples = false);

// The same document for a reply that is written while it is read: the
// changed samples stay in the database as a planned feed. `write` gets the
// document without "samples" and, inside the second read transaction (the
// snapshot the cursor and every list came from), the feed, whose
// FeedStream::write hands the payload texts joined by "," on in order; for
// the warming form it gets the three keys and no feed, after the first
// transaction. Errors as for the form above; an error of `write` passes
// through after the transaction is rolled back, dashboard::StalePlan
// included: a caller that has sent nothing yet asks again.
using StateWriter = std::function<void(Json& doc, const dashboard::FeedStream* samples)>;
void state(const Json& p, const std::optional<std::string>& previous, bool background, const StateWriter& write);

// The jobs of project `p` whose dashboard_job revision is above `since`
// (every job for 0), newest created first, then larger id: {id, name,
// created, paused, config (parsed, null when empty or not JSON), billing,
// pauseReason, budget[, followup]}. billing is {} without cost tickets, else
// {job, requests, amount, estimated, unpriced, charges: [{currency, basis,
// amount}] in the order first met by ticket id, unknownCharges[,
// uncertainCharges]}. A ticket whose usage is not JSON, or whose charge
// lacks currency, basis or a numeric amount, counts under unknownCharges
// (bad JSON is logged with its id); uncertainCharges, present when not 0,
// counts those of them whose call ended without an outcome (state
// "uncertain": they may have been charged), and uncertainReserve, present
// when any of those unsettled tickets holds a reserve, sums those reserves
// (what amount keeps counting for them). In the demo project, whose
// calls were never metered, billing is read from each job's samples instead
// (each sample one call, priced by usage::demo_call_charge as the usage
// report prices it; amount sums the CNY charges; a sample without a charge
// counts as estimated, unpriced and unknown). Runs inside the caller's
// transaction.
Json job_rows(db::Conn& c, std::int64_t p, std::int64_t since = 0);

// The jobs' billing summaries are kept in memory between reads, each while
// its job's dashboard_job revision holds (and, in the demo project, the
// project's newest sample revision). keep_billing reads those of project
// `p` that are not kept, inside the caller's transaction. The table outlives
// the process like the feed's plan table: save_billing writes it whole to
// `path` (fs::atomic_write) under its database's epoch, false when it has
// not changed since it was last written; load_billing takes a file written
// under `written_under` (the epoch this start replaced) whose revisions the
// database has all handed out, and returns the summaries taken, nullopt for
// a missing, damaged or another database's file (a table taken is to be
// written again at once, under this start's epoch).
// std::system_error from the file.
void keep_billing(db::Conn& c, std::int64_t p);
bool save_billing(const std::filesystem::path& path);
std::optional<std::size_t> load_billing(db::Conn& c, const std::filesystem::path& path,
                                        const std::string& written_under);

// ---------------------------------------------------------------- material --

// Kind "article": the article row of project `p` with "hint" (its marked
// complaint sentence or null). Any other kind: the visit `i` of a site of
// `p` with "previous" ({at, title, body, final} of the latest earlier visit
// of that site without error, or null). Not of the project: db::MISSING.
Json material(std::int64_t p, const std::string& kind, std::int64_t i);

// ------------------------------------------------------------------ detail --

// The detail document of sample `sid` of project `p`: the sample row with
// its JSON columns parsed, judgeTask, entities, candidates, the observation
// fields, position (done only), cost tickets (each with the time it was
// opened, `created`, so a call that left no audit row is still dated), ownTone (done only),
// reasoningEvidence, attempts, audit, analysisHistory and revision. The
// snapshot in force is the sample's re-identification profile, else its
// job's snapshot. A sample whose question its snapshot lacks reads an empty
// question record (logged once). Not of the project: db::MISSING.
Json detail(std::int64_t p, std::int64_t sid);

// ------------------------------------------------------------------ export --

inline constexpr const char* EXPORT_COUNT = "每批可导出 1 至 40 条";
inline constexpr const char* EXPORT_CURSOR_INVALID = "报告版本无效";
inline constexpr const char* EXPORT_CURSOR_STALE = "项目数据版本已变更，请刷新后重新导出";
inline constexpr const char* EXPORT_FOREIGN = "导出样本不属于当前项目";
inline constexpr const char* EXPORT_CHANGED = "所选样本在导出期间有变更，请刷新后重新导出";

// Action "export_rows": {"items": [...]}, one item per distinct id of
// `d`["ids"] (1 to 40 entries, each converted as db::num does), in ascending
// sample id. With a `d`["cursor"] text the project's change cursor must
// accept it and no selected sample may be newer than its sample revision.
// Refusals in check order: EXPORT_COUNT, "数字格式无效" (an id or `p` that
// does not convert), EXPORT_CURSOR_INVALID, EXPORT_CURSOR_STALE,
// EXPORT_FOREIGN, EXPORT_CHANGED. Missing "p": KeyError.
Json export_rows(const Json& d);

}  // namespace tav::report
