// Backup download tickets: one use, one host, 60 seconds, 64 outstanding.
#include "server/backup.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/errors.h"

namespace tav::server {
namespace {

// Checks ticket rules with explicit clock readings, so no test sleeps, and the slot through its
// two calls. Tickets live in a process-wide map, so the fixture empties it before and after each
// test; otherwise leftovers would count towards the limit of 64.
class Tickets : public ::testing::Test {
 protected:
  void SetUp() override { clear_tickets(); }
  void TearDown() override { clear_tickets(); }
  static std::string issue(const std::string& host, double now) {
    return backup_ticket_at(host, now)["token"].get<std::string>();
  }
};

TEST_F(Tickets, OneUseForTheSameHostWithinSixtySeconds) {
  std::string t = issue("127.0.0.1:8765", 100);
  EXPECT_TRUE(std::regex_match(t, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_TRUE(consume_ticket_at(t, "127.0.0.1:8765", 159.9));
  // Refused on two grounds: the ticket is already spent, and 100 + 60 is not later than 160.
  EXPECT_FALSE(consume_ticket_at(t, "127.0.0.1:8765", 160));

  std::string expired = issue("h", 100);
  EXPECT_FALSE(consume_ticket_at(expired, "h", 160));  // exactly 60 s later

  std::string other = issue("127.0.0.1:8765", 100);
  EXPECT_FALSE(consume_ticket_at(other, "localhost:8765", 101));
  EXPECT_FALSE(consume_ticket_at(other, "127.0.0.1:8765", 101));  // gone after the wrong host
  EXPECT_FALSE(consume_ticket_at("never-issued", "h", 0));
}

TEST_F(Tickets, SixtyFourOutstandingUntilOneExpires) {
  // Issued from 100 to 106.3, these expire from 160 to 166.3, so all 64 still count at 110.
  for (int i = 0; i < 64; ++i) issue("h", 100 + i * 0.1);
  try {
    issue("h", 110);
    FAIL() << "a 65th ticket was issued";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "下载请求过多，请稍后重试");
  }
  // The first ticket expires at 160: the purge makes room.
  EXPECT_NO_THROW(issue("h", 160.0));
}

TEST(BackupSlot, OneDownloadAtATime) {
  ASSERT_TRUE(try_take_backup_slot());
  EXPECT_FALSE(try_take_backup_slot());
  release_backup_slot();
  EXPECT_TRUE(try_take_backup_slot());
  // Gives the shared slot back, so a later take in this process can succeed.
  release_backup_slot();
}

}  // namespace
}  // namespace tav::server
