// tav::reanalysis — re-identification of a finished answer with its
// project's current catalogue (the "reanalyze" action), and the names an
// answer recommends that its catalogue does not hold (the sample detail's
// "candidates").
//
// refresh() is one write transaction on a request thread; candidates() is a
// pure function, safe from any thread. The tables sample_profile and
// analysis_history are this module's (store/schema.h).
#pragma once
#include <functional>
#include <string_view>

#include "base/json.h"

namespace tav::reanalysis {

// Action "reanalyze": in one write transaction, checks `d["p"]`
// (db::writable), loads the done sample `d["sample"]` of that project
// ("记录不存在或不属于当前项目" otherwise), finds its claims anew with
// tav::evidence::local_claims over the current catalogue's entities, carries
// over reviewed claims ("人工复核") and claims whose candidates are unchanged,
// and writes an analysis_history row (the catalogue and claims before), the
// new sample_profile (the previous profile or job snapshot with "entities"
// and "sites" replaced; with `use_scope` exactly true also "lines" and the
// sample's own question entry), the claims, an audit row
// ("按当前目录重新识别") and the dashboard payload. Stored claims lacking
// "start", "end", "id" or "choices" are never carried over. KeyError for a
// missing "p" or "sample". Returns {"matched": number of new claims}.
Json refresh(const Json& d);

// At most 10 {"name", "evidence"} records, by first mention: each name
// that follows a recommendation phrase (推荐, 优先考虑, 可考虑, 建议选用,
// 可以试测, 建议试测) in a clause of `body` (clauses end at runs of 。！？ and
// line feeds), is not a generic word and whose analysis::qnorm key is no
// entity name's or alias's key; "evidence" is the latest clause naming it,
// stripped and cut to 450 code points. `entities` records need "name" and
// "aliases" (aliases as JSON text; a missing key or malformed aliases
// raise). Pure; any thread.
Json candidates(std::string_view body, const Json& entities);

namespace detail {
// Runs in refresh between the read transaction that finds the claims and
// the write transaction that checks and stores them (tests change rows
// there); nullptr removes it.
void set_between_hook(std::function<void()> hook);
}  // namespace detail

}  // namespace tav::reanalysis
