// Stand-in for the global model clients until they are built: every
// question to OpenAI, Gemini or Claude is refused as not yet provided. The
// real clients replace this file entirely.
#include "models/dunmere.h"

namespace tav::dunmere {

providers::Answer ask(const Json&, const std::string&) { throw providers::ProviderError("此功能尚未提供"); }

}  // namespace tav::dunmere
