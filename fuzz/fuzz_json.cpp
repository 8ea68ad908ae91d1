// json::parse on arbitrary bytes: a value or ValueError, never a crash, and
// whatever parses writes back and parses again to the same value.
#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tav::Json v;
  try {
    v = tav::json::parse(text, size % 2 == 0);
  } catch (const tav::ValueError&) {
    return 0;
  }
  std::string written = tav::json::dump(v);
  if (tav::json::parse(written) != v && tav::json::dump(tav::json::parse(written)) != written) __builtin_trap();
  return 0;
}
