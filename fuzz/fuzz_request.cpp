// The request reader on arbitrary bytes from a client: the request line,
// the headers and a body, or the facility's own error reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/log.h"
#include "server/http.h"

namespace {

class BytesStream : public tav::server::Stream {
 public:
  explicit BytesStream(std::string_view in) : in_(in) {}
  std::size_t read_some(char* buf, std::size_t n) override {
    // Small reads, so lines are split across reads as on a real socket.
    std::size_t take = std::min({n, in_.size() - pos_, std::size_t{7}});
    in_.copy(buf, take, pos_);
    pos_ += take;
    return take;
  }
  void write_all(std::string_view data) override { out += data; }
  std::string out;

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool quiet = [] {
    tav::log::set_sink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  BytesStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  tav::server::Exchange ex(stream, "127.0.0.1", 1);
  try {
    if (ex.read_request()) {
      (void)ex.headers.value("Content-Length");
      (void)ex.read_body(4096);
      ex.send_response(200);
      ex.end_headers();
    }
  } catch (const tav::server::NetError&) {
  }
  return 0;
}
