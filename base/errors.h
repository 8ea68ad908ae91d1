// The error kinds that carry a finished user message. The workspace server
// answers ValueError, KeyError, TypeError and IndexError with status 400 and
// the error's text, so every message raised through them must be a complete
// sentence for the user (mostly Chinese).
#pragma once
#include <stdexcept>
#include <string>

namespace tav {

// Common base of the four user-facing kinds; what() is the user message.
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ValueError : Error {
  using Error::Error;
};

// A missing key. The message is the key quoted, like 'p', the way a failed
// mapping look-up renders it.
struct KeyError : Error {
  explicit KeyError(const std::string& key) : Error("'" + key + "'"), key_(key) {}
  const std::string& key() const noexcept { return key_; }

 private:
  std::string key_;
};

struct TypeError : Error {
  using Error::Error;
};

struct IndexError : Error {
  using Error::Error;
};

// A passing condition of the system rather than a fault of the request
// (every place of a bounded kind of work taken): the workspace server
// answers it with 503, Retry-After and what() as the message.
struct Busy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A child program that had to succeed ended otherwise; what() names the
// command and how it ended. Not a user message: the command-line programs
// print it as the reason of a failed run.
struct ChildFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tav
