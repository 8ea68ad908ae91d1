// Writes ZIP files byte by byte for the release tests, so that names, flags,
// attributes and declared sizes can say what no ordinary archiver writes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tav::release::testkit {

struct ZipEntry {
  ZipEntry(std::string n, std::string d = "", std::uint16_t f = 0x800, std::uint32_t a = 0,
           std::optional<std::uint32_t> size = std::nullopt, std::optional<std::uint32_t> c = std::nullopt)
      : name(std::move(n)), data(std::move(d)), flags(f), attributes(a), declared(size), crc(c) {}
  std::string name;                     // raw name bytes
  std::string data;                     // stored (method 0) content
  std::uint16_t flags = 0x800;          // general-purpose flags (UTF-8 by default)
  std::uint32_t attributes = 0;         // external attributes
  std::optional<std::uint32_t> declared;  // uncompressed size in both headers, when it lies
  std::optional<std::uint32_t> crc;       // a CRC other than the data's
  bool deflate = false;                   // method 8 (raw deflate) instead of stored
};

// The archive's bytes: the entries in order (local headers, then the
// central directory).
std::string zip_bytes(const std::vector<ZipEntry>& entries);

// Writes zip_bytes(entries) to `path`.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// File members under the product root, each name relative to it ("a/b").
std::vector<ZipEntry> product_files(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tav::release::testkit
