// Search counts, streamed usage merging and search-query gathering, shared
// by every reply reader here, the global clients and the cost meter.
#include <unordered_set>

#include "base/text.h"
#include "models/providers.h"

namespace tav::providers {
namespace {

constexpr std::size_t MAX_QUERIES = 20;
constexpr std::int64_t MAX_QUERY_LENGTH = 500;

}  // namespace

std::optional<std::int64_t> counter(const Json& value) {
  auto n = json::as_int(value);  // nullopt for booleans, floats and beyond int64
  if (!n || *n < 0 || *n >= COUNT_LIMIT) return std::nullopt;
  return n;
}

void merge_usage(Json& target, const Json& update) {
  // Iterative over (target, update) pairs: a hostile stream may nest deeply.
  // A level's keys are all inserted before any nested pair is queued, so the
  // queued pointers into that level stay valid.
  std::vector<std::pair<Json*, const Json*>> work{{&target, &mapping(update)}};
  std::vector<std::pair<std::string, const Json*>> nested;
  while (!work.empty()) {
    auto [into, from] = work.back();
    work.pop_back();
    nested.clear();
    for (auto it = from->begin(); it != from->end(); ++it) {
      const Json& v = *it;
      if (v.is_null()) continue;
      Json& slot = (*into)[it.key()];
      if (v.is_object()) {
        if (!slot.is_object()) slot = Json::object();
        nested.emplace_back(it.key(), &v);
      } else {
        slot = v;
      }
    }
    for (auto& [k, v] : nested) work.emplace_back(&(*into)[k], v);
  }
}

SearchObservation search_usage(std::string_view channel, std::string_view mode, const Json& usage) {
  if (mode == "off") return {0, "off"};
  const Json& u = mapping(usage);
  const Json& tool_usage = mapping(json::get(u, "tool_usage"));
  std::optional<std::int64_t> count;
  if (channel == "qwen") {
    count = counter(json::get(mapping(json::get(mapping(json::get(u, "plugins")), "search")), "count"));
    if (count) return {count, "trigger"};
    return {std::nullopt, "unreported"};
  }
  if (channel == "tencent") {
    count = counter(json::get(tool_usage, "web_search_call"));
  } else if (channel == "doubao") {
    count = counter(json::get(tool_usage, "web_search"));
  } else if (channel == "deepseek") {
    const Json& tools = mapping(json::get(u, "server_tool_use"));
    std::int64_t sum = 0;
    bool any = false, all = true;
    for (const char* k : {"tool_search", "tool_image_search"}) {
      if (!tools.contains(k)) continue;
      any = true;
      auto part = counter(tools[k]);
      if (!part) all = false;
      else sum += *part;  // two counts below the limit cannot overflow
    }
    if (any && all) count = counter(Json(sum));
  }
  if (count) return {count, "reported"};
  return {std::nullopt, "unreported"};
}

Json query_traces_of(std::span<const Json* const> values) {
  Json out = Json::array();
  std::unordered_set<std::string> seen;
  auto take = [&](const Json& part) {
    const Json& q = part.is_object() ? json::get(part, "query") : part;
    if (!q.is_string() || out.size() >= MAX_QUERIES) return;
    std::string t = text::strip(q.get_ref<const std::string&>());
    if (t.empty()) return;
    t = text::slice(t, 0, MAX_QUERY_LENGTH);
    if (seen.insert(t).second) out.push_back(std::move(t));
  };
  for (const Json* v : values) {
    if (v->is_array()) {
      for (const Json& part : *v) take(part);
    } else {
      take(*v);
    }
  }
  return out;
}

}  // namespace tav::providers
