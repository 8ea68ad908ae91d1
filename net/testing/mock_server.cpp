// Loopback mock servers and run-time test certificates for the outbound
// tests. OpenSSL makes the keys and certificates and serves TLS.
#include "net/testing/mock_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <stdexcept>

namespace tav::net::testing {

// ---- certificates ---------------------------------------------------------

namespace {

// Builds short-lived certificates with OpenSSL and runs a small HTTP or HTTPS server that records
// requests and lets a handler answer them. A TestCa signs server certificates and keeps the TLS
// contexts it hands out, so it must outlive every server using one. Each server accepts on its own
// thread, reads one request per connection, stores it under a mutex, then calls the handler and
// closes. Test threads read the stored requests through copies.
EVP_PKEY* new_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("key generation failed");
  return k;
}

// The "hash" value is computed from the subject's public key, so the key must already be set on
// the certificate. X509_add_ext stores a copy, which is why the extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad certificate extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With a null issuer the certificate names itself as issuer and is signed with its own key. The
// caller owns the result.
X509* make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                const std::string& san, long serial) {
  X509* c = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(c, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  // Starting an hour in the past tolerates small clock differences; the certificate expires 24
  // hours from now.
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24);
  X509_set_pubkey(c, key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : c;
  if (ca) {
    add_ext(c, iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(c, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(c, iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(c, iss, NID_ext_key_usage, "serverAuth");
    if (!san.empty()) add_ext(c, iss, NID_subject_alt_name, san);
  }
  add_ext(c, iss, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (!X509_sign(c, issuer_key ? issuer_key : key, EVP_sha256())) throw std::runtime_error("sign failed");
  return c;
}

}  // namespace

struct TestCa::Impl {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::vector<SSL_CTX*> contexts;
  // The CA's own certificate takes serial 1, so issued ones start at 2 and stay distinct under the
  // same issuer.
  long serial = 2;
  ~Impl() {
    for (auto* c : contexts) SSL_CTX_free(c);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TestCa::TestCa(const std::filesystem::path& dir) : impl_(std::make_unique<Impl>()) {
  impl_->key = new_key();
  impl_->cert = make_cert(impl_->key, "Outbound Test CA", nullptr, nullptr, true, "", 1);
  ca_file_ = (dir / "test-ca.pem").string();
  FILE* f = std::fopen(ca_file_.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + ca_file_);
  PEM_write_X509(f, impl_->cert);
  std::fclose(f);
}

// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
TestCa::~TestCa() = default;

SSL_CTX* TestCa::server_context(const std::vector<std::string>& dns_names,
                                const std::vector<std::string>& ip_addresses, bool self_signed) {
  std::string san;
  for (const auto& d : dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& a : ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + a;
  EVP_PKEY* key = new_key();
  X509* cert = self_signed ? make_cert(key, dns_names.empty() ? "x" : dns_names[0], nullptr, nullptr, false, san,
                                       impl_->serial++)
                           : make_cert(key, dns_names.empty() ? "x" : dns_names[0], impl_->cert, impl_->key,
                                       false, san, impl_->serial++);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  // The context holds its own references to the certificate and key, so the local ones can go.
  X509_free(cert);
  EVP_PKEY_free(key);
  impl_->contexts.push_back(ctx);
  return ctx;
}

// ---- server ---------------------------------------------------------------

namespace {

// Borrows the socket and the TLS session; serve() creates and releases both.
class Conn : public Exchange {
 public:
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  const std::string& request() const override { return request_; }
  bool send(const std::string& bytes) override {
    std::size_t off = 0;
    while (off < bytes.size()) {
      // A write may take only part of the data, so the loop advances by what was accepted.
      int n = ssl_ ? SSL_write(ssl_, bytes.data() + off, static_cast<int>(bytes.size() - off))
                   : static_cast<int>(::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL));
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads the head and a Content-Length body; gives up after 5 s of quiet.
  void read_request() {
    char buf[8192];
    std::size_t body_len = 0;
    std::size_t head_end = std::string::npos;
    for (;;) {
      // A 60-byte head, blank line included, with Content-Length 5 is complete at 65 bytes.
      // Without that header the request ends with its head.
      if (head_end != std::string::npos && request_.size() >= head_end + body_len) return;
      // Bytes OpenSSL has already decrypted are invisible to poll, which could otherwise wait out
      // the full 5 s with data at hand.
      if (!(ssl_ && SSL_pending(ssl_) > 0)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return;
      }
      int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(::recv(fd_, buf, sizeof buf, 0));
      if (n <= 0) return;
      request_.append(buf, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        auto e = request_.find("\r\n\r\n");
        if (e != std::string::npos) {
          head_end = e + 4;
          std::string head = request_.substr(0, e);
          // Header names are case-insensitive; only this copy is lowered, so the recorded request
          // keeps its original bytes.
          for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          auto cl = head.find("\r\ncontent-length:");
          // 17 is the length of the search text: CR, LF and the 15 characters of
          // "content-length:".
          if (cl != std::string::npos) body_len = std::stoul(head.substr(cl + 17));
        }
      }
    }
  }

 private:
  int fd_;
  SSL* ssl_;
  std::string request_;
};

}  // namespace

MockServer::MockServer(Handler handler, std::string address, int port, SSL_CTX* tls)
    : handler_(std::move(handler)), tls_(tls) {
  // A client that hangs up mid-reply must not kill the test program.
  ::signal(SIGPIPE, SIG_IGN);
  bool v6 = address.find(':') != std::string::npos;
  fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd_, 16) != 0)
    throw std::runtime_error("mock server cannot listen on " + address);
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
  // Read back from the socket, since a requested port 0 makes the kernel choose one.
  port_ = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
             : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  // Started last, once the listening socket and port are set, because serve() uses the object at
  // once.
  thread_ = std::thread([this] { serve(); });
}

// The flag is seen between connections, so a request in progress is finished first. Joining before
// the close keeps the loop from polling a closed descriptor.
MockServer::~MockServer() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::vector<std::string> MockServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Checks every 5 ms and reads at least once, even with zero seconds; on time-out the result may
// hold fewer than n.
std::vector<std::string> MockServer::requests(std::size_t n, double seconds) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    auto got = requests();
    if (got.size() >= n || std::chrono::steady_clock::now() >= until) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void MockServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 50 ms limit lets an idle loop notice stop_ without needing a connection to wake it.
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) continue;
    // Counted before the TLS handshake, so a client that rejects the certificate shows up in
    // connections() but not in requests().
    ++connections_;
    SSL* ssl = nullptr;
    if (tls_) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ::close(c);
        continue;
      }
    }
    Conn conn(c, ssl);
    conn.read_request();
    {
      // Recorded before the handler runs, so a client that has its reply can rely on its request
      // being listed. The lock ends with this block, leaving requests() usable during a slow
      // handler.
      std::lock_guard lock(mu_);
      requests_.push_back(conn.request());
    }
    handler_(conn);
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    ::shutdown(c, SHUT_RDWR);
    ::close(c);
  }
}

MockServer::Handler MockServer::reply(std::string raw) {
  return [raw = std::move(raw)](Exchange& ex) { ex.send(raw); };
}

std::string MockServer::response(int status, const std::string& body,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& reason) {
  // Status 200 with body "hi" and no reason starts "HTTP/1.1 200 Status" and carries
  // Content-Length 2.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + (reason.empty() ? "Status" : reason) + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

// Binds to port 0 to get a free number, never listens, then releases it; refusal lasts only while
// no other socket listens there.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace tav::net::testing
