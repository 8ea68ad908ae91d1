// The "bulk" and "portfolio" actions through the real kestrow program on a
// free port with a fresh data directory: a catalogue file previewed, imported
// and imported again, a unit tree with a refused cycle, and the demo project's
// refusals; and the largest legal catalogue file imported while another
// client keeps writing.
#include <gtest/gtest.h>

#include <future>

#include "base/json.h"
#include "catalog/bulk.h"
#include "catalog/testing/xlsx.h"
#include "server/testing/kestrow_process.h"
#include "tests/support/testing.h"

namespace tav::testing {
namespace {

// The reply of an action that must succeed.
Json ok(Workspace& s, const std::string& action, const Json& body) {
  auto [status, reply] = s.act(action, json::dump(body));
  EXPECT_EQ(status, 200) << action << " " << reply;
  return reply;
}

// The status and error text of a refused action.
std::pair<int, std::string> refused(Workspace& s, const std::string& action, const Json& body) {
  auto [status, reply] = s.act(action, json::dump(body));
  return {status, reply.is_object() ? reply.value("error", "") : reply.dump()};
}

std::int64_t count(Workspace& s, const std::string& sql) {
  const Json r = s.rows(sql);
  return r.empty() ? -1 : r[0].front().get<std::int64_t>();
}

TEST(PortfolioAndBulkProcess, CatalogueImportUnitTreeAndDemoRefusals) {
  Workspace s;
  ASSERT_TRUE(s.started) << s.proc->err();
  const Json p = ok(s, "project", Json{{"name", "监控"}, {"brand", "本牌"}})["id"];
  const std::string of_p = " WHERE p=" + p.dump();

  const std::string file = "Product line,Assignment,Brand,Product models,Aliases\n"
                           "旗舰,我方,本牌,X1,x one|X-1\n"
                           "旗舰,竞品,对手,R1,\n";
  Json bulk{{"kind", "catalog"}, {"p", p}, {"preview", true}, {"content", base64(file)}, {"name", "目录.csv"}};
  const Json preview = ok(s, "bulk", bulk);
  EXPECT_EQ(preview["count"], 2);
  EXPECT_EQ(preview["headers"], Json::array({"产品线", "归属", "品牌", "产品型号", "别名"}));
  EXPECT_EQ(preview["preview"][0]["别名"], "x one|X-1");
  EXPECT_EQ(count(s, "SELECT count(*) FROM line" + of_p), 0);
  bulk["preview"] = false;
  EXPECT_EQ(ok(s, "bulk", bulk), preview);
  EXPECT_EQ(count(s, "SELECT count(*) FROM line" + of_p), 1);
  const std::int64_t entities = count(s, "SELECT count(*) FROM entity" + of_p);
  EXPECT_EQ(entities, 4);  // the project's brand, X1, the rival brand and R1
  ok(s, "bulk", bulk);
  EXPECT_EQ(count(s, "SELECT count(*) FROM entity" + of_p), entities);
  EXPECT_EQ(refused(s, "bulk", Json{{"kind", "catalog"}, {"p", p}, {"content", "YQ"}, {"name", "a.csv"}}),
            (std::pair<int, std::string>{400, "文件内容无法读取"}));

  const Json top = ok(s, "portfolio", Json{{"p", p}, {"kind", "unit"}, {"name", "集团"}})["id"];
  const Json child = ok(s, "portfolio", Json{{"p", p}, {"kind", "unit"}, {"name", "事业部"}, {"parent", top}})["id"];
  EXPECT_EQ(refused(s, "portfolio", Json{{"p", p}, {"kind", "unit"}, {"id", top}, {"name", "集团"}, {"parent", child}}),
            (std::pair<int, std::string>{400, "组织层级不能形成循环"}));
  EXPECT_EQ(refused(s, "portfolio", Json{{"p", p}, {"kind", "unit"}, {"name", "集团"}}),
            (std::pair<int, std::string>{409, "同一对象已经存在，或关联对象无效"}));
  EXPECT_EQ(count(s, "SELECT count(*) FROM org_unit WHERE owner=" + p.dump()), 2);

  // The demo project, seeded at start-up, refuses both actions.
  const std::int64_t demo = count(s, "SELECT id FROM project WHERE demo=1 ORDER BY id LIMIT 1");
  ASSERT_GT(demo, 0);
  const std::string read_only = "演示项目为只读，请创建自己的监控项目";
  EXPECT_EQ(refused(s, "portfolio", Json{{"p", demo}, {"kind", "unit"}, {"name", "单元"}}),
            (std::pair<int, std::string>{400, read_only}));
  bulk["p"] = demo;
  EXPECT_EQ(refused(s, "bulk", bulk), (std::pair<int, std::string>{400, read_only}));
  EXPECT_EQ(count(s, "SELECT count(*) FROM org_unit WHERE owner=" + p.dump()), 2);
}

TEST(PortfolioAndBulkProcess, LargestCatalogueImportLeavesOtherWritersRunning) {
  Workspace s;
  ASSERT_TRUE(s.started) << s.proc->err();
  const Json p = ok(s, "project", Json{{"name", "监控"}, {"brand", "本牌"}})["id"];
  // 500 rows filling the file limit, each merging its own aliases into one
  // brand that already exists.
  std::string file = "产品线,归属,品牌,产品型号,别名\n";
  const std::size_t row_bytes = (bulk::MAX_FILE_BYTES - file.size()) / 500 - 2;
  int aliases = 0;
  for (int r = 0; r < 500; ++r) {
    std::string row = "旗舰,竞品,对手,,";
    while (row.size() + 9 < row_bytes) row += "a" + std::to_string(1000000 + aliases++) + "|";
    file += row + "\n";
  }
  ASSERT_LE(file.size(), bulk::MAX_FILE_BYTES);
  ok(s, "bulk", Json{{"kind", "catalog"}, {"p", p}, {"content", base64("产品线,归属,品牌,产品型号,别名\n旗舰,竞品,对手,,x\n")},
                     {"name", "目录.csv"}});

  auto import = std::async(std::launch::async, [&] {
    return s.act("bulk", json::dump(Json{{"kind", "catalog"}, {"p", p}, {"content", base64(file)}, {"name", "目录.csv"}}));
  });
  int posts = 0;
  do {
    auto [status, reply] = s.act("post", json::dump(Json{{"p", p}, {"title", "同时写入 " + std::to_string(posts)}}));
    EXPECT_EQ(status, 200) << reply;
    ++posts;
  } while (import.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready);
  auto [status, reply] = import.get();
  ASSERT_EQ(status, 200) << reply;
  EXPECT_EQ(reply["count"], 500);
  EXPECT_EQ(count(s, "SELECT count(*) FROM article WHERE p=" + p.dump()), posts);
  EXPECT_EQ(count(s, "SELECT json_array_length(aliases) FROM entity WHERE name='对手' AND p=" + p.dump()),
            aliases + 1);
}

}  // namespace
}  // namespace tav::testing
