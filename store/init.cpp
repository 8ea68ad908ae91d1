// Start-up of the storage core: makes the data directory private, upgrades
// the database (after a checked copy) with the one schema script of every
// table-owning module, recovers interrupted key changes and reconciles the
// work a stop left in flight. Called once by the server before its threads.
#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analysis/evidence_legacy.h"
#include "base/clock.h"
#include "base/fs.h"
#include "demo/calvix.h"
#include "demo/demo.h"
#include "sampling/followup.h"
#include "store/credentials.h"
#include "store/db.h"
#include "store/init_internal.h"
#include "store/schema.h"

namespace tav::db {

// The texts of the one start-up script, in the order they run: the base
// tables first, the dashboard cache after every table its triggers watch,
// the follow-up plans (whose trigger writes the cache) last.
std::string schema_script() {
  return SCHEMA + signals::SCHEMA + reanalysis::SCHEMA + meter::SCHEMA + editions::SCHEMA + observation::SCHEMA +
         positions::SCHEMA + diagnostics::SCHEMA + portfolio::SCHEMA + dashboard::SCHEMA + followup::SCHEMA;
}

namespace {

// Pages per step of the pre-upgrade copy (4 MiB at the default page size).
constexpr int COPY_STEP_PAGES = 1024;

bool has_table(Conn& c, const char* name) {
  return !rows(c, "SELECT 1 FROM sqlite_master WHERE name=?", {name}).empty();
}

int stored_version(Conn& c) {
  Cursor cur = c.execute("PRAGMA user_version");
  cur.next();
  return static_cast<int>(cur[0].get<std::int64_t>());
}

// One exclusion-rule row of the version-4 migration.
struct RuleRow {
  std::int64_t entity;
  std::string phrases;
};

// Reads every entity on the database as it is, before the script runs.
std::vector<RuleRow> legacy_rules(Conn& c) {
  std::vector<RuleRow> out;
  for (const auto& row : rows(c, "SELECT id,name,aliases FROM entity")) {
    Json aliases = read(row["aliases"], Json::array());
    std::vector<std::string> names;
    if (aliases.is_array())
      for (const auto& a : aliases)
        if (a.is_string()) names.push_back(a.get<std::string>());
    std::string name = row["name"].is_string() ? row["name"].get<std::string>() : std::string();
    std::vector<std::string> phrases = evidence::legacy_match_rules(name, names);
    if (phrases.empty()) continue;
    out.push_back({row["id"].get<std::int64_t>(), dump(Json(phrases))});
  }
  return out;
}

// Copies the database on `start` into backups/ before an upgrade and checks
// the copy. It is made in a work folder and takes its backup's name only
// once whole and checked: a copy killed half-way, or with its journal still
// hot, is no backup that restore could take, and goes with its folder. The
// copy is created owner-only before any byte is written. Returns the copy.
std::filesystem::path checked_copy(Conn& start, int stored) {
  std::filesystem::path backups = ROOT() / "backups";
  private_directory(backups);
  fs::sweep_work_folders(backups, CHECKED_COPY_PREFIX);
  fs::WorkFolder work(backups, CHECKED_COPY_PREFIX);
  std::filesystem::path copy = work.path() / "copy.sqlite3";
  private_file(copy);
  {
    Conn target(copy, Conn::Plain{});
    sqlite3_backup* backup = sqlite3_backup_init(target.raw(), "main", start.raw(), "main");
    if (!backup) raise_sqlite(target.raw(), sqlite3_extended_errcode(target.raw()));
    // In steps of COPY_STEP_PAGES: the start-up connection is the only
    // writer (the caller holds the instance lock), so the steps see one
    // database, and a stop between them is one a test can name.
    int rc = SQLITE_OK;
    while ((rc = sqlite3_backup_step(backup, COPY_STEP_PAGES)) == SQLITE_OK) detail::test_hook("backup-copying", copy);
    int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) raise_sqlite(target.raw(), rc);
    if (finished != SQLITE_OK) raise_sqlite(target.raw(), finished);
    detail::test_hook("backup-copied", copy);
    Cursor check = target.execute("PRAGMA integrity_check");
    Json first = check.next() ? check[0] : Json(nullptr);
    if (first != "ok") throw ValueError(BACKUP_CHECK_FAILED);
  }
  std::filesystem::path named =
      backups / ("before-v" + std::to_string(stored + 1) + "-" + std::to_string(clock::now_ns()) + ".sqlite3");
  std::filesystem::rename(copy, named);
  fs::sync_dir(backups);
  return named;
}

std::mutex kept_mu;
std::optional<std::filesystem::path> kept_copy;

// The copy of an upgrade that failed takes the one name such copies share,
// replacing the copy an earlier failure left: a launcher that starts again
// and again would otherwise fill the disk with copies of one database. A
// failed rename leaves the copy where it is, under its own name.
void keep_failed_copy(const std::filesystem::path& copy, int stored) {
  std::filesystem::path kept = copy.parent_path() / ("before-v" + std::to_string(stored + 1) + "-failed.sqlite3");
  std::error_code ec;
  std::filesystem::rename(copy, kept, ec);
  if (ec) kept = copy;
  else fs::sync_dir(kept.parent_path());
  std::lock_guard<std::mutex> lock(kept_mu);
  kept_copy = kept;
}

}  // namespace

namespace {
// The migration statements before and after the version-4 entity rules, in
// gate order. Every gate compares the stored version, so an old database
// receives every later gate in the same script.
std::pair<std::string, std::string> migration_parts(int stored, bool has_sample) {
  std::string before, after;
  if (stored < 2) before += dashboard::BACKFILL;
  if (stored < 3) before += "UPDATE dashboard_sample SET payload=NULL WHERE gone=0;\n";
  if (stored < 4 && has_sample)
    before +=
        "UPDATE dashboard_sample SET payload=NULL WHERE gone=0 AND sample IN (SELECT id FROM sample WHERE "
        "json_valid(config) AND json_extract(config,'$.channel')='compatible');\n";
  if (stored < 8) after += "UPDATE dashboard_sample SET payload=NULL WHERE gone=0;\n";
  if (stored < 10) {
    // The judge connection each task is claimed by, and every job's running
    // spending total, filled once from the rows as they are; the triggers
    // keep both from here on.
    after += JUDGE_ROUTES + "\n";
    after += "INSERT OR REPLACE INTO job_spend(job,total) SELECT job," + meter::SPEND_SUM +
             " FROM request_cost WHERE job IS NOT NULL GROUP BY job;\n";
  }
  return {before, after};
}
}  // namespace

std::string column_text(int stored, bool judge_column_missing, bool visit_omitted_missing, bool visit_guess_missing,
                        bool visit_reasons_missing, bool visit_channel_missing, bool visit_declared_missing) {
  std::string out = stored < 10 && judge_column_missing ? "ALTER TABLE judge_task ADD COLUMN judge;\n" : "";
  if (visit_omitted_missing) out += "ALTER TABLE visit ADD COLUMN omitted INT NOT NULL DEFAULT 0;\n";
  if (visit_guess_missing) out += "ALTER TABLE visit ADD COLUMN guess TEXT NOT NULL DEFAULT '';\n";
  if (visit_reasons_missing) out += "ALTER TABLE visit ADD COLUMN reasons TEXT NOT NULL DEFAULT '';\n";
  if (visit_channel_missing) out += "ALTER TABLE visit ADD COLUMN channel TEXT NOT NULL DEFAULT '';\n";
  if (visit_declared_missing) out += "ALTER TABLE visit ADD COLUMN declared TEXT NOT NULL DEFAULT '';\n";
  return out;
}

std::string migration_text(int stored, bool has_sample) {
  auto [before, after] = migration_parts(stored, has_sample);
  return before + after;
}

namespace {
std::mutex epoch_mu;
std::string previous_epoch;
}  // namespace

std::optional<std::filesystem::path> failed_upgrade_copy() {
  std::lock_guard<std::mutex> lock(kept_mu);
  return kept_copy;
}

std::string epoch_before_start() {
  std::lock_guard<std::mutex> lock(epoch_mu);
  return previous_epoch;
}

namespace {

// SQLite's temporary files of this process (statement journals past their
// spill, sorts and temporary tables larger than the cache), created and at
// once unlinked, go into `dir` from now on: in the data directory, a
// temporary store that fills is the disk the full-disk sentence speaks
// of, not a TMPDIR elsewhere that nothing checks. A folder that is gone
// sends them to SQLite's usual places.
void keep_temporaries_in(const std::filesystem::path& dir) {
  static std::mutex guard;
  // Every folder named stays allocated: a handle of another thread may be
  // reading the one it replaces.
  static std::vector<char*> named;
  std::lock_guard<std::mutex> lock(guard);
  if (sqlite3_temp_directory && dir == sqlite3_temp_directory) return;
  char* copy = sqlite3_mprintf("%s", dir.c_str());
  if (!copy) throw std::bad_alloc();
  named.push_back(copy);
  // The mutex the engine's own file layer takes around its reads of it.
  sqlite3_mutex* engine = sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_VFS1);
  sqlite3_mutex_enter(engine);
  sqlite3_temp_directory = copy;
  sqlite3_mutex_leave(engine);
}

}  // namespace

void initialize() {
  // Step 1: the directory and what it already holds become owner-only.
  std::filesystem::path root = ROOT();
  private_directory(root);
  keep_temporaries_in(root);
  private_file(root / "monitor.sqlite3");
  for (const char* name : {"monitor.sqlite3-wal", "monitor.sqlite3-shm", "credentials.json"}) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(root / name, ec))) private_file(root / name);
  }
  std::filesystem::path backups = root / "backups";
  {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(backups, ec))) {
      private_directory(backups);
      for (const auto& entry : std::filesystem::directory_iterator(backups))
        if (entry.path().filename().string().ends_with(".sqlite3"))
          private_file(entry.path());
    }
  }

  // Steps 2 to 5 on a plain connection: none of db()'s settings apply.
  {
    Conn start(database_path(), Conn::Plain{});
    std::optional<std::filesystem::path> copy;
    int stored = 0;
    try {
      start.executescript("PRAGMA journal_mode=WAL");
      start.executescript("PRAGMA synchronous=NORMAL");
      stored = stored_version(start);
      if (stored > SCHEMA_VERSION) throw ValueError(NEWER_DATABASE);

      if (stored < SCHEMA_VERSION && has_table(start, "project")) copy = checked_copy(start, stored);

      // The migrations, read from the database as it was. The version-4
      // rules are written with bound statements inside the script's
      // transaction, never spliced into SQL text.
      bool has_sample = stored < 4 && has_table(start, "sample");
      std::vector<RuleRow> rules;
      if (stored < 4 && has_sample) rules = legacy_rules(start);
      auto [before_rules, after_rules] = migration_parts(stored, has_sample);

      // By the table's own columns as well as the version: a copy stamped
      // older may already hold the column.
      const bool judge_column_missing =
          stored < 10 && has_table(start, "judge_task") &&
          rows(start, "SELECT 1 FROM pragma_table_info('judge_task') WHERE name='judge'").empty();
      // The feed items a visit left out, why, the encoding it guessed, the
      // label it did not follow and the feed's own title came later than
      // version 10; each column goes
      // by the table alone, so no version step is needed.
      const auto visit_lacks = [&](const char* column) {
        return has_table(start, "visit") &&
               rows(start, std::string("SELECT 1 FROM pragma_table_info('visit') WHERE name='") + column + "'").empty();
      };
      const std::string columns =
          column_text(stored, judge_column_missing, visit_lacks("omitted"), visit_lacks("guess"), visit_lacks("reasons"),
                      visit_lacks("channel"), visit_lacks("declared"));
      start.executescript("BEGIN;" + columns + schema_script() + before_rules);
      for (const auto& rule : rules)
        start.execute("INSERT OR IGNORE INTO entity_match_rule VALUES(?,?)", {rule.entity, rule.phrases});
      start.executescript(after_rules + "PRAGMA user_version=" + std::to_string(SCHEMA_VERSION) + ";COMMIT;");
    } catch (...) {
      // Nothing of the script stays: the open transaction is discarded.
      try {
        start.rollback();
      } catch (...) {
      }
      if (copy) keep_failed_copy(*copy, stored);
      throw;
    }
    start.close();
  }

  // Step 6: interrupted key changes, now that credential_commit exists.
  {
    std::lock_guard<std::recursive_mutex> lock(LOCK);
    recover_keys();
  }

  // Step 7: work the previous process left in flight becomes checkable, and
  // the demo project is made current, all in one transaction.
  db(true, [](Conn& c) {
    followup::freeze_legacy_judges(c);
    c.execute("UPDATE sample SET state='uncertain',error='请求已发出，重启后结果待核对' WHERE state='running'");
    c.execute("UPDATE attempt SET state='uncertain',ended=? WHERE state='running'", {now()});
    c.execute("UPDATE request_cost SET state='uncertain' WHERE state='running'");
    c.execute("UPDATE site SET busy=0 WHERE busy<>0");
    {
      auto cur = c.execute("SELECT epoch FROM dashboard_context WHERE id=1");
      std::string before;
      if (cur.next() && !cur[0].is_null()) before = cur[0].get<std::string>();
      std::lock_guard<std::mutex> lock(epoch_mu);
      previous_epoch = std::move(before);
    }
    c.execute("UPDATE dashboard_context SET epoch=hex(randomblob(16)) WHERE id=1");
    c.execute("UPDATE judge_task SET state='queued' WHERE state='claimed'");
    c.execute("UPDATE judge_task SET state='uncertain',error='判定请求已发出，重启后结果待核对' WHERE state='sent'");
    demo::seed(c);
    calvix::seed(c);
    calvix::correct_example_labels(c);
  });
}

}  // namespace tav::db
