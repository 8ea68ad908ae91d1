// The release key reader: PEM armour, strict Base64 and the few DER elements
// of an RSA SubjectPublicKeyInfo, read by hand so that exactly one shape of
// key passes and every refusal has its own sentence.
#include "release/mavrel.h"

#include <openssl/evp.h>

#include <vector>

#include "base/errors.h"
#include "base/text.h"

namespace tav::mavrel {
namespace {

constexpr std::string_view BEGIN = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view END = "-----END PUBLIC KEY-----";
// OBJECT IDENTIFIER rsaEncryption followed by NULL (13 bytes; the last is a zero).
constexpr std::string_view RSA_ALGORITHM{"\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 13};

std::string_view strip_zeros(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  return s;
}

bool base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) throw ValueError("Base64 编码无效");
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i < text.size() - pad; ++i)
    if (!base64_char(text[i])) throw ValueError("Base64 编码无效");
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw ValueError("Base64 编码无效");
  out.resize(static_cast<std::size_t>(n) - pad);  // EVP_DecodeBlock counts padding as zero bytes
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::pair<std::string_view, std::string_view> part(std::string_view raw, unsigned char tag) {
  if (raw.size() < 2 || static_cast<unsigned char>(raw[0]) != tag) throw ValueError("RSA 公钥编码无效");
  std::size_t size = static_cast<unsigned char>(raw[1]);
  std::size_t start = 2;
  if (size & 0x80) {
    std::size_t k = size & 0x7f;
    if (k < 1 || k > 4 || raw.size() < 2 + k) throw ValueError("RSA 公钥长度无效");
    size = 0;
    for (std::size_t i = 0; i < k; ++i) size = size << 8 | static_cast<unsigned char>(raw[2 + i]);
    start = 2 + k;
  }
  if (raw.size() - start < size) throw ValueError("RSA 公钥不完整");
  return {raw.substr(start, size), raw.substr(start + size)};
}

Json parameters(std::string_view pem) {
  const std::string stripped = text::strip(pem);
  std::string_view body = stripped;
  std::vector<std::string_view> lines;
  std::size_t i = 0;
  while (true) {
    std::size_t cut = body.find_first_of("\r\n", i);
    lines.push_back(body.substr(i, cut == std::string_view::npos ? std::string_view::npos : cut - i));
    if (cut == std::string_view::npos) break;
    i = cut + (body[cut] == '\r' && cut + 1 < body.size() && body[cut + 1] == '\n' ? 2 : 1);
  }
  if (lines.size() < 3 || lines.front() != BEGIN || lines.back() != END)
    throw ValueError("需要 PEM 编码的 RSA 公钥");
  std::string joined;
  for (std::size_t l = 1; l + 1 < lines.size(); ++l) joined += lines[l];
  std::string der = base64_decode(joined);

  auto [spki, tail] = part(der, 0x30);
  auto [algorithm, rest] = part(spki, 0x30);
  auto [bits, end] = part(rest, 0x03);
  if (!tail.empty() || !end.empty() || algorithm != RSA_ALGORITHM || bits.empty() || bits[0] != '\0')
    throw ValueError("发行公钥算法无效");
  auto [key, after] = part(bits.substr(1), 0x30);
  auto [modulus, rest2] = part(key, 0x02);
  auto [exponent, rest3] = part(rest2, 0x02);
  modulus = strip_zeros(modulus);
  exponent = strip_zeros(exponent);
  if (!after.empty() || !rest3.empty() || modulus.size() < 256 || modulus.size() > 1024 || exponent.empty() ||
      exponent.size() > 8)
    throw ValueError("发行公钥参数无效");
  Json out = Json::object();
  out["n"] = base64_encode(modulus);
  out["e"] = base64_encode(exponent);
  return out;
}

}  // namespace tav::mavrel
