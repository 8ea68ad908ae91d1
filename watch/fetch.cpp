// Page and feed fetches of the web watches: every hop checked and pinned,
// one overall deadline, a hard body cap; and the decoding of fetched bytes
// by their declared character set with two fixed fall-backs.
#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "analysis/answer_regex.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/version.h"
#include "net/hooks.h"
#include "net/net.h"
#include "net/tirsa.h"
#include "watch/watch.h"

namespace tav::watch {
namespace {

constexpr int MAX_REQUESTS = 6;
constexpr std::size_t READ_PIECE = 32768;
constexpr std::size_t BODY_CAP = 2'000'000;
constexpr std::size_t CHARSET_WINDOW = 4096;

// The fetch limits in seconds; test builds may scale them.
double scaled(double seconds) {
  const auto* hooks = net::detail::test_hooks();
  return hooks ? seconds * hooks->watch_timeout_scale : seconds;
}

bool redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Percent-encodes every byte outside the letters, digits and the characters
// that a request target may carry as they are; an existing escape passes.
std::string encode_target(std::string_view target) {
  static const std::string_view safe = "/?%&=+#:;,@!$'()*~-._";
  static const char* const hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char ch : target) {
    if (std::isalnum(ch) && ch < 0x80) {
      out += static_cast<char>(ch);
    } else if (safe.find(static_cast<char>(ch)) != std::string_view::npos) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += hex[ch >> 4];
      out += hex[ch & 15];
    }
  }
  return out;
}

// RFC 3986, section 5.2.4, walking the input by index: a hostile Location
// of many "../" stays linear.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  auto pop = [&out] {
    auto cut = out.rfind('/');
    out.erase(cut == std::string::npos ? 0 : cut);
  };
  std::size_t i = 0;
  while (i < in.size()) {
    std::string_view r = in.substr(i);
    if (r.starts_with("../")) {
      i += 3;
    } else if (r.starts_with("./") || r.starts_with("/./")) {
      i += 2;
    } else if (r == "/.") {
      out += '/';
      i = in.size();
    } else if (r.starts_with("/../")) {
      pop();
      i += 3;
    } else if (r == "/..") {
      pop();
      out += '/';
      i = in.size();
    } else if (r == "." || r == "..") {
      i = in.size();
    } else {
      std::size_t next = r.find('/', r[0] == '/' ? 1 : 0);
      std::string_view segment = r.substr(0, next);
      out += segment;
      i += segment.size();
    }
  }
  return out;
}

}  // namespace

std::string resolve_reference(std::string_view base, std::string_view ref) {
  net::SplitAddress b = net::split_url(base), r = net::split_url(ref);
  net::SplitAddress t;
  if (!r.scheme.empty()) {
    t = r;
    t.path = remove_dot_segments(r.path);
  } else {
    if (!r.netloc.empty()) {
      t.netloc = r.netloc;
      t.path = remove_dot_segments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query.empty() ? b.query : r.query;
      } else {
        if (r.path[0] == '/') {
          t.path = remove_dot_segments(r.path);
        } else {
          std::string merged = !b.netloc.empty() && b.path.empty()
                                   ? "/" + r.path
                                   : b.path.substr(0, b.path.rfind('/') == std::string::npos ? 0 : b.path.rfind('/') + 1) + r.path;
          t.path = remove_dot_segments(merged);
        }
        t.query = r.query;
      }
      t.netloc = b.netloc;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;
  std::string out = t.scheme + ":";
  if (!t.netloc.empty()) out += "//" + t.netloc;
  out += t.path;
  if (!t.query.empty()) out += "?" + t.query;
  if (!t.fragment.empty()) out += "#" + t.fragment;
  return out;
}

namespace {

FetchResult fetch_within(std::string_view url, double deadline) {
  FetchResult out;
  out.chain = Json::array();
  std::string current(url);
  const net::Headers headers = {
      {"User-Agent", "ZELKOR-TAV-Monitor/" + VERSION()},
      {"Accept-Encoding", "identity"},
      {"Accept", "text/html,application/atom+xml,application/rss+xml,application/xml,text/plain,*/*;q=0.2"}};
  for (int hop = 0; hop < MAX_REQUESTS; ++hop) {
    tirsa::CheckResult checked = tirsa::check_url(current);
    auto conn = net::pinned_connection(checked.parts, checked.host, checked.addresses, deadline, scaled(10));
    std::string target = checked.parts.path.empty() ? "/" : checked.parts.path;
    if (!checked.parts.query.empty()) target += "?" + checked.parts.query;
    conn->request("GET", encode_target(target), headers, std::nullopt, net::Connection::Extra::none);
    net::Response& r = conn->getresponse();
    out.chain.push_back(Json{{"url", current}, {"status", r.status}});
    auto location = r.header("Location");
    if (redirect(r.status) && location && !location->empty()) {
      current = resolve_reference(current, *location);
      continue;  // the connection closes with `conn`
    }
    std::string raw;
    while (raw.size() <= BODY_CAP) {
      double remaining = deadline - clock::monotonic();
      if (remaining <= 0) throw ValueError("读取超时");
      conn->set_timeout(std::min(remaining, scaled(10)));
      std::string piece = r.read1(READ_PIECE);
      if (piece.empty()) break;
      raw += piece;
    }
    if (raw.size() > BODY_CAP) throw ValueError("页面超过 2 MB");
    out.status = r.status;
    out.final = current;
    out.raw = std::move(raw);
    out.ctype = r.header("Content-Type").value_or("");
    return out;
  }
  throw ValueError("跳转次数超过上限");
}

}  // namespace

FetchResult fetch(std::string_view url) {
  // The deadline is also each connection's end, so a peer that trickles its
  // head or body is cut off there, mid-read included.
  try {
    return fetch_within(url, clock::monotonic() + scaled(25));
  } catch (const net::NetworkError& e) {
    if (e.kind == net::NetworkError::Deadline) throw ValueError("读取超时");
    throw;
  }
}

// ---------------------------------------------------------------- decode --

namespace {

// Web labels (lower case, without "-", "_" and spaces) and the ICU
// converter each names. UTF-8 and its BOM form are handled apart.
const std::map<std::string, std::string>& LABELS() {
  static const std::map<std::string, std::string> table = {
      {"gbk", "GBK"}, {"cp936", "GBK"}, {"xgbk", "GBK"}, {"windows936", "GBK"},
      {"gb2312", "GB2312"}, {"csgb2312", "GB2312"}, {"euccn", "GB2312"}, {"gb231280", "GB2312"},
      {"gb18030", "GB18030"},
      {"big5", "Big5"}, {"csbig5", "Big5"}, {"cp950", "windows-950"}, {"big5hkscs", "Big5-HKSCS"},
      {"latin1", "ISO-8859-1"}, {"iso88591", "ISO-8859-1"}, {"l1", "ISO-8859-1"},
      {"iso88592", "ISO-8859-2"}, {"iso88595", "ISO-8859-5"}, {"iso88597", "ISO-8859-7"},
      {"iso88599", "ISO-8859-9"}, {"iso885915", "ISO-8859-15"},
      {"ascii", "US-ASCII"}, {"usascii", "US-ASCII"},
      {"windows1250", "windows-1250"}, {"cp1250", "windows-1250"},
      {"windows1251", "windows-1251"}, {"cp1251", "windows-1251"},
      {"windows1252", "windows-1252"}, {"cp1252", "windows-1252"},
      {"windows1253", "windows-1253"}, {"cp1253", "windows-1253"},
      {"windows1254", "windows-1254"}, {"cp1254", "windows-1254"},
      {"windows1255", "windows-1255"}, {"cp1255", "windows-1255"},
      {"windows1256", "windows-1256"}, {"cp1256", "windows-1256"},
      {"windows1257", "windows-1257"}, {"cp1257", "windows-1257"},
      {"windows1258", "windows-1258"}, {"cp1258", "windows-1258"},
      {"windows874", "windows-874"}, {"cp874", "windows-874"}, {"tis620", "TIS-620"},
      {"shiftjis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"xsjis", "Shift_JIS"},
      {"cp932", "windows-31j"}, {"windows31j", "windows-31j"},
      {"eucjp", "EUC-JP"}, {"iso2022jp", "ISO-2022-JP"},
      {"euckr", "EUC-KR"}, {"cp949", "windows-949"}, {"ksc56011987", "EUC-KR"},
      {"koi8r", "KOI8-R"}, {"koi8u", "KOI8-U"},
      {"utf16", "UTF-16"}, {"utf16le", "UTF-16LE"}, {"utf16be", "UTF-16BE"},
  };
  return table;
}

std::string label_key(std::string_view label) {
  std::string key;
  for (char ch : label)
    if (ch != '-' && ch != '_' && ch != ' ') key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return key;
}

// Strict conversion by an ICU converter; nullopt on any invalid or
// truncated input.
std::optional<std::string> icu_decode(const std::string& converter, std::string_view raw) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter.c_str(), &err);
  if (U_FAILURE(err) || !cnv) return std::nullopt;
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  std::string out(raw.size() * 4 + 16, '\0');
  std::int32_t n = 0;
  if (U_SUCCESS(err))
    n = ucnv_toAlgorithmic(UCNV_UTF8, cnv, out.data(), static_cast<std::int32_t>(out.size()), raw.data(),
                           static_cast<std::int32_t>(raw.size()), &err);
  ucnv_close(cnv);
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> decode_as(std::string_view label, std::string_view raw) {
  std::string key = label_key(label);
  if (key == "utf8" || key == "unicode11utf8") {
    if (text::valid_utf8(raw)) return std::string(raw);
    return std::nullopt;
  }
  if (key == "utf8sig") {
    if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    if (text::valid_utf8(raw)) return std::string(raw);
    return std::nullopt;
  }
  auto it = LABELS().find(key);
  if (it == LABELS().end()) return std::nullopt;
  return icu_decode(it->second, raw);
}

const answer_regex::Regex& charset_pattern() {
  static const answer_regex::Regex re("charset\\s*=\\s*[\"']?([\\w-]+)", answer_regex::I);
  return re;
}

}  // namespace

std::string decode(std::string_view raw, std::string_view ctype) {
  std::string search(ctype);
  search += ' ';
  for (unsigned char ch : raw.substr(0, CHARSET_WINDOW))
    if (ch < 0x80) search += static_cast<char>(ch);
  std::vector<std::string> candidates;
  answer_regex::Match m;
  // The content type may hold bytes that are not UTF-8; the search text is
  // then repaired so that the pattern can run over it.
  std::string subject = text::sanitize(search);
  if (charset_pattern().search(subject, m)) candidates.emplace_back(m.group(1));
  candidates.emplace_back("utf-8-sig");
  candidates.emplace_back("gb18030");
  for (const auto& label : candidates)
    if (auto text = decode_as(label, raw)) return *text;
  return text::sanitize(raw);
}

}  // namespace tav::watch
