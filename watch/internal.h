// Small helpers the web-watch sources share. Internal header.
#pragma once
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tav::watch::detail {

// True when `v` is a text equal to one of `words` (a non-text never is).
inline bool one_of(const Json& v, std::initializer_list<std::string_view> words) {
  if (!v.is_string()) return false;
  for (std::string_view w : words)
    if (v.get_ref<const std::string&>() == w) return true;
  return false;
}

// The label of the first "charset=" in `search` (a Content-Type value,
// possibly followed by the start of a document), ignoring case; nullopt
// when there is none.
std::optional<std::string> declared_charset(std::string_view search);

// What the meta tags of `head` (the start of a page) declare, read as the
// browsers' prescan reads them: `label`, the first label a meta tag names
// (its charset attribute, or the charset in the content of a
// Content-Type pragma) that the charset tables know or read as no text;
// `unknown`, the first one they do not know, which names nothing.
struct MetaCharset {
  std::optional<std::string> label, unknown;
};
MetaCharset meta_charset(std::string_view head);

}  // namespace tav::watch::detail
