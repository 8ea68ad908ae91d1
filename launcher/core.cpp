// The launcher's portable rules (see core.h). Kept free of Windows headers so
// the tests run natively; tessaly.cpp calls these from the window procedure.
#include "launcher/core.h"

#include <cstdint>

namespace tessaly {
namespace {

constexpr std::string_view READY_PREFIX = "http://127.0.0.1:";
// The prefix is 17 bytes, so this minimum leaves at least one byte after it.
constexpr std::size_t READY_MIN = 18;
constexpr std::size_t READY_MAX = 29;
constexpr std::uint32_t PORT_MIN = 1024;
constexpr std::uint32_t PORT_MAX = 65535;

bool c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// `strtoul(s, &end, 10)` with a 32-bit unsigned long, as Windows has it:
// the value and where the number ended (the start when there are no digits).
struct Number {
  std::uint32_t value;
  std::size_t end;
};
// Leading spaces and a sign are taken too, so "-4294959296" wraps round to 8000.
Number strtoul32(std::string_view s, std::size_t start) {
  std::size_t i = start;
  while (i < s.size() && c_space(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::size_t digits = i;
  std::uint64_t value = 0;
  bool overflow = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // After an overflow the digits are still consumed, so that end lands past the last one, but no
    // longer added, so the 64-bit value cannot wrap.
    if (!overflow) {
      value = value * 10 + static_cast<std::uint64_t>(s[i] - '0');
      overflow = value > UINT32_MAX;
    }
    ++i;
  }
  // Without digits, skipped spaces or a sign are given back as well.
  if (i == digits) return {0, start};
  if (overflow) return {UINT32_MAX, i};
  auto v = static_cast<std::uint32_t>(value);
  return {negative ? static_cast<std::uint32_t>(0u - v) : v, i};
}

Text ascii(std::string_view s) { return Text(s.begin(), s.end()); }

bool starts_with(TextView s, TextView prefix) { return s.substr(0, prefix.size()) == prefix; }

std::optional<Text> fits(Text t) {
  if (t.size() >= PATH_UNITS) return std::nullopt;
  return t;
}

}  // namespace

// Reads the text up to the first NUL and rebuilds the address from the parsed port, so spellings
// such as ":08000/" come out as ":8000/".
std::optional<Text> accept_ready_file(std::string_view data) {
  if (data.size() < READY_MIN || data.size() > READY_MAX) return std::nullopt;
  std::string_view text = data.substr(0, data.find('\0'));
  if (text.substr(0, READY_PREFIX.size()) != READY_PREFIX) return std::nullopt;
  Number n = strtoul32(text, READY_PREFIX.size());
  if (n.end + 1 != text.size() || text[n.end] != '/') return std::nullopt;
  if (n.value < PORT_MIN || n.value > PORT_MAX) return std::nullopt;
  Text url = ascii(READY_PREFIX) + ascii(std::to_string(n.value)) + u"/";
  if (url.size() >= URL_UNITS) return std::nullopt;
  return url;
}

std::optional<Text> runtime_path(TextView launcher_dir) {
  return fits(Text(launcher_dir) + u"\\runtime\\" + RUNTIME_EXE);
}

// Both paths and the starter are quoted so that folders with spaces stay single arguments. The
// limit applies to the whole line, not just to each path.
std::optional<Text> command_line(TextView launcher_dir, TextView ready_path) {
  auto runtime = runtime_path(launcher_dir);
  if (!runtime) return std::nullopt;
  Text line = u"\"" + *runtime + u"\" " + RUNTIME_OPTIONS + u" \"" + Text(launcher_dir) + u"\\" +
              STARTER + u"\" --ready-file \"" + Text(ready_path) + u"\"";
  return fits(std::move(line));
}

// Needs now_ms at or after start_ms, as the unsigned difference would otherwise wrap to a huge
// wait.
bool waiting_long(std::uint64_t start_ms, std::uint64_t now_ms) {
  return now_ms - start_ms > WAITING_AFTER_MS;
}

Text status_text(TextView text) { return Text(text.substr(0, STATUS_UNITS - 1)); }

Text fallback_text(TextView url) {
  return status_text(u"请在默认浏览器中打开\n" + Text(url) + u"\n\n也可以通过「看板」菜单复制地址。");
}

// The prefix match relies on the closing slash that accept_ready_file() adds: without it, port
// 8000 would also match 80001.
bool inside(TextView workspace_url, TextView uri) {
  if (starts_with(uri, workspace_url)) return true;
  return starts_with(uri, u"blob:") && starts_with(uri.substr(5), workspace_url);
}

bool web_address(TextView uri) { return starts_with(uri, u"https://") || starts_with(uri, u"http://"); }

Navigation navigation(TextView workspace_url, TextView uri, bool user_initiated) {
  if (inside(workspace_url, uri)) return Navigation::proceed;
  return user_initiated && web_address(uri) ? Navigation::cancel_and_open : Navigation::cancel;
}

// Unlike navigation(), this makes no exception for workspace addresses.
bool new_window_opens_browser(TextView uri, bool user_initiated) {
  return user_initiated && web_address(uri);
}

}  // namespace tessaly
