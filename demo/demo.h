// tav::demo — the fixed, fictional, read-only demo project. seed() runs at
// every start inside tav::db::initialize's start-up write transaction and
// creates the demo, refreshes an older revision of it in place (same ids), or
// leaves it alone. Every answer is composed from the tables of demo/fixtures.h
// and a SHA-256 digest of the sample's coordinates; no model is ever asked.
//
// Everything here runs on the start-up thread. The pure functions
// (statements, fixture_answer, the claim labelling, batch_time, sample_tag)
// read only their arguments and the constant tables. Nothing is caught or
// logged: every error passes to the caller, whose transaction rolls back.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "demo/fixtures.h"
#include "store/db.h"

namespace tav::demo {

// ------------------------------------------------------------ statements --

// One line of a demo answer with the labels its claims get.
struct Statement {
  std::string text;  // no line break
  std::string action;
  std::string tone;
  std::string topic;
  bool operator==(const Statement&) const = default;
};

// The statements of an ordinary daily answer (1 to 4, the scenario's test
// text always last). `index` 0-7, `day` 0-13, `version` 0-4 (position in
// PLATFORMS), `tag` the sample's variation number (0-99 when seeding).
std::vector<Statement> statements(const Scenario& scenario, int index, int day, int version, int tag);

// The statements of repetition `round_no` (from 1) of a re-test question: 2
// to 7 lines, one of eight variants chosen by round and platform. An `index`
// above 7, a `version` above 4 or a scenario model without a sibling raises
// std::out_of_range.
std::vector<Statement> repeat_statements(const Scenario& scene, int index, int version, int round_no);

// ----------------------------------------------------------- composition --

// A composed demo answer as a done sample stores it.
struct Answer {
  std::string answer;  // raw text
  std::string body;    // visible body
  Json refs;           // cited-link records
  Json claims;         // labelled claims
  bool known = false;  // the source list counts as complete
};

// Composes the answer of one done demo sample: the statements (repeat ones
// when `round_no` is set), one cited address, the "参考来源" list when shown,
// tav::evidence::parse_answer over it with `snap`'s entities, then each claim
// relabelled with the statement it starts in ("演示标注", or "词表" for an
// unjudged tone) and separate_fixture_recommendations over the snapshot's
// brand and model ids. Errors of the parser pass through.
Answer fixture_answer(const Scenario& scenario, int index, int day, int version, const Json& snap, int tag,
                      std::optional<int> round_no = std::nullopt);

// A brand claim "明确推荐" whose `evidence` equals that of a model's "明确推荐"
// becomes "无推荐" (with the brand reason when its method is "人工复核").
// Changes `claims` in place; true when any claim changed. A claim lacking
// `id`, or `action`/`evidence` where a test needs it, raises KeyError.
bool separate_fixture_recommendations(Json& claims, const std::set<std::int64_t>& brands,
                                      const std::set<std::int64_t>& models);

// Puts the manual review on the claims of the reviewed example in place
// (those whose evidence begins with "六人会议首选" and whose action is
// "明确推荐" or "无推荐") and returns the claims as they stood before the
// review, as unjudged rule claims. KeyError when a claim lacks `evidence`, or
// a matching one `action` or `quote`.
Json review_example(Json& claims);

// ---------------------------------------------------------- time and tags --

// Creation time of the job of `day` (0-13) for the reference time `clock`:
// 11:00 local time on the local calendar day `clock` falls on minus 13 plus
// `day` (mktime with tm_isdst -1, so TZ is honoured across DST changes), but
// never later than `clock` - 900.
std::int64_t batch_time(std::int64_t clock, int day);

// The variation number 0-99 of a sample: the first three bytes of
// SHA-256("<day>/<slot>/<version>"), big-endian, modulo 100.
int sample_tag(int day, int slot, int version);

// ------------------------------------------------------------- recognition --

// The ten tables the demo writes row by row, in writing order.
enum class Table { project, line, entity, question, site, job, sample, visit, event, article };
inline constexpr std::array<const char*, 10> TABLE_NAMES = {"project", "line",   "entity", "question", "site",
                                                            "job",     "sample", "visit",  "event",    "article"};
// Rows of each table that a current demo holds, by Table.
inline constexpr std::array<std::size_t, 10> EXPECTED_ROWS = {1, 2, 8, 8, 3, 14, 560, 6, 1, 2};

// What a seeding run does: absent = leave alone; an empty map = create; a
// map of id queues (ascending ids per table) = rewrite those rows in place.
// A demo project that holds nothing but its project row (left by an earlier
// start-up) maps only `project`: its row is rewritten, everything else
// inserted.
using Queues = std::map<Table, std::vector<std::int64_t>>;

// Recognises the database's demo project: the first project with demo=1; its
// name pair ("栖序科技 · 虚构演示"/"栖序" below SEED_REVISION in the marker job
// "demo-day-0", or "澄川科学 · 演示项目"/"澄川仪器" at any revision); not in a
// company group; exactly the fourteen day tokens; EXPECTED_ROWS per table
// (without the portfolio additions "弧光" and "D4 · AI 回答使用反馈" once
// portfolio_seed names the project). Only reads. A marker config that is not
// JSON raises ValueError.
std::optional<Queues> existing_fixture(db::Conn& c);

// The row writer of one seeding run. Each call writes one row of `table` with
// the named columns, in order, as bound values: an INSERT when the run
// creates (or the table has no queue), else an UPDATE of the next queued id.
// Returns the row id. An exhausted queue raises std::logic_error. Column
// names must be compile-time literals.
class Put {
 public:
  using Field = std::pair<const char*, Json>;
  Put(db::Conn& c, Queues old);
  std::int64_t operator()(Table table, std::initializer_list<Field> fields);
  // Moves the unique columns of every queued row to placeholders, so that
  // rows rewritten in another order never collide with a row not yet
  // rewritten.
  void release_unique_columns();

 private:
  db::Conn& c_;
  Queues old_;
  std::array<std::size_t, 10> next_{};
};

// ------------------------------------------------------------------- seed --

// Creates, refreshes or leaves alone the demo project on the start-up
// connection `c` (write transaction already begun; never committed, rolled
// back or closed here). A created demo's `created` is tav::clock::now_s(); a
// refresh keeps the stored one, so every date stays where it was.
void seed(db::Conn& c);

}  // namespace tav::demo
