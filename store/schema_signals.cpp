// Schema text of the alert signals: the alert rule and group states, event
// links and article complaint hints. Run by tav::db::initialize.
#include "store/schema.h"

namespace tav::signals {

const std::string SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS alert_rule(p INTEGER PRIMARY KEY REFERENCES project,enabled INT,min_n INT,threshold INT,days INT,cooldown INT);
CREATE TABLE IF NOT EXISTS alert_state(p INT,entity INT,above INT,last INT,event INT,PRIMARY KEY(p,entity));
CREATE TABLE IF NOT EXISTS event_sample(event INT REFERENCES event,sample INT REFERENCES sample,PRIMARY KEY(event,sample));
CREATE TABLE IF NOT EXISTS alert_topic_state(p INTEGER,entity INTEGER,topic TEXT,above INTEGER,last INTEGER,event INTEGER,PRIMARY KEY(p,entity,topic));
CREATE TABLE IF NOT EXISTS article_hint(article INTEGER PRIMARY KEY REFERENCES article,quote TEXT,object TEXT);
)SQL";

}  // namespace tav::signals
