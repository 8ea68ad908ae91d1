// Value equality of JSON data, for code that compares stored documents
// (a stored claim with the claim sent to a judge, a revision with a count).
// Pure, any thread. Kept apart from base/json.h so that adding to it does
// not touch every file of the build.
#pragma once
#include "base/json.h"

namespace tav::json {

// Numbers by value (1 equals 1.0; a boolean is no number), arrays item by
// item, objects by their members whatever their order. Unlike operator== on
// the ordered type, member order never counts.
bool equal(const Json& a, const Json& b);

}  // namespace tav::json
