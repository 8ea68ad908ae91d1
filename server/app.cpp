// Start-up and orderly stop of kestrow. Signals are turned into a byte on a
// pipe (the only async-signal-safe step); a watcher thread then sets the stop
// event and asks the serving loop to end from a thread of its own.
#include "server/app.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/log.h"
#include "base/num.h"
#include "base/process.h"
#include "base/text.h"
#include "base/version.h"
#include "net/net.h"
#include "release/release.h"
#include "release/restore.h"
#include "server/backup.h"
#include "server/connection_io.h"
#include "server/handler.h"
#include "server/http.h"
#include "server/instance_lock.h"
#include "server/tls.h"
#include "server/workers.h"
#include "analysis/sources.h"
#include "store/db.h"
#include "store/disk_full.h"
#include "store/log.h"
#include "views/dashboard.h"

extern char** environ;

namespace tav::server {
namespace {

constexpr const char* PROG = "kestrow";
constexpr const char* USAGE = "usage: kestrow [-h] [--host HOST] [--port PORT] [--open] [--preview]\n";

// Every option and every environment variable the server reads, for a
// newcomer who has only the program (README.md says the same at length).
constexpr const char* HELP = R"(
ZELKOR TAV Monitor

options:
  -h, --help     显示本说明并退出
  --host HOST    监听地址，默认 127.0.0.1；其他地址需要访问令牌或管理员账号
  --port PORT    监听端口，默认取环境变量 PORT，否则 8765；0 由系统选择
  --open         启动后在默认浏览器中打开工作台
  --preview      预览模式：只展示演示项目，全部只读；数据放在临时目录，
                 停止时删除；不启动后台任务

演示项目：每次启动都会建立（或更新）一个只读的演示项目，打开工作台即可查看；
要采样自己的数据，请在“目录与问题”页新建项目。

environment:
  ZELKOR_DATA             数据目录；默认是程序旁的 data/（安装目录的 data/）
  ZELKOR_MODEL_ORIGINS    允许模型连接使用的 HTTP、本机或内网来源，逗号分隔，
                          写完整来源，如 http://127.0.0.1:8000,http://10.0.0.5:9000；
                          本机 11434 端口（Ollama）无需登记，其他远程地址须用 HTTPS
  PORT                    --port 的默认值
  ZELKOR_LOG_LEVEL        日志级别：DEBUG、INFO（默认）、WARNING、ERROR
  ZELKOR_TLS_CERT         HTTPS 证书文件（PEM），须与 ZELKOR_TLS_KEY 同时设置
  ZELKOR_TLS_KEY          HTTPS 私钥文件（PEM）
  ZELKOR_AUTH_TOKEN       非本机访问时使用的访问令牌；未设置时读数据目录中的 access-token
  ZELKOR_AUTO_TOKEN       设为 1 时，缺少 access-token 就自动生成
  ZELKOR_AUTH_FILE        管理员账号文件；设置后改用账号登录（brannex set-admin 写入）
  ZELKOR_INSTALL_METHOD   安装方式：docker、server 自动生成令牌，deb 使用账号登录
  ZELKOR_ALLOWED_HOSTS    额外允许访问的主机名，逗号分隔
  ZELKOR_TRUSTED_PROXIES  受信任反向代理的 IP，逗号分隔
  ZELKOR_SECURE_COOKIE    设为 1 时登录 Cookie 带 Secure 标记（经 HTTPS 反向代理时）
  ZELKOR_START_TOKEN      桌面启动器核对服务器身份用的 64 位十六进制密钥
  ZELKOR_UPDATE_SITE      检查更新使用的站点地址
  OPENAI_API_KEY 等       平台连接没有保存密钥时使用的密钥：DASHSCOPE_API_KEY、ARK_API_KEY、
                          DEEPSEEK_API_KEY、BAIDU_API_KEY、TOKENHUB_API_KEY、OPENAI_API_KEY、
                          GEMINI_API_KEY、ANTHROPIC_API_KEY
  DASHSCOPE_REGION        阿里云百炼的地域：cn（默认）、intl、us
  DASHSCOPE_WORKSPACE_ID  阿里云百炼的业务空间 ID
)";

struct Options {
  std::string host = "127.0.0.1";
  int port = 8765;
  bool open = false;
  bool preview = false;
};

// An option-parser refusal: usage and message on standard error, status 2.
struct UsageError {
  std::string message;
};

std::optional<std::string> env_opt(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<int> to_port(const std::string& text) {
  auto v = parse_int(text);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int>(*v);
}

// Long options with unique-prefix abbreviations and "--name=value".
Options parse_options(int argc, char** argv, int default_port, bool& help) {
  Options o;
  o.port = default_port;
  const std::vector<std::string> names{"--host", "--port", "--open", "--preview", "--help"};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h") {
      help = true;
      return o;
    }
    std::optional<std::string> inline_value;
    std::string key = arg;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      key = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    std::vector<std::string> hits;
    if (key.rfind("--", 0) == 0 && key.size() > 2) {
      for (const auto& n : names) {
        if (n == key) {
          hits = {n};
          break;
        }
        if (n.rfind(key, 0) == 0) hits.push_back(n);
      }
    }
    if (hits.size() > 1)
      throw UsageError{"ambiguous option: " + key + " could match " + hits[0] + ", " + hits[1]};
    if (hits.empty()) throw UsageError{"unrecognized arguments: " + arg};
    const std::string& name = hits[0];
    if (name == "--help") {
      help = true;
      return o;
    }
    if (name == "--open" || name == "--preview") {
      if (inline_value) throw UsageError{"argument " + name + ": ignored explicit argument '" + *inline_value + "'"};
      (name == "--open" ? o.open : o.preview) = true;
      continue;
    }
    std::string value;
    if (inline_value) {
      value = *inline_value;
    } else {
      if (i + 1 >= argc || (std::string(argv[i + 1]).rfind("-", 0) == 0 &&
                            std::string(argv[i + 1]).size() > 1 && !to_port(argv[i + 1])))
        throw UsageError{"argument " + name + ": expected one argument"};
      value = argv[++i];
    }
    if (name == "--host") {
      o.host = value;
    } else {
      auto port = to_port(value);
      if (!port) throw UsageError{"argument --port: invalid int value: '" + value + "'"};
      o.port = *port;
    }
  }
  return o;
}

bool permission_error(const std::system_error& e) {
  int v = e.code().value();
  return e.code().category() == std::generic_category() || e.code().category() == std::system_category()
             ? (v == EACCES || v == EPERM || v == EROFS)
             : false;
}

// Signal hand-off: the handler only writes a byte; the watcher acts.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
  int saved = errno;
  char c = 1;
  [[maybe_unused]] ssize_t r = ::write(g_signal_pipe[1], &c, 1);
  errno = saved;
}

struct StopControl {
  std::atomic<bool> requested{false};
  std::atomic<WorkspaceServer*> server{nullptr};
  StopEvent* stop = nullptr;
};

void install_stop_handler(StopControl& control) {
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
  std::thread([&control] {
    char c;
    while (::read(g_signal_pipe[0], &c, 1) == 1) {
      control.requested = true;
      if (control.stop) control.stop->set();
      if (WorkspaceServer* s = control.server.load())
        std::thread([s] { s->shutdown(); }).detach();
    }
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

void open_browser(const std::string& url) {
#ifndef _WIN32
  pid_t pid;
  const char* args[] = {"xdg-open", url.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(args), environ) == 0)
    std::thread([pid] {
      int status;
      ::waitpid(pid, &status, 0);
    }).detach();
  posix_spawn_file_actions_destroy(&actions);
#endif
}

int stop_with(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // A start that failed in its upgrade says where the copy made before it is.
  if (auto copy = db::failed_upgrade_copy())
    std::fprintf(stderr, "数据库未升级，升级前的副本保存在 %s\n", copy->c_str());
  std::fflush(stderr);
  return 1;
}

// Set for a server that an installation started as its active staged
// version, so that start never hands over a second time.
constexpr const char* HANDED_OVER = "ZELKOR_STARTED_VERSION";

// Replaces this process with the staged version's server starter, given the
// same options and the same data directory. Returns only on failure, and
// then says how to get back to a version that starts.
int start_version(const std::filesystem::path& starter, const std::filesystem::path& root, int argc, char** argv) {
  std::vector<std::string> args{starter.string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> raw = process::exec_args(args);
  ::setenv("ZELKOR_DATA", root.c_str(), 1);
  ::setenv(HANDED_OVER, starter.parent_path().filename().c_str(), 1);
  ::signal(SIGPIPE, SIG_DFL);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(starter.c_str(), raw.data());
  return stop_with("无法启动已启用的版本 " + starter.string() + "：" + std::strerror(errno) +
                   "，请运行 ostrel rollback 回到上一个版本");
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // A thousand clients at once need more descriptors than the usual soft
  // limit of 1,024; the hard limit is the system's word.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 &&
                      files.rlim_cur < std::min<rlim_t>(files.rlim_max, 65536)) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  StopControl control;
  StopEvent stop;
  control.stop = &stop;
  // Outbound exchanges (model calls, page fetches, downloads) end at the
  // stop too, instead of holding their threads past the join deadline.
  struct OutboundStop {
    explicit OutboundStop(const StopEvent* s) { net::set_stop_event(s); }
    ~OutboundStop() { net::set_stop_event(nullptr); }
  } outbound_stop(&stop);
  install_stop_handler(control);

  // 1-2. Options; the default port comes from PORT.
  int default_port = 8765;
  if (auto port_env = env_opt("PORT")) {
    auto p = to_port(*port_env);
    if (!p) return stop_with("PORT 必须是整数：'" + *port_env + "'");
    default_port = *p;
  }
  Options opts;
  try {
    bool help = false;
    opts = parse_options(argc, argv, default_port, help);
    if (help) {
      std::printf("%s%s", USAGE, HELP);
      return 0;
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s%s: error: %s\n", USAGE, PROG, e.message.c_str());
    return 2;
  }

  // 3-4. Log level.
  std::string level = env_opt("ZELKOR_LOG_LEVEL").value_or("INFO");
  if (text::upper(text::strip(level)) == "NOTSET") log::set_level(log::Level::DEBUG);
  else if (!log::set_level_name(level)) log::set_level(log::Level::INFO);

  // 5. HTTPS.
  TlsContext tls;
  try {
    tls = load_tls_context();
  } catch (const StartError& e) {
    return stop_with(e.what());
  }

  // 6. Preview: a throw-away data directory, removed on every exit path.
  std::optional<TempDirectory> preview_dir;
  if (opts.preview) {
    preview_dir.emplace("zelkor-public-demo-");
    db::set_root(preview_dir->path());
  }
  auto root = db::ROOT();

  // Version switching, before the instance lock: an interrupted switch is
  // finished, then the staged version that the activation record names
  // takes over this start (a version started that way runs as it is).
  if (!opts.preview) {
    try {
      release::recover_switch();
      if (!env_opt(HANDED_OVER))
        if (auto starter = release::active_starter()) return start_version(*starter, root, argc, argv);
    } catch (const std::exception& e) {
      return stop_with(e.what());
    }
  }

  // 7. Data directory, sign-in mode, storage.
  InstanceLock lock;
  SessionsPtr sessions;
  try {
    lock = lock_instance();
    // Copies a killed download, restore or checked copy kept.
    brannex::sweep_copies();
    auto method = env_opt("ZELKOR_INSTALL_METHOD");
    auto default_account = root / "account.json";
    auto auth_file = env_opt("ZELKOR_AUTH_FILE");
    std::error_code ec;
    bool account_mode = (method && *method == "deb") || (auth_file && !auth_file->empty()) ||
                        (!opts.preview && std::filesystem::is_regular_file(default_account, ec));
    std::optional<std::filesystem::path> sessions_file;
    if (!opts.preview) sessions_file = root / "sessions.json";
    if (account_mode) {
      if (opts.preview) return stop_with("服务器安装模式请使用管理员账号登录");
      sessions = std::make_shared<access::ServerAccounts>(access::account_file_path(root), sessions_file, root);
    } else {
      auto kind = access::TokenKind::Chosen;
      std::string token = access::workspace_token(opts.host, root, opts.preview, &kind);
      sessions = std::make_shared<access::Sessions>(token, sessions_file, kind);
    }
    db::initialize();
    // A broken installation without the suffix list shows in the log at
    // start; every later evidence call then fails on its own.
    sources::preload_suffix_rules();
  } catch (const InstanceBusy& e) {
    return stop_with(e.what());
  } catch (const std::system_error& e) {
    if (db::disk_full(e)) return stop_with(db::DISK_FULL);
    if (permission_error(e))
      return stop_with("无法写入数据目录 " + root.string() + "，请核对挂载目录属主与进程 UID/GID。");
    return stop_with(e.what());
  } catch (const db::OperationalError& e) {
    // Another program holds the database: a passing condition, said so
    // rather than in the engine's words.
    if (db::busy(e)) return stop_with(db::DATABASE_BUSY);
    if ((e.code & 0xff) == SQLITE_CANTOPEN || (e.code & 0xff) == SQLITE_READONLY ||
        (e.code & 0xff) == SQLITE_PERM)
      return stop_with("无法写入数据目录 " + root.string() + "，请核对挂载目录属主与进程 UID/GID。");
    return stop_with(db::write_failure(e));
  } catch (const std::exception& e) {
    return stop_with(e.what());
  }

  // 8-10. The connection server and its fields.
  auto state = std::make_shared<ServerState>();
  std::unique_ptr<WorkspaceServer> server;
  try {
    server = std::make_unique<WorkspaceServer>(opts.host, opts.port, std::make_shared<Handler>(state));
  } catch (const std::exception& e) {
    return stop_with(e.what());
  }
  server->tls_context = tls;
  state->tls_context = tls;
  state->set_sessions(sessions);
  // Custom domains are read from network.json on every request, so the
  // seeded set leaves them out: a removed domain stops being allowed at once.
  state->set_hosts(access::effective_hosts());
  state->preview = opts.preview;
  state->stop = &stop;
  state->listen_host = server->server_host();
  state->listen_port = server->server_port();
  try {
    state->epoch = db::db(false, [](db::Conn& c) { return dashboard::epoch(c); });
  } catch (const std::exception&) {
    // Without it every cursor is judged by the database, as it is read.
  }
  auto workers = std::make_unique<WorkerList>();
  state->workers = workers.get();

  // 11. Background threads. The primer starts once the server listens, so a
  // browser's first request may come while it runs; it and the log keeper
  // stay out of `workers`, which the health probe reports.
  std::unique_ptr<Worker> primer_thread, log_thread;
  if (!opts.preview) {
    for (auto& [name, body] : worker_table())
      workers->push_back(std::make_unique<Worker>(name, body, stop));
    // The primer first reads what the last process found of the feeds, so
    // the first full state neither reads every payload nor compresses them
    // again; a state reply waits for that.
    feed_cache_loading();
    primer_thread = std::make_unique<Worker>("prime", primer(), stop);
    log_thread = std::make_unique<Worker>("log", db::keep_log, stop);
  }

  // 12-14. Start line and browser.
  std::string shown = opts.host == "0.0.0.0" ? "127.0.0.1" : opts.host;
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  std::string url = std::string(tls ? "https" : "http") + "://" + shown + ":" +
                    std::to_string(server->server_port()) + "/";
  std::printf("ZELKOR TAV Monitor %s   %s\n", VERSION().c_str(), url.c_str());
  std::fflush(stdout);
  if (opts.open)
    std::thread([url] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      open_browser(url);
    }).detach();

  // 15-16. Serve until told to stop.
  control.server = server.get();
  std::exception_ptr failure;
  if (!control.requested) {
    try {
      server->serve_forever();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  control.server = nullptr;

  // Orderly stop.
  stop.set();
  telemetry_wake().set();
  dashboard_wake().set();
  server->server_close();
  // A stop ends every spell of refusals: what was not reported yet is.
  report_refusals(true);
  double deadline = clock::monotonic() + 4.0;
  for (auto& w : *workers) w->join_for(deadline - clock::monotonic());
  if (primer_thread) primer_thread->join_for(deadline - clock::monotonic());
  if (log_thread) log_thread->join_for(deadline - clock::monotonic());
  if (!opts.preview) save_feed_cache();
  lock.release();
  if (preview_dir) preview_dir->remove();

  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return stop_with(std::string("服务循环失败：") + e.what());
    }
  }
  // The server object, the state and hanging threads are left to the
  // process exit: detached connection threads may still refer to them.
  server.release();
  workers.release();
  primer_thread.release();
  log_thread.release();
  return 0;
}

}  // namespace tav::server
