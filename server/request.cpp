// Reading a request: the request line and its checks, the headers, the
// body within its deadline, and the accepting thread's scan of a head that
// is still arriving (HeadScan), judged by the same rules.
#include <algorithm>
#include <cstdio>

#include "base/ip.h"
#include "base/num.h"
#include "base/text.h"
#include "server/connection_io.h"

namespace tav::server {
namespace {

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (i < s.size()) {
    while (i < s.size() && ws(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !ws(s[j])) ++j;
    if (j > i) words.emplace_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

}  // namespace

// Python-like repr of request text in the facility's error messages.
std::string py_repr(std::string_view s) {
  std::string out = "'";
  for (unsigned char c : s) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

// The facility's verdict on a request line (without its line end): 0 when
// it goes on to read the headers (`words` then holds the three words), -1
// when there is nothing to handle, else the error status with `message`.
int check_request_line(const std::string& raw, std::vector<std::string>& words,
                       std::string& message) {
  words = split_ws(raw);
  if (words.empty()) return -1;
  if (words.size() >= 3) {
    const std::string& version = words.back();
    bool ok = version.rfind("HTTP/", 0) == 0;
    long long major = 0;  // at most 10 digits: always fits
    if (ok) {
      std::string nums = version.substr(5);
      auto dot = nums.find('.');
      ok = dot != std::string::npos && dot > 0 && dot + 1 < nums.size() &&
           nums.find('.', dot + 1) == std::string::npos;
      if (ok) {
        for (std::size_t i = 0; i < nums.size(); ++i)
          if (i != dot && !(nums[i] >= '0' && nums[i] <= '9')) ok = false;
        if (ok && (dot > 10 || nums.size() - dot - 1 > 10)) ok = false;
        if (ok) major = std::stoll(nums.substr(0, dot));
      }
    }
    if (!ok) {
      message = "Bad request version (" + py_repr(version) + ")";
      return 400;
    }
    if (major >= 2) {
      message = "Invalid HTTP version (" + version.substr(5) + ")";
      return 505;
    }
  }
  if (words.size() != 3) {
    message = "Bad request syntax (" + py_repr(raw) + ")";
    return 400;
  }
  return 0;
}

namespace {
bool tchar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Host = uri-host [ ":" port ]: a bracketed IPv6 literal, or the characters
// of a registered name or an IPv4 address, then at most one port of
// digits. Empty is allowed (the host check refuses it).
bool valid_host(std::string_view v) {
  std::size_t end = 0;
  if (!v.empty() && v[0] == '[') {
    end = v.find(']');
    if (end == std::string_view::npos || !ip::parse_v6(v.substr(1, end - 1))) return false;
    ++end;
  } else {
    auto reg = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
    };
    while (end < v.size() && reg(v[end])) ++end;
  }
  if (end == v.size()) return true;
  if (v[end] != ':') return false;
  std::string_view port = v.substr(end + 1);
  return port.find_first_not_of("0123456789") == std::string_view::npos;
}

// A header value without the spaces and tabs after it.
std::string_view without_trailing_blanks(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}
}  // namespace

std::string ambiguous_head(const std::string& version, const std::string& target, const Headers& headers) {
  const std::string* length = nullptr;
  const std::string* host = nullptr;
  const std::string* te = nullptr;
  for (const auto& [name, value] : headers.items()) {
    const std::string lower = text::ascii_lower(name);
    if (lower == "content-length") {
      if (length) return "Repeated Content-Length header";
      length = &value;
    } else if (lower == "host") {
      if (host) return "Repeated Host header";
      host = &value;
    } else if (lower == "transfer-encoding") {
      // Bodies are read by their length alone; a coded one would be framed
      // otherwise by a proxy that reads the coding.
      if (te) return "Transfer-Encoding is not accepted";
      te = &value;
    }
  }
  if (!host && version != "HTTP/1.0" && version != "HTTP/0.9") return "Missing Host header";
  if (host && !valid_host(without_trailing_blanks(*host))) return "Invalid Host header";
  if (te) {
    // A client that streams its body (chunked, and nothing else to frame
    // it) is told what it needs; any other coding is read two ways.
    const bool only_chunked = !length && version == "HTTP/1.1" &&
                              text::ascii_lower(text::strip(*te)) == "chunked";
    return only_chunked ? LENGTH_REQUIRED : "Transfer-Encoding is not accepted";
  }
  if (length) {
    // Digits alone: a sign, a blank inside or another base is read
    // differently by different readers. Blanks after the value are allowed
    // around every header value.
    const std::string_view digits = without_trailing_blanks(*length);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
      return "Content-Length is not a number of bytes";
  }
  // An absolute-form target names the host it is meant for; one that is not
  // the Host header's would be read by some for the one, by others for the
  // other.
  std::size_t colon = target.find(':');
  const bool absolute = colon != std::string::npos && colon > 0 && target.compare(colon, 3, "://") == 0 &&
      std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
      });
  if (absolute && host) {
    const std::size_t start = colon + 3;
    const std::size_t end = target.find_first_of("/?#", start);
    const std::string authority = target.substr(start, end == std::string::npos ? end : end - start);
    if (text::ascii_lower(authority) != text::ascii_lower(without_trailing_blanks(*host)))
      return "Request target names another host";
  } else if (!absolute && (target.empty() || target[0] != '/')) {
    return "Request target is no path";
  }
  return "";
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [k, v] : items_)
    if (text::ascii_lower(k) == text::ascii_lower(name)) return v;
  return std::nullopt;
}


void Exchange::preload(std::string bytes, bool timed_out) {
  in_ = std::move(bytes);
  in_pos_ = 0;
  timed_out_ = timed_out;
}

std::chrono::milliseconds body_allowance(std::size_t declared_length) {
  return std::chrono::milliseconds(std::int64_t{BODY_DEADLINE_BASE_S} * 1000 +
                                   static_cast<std::int64_t>(declared_length / BODY_MIN_RATE * 1000 +
                                                             declared_length % BODY_MIN_RATE * 1000 / BODY_MIN_RATE));
}

void Exchange::clear_deadline() {
  auto declared = parse_int(headers.value("Content-Length", "0"));
  std::size_t length = 0;
  if (declared && *declared > 0) length = static_cast<std::size_t>(std::min<__int128>(*declared, 1LL << 40));
  deadline_ = std::chrono::steady_clock::now() + body_allowance(length);
}

bool Exchange::fill() {
  if (timed_out_) throw NetError(NetError::Kind::Timeout, "timed out");
  if (deadline_) {
    // Each read waits at most for what is left, so a client that trickles
    // bytes cannot stretch the total past the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw NetError(NetError::Kind::Timeout, "timed out");
    stream_.set_read_timeout(std::min<std::chrono::milliseconds>(left, std::chrono::seconds(SOCKET_TIMEOUT_S)));
  }
  char buf[16384];
  std::size_t n = stream_.read_some(buf, sizeof buf);
  if (n == 0) return false;
  if (in_pos_ > 0) {
    in_.erase(0, in_pos_);
    in_pos_ = 0;
  }
  in_.append(buf, n);
  return true;
}

bool Exchange::read_line(std::string& line, std::size_t limit, bool& too_long) {
  too_long = false;
  for (;;) {
    std::size_t nl = in_.find('\n', in_pos_);
    std::size_t have = (nl == std::string::npos ? in_.size() : nl + 1) - in_pos_;
    if (nl != std::string::npos || have > limit) {
      std::size_t take = std::min(have, limit + 1);
      line.assign(in_, in_pos_, take);
      in_pos_ += take;
      too_long = take > limit;
      return true;
    }
    if (!fill()) {
      line.assign(in_, in_pos_, std::string::npos);
      in_pos_ = in_.size();
      return !line.empty();
    }
  }
}

bool Exchange::read_request() {
  std::string raw;
  bool too_long = false;
  try {
    // Empty lines a client left before the request line are passed over.
    for (int skipped = 0; read_line(raw, MAX_LINE, too_long);) {
      if (raw != "\r\n" || too_long || ++skipped > MAX_LEADING_EMPTY) break;
      raw.clear();
    }
    if (raw.empty()) return false;
  } catch (const NetError& e) {
    if (e.kind == NetError::Kind::Timeout) {
      log_timeout(peer_host);
      return false;
    }
    throw;
  }
  if (too_long) {
    send_error(414);
    return false;
  }
  // A line must end with CR LF and hold no other CR: a proxy that splits
  // lines otherwise sees other headers.
  auto bare = [](const std::string& line) {
    const std::size_t nl = line.find('\n');
    const std::size_t cr = line.find('\r');
    return (nl != std::string::npos && (nl == 0 || line[nl - 1] != '\r')) ||
           (cr != std::string::npos && cr + 2 != line.size());
  };
  std::string fault = bare(raw) ? "Bare CR or LF in the head" : "";
  while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
  request_line = raw;
  std::vector<std::string> words;
  std::string message;
  int verdict = check_request_line(raw, words, message);
  if (words.size() >= 3) version = words.back();
  if (verdict < 0) return false;
  if (verdict > 0) {
    send_error(verdict, message);
    return false;
  }
  method = words[0];
  target = words[1];
  if (target.rfind("//", 0) == 0) {
    std::size_t i = 0;
    while (i < target.size() && target[i] == '/') ++i;
    target = "/" + target.substr(i);
  }

  int count = 0;
  std::string line;
  for (;;) {
    if (!read_line(line, MAX_LINE, too_long)) break;
    if (too_long) {
      send_error(431, "Line too long");
      return false;
    }
    if (fault.empty() && bare(line)) fault = "Bare CR or LF in the head";
    if (line == "\r\n" || line == "\n") break;
    if (++count > MAX_HEADERS) {
      send_error(431, "Too many headers");
      return false;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // A folded line, a line without a name of token characters and a
    // colon right after it, or a NUL: refused, not guessed at.
    auto colon = line.find(':');
    if (fault.empty() && (colon == std::string::npos || colon == 0 ||
                          !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), tchar) ||
                          line.find('\0') != std::string::npos))
      fault = !line.empty() && (line[0] == ' ' || line[0] == '\t') ? "Folded header line" : "Malformed header line";
    if (!fault.empty()) continue;
    std::string value = line.substr(colon + 1);
    std::size_t s = value.find_first_not_of(" \t");
    value = s == std::string::npos ? "" : value.substr(s);
    headers.add(line.substr(0, colon), value);
  }
  if (fault.empty()) fault = ambiguous_head(version, target, headers);
  if (!fault.empty()) {
    send_error(fault == LENGTH_REQUIRED ? 411 : 400, fault);
    return false;
  }
  return true;
}

std::string Exchange::read_body(std::size_t n) {
  std::string out;
  if (in_.size() - in_pos_ == n) {
    // The whole body gathered before the slot: handed over, not copied.
    in_.erase(0, in_pos_);
    in_pos_ = 0;
    out.swap(in_);
    return out;
  }
  while (out.size() < n) {
    if (in_pos_ < in_.size()) {
      std::size_t take = std::min(n - out.size(), in_.size() - in_pos_);
      out.append(in_, in_pos_, take);
      in_pos_ += take;
      continue;
    }
    if (!fill()) break;
  }
  return out;
}

// ------------------------------------------------------------- HeadScan --

void HeadScan::feed(std::string_view in, bool eof) {
  while (!ready_) {
    std::size_t nl = in.find('\n', pos_);
    std::size_t have = (nl == std::string_view::npos ? in.size() : nl + 1) - pos_;
    // A line over the limit ends the head with 414 or 431; the end of the
    // stream ends it with whatever has come.
    if (have > MAX_LINE || (nl == std::string_view::npos && eof)) ready_ = true;
    if (ready_ || nl == std::string_view::npos) return;
    std::string_view line = in.substr(pos_, have);
    pos_ = nl + 1;
    if (lines_ == 0 && line == "\r\n" && ++skipped_ <= MAX_LEADING_EMPTY) continue;
    if (lines_++ == 0) {
      std::string raw(line);
      while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
      std::vector<std::string> words;
      std::string message;
      if (check_request_line(raw, words, message) != 0) ready_ = true;
      continue;
    }
    if (line == "\r\n" || line == "\n") {
      ready_ = well_formed_ = true;
      head_end_ = pos_;
    } else if (lines_ - 1 > MAX_HEADERS) {
      ready_ = true;
    }
  }
}

}  // namespace tav::server
