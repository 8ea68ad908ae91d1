// One process-wide log in the format
//   "<asctime> <LEVEL> [<name>] <message>"
// with asctime as "YYYY-MM-DD HH:MM:SS,mmm" in local time, written to standard
// error. The server sets the level from ZELKOR_LOG_LEVEL (default INFO).
// Callers never pass secrets (keys, tokens, cookies, passwords, request
// bodies) in a message. Safe from any thread.
#pragma once
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace tav::log {

enum class Level { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

void set_level(Level level);
Level level();
// Sets the level from a name (DEBUG, INFO, WARNING, WARN, ERROR, CRITICAL, any
// case); false and no change for an unknown name.
bool set_level_name(std::string_view name);

// Replaces where finished lines go (tests capture them); nullptr restores
// standard error.
void set_sink(std::function<void(const std::string& line)> sink);

// `text` with every C0 control character and DEL written as "\xNN", so text
// taken from a client (a request line) can neither break nor forge a line.
std::string escape_controls(std::string_view text);

// "<kind>: <message>" of an error (the demangled type name and what()),
// "unknown error" for anything not derived from std::exception: the
// traceback line of a background loop's failure.
std::string describe(std::exception_ptr e);

void write(Level level, std::string_view name, std::string_view message);
inline void debug(std::string_view name, std::string_view m) { write(Level::DEBUG, name, m); }
inline void info(std::string_view name, std::string_view m) { write(Level::INFO, name, m); }
inline void warning(std::string_view name, std::string_view m) { write(Level::WARNING, name, m); }
inline void error(std::string_view name, std::string_view m) { write(Level::ERROR, name, m); }

}  // namespace tav::log
