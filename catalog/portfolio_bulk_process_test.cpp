// The "bulk" and "portfolio" actions through the real kestrow program on a
// free port with a fresh data directory: a catalogue file previewed, imported
// and imported again, a unit tree with a refused cycle, and the demo project's
// refusals.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "base/json.h"
#include "catalog/testing/xlsx.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

using Hdrs = std::vector<std::pair<std::string, std::string>>;

class Server {
 public:
  Server() {
    proc = std::make_unique<Kestrow>(std::vector<std::string>{"--port", "0"},
                                     std::map<std::string, std::optional<std::string>>{
                                         {"ZELKOR_DATA", (dir.path() / "data").string()},
                                         {"HOME", dir.path().string()}});
    started = proc->wait_started();
  }
  HttpReply post(const std::string& action, const Json& body) {
    const std::string text = json::dump(body);
    return http(proc->port(), request("POST", "/api/" + action,
                                      Hdrs{{"X-ZELKOR", "1"}, {"Content-Length", std::to_string(text.size())}}, text));
  }
  Json ok(const std::string& action, const Json& body) {
    HttpReply r = post(action, body);
    EXPECT_EQ(r.status, 200) << action << " " << r.body;
    return json::parse(r.body);
  }
  std::pair<int, std::string> refused(const std::string& action, const Json& body) {
    HttpReply r = post(action, body);
    return {r.status, json::parse(r.body).value("error", "")};
  }
  // The first column of a query's first row, read beside the running server.
  std::int64_t count(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2((dir.path() / "data" / "monitor.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  TempDir dir;
  std::unique_ptr<Kestrow> proc;
  bool started = false;
};

TEST(PortfolioAndBulkProcess, CatalogueImportUnitTreeAndDemoRefusals) {
  Server s;
  ASSERT_TRUE(s.started) << s.proc->err();
  const Json p = s.ok("project", Json{{"name", "监控"}, {"brand", "本牌"}})["id"];

  const std::string file = "Product line,Assignment,Brand,Product models,Aliases\n"
                           "旗舰,我方,本牌,X1,x one|X-1\n"
                           "旗舰,竞品,对手,R1,\n";
  Json bulk{{"kind", "catalog"}, {"p", p}, {"preview", true}, {"content", base64(file)}, {"name", "目录.csv"}};
  const Json preview = s.ok("bulk", bulk);
  EXPECT_EQ(preview["count"], 2);
  EXPECT_EQ(preview["headers"], Json::array({"产品线", "归属", "品牌", "产品型号", "别名"}));
  EXPECT_EQ(preview["preview"][0]["别名"], "x one|X-1");
  EXPECT_EQ(s.count("SELECT count(*) FROM line"), 0);
  bulk["preview"] = false;
  EXPECT_EQ(s.ok("bulk", bulk), preview);
  EXPECT_EQ(s.count("SELECT count(*) FROM line"), 1);
  const std::int64_t entities = s.count("SELECT count(*) FROM entity");
  EXPECT_EQ(entities, 4);  // the project's brand, X1, the rival brand and R1
  s.ok("bulk", bulk);
  EXPECT_EQ(s.count("SELECT count(*) FROM entity"), entities);
  EXPECT_EQ(s.refused("bulk", Json{{"kind", "catalog"}, {"p", p}, {"content", "YQ"}, {"name", "a.csv"}}),
            (std::pair<int, std::string>{400, "文件内容无法读取"}));

  const Json top = s.ok("portfolio", Json{{"p", p}, {"kind", "unit"}, {"name", "集团"}})["id"];
  const Json child = s.ok("portfolio", Json{{"p", p}, {"kind", "unit"}, {"name", "事业部"}, {"parent", top}})["id"];
  EXPECT_EQ(s.refused("portfolio", Json{{"p", p}, {"kind", "unit"}, {"id", top}, {"name", "集团"}, {"parent", child}}),
            (std::pair<int, std::string>{400, "组织层级不能形成循环"}));
  EXPECT_EQ(s.refused("portfolio", Json{{"p", p}, {"kind", "unit"}, {"name", "集团"}}),
            (std::pair<int, std::string>{409, "同一对象已经存在，或关联对象无效"}));
  EXPECT_EQ(s.count("SELECT count(*) FROM org_unit"), 2);

  // The demo project, seeded at start-up, refuses both actions.
  const std::int64_t demo = s.count("SELECT id FROM project WHERE demo=1 ORDER BY id LIMIT 1");
  ASSERT_GT(demo, 0);
  const std::string read_only = "演示项目为只读，请创建自己的监控项目";
  EXPECT_EQ(s.refused("portfolio", Json{{"p", demo}, {"kind", "unit"}, {"name", "单元"}}),
            (std::pair<int, std::string>{400, read_only}));
  bulk["p"] = demo;
  EXPECT_EQ(s.refused("bulk", bulk), (std::pair<int, std::string>{400, read_only}));
  EXPECT_EQ(s.count("SELECT count(*) FROM org_unit"), 2);
}

}  // namespace
}  // namespace tav::testing
