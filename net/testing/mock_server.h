// Loopback HTTP and HTTPS servers for tests of outbound requests, and test
// certificates made at run time (a CA and server certificates signed by
// it). Listens only on 127.0.0.0/8 or ::1. Test builds only.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace tav::net::testing {

// A test CA; its PEM file can be installed as the extra trust anchor of the
// outbound modules (hooks().ca_file).
class TestCa {
 public:
  explicit TestCa(const std::filesystem::path& dir);
  ~TestCa();
  const std::string& ca_file() const { return ca_file_; }
  // A server TLS context whose certificate names `dns_names` and
  // `ip_addresses` (subjectAltName), signed by this CA (or self-signed when
  // `self_signed`).
  SSL_CTX* server_context(const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses = {}, bool self_signed = false);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string ca_file_;
};

// One connection's exchange as the handler sees it.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // The raw request: head and body (read by Content-Length).
  virtual const std::string& request() const = 0;
  // Writes bytes to the client; false once the client has gone.
  virtual bool send(const std::string& bytes) = 0;
};

// Serves connections one at a time on a thread of its own until destroyed.
class MockServer {
 public:
  using Handler = std::function<void(Exchange&)>;
  // `address` is 127.x.y.z or ::1; port 0 picks a free one. `tls` (owned by
  // the caller's TestCa) makes it an HTTPS server.
  MockServer(Handler handler, std::string address = "127.0.0.1", int port = 0, SSL_CTX* tls = nullptr);
  ~MockServer();
  int port() const { return port_; }
  // Raw requests received so far, in order.
  std::vector<std::string> requests() const;
  // The requests once at least `n` are recorded, or what there is after
  // `seconds`: a connection the client gave up on is recorded by the server
  // thread after the client has already moved on.
  std::vector<std::string> requests(std::size_t n, double seconds = 5) const;
  // Connections accepted so far (also those that sent nothing).
  int connections() const { return connections_; }

  // A handler that answers every request with `raw` bytes.
  static Handler reply(std::string raw);
  // A complete reply with status, headers and body (Content-Length added).
  static std::string response(int status, const std::string& body,
                              const std::vector<std::pair<std::string, std::string>>& headers = {},
                              const std::string& reason = "");

 private:
  void serve();
  Handler handler_;
  SSL_CTX* tls_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 with nothing listening (connections are refused).
int closed_port();

}  // namespace tav::net::testing
