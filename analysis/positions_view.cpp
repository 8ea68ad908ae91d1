// The position view of one saved answer: the rule pass over the body (list
// groups and first choice, bounded by the text cut and the entry cap), the
// stored correction laid over it, and the flags and rankings readers use.
// Pure functions; the catalogue index cache is the only shared state.
#include <unordered_set>

#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "base/errors.h"
#include "base/text.h"

namespace tav::positions {
namespace {

// get_or returns a reference to its default, so these fallbacks are long-lived objects.
const Json EMPTY_LIST = Json::array();
const Json EMPTY_TEXT = "";

// A member every candidate entry must carry; its absence is a programming
// error of the caller, reported the way a failed mapping look-up is.
const Json& field(const Json& obj, const char* key) {
  // A value that is not an object is reported like a missing key; a key that is present with null
  // is returned.
  if (!obj.is_object()) throw KeyError(key);
  auto it = obj.find(key);
  if (it == obj.end()) throw KeyError(key);
  return *it;
}

bool set(const Json& v) { return json::truthy(v); }

// An optional member, `dflt` when absent (a present null stays null).
const Json& get_or(const Json& obj, const char* key, const Json& dflt) {
  if (!obj.is_object()) return dflt;
  auto it = obj.find(key);
  return it == obj.end() ? dflt : *it;
}

// The type is tested first because get_ref throws on a mismatch; a null simply compares unequal.
bool text_is(const Json& v, std::string_view s) { return v.is_string() && v.get_ref<const std::string&>() == s; }

// A key value as text for the repeat test (keys are texts; anything else is
// compared by its JSON form).
std::string key_text(const Json& k) { return k.is_string() ? k.get<std::string>() : json::dump(k); }

bool raw_has_model_code(const Json& raw) {
  return raw.is_string() && has_model_code(raw.get_ref<const std::string&>());
}

}  // namespace

bool has_model_code(std::string_view s) {
  std::u32string cps = text::decode(s);
  return patterns().MODEL_CODE.search(cps).has_value();
}

// The number 7 and the text "7" both become "e:7", so the form of a stored id does not split one
// entity in two. An unset id gives null, which tells callers to try their next key.
Json _id_key(const Json& eid) {
  if (!set(eid)) return nullptr;
  if (eid.is_string()) return "e:" + eid.get<std::string>();
  return "e:" + json::dump(eid);
}

// Each entry counts under its catalogue id if it has one, else, at brand level, under its
// brandKey, and last under its own key. Repeats keep the first place: brands 3, 5, 3 give e:3,
// e:5.
Json _ordered_keys(const Json& entries, std::string_view level) {
  Json out = Json::array();
  std::unordered_set<std::string> seen;
  const char* id_field = level == "brand" ? "brand" : "model";
  for (const Json& e : entries) {
    Json k = _id_key(json::get(e, id_field));
    if (!set(k) && level == "brand") k = json::get(e, "brandKey");
    if (!set(k)) k = field(e, "key");
    if (seen.insert(key_text(k)).second) out.push_back(std::move(k));
  }
  return out;
}

Json _view(Json status, Json entries, Json groups, Json preference, Json choices, Json scope, Json kind,
           Json source, Json revision) {
  // The ranking is readable only for one ordered list of unambiguous names.
  bool ordered = text_is(status, "ordered") && set(entries);
  if (ordered)
    for (const Json& e : entries)
      if (set(field(e, "ambiguous"))) {
        ordered = false;
        break;
      }
  // An entry with a model but no brand would leave a gap in the brand order, so one such entry
  // withdraws the whole brand ranking.
  bool brand_ok = ordered;
  if (brand_ok)
    for (const Json& e : entries)
      if (!set(json::get(e, "brand")) && set(json::get(e, "model"))) {
        brand_ok = false;
        break;
      }
  // An entry resolved to an entity without a model names only a brand. One of these rules out the
  // model ranking, even when the kind is "model".
  bool known_brand_only = false;
  bool has_model = false;
  for (const Json& e : entries) {
    bool model = set(json::get(e, "model"));
    if (set(json::get(e, "entity")) && !model) known_brand_only = true;
    if (!has_model && (model || raw_has_model_code(field(e, "raw")))) has_model = true;
  }
  // Kind "model" needs no further evidence; a kind other than "brand" or "model" needs at least
  // one entry with a model id or a model code in its raw text.
  bool model_ok = ordered && !text_is(kind, "brand") && !known_brand_only && (text_is(kind, "model") || has_model);

  static const Json NONE = Json::object();
  // This refers into choices, so choices must not be moved until the last use of first below.
  const Json& first = text_is(preference, "yes") && set(choices) && choices.is_array() ? choices[0] : NONE;
  Json first_brand = _id_key(json::get(first, "brand"));
  if (!set(first_brand)) first_brand = json::get(first, "brandKey");
  Json first_model = _id_key(json::get(first, "model"));
  // Only an uncatalogued first choice falls back to its own key. That key stands for the brand if
  // none was found, and for the model if the raw text holds a model code.
  if (set(first) && !set(field(first, "entity"))) {
    if (!set(first_brand)) first_brand = field(first, "key");
    if (raw_has_model_code(field(first, "raw"))) first_model = field(first, "key");
  }

  // Display texts of the uncatalogued keys; the first text met for a key wins.
  Json names = Json::object();
  auto note = [&](const Json& list) {
    for (const Json& r : list) {
      const Json& key = field(r, "key");
      if (key.is_string() && key.get_ref<const std::string&>().starts_with("x:") &&
          !names.contains(key.get_ref<const std::string&>())) {
        const Json& display = json::get(r, "display");
        names[key.get<std::string>()] = set(display) ? display : field(r, "raw");
      }
      const Json& bkey = json::get(r, "brandKey");
      const Json& bdisplay = json::get(r, "brandDisplay");
      if (set(bkey) && set(bdisplay) && bkey.is_string() && !names.contains(bkey.get_ref<const std::string&>()))
        names[bkey.get<std::string>()] = bdisplay;
    }
  };
  // Entries go before choices, so the list's wording wins when both carry the same key.
  note(entries);
  note(choices);

  Json items = Json::array();
  if (ordered) {
    std::unordered_set<std::string> seen;
    // Items go by each entry's own key: two models of one brand can be two items while brands
    // holds that brand once.
    for (const Json& e : entries) {
      const Json& k = field(e, "key");
      if (seen.insert(key_text(k)).second) items.push_back(k);
    }
  }
  const Json& first_scope = json::get(first, "scope");
  Json view = Json::object();
  view["version"] = VERSION;
  view["displayNames"] = std::move(names);
  view["status"] = status;
  view["brandOK"] = brand_ok;
  view["modelOK"] = model_ok;
  view["brands"] = brand_ok ? _ordered_keys(entries, "brand") : Json::array();
  view["models"] = model_ok ? _ordered_keys(entries, "model") : Json::array();
  view["items"] = std::move(items);
  view["preference"] = std::move(preference);
  view["firstBrand"] = std::move(first_brand);
  view["firstModel"] = std::move(first_model);
  // The first choice's own scope takes precedence over the list's. This copies scope, so it must
  // come before the move on the next line.
  view["scope"] = set(first_scope) ? first_scope : scope;
  view["listScope"] = std::move(scope);
  view["revision"] = std::move(revision);
  view["entries"] = std::move(entries);
  view["groups"] = std::move(groups);
  view["choices"] = std::move(choices);
  view["source"] = std::move(source);
  return view;
}

Json evaluate(std::string_view body, const Json& snapshot, const Json& override) {
  std::shared_ptr<const Catalog> cat = _catalog(snapshot);
  std::u32string cps = detail::u32(body);
  // The limit counts code points, so the cut cannot split a character.
  bool exceeded = cps.size() > BODY_LIMIT;
  std::u32string_view cut(cps.data(), exceeded ? BODY_LIMIT : cps.size());

  Json groups = _groups(cut, *cat);
  // Status is settled before the caps below, from the full number of groups found in the cut text.
  Json status = groups.empty() ? Json("none") : groups.size() >= 2 ? Json("multiple") : json::get(groups[0], "status");
  if (groups.size() > MAX_ENTRIES) {
    exceeded = true;
    groups.erase(groups.begin() + MAX_ENTRIES, groups.end());
  }
  for (Json& g : groups) {
    Json& list = g["entries"];
    if (list.is_array() && list.size() > MAX_ENTRIES) {
      exceeded = true;
      list.erase(list.begin() + MAX_ENTRIES, list.end());
    }
  }
  static const Json NONE = Json::object();
  // Only a single group supplies scope, entries and kind. With several they stay empty, so _view
  // ranks nothing.
  const Json* main = groups.size() == 1 ? &groups[0] : &NONE;
  Json scope = get_or(*main, "scope", EMPTY_TEXT);
  Json entries = get_or(*main, "entries", EMPTY_LIST);
  Json kind = get_or(*main, "kind", EMPTY_TEXT);

  auto [pref_text, choices_found] = _preference(cut, *cat);
  Json preference = std::move(pref_text);
  Json choices = std::move(choices_found);
  // A result from truncated input is not trusted: "uncertain" keeps _view from ranking the entries
  // or reading a first choice. The correction comes later and can still replace both values.
  if (exceeded) {
    status = "uncertain";
    preference = "uncertain";
  }

  // The stored correction replaces whatever part of the result it covers.
  static const Json NO_VALUE = Json::object();
  const Json& value = override.is_object() ? override : NO_VALUE;
  // Without a status, a stored listScope, groups or entries is ignored. A status alone keeps the
  // extracted lists, so correcting "uncertain" to "ordered" can make them rankable.
  if (value.contains("status")) {
    status = value["status"];
    if (value.contains("listScope")) scope = value["listScope"];
    if (value.contains("groups")) {
      groups = value["groups"];
      const Json& only = groups.is_array() && groups.size() == 1 ? groups[0] : NONE;
      entries = get_or(only, "entries", EMPTY_LIST);
      kind = get_or(only, "kind", EMPTY_TEXT);
    }
    // This runs after groups, so entries win if both are stored, and groups is rebuilt as one
    // matching group, or none if entries is empty.
    if (value.contains("entries")) {
      entries = value["entries"];
      kind = get_or(value, "kind", EMPTY_TEXT);
      groups = Json::array();
      if (set(entries)) {
        Json g = Json::object();
        g["scope"] = scope;
        g["entries"] = entries;
        g["status"] = status;
        g["kind"] = kind;
        groups.push_back(std::move(g));
      }
    }
    // "none" comes last and clears whatever lists were extracted or stored.
    if (text_is(status, "none")) {
      groups = Json::array();
      entries = Json::array();
    }
  }
  if (value.contains("preference")) {
    preference = value["preference"];
    // Choices are replaced together with the preference; if none are stored, the extracted ones
    // are dropped rather than left beside a corrected answer.
    choices = get_or(value, "choices", EMPTY_LIST);
  }
  Json source = value.empty() ? "规则提取" : "人工复核";
  // The temporary default lives until the end of this statement, so the result must be copied
  // here, not bound to a reference.
  Json revision = get_or(value, "revision", Json(0));
  return _view(std::move(status), std::move(entries), std::move(groups), std::move(preference),
               std::move(choices), std::move(scope), std::move(kind), std::move(source), std::move(revision));
}

// A view without one of the summary keys raises KeyError instead of giving a partial summary.
Json compact(const Json& view) {
  Json out = Json::object();
  for (std::string_view k : SUMMARY_KEYS) {
    std::string key(k);
    out[key] = field(view, key.c_str());
  }
  return out;
}

}  // namespace tav::positions
