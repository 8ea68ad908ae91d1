// tav::tirsa — public web address checks.
#pragma once
#include <string>
#include <string_view>

#include "base/errors.h"

namespace tav::tirsa {

// A refused public page address; a value error whose text is the user
// message.
struct InvalidProductURL : ValueError {
  using ValueError::ValueError;
};

// The normalised public page address of `raw`, without name resolution or
// network access. Raises InvalidProductURL.
std::string product_url(std::string_view raw);

}  // namespace tav::tirsa
