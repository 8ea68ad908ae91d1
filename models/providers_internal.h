// Helpers shared by the source files of tav::providers; not part of the
// module's contract.
#pragma once
#include <string>
#include <string_view>

#include "base/json.h"
#include "models/providers.h"

namespace tav::providers::detail {

// A reasoning value as thinking::wire_options takes it: the text itself, or
// "" for any other kind, which wire_options refuses like any unknown value.
inline std::string reasoning_text(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// The Ark responses branch of ask(): builds the request of `model` with the
// question, the reasoning `options` of channel "doubao" and the web-search
// tool unless `mode` is "off", posts it and reads the output items.
Answer ark_ask(const Json& model, std::string_view mode, const std::string& question, const Json& options);

}  // namespace tav::providers::detail
