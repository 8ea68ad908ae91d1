// The model-call error and the reading of service error replies into it.
#include "models/provider_error.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <vector>

#include "base/clock.h"
#include "base/text.h"

namespace tav::providers {
namespace {

// Turns a service's error reply into one ProviderError with a readable message, a retry delay and
// the reported usage. response_error gathers code and message from several reply shapes, masks the
// key, shortens the text and then adds hints. For status 429 it asks retry_seconds for the delay,
// which reads the header as a number of seconds or, through parse_http_date, as a date. The
// phrases here are searched in lower-cased text and must be lower case themselves.
const char* const LOCATION_PHRASES[] = {"unsupported_country", "unsupported_region", "country, region",
                                        "user location is not supported", "region is not supported"};

// An empty `from` must return early: find would match it at the current position each time and the
// loop would never advance.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  std::string out;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = s.find(from, i);
    if (j == std::string::npos) break;
    out.append(s, i, j - i);
    out.append(to);
    i = j + from.size();
  }
  out.append(s, i);
  return out;
}

// Only the first three letters count, so "October" gives 9 like "Oct"; a day name such as "Wed"
// gives -1, which parse_http_date uses to recognise it.
int month_index(std::string_view m) {
  static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string l = text::ascii_lower(m.substr(0, 3));
  for (int i = 0; i < 12; ++i)
    if (l == names[i]) return i;
  return -1;
}

// An RFC 5322 date-time ("Wed, 21 Oct 2015 07:28:00 GMT"); seconds since
// the epoch, or nullopt.
std::optional<double> parse_http_date(const std::string& s) {
  std::vector<std::string> tok;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == ',' || c == '\t') {
      if (!cur.empty()) tok.push_back(cur), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) tok.push_back(cur);
  if (!tok.empty() && month_index(tok[0]) < 0 && !std::isdigit(static_cast<unsigned char>(tok[0][0])))
    tok.erase(tok.begin());  // day name
  // Day, month, year and time are required; the zone is optional.
  if (tok.size() < 4) return std::nullopt;
  // Accepts one to four digits only, so stoi can neither throw nor overflow.
  auto number = [](const std::string& t) -> std::optional<int> {
    if (t.empty() || t.size() > 4) return std::nullopt;
    for (char c : t)
      if (c < '0' || c > '9') return std::nullopt;
    return std::stoi(t);
  };
  auto day = number(tok[0]);
  int mon = month_index(tok[1]);
  if (!day) {  // "Oct 21 2015"
    day = number(tok[1]);
    mon = month_index(tok[0]);
  }
  auto year = number(tok[2]);
  if (!day || mon < 0 || !year) return std::nullopt;
  int y = *year;
  // Two-digit years pivot at 68: "68" becomes 2068, "69" becomes 1969.
  if (tok[2].size() <= 2) y += y > 68 ? 1900 : 2000;
  int hh = 0, mm = 0, ss = 0;
  {
    int parts[3] = {0, 0, 0};
    int n = 0;
    std::string p;
    // The added colon closes the last piece, so "07:28:00" yields three numbers. "07:28" yields
    // two and leaves the seconds at 0; a fourth piece is rejected.
    for (char c : tok[3] + ":") {
      if (c == ':') {
        auto v = number(p);
        if (!v || n >= 3) return std::nullopt;
        parts[n++] = *v;
        p.clear();
      } else {
        p += c;
      }
    }
    if (n < 2) return std::nullopt;
    hh = parts[0], mm = parts[1], ss = parts[2];
  }
  if (*day < 1 || *day > 31 || hh > 24 || mm > 59 || ss > 61) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = *day;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  // Without a zone the time is read as local time, and -1 lets the C library decide on daylight
  // saving.
  if (tok.size() < 5) {
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == -1) return std::nullopt;
    return static_cast<double>(t);
  }
  std::string zone = text::ascii_lower(tok[4]);
  int offset = 0;
  // Offsets are written as signed hhmm, the same form as a numeric zone: -500 is five hours behind
  // UTC.
  static const std::pair<const char*, int> zones[] = {
      {"ut", 0}, {"utc", 0}, {"gmt", 0}, {"z", 0}, {"est", -500}, {"edt", -400}, {"cst", -600},
      {"cdt", -500}, {"mst", -700}, {"mdt", -600}, {"pst", -800}, {"pdt", -700}};
  bool known = false;
  for (const auto& [name, off] : zones)
    if (zone == name) offset = off, known = true;
  if (!known) {
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
      auto v = number(zone.substr(1));
      if (!v) return std::nullopt;
      offset = zone[0] == '-' ? -*v : *v;
    }
    // An unknown zone name counts as UTC, as mail dates do.
  }
  std::time_t t = timegm(&tm);
  int sign = offset < 0 ? -1 : 1;
  int abs = offset * sign;
  // Hours and minutes are split from the absolute value and the sign is applied afterwards.
  // "+0530" gives 530, so 5*3600 + 30*60 = 19800 seconds are subtracted; "-0500" adds 18000.
  return static_cast<double>(t) - sign * ((abs / 100) * 3600 + (abs % 100) * 60);
}

}  // namespace

ProviderError::ProviderError(const std::string& message, bool uncertain, std::string partial,
                             std::optional<std::int64_t> retry_after, Json details)
    : Error(message),
      uncertain(uncertain),
      partial(std::move(partial)),
      retry_after(retry_after),
      details(json::truthy(details) ? std::move(details) : Json::object()) {}

// A missing code counts as success, and so does false. Numbers and strings pass only as 0 or 200
// (or an empty string); arrays and objects fail.
bool success_code(const Json& code) {
  if (code.is_null()) return true;
  if (code.is_boolean()) return !code.get<bool>();
  if (code.is_number()) {
    double v = code.get<double>();
    return v == 0 || v == 200;
  }
  if (code.is_string()) {
    const auto& s = code.get_ref<const std::string&>();
    return s.empty() || s == "0" || s == "200";
  }
  return false;
}

ProviderError response_error(const Json& obj, int status, std::string_view endpoint, std::string_view secret,
                             std::optional<std::string> retry_header) {
  // `err` may be an object or a bare value. With {"error_code": 110, "error_msg": "x"} it is 110,
  // which then serves as the code, while the message comes from error_msg.
  Json err = Json::object();
  if (json::truthy(json::get(obj, "error")))
    err = json::get(obj, "error");
  else if (json::truthy(json::get(obj, "error_code")))
    err = json::get(obj, "error_code");

  Json code = err.is_object() ? json::get(err, "code") : err;
  if (!json::truthy(code)) code = json::get(obj, "code");
  // The HTTP status is the last resort, so the message has a code even for an empty reply.
  if (!json::truthy(code)) code = status;

  Json msg = err.is_object() ? json::get(err, "message") : Json();
  if (!json::truthy(msg)) msg = json::get(obj, "message");
  if (!json::truthy(msg)) msg = json::get(obj, "error_msg");
  if (!json::truthy(msg)) msg = "";

  std::string code_text = json::text_form(code), msg_text = json::text_form(msg);
  std::string text = "HTTP " + std::to_string(status) + " \u00b7 " + code_text + " " + msg_text;
  // Masking comes before the cut; the other way round, a key crossing the 480 limit would leave
  // its beginning unmasked.
  text = replace_all(text, secret, "[已隐藏]");
  text = text::strip(text::slice(text, 0, 480));

  // Searches the full code and message, not the shortened text, so a phrase beyond the cut still
  // brings its hint. Hints are appended after the cut and stay whole.
  std::string search = text::lower(code_text) + " " + text::lower(msg_text);
  for (const char* phrase : LOCATION_PHRASES)
    if (search.find(phrase) != std::string::npos) {
      text += " · 此服务在当前地区不可用，请选择当地支持的模型。";
      break;
    }
  if ((endpoint == "qwen" || endpoint == "qwen_mm") &&
      text::lower(msg_text).find("url error") != std::string::npos) {
    text += "。本次使用百炼";
    text += endpoint == "qwen_mm" ? "多模态" : "纯文本";
    text += "接口，请核对模型 ID 与 Key 所属地域。";
  }

  std::optional<std::int64_t> retry;
  // Other statuses leave the delay unset; a 429 has one even without a header.
  if (status == 429) retry = retry_seconds(retry_header);
  const Json& usage = json::get(obj, "usage");
  Json details = Json::object();
  details["usage"] = usage.is_object() ? usage : Json::object();
  ProviderError e(text, false, "", retry, nullptr);
  e.details = std::move(details);
  return e;
}

std::int64_t retry_seconds(const std::optional<std::string>& header) {
  // A service (or whatever answers in its name) could otherwise park an
  // account for centuries with one header.
  constexpr std::int64_t ONE_DAY = 86'400;
  std::string s = text::strip(header.value_or(""));
  // Ten digits at most keep stoll in range. "120" gives 120, "999999" is capped at 86400.
  if (!s.empty() && s.size() <= 10 &&
      s.find_first_not_of("0123456789") == std::string::npos)
    return std::min<std::int64_t>(std::stoll(s), ONE_DAY);
  if (auto when = parse_http_date(s)) {
    // Rounded up so that the wait does not end before the stated time; a date already past gives
    // 0.
    double diff = std::ceil(*when - clock::time());
    if (diff < 0) return 0;
    // Compared as a double before the cast, so a far-off date cannot overflow the integer.
    return diff >= ONE_DAY ? ONE_DAY : static_cast<std::int64_t>(diff);
  }
  // Reached when the header is absent, blank or neither form, including digit strings longer than
  // ten.
  return 30;
}

}  // namespace tav::providers
