// tav::calvix — the portfolio demo data: once per demo project, a second own
// brand, two organisation units with their assignments, site links, search
// and reasoning details on two demo platforms and a demo event; and, once,
// the correction of the demo answers' brand claim labels.
//
// Both run on the start-up thread, on tav::db::initialize's start-up
// connection and inside its write transaction, right after tav::demo::seed;
// neither commits, catches or logs. Errors reach the caller, whose
// transaction rolls back (the project then stays unmarked).
#pragma once
#include "store/db.h"

namespace tav::calvix {

// Adds the portfolio demo rows to the demo project ("栖序科技 · 虚构演示" /
// "栖序", demo=1) and marks it in portfolio_seed. Writes nothing without such
// a project, when it is marked already, or when its jobs are not exactly the
// fourteen "demo-day-N" tokens. A demo project without the own brand "栖序"
// or an own model "D4" with a product line raises std::runtime_error; text
// that is not JSON raises ValueError, a snapshot, config or info that is not
// an object TypeError, a snapshot without its lists or a usage without its
// token counts nlohmann's out_of_range.
void seed(db::Conn& c);

// Relabels, once per marked demo project, brand claims that only repeat a
// model's explicit recommendation (tav::demo::separate_fixture_recommendations)
// on every done sample of its day jobs, adds an "演示归属校正" audit row to
// samples that carry the "人工复核 · 演示" review, and sets
// "entityAttribution" 1 in the config of job "demo-day-0". Does nothing
// without a marked demo project or once the marker is set.
void correct_example_labels(db::Conn& c);

}  // namespace tav::calvix
