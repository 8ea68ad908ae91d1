// Small pieces the whole access module shares: the header list, digests,
// secure random text, constant-time comparison, hex and the replaceable
// monotonic clock of session expiries and attempt windows.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "base/clock.h"
#include "base/digest.h"
#include "base/text.h"
#include "server/access.h"

namespace tav::access {

namespace detail {

// Gives the access module its digests, random bytes, text encodings, secret comparison and clock.
// The clock is the one piece of shared state: set_monotonic_for_test swaps a replacement in under
// a mutex, and monotonic falls back to the real clock when there is none. random_bytes and unhex
// throw on failure, so no partial result is returned.
std::string sha256_hex(std::string_view data) { return digest::sha256_hex(data); }

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports success only as 1, and an error can be negative, so a plain truth test
  // would not do. n must fit in an int.
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("secure random source failed");
  return out;
}

std::string urlsafe_b64(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // The step through unsigned char stops bytes from 0x80 up from sign-extending over their
  // neighbours in v.
  auto b = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  // Leftover bytes are written without "=" padding: "Man" gives "TWFu", while a lone "M" gives
  // "TQ".
  if (bytes.size() - i == 1) {
    unsigned v = b(i) << 16;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = b(i) << 16 | b(i + 1) << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // CRYPTO_memcmp takes the same time wherever the bytes differ; it needs equal lengths, which the
  // first check ensures.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hex(std::string_view bytes) { return digest::hex(bytes); }

// Whitespace may stand between pairs but not inside one: "0a 1F" gives two bytes, "0 a" throws at
// position 1. An odd digit throws just past the end, so "abc" reports 3.
std::string unhex(std::string_view text) {
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  auto bad = [](std::size_t pos) {
    return ValueError("non-hexadecimal number found in fromhex() arg at position " +
                      std::to_string(pos));
  };
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::string out;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && space(text[i])) ++i;
    if (i >= text.size()) break;
    int hi = value(text[i]);
    if (hi < 0) throw bad(i);
    if (i + 1 >= text.size()) throw bad(i + 1);
    int lo = value(text[i + 1]);
    if (lo < 0) throw bad(i + 1);
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

namespace {
std::mutex g_clock_mutex;
std::shared_ptr<std::function<double()>> g_clock;
}  // namespace

double monotonic() {
  std::shared_ptr<std::function<double()>> fake;
  {
    std::lock_guard<std::mutex> guard(g_clock_mutex);
    // The copied pointer keeps the function alive if it is replaced meanwhile, and lets the call
    // run after the lock is released.
    fake = g_clock;
  }
  return fake ? (*fake)() : clock::monotonic();
}

void set_monotonic_for_test(std::function<double()> fn) {
  std::lock_guard<std::mutex> guard(g_clock_mutex);
  g_clock = fn ? std::make_shared<std::function<double()>>(std::move(fn)) : nullptr;
}

}  // namespace detail
}  // namespace tav::access
