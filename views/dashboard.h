// tav::dashboard — the dashboard cache: one ready-made payload per sample in
// dashboard_sample (tables and triggers: store/schema_dashboard.cpp), the
// builder of that payload, the writers that store it (save in the writer's
// own transaction, the summary thread for everything else), the change
// cursor and the changed-sample feed that hand the browser only what changed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/stop_event.h"
#include "store/db.h"

namespace tav::evidence {
struct Parsed;
}

namespace tav::dashboard {

inline constexpr std::size_t BATCH = 64;          // rows per warm batch and per feed build slice
inline constexpr std::size_t QUEUE_LIMIT = 128;   // projects the warm-request queue holds
inline constexpr std::int64_t SET_ASIDE_SECONDS = 300;  // how long a sample that cannot be built is passed over
inline constexpr const char* WARM_FAILED = "历史回答摘要整理失败，将重试";

// ---------------------------------------------------------------- payload --

// The dashboard payload of every sample of `ids` that exists (and whose job
// row exists), keyed by sample id; order and duplicates of `ids` do not
// matter, an empty list reads nothing. Reads only, through `c` inside the
// caller's transaction, so a writer's uncommitted changes are seen. Keys in
// order: the sample columns id … channel, the ten observation fields,
// "judgement", for state "done" the sixteen summary keys and "position",
// then "byBrand", "pinned", "net", "think", "policy", "lines", "targets",
// "tag", "question", "applicable", "pageObjects".
// A sample whose question is missing from its snapshot in force gets an empty
// question record (logged once per sample). Malformed stored JSON raises
// ValueError; errors of the neighbour modules and the database pass through,
// and no partial result is returned. Any thread with its own connection.
std::map<std::int64_t, Json> project_rows(db::Conn& c, const std::vector<std::int64_t>& ids);

// Whether a recorded complete source list is to be disbelieved: config
// "channel" is "compatible", config "mode" is "off", info "sources_complete"
// is the boolean true and info "sources_basis" is absent or empty.
bool legacy_coverage(const Json& config, const Json& info);

// The question record read for sample `sid` whose snapshot in force lacks
// question `q`: {"id": q, "body": "", "lines": "[]", "targets": "[]",
// "tag": ""}, which concerns every brand and names nothing, so one such
// sample fails no document. Logs a warning once per sample. Any thread.
Json missing_question(std::int64_t sid, const Json& q);

// ------------------------------------------------------------------ saving --

// Builds the payloads of `ids` on `c` and stores them unconditionally
// ("UPDATE dashboard_sample SET payload=? WHERE sample=?"), in the caller's
// write transaction, so the change, its new revision and its payload commit
// together. Unknown samples and samples without a cache row write nothing.
// Errors pass to the caller (whose transaction then rolls back).
void save(db::Conn& c, const std::vector<std::int64_t>& ids);

// save(c, {sid}) for a sample whose evidence the caller has just computed as
// `fresh` and stored from it (body, claims, refs and known) in this
// transaction: the summary is made from `fresh` instead of reading the
// stored lists back, which gives the same payload. Where the stored row is
// read differently (a disbelieved source list clears `known`) the stored row
// is used.
void save(db::Conn& c, std::int64_t sid, const evidence::Parsed& fresh);

// The values a sample's writer stores in the sample row as it ends the
// sample with an answer, as its UPDATE binds them.
struct Answered {
  std::string state;  // "done" or "no_answer"
  std::int64_t at = 0;
  std::string actual, claims, refs, body, info;
  bool known = false;
  // The sample's job snapshot as the writer read it, used instead of
  // reading it again (what it was is checked with the rest); null: read.
  Json snapshot;
};

// A payload built before its writer's transaction, with everything the
// build read: the sample row as it reads once the writer's values are in,
// the job snapshot's text (null when the sample has a profile of its own),
// the judgement summary and the current position review (null for none).
struct Prepared {
  std::int64_t sid = 0;
  Json payload;      // null: nothing was built
  std::string text;  // its storage form
  Json row, snapshot, judgement, review;
};

// The payload sample `sid` will have once its writer has stored `answered`
// (with `fresh`, when given, as the evidence it stored), read through `c`
// in a read transaction of the caller's, before the writer's. Never raises:
// a build that fails gives no payload, and the writer's own build meets the
// fault.
Prepared prepare(db::Conn& c, std::int64_t sid, const Answered& answered, const evidence::Parsed* fresh);

// In the writer's transaction, after it wrote the sample row: stores the
// prepared payload when everything it was built from reads the same (the
// sample's "at" aside, which is only carried into the payload and taken as
// stored), else builds it there as save(c, sid, *fresh) or save(c, {sid})
// does. The stored bytes are the same either way; true when the prepared
// payload was stored.
bool save(db::Conn& c, const Prepared& prepared, const evidence::Parsed* fresh);

// Wakes the summary thread; set by request_warm and, after the stop event,
// by the server's orderly stop.
extern StopEvent WAKE;

// Queues project `p` for the summary thread (once, at most QUEUE_LIMIT
// projects) and sets WAKE, also when `p` was not queued. Never waits; any
// thread.
void request_warm(std::int64_t p);

// Fills at most one batch (BATCH dirty rows of `p`, lowest sample id first,
// passing over samples set aside): selection and building in a read
// transaction, then one short write transaction that stores a payload only
// onto a row that still has the selected revision, no payload and gone 0.
// A batch whose building fails is built again one sample at a time; a
// sample that still fails, or that the builder does not return, is set aside
// for SET_ASIDE_SECONDS (logged once). Returns true when BATCH rows were
// selected; `stored`, when given, receives the number of rows written.
// Database errors pass to the caller. Summary thread (and tests) only.
bool warm_batch(std::int64_t p, std::size_t* stored = nullptr);

// The body of the zelkor-summary thread: requested projects first (one
// batch per pass, a full batch re-queues its project), else any project with
// dirty rows; waits up to 1 s on WAKE when there is nothing to do, when a
// pass stored nothing, or after a failed pass (logged as WARM_FAILED).
// Returns when it finds `stop` set at the top of its loop.
void service(StopEvent& stop);

// Test hooks: forget queued projects, set-aside samples and the samples the
// feed has logged as passed over; the queue's current contents.
void reset_for_test();
std::vector<std::int64_t> queued_for_test();
namespace detail {
// Runs in warm_batch between its read and its write transaction (tests
// change rows there from another connection); nullptr removes it.
void set_before_write_hook(std::function<void()> hook);
}  // namespace detail

// ------------------------------------------------------------------ cursor --

// What the browser already holds: its token's sample and job revisions and
// whether the global revision is unchanged since.
struct Delta {
  std::int64_t sample = 0;
  std::int64_t job = 0;
  bool same_global = false;
};

// The dashboard cursor of project `p` ("<epoch>:<p>:<sample rev>:<job
// rev>:<global rev>") and the delta against `previous`, the token the
// browser last received: nullopt (full reload) for no or an empty token, one
// of 200 characters or more, not five fields, another epoch or project
// (exact text), a revision field that is not a run of ASCII digits, or a
// revision above the current one (a value beyond 64 bits counts as above).
// Reads only, three single-row reads on `c`; never raises for the token.
std::pair<std::string, std::optional<Delta>> cursor(db::Conn& c, std::int64_t p,
                                                    const std::optional<std::string>& previous);
// The part of that rule that needs no database: whether `previous` may
// name a delta of project `p` in the database of `epoch` (under 200
// characters, five fields, this epoch and project, revision fields of
// ASCII digits). A token that fails it gets the full form; one that passes
// may still get it (a revision above the current one). Pure, any thread.
bool delta_cursor(std::string_view previous, std::string_view epoch, std::int64_t p);
// The database's epoch (drawn anew at every start). Reads one row on `c`.
std::string epoch(db::Conn& c);

// -------------------------------------------------------------------- feed --

// The changed-sample feed of project `p` after sample revision `since`,
// planned but not yet read: the rows' keys sorted newest first (time: the
// sample's at, else due, else 0 when the sample row is gone; then larger id
// first), each stored payload's length, and the payloads that had to be
// built. write() then reads the stored payloads in that order, one at a
// time, and hands their bytes on, so no reply ever holds them all.
//
// A stored payload that an earlier plan of the process found in the
// storage form (a compact JSON object without "judgeState") under the same
// cache revision is planned from what that plan found (sample, size, sort
// time, judge state: a change of the sample or its judge task renews the
// revision) without reading the row, and write() checks it on the way;
// other rows the plan reads and checks itself. One taken on trust that is not what the plan took it for raises
// StalePlan from write() once the rest have been checked too (a consumer
// may have received part of the feed); those rows are no longer trusted, so
// a new plan over the same snapshot is right.
//
// Each payload carries "judgeState" last when the sample's judge task has a
// non-empty state, with the bytes SQLite's json_set gives (merged here for a
// payload in the storage form, by json_set itself otherwise). A missing
// payload is built on the spot in slices of BATCH and not stored; so is a
// stored one that is not one valid JSON object (it is never passed on). A
// sample whose payload cannot be built is passed over, logged once per
// sample. Database errors pass through.
//
// The plan reads through the connection it was made on and lives inside its
// caller's transaction: write() must run on that connection before the
// transaction ends, so that the bytes come from the snapshot the keys came
// from. One thread at a time.
struct StalePlan : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FeedStream {
 public:
  // The bytes write() hands on: the payload texts joined by ",".
  std::uint64_t size() const { return size_; }
  std::size_t count() const { return items_.size(); }
  // Samples whose rows are gone, in the order the rows were read.
  const std::vector<std::int64_t>& removed() const { return removed_; }
  // Hands the payload texts joined by "," to `sink` in order, in pieces;
  // a piece is valid only during the call. StalePlan as above;
  // std::logic_error when a stored payload is not what the plan found (a
  // connection used outside its transaction).
  void write(const std::function<void(std::string_view)>& sink) const;
  // The same for payloads [from, to) of the order, preceded by "," unless
  // `from` is 0, so that consecutive ranges write what write() does;
  // StalePlan once the range has been checked. Without `shapes`, payloads
  // taken on trust are checked by their length alone: for a caller that
  // holds the bytes against a copy made from checked ones (their CRC), which
  // a payload rewritten in place since does not match.
  void write(std::size_t from, std::size_t to, const std::function<void(std::string_view)>& sink,
             bool shapes = true) const;
  // Each payload's text, in order: `text` is valid only during the call.
  void each(const std::function<void(std::string_view text)>& fn) const;

  // The project, the revision the feed follows (0: the full feed) and the
  // database's epoch.
  std::int64_t project() const { return p_; }
  std::int64_t since() const { return since_; }
  const std::string& epoch() const { return epoch_; }
  // Payload `i` of the order: its sample, the bytes it writes, and what it
  // is (appended to `out`): sample, cache revision, length, kind and the
  // judge state text appended, or the bytes of a payload built on the spot.
  // Two payloads of one epoch with the same identity write the same bytes
  // unless a stored payload was rewritten in place under its revision.
  std::int64_t sample(std::size_t i) const { return items_[i].sid; }
  std::uint64_t length(std::size_t i) const { return items_[i].length; }
  void identify(std::size_t i, std::string& out) const;

 private:
  friend FeedStream stream(db::Conn& c, std::int64_t p, std::int64_t since);
  friend std::size_t learn(db::Conn& c, std::int64_t p, std::int64_t after, std::int64_t upto);
  // The rows with revisions in (since, until]; without `build` a row with no
  // usable payload is left out instead of built.
  static FeedStream plan(db::Conn& c, std::int64_t p, std::int64_t since, std::int64_t until, bool build);
  enum class Kind : std::uint8_t { Stored, Merged, Set, Built };
  struct Item {
    std::int64_t time = 0;
    std::int64_t sid = 0;
    std::int64_t rev = 0;     // the cache row; Built: the offset into built_
    std::uint64_t length = 0; // bytes handed on for this payload
    std::uint32_t state = 0;  // index into states_ (Merged, Set)
    Kind kind = Kind::Stored;
    bool trusted = false;     // planned from an earlier plan's findings: checked as it is written
  };
  void pieces(std::size_t from, std::size_t to,
              const std::function<void(std::string_view, std::string_view)>& fn, bool shapes = true) const;

  db::Conn* conn_ = nullptr;
  std::int64_t p_ = 0, since_ = 0;
  std::string epoch_;
  std::vector<Item> items_;
  std::vector<std::string> states_;  // Merged: the text appended; Set: the judge state
  std::string built_;
  std::vector<std::int64_t> removed_;
  std::uint64_t size_ = 0;
};

FeedStream stream(db::Conn& c, std::int64_t p, std::int64_t since);

// What an earlier plan found is kept for one database (its epoch) and at
// most this many cache rows; the table is cleared when a plan would
// overfill it.
inline constexpr std::size_t KNOWN_LIMIT = 500000;

// For the start-up primer (views/feed_prime.h): plans the rows of `p`'s
// feed with revisions in (after, upto] as stream() does, so the table
// learns every stored payload found in the storage form, but builds no
// missing payload and hands nothing on. Returns the rows planned (removed
// ones included). Inside the caller's read transaction on `c`.
std::size_t learn(db::Conn& c, std::int64_t p, std::int64_t after, std::int64_t upto);
// The cache rows the table holds now.
std::size_t known_count();

// The table kept across starts, so that a new server process plans its
// first feed from what an earlier one found instead of reading every
// payload. What it holds outlives the process: a cache revision is never
// reused within one database and keeps its sample, payload, time and judge
// state for life. Two copies of one database, though, hand out the same
// revisions for different changes from the moment they part, so the file
// carries the epoch of the process that wrote it, and only the process
// that follows it on the same database (whose start renewed that epoch)
// takes it.
//
// save_known writes the table whole to `path` (fs::atomic_write) under the
// epoch the table is of and returns the rows written, or nullopt, writing
// nothing, when the table has not changed since it was last written or read
// back, or is of no database yet; any thread; std::system_error from the
// file.
std::optional<std::size_t> save_known(const std::filesystem::path& path);
// Names `epoch` in the file of save_known at `path`, in place and unflushed
// (a torn or lost write names no epoch a start takes); for the start that
// took the file, with its own epoch. std::system_error from the file.
void mark_known(const std::filesystem::path& path, const std::string& epoch);
// Reads a file of save_known into the table, under the epoch of `c`'s
// database and keeping only the rows the database still holds, when the
// file is whole and belongs to this database: written under `written_under`
// (the epoch this start replaced, db::epoch_before_start), its highest
// revision not above what the database has handed out (sqlite_sequence),
// and its rows the database still holds naming the same sample and payload
// length at up to 64 places spread over them. Returns the rows loaded; nullopt for no file or a refused one (the caller
// drops it and what it kept beside it). Inside the caller's read
// transaction on `c`; database errors pass through.
std::optional<std::size_t> load_known(db::Conn& c, const std::filesystem::path& path,
                                      const std::string& written_under);

// The same feed read whole (tests, the list form of the state document).
struct Feed {
  Json payloads = Json::array();  // list form: the payload objects (unset in the encoded form)
  std::string encoded;            // encoded form: the payload texts joined by ","
  std::vector<std::int64_t> removed;  // samples whose rows are gone
};
Feed samples(db::Conn& c, std::int64_t p, std::int64_t since, bool encoded = false);

}  // namespace tav::dashboard
