// Server-side TLS context over OpenSSL 3. The certificate chain and the key
// are read by this program, not by OpenSSL: opened without blocking and
// accepted only as regular files, so a FIFO or a device named by a variable
// cannot hang the start. The pass-phrase callback answers with an empty
// phrase so that a protected key fails instead of prompting on the terminal.
#include "server/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "base/fs.h"

namespace tav::server {
namespace {

// Far above any certificate chain or key; a larger file is none of them.
constexpr std::size_t PEM_LIMIT = 1 << 20;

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

// The start's refusal: what is wrong in the system's words, then the
// library's or the operating system's own text for the log.
StartError refusal(const std::string& what, const std::string& detail) {
  return StartError("无法加载 HTTPS 证书或私钥：" + what + "（" + detail + "）");
}

// One of the two files, named by its variable.
struct PemFile {
  const char* variable;
  std::string path;
  std::string data;

  std::string named() const { return std::string(variable) + " 指定的文件 " + path; }
};

PemFile read_pem(const char* variable, const std::string& path) {
  PemFile file{variable, path, {}};
  try {
    auto read = fs::read_regular(path, PEM_LIMIT + 1);
    file.data = std::move(read.data);
  } catch (const std::system_error& e) {
    const std::string os = e.code().message();
    if (e.code() == std::errc::no_such_file_or_directory) throw refusal(file.named() + " 不存在", os);
    if (e.code() == std::errc::is_a_directory || e.code() == std::errc::invalid_argument)
      throw refusal(std::string(variable) + " 指定的 " + path + " 不是普通文件", os);
    throw refusal(file.named() + " 无法读取", os);
  }
  return file;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio memory_bio(const PemFile& file) {
  return Bio(BIO_new_mem_buf(file.data.data(), static_cast<int>(file.data.size())), BIO_free);
}

// The chain as SSL_CTX_use_certificate_chain_file reads it: the server's
// certificate first, then any number of further ones up to the file's end.
void use_chain(SSL_CTX* ctx, const PemFile& cert) {
  const std::string wrong = cert.named() + " 不是 PEM 格式的证书";
  if (cert.data.size() > PEM_LIMIT) throw refusal(wrong, "larger than 1 MiB");
  Bio bio = memory_bio(cert);
  X509* leaf = PEM_read_bio_X509_AUX(bio.get(), nullptr, empty_passphrase, nullptr);
  if (!leaf || SSL_CTX_use_certificate(ctx, leaf) != 1) {
    X509_free(leaf);
    throw refusal(wrong, last_ssl_error());
  }
  X509_free(leaf);
  while (X509* next = PEM_read_bio_X509(bio.get(), nullptr, empty_passphrase, nullptr)) {
    if (SSL_CTX_add0_chain_cert(ctx, next) != 1) {
      X509_free(next);
      throw refusal(wrong, last_ssl_error());
    }
  }
  // The chain ends where no further PEM block starts; anything else is a
  // broken certificate.
  unsigned long end = ERR_peek_last_error();
  if (ERR_GET_LIB(end) != ERR_LIB_PEM || ERR_GET_REASON(end) != PEM_R_NO_START_LINE) {
    if (end) throw refusal(wrong, last_ssl_error());
  }
  ERR_clear_error();
}

}  // namespace

TlsContext load_tls_context() {
  std::string cert_path = env_text("ZELKOR_TLS_CERT");
  std::string key_path = env_text("ZELKOR_TLS_KEY");
  if (cert_path.empty() && key_path.empty()) return nullptr;
  if (cert_path.empty() || key_path.empty())
    throw StartError("HTTPS 需要同时配置 ZELKOR_TLS_CERT 和 ZELKOR_TLS_KEY。");

  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  if (!raw) throw std::runtime_error("TLS context: " + last_ssl_error());
  TlsContext ctx(raw, SSL_CTX_free);
  if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1)
    throw std::runtime_error("TLS context: " + last_ssl_error());
  SSL_CTX_set_default_passwd_cb(raw, empty_passphrase);
  SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);

  ERR_clear_error();
  PemFile cert = read_pem("ZELKOR_TLS_CERT", cert_path);
  PemFile key = read_pem("ZELKOR_TLS_KEY", key_path);
  use_chain(raw, cert);

  const std::string not_a_key = key.named() + " 不是 PEM 格式的私钥，或设有密码";
  if (key.data.size() > PEM_LIMIT) throw refusal(not_a_key, "larger than 1 MiB");
  Bio bio = memory_bio(key);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, empty_passphrase, nullptr), EVP_PKEY_free);
  if (!pkey) throw refusal(not_a_key, last_ssl_error());
  if (SSL_CTX_use_PrivateKey(raw, pkey.get()) != 1 || SSL_CTX_check_private_key(raw) != 1)
    throw refusal("ZELKOR_TLS_KEY 指定的私钥 " + key.path + " 与 ZELKOR_TLS_CERT 指定的证书 " + cert.path + " 不匹配",
                  last_ssl_error());
  return ctx;
}

}  // namespace tav::server
