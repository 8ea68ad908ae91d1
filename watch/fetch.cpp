// Page and feed fetches of the web watches: every hop checked and pinned,
// one overall deadline, a hard body cap; and the decoding of fetched bytes
// by their declared character set with two fixed fall-backs.
#include <algorithm>
#include <cctype>
#include <vector>

#include <zlib.h>

#include "analysis/answer_regex.h"
#include "base/charset.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/version.h"
#include "net/hooks.h"
#include "net/net.h"
#include "net/tirsa.h"
#include "watch/internal.h"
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
    out.coding = r.header("Content-Encoding").value_or("");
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

// -------------------------------------------------------- content coding --

namespace {

// The most content codings one body may carry; more is no server's doing.
constexpr std::size_t MAX_CODINGS = 3;

// How a compressed body ended.
enum class Inflated { Whole, Damaged, Cut };

// One compressed stream inflated into `out` (`bits` as inflateInit2 takes
// them), its output held to BODY_CAP: a small body that inflates without
// end stops there. Concatenated gzip members are read one after the other.
// A stream whose last block is complete is whole even when its check value
// after it is missing, as browsers read it; one that stops before the end
// of its last block is cut, like a plain body cut short. No bytes at all are
// an empty body, not a cut one.
Inflated inflated(std::string_view in, int bits, std::string& out) {
  out.clear();
  if (in.empty()) return Inflated::Whole;
  z_stream zs{};
  if (inflateInit2(&zs, bits) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } guard{&zs};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char piece[65536];
  // Z_BLOCK returns at each block's end; zlib then sets 64 in data_type
  // for the last block and 128 at a block's end: both, once, tell that
  // the deflate data of this member is complete.
  bool last_block_done = false;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(piece);
    zs.avail_out = sizeof piece;
    const int rc = inflate(&zs, Z_BLOCK);
    out.append(piece, sizeof piece - zs.avail_out);
    if (out.size() > BODY_CAP) throw ValueError("页面超过 2 MB");
    if ((zs.data_type & 192) == 192) last_block_done = true;
    if (rc == Z_STREAM_END) {
      if (bits > 15 && zs.avail_in >= 2 && zs.next_in[0] == 0x1F && zs.next_in[1] == 0x8B) {
        inflateReset(&zs);
        last_block_done = false;
        continue;
      }
      return Inflated::Whole;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0))
      return last_block_done ? Inflated::Whole : Inflated::Cut;
    if (rc != Z_OK) return Inflated::Damaged;
  }
}

}  // namespace

std::string undo_coding(std::string raw, std::string_view coding) {
  std::vector<std::string> codings;
  for (std::size_t from = 0; from <= coding.size();) {
    std::size_t comma = coding.find(',', from);
    if (comma == std::string_view::npos) comma = coding.size();
    std::string one = text::ascii_lower(text::strip(coding.substr(from, comma - from)));
    if (!one.empty() && one != "identity") codings.push_back(std::move(one));
    from = comma + 1;
  }
  if (codings.size() > MAX_CODINGS) throw ValueError("不支持的内容编码 " + std::string(text::strip(coding)));
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    std::string plain;
    Inflated got;
    if (*it == "gzip" || *it == "x-gzip") {
      got = inflated(raw, 15 + 16, plain);
    } else if (*it == "deflate") {
      // Meant as a zlib stream; some servers send the bare deflate data.
      got = inflated(raw, 15, plain);
      if (got == Inflated::Damaged) got = inflated(raw, -15, plain);
    } else {
      throw ValueError("不支持的内容编码 " + *it);
    }
    if (got == Inflated::Damaged) throw ValueError(UNREADABLE);
    if (got == Inflated::Cut) throw ValueError(CUT_SHORT);
    raw = std::move(plain);
  }
  return raw;
}

// ---------------------------------------------------------------- decode --

namespace {

const answer_regex::Regex& charset_pattern() {
  // Beyond letters, digits, "_" and "-", the web's labels hold "." and ":"
  // (ansi_x3.4-1968, iso_8859-1:1987); a sentence's full stop after the
  // label is no part of it.
  static const answer_regex::Regex re("charset\\s*=\\s*[\"']?([\\w.:-]*[\\w-])", answer_regex::I);
  return re;
}

}  // namespace

std::optional<std::string> detail::declared_charset(std::string_view search) {
  answer_regex::Match m;
  // The content type may hold bytes that are not UTF-8; the search text is
  // then repaired so that the pattern can run over it.
  const std::string subject = text::sanitize(search);
  if (charset_pattern().search(subject, m)) return std::string(m.group(1));
  return std::nullopt;
}

namespace {

// The encoding that an XML declaration opening `raw` names (an XHTML page
// sent as XML often declares it there and nowhere else); nullopt without one.
std::optional<std::string> xml_declared(std::string_view raw) {
  if (!raw.starts_with("<?xml")) return std::nullopt;
  const std::string_view decl = raw.substr(0, raw.substr(0, 1024).find("?>"));
  std::size_t i = decl.find("encoding");
  if (i == std::string_view::npos || i == decl.size()) return std::nullopt;
  i += 8;
  while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n')) ++i;
  if (i == decl.size() || decl[i] != '=') return std::nullopt;
  ++i;
  while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n')) ++i;
  if (i == decl.size() || (decl[i] != '"' && decl[i] != '\'')) return std::nullopt;
  const std::size_t close = decl.find(decl[i], i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(decl.substr(i + 1, close - i - 1));
}

bool html_space(char ch) { return ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r' || ch == ' '; }

char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool starts_ignoring_case(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (ascii_lower(s[at + k]) != word[k]) return false;
  return true;
}

// One attribute of a tag, read from `at` as the browsers' prescan reads it
// (its name and value lower-cased); false at the tag's end or the input's.
bool next_attribute(std::string_view s, std::size_t& at, std::string& name, std::string& value) {
  name.clear();
  value.clear();
  while (at < s.size() && (html_space(s[at]) || s[at] == '/')) ++at;
  if (at >= s.size() || s[at] == '>') return false;
  for (;; ++at) {
    if (at >= s.size()) return false;
    if (s[at] == '=' && !name.empty()) {
      ++at;
      break;
    }
    if (html_space(s[at])) {
      while (at < s.size() && html_space(s[at])) ++at;
      if (at >= s.size()) return false;
      if (s[at] != '=') return true;
      ++at;
      break;
    }
    if (s[at] == '/' || s[at] == '>') return true;
    name += ascii_lower(s[at]);
  }
  while (at < s.size() && html_space(s[at])) ++at;
  if (at >= s.size()) return false;
  if (s[at] == '"' || s[at] == '\'') {
    const char quote = s[at++];
    for (; at < s.size(); ++at) {
      if (s[at] == quote) {
        ++at;
        return true;
      }
      value += ascii_lower(s[at]);
    }
    return false;
  }
  if (s[at] == '>') return true;
  for (; at < s.size() && !html_space(s[at]) && s[at] != '>'; ++at) value += ascii_lower(s[at]);
  return at < s.size();
}

// The label in a meta tag's content ("text/html; charset=gbk"), as the
// browsers read it; nullopt without one.
std::optional<std::string> content_charset(std::string_view content) {
  for (std::size_t at = 0;;) {
    const std::size_t found = content.find("charset", at);
    if (found == std::string_view::npos) return std::nullopt;
    at = found + 7;
    while (at < content.size() && html_space(content[at])) ++at;
    if (at >= content.size() || content[at] != '=') continue;
    ++at;
    while (at < content.size() && html_space(content[at])) ++at;
    if (at >= content.size()) return std::nullopt;
    if (content[at] == '"' || content[at] == '\'') {
      const std::size_t close = content.find(content[at], at + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return std::string(content.substr(at + 1, close - at - 1));
    }
    std::size_t end = at;
    while (end < content.size() && !html_space(content[end]) && content[end] != ';') ++end;
    return std::string(content.substr(at, end - at));
  }
}

}  // namespace

detail::MetaCharset detail::meta_charset(std::string_view head) {
  // The browsers' prescan: comments, end tags, other tags with their
  // attributes and processing instructions are passed over whole, so a
  // script's or a link's charset attribute, which describes that resource
  // alone, names nothing here.
  MetaCharset out;
  std::string name, value;
  for (std::size_t at = 0; at < head.size();) {
    if (head.substr(at).starts_with("<!--")) {
      const std::size_t end = head.find("-->", at + 2);
      if (end == std::string_view::npos) break;
      at = end + 3;
    } else if (starts_ignoring_case(head, at, "<meta") && at + 5 < head.size() &&
               (html_space(head[at + 5]) || head[at + 5] == '/')) {
      at += 5;
      std::vector<std::string> seen;
      bool pragma = false;
      std::optional<bool> need_pragma;
      std::optional<std::string> label;
      while (next_attribute(head, at, name, value)) {
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        if (name == "http-equiv") {
          pragma = pragma || value == "content-type";
        } else if (name == "content" && !label) {
          if ((label = content_charset(value))) need_pragma = true;
        } else if (name == "charset" && !label) {
          label = value;
          need_pragma = false;
        }
      }
      if (!label || !need_pragma || (*need_pragma && !pragma)) continue;
      const std::string stripped = text::strip(*label);
      if (charset::known(stripped) || charset::no_text(stripped)) {
        out.label = stripped;
        return out;
      }
      // An unknown label names nothing; the prescan goes on past it.
      if (!out.unknown) out.unknown = stripped;
    } else if (head[at] == '<' && at + 1 < head.size() &&
               (std::isalpha(static_cast<unsigned char>(head[at + 1])) ||
                (head[at + 1] == '/' && at + 2 < head.size() && std::isalpha(static_cast<unsigned char>(head[at + 2]))))) {
      while (at < head.size() && !html_space(head[at]) && head[at] != '>') ++at;
      while (next_attribute(head, at, name, value)) {
      }
      ++at;
    } else if (head.substr(at).starts_with("<!") || head.substr(at).starts_with("</") ||
               head.substr(at).starts_with("<?")) {
      const std::size_t end = head.find('>', at + 2);
      if (end == std::string_view::npos) break;
      at = end + 1;
    } else {
      ++at;
    }
  }
  return out;
}

namespace {

// A label found in the document by scanning ASCII bytes cannot mean UTF-16,
// whose text is no ASCII; x-user-defined there means windows-1252: so the
// browsers read them.
std::string as_document_label(std::string label) {
  const std::string name = charset::name_of(label);
  if (name.starts_with("UTF-16")) return "utf-8";
  if (name == "x-user-defined") return "windows-1252";
  return label;
}

}  // namespace

ValueError unknown_charset(std::string_view label) {
  return ValueError(std::string(UNKNOWN_CHARSET) + "“" + text::slice(label, 0, 40) + "”");
}

std::string decode(std::string_view raw, std::string_view ctype, std::size_t* replaced, std::string* guess,
                   std::string* unknown_label, std::string_view url, std::string* declared) {
  // Only the header, a meta tag and an XML declaration name the encoding;
  // a label in none of the tables names nothing, and the page reads as an
  // unlabelled one does.
  std::optional<std::string> label, unknown;
  const auto consider = [&](std::optional<std::string> found, bool in_document) {
    if (label || !found) return;
    if (charset::known(*found) || charset::no_text(*found))
      label = in_document ? as_document_label(std::move(*found)) : std::move(*found);
    else if (!unknown)
      unknown = std::move(*found);
  };
  consider(detail::declared_charset(ctype), false);
  if (!label) {
    detail::MetaCharset meta = detail::meta_charset(raw.substr(0, CHARSET_WINDOW));
    consider(std::move(meta.label), true);
    consider(std::move(meta.unknown), true);
  }
  if (!label) consider(xml_declared(raw), true);
  // A label the web reads as no text is refused whatever the bytes. An
  // unknown one counts exactly as no label: the page reads as an unlabelled
  // one does, and the caller names the label only when it refuses what that
  // reading gave.
  const bool marked = raw.starts_with("\xEF\xBB\xBF") || raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF");
  if (label && !raw.empty() && !marked && charset::no_text(*label)) throw unknown_charset(*label);
  if (unknown_label) *unknown_label = label ? "" : unknown.value_or("");
  if (declared) *declared = label.value_or("");
  std::vector<std::size_t> marks;
  std::string text = charset::read_replacing(label ? std::optional<std::string_view>(*label) : std::nullopt, raw,
                                             replaced ? &marks : nullptr, guess, url);
  if (replaced) *replaced = marks.size();
  return text;
}

}  // namespace tav::watch
