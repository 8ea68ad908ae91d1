// The connection form (action "connection"): field checks before any lock,
// then the row write and the key change in one staged commit of the
// credential store.

#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/request.h"
#include "models/providers.h"
#include "store/credentials.h"

namespace tav::catalog {

using detail::value_or;

namespace {

struct Limit {
  const char* key;
  std::int64_t dflt, low, high;
};
// Both parts of the limits document, in document order around `pinned`.
constexpr Limit FIRST[] = {{"rpm", 30, 1, 10000}, {"concurrency", 1, 1, 8}, {"fail", 5, 1, 100}};
constexpr Limit SECOND[] = {{"qps", 0, 0, 1000},    {"tpm", 0, 0, 100000000}, {"window", 5, 1, 1440},
                            {"fail_rate", 0, 0, 100}, {"minimum", 10, 1, 1000000}};

bool kind_accepted(const Json& kind) {
  if (!kind.is_string()) return false;
  const auto& k = kind.get_ref<const std::string&>();
  if (k == "yuanbao_app") return false;  // answers are tested by hand in the app, never through a connection
  return k == "compatible" || k == "ollama" || providers::CHANNELS().contains(k);
}

using request::contains;

// The fields of the form, checked before anything is locked or opened.
struct Form {
  std::string name;
  std::string kind;
  Json models;
  std::string base;
  Json limits = Json::object();
  Json prices = Json::object();
  std::string key;
  bool clear = false;
};

Form check_form(const Json& d) {
  Form f;
  const Json kind = value_or(d, "kind", "compatible");
  if (!kind_accepted(kind)) throw ValueError("请选择支持的接口");
  f.kind = kind.get<std::string>();
  f.models = text_list(json::get(d, "models"), "模型版本", 160);
  if (f.models.empty() || f.models.size() > 30) throw ValueError("请填写 1 至 30 个模型版本 ID");
  f.base = endpoint(value_or(d, "base", ""), f.kind);
  for (const Limit& l : FIRST) f.limits[l.key] = db::num(value_or(d, l.key, l.dflt), l.low, l.high);
  const Json pinned = value_or(d, "pinned", Json::array());
  if (!pinned.is_array()) throw ValueError("固定版本必须是本连接已登记的模型 ID");
  Json kept = Json::array();
  for (const Json& id : pinned) {
    if (!id.is_string() || !contains(f.models, id)) throw ValueError("固定版本必须是本连接已登记的模型 ID");
    if (!contains(kept, id)) kept.push_back(id);
  }
  f.limits["pinned"] = std::move(kept);
  for (const Limit& l : SECOND) f.limits[l.key] = db::num(value_or(d, l.key, l.dflt), l.low, l.high);
  for (const char* key : detail::PRICE_KEYS) {
    const Json& v = json::get(d, key);
    if (v.is_null() || v == "") continue;
    f.prices[key] = detail::unit_price(v);
  }
  f.key = db::text(value_or(d, "key", ""), 4096, false);
  db::check_key_text(f.key);
  const Json clear = value_or(d, "clear_key", false);
  if (!clear.is_boolean() || (clear.get<bool>() && !f.key.empty()))
    throw ValueError("清空密钥与保存新密钥须分别操作");
  f.clear = clear.get<bool>();
  f.name = db::text(json::get(d, "name"), 120);
  // A name is shown and logged as it is: a line break or NUL would forge
  // lines, a bidirectional override would show it reversed.
  text::check_name(f.name, "连接名称");
  return f;
}

}  // namespace

Json account_save(const Json& d) {
  // An id that is not set saves a new connection.
  const Json& id = request::set_id(json::get(d, "id"));
  Form f = check_form(d);
  Json reply;
  db::account_transaction(f.key, f.clear, [&](db::Conn& c, db::KeyChange& change) {
    std::int64_t cid;
    Json old;  // the stored row of an edit
    if (json::truthy(id)) {
      cid = request::id(id);
      old = db::one(c, "SELECT * FROM account WHERE id=?", {cid});
      if (old["kind"] != f.kind || old["base"] != f.base)
        throw ValueError("接入地址或协议变更，请新增一个连接，历史任务保留原地址");
      c.execute("UPDATE account SET name=?,kind=?,base=?,models=?,limits=?,prices=? WHERE id=?",
                {f.name, f.kind, f.base, db::dump(f.models), db::dump(f.limits), db::dump(f.prices), cid});
    } else {
      auto ins = c.execute("INSERT INTO account(name,kind,base,models,limits,prices) VALUES(?,?,?,?,?,?)",
                           {f.name, f.kind, f.base, db::dump(f.models), db::dump(f.limits), db::dump(f.prices)});
      cid = ins.lastrowid();
    }
    if (!old.is_null()) {
      // Per-version prices and custom tariffs are kept by other actions; the
      // form carries them over and replaces only its own keys.
      const Json before = db::read(old["prices"], Json::object());
      const Json& by_model = json::get(before, "by_model");
      f.prices["by_model"] = by_model.is_null() ? Json::object() : by_model;
      if (before.is_object() && before.contains("tariff")) f.prices["tariff"] = before["tariff"];
    }
    const Json mode = value_or(d, "reason_mode", "included");
    if (!detail::reason_mode(mode)) throw ValueError("推理计价方式无效");
    f.prices["reason_mode"] = mode;
    const Json previous = old.is_null() ? Json::array() : db::read(old["models"], Json::array());
    f.limits["pinned"] = include_new_snapshots(f.kind, previous, f.models, f.limits["pinned"]);
    c.execute("UPDATE account SET prices=?,limits=? WHERE id=?", {db::dump(f.prices), db::dump(f.limits), cid});
    change(c, cid);
    reply = Json{{"id", cid}, {"pinned", f.limits["pinned"]}};
  });
  return reply;
}

}  // namespace tav::catalog
