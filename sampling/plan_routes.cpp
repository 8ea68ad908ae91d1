// The third phase of a plan: reads its connection groups, works out once per
// group and version the route settings, prices and observed token range,
// expands rounds × questions × versions into planned samples under the
// 20,000 ceiling, and adds each sample's estimate to its group's.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

#include "base/errors.h"
#include "base/request.h"
#include "metering/meter.h"
#include "models/adapters.h"
#include "sampling/plan_internal.h"

namespace tav::plan::detail {
namespace {

const char* const NO_GROUP = "请添加至少一个平台";
const char* const ONE_TARGET = "每批补测请选择一个目标版本";
const char* const SAME_ACCOUNT = "同一个连接请在一组内配置其版本";
const char* const BAD_MODE = "固定模式请选择一个版本，多版本请选择逐版或跨轮";
const char* const BAD_OVERRIDE = "分版本能力设置无效";
const char* const SAME_TARGET = "另测请选择不同的连接或模型版本";
const char* const TOO_MANY = "单批任务上限 20,000 条，请缩小题量或拆分任务";

// What the estimate needs of one version, looked up once per group.
struct Version {
  std::shared_ptr<const Route> route;
  Json cfg;
  Json prices;
  std::optional<meter::TokenRange> history;
};

// The group's versions: its "models" without repeats, first occurrence
// first; a value that is no list of texts is refused like an empty one.
// `seen` receives the same names, for the checks that follow.
std::vector<std::string> versions_of(const Json& g, std::unordered_set<std::string_view>& seen) {
  const Json& models = json::get(g, "models");
  std::vector<std::string> out;
  if (models.is_null()) return out;
  if (!models.is_array()) throw ValueError(BAD_MODE);
  for (const auto& m : models) {
    if (!m.is_string()) throw ValueError(BAD_MODE);
    const auto& name = m.get_ref<const std::string&>();
    if (seen.insert(name).second) out.push_back(name);
  }
  return out;
}

// How many distinct texts the connection registers; a group naming more
// versions than that holds one that is not registered.
std::size_t registered_count(const Json& acc) {
  const Json registered = db::read(json::get(acc, "models"), Json::array());
  if (!registered.is_array()) return 0;
  std::unordered_set<std::string_view> names;
  for (const auto& m : registered)
    if (m.is_string()) names.insert(m.get_ref<const std::string&>());
  return names.size();
}

std::string mode_of(const Json& g) {
  if (!request::has(g, "mode")) return "fixed";
  const Json& m = g["mode"];
  return m.is_string() ? m.get<std::string>() : std::string();  // "" is no mode
}

// The web-search or reasoning value of version `m`: its override when
// truthy, else the group's member whatever its value, else `dflt`. A value
// that is no text is passed on as "", which the settings check refuses.
std::string setting(const Json& override, const Json& g, const char* key, const char* dflt) {
  const Json& own = json::get(override, key);
  const Json& v = json::truthy(own) ? own : request::has(g, key) ? g[key] : Json(dflt);
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Adds one planned sample of `v` with a prompt of `length` code points to
// the group estimate.
void add_estimate(Json& part, std::set<std::string>& unknown, double& low, double& high, const Version& v,
                  std::int64_t length) {
  auto& count = part["models"][v.route->model];
  count = count.get<std::int64_t>() + 1;
  meter::Bounds b = meter::bounds(v.cfg, length, v.prices, v.history);
  meter::TokenRange t = v.history ? *v.history : meter::token_range(v.cfg, length);
  part["tokensLow"] = part["tokensLow"].get<std::int64_t>() + t.input_low + t.output_low;
  part["tokensHigh"] = part["tokensHigh"].get<std::int64_t>() + t.input_high + t.output_high;
  low += b.low;
  high += b.high;
  unknown.insert(b.missing.begin(), b.missing.end());
}

}  // namespace

Expansion expand(db::Conn& c, const Json& d, const Scope& s, const Purpose& u, std::int64_t offset) {
  const Json& groups = json::get(d, "groups");
  if (!groups.is_array() || groups.empty() || groups.size() > 20) throw ValueError(NO_GROUP);
  const bool batch = !u.sources.empty();
  if (batch && (groups.size() != 1 || mode_of(groups[0]) != "fixed")) throw ValueError(ONE_TARGET);

  Expansion out;
  std::set<std::int64_t> used;
  std::vector<std::int64_t> questions;
  if (batch) {
    for (const auto& row : u.sources) questions.push_back(row["q"].get<std::int64_t>());
  } else {
    questions = s.ids;
  }

  for (const auto& g : groups) {
    if (!g.is_object()) throw ValueError(NO_GROUP);
    // No project filter: a connection serves every project.
    Json acc = db::one(c, "SELECT * FROM account WHERE id=?", {request::id(request::need(g, "account"))});
    const std::int64_t aid = acc["id"].get<std::int64_t>();
    if (!used.insert(aid).second) throw ValueError(SAME_ACCOUNT);
    std::unordered_set<std::string_view> seen;  // views into the request `g`
    std::vector<std::string> versions = versions_of(g, seen);
    const std::string mode = mode_of(g);
    if (versions.empty() || (mode != "fixed" && mode != "all" && mode != "rotate") ||
        (mode == "fixed" && versions.size() != 1))
      throw ValueError(BAD_MODE);
    const Json& raw_overrides = json::get(g, "overrides");
    const Json overrides = json::truthy(raw_overrides) ? raw_overrides : Json::object();
    if (!overrides.is_object()) throw ValueError(BAD_OVERRIDE);
    for (const auto& [key, value] : overrides.items()) {
      if (!seen.count(key) || !value.is_object()) throw ValueError(BAD_OVERRIDE);
    }
    // A group naming more versions than its connection registers is refused
    // here, before any per-version work: the settings check below refuses
    // the first unregistered one within that many plus one versions, so
    // only those are checked.
    const std::size_t registered = registered_count(acc);
    const bool too_many = versions.size() > registered;
    if (too_many) versions.resize(registered + 1);

    std::vector<Json> cfg;
    for (const auto& m : versions) {
      const Json& v = json::get(overrides, m);
      try {
        cfg.push_back(adapters::settings(acc, m, setting(v, g, "net", "off"), setting(v, g, "think", "default")));
      } catch (const ValueError& e) {
        throw ValueError(m + " · " + e.what());
      }
    }
    if (too_many) throw ValueError(versions.back() + " · 模型版本未登记在此接口中");  // not reached

    Json frozen = {{"id", acc["id"]}, {"name", acc["name"]}, {"kind", acc["kind"]}, {"base", acc["base"]}};
    Json limits = db::read(acc["limits"], Json::object());
    const Json& pinned = json::get(limits, "pinned");
    std::vector<Version> table;
    std::set<std::pair<Json, Json>> pairs;
    for (std::size_t i = 0; i < versions.size(); ++i) {
      auto route = std::make_shared<Route>();
      route->account = aid;
      route->platform = acc["name"].is_string() ? acc["name"].get<std::string>() : json::text_form(acc["name"]);
      route->model = versions[i];
      route->head = cfg[i];
      route->head["connection"] = frozen;
      route->env = u.env;
      route->tail = u.identity;
      route->tail["policy"] = mode;
      table.push_back(Version{nullptr, cfg[i], meter::prices_for(acc, versions[i]), std::nullopt});
      route->tail["prices"] = table.back().prices;
      route->tail["pinned"] = pinned.is_array() && request::contains(pinned, Json(versions[i]));
      table.back().route = std::move(route);
      pairs.insert(std::make_pair(json::get(cfg[i], "mode"), json::get(cfg[i], "thinking")));
    }
    for (auto& v : table) v.history = meter::observed_tokens(c, aid, v.cfg);

    Json part = {{"different", pairs.size() > 1}, {"account", acc["name"]}, {"models", Json::object()},
                 {"tokensLow", 0}, {"tokensHigh", 0}, {"costLow", 0}, {"costHigh", 0}};
    for (const auto& m : versions) part["models"][m] = 0;
    std::set<std::string> unknown;  // UTF-8 byte order is code-point order
    double low = 0.0, high = 0.0;
    std::map<std::int64_t, std::int64_t> repeats;

    const auto n = static_cast<std::int64_t>(table.size());
    // The non-negative remainder, without overflow for any offset.
    const std::int64_t shift = (offset % n + n) % n;
    for (std::int64_t r = 0; r < s.rounds; ++r) {
      for (std::size_t j = 0; j < questions.size(); ++j) {
        const std::int64_t q = questions[j];
        const std::int64_t pos = (shift + (static_cast<std::int64_t>(j) + r) % n) % n;
        const std::int64_t first = mode == "fixed" ? 0 : pos;
        const std::int64_t count = mode == "all" ? n : 1;
        auto found = s.lengths.find(q);
        const std::int64_t length = found == s.lengths.end() ? 0 : found->second;
        for (std::int64_t k = 0; k < count; ++k) {
          const Version& v = table[static_cast<std::size_t>((first + k) % n)];
          Planned p{q, r + 1, s.start + r * s.gap, v.route, nullptr};
          if (batch) {
            const Json& src = u.sources[j];
            if (src["account"] == Json(aid) && src["model"] == Json(v.route->model)) throw ValueError(SAME_TARGET);
            // Several sources of one question take rounds 1, 2, 3... so the
            // new samples stay distinct under the sample table's unique key.
            p.round = ++repeats[q];
            p.source = {{"id", src["id"]}, {"job", src["job"]}};
            Json stored = db::read(src["config"], Json::object());
            if (stored.is_object() && stored.contains("env")) p.source["env"] = stored["env"];
          }
          out.plans.push_back(std::move(p));
          if (out.plans.size() > LIMIT) throw ValueError(TOO_MANY);
          add_estimate(part, unknown, low, high, v, length);
        }
      }
    }
    part["costLow"] = low;
    part["costHigh"] = high;
    part["unknown"] = Json(std::vector<std::string>(unknown.begin(), unknown.end()));
    out.parts.push_back(std::move(part));
  }
  return out;
}

}  // namespace tav::plan::detail

namespace tav::plan {

Json record(const Planned& s) {
  const Route& r = *s.route;
  Json out = r.head;
  out["env"] = s.source.is_object() && s.source.contains("env") ? s.source["env"] : r.env;
  out["plannedAt"] = s.due;
  for (const auto& [key, value] : r.tail.items()) out[key] = value;
  if (s.source.is_object()) {
    out["purpose"] = "replacement";
    out["sourceSample"] = s.source["id"];
    out["sourceJob"] = s.source["job"];
  }
  return out;
}

}  // namespace tav::plan
