// Deflate over zlib: one stream class that every compressed reply goes
// through, and the gzip member's framing for bodies compressed in parts.
#include "server/deflate.h"

#include <algorithm>
#include <stdexcept>

namespace tav::server {
namespace {

// Compresses through zlib, handing output to a sink in pieces of at most 64 KiB so that a long
// reply need not be held whole. feed, flush and finish all go through run, and finish must come
// last. For a body compressed in parts, the caller puts the member's head before the raw parts and
// the tail after them, with a checksum built by crc32_of and crc32_joined.
constexpr std::size_t OUT_CHUNK = 64u << 10;
// zlib counts input in 32-bit units.
constexpr std::size_t IN_LIMIT = 1u << 30;

}  // namespace

Deflate::Deflate(Form form, int level) {
  // Adding 16 to the window bits asks zlib for a gzip wrapper; a negative value gives raw deflate
  // with neither header nor trailer.
  const int bits = form == Form::Gzip ? 15 + 16 : -15;
  if (deflateInit2(&zs_, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
}

Deflate::~Deflate() { deflateEnd(&zs_); }

void Deflate::feed(std::string_view in, const DeflateSink& out) {
  while (!in.empty()) {
    const std::size_t n = std::min(in.size(), IN_LIMIT);
    run(in.substr(0, n), Z_NO_FLUSH, out);
    in.remove_prefix(n);
  }
}

// A full flush ends on a byte boundary and forgets earlier input, so what follows does not refer
// back to it.
void Deflate::flush(const DeflateSink& out) { run({}, Z_FULL_FLUSH, out); }

void Deflate::finish(const DeflateSink& out) { run({}, Z_FINISH, out); }

void Deflate::run(std::string_view in, int mode, const DeflateSink& out) {
  if (buf_.empty()) buf_.resize(OUT_CHUNK);
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs_.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  // A full buffer may mean that more output is pending, so the loop goes on until zlib leaves
  // room. An extra round with nothing to do returns Z_BUF_ERROR, which is harmless here.
  do {
    zs_.next_out = reinterpret_cast<Bytef*>(buf_.data());
    zs_.avail_out = static_cast<uInt>(buf_.size());
    rc = deflate(&zs_, mode);
    if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    // The view is valid only during the call, as the next round overwrites the buffer.
    if (zs_.avail_out < buf_.size()) out(std::string_view(buf_.data(), buf_.size() - zs_.avail_out));
  } while (zs_.avail_out == 0);
  if (mode == Z_FINISH && rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
}

std::string gzip_compress(std::string_view data, int level) {
  std::string out;
  Deflate z(Deflate::Form::Gzip, level);
  auto append = [&](std::string_view piece) { out.append(piece); };
  z.feed(data, append);
  z.finish(append);
  return out;
}

const std::string& gzip_member_head() {
  // A gzip header without optional fields is 10 bytes long, so an empty member supplies it.
  static const std::string head = gzip_compress({}).substr(0, 10);
  return head;
}

std::string gzip_member_tail(std::uint32_t crc, std::uint64_t length) {
  std::string out(8, '\0');
  // Both numbers go out low byte first, the length modulo 2^32: 300 becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    out[static_cast<std::size_t>(4 + i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  return out;
}

std::uint32_t crc32_of(std::string_view data, std::uint32_t crc) {
  uLong c = crc;
  while (!data.empty()) {
    const std::size_t n = std::min(data.size(), IN_LIMIT);
    c = crc32(c, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
    data.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(c);
}

std::uint32_t crc32_joined(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
  return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_length)));
}

}  // namespace tav::server
