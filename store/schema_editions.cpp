// Schema text of the editions module: company grouping, entity profiles and
// history, editions, schedules, site scopes and links, event facts and
// connection test results. Run by tav::db::initialize.
#include "store/schema.h"

namespace tav::editions {

// Tables keyed by a site, entity, event or project hold at most one row for it, so a second value
// must update or replace the first. A new revision of an edition is a new row under the same name,
// and UNIQUE(p,name,revision) refuses a repeated number. With foreign keys enforced, deleting a
// site takes its site_match_scope row along, but a site_entity row blocks the delete until it is
// removed. catalog_history.entity and probe_result.account carry no REFERENCES, so those records
// neither block a delete nor vanish with the entity or account.
const std::string SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS company_name(owner INTEGER PRIMARY KEY REFERENCES project,name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS company_project(p INTEGER PRIMARY KEY REFERENCES project, owner INTEGER NOT NULL REFERENCES project);
CREATE TABLE IF NOT EXISTS entity_profile(entity INTEGER PRIMARY KEY REFERENCES entity,series TEXT NOT NULL,url TEXT NOT NULL,availability TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS catalog_history(id INTEGER PRIMARY KEY,owner INTEGER NOT NULL,at INTEGER NOT NULL,entity INTEGER NOT NULL,before TEXT NOT NULL,after TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS edition(id INTEGER PRIMARY KEY,p INTEGER NOT NULL REFERENCES project,name TEXT NOT NULL,revision INTEGER NOT NULL,questions TEXT NOT NULL,created INTEGER NOT NULL,UNIQUE(p,name,revision));
CREATE TABLE IF NOT EXISTS schedule(id INTEGER PRIMARY KEY,p INTEGER NOT NULL REFERENCES project,template TEXT NOT NULL,token TEXT NOT NULL,period INTEGER NOT NULL,next_due INTEGER NOT NULL,offset INTEGER NOT NULL,last_job INTEGER REFERENCES job,paused INTEGER NOT NULL DEFAULT 0,error TEXT NOT NULL DEFAULT '',UNIQUE(p,token));
CREATE TABLE IF NOT EXISTS site_match_scope(site INTEGER PRIMARY KEY REFERENCES site ON DELETE CASCADE,scope TEXT NOT NULL CHECK(scope IN ('page','path','domain')));
CREATE TABLE IF NOT EXISTS site_entity(site INTEGER PRIMARY KEY REFERENCES site,entity INTEGER NOT NULL REFERENCES entity);
CREATE TABLE IF NOT EXISTS event_fact(event INTEGER PRIMARY KEY REFERENCES event,fact TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS probe_result(id INTEGER PRIMARY KEY,account INTEGER NOT NULL,at INTEGER NOT NULL,model TEXT NOT NULL,net TEXT NOT NULL,think TEXT NOT NULL,actual TEXT NOT NULL,observed TEXT NOT NULL,error TEXT NOT NULL);
)SQL";

}  // namespace tav::editions
