// Schema text of the organisation portfolio: units, their brand and line
// links, the entity link tables and the demo marker. Run by
// tav::db::initialize.
#include "store/schema.h"

namespace tav::portfolio {

const std::string SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS org_unit(id INTEGER PRIMARY KEY,owner INTEGER NOT NULL REFERENCES project,parent INTEGER REFERENCES org_unit,name TEXT NOT NULL,UNIQUE(owner,name));
CREATE TABLE IF NOT EXISTS unit_brand(unit INTEGER REFERENCES org_unit,brand INTEGER REFERENCES entity,PRIMARY KEY(unit,brand));
CREATE TABLE IF NOT EXISTS unit_line(unit INTEGER REFERENCES org_unit,line INTEGER REFERENCES line,PRIMARY KEY(unit,line));
CREATE TABLE IF NOT EXISTS brand_line(brand INTEGER REFERENCES entity,line INTEGER REFERENCES line,PRIMARY KEY(brand,line));
CREATE TABLE IF NOT EXISTS model_brand(model INTEGER REFERENCES entity,brand INTEGER REFERENCES entity,PRIMARY KEY(model,brand));
CREATE TABLE IF NOT EXISTS model_line(model INTEGER REFERENCES entity,line INTEGER REFERENCES line,PRIMARY KEY(model,line));
CREATE TABLE IF NOT EXISTS portfolio_seed(p INTEGER PRIMARY KEY REFERENCES project);
)SQL";

}  // namespace tav::portfolio
