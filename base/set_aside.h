// Ids that a background loop passes over for a while after they failed, so
// one broken item cannot starve the rest. Kept in memory only: a restart
// tries everything again. Times are whole seconds of the replaceable clock.
// Safe from any thread.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/json.h"

namespace tav {

class SetAside {
 public:
  explicit SetAside(std::int64_t seconds) : seconds_(seconds) {}

  // Passes `id` over from now until `seconds` from now.
  void put(std::int64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    until_[id] = clock::now_s() + seconds_;
  }

  // The ids still passed over, as the text of a JSON list (for json_each);
  // the ones whose time ran out are forgotten.
  std::string list() {
    const std::int64_t now = clock::now_s();
    std::lock_guard<std::mutex> lock(mu_);
    Json ids = Json::array();
    for (auto it = until_.begin(); it != until_.end();) {
      if (it->second <= now) {
        it = until_.erase(it);
      } else {
        ids.push_back(it->first);
        ++it;
      }
    }
    return json::dump(ids);
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    until_.clear();
  }

 private:
  const std::int64_t seconds_;
  std::mutex mu_;
  std::map<std::int64_t, std::int64_t> until_;
};

}  // namespace tav
