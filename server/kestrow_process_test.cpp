// Process-level tests of the kestrow program: each starts the built server
// on a free loopback port with a temporary data directory and talks to it
// over raw sockets (plain and TLS).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sqlite3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "server/access.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Env = std::map<std::string, std::optional<std::string>>;
using Hdrs = std::vector<std::pair<std::string, std::string>>;

const std::string TOKEN = "test-access-token-0123456789abcdef";

std::string error_of(const HttpReply& r) {
  try {
    return json::parse(r.body).value("error", "");
  } catch (...) {
    return "<not json: " + r.body.substr(0, 80) + ">";
  }
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class Server {
 public:
  explicit Server(Env env = {}, std::vector<std::string> args = {"--port", "0"}) {
    env.emplace("ZELKOR_DATA", (dir.path() / "data").string());
    env.emplace("HOME", dir.path().string());
    proc = std::make_unique<Kestrow>(args, env);
    started = proc->wait_started();
  }
  HttpReply get(const std::string& path, Hdrs h = {}) { return http(port(), request("GET", path, h)); }
  HttpReply post(const std::string& path, const std::string& body, Hdrs h = {}) {
    h.emplace_back("Content-Length", std::to_string(body.size()));
    return http(port(), request("POST", path, h, body));
  }
  int port() const { return proc->port(); }
  std::filesystem::path data() const { return dir.path() / "data"; }

  TempDir dir;
  std::unique_ptr<Kestrow> proc;
  bool started = false;
};

// ---------------------------------------------------------------- start --

TEST(KestrowStart, StartLineHealthAndOrderlyStopOnSigterm) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  EXPECT_TRUE(std::regex_match(s.proc->start_line(),
                               std::regex(R"(ZELKOR TAV Monitor [^ ]+   http://127\.0\.0\.1:\d+/)")))
      << s.proc->start_line();
  EXPECT_NE(s.port(), 0);

  HttpReply h = s.get("/healthz");
  ASSERT_EQ(h.status, 200) << h.raw;
  Json doc = json::parse(h.body);
  EXPECT_EQ(doc["status"], "ok");
  Json names = Json::array();
  for (auto it = doc["workers"].begin(); it != doc["workers"].end(); ++it) {
    names.push_back(it.key());
    EXPECT_EQ(it.value(), true);
  }
  EXPECT_EQ(names, Json::parse(R"(["sampling","judge","watch","schedule","telemetry","summary","followup"])"));
  EXPECT_EQ(h.header("Server").value_or("").rfind("ZELKOR/", 0), 0u);

  // The lock file exists and stays empty on POSIX systems.
  EXPECT_TRUE(std::filesystem::exists(s.data() / "instance.lock"));
  EXPECT_EQ(std::filesystem::file_size(s.data() / "instance.lock"), 0u);

  auto t0 = std::chrono::steady_clock::now();
  s.proc->signal(SIGTERM);
  auto rc = s.proc->wait_exit(std::chrono::seconds(6));
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, 0) << s.proc->err();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4500));
  // The start-up primer of the state feed ran (to its end or to the stop)
  // and said so once.
  EXPECT_EQ(count_of(s.proc->err(), "样本清单预读"), 1u) << s.proc->err();
  // What it found (when it ran to its end) is kept for the next start,
  // which reads it back quietly.
  if (s.proc->err().find("样本清单预读完成") != std::string::npos) {
    EXPECT_TRUE(std::filesystem::is_regular_file(s.data() / "feed-cache" / "known")) << s.proc->err();
  }

  // After the stop the data directory is free for a new server.
  Server again(Env{{"ZELKOR_DATA", s.data().string()}});
  EXPECT_TRUE(again.started) << again.proc->err();
  EXPECT_EQ(count_of(again.proc->err(), "样本清单缓存"), 0u) << again.proc->err();
}

TEST(KestrowStart, SigintStopsLikeSigterm) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  s.proc->signal(SIGINT);
  auto rc = s.proc->wait_exit(std::chrono::seconds(6));
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, 0);
}

TEST(KestrowStart, PortFromEnvironmentAndOptionOverride) {
  int port = free_port();
  Server from_env(Env{{"PORT", std::to_string(port)}}, {});
  ASSERT_TRUE(from_env.started) << from_env.proc->err();
  EXPECT_EQ(from_env.port(), port);

  int other = free_port();
  Server overridden(Env{{"PORT", "1"}}, {"--port", std::to_string(other)});
  ASSERT_TRUE(overridden.started) << overridden.proc->err();
  EXPECT_EQ(overridden.port(), other);
}

TEST(KestrowStart, SecondServerOnTheSameDirectoryIsRefused) {
  Server first;
  ASSERT_TRUE(first.started) << first.proc->err();
  Kestrow second({"--port", "0"}, Env{{"ZELKOR_DATA", first.data().string()},
                                      {"HOME", first.dir.path().string()}});
  auto rc = second.wait_exit();
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, 1);
  EXPECT_EQ(second.err(), "此数据目录已有系统在运行。\n");
  EXPECT_EQ(first.get("/healthz").status, 200);
}

TEST(KestrowStart, OptionAndEnvironmentErrors) {
  TempDir dir;
  auto [cert, key] = make_certificate(dir.path(), "secret");
  struct Case {
    std::vector<std::string> args;
    Env env;
    int status;
    std::string err;  // expected prefix of standard error
  } cases[] = {
      {{"--bogus"}, {}, 2, "usage: kestrow"},
      {{"--port", "abc"}, {}, 2, "usage: kestrow"},
      {{}, {{"PORT", "abc"}}, 1, ""},
      {{}, {{"ZELKOR_TLS_CERT", cert.string()}}, 1,
       "HTTPS 需要同时配置 ZELKOR_TLS_CERT 和 ZELKOR_TLS_KEY。\n"},
      {{}, {{"ZELKOR_TLS_CERT", cert.string()}, {"ZELKOR_TLS_KEY", ""}}, 1,
       "HTTPS 需要同时配置 ZELKOR_TLS_CERT 和 ZELKOR_TLS_KEY。\n"},
      {{}, {{"ZELKOR_TLS_CERT", cert.string()}, {"ZELKOR_TLS_KEY", key.string()}}, 1,
       "无法加载 HTTPS 证书或私钥："},
      {{}, {{"ZELKOR_TLS_CERT", cert.string() + " "}, {"ZELKOR_TLS_KEY", key.string()}}, 1,
       "无法加载 HTTPS 证书或私钥："},
      {{"--preview"}, {{"ZELKOR_AUTH_FILE", (dir.path() / "account.json").string()}}, 1,
       "服务器安装模式请使用管理员账号登录\n"},
      {{"--preview"}, {{"ZELKOR_INSTALL_METHOD", "deb"}}, 1, "服务器安装模式请使用管理员账号登录\n"},
      {{}, {{"ZELKOR_DATA", dir.path().string()}, {"HOME", dir.path().string()}}, 1,
       "请为 ZELKOR_DATA 指定专用数据目录\n"},
  };
  for (const auto& c : cases) {
    TempDir data;
    Env env = c.env;
    env.emplace("ZELKOR_DATA", (data.path() / "d").string());
    env.emplace("HOME", data.path().string());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--port", "0"});
    if (c.args == std::vector<std::string>{"--port", "abc"}) args = c.args;
    Kestrow k(args, env);
    auto rc = k.wait_exit();
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, c.status) << c.err << "\n" << k.err();
    EXPECT_EQ(k.err().rfind(c.err, 0), 0u) << k.err();
    EXPECT_EQ(k.out(), "");
  }
  // An empty ZELKOR_AUTH_FILE keeps preview mode in token mode.
  Server preview(Env{{"ZELKOR_AUTH_FILE", ""}}, {"--preview", "--port", "0"});
  EXPECT_TRUE(preview.started) << preview.proc->err();
}

// Every option and environment variable the server reads is described by
// --help (and -h), so a newcomer finds the demo, preview mode and the data
// directory without the README.
TEST(KestrowStart, HelpDescribesEveryOptionAndEnvironmentVariable) {
  const char* described[] = {
      "--host", "--port", "--open", "--preview", "演示项目", "PORT", "ZELKOR_DATA", "ZELKOR_MODEL_ORIGINS",
      "ZELKOR_LOG_LEVEL", "ZELKOR_TLS_CERT", "ZELKOR_TLS_KEY", "ZELKOR_AUTH_TOKEN", "ZELKOR_AUTO_TOKEN",
      "ZELKOR_AUTH_FILE", "ZELKOR_INSTALL_METHOD", "ZELKOR_ALLOWED_HOSTS", "ZELKOR_TRUSTED_PROXIES",
      "ZELKOR_SECURE_COOKIE", "ZELKOR_START_TOKEN", "ZELKOR_UPDATE_SITE", "DASHSCOPE_API_KEY", "ANTHROPIC_API_KEY",
      "DASHSCOPE_REGION", "DASHSCOPE_WORKSPACE_ID"};
  for (const char* flag : {"--help", "-h"}) {
    TempDir data;
    Kestrow k({flag}, Env{{"ZELKOR_DATA", (data.path() / "d").string()}, {"HOME", data.path().string()}});
    auto rc = k.wait_exit();
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, 0) << k.err();
    EXPECT_EQ(k.out().rfind("usage: kestrow [-h] [--host HOST] [--port PORT] [--open] [--preview]\n", 0), 0u) << k.out();
    for (const char* name : described) EXPECT_NE(k.out().find(name), std::string::npos) << flag << " lacks " << name;
  }
}

// ------------------------------------------------------------ POST road --

TEST(KestrowPost, ChecksComeInTheirOrder) {
  Server s(Env{{"ZELKOR_AUTH_TOKEN", TOKEN}});
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::pair<std::string, std::string> bearer{"Authorization", "Bearer " + TOKEN};
  const std::pair<std::string, std::string> zelkor{"X-ZELKOR", "1"};
  struct Case {
    std::string path;
    Hdrs headers;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"/api/nothing", {}, "{}", 401, "请登录监控工作区"},
      {"/api/nothing", {{"Host", "evil.example"}, bearer, zelkor}, "{}", 403, "请在本机系统中操作"},
      {"/api/nothing", {{"Origin", "http://evil.example"}, bearer, zelkor}, "{}", 403, "请在本机系统中操作"},
      {"/api/nothing", {{"Sec-Fetch-Site", "cross-site"}, bearer, zelkor}, "{}", 403, "请在本机系统中操作"},
      {"/session/login", {{"Origin", "http://evil.example"}}, "token=x", 403, "请在本机系统中操作"},
      {"/api/nothing", {bearer}, "{}", 403, "请在本机系统中操作"},
      {"/api/nothing", {bearer, {"X-ZELKOR", "true"}}, "{}", 403, "请在本机系统中操作"},
      {"/api/nothing", {bearer, zelkor}, "{}", 404, "没有此操作"},
      {"/api", {bearer, zelkor}, "{}", 404, "没有此操作"},
      {"/api/", {bearer, zelkor}, "{}", 404, "没有此操作"},
      {"/api/project/x", {bearer, zelkor}, "{}", 404, "没有此操作"},
      {"/api/project", {bearer, zelkor}, "", 413, "请求内容大小无效"},
      {"/api/project", {bearer, zelkor}, "[1]", 400, "请输入 JSON 对象"},
      {"/api/project", {bearer, zelkor}, "\"x\"", 400, "请输入 JSON 对象"},
      {"/api/project?x=1", {bearer, zelkor}, "{}", 400, "请填写必填内容"},
      {"/api/project", {bearer, zelkor}, "{}", 400, "请填写必填内容"},
      {"/api/project", {{"Origin", "http://127.0.0.1:" + std::to_string(s.port())},
                        {"Host", "127.0.0.1:" + std::to_string(s.port())}, bearer, zelkor},
       "{\"name\": \"\"}", 400, "请填写必填内容"},
  };
  for (const auto& c : cases) {
    HttpReply r = s.post(c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.raw;
    EXPECT_EQ(error_of(r), c.error) << c.path;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  }
  // Content-Length edge values, written by hand.
  struct Length {
    std::string value;
    int status;
  } lengths[] = {{"0", 413}, {"-1", 400}, {"+2", 400}, {"2000001", 413}, {"99999999999999999999999", 413}, {"abc", 400}};
  for (const auto& l : lengths) {
    std::string raw = "POST /api/project HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + TOKEN +
                      "\r\nX-ZELKOR: 1\r\nContent-Length: " + l.value + "\r\n\r\n{}";
    EXPECT_EQ(http(s.port(), raw).status, l.status) << l.value;
  }
  // A built action runs and its reply is the handler's result.
  HttpReply made = s.post("/api/project", R"({"name":"监控项目","brand":"自有品牌"})", {bearer, zelkor});
  ASSERT_EQ(made.status, 200) << made.body;
  Json id = json::parse(made.body)["id"];
  Json state = json::parse(s.get("/api/state?p=" + id.dump(), {bearer}).body);
  EXPECT_EQ(state["project"], id);
  bool listed = false;
  for (const auto& p : state["projects"]) listed = listed || (p["id"] == id && p["name"] == "监控项目");
  EXPECT_TRUE(listed) << state.dump();
  EXPECT_EQ(error_of(s.get("/api/state?p=999999", {bearer})), "记录不存在或不属于当前项目");
  // A duplicate row is answered 409 with the fixed text.
  std::string line = R"({"p":)" + id.dump() + R"(,"name":"产品线"})";
  EXPECT_EQ(s.post("/api/line", line, {bearer, zelkor}).status, 200);
  HttpReply dup = s.post("/api/line", line, {bearer, zelkor});
  EXPECT_EQ(dup.status, 409);
  EXPECT_EQ(error_of(dup), "同一对象已经存在，或关联对象无效");
  // Malformed JSON answers 400 with a sentence of its own.
  for (const char* body : {"{nope", R"({"name":"\ud800"})"}) {
    HttpReply bad = s.post("/api/project", body, {bearer, zelkor});
    EXPECT_EQ(bad.status, 400) << body;
    EXPECT_EQ(error_of(bad), "请求内容不是有效的 JSON 文本") << body;
  }
}

// ----------------------------------------------------------- GET routes --

TEST(KestrowGet, HealthStartProofHostCheckAndHeaders) {
  const std::string start_token(64, 'a');
  Server s(Env{{"ZELKOR_START_TOKEN", start_token}});
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::string challenge = "0123456789abcdef0123456789abcdef";
  HttpReply r = s.get("/healthz", {{"X-ZELKOR-Start-Challenge", challenge}});
  ASSERT_EQ(r.status, 200);
  unsigned char key[32];
  std::fill(std::begin(key), std::end(key), 0xaa);
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key, 32, reinterpret_cast<const unsigned char*>(challenge.data()), 32, mac, &len);
  std::string expected;
  for (unsigned i = 0; i < len; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", mac[i]);
    expected += b;
  }
  Json doc = json::parse(r.body);
  EXPECT_EQ(doc["start_proof"], expected);
  EXPECT_EQ(doc.begin().key(), "version");
  for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(32, 'A')})
    EXPECT_FALSE(json::parse(s.get("/healthz", {{"X-ZELKOR-Start-Challenge", bad}}).body).contains("start_proof"));

  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.header("Content-Security-Policy").value_or("").size(), 217u);

  for (const std::string host : {"evil.example", ""}) {
    HttpReply refused = s.get("/healthz", {{"Host", host}});
    EXPECT_EQ(refused.status, 403) << host;
    EXPECT_EQ(error_of(refused), "主机地址未登记");
  }
  // A Host that is no host and port is refused with the head.
  for (const std::string host : {"[::1", "[127.0.0.1]", "localhost:abc", "u@localhost"})
    EXPECT_EQ(s.get("/healthz", {{"Host", host}}).status, 400) << host;
  for (const std::string host : {"localhost:8765", "LOCALHOST", "[::1]:8765", "localhost:"})
    EXPECT_EQ(s.get("/healthz", {{"Host", host}}).status, 200) << host;
  // A method without a handler is answered by the request facility.
  EXPECT_EQ(http(s.port(), request("DELETE", "/")).status, 501);
  // A cross-site request to /api/ is refused before the sign-in check.
  HttpReply cross = s.get("/api/state", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(error_of(cross), "请从当前工作区访问");
  // Query parameters are checked before the documents are read.
  HttpReply sample = s.get("/api/sample?p=1");
  EXPECT_EQ(sample.status, 400);
  EXPECT_EQ(error_of(sample), "'id'");
  EXPECT_EQ(error_of(s.get("/api/usage?from=5&until=5")), "时间范围无效");
  EXPECT_EQ(error_of(s.get("/api/usage?brand=-1")), "时间范围无效");
  EXPECT_EQ(s.get("/api/usage?p=abc").status, 400);
}

// The built front-end's script and style sheet, as its start page names them
// (the names carry a content hash).
std::pair<std::string, std::string> built_assets() {
  std::ifstream in(source_dir() / "web" / "index.html");
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch js, css;
  std::regex_search(page, js, std::regex(R"(/assets/[A-Za-z0-9_.-]+\.js)"));
  std::regex_search(page, css, std::regex(R"(/assets/[A-Za-z0-9_.-]+\.css)"));
  return {js.str(), css.str()};
}

TEST(KestrowGet, StaticFilesAndSignInPage) {
  const auto [script, sheet] = built_assets();
  ASSERT_FALSE(script.empty() || sheet.empty()) << "web/index.html names no built assets";
  Server s(Env{{"ZELKOR_AUTH_TOKEN", TOKEN}});
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::pair<std::string, std::string> bearer{"Authorization", "Bearer " + TOKEN};
  // Public files before sign-in.
  HttpReply mark = s.get("/mark.svg");
  EXPECT_EQ(mark.status, 200);
  EXPECT_EQ(mark.header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(mark.header("Cache-Control"), "no-cache");
  EXPECT_EQ(s.get("/manifest.webmanifest").header("Content-Type"),
            "application/manifest+json; charset=utf-8");
  EXPECT_EQ(s.get("/icon-192.png").header("Content-Type"), "image/png");
  // Not signed in: the start page is the sign-in page; other paths 401.
  HttpReply page = s.get("/");
  EXPECT_EQ(page.status, 401);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Referrer-Policy"), "same-origin");
  EXPECT_EQ(error_of(s.get(script)), "请登录监控工作区");
  EXPECT_EQ(error_of(s.get("/api/state")), "请登录监控工作区");
  // Signed in.
  HttpReply js = s.get(script, {bearer});
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js.header("Cache-Control"), "public, max-age=31536000, immutable");
  // The whole file, larger than a socket's buffer, and the same compressed
  // form on every request.
  EXPECT_TRUE(js.body == tav::fs::read_file(source_dir() / "web" / script.substr(1)));
  const std::pair<std::string, std::string> gzip{"Accept-Encoding", "gzip"};
  HttpReply packed = s.get(script, {bearer, gzip});
  EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
  EXPECT_LT(packed.body.size(), js.body.size());
  EXPECT_TRUE(s.get(script, {bearer, gzip}).body == packed.body);
  HttpReply index = s.get("/", {bearer});
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.header("Cache-Control"), "no-cache");
  EXPECT_EQ(s.get("//index.html", {bearer}).body, index.body);
  EXPECT_EQ(s.get("/assets%2F" + sheet.substr(8), {bearer}).header("Content-Type"), "text/css; charset=utf-8");
  for (const std::string path : {"/.env", "/assets/../index.html", "/%2e%2e/x", "/assets", "/assets/",
                                  "/assets%5Capp.js", "/index.html%00", "/missing.html", "/icons/a.png",
                                  "/api/state/", "/api/nothing"}) {
    HttpReply r = s.get(path, {bearer});
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(error_of(r), "页面不存在") << path;
  }
}

// ----------------------------------------------------- connection limit --

// A plain connection to the server that sends nothing; -1 on failure.
int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Connections that have not sent a whole request hold no slot: with forty of
// them open a request is served at once, and each of them still is when its
// request comes. (The bare 503 beyond 32 requests being handled is tested
// on the connection server itself, whose handler can be held.)
TEST(KestrowConnections, OpenConnectionsWithoutARequestHoldNoSlot) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  std::vector<int> held;
  for (int i = 0; i < 40; ++i) {
    held.push_back(connect_loopback(s.port()));
    ASSERT_GE(held.back(), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(s.get("/healthz").status, 200);
  ASSERT_TRUE(send_all(held.back(), request("GET", "/healthz")));
  EXPECT_EQ(parse_reply(read_until_close(held.back())).status, 200);
  for (int fd : held) ::close(fd);
  EXPECT_EQ(s.proc->err().find(" 503 "), std::string::npos) << s.proc->err();
}

// -------------------------------------------------------------- sign-in --

TEST(KestrowSignIn, TokenFormCookiesAndAttemptLimit) {
  Server s(Env{{"ZELKOR_AUTH_TOKEN", TOKEN}});
  ASSERT_TRUE(s.started) << s.proc->err();
  auto login = [&](const std::string& form, Hdrs h = {}) {
    h.emplace_back("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
    return s.post("/session/login", form, h);
  };
  HttpReply wrong = login("token=nope&lang=en");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(wrong.body.find("Incorrect token. Please try again."), std::string::npos);

  HttpReply ok = login("token=" + TOKEN + "&remember=1&lang=en");
  ASSERT_EQ(ok.status, 303) << ok.raw;
  EXPECT_EQ(ok.header("Location"), "/?lang=en");
  EXPECT_EQ(ok.header("Cache-Control"), "no-store");
  EXPECT_EQ(ok.header("Content-Length"), "0");
  std::string set_cookie = ok.header("Set-Cookie").value_or("");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(set_cookie, m,
                               std::regex(R"(zelkor_session=([A-Za-z0-9_-]{43}); Path=/; HttpOnly; SameSite=Strict; Max-Age=2592000)")))
      << set_cookie;
  std::string cookie = "zelkor_session=" + m[1].str();
  EXPECT_EQ(s.get("/api/state", {{"Cookie", cookie}}).status, 200);
  // The device's secret goes only where it is read, and outlives the session.
  std::vector<std::string> cookies;
  for (const auto& [k, v] : ok.headers)
    if (k == "Set-Cookie") cookies.push_back(v);
  ASSERT_EQ(cookies.size(), 2u) << ok.head;
  EXPECT_TRUE(std::regex_match(
      cookies[1], std::regex(R"(zelkor_device=[A-Za-z0-9_-]{43}; Path=/session/login; HttpOnly; SameSite=Strict; Max-Age=34560000)")))
      << cookies[1];

  HttpReply short_session = login("token=" + TOKEN + "&remember=0&lang=xx");
  EXPECT_EQ(short_session.header("Location"), "/");
  EXPECT_NE(short_session.header("Set-Cookie").value_or("").find("Max-Age=86400"), std::string::npos);

  HttpReply out = s.post("/session/logout", "", {{"Cookie", cookie}});
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.header("Set-Cookie"), "zelkor_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  EXPECT_EQ(s.get("/api/state", {{"Cookie", cookie}}).status, 401);
  HttpReply expired = s.post("/session/logout", "", {{"Cookie", cookie}});
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(error_of(expired), "登录已过期");

  // Form faults never count as attempts.
  for (const std::string& form : {std::string(), std::string("a=1&b=2&c=3&d=4&e=5&f=6&g=7"),
                                  std::string("token=\xff")}) {
    HttpReply r = login(form);
    EXPECT_EQ(r.status, 400) << form;
    EXPECT_EQ(error_of(r), "登录表单格式无效");
  }
  EXPECT_EQ(s.post("/session/login", "token=x", {{"Content-Type", "multipart/form-data"}}).status, 400);

  // Ten failures within a minute lock the address out, even for the right token.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(login("token=bad").status, 401);
  HttpReply limited = login("token=" + TOKEN);
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(error_of(limited), "登录尝试过于频繁，请稍后重试。Too many sign-in attempts.");
}

// Guessed Bearer tokens count against the address's sign-in window like the
// form's wrong tokens, whatever the route.
TEST(KestrowSignIn, WrongBearerTokensShareTheFormsAttemptLimit) {
  Server s(Env{{"ZELKOR_AUTH_TOKEN", TOKEN}});
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::pair<std::string, std::string> right{"Authorization", "Bearer " + TOKEN};
  const std::pair<std::string, std::string> guess{"Authorization", "Bearer guess-0123456789abcdef"};
  // A request without the header, or with the right token, counts nothing.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(s.get("/api/state").status, 401);
  EXPECT_EQ(s.get("/api/state", {right}).status, 200);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.get("/api/state", {guess}).status, 401);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.post("/api/project", "{}", {guess, {"X-ZELKOR", "1"}}).status, 401);
  HttpReply limited = s.get("/api/state", {guess});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(error_of(limited), "登录尝试过于频繁，请稍后重试。Too many sign-in attempts.");
  // The address is locked out for the right token too, and for the form.
  EXPECT_EQ(s.get("/api/state", {right}).status, 429);
  EXPECT_EQ(s.post("/api/project", "{}", {right, {"X-ZELKOR", "1"}}).status, 429);
  EXPECT_EQ(s.post("/session/login", "token=" + TOKEN, {{"Content-Type", "application/x-www-form-urlencoded"}}).status,
            429);
  // Requests that make no guess go on as before.
  EXPECT_EQ(s.get("/api/state").status, 401);
  EXPECT_EQ(s.get("/healthz", {guess}).status, 200);
}

TEST(KestrowSignIn, LocalWorkspaceHasNoSignIn) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  for (const std::string path : {"/session/login", "/session/logout"}) {
    HttpReply r = s.post(path, "token=x", {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(error_of(r), "此工作区未启用令牌登录");
  }
  HttpReply state = s.get("/api/state");
  ASSERT_EQ(state.status, 200);
  Json doc = json::parse(state.body);
  EXPECT_EQ(doc["accessRequired"], false);
  EXPECT_EQ(doc["serverStatus"]["authMode"], "local");
  EXPECT_EQ(doc["serverStatus"]["listenHost"], "127.0.0.1");
  EXPECT_EQ(doc["serverStatus"]["listenPort"], s.port());
  EXPECT_EQ((--doc.end()).key(), "samples");
  // The head says how many payloads follow: all of them here, only the changed ones in a delta.
  EXPECT_EQ(doc["sampleCount"], doc["samples"].size());
  HttpReply delta = s.get("/api/state?cursor=" + doc["cursor"].get<std::string>());
  ASSERT_EQ(delta.status, 200);
  Json changed = json::parse(delta.body);
  EXPECT_EQ(changed["delta"], true);
  EXPECT_EQ(changed["sampleCount"], changed["samples"].size());
}

// ------------------------------------------- account and network actions --

TEST(KestrowSettings, NetworkActionReplacesAllowedHosts) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::pair<std::string, std::string> zelkor{"X-ZELKOR", "1"};
  EXPECT_EQ(s.get("/healthz", {{"Host", "panel.example.com"}}).status, 403);
  HttpReply saved = s.post("/api/server_network",
                           R"({"domains":["Panel.Example.com"],"trustedProxies":[],"secureCookie":"no"})",
                           {zelkor});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json::parse(saved.body),
            Json::parse(R"({"ok":true,"domains":["panel.example.com"],"trusted_proxies":[],"secure_cookie":true})"));
  EXPECT_EQ(s.get("/healthz", {{"Host", "panel.example.com"}}).status, 200);
  // A domain removed from the settings stops being allowed at once.
  ASSERT_EQ(s.post("/api/server_network", R"({"domains":[]})", {zelkor}).status, 200);
  EXPECT_EQ(s.get("/healthz", {{"Host", "panel.example.com"}}).status, 403);
  HttpReply bad = s.post("/api/server_network", R"({"domains":["http://x/"]})", {zelkor});
  EXPECT_EQ(bad.status, 400);
  // With secure cookies configured the session cookie is Secure.
  ASSERT_EQ(s.post("/api/server_network", R"({"secureCookie":true})", {zelkor}).status, 200);
  Json state = json::parse(s.get("/api/state").body);
  EXPECT_EQ(state["serverStatus"]["secureCookie"], true);
}

TEST(KestrowSettings, AccountActionSwitchesToAccountMode) {
  Server s(Env{{"ZELKOR_AUTH_TOKEN", TOKEN}});
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::pair<std::string, std::string> bearer{"Authorization", "Bearer " + TOKEN};
  const std::pair<std::string, std::string> zelkor{"X-ZELKOR", "1"};
  HttpReply weak = s.post("/api/server_account", R"({"username":"admin","password":""})", {bearer, zelkor});
  EXPECT_EQ(weak.status, 400);
  EXPECT_EQ(error_of(weak), "密码至少 12 个字符，最多 512 字节，请勿包含换行或空字符。");
  EXPECT_EQ(s.get("/api/state", {bearer}).status, 200);  // still token mode

  HttpReply made = s.post("/api/server_account",
                          R"({"username":"admin","password":"correct horse battery"})", {bearer, zelkor});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(json::parse(made.body), Json::parse(R"({"ok":true,"username":"admin"})"));
  std::string set_cookie = made.header("Set-Cookie").value_or("");
  EXPECT_NE(set_cookie.find("; Path=/; HttpOnly; SameSite=Strict; Max-Age=2592000"), std::string::npos);
  std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  // The browser that set the account is remembered as one that signed in.
  std::string device;
  for (const auto& [k, v] : made.headers)
    if (k == "Set-Cookie" && v.rfind("zelkor_device=", 0) == 0) device = v.substr(0, v.find(';'));
  EXPECT_EQ(device.size(), std::string("zelkor_device=").size() + 43) << made.head;
  EXPECT_NE(tav::fs::read_file(s.data() / "devices.json").find(access::detail::sha256_hex(device.substr(14))), std::string::npos);
  auto account = s.data() / "account.json";
  EXPECT_EQ(std::filesystem::status(account).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Account mode: the new cookie works, the access token no longer does.
  HttpReply state = s.get("/api/state", {{"Cookie", cookie}});
  ASSERT_EQ(state.status, 200);
  EXPECT_EQ(json::parse(state.body)["serverStatus"]["authMode"], "account");
  EXPECT_EQ(json::parse(state.body)["serverStatus"]["username"], "admin");
  EXPECT_EQ(s.get("/api/state", {bearer}).status, 401);

  auto login = [&](const std::string& form) {
    return s.post("/session/login", form, {{"Content-Type", "application/x-www-form-urlencoded"}});
  };
  HttpReply wrong = login("username=admin&password=wrong-password&lang=en");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_NE(wrong.body.find("Incorrect username or password."), std::string::npos);
  HttpReply ok = login("username=admin&password=correct+horse+battery");
  EXPECT_EQ(ok.status, 303);
  EXPECT_NE(ok.header("Set-Cookie").value_or("").find("Max-Age=86400"), std::string::npos);

  // A restart reads the account file and keeps account mode.
  s.proc->signal(SIGTERM);
  ASSERT_EQ(s.proc->wait_exit(std::chrono::seconds(6)), 0);
  Server again(Env{{"ZELKOR_DATA", s.data().string()}, {"ZELKOR_AUTH_TOKEN", TOKEN}});
  ASSERT_TRUE(again.started) << again.proc->err();
  EXPECT_EQ(again.get("/api/state", {bearer}).status, 401);
  EXPECT_EQ(again.get("/api/state", {{"Cookie", cookie}}).status, 200);
}

// --------------------------------------------------------------- backup --

TEST(KestrowBackup, TicketsAndDownloadedDatabase) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  std::string host = "127.0.0.1:" + std::to_string(s.port());
  auto ticket = [&](Hdrs extra = {}) {
    extra.emplace_back("X-ZELKOR", "1");
    extra.emplace_back("Host", host);
    return s.post("/api/backup_ticket", "{}", extra);
  };
  HttpReply refused = ticket({{"Sec-Fetch-Site", "none"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(error_of(refused), "请从当前面板下载备份");

  HttpReply t = ticket();
  ASSERT_EQ(t.status, 200) << t.raw;
  std::string token = json::parse(t.body)["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}")));

  // An Origin of another host is refused (by the same-site check of every
  // /api/ read) without using the ticket up.
  HttpReply foreign = s.get("/api/backup?token=" + token, {{"Host", host}, {"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status, 403);

  HttpReply dl = s.get("/api/backup?token=" + token, {{"Host", host}, {"Sec-Fetch-Site", "none"}});
  ASSERT_EQ(dl.status, 200) << dl.head;
  EXPECT_EQ(dl.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(dl.header("Content-Disposition"), "attachment; filename=\"zelkor-monitor-backup.sqlite3\"");
  EXPECT_EQ(dl.header("Content-Length"), std::to_string(dl.body.size()));
  EXPECT_EQ(dl.header("Content-Security-Policy"), "frame-ancestors 'none'");
  TempDir out;
  auto file = out.path() / "copy.sqlite3";
  std::ofstream(file, std::ios::binary) << dl.body;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id, writer FROM backup_manifest", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 1);
  sqlite3_finalize(st);
  sqlite3_close(db);

  // Used once only; another Host value never matches.
  HttpReply again = s.get("/api/backup?token=" + token, {{"Host", host}, {"Sec-Fetch-Site", "none"}});
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(error_of(again), "请在系统与更新中重新发起下载");
  std::string other = json::parse(ticket().body)["token"];
  EXPECT_EQ(s.get("/api/backup?token=" + other, {{"Host", "localhost:" + std::to_string(s.port())}}).status, 403);
  EXPECT_EQ(s.get("/api/backup?token=" + other, {{"Host", host}}).status, 403);

  // Without a ticket: same-origin with the header, and nothing less.
  EXPECT_EQ(s.get("/api/backup", {{"Sec-Fetch-Site", "same-origin"}, {"X-ZELKOR", "1"}}).status, 200);
  EXPECT_EQ(s.get("/api/backup", {{"Sec-Fetch-Site", "same-origin"}}).status, 403);
  EXPECT_EQ(s.get("/api/backup", {{"Sec-Fetch-Site", "none"}, {"X-ZELKOR", "1"}}).status, 403);
}

// What a killed download, restore or checked copy kept in the data
// directory is gone once the server has started again; a folder whose name
// only looks alike stays.
TEST(KestrowBackup, TheNextStartSweepsWhatKilledCopiesKept) {
  TempDir tmp;
  const auto data = tmp.path() / "data";
  const std::vector<std::filesystem::path> kept = {data / ".download-a1B2c3", data / ".restore-x9Y8z7",
                                                   data / ".zelkor-copy-q1w2e3", data / "backups" / ".zelkor-copy-r4t5y6"};
  for (const auto& folder : kept) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "monitor.sqlite3", std::ios::binary) << std::string(65536, 'x');
  }
  std::filesystem::create_directories(data / ".download-mine");
  Server s(Env{{"ZELKOR_DATA", data.string()}});
  ASSERT_TRUE(s.started) << s.proc->err();
  for (const auto& folder : kept) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  EXPECT_TRUE(std::filesystem::is_directory(data / ".download-mine"));
  // A download made now works in the data directory and leaves nothing.
  HttpReply dl = s.get("/api/backup", {{"Sec-Fetch-Site", "same-origin"}, {"X-ZELKOR", "1"}});
  EXPECT_EQ(dl.status, 200);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(data))
    if (e.path().filename().string().rfind(".download-", 0) == 0) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{".download-mine"});
}

// -------------------------------------------------------------- preview --

TEST(KestrowPreview, ThrowAwayDirectoryNoWorkersAndReadOnlyPosts) {
  TempDir tmp;
  Server running;  // a server on a regular directory does not block previews
  ASSERT_TRUE(running.started);
  Server s(Env{{"TMPDIR", tmp.path().string()}}, {"--preview", "--port", "0"});
  ASSERT_TRUE(s.started) << s.proc->err();
  bool found = false;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    found = found || e.path().filename().string().rfind("zelkor-public-demo-", 0) == 0;
  EXPECT_TRUE(found);
  Json health = json::parse(s.get("/healthz").body);
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["workers"], Json::object());
  Json state = json::parse(s.get("/api/state", {{"Host", "any.example"}}).body);
  EXPECT_EQ(state["offlineDemo"], true);
  EXPECT_FALSE(state.contains("serverStatus"));
  HttpReply post = s.post("/api/project", "{}", {{"X-ZELKOR", "1"}});
  EXPECT_EQ(post.status, 403);
  EXPECT_EQ(error_of(post), "请在本机系统中操作");
  EXPECT_EQ(s.post("/session/login", "token=x", {}).status, 403);
  EXPECT_EQ(s.get("/api/backup", {{"Sec-Fetch-Site", "same-origin"}, {"X-ZELKOR", "1"}}).status, 404);
  // Only the export of the demo project passes the preview's POST checks.
  HttpReply no_project = s.post("/api/export_rows", "{}", {{"X-ZELKOR", "1"}});
  EXPECT_EQ(no_project.status, 403);
  EXPECT_EQ(error_of(no_project), "请选择演示项目");
  Json demo_id;
  for (const auto& p : state["projects"])
    if (p["demo"] == 1) demo_id = p["id"];
  ASSERT_FALSE(demo_id.is_null()) << state.dump();
  HttpReply demo = s.post("/api/export_rows", R"({"p":)" + demo_id.dump() + "}", {{"X-ZELKOR", "1"}});
  EXPECT_EQ(demo.status, 400);
  EXPECT_EQ(error_of(demo), "每批可导出 1 至 40 条");

  s.proc->signal(SIGTERM);
  ASSERT_EQ(s.proc->wait_exit(std::chrono::seconds(6)), 0);
  EXPECT_EQ(count_of(s.proc->err(), "样本清单预读"), 0u) << s.proc->err();  // no primer either
  for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
    EXPECT_NE(e.path().filename().string().rfind("zelkor-public-demo-", 0), 0u) << e.path();
}

// ------------------------------------------------------------------ TLS --

TEST(KestrowTls, HttpsWithTls12FloorAndQuietFailures) {
  TempDir certs;
  auto [cert, key] = make_certificate(certs.path());
  Server s(Env{{"ZELKOR_TLS_CERT", cert.string()}, {"ZELKOR_TLS_KEY", key.string()}});
  ASSERT_TRUE(s.started) << s.proc->err();
  EXPECT_EQ(s.proc->start_line().find("https://127.0.0.1:"), s.proc->start_line().find("https://"));
  EXPECT_NE(s.proc->start_line().find("https://"), std::string::npos);

  auto ok = https(s.port(), request("GET", "/healthz"), TLS1_2_VERSION);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->status, 200);
  auto newest = https(s.port(), request("GET", "/healthz"));
  ASSERT_TRUE(newest.has_value());
  EXPECT_EQ(newest->status, 200);
  EXPECT_FALSE(https(s.port(), request("GET", "/healthz"), TLS1_1_VERSION).has_value());
  // Plain HTTP sent to the TLS server ends without a reply.
  EXPECT_EQ(exchange_raw(s.port(), request("GET", "/healthz")), "");
  // An http Origin is not same-site on a TLS server.
  auto cross = https(s.port(), request("GET", "/api/state",
                                       {{"Host", "127.0.0.1:" + std::to_string(s.port())},
                                        {"Origin", "http://127.0.0.1:" + std::to_string(s.port())}}));
  ASSERT_TRUE(cross.has_value());
  EXPECT_EQ(cross->status, 403);
  EXPECT_EQ(s.proc->err().find("Exception"), std::string::npos) << s.proc->err();
}

// Each file the two variables name is opened without blocking and must be a
// regular PEM file; a refusal names the variable and the file and says what
// is wrong, OpenSSL's or the system's text after it, and comes at once (a
// FIFO used to hang the start for good). Links to regular files and a chain
// of several certificates still start.
TEST(KestrowTls, FilesThatAreNoPemFilesAreRefusedByName) {
  TempDir certs;
  auto [cert, key] = make_certificate(certs.path());
  std::filesystem::create_directory(certs.path() / "other");
  auto [other_cert, other_key] = make_certificate(certs.path() / "other");
  std::filesystem::create_directory(certs.path() / "locked");
  auto [locked_cert, locked_key] = make_certificate(certs.path() / "locked", "secret");
  auto place = certs.path() / "planted";
  std::filesystem::create_directory(place);
  auto fifo = place / "fifo.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto loop = place / "loop.pem";  // open() refuses it, also for root
  std::filesystem::create_symlink(place / "loop2.pem", loop);
  std::filesystem::create_symlink(loop, place / "loop2.pem");
  auto text = place / "text.pem";
  fs::atomic_write(text, "not a certificate\n");
  const std::string C = "ZELKOR_TLS_CERT", K = "ZELKOR_TLS_KEY";
  auto file = [](const std::string& var, const std::filesystem::path& p, const std::string& what) {
    return var + " 指定的文件 " + p.string() + " " + what;
  };
  struct Case {
    std::filesystem::path cert, key;
    std::string sentence;
  };
  std::vector<Case> cases = {
      {fifo, key, C + " 指定的 " + fifo.string() + " 不是普通文件"},
      {cert, fifo, K + " 指定的 " + fifo.string() + " 不是普通文件"},
      {place, key, C + " 指定的 " + place.string() + " 不是普通文件"},
      {cert, "/dev/zero", K + " 指定的 /dev/zero 不是普通文件"},
      {cert, place / "missing.pem", file(K, place / "missing.pem", "不存在")},
      {place / "missing.pem", key, file(C, place / "missing.pem", "不存在")},
      {loop, key, file(C, loop, "无法读取")},
      {cert, "/proc/self/mem", file(K, "/proc/self/mem", "无法读取")},  // opens, but no read succeeds
      {text, key, file(C, text, "不是 PEM 格式的证书")},
      {key, key, file(C, key, "不是 PEM 格式的证书")},
      {cert, cert, file(K, cert, "不是 PEM 格式的私钥，或设有密码")},
      {locked_cert, locked_key, file(K, locked_key, "不是 PEM 格式的私钥，或设有密码")},
      {cert, other_key, K + " 指定的私钥 " + other_key.string() + " 与 " + C + " 指定的证书 " + cert.string() + " 不匹配"},
  };
  if (::geteuid() != 0) {  // mode bits do not stop root
    auto unreadable = place / "unreadable.pem";
    std::filesystem::copy_file(key, unreadable);
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    cases.push_back({cert, unreadable, file(K, unreadable, "无法读取")});
  }
  for (const auto& c : cases) {
    TempDir data;
    Kestrow k({"--port", "0"}, Env{{C, c.cert.string()},
                                   {K, c.key.string()},
                                   {"ZELKOR_DATA", (data.path() / "d").string()},
                                   {"HOME", data.path().string()}});
    auto rc = k.wait_exit(std::chrono::seconds(5) * slowdown());
    ASSERT_TRUE(rc.has_value()) << c.sentence << ": the start did not end within 5 s";
    EXPECT_EQ(*rc, 1) << c.sentence;
    const std::string err = k.err(), head = "无法加载 HTTPS 证书或私钥：" + c.sentence + "（";
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    EXPECT_TRUE(err.size() > head.size() + 4 && err.ends_with("）\n")) << err;  // the library's text
    EXPECT_EQ(count_of(err, "\n"), 1u) << err;
    EXPECT_FALSE(std::filesystem::exists(data.path() / "d")) << "nothing touched before the refusal";
  }

  // The nearest good files: links to regular files, a chain of two.
  auto chain = place / "chain.pem";
  fs::atomic_write(chain, fs::read_file(cert) + fs::read_file(other_cert));
  std::filesystem::create_symlink(chain, place / "chain-link.pem");
  std::filesystem::create_symlink(key, place / "key-link.pem");
  Server s(Env{{C, (place / "chain-link.pem").string()}, {K, (place / "key-link.pem").string()}});
  ASSERT_TRUE(s.started) << s.proc->err();
  auto ok = https(s.port(), request("GET", "/healthz"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->status, 200);
}

// ------------------------------------------------------- hostile input --

TEST(KestrowHostile, DeepBodiesAndHugeNumbersAreRefusedWithoutTheirText) {
  Server s(Env{{"ZELKOR_AUTH_TOKEN", TOKEN}});
  ASSERT_TRUE(s.started) << s.proc->err();
  const Hdrs h = {{"Authorization", "Bearer " + TOKEN}, {"X-ZELKOR", "1"}};
  const std::string deep = "{\"name\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string huge_int = std::string(5000, '9');
  for (const std::string& body : {deep, std::string("{\"name\":1e400}"), "{\"n\":" + huge_int + "}"}) {
    HttpReply r = s.post("/api/project", body, h);
    EXPECT_EQ(r.status, 400) << r.raw.substr(0, 200);
    EXPECT_LT(error_of(r).size(), 300u);
  }
  // The server is still there, and no body text reached the log.
  EXPECT_EQ(s.get("/healthz").status, 200);
  std::string err = s.proc->err();
  EXPECT_EQ(err.find("1e400"), std::string::npos) << err;
  EXPECT_EQ(err.find("99999"), std::string::npos);
  EXPECT_EQ(err.find("[[["), std::string::npos);
  EXPECT_EQ(err.find("Exception"), std::string::npos) << err;
}

// Heads that a proxy in front could read as another request than this
// server does get 400 before anything is read or run; their nearest twins
// are served.
TEST(KestrowHostile, AmbiguousHeadsGet400AndTheirTwinsAreServed) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::string own = "127.0.0.1:" + std::to_string(s.port());
  const std::string body = "{}";
  struct Case {
    std::string line;  // request line
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {"GET /healthz", {"Host: " + own, "Host: evil.example"}, 400},
      {"GET /healthz", {"Host: evil.example", "Host: " + own}, 400},
      {"GET /healthz", {"Host: " + own}, 200},
      {"GET http://evil.example/healthz", {"Host: " + own}, 400},
      {"GET http://" + own + "@evil.example/api/state", {"Host: " + own}, 400},
      {"GET http://" + own + "/api/state", {"Host: " + own}, 200},
      {"GET HTTP://" + own + "/healthz", {"Host: " + own}, 200},
      {"POST /api/project", {"Host: " + own, "X-ZELKOR: 1", "Content-Length: 2", "Content-Length: 20"}, 400},
      {"POST /api/project", {"Host: " + own, "X-ZELKOR: 1", "Content-Length: 2", "Content-Length: 2"}, 400},
      {"POST /api/project", {"Host: " + own, "X-ZELKOR: 1", "Content-Length: +2"}, 400},
      {"POST /api/project", {"Host: " + own, "X-ZELKOR: 1", "Content-Length: 2"}, 0},
      {"POST /api/project", {"Host: " + own, "X-ZELKOR: 1", "Content-Length: 02 "}, 0},
      {"POST http://evil.example/api/project", {"Host: " + own, "X-ZELKOR: 1", "Content-Length: 2"}, 400},
      {"POST http://" + own + "/api/project", {"Host: " + own, "X-ZELKOR: 1", "Content-Length: 2"}, 0},
  };
  for (const auto& c : cases) {
    std::string raw = c.line + " HTTP/1.1\r\n";
    for (const auto& h : c.headers) raw += h + "\r\n";
    HttpReply r = http(s.port(), raw + "\r\n" + body);
    if (c.status == 400) {
      EXPECT_EQ(r.status, 400) << raw;
      EXPECT_EQ(r.header("Content-Type"), "text/html;charset=utf-8") << raw;
    } else if (c.status == 200) {
      EXPECT_EQ(r.status, 200) << raw << r.raw.substr(0, 300);
    } else {
      // The action ran and refused the empty project.
      EXPECT_EQ(error_of(r), "请填写必填内容") << raw << r.raw.substr(0, 300);
    }
  }
}

TEST(KestrowHostile, ControlBytesOfTheRequestLineAreEscapedInTheLog) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  EXPECT_EQ(http(s.port(), "GET /nowhere\x1b[2J\x7f HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n").status, 404);
  std::string err = s.proc->err();
  EXPECT_NE(err.find("\"GET /nowhere\\x1b[2J\\x7f HTTP/1.0\" 404"), std::string::npos) << err;
  EXPECT_EQ(err.find('\x1b'), std::string::npos);
}

// A refused Host or site says in the log which check refused and what the
// request named, once a spell; the next spell is logged again.
TEST(KestrowHostile, HostRefusalsLogTheirReasonOncePerSpell) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  const std::size_t before = s.proc->err().size();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(s.get("/healthz", {{"Host", "proxy.internal:8080"}}).status, 403);
    EXPECT_EQ(s.get("/api/state", {{"Sec-Fetch-Site", "cross-site"}}).status, 403);
  }
  EXPECT_EQ(s.get("/healthz").status, 200);
  const std::string log = s.proc->err().substr(before);
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("主机名未登记：Host proxy.internal:8080"), 1u) << log;
  EXPECT_EQ(count("并非本站页面发出：Sec-Fetch-Site cross-site，Origin （无）"), 1u) << log;
  EXPECT_EQ(count(" 403"), 2u) << log;
}

}  // namespace
}  // namespace tav::testing
