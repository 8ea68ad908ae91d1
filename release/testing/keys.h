// A release signing key for tests, made once per test program, and the
// signature the publisher would write with it.
#pragma once
#include <string>

namespace tav::release::testkit {

struct SigningKey {
  std::string public_pem;
  std::string private_pem;
};

// A 2048-bit RSA key pair; `which` picks one of a few distinct keys.
const SigningKey& signing_key(int which = 0);

// The raw RSASSA-PKCS1-v1_5 SHA-256 signature of `data`.
std::string sign(const SigningKey& key, const std::string& data);

}  // namespace tav::release::testkit
