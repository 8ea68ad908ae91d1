// Release version numbers: the one syntax of every version the channel
// handles, and the key they are ordered by.
#include "base/errors.h"
#include "release/release.h"

namespace tav::release {
namespace {

constexpr const char* INVALID = "发行版本号无效";

// One number of the syntax: "0", or a non-zero ASCII digit and at most five
// more ASCII digits. Digits of other scripts are refused, so no two texts
// share a key.
bool number(std::string_view s, std::size_t& i, std::int64_t& out) {
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  if (s[i] == '0') {
    out = 0;
    ++i;
    return true;
  }
  std::size_t start = i;
  out = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 6) out = out * 10 + (s[i++] - '0');
  return true;
}

bool literal(std::string_view s, std::size_t& i, std::string_view word) {
  if (s.substr(i, word.size()) != word) return false;
  i += word.size();
  return true;
}

}  // namespace

VersionKey version_key(std::string_view s) {
  VersionKey key{0, 0, 0, 3, 0};
  std::size_t i = 0;
  if (!number(s, i, key[0]) || !literal(s, i, ".") || !number(s, i, key[1]) || !literal(s, i, ".") ||
      !number(s, i, key[2]))
    throw ValueError(INVALID);
  if (i < s.size()) {
    if (!literal(s, i, "-")) throw ValueError(INVALID);
    if (literal(s, i, "alpha."))
      key[3] = 0;
    else if (literal(s, i, "beta."))
      key[3] = 1;
    else if (literal(s, i, "rc."))
      key[3] = 2;
    else
      throw ValueError(INVALID);
    if (!number(s, i, key[4])) throw ValueError(INVALID);
  }
  if (i != s.size()) throw ValueError(INVALID);
  return key;
}

VersionKey version_key(const Json& value) {
  if (!value.is_string()) throw ValueError(INVALID);
  return version_key(std::string_view(value.get_ref<const std::string&>()));
}

}  // namespace tav::release
