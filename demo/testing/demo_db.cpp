// Test support for the demo modules (see demo_db.h).
#include "demo/testing/demo_db.h"

namespace tav::testing {

// The root is set first so that initialize() makes its database inside this test's own directory.
// The other helpers query that database, so they need both calls to have run.
void DemoDb::SetUp() {
  db::set_root(dir_.path());
  db::initialize();
}

Json DemoDb::rows(const std::string& sql, const db::Args& args) {
  return db::db(false, [&](db::Conn& c) { return db::rows(c, sql, args); });
}

// Takes the member that the first row's object iterates first, so a query that selects one column
// leaves no doubt. No rows gives an empty Json instead of indexing r[0].
Json DemoDb::value(const std::string& sql, const db::Args& args) {
  Json r = rows(sql, args);
  return r.empty() ? Json() : r[0].begin().value();
}

void DemoDb::exec(const std::string& script) {
  db::db(true, [&](db::Conn& c) { c.executescript(script); });
}

// Needs a demo project to exist, since without one value() hands back an empty Json, not a number.
std::int64_t DemoDb::pid() {
  return value("SELECT id FROM project WHERE demo=1 ORDER BY id LIMIT 1").get<std::int64_t>();
}

// The testing:: qualifier is needed: inside the class the bare name finds this member, which would
// call itself without end.
std::string DemoDb::demo_rows(const std::string& sample_columns) { return testing::demo_rows(sample_columns); }

std::string demo_rows(const std::string& sample_columns) {
  auto rows = [](const std::string& sql) { return db::db(false, [&](db::Conn& c) { return db::rows(c, sql); }); };
  // The id is pasted into the SQL as text, so an id of 1 makes the next line "(SELECT id FROM job
  // WHERE p=1)". Indexing [0] needs a demo project to be there.
  const std::string p = rows("SELECT id FROM project WHERE demo=1 ORDER BY id LIMIT 1")[0]["id"].dump();
  const std::string jobs = "(SELECT id FROM job WHERE p=" + p + ")";
  std::string out;
  // Each query adds one line of JSON, in this fixed order, so two dumps can be compared as plain
  // strings. The job columns are named one by one, which keeps other job columns out of the
  // comparison.
  for (const std::string& sql :
       {"SELECT * FROM project WHERE id=" + p, "SELECT * FROM company_name WHERE owner=" + p,
        "SELECT * FROM line WHERE p=" + p + " ORDER BY id", "SELECT * FROM entity WHERE p=" + p + " ORDER BY id",
        "SELECT * FROM entity_profile WHERE entity IN (SELECT id FROM entity WHERE p=" + p + ") ORDER BY entity",
        "SELECT * FROM question WHERE p=" + p + " ORDER BY id",
        "SELECT * FROM question_meta WHERE q IN (SELECT id FROM question WHERE p=" + p + ") ORDER BY q",
        "SELECT * FROM site WHERE p=" + p + " ORDER BY id",
        "SELECT id,p,name,token,created,paused FROM job WHERE p=" + p + " ORDER BY id",
        "SELECT " + sample_columns + " FROM sample WHERE job IN " + jobs + " ORDER BY id",
        "SELECT * FROM audit WHERE sample IN (SELECT id FROM sample WHERE job IN " + jobs + ") ORDER BY id",
        "SELECT * FROM visit WHERE site IN (SELECT id FROM site WHERE p=" + p + ") ORDER BY id",
        "SELECT * FROM content_change WHERE p=" + p, "SELECT * FROM event WHERE p=" + p + " ORDER BY id",
        "SELECT * FROM article WHERE p=" + p + " ORDER BY id"})
    out += db::dump(rows(sql)) + "\n";
  return out;
}

// No statement has a WHERE clause, so the listed tables are emptied whole, whoever wrote the rows.
// A table newly seeded with the demo has to be added here, ahead of the tables it refers to.
void remove_demo() {
  // Children before parents; samples before the dashboard rows that their
  // deletion marks gone.
  db::db(true, [](db::Conn& c) {
    c.executescript(
        "DELETE FROM event_sample;DELETE FROM audit;DELETE FROM content_change;DELETE FROM article;"
        "DELETE FROM event;DELETE FROM visit;DELETE FROM sample;DELETE FROM dashboard_sample;DELETE FROM job;"
        "DELETE FROM dashboard_job;DELETE FROM question_meta;DELETE FROM question;DELETE FROM site_entity;"
        "DELETE FROM site;DELETE FROM entity_profile;DELETE FROM unit_brand;DELETE FROM unit_line;"
        "DELETE FROM brand_line;DELETE FROM model_brand;DELETE FROM org_unit;DELETE FROM entity;DELETE FROM line;"
        "DELETE FROM company_name;DELETE FROM portfolio_seed;DELETE FROM project;");
  });
}

}  // namespace tav::testing
