// tav::signals — the alert side of the workbench: one alert rule per project,
// its evaluation over the claims of the project's recent answers (events
// opened and linked to the answers behind them, one state row per entity and
// topic), and the complaint hint of a watched article.
//
// Nothing is kept in memory: every value lives in the tables of SCHEMA
// (store/schema.h). settings() and evaluate() open their own write
// transactions; rule() and article_hint() work on the caller's connection
// and only read. Every function may run on any thread (request threads for
// the "alert" action, the watch thread for the minute's alert pass).
#pragma once
#include <string>
#include <string_view>
#include <vector>
#include <utility>

#include "base/json.h"
#include "store/db.h"

namespace tav::signals {

// The topic that stands for claims without one.
inline constexpr const char* UNTOPICED = "未标议题";

// The default rule of a project without a stored one:
// {"p": p (unchanged), "enabled": 0, "min_n": 5, "threshold": 30, "days": 7,
//  "cooldown": 24}. Touches no database.
Json defaults(const Json& p);

// The stored rule of `p` ({"p","enabled","min_n","threshold","days",
// "cooldown"} in this order), or defaults(p) when the project has no row (an
// id naming no project included). Reads only; validates nothing.
Json rule(db::Conn& c, const Json& p);

// Action "alert": stores the whole rule of `d["p"]` (KeyError 'p' when
// absent) in its own write transaction, then runs evaluate(p) in a second
// one. `enabled` is 1 when truthy; min_n, threshold, days and cooldown go
// through db::num with the bounds 1..10000, 1..100, 1..365, 1..8760 (in this
// order, the first failure wins); an absent key takes 5, 30, 7 or 24, a
// present null is refused ("数字格式无效"). Messages of db::writable for a
// missing or demo project. An error of the evaluation reaches the caller
// after the rule is committed. Returns {"ok": true}.
Json settings(const Json& d);

// Applies the rule of project `p` in one write transaction: nothing when the
// rule is disabled; otherwise counts, per (entity of p's catalogue project,
// topic), the done answers of the last `days` × 86400 s, opens an event when
// a group turns above the threshold outside its cooldown, links the
// group's negative answers to its event while it stays above, and rewrites
// every visited group's alert_topic_state row. Any error (a malformed claims
// text, a database error) rolls back everything of this call and is raised.
void evaluate(const Json& p);

// The complaint hint of an article of project `p` on the caller's
// connection: the first sentence (split at runs of 。！？ and line feeds) of
// title + "。" + body that holds a complaint word and names an entity of p's
// catalogue unambiguously gives {entity name, sentence cut to 800 code
// points}; {"", ""} when none does. `d` is read for "title" and "body"
// (absent counts as ""). Database errors pass through.
std::pair<std::string, std::string> article_hint(db::Conn& c, const Json& p, const Json& d);

// The sentences of `text`: the pieces between runs of "。", "！", "？" and line
// feeds, in order, separators dropped, empty pieces kept. Views into `text`.
std::vector<std::string_view> sentences(std::string_view text);

}  // namespace tav::signals
