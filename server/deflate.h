// Deflate over zlib at the parameters every compressed reply uses (32 KiB
// window, memory level 8, default strategy): whole gzip members, streams fed
// in pieces, and raw pieces that end on a byte boundary so that pieces
// compressed apart can be sent one after another inside one gzip member.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tav::server {

// The level of every compressed reply.
inline constexpr int GZIP_LEVEL = 4;

// Receives compressed bytes in pieces, each valid only during the call.
using DeflateSink = std::function<void(std::string_view)>;

// One deflate stream, a gzip member or raw deflate. Fed in any pieces, it
// writes the bytes one call over the whole input would. Not copyable; one
// thread at a time.
class Deflate {
 public:
  enum class Form { Gzip, Raw };
  explicit Deflate(Form form, int level = GZIP_LEVEL);
  ~Deflate();
  Deflate(const Deflate&) = delete;
  Deflate& operator=(const Deflate&) = delete;

  void feed(std::string_view in, const DeflateSink& out);
  // Ends what was fed on a byte boundary, with no back-reference from later
  // input into it (a full flush), and without ending the stream.
  void flush(const DeflateSink& out);
  // Ends the stream: the last block and, for a gzip member, its trailer.
  void finish(const DeflateSink& out);

 private:
  void run(std::string_view in, int mode, const DeflateSink& out);

  z_stream zs_{};
  std::string buf_;
};

// gzip (RFC 1952) of `data` at `level`.
std::string gzip_compress(std::string_view data, int level = GZIP_LEVEL);

// The ten bytes that open every gzip member gzip_compress writes at
// GZIP_LEVEL (no name, no time, the system's code).
const std::string& gzip_member_head();

// The eight bytes that close a gzip member over `length` bytes whose CRC-32
// is `crc`.
std::string gzip_member_tail(std::uint32_t crc, std::uint64_t length);

// The CRC-32 of `data` continued from `crc` (0 to start), and that of two
// runs joined from their own CRCs.
std::uint32_t crc32_of(std::string_view data, std::uint32_t crc = 0);
std::uint32_t crc32_joined(std::uint32_t first, std::uint32_t second, std::uint64_t second_length);

}  // namespace tav::server
