// SHA-256 through OpenSSL, written as lower-case hexadecimal.
#include "base/digest.h"

#include <openssl/sha.h>

namespace tav::digest {

std::string sha256_hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  // The explicit length keeps a zero byte inside the digest from ending the view early.
  return hex(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

std::string hex(std::string_view bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  // Unsigned, so bytes from 0x80 up never give a negative index; the high half goes first, 0xAF
  // becoming "af".
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace tav::digest
