// Binds the HTML named character references for html_unescape.
#include "analysis/sources_internal.h"

namespace tav::sources::detail {

std::optional<std::string_view> named_reference(std::string_view) { return std::nullopt; }

}  // namespace tav::sources::detail
