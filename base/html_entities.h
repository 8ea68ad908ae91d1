// HTML character references: the HTML5 named references (generated data,
// see scripts/gen_html_entities.py) and the decoding of named and numeric
// references in text the way HTML does it. Used by the product page reader
// and by the answer evidence readers. Pure functions, any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tav::html {

// The replacement text (UTF-8) of one named reference written without its
// "&", e.g. "amp;" or "amp"; nullopt when the table has no such name. Only
// the legacy names (about a hundred) exist without the ";".
std::optional<std::string_view> named_entity(std::string_view name);

// The longest name of the table that `text` starts with (the names without
// ";" included, as HTML requires for legacy references like "&copy2023"),
// with its replacement; nullopt when none matches. Names of fewer than two
// characters are not considered.
struct EntityMatch {
  std::size_t length;  // bytes of `text` consumed
  std::string_view value;
};
std::optional<EntityMatch> longest_entity(std::string_view text);

// The text with every character reference replaced: "&name;" and "&name"
// through the table (an unknown name keeps its longest known prefix decoded
// and the rest as written, or stays as written), "&#NNN;" and "&#xHHH;"
// (";" optional) with the HTML repairs (0x80..0x9F as windows-1252, 0 and
// surrogates and values beyond U+10FFFF as U+FFFD, noncharacters dropped).
// Other control code points are kept, so a later check sees them and can
// refuse the text (a dropped U+0001 would silently join its neighbours).
std::string unescape(std::string_view s);

namespace detail {
struct NamedEntity {
  const char* name;
  const char* value;
};
struct NumericRepair {
  char32_t code;
  const char* value;
};
extern const NamedEntity NAMED[];
extern const std::size_t NAMED_COUNT;
extern const NumericRepair REPAIRS[];
extern const std::size_t REPAIRS_COUNT;
extern const char32_t DROPPED[];
extern const std::size_t DROPPED_COUNT;
}  // namespace detail

}  // namespace tav::html
