// Test support for stored answers and watches (see rows.h).
#include "analysis/testing/rows.h"

#include "base/clock.h"
#include "catalog/catalog.h"
#include "demo/testing/demo_db.h"

namespace tav::testing {

// Gives tests a database emptied of demo data, a clock they control, and helpers that insert one
// row each. Every insert runs inside a write callback and hands the new row id back through Json,
// so an id from one helper can be passed to the next: entities and questions hang on a project,
// and a sample joins a job to a question.
void RowsTest::SetUp() {
  CatalogTest::SetUp();
  remove_demo();  // counts and ids below cover whole tables
  // The lambda reads now_ at each call, so a test moves time by assigning to it; seconds become
  // nanoseconds here.
  clock::set_for_test([this] { return now_ * 1'000'000'000; });
}

// The installed clock captures this fixture, so it must be gone before the fixture is destroyed.
void RowsTest::TearDown() { clock::set_for_test(nullptr); }

std::int64_t RowsTest::entity(std::int64_t p, const std::string& name, const std::string& aliases, Json parent,
                              int active, const std::string& kind) {
  return write([&](db::Conn& c) {
           return Json(c.execute("INSERT INTO entity(p,kind,side,name,parent,aliases,active) VALUES(?,?,?,?,?,?,?)",
                                 {p, kind, "own", name, parent, aliases, active})
                           .lastrowid());
         })
      .get<std::int64_t>();
}

std::int64_t RowsTest::question(std::int64_t p, const std::string& body) {
  return write([&](db::Conn& c) {
           // The body is stored as norm unchanged, without folding.
           return Json(c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,?,?,?,?,?)",
                                 {p, body, body, "[]", "[]", "通用"})
                           .lastrowid());
         })
      .get<std::int64_t>();
}

std::int64_t RowsTest::job(std::int64_t p, Json snapshot) {
  return write([&](db::Conn& c) {
           if (snapshot.is_null()) snapshot = catalog::snapshot(c, p);
           // The token comes from the row count: t0 for the first job, t1 for the second. Deleting
           // a job between calls would repeat one.
           auto token = "t" + std::to_string(db::rows(c, "SELECT id FROM job").size());
           return Json(c.execute("INSERT INTO job(p,name,token,created,config,snapshot) VALUES(?,?,?,?,?,?)",
                                 {p, "job", token, now_, "{}", db::dump(snapshot)})
                           .lastrowid());
         })
      .get<std::int64_t>();
}

std::int64_t RowsTest::sample(std::int64_t j, std::int64_t q, const std::string& claims, std::int64_t at,
                              const std::string& state, const std::string& body) {
  return write([&](db::Conn& c) {
           // Counts samples of all jobs, so rounds run on across jobs and questions instead of
           // restarting at 0.
           auto round = db::rows(c, "SELECT id FROM sample").size();
           return Json(c.execute("INSERT INTO sample(job,q,platform,model,round,due,state,config,at,claims,body) "
                                 "VALUES(?,?,?,?,?,?,?,?,?,?,?)",
                                 {j, q, "deepseek", "m", round, 0, state, "{}", at, claims, body})
                           .lastrowid());
         })
      .get<std::int64_t>();
}

Json RowsTest::claim(std::int64_t entity, const std::string& tone, const std::string& topic) {
  return Json{{"id", entity}, {"tone", tone}, {"topic", topic}};
}

}  // namespace tav::testing
