/*
 * Prepares the database a report benchmark reads: first a root with a single project, then a
 * catalogue of the asked size under a project id such as the first step returns. Names, kinds and
 * links are derived from the loop index, so the same sizes plant the same pattern of rows. The
 * second step writes through the caller's connection.
 */
#include "views/testing/report_workspace.h"

#include "catalog/catalog.h"
#include "demo/testing/demo_db.h"

namespace tav::testing {

std::int64_t bench_project(const std::filesystem::path& root) {
  db::set_root(root);
  db::initialize();
  remove_demo();
  return catalog::project_create(Json{{"name", "基准项目"}, {"brand", "阿尔法"}})["id"].get<std::int64_t>();
}

PlantedCatalogue plant_catalogue(db::Conn& c, std::int64_t p, int entities, int sites, int questions,
                                 const std::string& targets) {
  std::vector<std::int64_t> lines;
  for (int i = 0; i < 6; ++i)
    lines.push_back(c.execute("INSERT INTO line(p,name) VALUES(?,?)", {p, "产品线" + std::to_string(i)}).lastrowid());
  // The two remainders mix kind and side: entities 0 to 3 are an own brand, a rival model, an own
  // model and a rival brand.
  for (int i = 0; i < entities; ++i)
    c.execute("INSERT INTO entity(p,kind,side,name,line) VALUES(?,?,?,?,?)",
              {p, i % 3 ? "model" : "brand", i % 2 ? "rival" : "own", "实体" + std::to_string(i),
               lines[static_cast<std::size_t>(i % 6)]});
  for (int i = 0; i < sites; ++i)
    c.execute("INSERT INTO site(p,url,type,owner,target,period,due) VALUES(?,?,'page','我方',?,86400,0)",
              {p, "https://site" + std::to_string(i) + ".example/", i % 2});
  PlantedCatalogue out;
  for (int i = 0; i < questions; ++i)
    out.questions.push_back(
        c.execute("INSERT INTO question(p,body,norm,lines,targets,tag) VALUES(?,?,?,?,?,'开放选型题')",
                  {p, "哪款会议设备更适合中型会议室？" + std::to_string(i), "q" + std::to_string(i),
                   db::dump(Json{lines[static_cast<std::size_t>(i % 6)]}), targets})
            .lastrowid());
  c.execute("INSERT INTO account(id,name,kind,base,models,limits,prices) VALUES(1,'a','deepseek','','[\"m\"]',"
            "'{\"concurrency\":2}','{}')");
  // Taken after the inserts, so that the text covers the rows planted above.
  out.snapshot = db::dump(catalog::snapshot(c, p));
  return out;
}

}  // namespace tav::testing
