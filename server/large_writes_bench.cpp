// The writes the page offers that touch every judged sample of a project,
// through a real kestrow on a workspace of 50,000 and 300,000 answered and
// judged samples with payloads of about 4 KB (server/testing/
// judged_workspace.h): the judge change (judge_config, every task routed
// anew), a catalogue edit (entity_edit of the project's own brand, whose
// aliases the re-identification reads) and a re-judge (the retry of a
// failed sample of a job whose judge predates frozen policies, which
// freezes the job's judge and routes every task of it). Each repetition is
// one round, reported on its own: the time to the reply (manual time), its
// status, how far the write-ahead log grew while it ran (its largest size
// less its size before), and the longest wait meanwhile of the page's poll
// (the demo project's state), of the health probe and of another write (a
// new product line), each asked again as soon as it is answered.
//
// Environment: ZELKOR_BENCH_KESTROW, the server program to measure (default:
// this build's), so the same harness measures an older build;
// ZELKOR_BENCH_DIR, a folder that keeps the generated workspaces between
// runs (default: a temporary one).
#include <benchmark/benchmark.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "base/json.h"
#include "server/testing/judged_workspace.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace {

namespace sfs = std::filesystem;
using tav::Json;
using namespace tav::testing;
using Clock = std::chrono::steady_clock;

std::string env_or(const char* name, const std::string& dflt) {
  const char* v = std::getenv(name);
  return v && *v ? v : dflt;
}

// A server on the workspace of `samples`, kept across the rounds.
struct Served {
  sfs::path data;
  std::unique_ptr<Kestrow> proc;
  std::string demo;  // the demo project's id, for the page's poll
};

Served& served(std::int64_t samples) {
  static TempDir temp;
  static std::map<std::int64_t, Served> all;
  auto found = all.find(samples);
  if (found != all.end()) return found->second;
  // One server at a time: the other workspace's server is stopped.
  for (auto& [n, other] : all)
    if (other.proc) {
      other.proc->signal(SIGTERM);
      other.proc->wait_exit(std::chrono::minutes(2));
      other.proc.reset();
    }
  all.clear();
  Served& s = all[samples];
  s.data = sfs::path(env_or("ZELKOR_BENCH_DIR", temp.path().string())) / ("judged-" + std::to_string(samples)) / "data";
  if (!sfs::exists(s.data.parent_path() / "ready")) {
    sfs::remove_all(s.data);
    judged_project(s.data, samples, "done");
    std::ofstream(s.data.parent_path() / "ready") << samples << "\n";
  }
  s.proc = std::make_unique<Kestrow>(std::vector<std::string>{"--port", "0"}, data_env(s.data),
                                     env_or("ZELKOR_BENCH_KESTROW", kestrow_binary().string()));
  if (!s.proc->wait_started(std::chrono::minutes(10))) throw std::runtime_error("no start: " + s.proc->err());
  tav::db::Conn c(s.data / "monitor.sqlite3", tav::db::Conn::ReadOnly{});
  s.demo = tav::db::one(c, "SELECT id FROM project WHERE demo=1 ORDER BY id LIMIT 1")["id"].dump();
  return s;
}

std::uintmax_t log_size(const sfs::path& data) {
  std::error_code ec;
  auto n = sfs::file_size(data / "monitor.sqlite3-wal", ec);
  return ec ? 0 : n;
}

// The longest wait of `ask` while `running`, asked again at once each time.
struct Longest {
  std::atomic<double> ms{0};
  std::thread thread;
  template <class Ask>
  Longest(std::atomic<bool>& running, Ask ask)
      : thread([this, &running, ask] {
          for (int i = 0; running; ++i) {
            auto t0 = Clock::now();
            ask(i);
            double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (took > ms) ms = took;
          }
        }) {}
  ~Longest() {
    if (thread.joinable()) thread.join();
  }
};

// One round of `action` with `body` on the server of `samples`; `prepare`
// runs beside the server first, outside the measured time.
void round(benchmark::State& state, const std::string& action, const std::function<Json(int)>& body,
           const std::function<void(const sfs::path&)>& prepare = {}) {
  Served& s = served(state.range(0));
  static std::map<std::string, int> rounds;
  for (auto _ : state) {
    const int n = rounds[action + std::to_string(state.range(0))]++;
    if (prepare) prepare(s.data);
    const auto log_before = log_size(s.data);
    std::atomic<std::uintmax_t> log_peak{log_before};
    std::atomic<bool> running{true};
    const int port = s.proc->port();
    int status = 0;
    double took = 0;
    {
      Longest log_watch(running, [&](int) {
        auto now = log_size(s.data);
        if (now > log_peak) log_peak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      });
      Longest page(running, [&](int) { http(port, request("GET", "/api/state?p=" + s.demo), 600); });
      Longest health(running, [&](int) { http(port, request("GET", "/healthz"), 600); });
      Longest other(running, [&](int i) {
        post_action(port, "line",
                    tav::json::dump(Json{{"p", JUDGED_P}, {"name", "线" + std::to_string(n) + "-" + std::to_string(i)}}));
      });
      // Declared after the watchers so that a failed action stops them
      // before their destructors wait for them.
      struct Stop {
        std::atomic<bool>& running;
        ~Stop() { running = false; }
      } stop{running};
      auto t0 = Clock::now();
      auto [code, reply] = post_action(port, action, tav::json::dump(body(n)));
      took = std::chrono::duration<double>(Clock::now() - t0).count();
      status = code;
      running = false;
      log_watch.thread.join();
      page.thread.join();
      health.thread.join();
      other.thread.join();
      state.counters["page_wait_ms"] = page.ms.load();
      state.counters["health_wait_ms"] = health.ms.load();
      state.counters["write_wait_ms"] = other.ms.load();
      if (code != 200) state.SetLabel("status " + std::to_string(code) + " " + reply.dump().substr(0, 120));
    }
    state.SetIterationTime(took);
    state.counters["status"] = status;
    state.counters["log_growth_MB"] = static_cast<double>(log_peak.load() - log_before) / (1 << 20);
  }
}

void JudgeChange(benchmark::State& state) {
  round(state, "judge_config", [](int n) {
    return n % 2 ? Json{{"p", JUDGED_P}, {"account", JUDGE}, {"model", "m"}}
                 : Json{{"p", JUDGED_P}, {"account", OTHER_JUDGE}, {"model", "n"}};
  });
}

void CatalogueEdit(benchmark::State& state) {
  round(state, "entity_edit", [](int n) {
    return Json{{"p", JUDGED_P}, {"id", JUDGED_ENTITY}, {"aliases", Json::array({"别名" + std::to_string(n)})}};
  });
}

void Rejudge(benchmark::State& state) {
  std::int64_t sample = 0;
  round(
      state, "control", [&](int) { return Json{{"p", JUDGED_P}, {"action", "retry"}, {"sample", sample}}; },
      [&](const sfs::path& data) {
        // A job as it was before frozen judge policies, with one failed
        // sample to retry; written beside the server.
        tav::db::Conn c(data / "monitor.sqlite3");
        c.executescript("BEGIN IMMEDIATE");
        c.execute("UPDATE job SET config='{}' WHERE id=? AND config<>'{}'", {JUDGED_JOB});
        sample = tav::db::one(c, "SELECT min(id) AS s FROM sample WHERE job=?", {JUDGED_JOB})["s"].get<std::int64_t>();
        c.execute("UPDATE sample SET state='failed' WHERE id=?", {sample});
        c.executescript("COMMIT");
        c.close();
      });
}

#define ROUNDS(fn) BENCHMARK(fn)->Arg(50000)->Arg(300000)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond)
ROUNDS(JudgeChange);
ROUNDS(CatalogueEdit);
ROUNDS(Rejudge);

}  // namespace

BENCHMARK_MAIN();
