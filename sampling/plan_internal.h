// The phases of tav::plan::build, shared by its source files and tests:
// scope (questions, repeat, rounds, timing), purpose (environment and
// re-tests), expansion (groups, routes, per-group estimates) and finish
// (budget, judge, plan result). Each reads through the caller's connection.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sampling/plan.h"

namespace tav::plan::detail {

struct Scope {
  Json project;     // the writable project row
  Json edition;     // the edition record, or null
  std::vector<std::int64_t> ids;
  std::int64_t period = 0;  // repeat period in seconds
  std::unordered_map<std::int64_t, std::int64_t> lengths;  // question id -> body length in code points
  std::int64_t rounds = 1;
  std::int64_t gap = 0;    // seconds
  std::int64_t start = 0;  // Unix seconds of round 0
};

struct Purpose {
  Json env;       // the validated API environment
  Json identity;  // the purpose markers every route record carries
  Json sources;   // re-test batch source rows in ascending id, else []
};

struct Expansion {
  Json parts = Json::array();  // one group estimate per group
  std::vector<Planned> plans;
};

Scope read_scope(db::Conn& c, const Json& d);
Purpose read_purpose(db::Conn& c, const Json& d, const Scope& s);
Expansion expand(db::Conn& c, const Json& d, const Scope& s, const Purpose& u, std::int64_t offset);

// The budget cap of a request value: falsy gives 0.0; numbers, true and
// numeric text convert; anything else, a non-finite value or one outside
// 0..BUDGET_MAX raises "预算需为非负金额".
double budget(const Json& value);

// A launch's plan made ahead of its write transaction, in a read
// transaction of its own: build's result and samples, and each sample's
// route record text (record `i` ends at `ends[i]` of `records`).
struct Prepared {
  Json result;
  std::vector<Planned> plans;
  std::string records;
  std::vector<std::size_t> ends;
  std::string_view record(std::size_t i) const {
    const std::size_t begin = i ? ends[i - 1] : 0;
    return std::string_view(records).substr(begin, ends[i] - begin);
  }
};

// The plan of a launch of `d` (offset 0), or nothing when its token already
// has a job. Only reads; raises whatever build raises.
std::optional<Prepared> prepare(db::Conn& c, const Json& d);

// save_plan, taking the route records of `ready` when planning again in
// `c` gives the same plan result and samples (then the rows are the same
// as without it).
Json save_plan(db::Conn& c, const Json& d, bool launch, std::int64_t offset, const Prepared* ready);

}  // namespace tav::plan::detail
