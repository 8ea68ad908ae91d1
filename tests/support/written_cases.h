// Pages, feeds and tables written with outside encoders as publishers and
// office programs make them (tests/data/readable, made by its script;
// tests/data/blind, tests/data/worldwide, tests/data/blindpages,
// tests/data/blindpages2, tests/data/blindpages3 and tests/data/blindpages4
// (each case served under its own host), written by someone who had read
// neither the
// readers nor their rules; tests/data/neighbours, each shape one reading
// rule was written for beside a twin it must leave alone; and the
// folder TAV_WRITTEN_CASES
// names), run through the real paths by the watch and bulk tests.
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tav::testing {

// What one case came to: the message it was refused with ("" when its text
// was stored) and each way the stored text differs from its entry.
struct WrittenOutcome {
  std::string error;
  std::vector<std::string> faults;
};

// Calls `run` with the manifest entry and the bytes of every case whose
// "kind" is one of `kinds`. A case fails the test when its outcome is not
// what its "expect" says: "stored" with no fault, or "refused" with its
// "error" (exactly) or "error_starts" ("error_contains" also names a
// refusal by a part of its message). A case's known "limit" ({"why",
// "accepts"}) names the differences it accepts, each exactly as the run
// words it: those are shown instead of failing, any other fault of the case
// (a refusal, another difference) still fails, and a limit no longer met is
// said. Prints per folder how many cases were stored as
// published, refused with a message and silently different. Entries whose
// "expect" is an object (the later writer's form: its "outcome", "title",
// "text_contains", "items", "rows" with "row_count" when the rows are its
// first few; "content_type", "content_encoding"; kind "table") reach `run`
// in this form; so do those of the third writer (tests/data/blindpages and
// blindpages2:
// a refusal's "message_contains", a feed's "items" as a number with the
// "omitted" among them and some kept "titles"), whose feeds reach it with
// "item_count" (the items kept) and "item_titles" (kept titles, in order).
void run_written_cases(std::initializer_list<std::string_view> kinds,
                       const std::function<WrittenOutcome(const Json& entry, const std::string& bytes)>& run);

// Appends to `faults` each text of `entry`'s "text_contains" that `seen`
// lacks and each of its "text_absent" that `seen` holds.
void check_texts(const Json& entry, std::string_view seen, std::vector<std::string>& faults);

}  // namespace tav::testing
