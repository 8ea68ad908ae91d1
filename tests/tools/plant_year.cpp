// Makes a data folder holding a year of the demo's work, for timing the
// workspace at that size against a real server: the demo project (its
// catalogue, questions, sites and fourteen jobs, as any start seeds it)
// and, beside those, one job a day whose samples are copies of the demo's
// own samples, answer, claims, cited sources and all, so the overview
// counts real answers and the report export reads real rows. Each copy's
// payload is the demo sample's own, built by the dashboard builder, with
// its links and entities grown by variants of their own items to the size
// payloads reach in use (about 4 KB); two answered copies in three carry a
// judge state (done or failed). Test builds only.
//
// With --legacy the year is what an earlier build left: the project is a
// user's, without a judge, its day jobs froze no judge policy, and those
// judge tasks are still queued, so the next start freezes every day job
// and the judging pool then fails every task for want of a judge.
//
// Usage: plant_year FOLDER [--samples N] [--days D] [--end UNIX_SECONDS]
// [--legacy] (defaults 300000, 365, now). FOLDER must not exist: the year is made in
// FOLDER.planting and renamed to FOLDER only once whole, so an interrupted
// run leaves no FOLDER at all (its leftover .planting folder is removed by
// the next run). Both the earlier build's server and this one's start on
// it; their first start warms what a server keeps beside the database, so
// the second start is the one to time.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "store/db.h"
#include "views/dashboard.h"

namespace {

using tav::Json;
namespace db = tav::db;
namespace fs = std::filesystem;

constexpr std::int64_t DAY = 86400;
// Samples written per transaction: one transaction of them all passes what
// one write-ahead log takes at a year.
constexpr std::int64_t BATCH = 10000;
constexpr std::size_t PAYLOAD_BYTES = 4000;
constexpr double LINK_SHARE = 0.42, ENTITY_SHARE = 0.17;
// A year's copies stay far below what a disk and a browser tab can take.
constexpr std::int64_t MOST_SAMPLES = 2000000, MOST_DAYS = 3660;

struct Options {
  fs::path folder;
  std::int64_t samples = 300000, days = 365, end = 0;
  bool legacy = false;
};

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "plant_year: " << why
            << "\nusage: plant_year FOLDER [--samples N] [--days D] [--end UNIX_SECONDS] [--legacy]\n";
  std::exit(2);
}

std::int64_t number(const std::string& text, std::int64_t least, std::int64_t most, const std::string& name) {
  std::size_t used = 0;
  std::int64_t v = 0;
  try {
    v = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || v < least || v > most)
    usage(name + " takes a whole number from " + std::to_string(least) + " to " + std::to_string(most));
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  o.end = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--legacy") {
      o.legacy = true;
    } else if ((a == "--samples" || a == "--days" || a == "--end") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--samples") o.samples = number(v, 1, MOST_SAMPLES, a);
      else if (a == "--days") o.days = number(v, 1, MOST_DAYS, a);
      else o.end = number(v, 0, 4102444800, a);
    } else if (a.rfind("--", 0) == 0 || !o.folder.empty()) {
      usage("unknown argument " + a);
    } else {
      o.folder = a;
    }
  }
  if (o.folder.empty()) usage("no folder named");
  o.folder = fs::absolute(o.folder).lexically_normal();
  if (o.folder.filename().empty()) o.folder = o.folder.parent_path();
  if (fs::exists(o.folder)) usage(o.folder.string() + " exists: the year is planted into a new folder");
  return o;
}

// Grows `list` (a payload's links or entities) with variants of its own
// items until it writes at least `bytes`. A link's variant differs in its
// address's query, an entity's in its last text, so each stays what it
// was to every count while its bytes stay as varied as real ones.
void grow(Json& list, std::size_t bytes, std::int64_t salt) {
  if (!list.is_array() || list.empty()) return;
  const Json items = list;
  std::size_t size = tav::json::dump(list).size();
  for (std::size_t k = 0; size < bytes; ++k) {
    Json item = items[k % items.size()];
    const std::string mark = std::to_string(salt) + "-" + std::to_string(k);
    if (item.is_object() && item.contains("url") && item["url"].is_string()) {
      item["url"] = item["url"].get<std::string>() + "?r=" + mark;
      if (item.contains("original") && item["original"].is_string())
        item["original"] = item["original"].get<std::string>() + "?r=" + mark;
    } else if (item.is_array()) {
      for (auto it = item.rbegin(); it != item.rend(); ++it)
        if (it->is_string()) {
          *it = it->get<std::string>() + "·" + mark;
          break;
        }
    }
    size += tav::json::dump(item).size() + 1;
    list.push_back(std::move(item));
  }
}

// One of the demo's samples: its row, whose columns the copies take, and
// its payload.
struct Source {
  Json row;
  Json payload;
  std::int64_t job_index = 0;  // of its job among the demo's
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const auto began = std::chrono::steady_clock::now();
  const fs::path work = o.folder.string() + ".planting";
  fs::remove_all(work);
  fs::create_directories(work);
  db::set_root(work);
  db::initialize();

  const std::int64_t p = db::db(false, [](db::Conn& c) {
    return db::one(c, "SELECT id FROM project WHERE demo=1 ORDER BY id LIMIT 1")["id"].get<std::int64_t>();
  });
  while (tav::dashboard::warm_batch(p)) {
  }
  std::vector<std::string> columns;
  std::vector<Source> sources;
  Json jobs;
  db::db(false, [&](db::Conn& c) {
    for (const auto& col : db::rows(c, "PRAGMA table_info(sample)"))
      if (col["name"] != "id") columns.push_back(col["name"].get<std::string>());
    for (auto& r : db::rows(c, "SELECT s.*,d.payload FROM sample s JOIN dashboard_sample d ON d.sample=s.id "
                               "JOIN job j ON j.id=s.job WHERE j.p=? ORDER BY s.id",
                            {p})) {
      if (!r["payload"].is_string()) throw std::runtime_error("a demo sample has no payload");
      Json payload = tav::json::parse(r["payload"].get<std::string>());
      r.erase("payload");
      sources.push_back({std::move(r), std::move(payload)});
    }
    jobs = db::rows(c, "SELECT id,name,config,snapshot FROM job WHERE p=? ORDER BY id", {p});
    for (auto& s : sources)
      for (std::size_t k = 0; k < jobs.size(); ++k)
        if (jobs[k]["id"] == s.row["job"]) s.job_index = static_cast<std::int64_t>(k);
    return Json();
  });
  if (sources.empty() || jobs.empty()) throw std::runtime_error("the demo holds no samples");

  // One job a day, each a copy of the demo's job of that weekday of its
  // fortnight; the year's last day ends at `end`.
  const std::int64_t first_day = o.end - o.days * DAY;
  std::vector<std::int64_t> day_jobs;
  db::db(true, [&](db::Conn& c) {
    for (std::int64_t d = 0; d < o.days; ++d) {
      const Json& j = jobs[static_cast<std::size_t>(d) % jobs.size()];
      day_jobs.push_back(c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,?,?,?,?,?)",
                                   {p, j["name"], "year-day-" + std::to_string(d), first_day + d * DAY,
                                    j["config"], j["snapshot"]})
                             .lastrowid());
    }
  });

  std::string insert = "INSERT INTO sample(", marks;
  for (const auto& name : columns) {
    insert += (marks.empty() ? "" : ",") + name;
    marks += marks.empty() ? "?" : ",?";
  }
  insert += ") VALUES(" + marks + ")";
  // The copies are spread evenly over the days, the last at `end`; a copy
  // keeps its source's wait between due and answered.
  const double step = static_cast<double>(o.days * DAY - 1) / static_cast<double>(o.samples);
  double payload_bytes = 0;
  for (std::int64_t from = 0; from < o.samples; from += BATCH) db::db(true, [&](db::Conn& c) {
    for (std::int64_t i = from; i < std::min(o.samples, from + BATCH); ++i) {
      const Source& s = sources[static_cast<std::size_t>(i) % sources.size()];
      const std::int64_t generation = i / static_cast<std::int64_t>(sources.size());
      const std::int64_t at = o.end - static_cast<std::int64_t>(static_cast<double>(o.samples - 1 - i) * step);
      const std::int64_t day = std::min<std::int64_t>(o.days - 1, (at - first_day) / DAY);
      const std::int64_t wait = s.row["at"].is_number() && s.row["due"].is_number()
                                    ? s.row["at"].get<std::int64_t>() - s.row["due"].get<std::int64_t>()
                                    : 0;
      Json row = s.row;
      row["job"] = day_jobs[static_cast<std::size_t>(day)];
      // A sample is unique by job, question, connection, model and round,
      // and a day's job takes copies of every demo job's samples: the round
      // tells the demo job (rounds there run to 8) and the generation apart.
      row["round"] = s.row["round"].get<std::int64_t>() + 8 * s.job_index + 8 * jobs.size() * generation;
      row["due"] = at - wait;
      if (!row["at"].is_null()) row["at"] = at;
      db::Args args;
      for (const auto& name : columns) args.push_back(row[name]);
      const std::int64_t id = c.execute(insert, args).lastrowid();
      if (row["state"] == "done" && i % 3 != 2)
        c.execute("INSERT INTO judge_task(sample,state) VALUES(?,?)",
                  {id, o.legacy ? "queued" : i % 3 ? "done" : "failed"});
      Json payload = s.payload;
      for (const char* key : {"job", "round", "due", "at"}) payload[key] = row[key];
      payload["id"] = id;
      grow(payload["links"], static_cast<std::size_t>(PAYLOAD_BYTES * LINK_SHARE), id);
      grow(payload["entities"], static_cast<std::size_t>(PAYLOAD_BYTES * ENTITY_SHARE), id);
      const std::string text = db::dump(payload);
      payload_bytes += static_cast<double>(text.size());
      c.execute("UPDATE dashboard_sample SET payload=? WHERE sample=?", {text, id});
    }
  });
  // The demo's seed at the next start makes a new demo project beside it.
  if (o.legacy) db::db(true, [&](db::Conn& c) {
    c.execute("UPDATE project SET demo=0,name='一年 · 旧版',judge=NULL,judge_model='' WHERE id=?", {p});
  });
  db::drain_pool();
  tav::fs::sync_dir(work);
  fs::rename(work, o.folder);
  tav::fs::sync_dir(o.folder.parent_path());

  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::cout << "planted " << o.samples << " samples in " << o.days << " day jobs of project " << p << " into "
            << o.folder.string() << " in " << took << " s (payloads " << payload_bytes / static_cast<double>(o.samples)
            << " bytes on average, database " << fs::file_size(o.folder / "monitor.sqlite3") / 1000000 << " MB)\n";
}
