// Byte-exact ZIP writing for the release tests.
#include "release/testing/zipfile.h"

#include <zlib.h>

#include "base/fs.h"
#include "release/release.h"

namespace tav::release::testkit {
namespace {

// Builds a ZIP archive in memory field by field, so that a test can declare values that contradict
// the data. zip_bytes grows two strings side by side, the local headers with their data and the
// central directory, then joins them with the end record; write_zip hands the result to an atomic
// write. The number helpers here put the low byte first, so 0x031e becomes 1e 03.
void u16(std::string& out, std::uint32_t v) {
  out += char(v & 0xff);
  out += char((v >> 8) & 0xff);
}
void u32(std::string& out, std::uint32_t v) {
  u16(out, v & 0xffff);
  u16(out, v >> 16);
}

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give a raw deflate stream without zlib's header and checksum, as ZIP
  // requires. The deflateBound buffer lets a single Z_FINISH call complete.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  fs::atomic_write(path, zip_bytes(entries));
}

std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  std::string body, central;
  for (const auto& e : entries) {
    const std::string packed = e.deflate ? raw_deflate(e.data) : e.data;
    // CRC and size describe the unpacked data unless the entry overrides them; the packed size
    // written below is the real one.
    std::uint32_t crc = e.crc.value_or(
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size())));
    std::uint32_t size = e.declared.value_or(static_cast<std::uint32_t>(e.data.size()));
    // Taken before the entry is appended, so it points at its local header. A first stored entry
    // with a one-letter name and two bytes of data takes 30 + 1 + 2, so the second starts at 33.
    std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    // These 26 bytes are shared by the local header and the central record, so an override appears
    // in both.
    std::string common;
    u16(common, 20);  // version needed
    u16(common, e.flags);
    u16(common, e.deflate ? 8 : 0);  // method
    u16(common, 0);  // time
    u16(common, 0x21);  // date
    u32(common, crc);
    u32(common, static_cast<std::uint32_t>(packed.size()));
    u32(common, size);
    u16(common, static_cast<std::uint32_t>(e.name.size()));
    u16(common, 0);  // extra
    body += "PK\x03\x04";
    body += common + e.name + packed;
    central += "PK\x01\x02";
    u16(central, 0x031e);  // made by: Unix
    central += common;
    u16(central, 0);  // comment
    u16(central, 0);  // disk
    u16(central, 0);  // internal attributes
    u32(central, e.attributes);
    u32(central, offset);
    central += e.name;
  }
  std::string end = "PK\x05\x06";
  u16(end, 0);
  u16(end, 0);
  u16(end, static_cast<std::uint32_t>(entries.size()));
  u16(end, static_cast<std::uint32_t>(entries.size()));
  u32(end, static_cast<std::uint32_t>(central.size()));
  // The central directory directly follows the body, so the body's length is its offset.
  u32(end, static_cast<std::uint32_t>(body.size()));
  u16(end, 0);
  return body + central + end;
}

std::vector<ZipEntry> product_files(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<ZipEntry> out;
  for (const auto& [name, data] : files) out.push_back({std::string(PRODUCT) + "/" + name, data});
  return out;
}

}  // namespace tav::release::testkit
