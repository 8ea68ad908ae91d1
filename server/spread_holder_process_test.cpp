// A holder of the large-body budget spread over 35 addresses, against the
// kestrow program in a network of the test's own: each address holds one
// body sent but for its last byte, each as large as an even split of what
// large bodies may hold among 36 clients, so that together they leave less
// room than a 1.7 MB import needs and no address holds more than its
// split. Its bodies come with one session cookie (the holder signed in
// once): they count for one client, and the honest 500-row import, sent at
// 50 KiB/s, is stored whole.
// CTest labels: slow
// CTest needs: network
#include <gtest/gtest.h>

#include <cstdio>

#include "base/json.h"
#include "base/text.h"
#include "server/access.h"
#include "server/http.h"
#include "server/testing/body_holders.h"
#include "server/testing/private_network.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

constexpr int SPREAD = 35;
// Every holder address holds just the even split among them and the import.
const std::size_t AT_SPLIT = server::even_split(SPREAD + 1);

using SpreadHolder = InBudgetNetwork;

// The holder's addresses.
std::vector<std::string> holder_addresses() {
  std::vector<std::string> out;
  for (int i = 1; i <= SPREAD; ++i) out.push_back("203.0.113." + std::to_string(i));
  return out;
}

// Holds the bodies from `addresses` to `dest` with `headers`, then sends
// the import from `source` and gives its reply.
HttpReply import_beside_holder(int port, const std::vector<std::string>& addresses, const std::string& dest,
                               const std::vector<Header>& headers, const Json& project, const std::string& source,
                               const std::vector<Header>& import_headers) {
  HolderShape shape;
  shape.dest = dest;
  shape.headers = headers;
  for (const std::string& a : addresses) shape.bodies.push_back({a, AT_SPLIT});
  Holder holder(port, shape);
  // Until the holder's bodies are in and behind their pace.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(server::BODY_PACE_WINDOW_S * 1000) + 1000));
  const std::string body = catalogue_import(project, "分散丁", 500, 1700000);
  const auto t0 = std::chrono::steady_clock::now();
  HttpReply r = upload(port, source, dest, body, Link{50 * 1024.0}, import_headers);
  std::printf("import: %d after %.1f s\n", r.status,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return r;
}

TEST_F(SpreadHolder, OneSessionOverManyAddressesIsOneClient) {
  std::string why;
  for (const std::string& a : holder_addresses()) ASSERT_TRUE(add_local_address(a, &why)) << why;
  BudgetServer s;
  ASSERT_TRUE(s.started) << s.proc->err();
  // The holder signs in once.
  const std::string form = "token=" + BudgetServer::bearer()[0].second.substr(7);
  const HttpReply signed_in = http_between(
      "203.0.113.1", WAITER_ADDRESS, s.port(),
      request("POST", "/session/login",
              {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", std::to_string(form.size())}},
              form));
  ASSERT_EQ(signed_in.status, 303);
  std::string session;
  for (const auto& [k, v] : signed_in.headers)
    if (text::ascii_lower(k) == "set-cookie" && v.rfind(std::string(access::COOKIE) + "=", 0) == 0)
      session = v.substr(0, v.find(';'));
  ASSERT_FALSE(session.empty());
  const HttpReply r = import_beside_holder(s.port(), holder_addresses(), WAITER_ADDRESS, {{"Cookie", session}},
                                           s.project(), IMPORT_ADDRESSES[0], BudgetServer::bearer());
  ASSERT_EQ(r.status, 200) << r.body.substr(0, 400) << "\n" << s.proc->err().substr(0, 4000);
  EXPECT_EQ(json::parse(r.body)["count"], 500);
}

}  // namespace
}  // namespace tav::testing
