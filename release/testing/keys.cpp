// Test signing keys, made in-process with OpenSSL.
#include "release/testing/keys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace tav::release::testkit {
namespace {

// Makes RSA keys in memory, caches them for the life of the process and signs data with them. Keys
// travel as PEM text: signing_key writes both halves through memory BIOs, which the helper here
// copies into strings before the BIOs are freed, and sign parses the private half again on each
// call.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

// The argument is a cache index, not a seed: the first call for a number makes a random key and
// later calls return that one. The lock is held during generation, so two threads cannot make the
// same entry twice, and map references stay valid as other keys are added.
const SigningKey& signing_key(int which) {
  static std::mutex mu;
  static std::map<int, SigningKey> keys;
  std::lock_guard lock(mu);
  auto it = keys.find(which);
  if (it != keys.end()) return it->second;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> pub(BIO_new(BIO_s_mem()), BIO_free), priv(BIO_new(BIO_s_mem()), BIO_free);
  if (!key || !PEM_write_bio_PUBKEY(pub.get(), key.get()) ||
      !PEM_write_bio_PrivateKey(priv.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
    throw std::runtime_error("key generation failed");
  return keys[which] = SigningKey{bio_text(pub.get()), bio_text(priv.get())};
}

std::string sign(const SigningKey& key, const std::string& data) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(key.private_pem.data(), static_cast<int>(key.private_pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                           EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t n = 0;
  // Without an output buffer EVP_DigestSign only reports the size needed, 256 bytes for a 2048-bit
  // key; the call further down writes the signature.
  if (!pkey || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("signing failed");
  std::string out(n, '\0');
  EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                 reinterpret_cast<const unsigned char*>(data.data()), data.size());
  out.resize(n);
  return out;
}

}  // namespace tav::release::testkit
