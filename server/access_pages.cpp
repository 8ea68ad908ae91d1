// The two sign-in documents (shared token, administrator account) in English
// or Chinese, with their inline stylesheet and brand mark and no script. The
// server's start page and sign-in handler answer them with status 401.
#include "server/access.h"

namespace tav::access {

namespace {

// Light palette on :root, the dark one under prefers-color-scheme; the
// button's text colour follows the scheme at the end of the sheet.
constexpr std::string_view LOGIN_STYLE =
    ":root{color-scheme:light dark;--bg:#f4f5f8;--surface:#ffffff;--border:#e2e6ef;"
    "--control:#768196;--text:#0d1421;--text2:#414c5e;--text3:#596579;--accent:#2546d0;"
    "--accent-hover:#1c38b0;--accent-soft:#ecf0fe;--danger:#bd312a;--danger-soft:#fde8e7}"
    "@media (prefers-color-scheme:dark){:root{--bg:#0b101b;--surface:#111827;--border:#212c42;"
    "--control:#667591;--text:#eef2f8;--text2:#b6c1d4;--text3:#93a0b8;--accent:#7c97ff;"
    "--accent-hover:#97adff;--accent-soft:#19244d;--danger:#ff7c73;--danger-soft:#3a1717}}"
    "*,*::before,*::after{box-sizing:border-box}"
    "body{margin:0;min-height:100dvh;display:flex;align-items:center;justify-content:center;"
    "padding:20px;background:var(--bg);color:var(--text);font-size:14px;line-height:1.55;"
    "font-family:Inter,-apple-system,BlinkMacSystemFont,\"Segoe UI\",\"PingFang SC\","
    "\"Microsoft YaHei UI\",sans-serif;-webkit-font-smoothing:antialiased;"
    "-moz-osx-font-smoothing:grayscale}"
    "main{width:100%;max-width:416px;padding:32px 28px;background:var(--surface);"
    "border:1px solid var(--border);border-radius:16px;box-shadow:0 16px 44px rgb(13 20 33/10%)}"
    "header{display:flex;align-items:center;justify-content:space-between;gap:12px;"
    "margin-bottom:24px}"
    ".brand{display:flex;align-items:center;gap:10px;min-width:0}"
    ".brand svg{width:32px;height:32px;border-radius:8px;flex-shrink:0}"
    ".brand-text b{display:block;font-size:16px;font-weight:700;letter-spacing:-.02em;"
    "line-height:1.2}"
    ".brand-text span{display:block;font-size:12px;color:var(--text3)}"
    "nav{display:flex;gap:2px}"
    "nav a{font-size:13px;font-weight:500;color:var(--text2);text-decoration:none;"
    "padding:4px 6px;border-radius:6px}"
    "nav a:hover{color:var(--accent);background:var(--accent-soft)}"
    "h1{margin:0 0 6px;font-size:22px;font-weight:700;letter-spacing:-.025em;line-height:1.25}"
    ".sub{margin:0 0 20px;font-size:14px;color:var(--text2)}"
    ".field{margin-bottom:14px}"
    ".lbl{display:block;margin-bottom:6px;font-size:13px;font-weight:550;color:var(--text2)}"
    "input:not([type]),input[type=text],input[type=password]{width:100%;height:44px;"
    "padding:0 12px;border:1px solid var(--control);border-radius:8px;background:var(--surface);"
    "color:var(--text);font-family:inherit;font-size:16px}"
    "input:not([type]):focus,input[type=text]:focus,input[type=password]:focus{outline:none;"
    "border-color:var(--accent);box-shadow:0 0 0 3px var(--accent-soft)}"
    ".remember{display:flex;align-items:center;gap:8px;margin:14px 0 18px;font-size:13px;"
    "color:var(--text2);cursor:pointer}"
    ".remember input{width:16px;height:16px;margin:0;accent-color:var(--accent)}"
    "button{width:100%;height:44px;border:0;border-radius:8px;background:var(--accent);"
    "color:#fff;font-family:inherit;font-size:15px;font-weight:600;cursor:pointer}"
    "button:hover{background:var(--accent-hover)}"
    "p[role=alert]{margin:0 0 16px;padding:10px 12px;border-radius:8px;"
    "background:var(--danger-soft);color:var(--danger);font-size:13px;font-weight:500}"
    ".foot{margin:18px 0 0;font-size:13px;color:var(--text3)}"
    ".foot code{font-family:ui-monospace,Consolas,monospace;font-size:12px;word-break:break-all}"
    "@media (prefers-color-scheme:dark){button{color:#0b101b}}";

// Three rising bars under a watching dot on the accent square.
constexpr std::string_view MARK_SVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1024 1024\" aria-hidden=\"true\">"
    "<rect width=\"1024\" height=\"1024\" rx=\"224\" fill=\"#2546d0\"/>"
    "<rect x=\"224\" y=\"568\" width=\"144\" height=\"232\" rx=\"44\" fill=\"#ecf0fe\"/>"
    "<rect x=\"440\" y=\"440\" width=\"144\" height=\"360\" rx=\"44\" fill=\"#ffffff\"/>"
    "<rect x=\"656\" y=\"312\" width=\"144\" height=\"488\" rx=\"44\" fill=\"#ffffff\"/>"
    "<circle cx=\"296\" cy=\"300\" r=\"72\" fill=\"#7c97ff\"/>"
    "</svg>";

// The texts of one page in one language. The members are views, so they must refer to text that
// outlives the call to build, as the string literals below do. They are filled by position, and
// all but one are required: an empty foot leaves out the closing paragraph.
struct PageTexts {
  std::string_view title, brand, heading, sub, remember, button, failure, foot;
};

// Assembles either page by appending to one string, in document order. Texts and fields go in as
// they are, without HTML escaping, because foot and fields carry markup of their own; a caller
// must therefore pass fixed text and never anything taken from a request.
std::string build(bool failed, bool english, const PageTexts& t, const std::string& fields) {
  // One of two fixed codes, used for the lang attribute and the hidden form field. The language a
  // request asked for is not copied into the page.
  std::string code = english ? "en" : "zh-CN";
  std::string out;
  // Room for the stylesheet and the markup, to spare repeated reallocation. It is no limit: a
  // longer page simply grows the string.
  out.reserve(8192);
  out += "<!doctype html><html lang=\"" + code + "\"><head><meta charset=\"utf-8\">";
  out += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  out += "<link rel=\"icon\" href=\"/mark.svg\"><link rel=\"manifest\" href=\"/manifest.webmanifest\">";
  out += "<title>";
  out += t.title;
  out += "</title><style>";
  // The sheet is written into the page itself, so the form is styled without a further request
  // that a visitor who is not signed in would have to be allowed to make.
  out += LOGIN_STYLE;
  out += "</style></head><body><main><header><div class=\"brand\">";
  out += MARK_SVG;
  out += "<div class=\"brand-text\"><b>";
  out += t.brand;
  out += "</b><span>ZELKOR v2.0</span></div></div>";
  // Changing the language is an ordinary link that loads the start page again with a lang
  // parameter, since the page has no script. Each link names its own language, so that a screen
  // reader can pronounce it properly.
  out += "<nav aria-label=\"Language\"><a href=\"/?lang=zh-CN\" lang=\"zh-CN\">中文</a>"
         "<a href=\"/?lang=en\" lang=\"en\">EN</a></nav></header>";
  out += "<h1>";
  out += t.heading;
  out += "</h1><p class=\"sub\">";
  out += t.sub;
  out += "</p>";
  // The notice stands between the introduction and the form. Its role announces it to assistive
  // software and is also what the stylesheet selects, as p[role=alert], so dropping the attribute
  // would lose the styling too.
  if (failed) {
    out += "<p role=\"alert\">";
    out += t.failure;
    out += "</p>";
  }
  // Both pages post to the same address. What tells them apart there is the names of the inputs:
  // token on one, username and password on the other.
  out += "<form method=\"post\" action=\"/session/login\">";
  // Has to stay inside the form element, or the browser would not send these inputs with the
  // button.
  out += fields;
  // The box starts ticked. A browser sends remember=1 for a ticked box and leaves the name out
  // altogether for an empty one, so absence is what means no.
  out += "<label class=\"remember\"><input type=\"checkbox\" name=\"remember\" value=\"1\" checked><span>";
  out += t.remember;
  // Sends the language of the page along with the sign-in, so that it is known when the form is
  // posted to an address without a lang parameter.
  out += "</span></label><input type=\"hidden\" name=\"lang\" value=\"" + code + "\">";
  out += "<button type=\"submit\">";
  out += t.button;
  out += "</button></form>";
  // The account pages pass an empty text here and end directly after the form.
  if (!t.foot.empty()) {
    out += "<p class=\"foot\">";
    out += t.foot;
    out += "</p>";
  }
  out += "</main></body></html>";
  return out;
}

}  // namespace

// The shared-token page. Only the exact text "en" selects English; everything else, including
// "EN", "en-US" and an empty text, gives Chinese. The failed flag adds the notice and changes
// nothing else.
std::string login_page(bool failed, std::string_view language) {
  bool en = language == "en";
  // The values follow the member order of PageTexts: title, brand, heading, sub, remember, button,
  // failure, foot. All are string_views, so two swapped texts would still compile and merely show
  // up in the wrong place.
  PageTexts t = en ? PageTexts{"Sign in · TAV Monitor",
                               "TAV Monitor",
                               "Sign in to your workspace",
                               "Enter your deployment access token to continue.",
                               "Keep this device signed in for 30 days",
                               "Sign in",
                               "Incorrect token. Please try again.",
                               "Docker stores its generated token in <code>access-token</code> inside "
                               "the data volume."}
                   : PageTexts{"工作区登录 · TAV监控",
                               "TAV监控",
                               "登录 TAV 监控工作台",
                               "输入服务器配置的访问令牌以进入工作台。",
                               "在此设备保持登录 30 天（推荐手机勾选）",
                               "进入工作台",
                               "访问令牌不正确，请核对后重试。",
                               "Docker 自动生成的令牌位于数据目录的 <code>access-token</code> 文件，"
                               "也可通过 <code>manage set-admin</code> 切换为账号密码登录。"};
  // The label's for must equal the input's id, so that a click on the label focuses the input and
  // the label is read out as its name.
  std::string fields = "<div class=\"field\"><label class=\"lbl\" for=\"token\">";
  fields += en ? "Access token" : "访问令牌";
  // required and maxlength bind only the browser's own form; a request made in another way can
  // carry an empty or longer token. The autocomplete value lets a password manager offer the
  // stored token.
  fields +=
      "</label><input type=\"password\" id=\"token\" name=\"token\" required maxlength=\"512\" "
      "autocomplete=\"current-password\" autofocus></div>";
  return build(failed, en, t, fields);
}

// The page for the administrator account. It chooses the language by the same exact comparison as
// login_page and differs in its texts, its two inputs and the missing foot.
std::string account_login_page(bool failed, std::string_view language) {
  bool en = language == "en";
  // The final empty text is the foot, which build then omits.
  PageTexts t = en ? PageTexts{"Sign in · TAV Monitor", "TAV Monitor", "Sign in to TAV Monitor",
                               "Use your administrator username and password.",
                               "Keep this device signed in for 30 days", "Sign in",
                               "Incorrect username or password.", ""}
                   : PageTexts{"登录 TAV监控", "TAV监控", "登录 TAV 监控工作台",
                               "请使用服务器管理员账号和密码登录。",
                               "在此设备保持登录 30 天（适合手机与常用电脑）", "登录",
                               "用户名或密码不正确。", ""};
  // The fields are joined in the order in which they are shown and reached by the Tab key: user
  // name first, then password.
  std::string fields = "<div class=\"field\"><label class=\"lbl\" for=\"username\">";
  fields += en ? "Username" : "用户名";
  // The user name alone has autofocus, as a page can give the focus to one input. The literal runs
  // on into the opening of the password field, up to the point where its label text depends on the
  // language.
  fields +=
      "</label><input type=\"text\" id=\"username\" name=\"username\" required "
      "autocomplete=\"username\" maxlength=\"64\" autofocus></div>"
      "<div class=\"field\"><label class=\"lbl\" for=\"password\">";
  fields += en ? "Password" : "密码";
  // Unlike the token and the user name, the password has no maxlength, so the browser does not cut
  // a long one short while it is typed or pasted.
  fields +=
      "</label><input type=\"password\" id=\"password\" name=\"password\" required "
      "autocomplete=\"current-password\"></div>";
  return build(failed, en, t, fields);
}

}  // namespace tav::access
