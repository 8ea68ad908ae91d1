// The maintenance command line: checked backups, backup inspection and
// restore, release package verification and staging, the administrator
// account and the network settings. One subcommand per run; a result is
// printed only after its operation returned. The hidden first word
// INITIALIZE_WORD turns the program into the restore preflight's child.
#include <cstdlib>
#include <iostream>
#include <string>

#include "base/cli.h"
#include "base/json.h"
#include "release/brannex.h"
#include "release/command.h"
#include "release/restore.h"
#include "server/access.h"
#include "store/db.h"
#include "store/log.h"

namespace {

using tav::Json;
using tav::cli::Arg;

// Builds the table that run depends on: the chosen subcommand is read back under "cmd", the name
// given last here, and each argument under its own name, with "--public-key" read as "public_key".
// Renaming an entry means changing the matching lookup in run, set_admin or set_domain.
tav::cli::Parser parser() {
  std::vector<Arg> package = {{"package"}, {"manifest"}, {"signature"}, {"--public-key", Arg::value, true}};
  // stage takes what verify takes plus a target folder, so a change to the shared list reaches
  // both.
  std::vector<Arg> staged = package;
  staged.push_back({"destination"});
  return {"brannex",
          "ZELKOR 数据与发行包维护",
          {
              {"backup", "", {{"file"}}},
              {"restore", "", {{"file"}}},
              {"inspect-backup", "", {{"file"}}},
              {"verify", "", package},
              {"stage", "", staged},
              {"set-admin",
               "设置或更新服务器登录用户名与密码",
               {{"--username", Arg::value, false, {}, "admin"},
                {"--password", Arg::value, false, {}, "",
                 "仅供脚本使用：密码会出现在进程列表和命令历史中，交互使用请省略它并按提示输入"}}},
              {"set-domain",
               "登记允许访问的自定义域名与反向代理设置",
               {{"domains", Arg::rest, false, {}, nullptr, "允许访问的域名列表，如 monitor.example.com"},
                {"--trusted-proxy", Arg::append, false, {}, nullptr, "受信任反向代理 IP，如 127.0.0.1"},
                {"--https-proxy", Arg::flag, false, {}, nullptr, "启用 HTTPS 安全 Cookie 标记"}}},
          },
          "cmd"};
}

std::string str(const Json& args, const char* key) { return args[key].get<std::string>(); }

// The manifest's version as text, or "" when it has none.
std::string version_of(const Json& manifest) {
  // verify checks only "product" and "sha256", so a signed manifest may still lack a version; the
  // result line then ends without one.
  return manifest.is_object() && manifest.contains("version") ? tav::json::text_form(manifest["version"]) : "";
}

void set_admin(const Json& args) {
  // The parser's default is an empty password, so leaving out the option and passing an empty one
  // both lead to the prompt. Only a typed password is entered twice and compared.
  std::string password = str(args, "password");
  if (password.empty()) {
    password = tav::cli::prompt_hidden("请输入至少 12 位管理员密码: ");
    if (tav::cli::prompt_hidden("请再次输入管理员密码: ") != password) throw tav::ValueError("两次输入的密码不一致");
  }
  // The installation method plays no part here: the variable, else the
  // data directory's file.
  const char* env = std::getenv("ZELKOR_AUTH_FILE");
  // A variable that is set but empty counts as unset, so the path falls back to account.json under
  // ROOT().
  std::filesystem::path file = env && *env ? std::filesystem::path(env) : tav::db::ROOT() / "account.json";
  std::string name = tav::access::write_account_file(file, str(args, "username"), password);
  tav::db::private_file(file);
  std::cout << "管理员账号已设置：" << name << " (" << file.string() << ")\n";
}

void set_domain(const Json& args) {
  Json proxies = args["trusted_proxy"];
  bool https = args["https_proxy"].get<bool>();
  if (proxies.empty() && https) proxies = Json::array({"127.0.0.1"});
  auto saved = tav::access::save_network_config(tav::db::ROOT(), args["domains"], proxies, https);
  std::cout << "域名与反代配置已保存 " << tav::json::dumps_utf8(saved.to_json()) << "\n";
}

// Carries out the one parsed subcommand. Nothing is caught here, so an error skips the result line
// and leaves through main's guarded call. The final else is stage: a subcommand added to the
// parser without its own branch would end up there.
void run(const Json& args) {
  namespace b = tav::brannex;
  const std::string cmd = str(args, "cmd");
  // What killed restores, copies, prepares, stages and inspections kept.
  b::sweep_copies();
  if (cmd == "backup") {
    std::cout << b::backup_copy(str(args, "file")).string() << "\n";
  } else if (cmd == "restore") {
    // A second result of restore: when set, it names where the previous database was kept because
    // it failed its integrity check.
    std::optional<std::filesystem::path> damaged;
    Json result = b::restore(str(args, "file"), &damaged);
    std::cout << "数据库已恢复 " << tav::json::dumps_utf8(result) << "\n";
    if (damaged) std::cout << "恢复前的数据库未通过完整性检查，已原样保存为 " << damaged->string() << "\n";
  } else if (cmd == "inspect-backup") {
    std::cout << tav::json::pretty(b::inspect_backup(str(args, "file"))) << "\n";
  } else if (cmd == "verify") {
    // Checks the package where it lies, so the answer holds only for its bytes at that moment;
    // stage repeats the check on its own copy.
    Json manifest = b::verify(str(args, "package"), str(args, "manifest"), str(args, "signature"), str(args, "public_key"));
    std::cout << "签名和摘要已核对 " << version_of(manifest) << "\n";
  } else if (cmd == "set-admin") {
    set_admin(args);
  } else if (cmd == "set-domain") {
    set_domain(args);
  } else {
    Json manifest = b::stage(str(args, "package"), str(args, "manifest"), str(args, "signature"),
                             str(args, "public_key"), str(args, "destination"));
    std::cout << "已准备新版本 " << version_of(manifest) << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before parsing because the parser does not list this word. The child's exit status is
  // initialize_only's own, and it never reaches the sweep in run.
  if (argc >= 2 && argv[1] == tav::brannex::INITIALIZE_WORD) return tav::brannex::initialize_only();
  Json args = tav::cli::parse_or_exit(parser(), argc, argv);
  return tav::release::guarded([&] { run(args); }, "操作未完成 · ", false);
}
