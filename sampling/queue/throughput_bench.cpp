// The main job end to end, as a process: a kestrow program on a fresh data
// directory, a loopback OpenAI-compatible stub beside it in this program,
// the catalogue made through the JSON actions, then a launched plan
// (50 questions x 4 connections x 15 rounds by default, answers of 2-4 KB
// in Chinese naming the brands with links). Prints samples per second, CPU
// milliseconds of the server per sample and write-lock milliseconds per
// sample, next to the stub's own rate and the analysis-alone cost measured
// in the same run; then a judged plan, its rate, its largest judge backlog and
// how long judging went on after the last answer.
//
// The write lock is watched from outside: the WAL write lock is a byte
// range lock on the -shm file that F_GETLK reports without taking it, probed
// about every 100 us; so the same figure is read from any build.
//
// Usage: throughput_bench [--kestrow PATH] [--questions N] [--connections N]
//   [--rounds N] [--judged-rounds N (0: none)] [--dump FILE]
// --dump writes the plain plan's samples, payloads, tickets and receipts
// without times and ids, one line per sample, for comparing two builds.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "analysis/evidence.h"
#include "base/json.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"
#include "views/dashboard.h"

namespace tav {
namespace {

using Clock = std::chrono::steady_clock;
// Clock is the steady clock, so a change of the wall time during a run cannot distort a rate or a
// timeout.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ------------------------------------------------------------- answers --

const char* OWN = "澜川";
// make_catalogue registers these same names as rival brands, so the brands in the stub's answers
// are ones the project knows. answer_for picks from them with a literal % 5, which must follow the
// length of this array.
const char* RIVALS[] = {"北辰", "晴岚", "青禾", "木棉", "远帆"};
// Stub::reply_for looks for this phrase to tell a judge prompt from a question. If the server's
// judge prompt stopped containing it, the stub would reply with shopping advice instead of a list
// of labels.
const char* JUDGE_MARK = "请逐个标注";

// answer_for indexes these with a literal % 8, so adding or removing a sentence means changing
// those expressions as well.
const char* SENTENCES[] = {
    "吸力和续航是选购时最该先看的两项指标，日常清洁建议选择吸力在四千帕以上的机型。",
    "如果家里有宠物，毛发缠绕的问题要重点关注，滚刷结构决定了后期维护的麻烦程度。",
    "基站的自动集尘和自动洗拖功能可以明显减少手动清理的次数，但也会占用更多空间。",
    "避障能力差异很大，激光加结构光的方案在低矮家具和电线较多的环境中表现更稳定。",
    "噪音控制方面，大多数机型在标准模式下都在六十分贝左右，夜间使用建议开启静音模式。",
    "售后网点的覆盖范围也值得比较，偏远城市的用户最好先确认当地是否有维修服务。",
    "拖地效果主要取决于拖布的压力和转速，旋转式拖布对顽固污渍的处理通常更好一些。",
    "地图管理和分区清扫在多层住宅里很实用，可以为不同房间设置不同的清洁强度。",
};

// A 2-4 KB answer fixed by `seed`: paragraphs of advice with the brands
// recommended or compared, and links to review pages.
std::string answer_for(std::size_t seed) {
  std::string out = "根据目前的评测和用户反馈，下面是一些选购建议：\n\n";
  // Sizes here are bytes of UTF-8, not characters. The target lies between 2048 and 4095; for
  // example, seed 5000 gives 2048 + 904 = 2952. The loop stops after the first paragraph that
  // reaches it and the closing sentence follows, so the answer ends somewhat above the target.
  std::size_t target = 2048 + seed % 2048;
  std::size_t i = seed;
  int paragraph = 0;
  while (out.size() < target) {
    ++paragraph;
    // Dividing by 3 first keeps the choice of rival from being tied to i % 4, which chooses the
    // form of the paragraph.
    const char* rival = RIVALS[(i / 3) % 5];
    out += std::to_string(paragraph) + ". ";
    switch (i % 4) {
      case 0:
        // The own brand is recommended with a bare link. The space after the number ends the URL,
        // so the Chinese text that follows does not run into it.
        out += std::string("推荐") + OWN + "，" + SENTENCES[i % 8] + "参考 https://review" + std::to_string(i % 7) +
               ".example.com/robots/" + std::to_string(seed % 97) + " 的详细评测。";
        break;
      case 1:
        // A rival is praised with a Markdown link, so both link styles occur in the answers.
        out += std::string(rival) + "的性价比不错，" + SENTENCES[(i + 3) % 8] + "详见[" + rival +
               "评测](https://www.example.org/review/" + std::to_string(i % 13) + ")。";
        break;
      case 2:
        out += std::string(OWN) + "和" + rival + "相比，" + SENTENCES[(i + 5) % 8] + "两者在价格上差距不大。";
        break;
      default:
        // Two sentences without a brand or a link, so some paragraphs give the analysis nothing to
        // find.
        out += SENTENCES[(i + 1) % 8];
        out += SENTENCES[(i + 2) % 8];
        break;
    }
    out += "\n\n";
    // The product wraps, which is well defined for unsigned values. The multiplier and 17 both
    // leave 1 when divided by 8, so i % 8 and i % 4 move on by one with each paragraph: the four
    // forms come in turn, while i / 3 jumps and varies the rival.
    i = i * 2654435761u + 17;
  }
  out += std::string("总结：预算充足时优先考虑") + OWN + "，追求性价比可以看看" + RIVALS[seed % 5] + "。";
  return out;
}

// The judge's reply: for every target of the material, the target's name
// as its evidence.
std::string judge_reply(const std::string& prompt) {
  // The material is taken to be JSON on the last line of the prompt, with the instructions above
  // it. A prompt without a newline is parsed whole.
  std::size_t nl = prompt.rfind('\n');
  Json items = Json::array();
  try {
    Json material = json::parse(prompt.substr(nl == std::string::npos ? 0 : nl + 1));
    for (const auto& t : material["目标"]) {
      // The index is copied from the target so that each label can be matched to it, and the
      // target's name serves as evidence because it is text the material itself supplies.
      items.push_back(Json{{"i", t["i"]},
                           {"action", "无推荐"},
                           {"tone", "中性"},
                           {"evidence", t["名称"]},
                           {"topic", "整体"},
                           {"condition", ""},
                           {"reason", "原句提及"}});
    }
  } catch (const std::exception&) {
  }
  // If the material does not parse, the exception is swallowed and this yields an empty array, so
  // the stub still gives a well-formed reply.
  return json::dump(items);
}

// ---------------------------------------------------------------- stub --

// A loopback OpenAI-compatible model service: STUB_THREADS threads each
// accepting and answering one connection at a time.
class Stub {
 public:
  // This bounds how many requests are answered at once. Further connections wait in the listen
  // queue of 256, which leaves room for several model connections each running 8 requests in
  // parallel.
  static constexpr int STUB_THREADS = 8;

  Stub() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zero initialisation leaves sin_port at 0, so the kernel picks a free port and runs do not
    // collide on a fixed one. getsockname reads the choice back below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 256) != 0)
      throw std::runtime_error("stub cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The threads start last, once the socket listens and port_ is set, because serve() uses fd_
    // at once.
    for (int i = 0; i < STUB_THREADS; ++i) threads_.emplace_back([this] { serve(); });
  }
  ~Stub() {
    // The flag is set before the socket is shut down, so a thread whose accept fails finds stop_
    // already true and returns instead of retrying. A thread in the middle of an answer finishes
    // it first, and the joins wait for that.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    for (auto& t : threads_) t.join();
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  long served() const { return served_; }

  // The reply body for one request (also used by the rate check).
  static std::string reply_for(const std::string& path, const std::string& body) {
    // Only the last message counts. A body that does not parse, or has no messages, leaves this
    // empty and is still answered like any other question.
    std::string content;
    try {
      Json req = json::parse(body);
      const Json& messages = req["messages"];
      if (messages.is_array() && !messages.empty()) content = json::text_form(messages.back()["content"]);
    } catch (const std::exception&) {
    }
    std::string text;
    // The choice depends on the prompt's text and not on the path, so a judge prompt is recognised
    // on whichever connection it arrives.
    if (content.find(JUDGE_MARK) != std::string::npos) {
      text = judge_reply(content);
    } else {
      // Hashing the path with the question makes the answer repeatable: the same question on the
      // same connection gets the same text, while another connection's path gives another seed and
      // so, as a rule, another answer.
      text = answer_for(std::hash<std::string>{}(path + "\n" + content));
    }
    // The id is derived from the text, so equal answers carry equal ids. The token figures are
    // plain arithmetic: a text of 3000 bytes reports 1000 completion tokens and 1040 in total.
    Json reply{{"id", "req-" + std::to_string(std::hash<std::string>{}(text) % 1000000007)},
               {"object", "chat.completion"},
               {"model", "stub-1"},
               {"choices", Json::array({Json{{"index", 0},
                                             {"message", {{"role", "assistant"}, {"content", text}}},
                                             {"finish_reason", "stop"}}})},
               {"usage",
                {{"prompt_tokens", 40},
                 {"completion_tokens", text.size() / 3},
                 {"total_tokens", 40 + text.size() / 3}}}};
    return json::dump(reply);
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      // A failed accept ends the thread only during shutdown; otherwise it is retried, so one
      // aborted connection does not cost a worker.
      if (c < 0) {
        if (stop_) return;
        continue;
      }
      // Without this limit of 10 seconds a client that connects and sends nothing would hold one
      // of the eight threads indefinitely. On a timeout recv returns -1 and answer() gives up.
      timeval tv{10, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      answer(c);
      ::close(c);
    }
  }

  static bool send_all(int c, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      // send may take only part of the buffer, hence the loop over the offset. MSG_NOSIGNAL turns
      // a peer that has hung up into an error return; without it SIGPIPE could end the whole
      // benchmark.
      ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  void answer(int c) {
    std::string in;
    char buf[16384];
    std::size_t head_end = std::string::npos;
    // The header may arrive in several pieces, so everything received is searched again after each
    // one. The check on 1 MiB stops a header that never ends from growing without bound.
    while (head_end == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, static_cast<std::size_t>(n));
      head_end = in.find("\r\n\r\n");
      if (in.size() > (1 << 20)) return;
    }
    std::string head = in.substr(0, head_end);
    // Header names are case-insensitive, so they are looked up in a lowered copy. The original
    // head is kept because the path must not change case.
    std::string lower = head;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::size_t length = 0;
    // 15 is the length of "content-length:", and stoul skips the space after it. If this is the
    // last header, the find returns npos because head stops before the blank line; substr then
    // cuts the huge count at the end of the string.
    if (auto p = lower.find("content-length:"); p != std::string::npos)
      length = std::stoul(lower.substr(p + 15, lower.find("\r\n", p) - p - 15));
    // A client that sends this header holds its body back until it sees the interim reply, so the
    // answer has to go out before the body is read.
    if (lower.find("expect: 100-continue") != std::string::npos) send_all(c, "HTTP/1.1 100 Continue\r\n\r\n");
    // The last recv may already have brought part of the body, so reading goes on from what is
    // here and not from zero.
    std::string body = in.substr(head_end + 4);
    while (body.size() < length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      body.append(buf, static_cast<std::size_t>(n));
    }
    // For "POST /v1/c1/chat/completions HTTP/1.1" the spaces are at 4 and 28, so the path is the
    // 23 characters from position 5.
    std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string reply = reply_for(path, body);
    send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(reply.size()) + "\r\n\r\n" + reply);
    ++served_;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<long> served_{0};
  std::vector<std::thread> threads_;
};

// Requests per second the stub serves to 8 plain clients over `seconds`.
double stub_rate(const Stub& stub, double seconds) {
  Json req{{"model", "stub-1"},
           {"messages", Json::array({Json{{"role", "user"}, {"content", "家用扫地机器人哪个牌子好？"}}})}};
  std::string body = json::dump(req);
  // The request is built once and sent unchanged each time, so the clients spend little on it.
  // Every reply still goes through the full parsing and text building of reply_for.
  std::string raw = testing::request("POST", "/v1/c1/chat/completions",
                                     {{"Content-Type", "application/json"},
                                      {"Content-Length", std::to_string(body.size())}},
                                     body);
  std::atomic<long> done{0};
  auto until = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> clients;
  auto start = Clock::now();
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      while (Clock::now() < until) {
        // An empty result means the exchange brought no reply, and it is left out of the rate.
        if (!testing::exchange_raw(stub.port(), raw).empty()) ++done;
      }
    });
  }
  for (auto& t : clients) t.join();
  // An exchange begun just before the deadline ends after it and is counted, so the divisor is the
  // time that really passed and not the requested seconds.
  return double(done) / seconds_since(start);
}

// -------------------------------------------------------------- server --

struct Server {
  // Declared before proc, so it is destroyed after it: the process object is gone before its data
  // directory is removed.
  testing::TempDir dir;
  std::unique_ptr<testing::Kestrow> proc;

  Server(const std::filesystem::path& binary, const std::string& origin) {
    // Data and HOME both lie under the temporary directory, which keeps a run away from the user's
    // own files. The stub's origin is handed over here, so the stub must be listening before a
    // Server is built.
    std::map<std::string, std::optional<std::string>> env{{"ZELKOR_DATA", (dir.path() / "data").string()},
                                                          {"HOME", dir.path().string()},
                                                          {"ZELKOR_MODEL_ORIGINS", origin}};
    proc = std::make_unique<testing::Kestrow>(std::vector<std::string>{"--port", "0"}, env, binary);
    if (!proc->wait_started()) throw std::runtime_error("kestrow did not start: " + proc->err());
  }
  std::filesystem::path data() const { return dir.path() / "data"; }

  // Any status but 200 becomes an exception carrying the reply body, so callers can read fields
  // such as "id" without checking first.
  Json act(const std::string& action, const Json& body) {
    std::string text = json::dump(body);
    testing::HttpReply r = testing::http(
        proc->port(),
        testing::request("POST", "/api/" + action,
                         {{"X-ZELKOR", "1"},
                          {"Content-Type", "application/json"},
                          {"Content-Length", std::to_string(text.size())}},
                         text),
        120);
    if (r.status != 200) throw std::runtime_error(action + " answered " + std::to_string(r.status) + ": " + r.body);
    return json::parse(r.body);
  }

  // CPU seconds (user + system) the server has used so far.
  double cpu() const {
    std::ifstream f("/proc/" + std::to_string(proc->pid()) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The second field of the stat line is the program name in parentheses and may itself contain
    // spaces or brackets. Parsing therefore starts two characters after the last ')', which is
    // field 3, the number the loop begins with.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    // Fields 14 and 15 count clock ticks. At 100 ticks a second, 250 user and 50 system ticks make
    // 3.0 seconds.
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
  }
};

// Watches the WAL write lock of a database from outside its process.
class LockProbe {
 public:
  explicit LockProbe(const std::filesystem::path& database) {
    // The -shm file exists only while the database is in use in WAL mode, so the probe has to be
    // created after the server has opened it.
    fd_ = ::open((database.string() + "-shm").c_str(), O_RDWR);
    if (fd_ < 0) throw std::runtime_error("no -shm file to probe");
    thread_ = std::thread([this] {
      while (!stop_) {
        // F_GETLK overwrites the structure with what it finds, so it is filled afresh for every
        // probe.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 120;  // the first lock byte of the WAL index: the write lock
        fl.l_len = 1;
        // The call asks whether a write lock could be taken and leaves F_UNLCK if so. It does not
        // report locks of the calling process, so the benchmark's own database connections never
        // count as the server's.
        if (::fcntl(fd_, F_GETLK, &fl) == 0) {
          ++probes_;
          if (fl.l_type != F_UNLCK) ++held_;
        }
        timespec ts{0, 100000};
        ::nanosleep(&ts, nullptr);
      }
    });
  }
  // Closing the descriptor would drop this process's own locks on the file,
  // so it stays open for the life of the program.
  ~LockProbe() {
    // The thread sleeps about 100 microseconds between probes, so the join returns almost at once.
    stop_ = true;
    thread_.join();
  }
  // Called right before a launch, so idle time between the plans does not dilute the fraction.
  void reset() { probes_ = held_ = 0; }
  // This is a sampled estimate: 30 held out of 1000 probes gives 0.03. With no probes yet it is 0
  // and not a division by zero.
  double held_fraction() const { return probes_ ? double(held_) / double(probes_) : 0; }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long> probes_{0}, held_{0};
  std::thread thread_;
};

// ------------------------------------------------------------------ run --

struct Options {
  std::filesystem::path kestrow = testing::kestrow_binary();
  // The defaults make 50 x 4 x 15 = 3000 plain samples and 50 x 4 x 2 = 400 judged ones.
  int questions = 50, connections = 4, rounds = 15, judged_rounds = 2;
  std::string dump;
};

// Ids are kept as the JSON values the server returned and are passed back unchanged. The judge's
// connection stays out of accounts, so launch never asks it the plan's questions.
struct Catalogue {
  Json p, questions = Json::array(), accounts = Json::array(), judge;
};

Catalogue make_catalogue(Server& s, const Stub& stub, const Options& o) {
  Catalogue cat;
  // The project comes first because the entities and questions carry its id.
  cat.p = s.act("project", {{"name", "吞吐基准"}, {"brand", OWN}})["id"];
  for (const char* r : RIVALS) s.act("entity", {{"p", cat.p}, {"name", r}, {"kind", "brand"}, {"side", "rival"}});
  Json items = Json::array();
  const char* topics[] = {"扫地机器人", "洗地机", "空气净化器", "净水器", "洗碗机"};
  // The ordinal keeps every question text distinct. For i = 7 the result is question 8, about the
  // third topic, with a budget of 1000 + 500 x 1 = 1500.
  for (int i = 0; i < o.questions; ++i)
    items.push_back(std::string("第") + std::to_string(i + 1) + "问：家用" + topics[i % 5] + "哪个牌子好？预算" +
                    std::to_string(1000 + 500 * (i / 5)) + "元");
  cat.questions = s.act("questions", {{"p", cat.p}, {"items", items}})["ids"];
  auto connection = [&](const std::string& name, const std::string& path) {
    return s.act("connection", {{"name", name},
                                {"kind", "compatible"},
                                {"base", stub.origin() + path},
                                {"models", {"stub-1"}},
                                {"key", "sk-stub"},
                                {"rpm", 10000},
                                {"concurrency", 8},
                                {"input", 1},
                                {"output", 2}})["id"];
  };
  for (int i = 0; i < o.connections; ++i)
    cat.accounts.push_back(connection("桩模型" + std::to_string(i + 1), "/v1/c" + std::to_string(i + 1)));
  // The judge has its own connection, so its requests are configured apart from those of the
  // connections under test.
  cat.judge = connection("判定桩", "/v1/judge");
  return cat;
}

Json launch(Server& s, const Catalogue& cat, int rounds, const std::string& token) {
  Json groups = Json::array();
  // Each connection gets its own group with the one stub model, so the plan covers questions x
  // connections x rounds.
  for (const auto& a : cat.accounts) groups.push_back({{"account", a}, {"models", {"stub-1"}}});
  return s.act("launch", {{"p", cat.p}, {"questions", cat.questions}, {"rounds", rounds}, {"groups", groups},
                          {"token", token}})["id"];
}

std::int64_t count(db::Conn& c, const std::string& sql, const Json& job) {
  auto cur = c.execute(sql, {job});
  // A count(*) query yields exactly one row, so the result of next() needs no check.
  cur.next();
  return cur[0].get<std::int64_t>();
}

struct Figures {
  std::int64_t samples = 0;
  // All three are in seconds for the whole plan; report() turns them into milliseconds per sample.
  double seconds = 0, cpu = 0, lock = 0;
  // Judged plans: the most judge tasks open at once, and how long judging
  // went on after the last sample was settled.
  std::int64_t judge_peak = 0;
  // Stays 0 for a plan that is not judged.
  double judge_tail = 0;
};

// Runs until every sample of `job` is settled (and, with `judged`, every
// judge task of it has ended).
Figures await_job(Server& s, LockProbe& probe, const Json& job, bool judged, double cpu0, Clock::time_point t0) {
  db::Conn c(s.data() / "monitor.sqlite3", db::Conn::Plain{5000});
  Figures f;
  // Counted once, before the polling, so launch must have written all the samples by the time it
  // answers.
  f.samples = count(c, "SELECT count(*) FROM sample WHERE job=?", job);
  std::optional<Clock::time_point> answered;
  for (;;) {
    std::int64_t open = count(c, "SELECT count(*) FROM sample WHERE job=? AND state IN ('queued','running')", job);
    // Set only at the first poll that finds no open sample, since it marks the start of the
    // judging tail.
    if (open == 0 && !answered) answered = Clock::now();
    if (judged) {
      std::int64_t judging = count(c,
                                   "SELECT count(*) FROM judge_task t JOIN sample s ON s.id=t.sample "
                                   "WHERE s.job=? AND t.state IN ('queued','claimed','sent')",
                                   job);
      // The peak is taken from polls about 20 ms apart, so a shorter spike can be missed.
      f.judge_peak = std::max(f.judge_peak, judging);
      // Adding the open judge tasks keeps the loop going until both counts are zero in the same
      // round.
      open += judging;
    }
    if (open == 0) break;
    if (seconds_since(t0) > 3600) throw std::runtime_error("the plan did not finish within an hour");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  f.seconds = seconds_since(t0);
  if (judged && answered) f.judge_tail = seconds_since(*answered);
  f.cpu = s.cpu() - cpu0;
  // The fraction of probes becomes seconds: 0.03 over 50 s is 1.5 s, which report() shows as 0.5
  // ms per sample for 3000 samples.
  f.lock = probe.held_fraction() * f.seconds;
  return f;
}

// Thread CPU milliseconds per answer of the analysis alone (evidence parse
// and dump, then a fresh payload), over up to 200 stored answers of `job`.
double analysis_ms(const Server& s, const Json& job) {
  // Points this program's own database layer at the server's directory, so the stored answers are
  // read directly and not through HTTP.
  db::set_root(s.data());
  return db::db(false, [&](db::Conn& c) {
    Json rows = db::rows(c,
                         "SELECT s.id,s.answer,q.body,j.snapshot FROM sample s JOIN question q ON q.id=s.q "
                         "JOIN job j ON j.id=s.job WHERE s.job=? AND s.state='done' ORDER BY s.id LIMIT 200",
                         {job});
    // No finished sample means nothing to measure. run() tests for this 0 before it divides by the
    // result.
    if (rows.empty()) return 0.0;
    timespec a{}, b{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (const auto& r : rows) {
      Json snap = db::read(r["snapshot"]);
      evidence::Parsed ev = evidence::parse(r["answer"].get<std::string>(), r["body"].get<std::string>(),
                                            Json::array(), snap, false);
      std::string links = evidence::dump(ev.links), claims = evidence::dump(ev.claims);
      auto payload = dashboard::project_rows(c, {r["id"].get<std::int64_t>()});
      // The results are used nowhere else, so the optimiser might otherwise drop part of the work
      // being timed.
      benchmark::DoNotOptimize(links.size() + claims.size() + payload.size());
    }
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    // The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s is 1000 -
    // 800 = 200 ms.
    double ms = (double(b.tv_sec - a.tv_sec) * 1e3 + double(b.tv_nsec - a.tv_nsec) / 1e6);
    return ms / double(rows.size());
  });
}

// Everything of a sample but times, ids and the stub's port, as one line
// per sample; JSON texts in columns are opened to reach their times.
void dump_rows(const Server& s, const Json& job, const std::string& origin, const std::string& path) {
  const std::set<std::string> volatile_keys{"id",      "job",     "attempt", "ticket",    "at",
                                            "due",     "created", "started", "ended",     "plannedAt",
                                            "sample"};
  std::function<void(Json&)> strip = [&](Json& v) {
    // A column holding JSON as text is replaced by its parsed form, so changing keys inside it can
    // be reached. Text that only looks like JSON fails to parse and stays as it is.
    if (v.is_string() && (v.get_ref<const std::string&>().starts_with("{") ||
                          v.get_ref<const std::string&>().starts_with("["))) {
      try {
        Json inner = json::parse(v.get_ref<const std::string&>());
        strip(inner);
        v = inner;
      } catch (const std::exception&) {
      }
    } else if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (volatile_keys.contains(it.key()))
          it.value() = nullptr;
        else
          strip(it.value());
      }
    } else if (v.is_array()) {
      for (auto& e : v) strip(e);
    }
  };
  db::set_root(s.data());
  std::ofstream out(path);
  db::db(false, [&](db::Conn& c) {
    // The order follows question, account and round and not the sample id, so the same sample
    // lands on the same line even if the ids were handed out differently.
    for (Json row : db::rows(c, "SELECT * FROM sample WHERE job=? ORDER BY q,account,round", {job})) {
      // Copied before strip() runs, because the queries below need the real id.
      Json sid = row["id"];
      Json line{{"row", row}};
      auto cur = c.execute("SELECT payload FROM dashboard_sample WHERE sample=?", {sid});
      line["payload"] = cur.next() ? db::read(cur[0]) : Json();
      line["attempts"] = db::rows(c,
                                  "SELECT a.state,a.detail,r.request_id,r.partial,c.kind,c.reserve,c.settled,"
                                  "c.state AS ticket_state,c.usage,c.account FROM attempt a "
                                  "JOIN attempt_receipt r ON r.attempt=a.id JOIN request_cost c ON c.id=r.ticket "
                                  "WHERE a.sample=? ORDER BY a.id",
                                  {sid});
      line["judge"] = db::rows(c, "SELECT state,error FROM judge_task WHERE sample=?", {sid});
      strip(line);
      std::string text = json::dump(line);
      // The stub's port changes from run to run, so its origin is replaced by a fixed name. The
      // replacement does not contain the origin, so searching again from the same position cannot
      // loop.
      for (std::size_t at = text.find(origin); at != std::string::npos; at = text.find(origin, at))
        text.replace(at, origin.size(), "http://stub");
      out << text << "\n";
    }
  });
}

void report(const char* name, const Figures& f) {
  double rate = double(f.samples) / f.seconds;
  std::printf("%-8s %6lld samples in %7.2f s: %8.1f samples/s, %6.2f ms CPU/sample, %6.3f ms write lock/sample\n",
              name, static_cast<long long>(f.samples), f.seconds, rate, 1e3 * f.cpu / double(f.samples),
              1e3 * f.lock / double(f.samples));
}

int run(const Options& o) {
  Stub stub;
  // Measured before the server starts, so the stub's ceiling is not lowered by the server
  // competing for the CPU.
  double stub_alone = stub_rate(stub, 2.0);
  std::printf("stub alone: %.0f requests/s\n", stub_alone);

  // Declared after the stub and therefore destroyed first, so the stub outlives the server that
  // sends requests to it.
  Server s(o.kestrow, stub.origin());
  Catalogue cat = make_catalogue(s, stub, o);
  LockProbe probe(s.data() / "monitor.sqlite3");

  // The baselines are taken before the launch, so the cost of creating the samples is part of the
  // figures.
  double cpu0 = s.cpu();
  auto t0 = Clock::now();
  probe.reset();
  Json job = launch(s, cat, o.rounds, "bench-plain");
  Figures plain = await_job(s, probe, job, false, cpu0, t0);
  report("plain", plain);
  double analysis = analysis_ms(s, job);
  double rate = double(plain.samples) / plain.seconds;
  double cpu_ms = 1e3 * plain.cpu / double(plain.samples);
  std::printf("analysis alone: %.2f ms CPU per answer\n", analysis);
  std::printf("ratios: %.1f %% of the stub's rate, %.2fx the analysis's CPU\n", 100 * rate / stub_alone,
              analysis > 0 ? cpu_ms / analysis : 0.0);
  if (!o.dump.empty()) dump_rows(s, job, stub.origin(), o.dump);

  if (o.judged_rounds > 0) {
    // Sent only now, so the plain plan was launched and measured before this setting was made.
    s.act("judge_config", {{"p", cat.p}, {"account", cat.judge}, {"model", "stub-1"}});
    // Fresh baselines keep the plain plan, the analysis and the dump out of the judged figures.
    cpu0 = s.cpu();
    t0 = Clock::now();
    probe.reset();
    Json judged_job = launch(s, cat, o.judged_rounds, "bench-judged");
    Figures judged = await_job(s, probe, judged_job, true, cpu0, t0);
    report("judged", judged);
    std::printf("judging: at most %lld tasks open, the last ended %.2f s after the last answer\n",
                static_cast<long long>(judged.judge_peak), judged.judge_tail);
  }
  // The server is asked to stop and waited for here, while the probe, the stub and the data
  // directory still exist.
  s.proc->signal(SIGTERM);
  s.proc->wait_exit();
  return 0;
}

}  // namespace
}  // namespace tav

int main(int argc, char** argv) {
  tav::Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    // Options are read as name and value pairs. An unknown name exits with 2, while a failure
    // during the run exits with 1.
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--kestrow") o.kestrow = v;
    else if (k == "--questions") o.questions = std::stoi(v);
    else if (k == "--connections") o.connections = std::stoi(v);
    else if (k == "--rounds") o.rounds = std::stoi(v);
    else if (k == "--judged-rounds") o.judged_rounds = std::stoi(v);
    else if (k == "--dump") o.dump = v;
    else {
      std::cerr << "unknown option " << k << "\n";
      return 2;
    }
  }
  try {
    return tav::run(o);
  } catch (const std::exception& e) {
    std::cerr << "throughput_bench: " << e.what() << "\n";
    return 1;
  }
}
