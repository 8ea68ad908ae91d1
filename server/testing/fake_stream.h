// Test support: an in-memory connection stream that serves a fixed request
// and records everything written, for the request facility, reply writing
// and request check tests.
#pragma once
#include <string>

#include "server/http.h"

namespace tav::testing {

class FakeStream : public server::Stream {
 public:
  explicit FakeStream(std::string input) : input_(std::move(input)) {}
  std::size_t read_some(char* buf, std::size_t n) override {
    std::size_t take = std::min(n, input_.size() - pos_);
    input_.copy(buf, take, pos_);
    pos_ += take;
    return take;
  }
  void write_all(std::string_view data) override {
    if (fail_writes) throw server::NetError(server::NetError::Kind::Connection, "reset");
    output.append(data);
  }
  std::string output;
  bool fail_writes = false;

 private:
  std::string input_;
  std::size_t pos_ = 0;
};

}  // namespace tav::testing
