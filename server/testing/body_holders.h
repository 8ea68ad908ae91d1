// Test support for the large-body budget: a holder that keeps bodies open
// against a running kestrow (sent in one burst but for their last bytes, a
// byte now and then, or at a steady pace), every body it loses sent again;
// honest catalogue imports over slow or stalling links; and the action
// head both send.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "server/testing/kestrow_process.h"

namespace tav::testing {

using Header = std::pair<std::string, std::string>;

// The head of a POST of `length` bytes to /api/`action`, with `extra`
// headers (a Bearer token).
std::string action_head(const std::string& action, std::size_t length, const std::vector<Header>& extra = {});

// One body the holder keeps open: from `source`, `length` bytes declared,
// all but `spare` of them sent; opened again once ended, but no sooner than
// `every` after it was last opened.
struct HeldBody {
  std::string source;
  std::size_t length = 0;
  std::chrono::milliseconds every{0};
};

struct HolderShape {
  std::string dest = "127.0.0.1";  // the server's address
  std::vector<HeldBody> bodies;
  std::vector<Header> headers;
  // Bytes a second each body is sent at; 0 sends it in one burst (as fast
  // as the server reads) but for its spare bytes.
  double rate = 0;
  std::size_t spare = 1;  // never all sent: the last byte never comes
  // A byte of the spare every `trickle` (0: none).
  std::chrono::milliseconds trickle{0};
};

// A client keeping bodies open on its own thread until destroyed.
class Holder {
 public:
  Holder(int port, HolderShape shape);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  struct Ended {
    std::string source;
    bool sent;  // all but the spare had gone out (or, paced, any of it)
    std::string reply;
  };
  // The replies of the bodies the server ended.
  std::vector<Ended> ended();

 private:
  struct Body {
    int fd = -1;
    std::size_t sent = 0, spare = 0;
    std::chrono::steady_clock::time_point opened{};
    std::string got;
  };
  void open(std::size_t i);
  void run();
  const int port_;
  const HolderShape shape_;
  std::vector<Body> bodies_;
  std::mutex mu_;
  std::vector<Ended> ended_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A catalogue file of `rows` rows whose "bulk" action body is about
// `bytes` long; every row adds its own aliases to the brand `brand`.
std::string catalogue_import(const Json& p, const std::string& brand, int rows, std::size_t bytes);

// A link an honest upload goes over: `rate` bytes a second, holding back
// for each stall's seconds once its count of bytes is out.
struct Stall {
  std::size_t at;
  double seconds;
};
struct Link {
  double rate;
  std::vector<Stall> stalls{};
};
// Sends `body` to /api/bulk over `link` from `source` to `dest`; the reply.
HttpReply upload(int port, const std::string& source, const std::string& dest, const std::string& body,
                 const Link& link, const std::vector<Header>& headers = {});

// A network of the test's own (private_network.h) with the addresses the
// budget tests come from: HOLDER_ADDRESSES, WAITER_ADDRESS and
// IMPORT_ADDRESSES, made once for the process. "" when it is there, else
// why not. A file of these tests says "// CTest needs: network", so its
// program has skipped before any test where the system allows none.
extern const char* const HOLDER_ADDRESSES[4];
extern const char* const WAITER_ADDRESS;
extern const char* const IMPORT_ADDRESSES[3];
const std::string& budget_network_problem();

// The tests of that network: each fails where its addresses cannot be added.
class InBudgetNetwork : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(budget_network_problem(), "") << "the test's own network could not be set up";
  }
};

// A kestrow listening on every address of that network, with a chosen
// token (sent as Bearer by BEARER), and a project of its own.
class BudgetServer {
 public:
  BudgetServer();
  // The project made at the start.
  const Json& project() const { return project_; }
  // Rows of the server's database, read beside the running server.
  Json rows(const std::string& sql);
  static const std::vector<Header>& bearer();
  int port() const { return proc->port(); }

  TempDir dir;
  std::unique_ptr<Kestrow> proc;
  bool started = false;

 private:
  Json project_;
};

}  // namespace tav::testing
