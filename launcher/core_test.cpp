// The launcher's portable rules: ready-file acceptance, the child's command
// line, the status and fallback texts, and the view's navigation rules.
#include "launcher/core.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly {
namespace {

// Checks the launcher's portable rules with literal inputs, so no window, file or child process is
// involved. The ready-file and navigation tests walk tables in which a row pairs an input with its
// verdict, and the other tests probe the exact size or time at which a rule changes its answer.
// Failing rows print their input, through narrow where it is UTF-16. narrow turns one unit into
// one char, so it is faithful for ASCII such as the addresses here, not for the Chinese texts.
std::string narrow(const Text& t) { return std::string(t.begin(), t.end()); }

TEST(ReadyFile, AcceptsOnlyTheLoopbackAddressForm) {
  using namespace std::string_literals;
  // data is a std::string so that rows with the s suffix keep their embedded NULs and full length.
  // In one such row the literal is split after \0, because "\065" would be read as a single octal
  // escape.
  struct Case {
    std::string data;
    const char* url;  // null when refused
  };
  // The fixed prefix takes 17 bytes, so 18 to 29 bytes leave 1 to 12 after it. 4294975061 is 2^32
  // + 7765: plain truncation to 32 bits would yield the acceptable port 7765, so that row proves
  // the overflow rule. In 0x1f90 a decimal reading stops at the x, which is not the required
  // slash.
  const Case cases[] = {
      {"http://127.0.0.1:8765/", "http://127.0.0.1:8765/"},
      {"http://127.0.0.1:08765/", "http://127.0.0.1:8765/"},
      {"http://127.0.0.1:1024/", "http://127.0.0.1:1024/"},
      {"http://127.0.0.1:65535/", "http://127.0.0.1:65535/"},
      {"http://127.0.0.1:1023/", nullptr},
      {"http://127.0.0.1:65536/", nullptr},
      {"http://127.0.0.1:80/", nullptr},
      {"http://127.0.0.1:0/", nullptr},
      // strtoul's own leniency: leading blanks and a sign.
      {"http://127.0.0.1: 8765/", "http://127.0.0.1:8765/"},
      {"http://127.0.0.1:\t\n8765/", "http://127.0.0.1:8765/"},
      {"http://127.0.0.1:+8765/", "http://127.0.0.1:8765/"},
      {"http://127.0.0.1:-8765/", nullptr},
      // A negated 32-bit value wraps as strtoul wraps it: 2^32 - 4294958296.
      {"http://127.0.0.1:-4294958296/", "http://127.0.0.1:9000/"},
      {"http://127.0.0.1:000008765/", "http://127.0.0.1:8765/"},
      // Past 32 bits the value is 4294967295: never wrapped into a port.
      {"http://127.0.0.1:4294975061/", nullptr},
      {"http://127.0.0.1:99999999999/", nullptr},
      {"http://127.0.0.1:/", nullptr},
      {"http://127.0.0.1: /", nullptr},
      {"http://127.0.0.1:8765", nullptr},
      {"http://127.0.0.1:8765/\n", nullptr},
      {"http://127.0.0.1:8765/\r\n", nullptr},
      {"http://127.0.0.1:8765//", nullptr},
      {"http://127.0.0.1:87 65/", nullptr},
      {"http://127.0.0.1:0x1f90/", nullptr},
      {"\xEF\xBB\xBFhttp://127.0.0.1:8765/", nullptr},
      {"http://localhost:8765/", nullptr},
      {"HTTP://127.0.0.1:8765/", nullptr},
      {"https://127.0.0.1:8765/", nullptr},
      {" http://127.0.0.1:8765/", nullptr},
      // Length bounds: 18 and 29 bytes read are the extremes.
      {"http://127.0.0.1:1", nullptr},
      {"http://127.0.0.1:", nullptr},
      {"http://127.0.0.1:000000001024/", nullptr},  // 30 bytes
      {"http://127.0.0.1:00000001024/", "http://127.0.0.1:1024/"},  // 29 bytes
      // A NUL ends the text even when more bytes were read.
      {"http://127.0.0.1:8765/\0junk"s, "http://127.0.0.1:8765/"},
      {"http://127.0.0.1:87\0" "65/xxxxxxxx"s, nullptr},
      {"http://127.0\0.0.1:8765/"s, nullptr},
      {""s, nullptr},
  };
  for (const auto& c : cases) {
    auto got = accept_ready_file(c.data);
    if (c.url == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.data;
    } else {
      // ASSERT leaves the test here, since the next line would dereference an empty optional.
      // Later rows then go unchecked.
      ASSERT_TRUE(got.has_value()) << c.data;
      EXPECT_EQ(narrow(*got), c.url) << c.data;
    }
  }
}

TEST(ChildProcess, CommandLineQuotesEveryPath) {
  // Both folders contain a blank, which would split the arguments if a path were left unquoted.
  auto line = command_line(u"C:\\Program Files\\TAV 监控", u"C:\\Users\\A B\\Temp\\tav1F.tmp");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line,
            u"\"C:\\Program Files\\TAV 监控\\runtime\\tavw.exe\" --background "
            u"\"C:\\Program Files\\TAV 监控\\desktop.tav\" --ready-file "
            u"\"C:\\Users\\A B\\Temp\\tav1F.tmp\"");
  // The path alone carries no quotes; they belong to the command line only.
  EXPECT_EQ(*runtime_path(u"D:\\x"), u"D:\\x\\runtime\\tavw.exe");
}

TEST(ChildProcess, PathsThatDoNotFitTheBufferFail) {
  // The runtime path alone: "\runtime\tavw.exe" is 17 units.
  Text dir(PATH_UNITS - 1 - 17, u'a');
  // 32768 - 1 - 17 gives a folder of 32750 units. With the 17 appended that is 32767, and the
  // terminator fills the last place.
  EXPECT_TRUE(runtime_path(dir).has_value());
  EXPECT_FALSE(runtime_path(dir + u"a").has_value());
  // This folder still fits as a runtime path, but the command line contains it twice.
  EXPECT_FALSE(command_line(dir, u"t").has_value());
  EXPECT_FALSE(command_line(u"C:\\a", Text(PATH_UNITS, u't')).has_value());
}

TEST(ChildProcess, WaitingTextOnlyAfterFifteenSeconds) {
  // 16000 - 1000 is exactly 15000, which does not yet count as more than the limit.
  EXPECT_FALSE(waiting_long(1000, 16000));
  EXPECT_TRUE(waiting_long(1000, 16001));
}

TEST(Texts, StatusIsCutAt299Units) {
  EXPECT_EQ(status_text(Text(298, u'x')).size(), 298u);
  EXPECT_EQ(status_text(Text(299, u'x')).size(), 299u);
  EXPECT_EQ(status_text(Text(300, u'x')).size(), 299u);
  // The cut counts UTF-16 units, so 299 of these one-unit characters remain.
  EXPECT_EQ(status_text(Text(5000, u'监')), Text(299, u'监'));
}

TEST(Texts, FallbackNamesTheAddressOnItsOwnLine) {
  EXPECT_EQ(fallback_text(u"http://127.0.0.1:8765/"),
            u"请在默认浏览器中打开\nhttp://127.0.0.1:8765/\n\n也可以通过「看板」菜单复制地址。");
  // The first line and its break use 11 units, so 288 units of the address remain and the closing
  // hint is lost.
  EXPECT_EQ(fallback_text(Text(400, u'u')).size(), 299u);
}

TEST(Navigation, KeepsTheWorkspaceAndHandsWebAddressesToTheBrowser) {
  const TextView ws = u"http://127.0.0.1:8765/";
  struct Case {
    const char16_t* uri;
    bool user;
    Navigation expected;
  };
  // The final slash of ws matters: without it the same host and port is no longer inside. The
  // upper-case HTTP row fails both exact-case tests, so it is cancelled even for a user.
  const Case cases[] = {
      {u"http://127.0.0.1:8765/", false, Navigation::proceed},
      {u"http://127.0.0.1:8765/api/state", false, Navigation::proceed},
      {u"http://127.0.0.1:8765/?p=1#x", true, Navigation::proceed},
      {u"blob:http://127.0.0.1:8765/4f1c", false, Navigation::proceed},
      {u"blob:http://127.0.0.1:8766/4f1c", true, Navigation::cancel},
      {u"http://127.0.0.1:8765", true, Navigation::cancel_and_open},
      {u"http://127.0.0.1:8766/", true, Navigation::cancel_and_open},
      {u"http://127.0.0.1:8766/", false, Navigation::cancel},
      {u"http://localhost:8765/", true, Navigation::cancel_and_open},
      {u"https://127.0.0.1:8765/", true, Navigation::cancel_and_open},
      {u"HTTP://127.0.0.1:8765/", true, Navigation::cancel},
      {u"https://example.com/a", true, Navigation::cancel_and_open},
      {u"https://example.com/a", false, Navigation::cancel},
      {u"mailto:a@example.com", true, Navigation::cancel},
      {u"data:text/html,hi", true, Navigation::cancel},
      {u"about:blank", true, Navigation::cancel},
      {u"file:///C:/x", true, Navigation::cancel},
      {u"", true, Navigation::cancel},
  };
  for (const auto& c : cases)
    EXPECT_EQ(navigation(ws, c.uri, c.user), c.expected) << narrow(Text(c.uri)) << " " << c.user;
}

TEST(Navigation, NewWindowsNeverStayInTheView) {
  struct Case {
    const char16_t* uri;
    bool user;
    bool opens;
  };
  // The first two rows differ only in the user flag, which alone decides whether the browser
  // opens.
  const Case cases[] = {
      {u"http://127.0.0.1:8765/", true, true},
      {u"http://127.0.0.1:8765/", false, false},
      {u"https://example.com/", true, true},
      {u"mailto:a@example.com", true, false},
      {u"about:blank", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(new_window_opens_browser(c.uri, c.user), c.opens) << narrow(Text(c.uri));
}

}  // namespace
}  // namespace tessaly
