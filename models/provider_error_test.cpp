// Tests of the model-call error and of reading service error replies.
#include "models/provider_error.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/text.h"

namespace tav::providers {
namespace {

// The null default and an explicit empty text must both end as an empty object, so readers can
// index details without checking its kind first. A non-empty object passes through unchanged.
TEST(ProviderError, Defaults) {
  ProviderError e("坏了");
  EXPECT_STREQ(e.what(), "坏了");
  EXPECT_FALSE(e.uncertain);
  EXPECT_EQ(e.partial, "");
  EXPECT_FALSE(e.retry_after);
  EXPECT_EQ(e.details, Json::object());
  EXPECT_FALSE(e.status);
  ProviderError f("x", true, "部分", 5, Json{{"outcome", "refusal"}});
  EXPECT_TRUE(f.uncertain);
  EXPECT_EQ(f.details["outcome"], "refusal");
  EXPECT_EQ(ProviderError("x", false, "", std::nullopt, "").details, Json::object());
}

// Each row feeds one reply shape through response_error: an error object, an error text, flat
// error_code and error_msg, or flat code and message. Where the reply gives no code, the HTTP
// status takes its place, so an empty object with 500 reads "HTTP 500 · 500".
TEST(ResponseError, MessageTable) {
  // A single NUL character occurs in none of the replies, so the rows using it as secret expect
  // their text unmasked.
  const std::string U0(1, '\0');
  struct Case {
    Json obj;
    int status;
    std::string endpoint, secret, expected;
  } cases[] = {
      {Json::object(), 500, "compatible", U0, "HTTP 500 · 500"},
      {{{"error", {{"code", "invalid_api_key"}, {"message", "Incorrect key sk-abc"}}}}, 401, "openai",
       "sk-abc", "HTTP 401 · invalid_api_key Incorrect key [已隐藏]"},
      {{{"error", "bad thing"}}, 200, "deepseek", U0, "HTTP 200 · bad thing"},
      {{{"error", nullptr}, {"error_code", 110}, {"error_msg", "Access token invalid"}}, 200, "baidu", U0,
       "HTTP 200 · 110 Access token invalid"},
      {{{"code", "InvalidParameter"}, {"message", "url error, please check url"}}, 400, "qwen", U0,
       "HTTP 400 · InvalidParameter url error, please check url。本次使用百炼纯文本接口，请核对模型 ID 与 Key 所属地域。"},
      {{{"code", "InvalidParameter"}, {"message", "URL Error"}}, 400, "qwen_mm", U0,
       "HTTP 400 · InvalidParameter URL Error。本次使用百炼多模态接口，请核对模型 ID 与 Key 所属地域。"},
      {{{"code", "InvalidParameter"}, {"message", "url error"}}, 400, "deepseek", U0,
       "HTTP 400 · InvalidParameter url error"},
      {{{"error", {{"code", "unsupported_country_region_territory"}, {"message", "Country, region, or territory not supported"}}}},
       403, "openai", U0,
       "HTTP 403 · unsupported_country_region_territory Country, region, or territory not supported · 此服务在当前地区不可用，请选择当地支持的模型。"},
      {{{"error", {{"message", "User location is not supported for the API use."}}}}, 400, "gemini", U0,
       "HTTP 400 · 400 User location is not supported for the API use. · 此服务在当前地区不可用，请选择当地支持的模型。"},
  };
  // The status shows up in the message but stays unset as a field, because setting it is left to
  // the raiser.
  for (const auto& c : cases) {
    auto e = response_error(c.obj, c.status, c.endpoint, c.secret);
    EXPECT_EQ(e.what(), c.expected) << c.obj.dump();
    EXPECT_FALSE(e.uncertain);
    EXPECT_FALSE(e.status);
  }
}

// The prefix "HTTP 400 · 400 " takes 15 code points, so the cut keeps 465 of the 600 x's and drops
// the region phrase. The hint must still appear, which requires looking for the phrase in the
// uncut message.
TEST(ResponseError, CutAtFourHundredEightyThenHints) {
  Json obj = {{"message", std::string(600, 'x') + " region is not supported"}};
  auto e = response_error(obj, 400, "compatible", std::string(1, '\0'));
  std::string msg = e.what();
  std::string hint = " · 此服务在当前地区不可用，请选择当地支持的模型。";
  // A fatal check, since the subtraction below would wrap round on a message shorter than the
  // hint.
  ASSERT_GT(msg.size(), hint.size());
  EXPECT_EQ(msg.substr(msg.size() - hint.size()), hint);
  // Counted in code points: the separator "·" takes two bytes in UTF-8, so a byte count would give
  // 481.
  EXPECT_EQ(text::length(msg.substr(0, msg.size() - hint.size())), 480u);
}

TEST(ResponseError, KeyMaskedBeforeTheCut) {
  // The key starts at code point 475 of the text: cut first, its first five
  // characters would survive.
  const std::string secret = "sk-0123456789abcdef";
  Json obj = {{"message", std::string(460, 'x') + secret + " again " + secret}};
  auto e = response_error(obj, 400, "deepseek", secret);
  // 15 + 460 code points precede the marker, whose own 5 fill the 480 exactly; " again " and the
  // second marker fall away.
  EXPECT_EQ(e.what(), "HTTP 400 · 400 " + std::string(460, 'x') + "[已隐藏]");
}

TEST(ResponseError, RetryAfterAndUsage) {
  Json obj = {{"usage", {{"input_tokens", 3}}}};
  auto e = response_error(obj, 429, "openai", "k", std::string("12"));
  EXPECT_EQ(e.retry_after, 12);
  EXPECT_EQ(e.details, (Json{{"usage", {{"input_tokens", 3}}}}));
  // The same header is ignored for a status other than 429, and a usage that is not an object
  // reads as {}.
  auto f = response_error({{"usage", "x"}}, 503, "openai", "k", std::string("12"));
  EXPECT_FALSE(f.retry_after);
  EXPECT_EQ(f.details, (Json{{"usage", Json::object()}}));
}

// The rows before the clock is pinned hold at any present-day time: they are plain numbers,
// unreadable values, or dates far enough away to give 0 or the one-day clamp.
TEST(RetrySeconds, Table) {
  EXPECT_EQ(retry_seconds(std::nullopt), 30);
  EXPECT_EQ(retry_seconds(std::string("")), 30);
  EXPECT_EQ(retry_seconds(std::string(" 7 ")), 7);
  EXPECT_EQ(retry_seconds(std::string("007")), 7);
  EXPECT_EQ(retry_seconds(std::string("0")), 0);
  EXPECT_EQ(retry_seconds(std::string("86400")), 86400);
  EXPECT_EQ(retry_seconds(std::string("9999999999")), 86400);
  EXPECT_EQ(retry_seconds(std::string("Fri, 01 Jan 2100 00:00:00 GMT")), 86400);
  // Eleven digits are no longer read as a number, so this gives the fallback of 30, while the ten
  // digits above are clamped.
  EXPECT_EQ(retry_seconds(std::string("12345678901")), 30);
  EXPECT_EQ(retry_seconds(std::string("-5")), 30);
  EXPECT_EQ(retry_seconds(std::string("soon")), 30);
  EXPECT_EQ(retry_seconds(std::string("Wed, 21 Oct 2015 07:28:00 GMT")), 0);
  // The clock counts nanoseconds; the product needs 64 bits.
  clock::set_for_test([] { return std::int64_t(1445412480) * 1000000000; });  // 07:28:00 GMT
  EXPECT_EQ(retry_seconds(std::string("Wed, 21 Oct 2015 07:28:10 GMT")), 10);
  EXPECT_EQ(retry_seconds(std::string("Wed, 21 Oct 2015 09:28:10 +0200")), 10);
  // EXPECT failures do not leave the test, so this line is still reached and later tests do not
  // inherit the pinned time.
  clock::set_for_test(nullptr);
}

}  // namespace
}  // namespace tav::providers
