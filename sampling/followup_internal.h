// Helpers shared by the follow-up source files and no other module.
#pragma once
#include "base/json.h"

namespace tav::followup {

// True when `model` is one of the account's models (the `models` column as
// JSON text or as a list; compared as JSON values). Malformed text raises
// the JSON reader's ValueError.
bool offers_model(const Json& account, const Json& model);

}  // namespace tav::followup
