// The table of the 46 named workspace actions that POST /api/<name>
// dispatches, built once and only read afterwards (any thread); each entry
// calls its module's operation.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/stop_event.h"

namespace tav::server {

// A handler gets the request object; `stop` is the server's stop event (null
// when there is none) and is passed on by `judge` and `probe` only.
using ActionHandler = std::function<Json(const Json& request, StopEvent* stop)>;

struct Action {
  std::string name;
  ActionHandler handler;
};

// The 46 entries in their fixed order.
const std::vector<Action>& ACTIONS();

// The entry of `name`, or null.
const Action* find_action(std::string_view name);

}  // namespace tav::server
