// tav::portfolio — the organisation portfolio of a company's catalogue: a tree
// of organisation units (org_unit) owning own brands and product lines
// (unit_brand, unit_line), and the further brands and lines of models and
// brands (model_brand, model_line, brand_line). Units and links live under the
// directory owner project (catalog::directory) of the project a request names.
//
// - save is the workspace action "portfolio": it opens its own write
//   transaction (BEGIN IMMEDIATE), validates inside it and rolls everything
//   back on any refusal. Any request thread may call it.
// - attach copies the portfolio into a catalogue snapshot; it reads only, on
//   the caller's connection and transaction.
// - memberships, in_scope and metrics are pure functions of their arguments:
//   no database, no shared state, any thread.
#pragma once
#include <cstdint>
#include <vector>

#include "analysis/evidence.h"
#include "base/json.h"
#include "store/db.h"

namespace tav::portfolio {

// ------------------------------------------------------------------ action --

inline constexpr const char* CYCLE = "组织层级不能形成循环";
inline constexpr const char* WRONG_MEMBER = "请选择同一企业目录内且归属一致的对象";
inline constexpr const char* WRONG_KIND = "对象类型无效";
inline constexpr const char* KEEP_MAIN = "请保留型号的主品牌与主产品线";

// Action "portfolio". Request: "p" (required), "kind" ("unit", "brand" or
// "model"), "id", and for units "name", "parent", "brands", "lines"; for
// brands "lines"; for models "brands", "lines". Absent lists count as empty.
// - "unit": creates (no "id") or renames, moves and re-assigns a unit; "id"
//   and "parent" that are null, 0, "", false (or absent) count as not given,
//   true is refused with "数字格式无效", anything else passes db::num in
//   [1, 2^53-1]. The parent chain may not reach the unit itself nor revisit a
//   unit (CYCLE); brands must be active own brands, lines lines of the
//   owner's catalogue.
// - "brand": replaces the brand's brand_line rows.
// - "model": replaces model_brand and model_line; both lists must hold the
//   model's main brand and main line (KEEP_MAIN), which are not stored there;
//   brands must be active brands of the model's side.
// Returns {"id": unit or entity id}. Refusals, in the order checked:
// KeyError 'p'; db::writable's messages; for units db::text's messages
// (limit 150), db::num's, db::MISSING for a unit or ancestor not of the
// owner, CYCLE, catalog::check_ids's messages and WRONG_MEMBER for each list;
// for entities KeyError 'id', db::MISSING (not an active entity of the
// owner), WRONG_KIND, then the lists as above and KEEP_MAIN. A unit name used
// by another unit of the owner raises db::IntegrityError (answered 409).
Json save(const Json& d);

// -------------------------------------------------------------- snapshots --

// Gives every entity record of `items` (the owner's catalogue entity mappings)
// the lists "brands" (its parent, then further brands of model_brand) and
// "lines" (its line, then further lines of model_line and brand_line), each id
// once, replacing earlier values in place; links of entities not in `items`
// are skipped. Returns the owner's organisation units in ascending id, each
// {"id", "name", "parent", "brands", "lines"} with ascending ids. Database
// errors reach the caller.
Json attach(db::Conn& c, const Json& owner, Json& items);

// The brand group of one own brand: the brand and its own models, and the
// product lines of all of them.
struct Group {
  std::int64_t brand = 0;
  evidence::IdSet ids;
  evidence::IdSet lines;
};
// Brand groups in the order the own brands appear in the snapshot.
using Groups = std::vector<Group>;

// The brand groups of a catalogue snapshot: one per own brand of "entities";
// every own model joins the groups of the own brands in its "brands" (or, when
// that is missing or empty, its "parent"); an entity's lines are its "lines",
// or its single "line" when that list is missing or empty. A sole own brand
// without any line gets every line of the snapshot's "lines". Missing
// "entities", or an entity without "kind" or "side" (own ones without "id"),
// raises KeyError; a non-integer id TypeError.
Groups memberships(const Json& snap);

// Whether question record `q` concerns the brand of `scope`: its targets
// (JSON text) meet the group's ids; without targets its lines meet the
// group's lines; without either it concerns every brand. `brand` does not
// enter the test. KeyError when `q` lacks "targets" or "lines"; ValueError
// for malformed JSON text; TypeError when one of them is no list.
bool in_scope(const Json& q, std::int64_t brand, const Group& scope);

// The per-brand figures of one sample (the dashboard payload's "byBrand"):
// for every group in scope of `question`, in group order, keyed by the
// brand id's decimal text: {"mention", "rec", "brandRec", "modelMention",
// "modelRec", "ownTone", "targetLinks", "cite", "byLine"}, where "byLine"
// maps each question line that belongs to the brand (decimal text) to the
// same figures without "byLine". A sample whose "state" is not "done" gets
// an empty object per brand. `row` is the payload row ("state", "claims"
// JSON text, "known", "links"), `snap` the sample's snapshot ("sites",
// "entities"), `groups` memberships(snap). A missing key that a figure needs
// raises KeyError; malformed JSON text ValueError; a claim or line list that
// is no list TypeError.
Json metrics(const Json& row, const Json& snap, const Json& question, const Groups& groups);

}  // namespace tav::portfolio
