// tav::providers names for the channel catalogue: the provider clients offer
// the catalogue's tables under their own module name, so callers that test a
// connection kind (the catalogue's connection form) read them from here.
#pragma once
#include "models/models.h"

namespace tav::providers {

using models::CHANNELS;
using models::CREDENTIALS;
using models::MODE_NAMES;
using models::modes_for;
using models::qwen_multimodal;
using models::ROUTES;

}  // namespace tav::providers
