// The release side's one libcurl exchange against a loopback peer that never
// finishes its reply: the whole-exchange limit ends it however the bytes
// trickle, and the server's stop ends it sooner.
#include "release/outbound.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/stop_event.h"
#include "net/net.h"
#include "net/testing/mock_server.h"

namespace tav::release::outbound {
namespace {

using net::testing::MockServer;

TEST(Outbound, PeersThatNeverFinishEndAtTheLimitOrAtTheStop) {
  for (std::string first : {"HTTP/1.1 200 OK\r\nX-Slow: ", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n"}) {
    for (bool stop : {false, true}) {
      SCOPED_TRACE(first + (stop ? " (stopped)" : ""));
      // A byte every 0.1 s: well above the stall limit's one byte a second.
      MockServer server([first](net::testing::Exchange& ex) {
        if (!ex.send(first)) return;
        for (int i = 0; i < 300 && ex.send("x"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      });
      Request request;
      request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
      request.stall_timeout = 5;
      request.total_timeout = 2;
      StopEvent event;
      net::set_stop_event(&event);
      std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (stop) event.set();
      });
      auto start = std::chrono::steady_clock::now();
      Result result = perform(request, [](const Reply&, std::string_view) { return true; });
      double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      stopper.join();
      net::set_stop_event(nullptr);
      EXPECT_EQ(result.outcome, stop ? Outcome::aborted : Outcome::network) << result.error;
      if (stop) {
        EXPECT_LT(took, 1.5);
      } else {
        EXPECT_GT(took, 1.8);
        EXPECT_LT(took, 3.0);
      }
    }
  }
}

}  // namespace
}  // namespace tav::release::outbound
