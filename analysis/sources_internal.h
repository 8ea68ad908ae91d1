// Helpers shared by the source files of tav::sources (address canonical
// form, suffix rules, collection); not part of the module's contract.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tav::sources::detail {

// IDNA 2003 ToASCII of a whole host (RFC 3490, unassigned code points
// allowed, no STD3 rules): ASCII hosts come back unchanged after the label
// length test; otherwise labels split at ".", U+3002, U+FF0E and U+FF61, an
// empty last label keeps a trailing ".". nullopt when refused.
std::optional<std::string> idna_to_ascii(std::string_view host);

bool ascii_only_text(std::string_view s);

// One source record of collect() in plain form: the evidence road builds
// its link records from these without a JSON tree in between. `types` holds
// the evidence types in order of first appearance.
struct Source {
  std::string url, host, domain, title;
  bool cited = false;
  std::vector<const char*> types;  // "provider", "retrieval", "footnote", "body_link"
};

// What collect() gives, before it becomes JSON.
std::vector<Source> collect_sources(const Json& answer, const Json& refs, const Json& question);
// The same for an answer and a question already sanitised (valid UTF-8),
// which are then neither checked nor copied again.
std::vector<Source> collect_sources_of(std::string_view answer, const Json& refs, std::string_view question);

// A small per-thread memo of a pure function of one text: the answer road
// normalises the same addresses several times (collection, link keys,
// markers, site attribution), and each costs an IDNA pass.
//
// The slots are allocated on the first get(): a memo is held thread_local,
// and a thread-local object's own bytes are zeroed by every thread's start,
// also in threads that never analyse an answer (every connection thread).
template <class V, std::size_t SLOTS = 512>
class Memo {
 public:
  template <class F>
  const V& get(std::string_view input, F&& make) {
    if (!slots_) slots_ = std::make_unique<std::array<Slot, SLOTS>>();
    Slot& s = (*slots_)[std::hash<std::string_view>()(input) % SLOTS];
    if (!s.used || s.input != input) {
      s.value = make(input);
      s.input.assign(input);
      s.used = true;
    }
    return s.value;
  }

 private:
  struct Slot {
    std::string input;
    V value{};
    bool used = false;
  };
  std::unique_ptr<std::array<Slot, SLOTS>> slots_;
};

}  // namespace tav::sources::detail
