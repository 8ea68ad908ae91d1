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
// pass phrase fails, nobody is prompted). Each file is opened without
// blocking and read only when it is a regular file (a link to one counts),
// at most 1 MiB. A failure raises StartError "无法加载 HTTPS 证书或私钥："
// followed by a sentence naming the variable and the file ("<VAR> 指定的文件
// <path> 不存在" / "… 无法读取", "<VAR> 指定的 <path> 不是普通文件",
// "ZELKOR_TLS_CERT 指定的文件 <path> 不是 PEM 格式的证书", "ZELKOR_TLS_KEY
// 指定的文件 <path> 不是 PEM 格式的私钥，或设有密码", "ZELKOR_TLS_KEY 指定的私钥
// <path> 与 ZELKOR_TLS_CERT 指定的证书 <path> 不匹配"), then the operating
// system's or OpenSSL's own text in full-width parentheses.
TlsContext load_tls_context();

}  // namespace tav::server
