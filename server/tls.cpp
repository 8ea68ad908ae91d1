// Server-side TLS context over OpenSSL 3. The pass-phrase callback answers
// with an empty phrase so that a protected key fails instead of prompting on
// the terminal.
#include "server/tls.h"

#include <openssl/err.h>

#include <cstdlib>
#include <string>

namespace tav::server {
namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

int empty_passphrase(char*, int, int, void*) { return 0; }

std::string last_ssl_error() {
  unsigned long code = 0, last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (!last) return "unknown error";
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

}  // namespace

TlsContext load_tls_context() {
  std::string cert = env_text("ZELKOR_TLS_CERT");
  std::string key = env_text("ZELKOR_TLS_KEY");
  if (cert.empty() && key.empty()) return nullptr;
  if (cert.empty() || key.empty())
    throw StartError("HTTPS 需要同时配置 ZELKOR_TLS_CERT 和 ZELKOR_TLS_KEY。");

  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (!raw) throw std::runtime_error("TLS context: " + last_ssl_error());
  TlsContext ctx(raw, SSL_CTX_free);
  if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1)
    throw std::runtime_error("TLS context: " + last_ssl_error());
  SSL_CTX_set_default_passwd_cb(raw, empty_passphrase);
  SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);

  ERR_clear_error();
  auto fail = [&](const std::string& what) -> StartError {
    return StartError("无法加载 HTTPS 证书或私钥：" + what);
  };
  if (SSL_CTX_use_certificate_chain_file(raw, cert.c_str()) != 1)
    throw fail("[" + cert + "] " + last_ssl_error());
  if (SSL_CTX_use_PrivateKey_file(raw, key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw fail("[" + key + "] " + last_ssl_error());
  if (SSL_CTX_check_private_key(raw) != 1) throw fail(last_ssl_error());
  return ctx;
}

}  // namespace tav::server
