// Starting and writing a reply on an exchange: the status line with the
// Server and Date headers, the header block, the body, the facility's own
// error pages and the request log line.
#include <atomic>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "base/log.h"
#include "base/spell.h"
#include "base/version.h"
#include "server/connection_io.h"
#include "store/disk_full.h"

namespace tav::server {
namespace {

std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace

// The Date header of this second, formatted once per second per thread.
std::string_view http_date() {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t formatted = -1;
  thread_local char buf[64];
  thread_local std::size_t len = 0;
  std::time_t now = std::time(nullptr);
  if (now != formatted) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    int n = std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                          tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                          tm.tm_sec);
    len = n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1) : 0;
    formatted = now;
  }
  return {buf, len};
}

const char* reason_phrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
  }
  return "";
}

void Exchange::send_response(int code) {
  // Below the log level the line is not even built; a refusal counted
  // elsewhere goes to the debug level. Refusals anyone can draw before
  // signing in (401, 413, 429) are counted in spells.
  bool warns = code >= 400 && log_refusal;
  if (warns && !quiet && (code == 401 || code == 413 || code == 429))
    warns = note_refusal(std::to_string(code) + " " + reason_phrase(code), peer_host);
  if (!quiet && (warns || log::level() <= log::Level::DEBUG)) {
    std::string line = "\"" + logged_line(request_line) + "\" " + std::to_string(code) + " -";
    if (warns) log_message(line, code);
    else log::debug("zelkor", peer_host + " - " + log::escape_controls(line));
  }
  reply_started_ = true;
  static const std::string server = "ZELKOR/" + VERSION();
  out_.reserve(out_.size() + 512);
  out_ += "HTTP/1.0 ";
  out_ += std::to_string(code);
  out_ += ' ';
  out_ += reason_phrase(code);
  out_ += "\r\n";
  send_header("Server", server);
  send_header("Date", http_date());
}

void Exchange::send_header(std::string_view name, std::string_view value) {
  out_.append(name);
  out_ += ": ";
  out_.append(value);
  out_ += "\r\n";
}

void Exchange::end_headers() {
  reply_sent_ = true;
  out_ += "\r\n";
  std::string buffered;
  buffered.swap(out_);
  out().write_all(buffered);
}

bool Exchange::end_headers(std::string_view body) {
  if (body.empty()) {
    end_headers();
    return true;
  }
  reply_sent_ = true;
  out_ += "\r\n";
  std::string head;
  head.swap(out_);
  std::size_t sent = 0;
  try {
    out().write_pair(head, body, sent);
  } catch (const NetError& e) {
    if (sent < head.size() || e.kind != NetError::Kind::Connection) throw;
    return false;
  }
  return true;
}

void Exchange::write(std::string_view data) {
  reply_sent_ = true;
  out().write_all(data);
}

void Exchange::send_error(int code, const std::string& message) {
  std::string msg = message.empty() ? reason_phrase(code) : message;
  bool logged = false;
  if (log_refusal && !quiet && note_refusal("请求被拒 " + std::to_string(code), peer_host)) {
    log_message("\"" + logged_line(request_line) + "\" " + std::to_string(code) + " - " + logged_line(msg), code);
    logged = true;
  }
  // The line above, or the count, stands for this request: the reply
  // adds no line of its own but the debug one of a counted refusal.
  log_refusal = false;
  const bool was_quiet = quiet;
  quiet = quiet || logged;
  send_response(code);
  quiet = was_quiet;
  send_header("Connection", "close");
  std::string body;
  if (code >= 200 && code != 204 && code != 205 && code != 304) {
    body = "<!DOCTYPE HTML>\n<html lang=\"en\">\n    <head>\n        <meta charset=\"utf-8\">\n"
           "        <title>Error response</title>\n    </head>\n    <body>\n"
           "        <h1>Error response</h1>\n        <p>Error code: " +
           std::to_string(code) + "</p>\n        <p>Message: " + html_escape(msg) +
           ".</p>\n        <p>Error code explanation: " + std::to_string(code) + " - " +
           html_escape(reason_phrase(code)) + ".</p>\n    </body>\n</html>\n";
    send_header("Content-Type", "text/html;charset=utf-8");
    send_header("Content-Length", std::to_string(body.size()));
  }
  end_headers();
  if (method != "HEAD" && !body.empty()) write(body);
}

void log_timeout(const std::string& peer) {
  if (note_refusal("请求超时", peer)) log::warning("zelkor", peer + " - Request timed out: TimeoutError('timed out')");
}

void log_cut_reply(const std::string& peer, const std::string& reason, const std::string& line) {
  if (note_refusal(reason, peer)) log::warning("zelkor", peer + " - " + line);
}

namespace {
SpellTable& refusal_spells() {
  // 4,096 spells of each reason (a dozen reasons at most, a few hundred KB
  // each when full): a source refused 20 times a minute stays named beside
  // a flood of a thousand new sources a second.
  static SpellTable table(SpellTable::Limits{db::BUSY_SPELL_GAP_S, db::BUSY_SPELL_GAP_S, 4096, 10});
  return table;
}
}  // namespace

bool note_refusal(const std::string& reason, const std::string& client) {
  return refusal_spells().note(reason, client, clock::monotonic());
}

void report_refusals(bool all) {
  const double now = clock::monotonic();
  // Looked at about once a second whatever the caller's pace.
  static std::atomic<double> next{0};
  if (!all && now < next.load()) return;
  next = now + 1;
  for (const SpellTable::Report& r : all ? refusal_spells().flush(now) : refusal_spells().due(now)) {
    std::string line = r.reason + "：近 " + std::to_string(static_cast<long long>(r.span_s + 0.5)) + " 秒又有 " +
                       std::to_string(r.count) + " 次";
    std::string sep = "，来自 ";
    for (const SpellTable::Client& c : r.named) {
      line += sep + log::escape_controls(c.client) + "（本轮共 " + std::to_string(c.count) + " 次" +
              (c.ended ? "，已停" : "") + "）";
      sep = "、";
    }
    if (r.others > 0)
      line += (r.named.empty() ? "，来自" : "；另有") + std::string(r.at_least ? "至少 " : " ") +
              std::to_string(r.other_clients) + " 个来源共 " + std::to_string(r.others) + " 次";
    log::warning("zelkor", line);
  }
}

std::string logged_line(std::string_view text) {
  if (text.size() <= LOGGED_LINE_BYTES) return std::string(text);
  std::size_t end = LOGGED_LINE_BYTES;
  // Back to the start of a character: the cut leaves no broken UTF-8.
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back) --end;
  return std::string(text.substr(0, end)) + "…（已截断，共 " + std::to_string(text.size()) + " 字节）";
}

void Exchange::log_message(const std::string& message, std::optional<int> status) {
  if (quiet) return;
  std::string line = peer_host + " - " + log::escape_controls(message);
  if (!status || *status >= 400) log::warning("zelkor", line);
  else log::debug("zelkor", line);
}

}  // namespace tav::server
