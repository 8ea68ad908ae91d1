// Custom tariff storage: the workspace action "tariff" validates a tariff
// and stores it inside a connection's prices document, connection-wide or
// for one registered model, or removes it (see metering/usage.h).
#include <algorithm>

#include "base/errors.h"
#include "base/request.h"
#include "metering/usage.h"

namespace tav::usage {
namespace {

constexpr const char* REFUSED = "费率币种、单位或推理计价方式无效";
constexpr const char* BAD_PRICE = "单价无效";
constexpr const char* BAD_PRICES = "连接单价格式无效";
// The limit itself is still accepted; only a higher price is refused.
constexpr double HIGHEST_PRICE = 10000000;

bool one_of(const Json& v, std::initializer_list<std::string_view> allowed) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::find(allowed.begin(), allowed.end(), s) != allowed.end();
}

// The price as a float, or nullopt when the request leaves it out.
std::optional<double> price(const Json& v) {
  // Null and empty text both mean that no price was given, which is different from a price of
  // zero.
  if (v.is_null() || v == "") return std::nullopt;
  Json n = v.is_string() ? cost_number(v) : number(v);  // booleans are no number
  if (n.is_null() || n.get<double>() > HIGHEST_PRICE) throw ValueError(BAD_PRICE);
  return n.get<double>();
}

// Returns a reference into parent, so what the caller changes ends up in the whole document. An
// absent child is created, while one of another type raises an error and is not overwritten.
Json& object_at(Json& parent, const std::string& key) {
  if (!parent.contains(key)) parent[key] = Json::object();
  Json& child = parent[key];
  if (!child.is_object()) throw TypeError(BAD_PRICES);
  return child;
}

}  // namespace

// The checks that need only the request run before the database is opened; those on the model and
// the stored documents follow inside the callback, ahead of the UPDATE.
Json save_rate(const Json& d) {
  const Json& account = request::checked_id(json::need(d, "account"));
  // The range is only a first bound, as the check below admits just 1000 and 1000000.
  const std::int64_t unit = db::num(d.contains("unit") ? d["unit"] : Json(1000000), 1, 1000000);
  const Json mode = d.contains("reason_mode") ? d["reason_mode"] : Json("included");
  const Json& currency = json::get(d, "currency");
  if (std::find(std::begin(CURRENCIES), std::end(CURRENCIES), currency.is_string() ? currency.get<std::string>() : "") ==
          std::end(CURRENCIES) ||
      (unit != 1000 && unit != 1000000) || !one_of(mode, {"included", "separate_in_output", "separate_extra"}))
    throw ValueError(REFUSED);
  Json rate{{"currency", currency}, {"unit", unit}, {"reason_mode", mode}};
  // A price left out gets no key in the tariff.
  for (std::string_view key : FIELDS)
    if (auto p = price(json::get(d, key))) rate[std::string(key)] = *p;
  const bool clear = json::truthy(json::get(d, "clear"));
  // Clearing lifts only the demand for input and output prices; currency, unit, mode and any given
  // price have been checked by now.
  if (!clear && !(rate.contains("input") && rate.contains("output"))) throw ValueError("请填写输入和输出单价");

  db::db(true, [&](db::Conn& c) {
    const Json row = db::one(c, "SELECT * FROM account WHERE id=?", {account});
    const Json& model = json::get(d, "model");
    if (json::truthy(model)) {
      const Json models = db::read(row["models"], Json::array());
      if (!models.is_array() || std::find(models.begin(), models.end(), model) == models.end())
        throw ValueError("模型未登记");
    }
    Json prices = db::read(row["prices"], Json::object());
    if (!prices.is_object()) throw TypeError(BAD_PRICES);
    // With a model the tariff lands in by_model under that model's name, otherwise at the top
    // level of prices.
    Json& target = json::truthy(model) ? object_at(object_at(prices, "by_model"), json::text_form(model)) : prices;
    if (clear) {
      // Only the tariff key goes; other entries beside it stay, and erasing an absent key changes
      // nothing.
      target.erase("tariff");
    } else {
      target["tariff"] = rate;
    }
    // The document is written back whole, so it must be the one read above with just the target
    // changed.
    c.execute("UPDATE account SET prices=? WHERE id=?", {db::dump(prices), row["id"]});
  });
  return Json{{"ok", true}};
}

}  // namespace tav::usage
