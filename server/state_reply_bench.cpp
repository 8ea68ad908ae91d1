// The workspace state reply of a real kestrow over loopback, on a workspace
// of 100,000 answered samples whose payloads have real shapes: the demo's
// composed answers built into payloads by the dashboard builder, their link
// and entity lists grown to the size of payloads seen in use (about 4 KB,
// links about 42 % and entities about 17 % of the bytes), two thirds with a
// judge state. Measured per request: the full form plain and gzipped (whole
// time, time to the first byte, the server's peak resident growth for the
// request, body bytes and a CRC of the decoded samples, so two servers can be
// compared byte for byte where their documents differ only in the cursor's
// epoch and the port), the incremental form after 0 and 100 changed samples, and
// the floors: the sqlite3 shell running the feed's statement with its sort,
// alone and piped through `gzip -4`; and the first compressed full form of a
// freshly started server against the one after it.
//
// Environment: ZELKOR_BENCH_KESTROW, the server program to measure (default:
// this build's), so the same harness measures an older build;
// ZELKOR_BENCH_DIR, a folder that keeps the generated workspace between
// runs (default: a temporary one); ZELKOR_BENCH_SAMPLES (default 100000).
// Last, the first full reply of a freshly started server, asked at once and
// once the server's start-up primer is done; the same with the feed-cache
// folder removed before the start (cold), read at 20 MB/s; readers at
// 10 MB/s of the plain state, two and four at once; and, on a copy of the
// workspace whose payloads are all missing again (planted samples), the
// first reply of a server started right after one that built them (the
// state's warming form until none was missing), asked 1 s after its start
// line and read at 20 MB/s. Paced replies report whether they came whole
// (as long as their Content-Length), were refused (503) or were cut.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"
#include "views/dashboard.h"

namespace {

using tav::Json;
namespace db = tav::db;
using Clock = std::chrono::steady_clock;

constexpr std::size_t TARGET_BYTES = 4000;
constexpr double LINK_SHARE = 0.42, ENTITY_SHARE = 0.17;

std::string env_or(const char* name, const std::string& dflt) {
  const char* v = std::getenv(name);
  return v && *v ? v : dflt;
}

// ------------------------------------------------------------ workspace --

// Grows `list` (links or entities of a payload) with variants of its own
// items until it writes at least `bytes`.
void grow(Json& list, std::size_t bytes, std::int64_t salt) {
  if (!list.is_array() || list.empty()) return;
  const Json items = list;
  for (std::size_t k = 0; tav::json::dump(list).size() < bytes; ++k) {
    Json item = items[k % items.size()];
    const std::string mark = std::to_string(salt) + "-" + std::to_string(k);
    if (item.is_object()) {
      for (auto it = item.begin(); it != item.end(); ++it)
        if (it.value().is_string()) {
          it.value() = it.value().get<std::string>() + (it.key() == "url" ? "?r=" : "·") + mark;
          break;
        }
    } else if (item.is_array()) {
      for (auto& v : item)
        if (v.is_string()) {
          v = v.get<std::string>() + "·" + mark;
          break;
        }
    }
    list.push_back(std::move(item));
  }
}

struct Workspace {
  std::filesystem::path data;
  std::int64_t p = 0;
  std::int64_t samples = 0;
  double payload_bytes = 0, link_share = 0, entity_share = 0;
};

// Builds the workspace under `data` (once: a finished one is reused).
Workspace make_workspace(const std::filesystem::path& data, std::int64_t count) {
  Workspace w;
  w.data = data;
  db::set_root(data);
  const bool ready = std::filesystem::exists(data / "bench-ready");
  db::initialize();
  w.p = db::db(false, [](db::Conn& c) {
    return db::one(c, "SELECT id FROM project WHERE demo=1 ORDER BY id LIMIT 1")["id"].get<std::int64_t>();
  });
  if (!ready) {
    while (tav::dashboard::warm_batch(w.p)) {
    }
    std::vector<Json> templates;
    db::db(false, [&](db::Conn& c) {
      for (const auto& r : db::rows(c, "SELECT payload FROM dashboard_sample WHERE p=? AND payload IS NOT NULL", {w.p})) {
        Json t = tav::json::parse(r["payload"].get<std::string>());
        if (t["state"] == "done" && tav::json::get(t, "links").is_array() && !t["links"].empty()) templates.push_back(t);
      }
    });
    if (templates.empty()) throw std::runtime_error("the demo has no answered sample with links");
    {
      std::string columns;
      std::int64_t first = 0, demo = 0;
      db::db(false, [&](db::Conn& c) {
        for (const auto& col : db::rows(c, "PRAGMA table_info(sample)"))
          if (col["name"] != "id") columns += (columns.empty() ? "" : ",") + col["name"].get<std::string>();
        first = db::one(c, "SELECT min(id) AS v FROM sample")["v"];
        demo = db::one(c, "SELECT count(*) AS v FROM sample")["v"];
      });
      // Copies of the demo's samples, a minute apart, until `count` in all,
      // a copy to a transaction.
      for (std::int64_t made = demo; made < count; made += demo) db::db(true, [&](db::Conn& c) {
        // Rounds apart too: a sample is unique by job, question, connection, model and round.
        std::string copied = std::regex_replace(columns, std::regex("\\b(at|due)\\b"), "$1+" + std::to_string(made * 60));
        copied = std::regex_replace(copied, std::regex("\\bround\\b"), "round+" + std::to_string(made));
        c.execute("INSERT INTO sample(" + columns + ") SELECT " + copied + " FROM sample WHERE id<?",
                  {first + std::min(demo, count - made)});
      });
    }
    // The payloads in transactions of 10,000 samples: one transaction of
    // them all passes what one write-ahead log takes at 300,000.
    std::vector<std::int64_t> all = db::db(false, [&](db::Conn& c) {
      std::vector<std::int64_t> ids;
      auto cur = c.execute("SELECT id FROM sample ORDER BY id");
      while (cur.next()) ids.push_back(cur[0].get<std::int64_t>());
      return ids;
    });
    double total = 0, links = 0, entities = 0;
    for (std::size_t from = 0; from < all.size(); from += 10000) db::db(true, [&](db::Conn& c) {
      for (std::size_t i = from; i < std::min(all.size(), from + 10000); ++i) {
        Json payload = templates[i % templates.size()];
        payload["id"] = all[i];
        grow(payload["links"], static_cast<std::size_t>(TARGET_BYTES * LINK_SHARE), all[i]);
        grow(payload["entities"], static_cast<std::size_t>(TARGET_BYTES * ENTITY_SHARE), all[i]);
        const std::string text = db::dump(payload);
        total += static_cast<double>(text.size());
        links += static_cast<double>(db::dump(payload["links"]).size());
        entities += static_cast<double>(db::dump(payload["entities"]).size());
        c.execute("UPDATE dashboard_sample SET payload=? WHERE sample=?", {text, all[i]});
        if (i % 3 != 2)
          c.execute("INSERT OR REPLACE INTO judge_task(sample,state) VALUES(?,?)", {all[i], i % 3 ? "done" : "failed"});
      }
    });
    std::ofstream(data / "bench-ready") << tav::json::dump(Json{{"bytes", total / static_cast<double>(all.size())},
                                                                {"links", links / total},
                                                                {"entities", entities / total}});
    // judge_task rows re-inserted the cache rows with their payloads.
  }
  Json shape = tav::json::parse(tav::fs::read_file(data / "bench-ready"));
  w.payload_bytes = shape["bytes"];
  w.link_share = shape["links"];
  w.entity_share = shape["entities"];
  w.samples = db::db(false, [&](db::Conn& c) {
    return db::one(c, "SELECT count(*) AS v FROM dashboard_sample WHERE p=? AND gone=0", {w.p})["v"].get<std::int64_t>();
  });
  db::drain_pool();
  return w;
}

// ---------------------------------------------------------------- client --

struct Fetched {
  int status = 0;
  double first_byte_ms = 0, total_ms = 0;
  std::uint64_t body_bytes = 0;
  std::uint64_t declared = 0;  // the head's Content-Length
  bool whole() const { return status != 0 && body_bytes == declared; }
  std::uint32_t samples_crc = 0;  // of the decoded body from its "samples" key on
  std::string head;
  std::string body_start;  // the first 64 KiB of the body
};

// One GET over loopback, reading the reply as it comes (at most `rate`
// bytes a second, 0: as it comes) and keeping only its head, the start of
// the body and a CRC of its samples.
Fetched fetch(int port, const std::string& target, bool gzip, double rate = 0) {
  Fetched f;
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                              (gzip ? "Accept-Encoding: gzip, deflate\r\n" : "") + "\r\n";
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto t0 = Clock::now();
  if (rate > 0) {
    // A small window, so that the server meets the reader's pace.
    int size = 65536;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return f;
  }
  std::string buf(1 << 20, '\0');
  bool in_body = false;
  // The document before "samples" names the server's start (cursor epoch,
  // port); what follows is the same for any two servers over one database.
  uLong samples_crc = crc32(0, nullptr, 0);
  static constexpr std::string_view KEY = ",\"samples\":[";
  std::string window;  // decoded bytes not yet known to precede the key
  bool after_key = false;
  z_stream zs{};
  inflateInit2(&zs, 15 + 16);
  std::string out(1 << 20, '\0');
  auto decoded = [&](std::string_view d) {
    if (after_key) {
      samples_crc = crc32(samples_crc, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size()));
      return;
    }
    window.append(d);
    const std::size_t at = window.find(KEY);
    if (at == std::string::npos) {
      if (window.size() > KEY.size()) window.erase(0, window.size() - KEY.size());
      return;
    }
    after_key = true;
    const std::string rest = window.substr(at);
    samples_crc = crc32(samples_crc, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size()));
  };
  auto body = [&](std::string_view chunk) {
    f.body_bytes += chunk.size();
    if (f.body_start.size() < 65536) f.body_start.append(chunk.substr(0, 65536 - f.body_start.size()));
    if (!gzip) return decoded(chunk);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    zs.avail_in = static_cast<uInt>(chunk.size());
    do {
      zs.next_out = reinterpret_cast<Bytef*>(out.data());
      zs.avail_out = static_cast<uInt>(out.size());
      if (inflate(&zs, Z_NO_FLUSH) < 0) return;
      decoded(std::string_view(out.data(), out.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  };
  std::uint64_t taken = 0;
  Clock::time_point first{};
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), rate > 0 ? std::min<std::size_t>(buf.size(), 256 * 1024) : buf.size());
    if (got <= 0) break;
    if (f.first_byte_ms == 0) {
      first = Clock::now();
      f.first_byte_ms = std::chrono::duration<double, std::milli>(first - t0).count();
    }
    taken += static_cast<std::uint64_t>(got);
    if (rate > 0) std::this_thread::sleep_until(first + std::chrono::duration<double>(static_cast<double>(taken) / rate));
    std::string_view chunk(buf.data(), static_cast<std::size_t>(got));
    if (in_body) {
      body(chunk);
      continue;
    }
    f.head.append(chunk);
    const std::size_t end = f.head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    in_body = true;
    const std::string rest = f.head.substr(end + 4);
    f.head.resize(end);
    body(rest);
  }
  inflateEnd(&zs);
  f.samples_crc = static_cast<std::uint32_t>(samples_crc);
  f.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  ::close(fd);
  if (f.head.rfind("HTTP/1.0 ", 0) == 0) f.status = std::atoi(f.head.c_str() + 9);
  if (const auto at = f.head.find("\r\nContent-Length: "); at != std::string::npos)
    f.declared = std::strtoull(f.head.c_str() + at + 18, nullptr, 10);
  return f;
}

// ---------------------------------------------------------------- server --

// A resident-size figure of the process, in kB ("VmRSS", "VmHWM").
long status_kb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  return 0;
}

// Starts the peak resident size of the process afresh.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

struct Bench {
  tav::testing::TempDir scratch;
  Workspace ws;
  std::unique_ptr<tav::testing::Kestrow> server;
};

std::filesystem::path bench_root(Bench& b) { return env_or("ZELKOR_BENCH_DIR", b.scratch.path().string()); }

// A new server process over the workspace (the last one stopped first).
void restart(Bench& b) {
  b.server.reset();
  const std::filesystem::path binary = env_or("ZELKOR_BENCH_KESTROW", tav::testing::kestrow_binary().string());
  b.server = std::make_unique<tav::testing::Kestrow>(
      std::vector<std::string>{"--port", "0"},
      std::map<std::string, std::optional<std::string>>{{"ZELKOR_DATA", b.ws.data.string()},
                                                        {"HOME", bench_root(b).string()}},
      binary);
  if (!b.server->wait_started()) throw std::runtime_error("kestrow did not start: " + b.server->err());
}

void start(Bench& out) {
  out.ws = make_workspace(bench_root(out) / "data", std::stoll(env_or("ZELKOR_BENCH_SAMPLES", "100000")));
  restart(out);
}

// Made on first use; its destructor at exit stops the server.
Bench& bench() {
  static Bench b;
  static const bool started = (start(b), true);
  (void)started;
  return b;
}

std::string state_target() { return "/api/state?p=" + std::to_string(bench().ws.p); }

void report(benchmark::State& st, const Fetched& f, double peak_mb) {
  st.counters["first_byte_ms"] = f.first_byte_ms;
  st.counters["peak_rss_growth_MB"] = peak_mb;
  st.counters["body_MB"] = static_cast<double>(f.body_bytes) / 1e6;
  st.counters["samples_crc"] = static_cast<double>(f.samples_crc);
  st.counters["samples"] = static_cast<double>(bench().ws.samples);
  st.counters["payload_bytes"] = bench().ws.payload_bytes;
  st.counters["link_share"] = bench().ws.link_share;
  st.counters["entity_share"] = bench().ws.entity_share;
}

void BM_FullState(benchmark::State& st) {
  Bench& b = bench();
  const bool gzip = st.range(0) != 0;
  const pid_t pid = b.server->pid();
  Fetched f;
  double peak_mb = 0;
  // Measured once the process's tables know the feed (a fresh process: below).
  fetch(b.server->port(), state_target(), gzip);
  for (auto _ : st) {
    const long before = status_kb(pid, "VmRSS");
    reset_peak(pid);
    f = fetch(b.server->port(), state_target(), gzip);
    peak_mb = std::max(peak_mb, static_cast<double>(status_kb(pid, "VmHWM") - before) / 1024.0);
    if (f.status != 200) {
      st.SkipWithError(("status " + std::to_string(f.status) + ": " + f.head.substr(0, 200)).c_str());
      break;
    }
    st.SetIterationTime(f.total_ms / 1000.0);
  }
  report(st, f, peak_mb);
}
BENCHMARK(BM_FullState)->Arg(0)->Arg(1)->ArgName("gzip")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first compressed full state of a process just started, whose
// per-process tables are empty, and the same request once more.
void BM_FreshProcessGzip(benchmark::State& st) {
  Bench& b = bench();
  Fetched first, again;
  double peak_mb = 0;
  for (auto _ : st) {
    st.PauseTiming();
    restart(b);
    st.ResumeTiming();
    const pid_t pid = b.server->pid();
    const long before = status_kb(pid, "VmRSS");
    reset_peak(pid);
    first = fetch(b.server->port(), state_target(), true);
    peak_mb = std::max(peak_mb, static_cast<double>(status_kb(pid, "VmHWM") - before) / 1024.0);
    again = fetch(b.server->port(), state_target(), true);
    if (first.status != 200 || again.status != 200) {
      st.SkipWithError("not 200");
      break;
    }
    st.SetIterationTime(first.total_ms / 1000.0);
  }
  st.counters["first_byte_ms"] = first.first_byte_ms;
  st.counters["again_first_byte_ms"] = again.first_byte_ms;
  st.counters["again_total_ms"] = again.total_ms;
  st.counters["same_samples"] = first.samples_crc == again.samples_crc;
  st.counters["peak_rss_growth_MB"] = peak_mb;
}
BENCHMARK(BM_FreshProcessGzip)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Changes `n` samples the way a writer that saves their payloads does: the
// cache rows get new revisions and keep their payloads.
void change_samples(int n) {
  db::db(true, [&](db::Conn& c) {
    auto picked = c.execute("SELECT sample,payload FROM dashboard_sample WHERE gone=0 ORDER BY random() LIMIT ?", {n});
    std::vector<std::pair<std::int64_t, std::string>> rows;
    while (picked.next()) rows.emplace_back(picked[0].get<std::int64_t>(), picked[1].get<std::string>());
    for (const auto& [sid, payload] : rows) {
      c.execute("UPDATE sample SET error=error WHERE id=?", {sid});
      c.execute("UPDATE dashboard_sample SET payload=? WHERE sample=?", {payload, sid});
    }
  });
}

void BM_IncrementalState(benchmark::State& st) {
  Bench& b = bench();
  const int changed = static_cast<int>(st.range(0));
  Fetched f;
  for (auto _ : st) {
    const std::string cursor = db::db(false, [&](db::Conn& c) {
      return tav::dashboard::cursor(c, b.ws.p, std::nullopt).first;
    });
    if (changed) change_samples(changed);
    f = fetch(b.server->port(), state_target() + "&cursor=" + cursor, false);
    if (f.status != 200 || f.body_start.find("\"delta\":true") == std::string::npos) {
      st.SkipWithError("not incremental");
      break;
    }
    st.SetIterationTime(f.total_ms / 1000.0);
  }
  st.counters["body_KB"] = static_cast<double>(f.body_bytes) / 1e3;
}
BENCHMARK(BM_IncrementalState)
    ->Arg(0)
    ->Arg(100)
    ->ArgName("changed")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Readers at 10 MB/s of the plain full state, `readers` at once, on the
// warm server: each reply whole, refused before any byte (503) or cut.
void BM_SlowReaders(benchmark::State& st) {
  Bench& b = bench();
  const int readers = static_cast<int>(st.range(0));
  int whole = 0, refused = 0, cut = 0;
  double slowest_ms = 0;
  for (auto _ : st) {
    std::vector<Fetched> got(static_cast<std::size_t>(readers));
    std::vector<std::thread> threads;
    for (int i = 0; i < readers; ++i)
      threads.emplace_back([&, i] { got[static_cast<std::size_t>(i)] = fetch(b.server->port(), state_target(), false, 10e6); });
    for (auto& t : threads) t.join();
    for (const Fetched& f : got) {
      slowest_ms = std::max(slowest_ms, f.total_ms);
      if (f.status == 503) ++refused;
      else if (f.status == 200 && f.whole()) ++whole;
      else ++cut;
    }
    st.SetIterationTime(slowest_ms / 1000.0);
  }
  st.counters["whole"] = whole;
  st.counters["refused_503"] = refused;
  st.counters["cut"] = cut;
}
BENCHMARK(BM_SlowReaders)->Arg(2)->Arg(4)->ArgName("readers")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floors: the sqlite3 shell reads the feed's rows, merges judge states
// and sorts newest first, writing the payloads out; with gzip, through
// `gzip -4` as the server compresses.
void BM_Floor(benchmark::State& st) {
  Bench& b = bench();
  const bool gzip = st.range(0) != 0;
  const std::string sql =
      "SELECT CAST(CASE WHEN t.state IS NOT NULL AND t.state!='' THEN json_set(d.payload,'$.judgeState',t.state) "
      "ELSE d.payload END AS BLOB) FROM dashboard_sample d LEFT JOIN sample s ON s.id=d.sample "
      "LEFT JOIN judge_task t ON t.sample=d.sample WHERE d.p=" +
      std::to_string(b.ws.p) + " AND d.rev>0 ORDER BY coalesce(s.at,s.due) DESC,d.sample DESC";
  const std::string command = "sqlite3 -readonly '" + (b.ws.data / "monitor.sqlite3").string() + "' \"" + sql +
                              "\"" + (gzip ? " | gzip -4" : "") + " > /dev/null";
  for (auto _ : st) {
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0) {
      st.SkipWithError("sqlite3 failed");
      break;
    }
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->ArgName("gzip")->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first full reply of a freshly started server (the shared one is
// stopped first: one server per data directory), asked at once after its
// start line or once its start-up primer has logged its end ("primed"):
// time to the first byte and in all, the primer's time from the start line,
// the server's resident size before the request and its peak growth during
// it. Registered last.
void BM_FreshServerFirstState(benchmark::State& st) {
  Bench& b = bench();
  const bool gzip = st.range(0) != 0, primed = st.range(1) != 0;
  b.server.reset();
  const std::filesystem::path root = env_or("ZELKOR_BENCH_DIR", b.scratch.path().string());
  const std::filesystem::path binary = env_or("ZELKOR_BENCH_KESTROW", tav::testing::kestrow_binary().string());
  Fetched f;
  double primer_ms = 0, rss_mb = 0, peak_mb = 0;
  for (auto _ : st) {
    tav::testing::Kestrow server({"--port", "0"},
                                 {{"ZELKOR_DATA", b.ws.data.string()}, {"HOME", root.string()}}, binary);
    if (!server.wait_started()) {
      st.SkipWithError(("kestrow did not start: " + server.err()).c_str());
      break;
    }
    const auto started = Clock::now();
    // An older build has no primer: its wait ends after 20 s.
    while (primed && server.err().find("样本清单预读") == std::string::npos && Clock::now() - started < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (primed) primer_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const long before = status_kb(server.pid(), "VmRSS");
    rss_mb = static_cast<double>(before) / 1024.0;
    reset_peak(server.pid());
    f = fetch(server.port(), state_target(), gzip);
    peak_mb = static_cast<double>(status_kb(server.pid(), "VmHWM") - before) / 1024.0;
    server.signal(SIGTERM);
    server.wait_exit();
    if (f.status != 200) {
      st.SkipWithError(("status " + std::to_string(f.status)).c_str());
      break;
    }
    st.SetIterationTime(f.total_ms / 1000.0);
  }
  st.counters["first_byte_ms"] = f.first_byte_ms;
  st.counters["primer_ms"] = primer_ms;
  st.counters["rss_before_MB"] = rss_mb;
  st.counters["peak_rss_growth_MB"] = peak_mb;
  st.counters["samples_crc"] = static_cast<double>(f.samples_crc);
  st.counters["body_MB"] = static_cast<double>(f.body_bytes) / 1e6;
}
BENCHMARK(BM_FreshServerFirstState)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"gzip", "primed"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A server over `data` of `binary`, started and waited for.
std::unique_ptr<tav::testing::Kestrow> server_over(const std::filesystem::path& data, Bench& b) {
  const std::filesystem::path root = env_or("ZELKOR_BENCH_DIR", b.scratch.path().string());
  const std::filesystem::path binary = env_or("ZELKOR_BENCH_KESTROW", tav::testing::kestrow_binary().string());
  auto server = std::make_unique<tav::testing::Kestrow>(
      std::vector<std::string>{"--port", "0"},
      std::map<std::string, std::optional<std::string>>{{"ZELKOR_DATA", data.string()}, {"HOME", root.string()}},
      binary);
  if (!server->wait_started()) throw std::runtime_error("kestrow did not start: " + server->err());
  return server;
}

void report_paced(benchmark::State& st, const Fetched& f, double rss_mb, double peak_mb) {
  st.counters["first_byte_ms"] = f.first_byte_ms;
  st.counters["rss_before_MB"] = rss_mb;
  st.counters["peak_rss_growth_MB"] = peak_mb;
  st.counters["body_MB"] = static_cast<double>(f.body_bytes) / 1e6;
  st.counters["whole"] = f.status == 200 && f.whole();
  st.counters["refused_503"] = f.status == 503;
  st.counters["samples_crc"] = static_cast<double>(f.samples_crc);
}

// The first full reply of a server started without the feed-cache folder
// (an upgrade, a restore, a rolled-back version), asked at once after its
// start line and read at 20 MB/s.
void BM_ColdServerFirstState(benchmark::State& st) {
  Bench& b = bench();
  const bool gzip = st.range(0) != 0;
  b.server.reset();
  Fetched f;
  double rss_mb = 0, peak_mb = 0;
  for (auto _ : st) {
    std::filesystem::remove_all(b.ws.data / "feed-cache");
    auto server = server_over(b.ws.data, b);
    const long before = status_kb(server->pid(), "VmRSS");
    rss_mb = static_cast<double>(before) / 1024.0;
    reset_peak(server->pid());
    f = fetch(server->port(), state_target(), gzip, 20e6);
    peak_mb = static_cast<double>(status_kb(server->pid(), "VmHWM") - before) / 1024.0;
    server->signal(SIGTERM);
    server->wait_exit(std::chrono::seconds(60));
    st.SetIterationTime(f.total_ms / 1000.0);
  }
  report_paced(st, f, rss_mb, peak_mb);
}
BENCHMARK(BM_ColdServerFirstState)->Arg(0)->Arg(1)->ArgName("gzip")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// On a copy of the workspace (made once, beside it): every payload of the
// project missing again, a server that builds them (background polls
// answered with the warming form until none is missing) and is stopped,
// then the first full reply of the server started next, asked 1 s after
// its start line and read at 20 MB/s. Registered last.
void BM_StartAfterBuild(benchmark::State& st) {
  Bench& b = bench();
  const bool gzip = st.range(0) != 0;
  b.server.reset();
  const std::filesystem::path copy = b.ws.data.parent_path() / "built";
  if (!std::filesystem::exists(copy / "bench-ready")) {
    std::filesystem::remove_all(copy);
    std::filesystem::copy(b.ws.data, copy, std::filesystem::copy_options::recursive);
  }
  Fetched f;
  double build_ms = 0, rss_mb = 0, peak_mb = 0, primer_ms = 0;
  for (auto _ : st) {
    db::set_root(copy);
    db::db(true, [&](db::Conn& c) { c.execute("UPDATE dashboard_sample SET payload=NULL WHERE p=?", {b.ws.p}); });
    db::drain_pool();
    {
      auto builder = server_over(copy, b);
      const auto t0 = Clock::now();
      for (;;) {
        const Fetched poll = fetch(builder->port(), state_target() + "&background=1", false);
        if (poll.status == 200) break;
        if (poll.status != 202 || Clock::now() - t0 > std::chrono::minutes(60)) throw std::runtime_error("no build");
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      build_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      builder->signal(SIGTERM);
      builder->wait_exit(std::chrono::seconds(120));
    }
    auto server = server_over(copy, b);
    const auto started = Clock::now();
    // When the start-up primer logs its end, beside the request.
    std::thread primer([&] {
      while (server->err().find("样本清单预读") == std::string::npos && Clock::now() - started < std::chrono::seconds(600))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      primer_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long before = status_kb(server->pid(), "VmRSS");
    rss_mb = static_cast<double>(before) / 1024.0;
    reset_peak(server->pid());
    f = fetch(server->port(), state_target(), gzip, 20e6);
    peak_mb = static_cast<double>(status_kb(server->pid(), "VmHWM") - before) / 1024.0;
    primer.join();
    server->signal(SIGTERM);
    server->wait_exit(std::chrono::seconds(120));
    st.SetIterationTime(f.total_ms / 1000.0);
  }
  report_paced(st, f, rss_mb, peak_mb);
  st.counters["build_ms"] = build_ms;
  st.counters["primer_done_ms"] = primer_ms;
}
BENCHMARK(BM_StartAfterBuild)->Arg(0)->Arg(1)->ArgName("gzip")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
