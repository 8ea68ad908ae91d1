// quenby::parse on arbitrary bytes, as they are and under a GBK transport
// charset, strict and reading bad bytes and forbidden characters as U+FFFD:
// a tree, the refusal of a declaration or a syntax error; a tree is walked,
// searched and freed.
#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "net/quenby.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i < 4; ++i) {
    try {
      auto root = tav::quenby::parse(raw, i % 2 ? "gbk" : "", i >= 2);
      (void)root->iter().size();
      (void)root->itertext();
      (void)root->findall(".//{*}a//b").size();
      (void)root->findtext("{*}c/d");
    } catch (const tav::ValueError&) {
    } catch (const tav::quenby::XMLSyntaxError&) {
    }
  }
  return 0;
}
