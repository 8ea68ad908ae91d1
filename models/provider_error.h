// tav::providers — the one error kind of model calls and the reading of a
// service's error reply into it. The model transport raises it for every
// failed exchange; the provider clients, the sampling queue and the cost
// meter read its fields. Pure values and functions, any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/json.h"

namespace tav::providers {

// what() is the message shown to the user unchanged.
struct ProviderError : Error {
  // `details` null or empty (an empty object, empty text, zero) becomes a
  // new empty object; any other value is kept as given.
  explicit ProviderError(const std::string& message, bool uncertain = false, std::string partial = "",
                         std::optional<std::int64_t> retry_after = std::nullopt,
                         Json details = nullptr);

  // True when the request reached the service, or may have, and its outcome
  // is unknown (the queue then records the attempt as uncertain).
  bool uncertain = false;
  // Answer text received before the failure.
  std::string partial;
  // Seconds the service asked the caller to wait (Retry-After on 429).
  std::optional<std::int64_t> retry_after;
  // Further facts (`usage`, `outcome`, ...); always an object.
  Json details;
  // HTTP status of a failed reply, set by the raiser after construction;
  // readers take a missing status as 0.
  std::optional<int> status;
};

// Builds (does not raise) the error for a service's error reply `obj` (an
// object; an empty one when the reply had none) with HTTP `status`:
// "HTTP <status> · <code> <message>", every occurrence of `secret` replaced
// by "[已隐藏]", cut to 480 code points and stripped; then the location hint
// " · 此服务在当前地区不可用，请选择当地支持的模型。" when the code or message
// names an unsupported country or region, and for the endpoints "qwen" and
// "qwen_mm" a hint on the DashScope interface when the message holds
// "url error". retry_after = retry_seconds(retry_header) for status 429
// only; details = {"usage": the reply's usage object or {}}; status unset.
ProviderError response_error(const Json& obj, int status, std::string_view endpoint,
                             std::string_view secret,
                             std::optional<std::string> retry_header = std::nullopt);

// True for a `code` member that means success in a DashScope or Qianfan AI
// search reply or stream event: null, "", 0, "0", 200, "200" (numbers by
// value, so 0.0 counts; false counts as 0, true as 1).
bool success_code(const Json& code);

// The wait a Retry-After value asks for, in whole seconds, from 0 to one day
// (86,400; longer waits are clamped): 1..10 ASCII digits as their value; an
// HTTP date as the ceiling of its distance from now (0 when past; a date
// without zone is local time); anything else (absent, empty, unreadable) 30.
std::int64_t retry_seconds(const std::optional<std::string>& header);

}  // namespace tav::providers
