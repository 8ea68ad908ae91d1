// The administrator account file: the user-name and password rules, the
// scrypt verifier, writing and strictly reading account.json, and the one
// place that decides where that file lives. Used by the account-mode
// sessions, the server_account action and the maintenance command.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "server/access.h"

namespace tav::access {

namespace {

constexpr const char* kNameRule =
    "用户名应为 1–64 位，以字母或数字开头，可包含中文、点、下划线和短横线。";
constexpr const char* kPasswordRule = "密码至少 12 个字符，最多 512 字节，请勿包含换行或空字符。";
constexpr const char* kInvalidFile = "服务器账号文件无效";

// Letters (Lu, Ll, Lt, Lm, Lo) and characters with a numeric type.
bool name_alnum(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      break;
  }
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

void check_password(std::string_view password) {
  bool ok = text::length(password) >= 12 && password.size() <= 512 &&
            password.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
  if (!ok) throw ValueError(kPasswordRule);
}

// The account file written as indented JSON with a trailing line feed.
std::string account_text(const Json& record) { return json::pretty(record, 2, false) + "\n"; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string account_name(std::string_view value) {
  std::string name = text::nfc(value);
  std::u32string cps = text::decode(name);
  bool ok = !cps.empty() && cps.size() <= 64 && name_alnum(cps[0]);
  for (std::size_t i = 1; ok && i < cps.size(); ++i) {
    char32_t c = cps[i];
    ok = name_alnum(c) || c == U'.' || c == U'_' || c == U'-';
  }
  if (!ok) throw ValueError(kNameRule);
  return name;
}

std::string password_hash(std::string_view password, std::string_view salt) {
  unsigned char out[32];
  if (EVP_PBE_scrypt(password.data(), password.size(),
                     reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), 32768, 8, 3,
                     100663296ULL, out, sizeof out) != 1)
    throw std::runtime_error("scrypt derivation failed");
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

Json make_account(std::string_view username, std::string_view password) {
  std::string name = account_name(username);
  check_password(password);
  std::string salt = detail::random_bytes(16);
  Json rec = Json::object();
  rec["schema"] = 1;
  rec["username"] = name;
  rec["salt"] = detail::hex(salt);
  rec["verifier"] = detail::hex(password_hash(password, salt));
  return rec;
}

std::string write_account_file(const fs::path& path, std::string_view username,
                               std::string_view password) {
  Json rec = make_account(username, password);
  // atomic_write creates a missing directory with mode 0700 (parents above
  // it with the default mode) and leaves an existing one as it is.
  tav::fs::atomic_write(path, account_text(rec));
  if (::chmod(path.c_str(), 0600) != 0) tav::fs::raise_errno(path.string());
  return rec["username"].get<std::string>();
}

namespace {

// At most `limit` bytes of a regular file, with the stamp (mtime ns, size)
// of the descriptor that was read.
std::string read_limited(const fs::path& path, std::size_t limit, std::pair<long long, long long>* stamp) {
  tav::fs::StampedRead r = tav::fs::read_regular(path, limit);
  if (stamp) *stamp = {r.mtime_ns, r.size};
  return std::move(r.data);
}

const std::string& member_text(const Json& doc, const char* key) {
  if (!doc.contains(key)) throw KeyError(key);
  const Json& v = doc[key];
  if (!v.is_string()) throw TypeError(std::string("服务器账号文件无效：") + key + " 不是文本");
  return v.get_ref<const std::string&>();
}

}  // namespace

namespace detail {
Account read_account_stamped(const fs::path& path, std::pair<long long, long long>* stamp) {
  std::string raw = read_limited(path, 4097, stamp);
  if (raw.size() > 4096) throw ValueError(kInvalidFile);
  Json doc = json::parse(raw, /*allow_bom=*/true);
  if (!doc.is_object()) throw ValueError(kInvalidFile);
  const Json& schema = json::get(doc, "schema");
  if (!json::is_number(schema) || schema.get<double>() != 1.0) throw ValueError(kInvalidFile);
  Account acc;
  acc.username = account_name(member_text(doc, "username"));
  acc.salt = detail::unhex(member_text(doc, "salt"));
  acc.verifier = detail::unhex(member_text(doc, "verifier"));
  if (acc.salt.size() != 16 || acc.verifier.size() != 32) throw ValueError(kInvalidFile);
  return acc;
}
}  // namespace detail

Account read_account(const fs::path& path) { return detail::read_account_stamped(path, nullptr); }

fs::path account_file_path(const fs::path& root) {
  const char* env = std::getenv("ZELKOR_AUTH_FILE");
  if (env && *env) return fs::path(env);
  const char* method = std::getenv("ZELKOR_INSTALL_METHOD");
  if (method && std::string_view(method) == "deb") return fs::path(DEB_ACCOUNT_FILE);
  return root / "account.json";
}

}  // namespace tav::access
