// Helpers shared by the source files of tav::sources (address canonical
// form, suffix rules, collection); not part of the module's contract.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tav::sources::detail {

// IDNA 2003 ToASCII of a whole host (RFC 3490, unassigned code points
// allowed, no STD3 rules): ASCII hosts come back unchanged after the label
// length test; otherwise labels split at ".", U+3002, U+FF0E and U+FF61, an
// empty last label keeps a trailing ".". nullopt when refused.
std::optional<std::string> idna_to_ascii(std::string_view host);

bool ascii_only_text(std::string_view s);

}  // namespace tav::sources::detail
