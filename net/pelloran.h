// tav::pelloran — checks of user-given model endpoint addresses.
#pragma once
#include <string>
#include <string_view>

#include "base/errors.h"

namespace tav::pelloran {

// A refused model address; a value error, so the server answers 400 with it.
struct ModelAddressError : ValueError {
  using ValueError::ValueError;
};

// Checks a model endpoint address. With `resolve` false nothing is resolved
// and the result is the address text with every trailing "/" removed (what a
// connection stores as its `base`). Raises ModelAddressError.
std::string validate(std::string_view raw, bool resolve = false);

}  // namespace tav::pelloran
