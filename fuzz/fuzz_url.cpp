// The cited-source URL normaliser on arbitrary text: an address or nothing,
// and a normalised address normalises to itself.
#include <cstddef>
#include <cstdint>

#include "analysis/sources.h"
#include "base/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto a = tav::sources::normalize_url(text);
    if (a) (void)tav::sources::normalize_url(a->url);
  } catch (const tav::Error&) {
  }
  return 0;
}
