// tav::mavrel — reads the release channel's RSA public key from its PEM text
// into the key's two numbers, in one canonical form, so that two PEM texts
// of one key compare equal whatever their wrapping. Pure functions; any
// thread may call them.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

namespace tav::mavrel {

// {"n": modulus, "e": exponent}, each standard padded Base64 of the number's
// big-endian bytes without leading zeros. Accepts only a PEM block labelled
// PUBLIC KEY holding an rsaEncryption SubjectPublicKeyInfo with a 256- to
// 1024-byte modulus and a 1- to 8-byte exponent. Raises ValueError with
// "需要 PEM 编码的 RSA 公钥", "Base64 编码无效", "RSA 公钥编码无效",
// "RSA 公钥长度无效", "RSA 公钥不完整", "发行公钥算法无效" or "发行公钥参数无效".
Json parameters(std::string_view pem);

// One DER element of tag `tag` at the start of `raw`: (contents, rest).
// Lengths take the short form or a long form of 1 to 4 bytes.
std::pair<std::string_view, std::string_view> part(std::string_view raw, unsigned char tag);

// Strict standard Base64 (alphabet, padding only at the end, length a
// multiple of four) to bytes; raises ValueError "Base64 编码无效".
std::string base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace tav::mavrel
