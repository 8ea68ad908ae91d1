// The process-wide log: one mutex around formatting and writing so lines
// from different threads never interleave.
#include "base/log.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <typeinfo>

#include "base/clock.h"
#include "base/text.h"

namespace tav::log {
namespace {
// Messages below an atomic threshold are dropped; the rest become one stamped line each, delivered
// to g_sink or, while that is empty, to standard error. The threshold is read and changed without
// the lock, but g_sink is touched only under g_mutex, which also covers the delivery.
// escape_controls and describe use none of this state and just prepare text for a caller.
std::atomic<int> g_level{static_cast<int>(Level::INFO)};
std::mutex g_mutex;
std::function<void(const std::string&)> g_sink;

const char* level_name(Level l) {
  switch (l) {
    case Level::DEBUG: return "DEBUG";
    case Level::INFO: return "INFO";
    case Level::WARNING: return "WARNING";
    case Level::ERROR: return "ERROR";
    case Level::CRITICAL: return "CRITICAL";
  }
  return "INFO";
}
}  // namespace

void set_level(Level l) { g_level = static_cast<int>(l); }
Level level() { return static_cast<Level>(g_level.load()); }

// Surrounding white space and case are dropped first, so " warn " selects WARNING; FATAL counts as
// CRITICAL.
bool set_level_name(std::string_view name) {
  std::string n = text::upper(text::strip(name));
  if (n == "DEBUG") set_level(Level::DEBUG);
  else if (n == "INFO") set_level(Level::INFO);
  else if (n == "WARNING" || n == "WARN") set_level(Level::WARNING);
  else if (n == "ERROR") set_level(Level::ERROR);
  else if (n == "CRITICAL" || n == "FATAL") set_level(Level::CRITICAL);
  else return false;
  return true;
}

void set_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sink = std::move(sink);
}

std::string escape_controls(std::string_view text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // The unsigned copy matters: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // get escaped too. A newline becomes \x0a.
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

void write(Level l, std::string_view name, std::string_view message) {
  if (static_cast<int>(l) < g_level.load()) return;
  std::int64_t ns = clock::now_ns();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  int millis = static_cast<int>((ns / 1000000) % 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  std::string line = std::string(stamp) + " " + level_name(l) + " [" + std::string(name) + "] " +
                     text::sanitize(message);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_sink) {
    // The sink runs with g_mutex held, so it must not log or call set_sink: the mutex is not
    // recursive. It gets the line without a newline.
    g_sink(line);
  } else {
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

// Rethrowing recovers the error's dynamic type; e must not be null.
std::string describe(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    int status = 0;
    // The demangled name is allocated with malloc, so kind takes a copy before the free; if
    // demangling fails, the mangled name serves.
    char* name = abi::__cxa_demangle(typeid(x).name(), nullptr, nullptr, &status);
    std::string kind = status == 0 && name ? name : typeid(x).name();
    std::free(name);
    return kind + ": " + x.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace tav::log
