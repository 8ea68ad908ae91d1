// Asking a stored connection: settings for a plan, the native hand-off with
// the lent key, the Ollama and OpenAI-compatible chat requests and model
// discovery. The key of a connection is bound to the kind and address it was
// stored with; every path that would send it elsewhere refuses first.
#include "models/adapters.h"

#include <algorithm>
#include <set>
#include <unicode/uchar.h>

#include "base/errors.h"
#include "base/request.h"
#include "base/text.h"
#include "net/pelloran.h"
#include "net/transport.h"
#include "store/credentials.h"
#include "store/db.h"

namespace tav::adapters {
namespace {

// Builds the config for a connection, sends one question through it and turns the reply into an
// Answer. The config from settings() is what ask() later receives; ask() first fetches the key
// through key_for(), then either lends it to the native client or passes it to one of the two
// direct request builders. discover_models() works from form input instead, so it makes its own
// comparison with the stored row before it uses a stored key. Both direct builders and the
// discovery take their paths from endpoint().
constexpr const char* MOVED = "接入地址或协议发生变化，请新建连接";
// Discovery collects one name more than this before it stops, which is how it knows that the list
// was cut.
constexpr std::size_t MAX_MODELS = 2000;

// Any kind that is not a key of the channel table is asked directly.
bool native(const std::string& kind) { return providers::CHANNELS().contains(kind); }

// Keys are filed under the text form of the id, so account 7 is found as "7". An absent or
// non-text entry gives "", which callers read as "no key stored". The local copy of the table must
// outlive the reference into it.
std::string stored_key_of(const Json& id) {
  const Json keys = db::secrets();
  const Json& k = json::get(keys, json::text_form(id));
  return k.is_string() ? k.get<std::string>() : "";
}

// The stored key of the connection `account` describes; refuses when the
// row now holds another kind or base than `account` (a frozen record of an
// edited or replaced connection), so the key never leaves for elsewhere.
std::string key_for(const Json& account) {
  const Json& id = json::need(account, "id");
  const std::string kind = json::text_form(json::need(account, "kind"));
  std::string key = stored_key_of(id);
  // Without a key there is nothing to bind to an address, so the row is not read and no move is
  // reported.
  if (key.empty()) return key;
  const Json row = db::db(false, [&](db::Conn& c) {
    Json r = db::rows(c, "SELECT kind,base FROM account WHERE id=?", {id});
    // Null stands for a deleted connection, which is refused below like a changed one.
    return r.empty() ? Json(nullptr) : r[0];
  });
  // Native kinds are bound by kind alone; their base takes no part in the comparison.
  const std::string base = native(kind) ? "" : json::text_form(json::get(account, "base"));
  // The null test has to come first, because the other two index into the row.
  if (row.is_null() || row["kind"] != kind || (!native(kind) && row["base"] != base)) throw ValueError(MOVED);
  return key;
}

// With no key the header is left out altogether, not sent with an empty value.
net::Headers bearer(const std::string& key) {
  if (key.empty()) return {};
  return {{"Authorization", "Bearer " + key}};
}

// A base saved with the full path is not extended again: both "x/v1" and "x/v1/chat/completions"
// end up as "x/v1/chat/completions".
std::string joined(const std::string& base, std::string_view path) {
  return base.ends_with(path) ? base : base + std::string(path);
}

providers::Answer ask_ollama(const std::string& base, const Json& config, const std::string& question,
                             const std::string& key) {
  Json payload = Json::object();
  payload["model"] = json::need(config, "model");
  payload["messages"] = Json::array({Json{{"role", "user"}, {"content", question}}});
  payload["stream"] = false;
  const Json& thinking = json::need(config, "thinking");
  // "default" leaves the field out, so the server decides for itself; "on" sends true and "off"
  // sends false.
  if (thinking != "default") payload["think"] = thinking == "on";
  const Json reply =
      transport::request_json(joined(base, endpoint("ollama").chat), payload, bearer(key), nullptr, key);

  const Json& message = providers::mapping(json::get(reply, "message"));
  const Json& body = json::get(message, "content");
  const Json& done = json::get(reply, "done");
  // Only an explicit false in done counts as unfinished, so a reply without the field passes. A
  // done_reason of "length" means the text was cut off, and it is refused even though there is
  // text.
  if (!body.is_string() || text::strip(body.get<std::string>()).empty() || (done.is_boolean() && !done.get<bool>()) ||
      json::get(reply, "done_reason") == "length")
    throw providers::ProviderError("Ollama 未返回完整回答");
  Json usage = Json::object();
  // The counters are renamed to the names that the token reading in tav::usage knows.
  usage["prompt_tokens"] = json::get(reply, "prompt_eval_count");
  usage["completion_tokens"] = json::get(reply, "eval_count");
  Json details = Json::object();
  // Keeps only whether there was reasoning text, not the text itself.
  details["reasoning_trace"] = json::truthy(json::get(message, "thinking"));
  details["usage"] = std::move(usage);
  const Json& model = json::get(reply, "model");
  return providers::Answer(body.get<std::string>(), model.is_null() ? "" : json::text_form(model), "off",
                           Json::array(), std::move(details));
}

providers::Answer ask_compatible(const std::string& kind, const std::string& base, const Json& config,
                                 const std::string& question, const std::string& key) {
  // Every setting the reply's reading needs is read before the paid request
  // leaves, so a stored configuration that lacks one costs nothing.
  const std::string mode = json::text_form(json::need(config, "mode"));
  Json payload = Json::object();
  payload["model"] = json::need(config, "model");
  payload["messages"] = Json::array({Json{{"role", "user"}, {"content", question}}});
  payload["stream"] = false;
  const Json reply =
      transport::request_json(joined(base, endpoint(kind).chat), payload, bearer(key), nullptr, key);

  const Json& message = providers::mapping(json::get(providers::first_choice(reply), "message"));
  const Json& citations = json::get(reply, "citations");
  Json sources;
  if (citations.is_array()) {
    // With a citations list, the message's annotations become the first element and the citations
    // follow as elements of their own. Without one, the annotations are passed on as they are.
    sources = Json::array({json::get(message, "annotations")});
    for (const Json& c : citations) {
      if (c.is_string()) {
        // A bare address is wrapped to look like the object form. Both forms are marked as cited,
        // and entries of any other type are dropped.
        sources.push_back(Json{{"url", c}, {"cited", true}});
      } else if (c.is_object()) {
        Json copy = c;
        copy["cited"] = true;
        sources.push_back(std::move(copy));
      }
    }
  } else {
    sources = json::get(message, "annotations");
  }
  providers::Answer answer =
      providers::choice(reply, json::text_form(payload["model"]), mode, sources, std::nullopt, kind);
  // These are the names that the receipt step in tav::usage looks for in the details. The currency
  // is copied only together with a cost.
  if (reply.contains("cost")) {
    answer.details["provider_charge"] = reply["cost"];
    if (reply.contains("currency")) answer.details["currency"] = reply["currency"];
  }
  // Only a JSON true counts; 1 or "true" leaves the sources "unreported".
  const bool complete = json::get(reply, "citations_complete") == true;
  answer.details["sources_complete"] = complete;
  answer.details["sources_basis"] = complete ? "provider_complete" : "unreported";
  return answer;
}

// A model name as a service lists it is kept only when it can be shown and
// stored as it is: no surrounding white space, nothing invisible.
bool acceptable_name(const std::string& name) {
  const std::size_t n = text::length(name);
  if (n < 1 || n > 160 || text::strip(name) != name) return false;
  for (char32_t cp : text::decode(name)) {
    // The ASCII space belongs to the space separator category refused below, so it has to be let
    // through first. Other spaces, such as the no-break space, are still refused.
    if (cp == U' ') continue;
    switch (u_charType(static_cast<UChar32>(cp))) {
      case U_CONTROL_CHAR:
      case U_FORMAT_CHAR:
      case U_SURROGATE:
      case U_PRIVATE_USE_CHAR:
      case U_UNASSIGNED:
      case U_SPACE_SEPARATOR:
      case U_LINE_SEPARATOR:
      case U_PARAGRAPH_SEPARATOR:
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

const Endpoint& endpoint(std::string_view kind) {
  // Static, so the returned reference stays valid after the call.
  static const Endpoint ollama{"/api/chat", "/api/tags", "models"};
  static const Endpoint compatible{"/chat/completions", "/models", "data"};
  return kind == "ollama" ? ollama : compatible;
}

Json settings(const Json& account, const std::string& model, const std::string& net, const std::string& think) {
  const Json registered = db::read(json::need(account, "models"), Json::array());
  // The model must match a registered name exactly, including case.
  if (!registered.is_array() || std::find(registered.begin(), registered.end(), Json(model)) == registered.end())
    throw ValueError("模型版本未登记在此接口中");
  if ((net != "off" && net != "auto" && net != "force") || (think != "default" && think != "on" && think != "off"))
    throw ValueError("联网或推理配置无效");
  const std::string kind = json::text_form(json::need(account, "kind"));
  if (native(kind))
    return providers::settings(Json{{"channel", kind}, {"model", model}, {"mode", net}, {"thinking", think}}, false);
  // No direct kind may search the web, but the reasoning switch is refused only for "compatible":
  // "on" passes for "ollama", whose request can carry it.
  if (net != "off" || (kind == "compatible" && think != "default"))
    throw ValueError("此通用接入未配置联网或专用推理协议，请选择关闭联网及默认推理，或选用原生接入");
  return Json{{"model", model}, {"mode", net}, {"thinking", think}, {"channel", kind}};
}

providers::Answer ask(const Json& account, const Json& config, const std::string& question) {
  const std::string kind = json::text_form(json::need(account, "kind"));
  // Fetched before the branch, so a moved connection is refused before any request is built,
  // whatever its kind.
  const std::string key = key_for(account);
  if (native(kind)) {
    // The named object must live until providers::ask returns; a temporary would end the loan on
    // this line.
    providers::ScopedKey lent(key);
    return providers::ask(config, question);
  }
  const std::string base = json::text_form(json::get(account, "base"));
  if (kind == "ollama") return ask_ollama(base, config, question, key);
  return ask_compatible(kind, base, config, question, key);
}

Json discover_models(const Json& d) {
  // A connection that is not set is a new one, not yet saved.
  const Json& account = request::set_id(json::get(d, "account"));
  const Json& kind_value = json::get(d, "kind");
  // Compared as JSON values, so a kind that is not text is refused here and the conversion below
  // always finds a string.
  if (kind_value != "compatible" && kind_value != "ollama") throw ValueError("此连接请使用平台预置目录");
  const std::string kind = kind_value.get<std::string>();
  const Json& raw_base = json::get(d, "base");
  std::string address = pelloran::validate(raw_base.is_string() ? raw_base.get<std::string>() : "");
  std::string key = db::text(json::get(d, "key"), 4096, false);
  db::check_key_text(key);

  if (json::truthy(account)) {
    const Json row = db::db(false, [&](db::Conn& c) {
      return db::one(c, "SELECT id,kind,base FROM account WHERE id=?", {account});
    });
    // The address is compared in full, before a chat path is cut off below. Trimming first would
    // refuse a connection whose stored base includes that path.
    if (row["kind"] != kind || row["base"] != address) throw ValueError(MOVED);
    // A typed key wins over the stored one, and clear_key keeps the stored one from being used at
    // all.
    if (key.empty() && !json::truthy(json::get(d, "clear_key"))) key = stored_key_of(row["id"]);
  }

  const Endpoint& e = endpoint(kind);
  // Takes the chat path off so that the list path joins the root: "x/v1/chat/completions" becomes
  // "x/v1" and is asked at "x/v1/models".
  if (address.ends_with(e.chat)) address.erase(address.size() - std::string_view(e.chat).size());
  const Json reply =
      transport::request_json(address + e.list, nullptr, bearer(key), nullptr, key, "compatible", "GET");

  const Json& list = json::get(reply, e.list_field);
  if (!list.is_array()) throw ValueError("服务端未提供可识别的模型列表，可手工输入模型 ID");
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const Json& item : list) {
    if (!item.is_object()) continue;
    // A pointer, so that the choice of field can change for "ollama" without copying; it points
    // into the reply.
    const Json* name = &json::get(item, "id");
    if (kind == "ollama") {
      name = &json::get(item, "name");
      if (!json::truthy(*name)) name = &json::get(item, "model");
    }
    if (!name->is_string() || !acceptable_name(name->get<std::string>())) continue;
    if (!seen.insert(name->get<std::string>()).second) continue;
    names.push_back(name->get<std::string>());
    // Stops at 2001 names. Exactly 2000 names are therefore not reported as truncated, unless the
    // service itself says that it has more.
    if (names.size() > MAX_MODELS) break;
  }
  const bool truncated = names.size() > MAX_MODELS || json::truthy(json::get(reply, "has_more"));
  // Cut before sorting, so the names kept are the first 2000 in the service's own order and not
  // the first in the alphabet.
  if (names.size() > MAX_MODELS) names.resize(MAX_MODELS);
  // UTF-8 byte order is code point order.
  std::sort(names.begin(), names.end());
  Json out = Json::object();
  out["models"] = names;
  out["truncated"] = truncated;
  return out;
}

}  // namespace tav::adapters
