// The quick-run action: one to five ad-hoc questions on one model version,
// made into a one-round plan and stored through save_plan, or priced only
// (a preview) under a savepoint that is rolled back.
#include "base/errors.h"
#include "base/request.h"
#include "catalog/catalog.h"
#include "sampling/plan.h"

namespace tav::plan {

Json quick(const Json& d) {
  // A project that is not set is made from the request.
  const Json& given = request::set_id(json::get(d, "p"));
  const Json& account_id = request::checked_id(request::need(d, "account"));
  const Json& items = json::get(d, "items");
  if (!items.is_array() || items.empty() || items.size() > 5) throw ValueError("请输入 1 至 5 道问题");
  const std::string token = "quick-" + db::text(json::get(d, "token"), TOKEN_LIMIT);

  return db::db(true, [&](db::Conn& c) -> Json {
    // Across projects: a repeated token returns its job before anything
    // else is read, previews included.
    if (auto row = c.execute("SELECT p,id FROM job WHERE token=?", {token}).fetchone())
      return {{"project", (*row)["p"]}, {"id", (*row)["id"]}};
    Json account = db::one(c, "SELECT paused FROM account WHERE id=?", {account_id});
    if (json::truthy(account["paused"]))
      throw ValueError("该连接已暂停。请修正模型后测试，有排队任务时请在模型连接中手动恢复。");

    const bool preview = json::get(d, "preview") == Json(true);
    if (preview) c.execute("SAVEPOINT quick_preview");
    const Json pid = json::truthy(given) ? given : Json(catalog::add_project(c, d));
    db::writable(c, pid);
    Json ids = catalog::add_questions(c, pid, Json::array(), Json::array(), "开放选型题", items);

    Json group = {{"account", account_id},
                  {"models", Json::array({request::need(d, "model")})},
                  {"mode", "fixed"},
                  {"net", request::value_or(d, "net", "off")},
                  {"think", request::value_or(d, "think", "default")}};
    Json plan = {{"p", pid},
                 {"name", QUICK_NAME},
                 {"questions", ids},
                 {"groups", Json::array({group})},
                 {"budget", request::value_or(d, "budget", 0)},
                 {"token", token}};
    if (preview) {
      Json summary = save_plan(c, plan, false);
      // Removes the project and questions this request made.
      c.execute("ROLLBACK TO quick_preview");
      c.execute("RELEASE quick_preview");
      return summary;
    }
    Json ans = save_plan(c, plan, true);
    ans["project"] = pid;
    return ans;
  });
}

}  // namespace tav::plan
