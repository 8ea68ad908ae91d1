// The two sign-in pages: exact texts in both languages, the failure notice,
// the form fields and the document's order.
#include <gtest/gtest.h>

#include "server/access.h"

namespace tav::access {
namespace {

// Counts occurrences by searching again one character after each hit, so overlapping ones count
// too: "aa" is found twice in "aaa".
std::size_t count(const std::string& hay, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Checks that the needles appear in this order.
void expect_in_order(const std::string& page, std::initializer_list<std::string_view> needles) {
  // The search position moves past each needle found, so the needles must follow one another
  // without overlapping; other text may stand between them. A failed ASSERT leaves only this
  // function, and the caller goes on with its remaining checks.
  std::size_t at = 0;
  for (auto n : needles) {
    std::size_t found = page.find(n, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << n;
    at = found + n.size();
  }
}

// The expected texts, written out again rather than taken from the page code, so that an
// unintended change there shows up as a difference. foot is null for the account pages, which have
// none.
struct Texts {
  const char *title, *brand, *heading, *sub, *remember, *button, *failure, *foot;
};

// Compared as exact bytes, markup in the foot included, so a changed wording has to be entered
// both here and in the page code.
const Texts kTokenEn{"Sign in · TAV Monitor", "TAV Monitor", "Sign in to your workspace",
                     "Enter your deployment access token to continue.",
                     "Keep this device signed in for 30 days", "Sign in",
                     "Incorrect token. Please try again.",
                     "Docker stores its generated token in <code>access-token</code> inside the data volume."};
const Texts kTokenZh{"工作区登录 · TAV监控", "TAV监控", "登录 TAV 监控工作台",
                     "输入服务器配置的访问令牌以进入工作台。", "在此设备保持登录 30 天（推荐手机勾选）",
                     "进入工作台", "访问令牌不正确，请核对后重试。",
                     "Docker 自动生成的令牌位于数据目录的 <code>access-token</code> 文件，也可通过 "
                     "<code>manage set-admin</code> 切换为账号密码登录。"};
const Texts kAccountEn{"Sign in · TAV Monitor", "TAV Monitor", "Sign in to TAV Monitor",
                       "Use your administrator username and password.",
                       "Keep this device signed in for 30 days", "Sign in",
                       "Incorrect username or password.", nullptr};
const Texts kAccountZh{"登录 TAV监控", "TAV监控", "登录 TAV 监控工作台", "请使用服务器管理员账号和密码登录。",
                       "在此设备保持登录 30 天（适合手机与常用电脑）", "登录", "用户名或密码不正确。",
                       nullptr};

// Checks one page against its texts. token_page decides which ending is expected and has to be
// true only for texts with a foot, because a null pointer must not be appended to a string.
void check_page(const std::string& page, const Texts& t, const char* code, bool failed, bool token_page) {
  std::string lang = code;
  // Several needles are views of temporary strings joined here. These live until the end of the
  // whole call expression, which is long enough for the search but not for keeping the views.
  expect_in_order(page, {"<!doctype html><html lang=\"" + lang + "\"><head><meta charset=\"utf-8\">",
                         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">",
                         "<link rel=\"icon\" href=\"/mark.svg\">",
                         "<link rel=\"manifest\" href=\"/manifest.webmanifest\">",
                         std::string("<title>") + t.title + "</title><style>",
                         "</style></head><body><main><header><div class=\"brand\"><svg",
                         "viewBox=\"0 0 1024 1024\"", "</svg><div class=\"brand-text\"><b>",
                         std::string(t.brand) + "</b><span>ZELKOR v2.0</span></div></div>",
                         "<nav aria-label=\"Language\"><a href=\"/?lang=zh-CN\" lang=\"zh-CN\">中文</a>"
                         "<a href=\"/?lang=en\" lang=\"en\">EN</a></nav></header>",
                         std::string("<h1>") + t.heading + "</h1><p class=\"sub\">" + t.sub + "</p>"});
  // Built in either case but used only when the notice is expected.
  std::string notice = std::string("<p role=\"alert\">") + t.failure + "</p>";
  std::string sub_end = std::string(t.sub) + "</p>";
  if (failed) {
    // The introduction, the notice and the form are searched as one joined text, which proves that
    // they are direct neighbours and not merely present.
    EXPECT_NE(page.find(sub_end + notice + "<form method=\"post\" action=\"/session/login\">"),
              std::string::npos);
  } else {
    // The quotes in the needle matter: the stylesheet always contains p[role=alert] without
    // quotes, so a search without them would find it on every page.
    EXPECT_EQ(page.find("role=\"alert\""), std::string::npos);
    EXPECT_NE(page.find(sub_end + "<form method=\"post\" action=\"/session/login\">"), std::string::npos);
  }
  EXPECT_EQ(count(page, "<form"), 1u);
  // One unbroken text from the checkbox to the end of the form, so an element slipped in between
  // would fail as well. It also ties the hidden lang value to the language of the page.
  EXPECT_NE(page.find(std::string("<label class=\"remember\"><input type=\"checkbox\" name=\"remember\" "
                                  "value=\"1\" checked><span>") +
                      t.remember + "</span></label><input type=\"hidden\" name=\"lang\" value=\"" + lang +
                      "\"><button type=\"submit\">" + t.button + "</button></form>"),
            std::string::npos);
  // Starts at the end of the form, so for the account pages it also proves that no foot paragraph
  // follows.
  std::string tail = token_page ? std::string("</form><p class=\"foot\">") + t.foot + "</p></main></body></html>"
                                : std::string("</form></main></body></html>");
  // Compares the end of the page rather than searching for it, so nothing may come after the
  // closing tag. The page must be at least as long as the tail: a shorter one would make the
  // subtraction wrap and substr throw.
  EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // The page is a single line, so a line break added to any of its literals is noticed here.
  EXPECT_EQ(page.find('\n'), std::string::npos);
}

// Two pages, two languages, each with and without the notice: eight documents in all.
TEST(SignInPages, BothPagesBothLanguagesWithAndWithoutNotice) {
  for (bool failed : {false, true}) {
    check_page(login_page(failed, "en"), kTokenEn, "en", failed, true);
    check_page(login_page(failed, "zh-CN"), kTokenZh, "zh-CN", failed, true);
    check_page(account_login_page(failed, "en"), kAccountEn, "en", failed, false);
    check_page(account_login_page(failed, "zh-CN"), kAccountZh, "zh-CN", failed, false);
  }
}

TEST(SignInPages, FormFields) {
  // Called without arguments, the function has to give the Chinese page without a notice. The
  // whole field is compared, so the for and id pair and the input's limits are fixed too.
  EXPECT_NE(login_page().find("<div class=\"field\"><label class=\"lbl\" for=\"token\">访问令牌</label>"
                              "<input type=\"password\" id=\"token\" name=\"token\" required maxlength=\"512\" "
                              "autocomplete=\"current-password\" autofocus></div>"),
            std::string::npos);
  EXPECT_NE(login_page(false, "en").find(">Access token</label>"), std::string::npos);
  std::string acc = account_login_page(false, "en");
  // Each needle is a complete field, and their order puts the user name before the password.
  expect_in_order(acc, {"<div class=\"field\"><label class=\"lbl\" for=\"username\">Username</label>"
                        "<input type=\"text\" id=\"username\" name=\"username\" required "
                        "autocomplete=\"username\" maxlength=\"64\" autofocus></div>",
                        "<div class=\"field\"><label class=\"lbl\" for=\"password\">Password</label>"
                        "<input type=\"password\" id=\"password\" name=\"password\" required "
                        "autocomplete=\"current-password\"></div>"});
  std::string acc_zh = account_login_page();
  EXPECT_NE(acc_zh.find(">用户名</label>"), std::string::npos);
  EXPECT_NE(acc_zh.find(">密码</label>"), std::string::npos);
}

TEST(SignInPages, OnlyExactEnglishSelectsEnglish) {
  // Near misses such as "EN" and "en-US", and a text containing markup, must all fall back to
  // Chinese.
  for (const char* lang : {"EN", "en-US", "zh", "", "\"><script>x</script>", "zh-CN"}) {
    std::string page = login_page(false, lang);
    // Equality with the default page shows that the language argument leaves no trace in the
    // output, whatever it contains.
    EXPECT_EQ(page, login_page()) << lang;
    // This needle matches an opening as well as a closing script tag, so either one left from the
    // argument would be found.
    EXPECT_EQ(page.find("script>"), std::string::npos);
    EXPECT_EQ(account_login_page(true, lang), account_login_page(true)) << lang;
  }
  // Without this line a page that ignored its language and was always Chinese would pass the whole
  // loop above.
  EXPECT_NE(login_page(), login_page(false, "en"));
  // UTF-8 bytes, not escapes.
  EXPECT_NE(login_page().find("\xe4\xb8\xad\xe6\x96\x87"), std::string::npos);
}

TEST(SignInPages, StylesheetCarriesBothPalettes) {
  std::string page = login_page();
  // --bg and --accent are each listed with two values, which can both be present only if the light
  // and the dark palette are in the sheet. Presence alone is checked, not which block a value
  // stands in.
  for (const char* decl : {"color-scheme:light dark", "--bg:#f4f5f8", "--bg:#0b101b", "--accent:#2546d0",
                           "--accent:#7c97ff", "--danger-soft:#3a1717", "--control:#768196",
                           "prefers-color-scheme:dark", "max-width:416px", "rgb(13 20 33/10%)",
                           "aria-hidden=\"true\""})
    EXPECT_NE(page.find(decl), std::string::npos) << decl;
}

}  // namespace
}  // namespace tav::access
