// tav::mavrel — reads the release channel's RSA public key from its PEM text
// into the key's two numbers, in one canonical form, so that two PEM texts
// of one key compare equal whatever their wrapping; and checks a release
// signature through Windows PowerShell where no openssl tool is found.
// Any thread may call them; nothing is shared.
#pragma once
#include <stdexcept>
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

// The check script PowerShell runs: it reads {"n", "e", "msg", "sig"}
// (Base64) on standard input and exits 0 only for a valid RSASSA-PKCS1-v1_5
// SHA-256 signature.
inline constexpr std::string_view WINDOWS_VERIFY =
    "\n"
    "$ErrorActionPreference = 'Stop'\n"
    "$v = ConvertFrom-Json -InputObject ([Console]::In.ReadToEnd())\n"
    "$p = New-Object System.Security.Cryptography.RSAParameters\n"
    "$p.Modulus = [Convert]::FromBase64String($v.n)\n"
    "$p.Exponent = [Convert]::FromBase64String($v.e)\n"
    "$r = [Security.Cryptography.RSA]::Create()\n"
    "try {\n"
    "  $r.ImportParameters($p)\n"
    "  $ok = $r.VerifyData([Convert]::FromBase64String($v.msg), [Convert]::FromBase64String($v.sig),\n"
    "                      [Security.Cryptography.HashAlgorithmName]::SHA256, "
    "[Security.Cryptography.RSASignaturePadding]::Pkcs1)\n"
    "  if (-not $ok) { exit 1 }\n"
    "} finally { $r.Dispose() }\n";

// The check ran past its time limit; the child has been ended.
struct TimeoutError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The Windows signature check: PowerShell at $SystemRoot (default
// "C:/Windows") + "/System32/WindowsPowerShell/v1.0/powershell.exe", run
// with -NoLogo -NoProfile -NonInteractive -Command WINDOWS_VERIFY (an
// argument vector, no shell) and the request {"n", "e", "msg", "sig"} as
// one ASCII line on standard input. Returns true when it exits 0; false,
// starting nothing and reading no key, when no regular file is there.
// Raises parameters()' ValueError (before starting), ValueError "发行清单
// 签名无效" for any other exit, TimeoutError after `timeout` seconds, or
// std::system_error when it cannot start. Its output is read and dropped.
// Any thread.
bool verify_windows(std::string_view manifest, std::string_view signature, std::string_view pem,
                    double timeout = 30);

}  // namespace tav::mavrel
