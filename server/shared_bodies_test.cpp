// Shared bodies of held replies over in-memory streams: the reply that
// makes a body writes nothing to its connection until its handler returns,
// every request of the key then gets the same bytes with a head of its own,
// a failed reply leaves nothing to share, a body past one spill's share of
// the budget is not shared but sent alone, and a body's file goes with its
// last reader.
#include <gtest/gtest.h>

#include "server/reply.h"
#include "server/spill.h"
#include "server/testing/fake_stream.h"
#include "server/testing/kestrow_process.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::server {
namespace {

using tav::testing::FakeStream;

const std::string REQUEST = "GET /api/state HTTP/1.0\r\nHost: localhost\r\n\r\n";

// An exchange whose held rest is kept instead of sent (a drain that takes
// every rest), and the whole reply it stands for.
struct Held {
  FakeStream stream{REQUEST};
  Exchange ex{stream, "127.0.0.1", 1};
  HeldRest rest;
  Held() {
    EXPECT_TRUE(ex.read_request());
    ex.holder = [this](HeldRest& r) {
      rest = std::move(r);
      return true;
    };
  }
  std::string reply() const {
    std::string all = stream.output, piece;
    for (std::uint64_t at = 0; at < rest.size(); at += piece.size()) {
      rest.read_piece(at, piece);
      if (piece.empty()) break;
      all += piece;
    }
    return all;
  }
};

TEST(SharedBodies, ReadersOfAKeyGetTheMakersBytes) {
  tav::testing::TempDir dir;
  db::set_root(dir.path());
  std::string body(700000, 'x');  // past the memory part: a file
  for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);

  auto maker = std::make_unique<Held>();
  EXPECT_FALSE(maker->ex.send_shared("k", true));
  send_held(maker->ex, [&] { send_bytes(maker->ex, body); });
  EXPECT_EQ(maker->stream.output, "");  // nothing went to the connection itself
  const auto made = tav::testing::parse_reply(maker->reply());
  ASSERT_EQ(made.status, 200);
  EXPECT_EQ(made.body, body);
  EXPECT_GE(spill_bytes(), body.size());

  // Another request of the key, and one of another key.
  auto reader = std::make_unique<Held>();
  ASSERT_TRUE(reader->ex.send_shared("k", false));
  const auto read = tav::testing::parse_reply(reader->reply());
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, body);
  EXPECT_EQ(read.header("Content-Length"), made.header("Content-Length"));
  EXPECT_TRUE(read.header("Date"));
  Held other;
  EXPECT_FALSE(other.ex.send_shared("other", false));
  EXPECT_EQ(other.stream.output, "");

  // The body and its file go with the last reply that reads it.
  maker.reset();
  EXPECT_GE(spill_bytes(), body.size());
  reader.reset();
  EXPECT_EQ(spill_bytes(), 0u);
  Held late;
  EXPECT_FALSE(late.ex.send_shared("k", false));
}

TEST(SharedBodies, AFailedReplyLeavesNothingAndCanStillAnswer) {
  tav::testing::TempDir dir;
  db::set_root(dir.path());
  Held maker;
  EXPECT_FALSE(maker.ex.send_shared("failing", true));
  EXPECT_THROW(send_held(maker.ex,
                         [&] {
                           send_bytes(maker.ex, std::string(300000, 'y'));
                           throw std::runtime_error("late failure");
                         }),
               std::runtime_error);
  // Nothing reached the connection: the error reply can be written.
  EXPECT_FALSE(maker.ex.reply_started());
  send_error_reply(maker.ex, 503, "busy");
  EXPECT_EQ(tav::testing::parse_reply(maker.stream.output).status, 503);

  Held reader;
  EXPECT_FALSE(reader.ex.send_shared("failing", false));
  EXPECT_EQ(spill_bytes(), 0u);
}

// The budget at 1 MiB, a spill's share at half: a body of 700 KB is not
// shared; its maker's reply still goes out whole, and a spill's sent
// mebibytes count no more.
TEST(SharedBodies, ABodyPastItsShareGoesOutAlone) {
  tav::testing::TempDir dir;
  db::set_root(dir.path());
  detail::set_spill_budget(1u << 20);
  detail::set_spill_share(50);
  const std::string body(700000, 'z');
  {
    Held maker;
    EXPECT_FALSE(maker.ex.send_shared("large", true));
    send_held(maker.ex, [&] { send_bytes(maker.ex, body); });
    const auto made = tav::testing::parse_reply(maker.reply());
    ASSERT_EQ(made.status, 200);
    EXPECT_EQ(made.body, body);
    Held reader;
    EXPECT_FALSE(reader.ex.send_shared("large", false)) << "nothing to share";
  }
  EXPECT_EQ(spill_bytes(), 0u);

  detail::set_spill_budget(8u << 20);
  Spill spill(0);
  const std::string mebibyte(1u << 20, 'm');
  for (int i = 0; i < 3; ++i) spill.append(mebibyte.data(), mebibyte.size());
  spill.release_before((2u << 20) + 5);
  EXPECT_EQ(spill_bytes(), 1u << 20);
  std::string piece(4, '\0');
  EXPECT_EQ(spill.read((3u << 20) - 4, piece.data(), 4), 4u);
  detail::set_spill_budget(0);
  detail::set_spill_share(0);
}

}  // namespace
}  // namespace tav::server
