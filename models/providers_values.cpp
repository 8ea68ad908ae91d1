// The answer record, the per-thread API key and the lenient readers of reply
// values that every provider client, the global clients and the cost meter
// read replies through.
#include <cstdlib>

#include "base/text.h"
#include "models/providers.h"

namespace tav::providers {
namespace {

// Each thread has its own key; one set here is unseen by work handed to another thread.
thread_local std::string current_key;

const Json& empty_object() {
  // The static keeps references from mapping() and first_choice() valid after they return.
  static const Json e = Json::object();
  return e;
}

}  // namespace

Answer::Answer(std::string text, std::string model, std::string net, Json sources, Json details)
    : text(std::move(text)),
      model(std::move(model)),
      net(std::move(net)),
      sources(std::move(sources)),
      details(std::move(details)) {}

namespace auth_context {

const std::string& get() { return current_key; }

Token set(std::string value) {
  // The old key must move out before the new one is stored. Nested tokens have to be reset in
  // reverse order, or the wrong key is left in place.
  Token t{std::move(current_key)};
  current_key = std::move(value);
  return t;
}

void reset(const Token& token) { current_key = token.previous; }

}  // namespace auth_context

std::string key(std::string_view name) {
  if (!current_key.empty()) return current_key;
  if (const char* v = std::getenv(std::string(name).c_str())) return v;
  return "";
}

// The result refers to `value` itself when that is an object, so `value` must outlive it.
const Json& mapping(const Json& value) { return value.is_object() ? value : empty_object(); }

std::vector<std::reference_wrapper<const Json>> objects(const Json& value) {
  std::vector<std::reference_wrapper<const Json>> out;
  if (!value.is_array()) return out;
  for (const Json& v : value)
    if (v.is_object()) out.emplace_back(v);
  return out;
}

const Json& first_choice(const Json& response) {
  const Json& choices = json::get(response, "choices");
  // [null, {"a": 1}] gives the second entry.
  if (choices.is_array())
    for (const Json& v : choices)
      if (v.is_object()) return v;
  return empty_object();
}

std::string message_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return "";
  std::string out;
  for (const Json& part : value) {
    if (!part.is_object()) continue;
    const Json& type = json::get(part, "type");
    // A part without a type counts as text; a "refusal" part is skipped, and the pieces join with
    // no separator.
    if (!(type.is_null() || type == "text" || type == "output_text")) continue;
    const Json& t = json::get(part, "text");
    if (t.is_string()) out += t.get_ref<const std::string&>();
  }
  return out;
}

}  // namespace tav::providers
