// Bytes of one reply kept apart from its connection: in memory up to a
// limit, then in a file of the data directory that has no name (removed at
// once where the system cannot open one unnamed), so nothing is left behind
// by a crash. Written once, then read by offset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace tav::server {

class Spill {
 public:
  explicit Spill(std::size_t memory) : memory_(memory) {}
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;
  ~Spill();

  void append(const char* p, std::size_t n);
  std::uint64_t size() const { return fd_ < 0 ? mem_.size() : file_size_; }
  // The whole spill when it is held in memory, else null.
  const std::string* in_memory() const { return fd_ < 0 ? &mem_ : nullptr; }
  // Up to `n` bytes from `at` into `buf`; the bytes read (0 past the end).
  std::size_t read(std::uint64_t at, char* buf, std::size_t n) const;

 private:
  void write_file(const char* p, std::size_t n);

  std::size_t memory_;
  std::string mem_;
  int fd_ = -1;
  std::uint64_t file_size_ = 0;
};

}  // namespace tav::server
