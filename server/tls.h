// The HTTPS server context: built once by the server start-up from
// ZELKOR_TLS_CERT and ZELKOR_TLS_KEY, then only read by connection threads.
#pragma once
#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>

namespace tav::server {

// A start failure with the finished message the program prints (one line on
// standard error) before it exits with status 1.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using TlsContext = std::shared_ptr<SSL_CTX>;

// Null when neither variable is set (an empty value counts as unset).
// Only one set: StartError "HTTPS 需要同时配置 ZELKOR_TLS_CERT 和 ZELKOR_TLS_KEY。".
// Otherwise a server context with TLS 1.2 as lowest version, the certificate
// chain and key loaded (the paths used exactly as given; a key protected by a
// pass phrase fails, nobody is prompted); a loading failure raises
// StartError "无法加载 HTTPS 证书或私钥：" followed by the library's reason.
TlsContext load_tls_context();

}  // namespace tav::server
