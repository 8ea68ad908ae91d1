// Model connections besides the connection form: the address rule, the dated
// preset rule, and the "connection_presets", "model_price" and "judge_config"
// actions.
#include <charconv>
#include <cmath>

#include "base/num.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "catalog/request.h"
#include "models/providers.h"
#include "net/pelloran.h"

namespace tav::catalog {

using detail::need;

namespace detail {

// Booleans count as 1 or 0 and text goes through parse_float, then one range check covers every
// accepted type. Both ends are allowed: "100000" passes, "100000.5" does not. Unreadable text
// gives a ValueError, null or an array a TypeError.
double unit_price(const Json& v) {
  double x;
  if (v.is_boolean()) {
    x = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    auto parsed = parse_float(v.get_ref<const std::string&>());
    if (!parsed) throw ValueError("单价须为数字");
    x = *parsed;
  } else {
    throw TypeError("单价须为数字");
  }
  // NaN compares false with both bounds, so without the isfinite test it would pass as a price.
  if (!std::isfinite(x) || x < 0 || x > 100000) throw ValueError("单价无效");
  return x;
}

bool reason_mode(const Json& v) {
  if (!v.is_string()) return false;
  for (const char* m : REASON_MODES)
    if (v.get_ref<const std::string&>() == m) return true;
  return false;
}

}  // namespace detail

namespace {

using request::contains;

// The unit prices of a request that sets them, in document order.
void put_prices(const Json& d, Json& doc) {
  for (const char* key : detail::PRICE_KEYS) {
    const Json& v = json::get(d, key);
    // A blank field leaves its key out of doc, while 0 is stored as 0.0, so zero and unset stay
    // distinct.
    if (v.is_null() || v == "") continue;
    doc[key] = detail::unit_price(v);
  }
}

}  // namespace

// A kind listed in CHANNELS gets an empty address and raw is not even read. For other kinds the
// text is held to 1500 characters before it is validated.
std::string endpoint(const Json& raw, std::string_view kind) {
  if (providers::CHANNELS().contains(kind)) return "";
  return pelloran::validate(db::text(raw, 1500), false);
}

// Starts from pinned, without its duplicates, and appends the selected ids that are not in
// previous and that the presets mark as "snapshot". With previous empty, selecting gpt-5 and
// gpt-5-2025-08-07 adds only the latter. An id in previous is not added again, so a version the
// user unpinned stays unpinned.
Json include_new_snapshots(std::string_view kind, const Json& previous, const Json& selected, const Json& pinned) {
  static const Json none = Json::object();
  const Json& presets = models::PRESETS().contains(kind) ? models::PRESETS().at(std::string(kind)) : none;
  Json out = Json::array();
  const auto add = [&](const Json& id) {
    if (!contains(out, id)) out.push_back(id);
  };
  for (const Json& id : pinned) add(id);
  for (const Json& id : selected) {
    if (contains(previous, id) || !id.is_string()) continue;
    const auto it = presets.find(id.get<std::string>());
    if (it != presets.end() && *it == "snapshot") add(id);
  }
  return out;
}

Json add_preset_models(const Json& d) {
  const Json& account = request::checked_id(need(d, "account"));
  const Json picked = text_list(json::get(d, "models"), "模型版本", 160);
  if (picked.empty()) throw ValueError("请选择要加入连接的预置版本");
  return db::db(true, [&](db::Conn& c) {
    const Json row = db::one(c, "SELECT * FROM account WHERE id=?", {account});
    const std::string kind = row["kind"].get<std::string>();
    static const Json none = Json::object();
    const Json& presets = models::PRESETS().contains(kind) ? models::PRESETS().at(kind) : none;
    // One id outside the catalogue refuses the whole request, and a kind without presets refuses
    // every pick.
    for (const Json& id : picked)
      if (!presets.contains(id.get<std::string>())) throw ValueError("所选版本不在此平台的预置目录中");
    const Json stored = db::read(row["models"], Json::array());
    // Stored versions keep their order and new picks follow. The limit applies to the merged list:
    // 28 stored plus five picks, three of them already stored, makes 30 and passes.
    Json merged = Json::array();
    for (const Json* list : {&stored, &picked})
      for (const Json& id : *list)
        if (!contains(merged, id)) merged.push_back(id);
    if (merged.size() > 30) throw ValueError("每个连接最多可登记 30 个模型版本");
    Json limits = db::read(row["limits"], Json::object());
    const Json pinned = json::get(limits, "pinned").is_null() ? Json::array() : limits["pinned"];
    // With stored as the previous list, only versions joining now can be added to the pins.
    limits["pinned"] = include_new_snapshots(kind, stored, merged, pinned);
    c.execute("UPDATE account SET models=?,limits=? WHERE id=?", {db::dump(merged), db::dump(limits), row["id"]});
    return Json{{"models", merged}, {"pinned", limits["pinned"]}};
  });
}

Json model_price(const Json& d) {
  const Json& account = request::checked_id(need(d, "account"));
  return db::db(true, [&](db::Conn& c) {
    const Json row = db::one(c, "SELECT * FROM account WHERE id=?", {account});
    const std::string model = db::text(need(d, "model"), 160);
    if (!contains(db::read(row["models"], Json::array()), Json(model))) throw ValueError("模型未登记");
    Json prices = db::read(row["prices"], Json::object());
    Json entry = Json::object();
    put_prices(d, entry);
    if (detail::set(d, "reason_mode")) {
      if (!detail::reason_mode(d.at("reason_mode"))) throw ValueError("推理计价方式无效");
      entry["reason_mode"] = d.at("reason_mode");
    }
    // Indexing by key throws on an array or text, so a by_model that is not an object is replaced
    // first.
    if (!prices.contains("by_model") || !prices["by_model"].is_object()) prices["by_model"] = Json::object();
    Json& by_model = prices["by_model"];
    // The entry is replaced whole, so a price missing from the request disappears. The tariff is
    // carried over, and a request without prices then leaves the tariff alone, or erases the entry
    // if there is none.
    if (by_model.contains(model) && by_model[model].is_object() && by_model[model].contains("tariff"))
      entry["tariff"] = by_model[model]["tariff"];
    if (!entry.empty()) by_model[model] = std::move(entry);
    else by_model.erase(model);
    c.execute("UPDATE account SET prices=? WHERE id=?", {db::dump(prices), row["id"]});
    return Json{{"ok", true}};
  });
}

// A falsy account (absent, null, 0, false or empty text) clears the judge: null and an empty model
// are stored, and the requested model is not read. Otherwise the model must be registered on that
// account.
Json judge_config(const Json& d) {
  const Json& p = request::checked_id(need(d, "p"));
  const Json& account = request::set_id(json::get(d, "account"));
  return db::db(true, [&](db::Conn& c) {
    db::writable(c, p);
    Json judge;
    std::string model;
    if (json::truthy(account)) {
      const Json row = db::one(c, "SELECT * FROM account WHERE id=?", {account});
      model = db::text(json::get(d, "model"), 160);
      if (!contains(db::read(row["models"], Json::array()), Json(model))) throw ValueError("请选择已登记的判定模型");
      judge = account;
    }
    c.execute("UPDATE project SET judge=?,judge_model=? WHERE id=?", {judge, model, p});
    return Json{{"ok", true}};
  });
}

}  // namespace tav::catalog
