// The base schema: the core tables, indexes, identities and binding triggers
// that every subsystem shares. Only initialize() runs it, as the first part
// of the one start-up script.
#include "store/db.h"

namespace tav::db {

namespace {

// Sets the judge connection of the judge tasks `which` selects (SQL on
// judge_task's columns): the follow-up judge of an extension sample, else
// the job's frozen policy when the key is present (even null), else the
// project's judge. A configuration that is no JSON gives null instead of an
// error, so one bad row never stops a write or the claim. The column has no
// declared type: the id is kept as the configuration holds it.
std::string route_judges(const std::string& which) {
  // The subquery is correlated: it reads the sample, job and project behind each judge_task row
  // being updated. The order of the CASE branches matters, because json_extract raises an error on
  // malformed text, so each json_valid test must come before the first read of that configuration.
  // json_type tells a missing key (SQL NULL) from a key holding null (the text 'null'), which
  // json_extract could not. With project judge 3, a job policy whose connection id is 7 gives 7, a
  // judgePolicy of null gives NULL, and a configuration without the key gives 3. The closing
  // semicolon lets the text stand in a trigger body.
  return "UPDATE judge_task SET judge=(SELECT CASE WHEN NOT json_valid(s.config) THEN NULL"
         " WHEN json_extract(s.config,'$.purpose')='extension' THEN json_extract(s.config,"
         "'$.followupJudge.connection.id') WHEN NOT json_valid(j.config) THEN NULL"
         " WHEN json_type(j.config,'$.judgePolicy') IS NOT NULL THEN json_extract(j.config,"
         "'$.judgePolicy.connection.id') ELSE p.judge END FROM sample s JOIN job j ON j.id=s.job"
         " JOIN project p ON p.id=j.p WHERE s.id=judge_task.sample) WHERE " +
         which + ";";
}

}  // namespace

// The condition 1 is true for each row, so this statement recomputes the judge of the whole
// judge_task table. The triggers at the end of SCHEMA act only on later inserts and updates; rows
// stored before those triggers existed get their judge from a statement like this one. The result
// depends only on the current configurations and the project's judge, so running it again without
// changes to them gives the same values. It needs the judge column to be there already, and it
// sets no other column, so state, error and due stay as they are.
const std::string JUDGE_ROUTES = route_judges("1");

// The script can run at each start: IF NOT EXISTS keeps existing objects and INSERT OR IGNORE
// keeps identities already drawn. For the same reason, editing a definition here does not alter a
// table or trigger that a database already has. SQLite treats NULLs in a unique index as distinct,
// so entity_unique folds a missing parent or line to 0; otherwise two equal brands without a
// parent could both be stored. The four judge_route triggers cover the inputs of route_judges: a
// new task, a sample's job or configuration, a job's configuration and a project's judge. A new
// input to that rule needs a trigger too.
const std::string SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS credential_commit(id INTEGER PRIMARY KEY CHECK(id=1),filename TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS entity_match_rule(entity INTEGER PRIMARY KEY REFERENCES entity,phrases TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS project(id INTEGER PRIMARY KEY,name TEXT NOT NULL,brand TEXT NOT NULL,demo INT DEFAULT 0,judge INT,judge_model TEXT DEFAULT '',created INT NOT NULL);
CREATE TABLE IF NOT EXISTS line(id INTEGER PRIMARY KEY,p INT NOT NULL REFERENCES project,name TEXT NOT NULL,UNIQUE(p,name));
CREATE TABLE IF NOT EXISTS entity(id INTEGER PRIMARY KEY,p INT NOT NULL REFERENCES project,kind TEXT NOT NULL,side TEXT NOT NULL,name TEXT NOT NULL,parent INT REFERENCES entity,line INT REFERENCES line,aliases TEXT NOT NULL DEFAULT '[]',active INT DEFAULT 1);
CREATE UNIQUE INDEX IF NOT EXISTS entity_unique ON entity(p,kind,side,name,coalesce(parent,0),coalesce(line,0));
CREATE TABLE IF NOT EXISTS question(id INTEGER PRIMARY KEY,p INT NOT NULL REFERENCES project,body TEXT NOT NULL,norm TEXT NOT NULL,lines TEXT NOT NULL,targets TEXT NOT NULL,tag TEXT NOT NULL,UNIQUE(p,norm));
CREATE TABLE IF NOT EXISTS account(id INTEGER PRIMARY KEY,name TEXT NOT NULL,kind TEXT NOT NULL,base TEXT NOT NULL,models TEXT NOT NULL,limits TEXT NOT NULL,prices TEXT NOT NULL,failures INT DEFAULT 0,paused INT DEFAULT 0,not_before REAL DEFAULT 0,last_call REAL DEFAULT 0);
CREATE TABLE IF NOT EXISTS workspace_identity(id INTEGER PRIMARY KEY CHECK(id=1),identity TEXT NOT NULL);
INSERT OR IGNORE INTO workspace_identity VALUES(1,lower(hex(randomblob(16))));
CREATE TABLE IF NOT EXISTS account_binding(account INTEGER PRIMARY KEY REFERENCES account ON DELETE CASCADE,identity TEXT NOT NULL);
INSERT OR IGNORE INTO account_binding SELECT id,lower(hex(randomblob(16))) FROM account;
CREATE TRIGGER IF NOT EXISTS account_binding_insert AFTER INSERT ON account BEGIN INSERT OR REPLACE INTO account_binding VALUES(NEW.id,lower(hex(randomblob(16)))); END;
CREATE TRIGGER IF NOT EXISTS account_binding_change AFTER UPDATE OF kind,base ON account WHEN OLD.kind<>NEW.kind OR OLD.base<>NEW.base BEGIN UPDATE account_binding SET identity=lower(hex(randomblob(16))) WHERE account=NEW.id; END;
CREATE TABLE IF NOT EXISTS job(id INTEGER PRIMARY KEY,p INT NOT NULL REFERENCES project,name TEXT NOT NULL,token TEXT NOT NULL,created INT NOT NULL,paused INT DEFAULT 0,config TEXT NOT NULL,snapshot TEXT NOT NULL,UNIQUE(p,token));
CREATE TABLE IF NOT EXISTS sample(id INTEGER PRIMARY KEY,job INT NOT NULL REFERENCES job,q INT NOT NULL REFERENCES question,account INT NOT NULL DEFAULT 0,platform TEXT NOT NULL,model TEXT NOT NULL,round INT NOT NULL,due INT NOT NULL,state TEXT NOT NULL,config TEXT NOT NULL,at INT,actual TEXT DEFAULT '',answer TEXT DEFAULT '',body TEXT DEFAULT '',refs TEXT DEFAULT '[]',known INT DEFAULT 0,claims TEXT DEFAULT '[]',info TEXT DEFAULT '{}',error TEXT DEFAULT '',channel TEXT DEFAULT 'api',UNIQUE(job,q,account,model,round));
CREATE TABLE IF NOT EXISTS attempt(id INTEGER PRIMARY KEY,sample INT NOT NULL REFERENCES sample,started INT NOT NULL,ended INT,state TEXT NOT NULL,detail TEXT DEFAULT '');
CREATE TABLE IF NOT EXISTS audit(id INTEGER PRIMARY KEY,sample INT NOT NULL REFERENCES sample,at INT NOT NULL,method TEXT NOT NULL,before TEXT NOT NULL,after TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS site(id INTEGER PRIMARY KEY,p INT NOT NULL REFERENCES project,url TEXT NOT NULL,type TEXT NOT NULL,owner TEXT NOT NULL,target INT NOT NULL,subdomains INT DEFAULT 0,line INT REFERENCES line,period INT NOT NULL,due INT NOT NULL,busy INT DEFAULT 0,UNIQUE(p,url,type));
CREATE TABLE IF NOT EXISTS visit(id INTEGER PRIMARY KEY,site INT NOT NULL REFERENCES site,at INT NOT NULL,status INT NOT NULL,final TEXT NOT NULL,title TEXT NOT NULL,body TEXT NOT NULL,digest TEXT NOT NULL,change TEXT NOT NULL,chain TEXT NOT NULL,error TEXT NOT NULL,omitted INT NOT NULL DEFAULT 0,guess TEXT NOT NULL DEFAULT '',reasons TEXT NOT NULL DEFAULT '',channel TEXT NOT NULL DEFAULT '',declared TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS event(id INTEGER PRIMARY KEY,p INT NOT NULL REFERENCES project,title TEXT NOT NULL,status TEXT DEFAULT '待核对',note TEXT DEFAULT '',created INT NOT NULL,updated INT NOT NULL);
CREATE TABLE IF NOT EXISTS article(id INTEGER PRIMARY KEY,p INT NOT NULL REFERENCES project,event INT REFERENCES event,site INT REFERENCES site,title TEXT NOT NULL,url TEXT NOT NULL,body TEXT NOT NULL,dedup TEXT NOT NULL,at INT NOT NULL,published TEXT NOT NULL,sentiment TEXT NOT NULL,entity TEXT NOT NULL,UNIQUE(p,dedup));
CREATE TABLE IF NOT EXISTS judge_task(sample INTEGER PRIMARY KEY REFERENCES sample,state TEXT NOT NULL,error TEXT NOT NULL DEFAULT '',due REAL NOT NULL DEFAULT 0,judge);
CREATE INDEX IF NOT EXISTS judge_pending ON judge_task(state,sample);
CREATE INDEX IF NOT EXISTS judge_due ON judge_task(state,due,sample);
CREATE INDEX IF NOT EXISTS judge_claim ON judge_task(state,judge,due,sample);
CREATE INDEX IF NOT EXISTS queued ON sample(state,due,account);
CREATE INDEX IF NOT EXISTS sample_account_queue ON sample(account,state,due,id);
CREATE INDEX IF NOT EXISTS sample_job ON sample(job,id);
CREATE INDEX IF NOT EXISTS attempt_sample ON attempt(sample);
CREATE INDEX IF NOT EXISTS visits ON visit(site,id);
CREATE INDEX IF NOT EXISTS articles ON article(p,at);
)SQL" + std::string("CREATE TRIGGER IF NOT EXISTS judge_route_task AFTER INSERT ON judge_task BEGIN ") +
                           route_judges("sample=NEW.sample") +
                           " END;\nCREATE TRIGGER IF NOT EXISTS judge_route_sample AFTER UPDATE OF job,config ON sample BEGIN " +
                           route_judges("sample=NEW.id") +
                           " END;\nCREATE TRIGGER IF NOT EXISTS judge_route_job AFTER UPDATE OF config ON job BEGIN " +
                           route_judges("sample IN (SELECT id FROM sample WHERE job=NEW.id)") +
                           " END;\nCREATE TRIGGER IF NOT EXISTS judge_route_project AFTER UPDATE OF judge ON project BEGIN " +
                           route_judges("sample IN (SELECT s.id FROM sample s JOIN job j ON j.id=s.job WHERE j.p=NEW.id)") +
                           " END;\n";

}  // namespace tav::db
