// tav::portfolio::attach — copies a company's organisation portfolio into a
// catalogue snapshot. Called by the catalogue snapshot builder and the
// portfolio demo data; reads only, on the caller's connection and transaction.
#pragma once
#include "base/json.h"
#include "store/db.h"

namespace tav::portfolio {

// Gives every entity record of `items` (the owner's catalogue entity mappings)
// the lists "brands" (its parent, then further brands of model_brand) and
// "lines" (its line, then further lines of model_line and brand_line), each id
// once, replacing earlier values in place; links of entities not in `items`
// are skipped. Returns the owner's organisation units in ascending id, each
// {"id", "name", "parent", "brands", "lines"} with ascending ids. Database
// errors reach the caller.
Json attach(db::Conn& c, const Json& owner, Json& items);

}  // namespace tav::portfolio
