// SHA-256 digests as lower-case hexadecimal text, for the fingerprints the
// system stores (page digests, article keys, token verifiers). Pure, any
// thread.
#pragma once
#include <string>
#include <string_view>

namespace tav::digest {

// The SHA-256 of `data`'s bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// `bytes` as lower-case hexadecimal, two digits a byte.
std::string hex(std::string_view bytes);

}  // namespace tav::digest
