// Helpers shared by the queue's source files and their tests, not by other
// modules: the replaceable model call, error descriptions for the log,
// code-point cuts and the evidence window shared by judging and review.
#pragma once
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/log.h"
#include "models/providers.h"

namespace tav::queue::detail {

// adapters::ask, or the test replacement.
providers::Answer ask(const Json& account, const Json& config, const std::string& question);

using log::describe;

// The first `limit` code points of `s`.
std::string cut(std::string_view s, std::size_t limit);

// The lowest code-point position p of `evidence` in `body` with
// max(0, end - L) <= p and p + L <= start + L (L = evidence length), when
// p <= start < end <= p + L also holds; nullopt otherwise. The window
// test shared by the judging call and the claim review.
std::optional<std::size_t> evidence_anchor(const std::u32string& body, const std::u32string& evidence,
                                           std::int64_t start, std::int64_t end);

// True when `v` is a text equal to one of `words` (a claim vocabulary).
template <class Words>
bool in_vocabulary(const Words& words, const Json& v) {
  if (!v.is_string()) return false;
  for (const auto& w : words) {
    if (v.get_ref<const std::string&>() == w) return true;
  }
  return false;
}

}  // namespace tav::queue::detail
