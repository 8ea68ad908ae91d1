// The demo workspace (tav::demo) and its portfolio additions (tav::calvix),
// seeded at every start by tav::db::initialize inside its last write
// transaction, on that transaction's connection. None of them commits,
// rolls back or opens another connection; errors are raised to the caller.
//
// These are the smallest forms start-up needs until the demo subsystems
// land: the marked demo project row only, and no portfolio additions.
#pragma once
#include "store/db.h"

namespace tav::demo {

// The name pair of the current demo project, and the earlier pair that is
// renamed in place.
inline constexpr const char* DEMO_NAME = "栖序科技 · 虚构演示";
inline constexpr const char* DEMO_BRAND = "栖序";
inline constexpr const char* EARLIER_NAME = "澄川科学 · 演示项目";
inline constexpr const char* EARLIER_BRAND = "澄川仪器";

// Creates the demo project (demo 1, the current name pair) when no project
// is marked demo; renames the first demo project in place when it carries
// the earlier pair; otherwise writes nothing.
void seed(db::Conn& c);

}  // namespace tav::demo

namespace tav::calvix {

// Finds the current demo project; the portfolio demo rows themselves come
// with the portfolio demo data. Writes nothing, and in particular sets no
// portfolio_seed marker, so that the full seeding still runs once it lands.
void seed(db::Conn& c);

// Corrects the claim labels of the demo answers once; there are no demo
// answers yet, so there is nothing to correct.
void correct_example_labels(db::Conn& c);

}  // namespace tav::calvix
