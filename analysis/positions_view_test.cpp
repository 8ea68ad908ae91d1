// Tests of the position view: the flags and rankings _view derives from
// settled entries and choices, the rule pass and its limits in evaluate, a
// stored correction laid over the rules, and the compact form.
#include <gtest/gtest.h>

#include "analysis/positions.h"
#include "base/errors.h"
#include "analysis/testing/positions_fixture.h"

namespace tav::positions {
namespace {

using testing::Ent;

// A candidate entry with the nine fields; `extra` adds optional ones.
Json entry(const std::string& raw, Json entity, Json brand, Json model, bool ambiguous = false,
           Json extra = Json::object()) {
  Json e = Json::object();
  e["raw"] = raw;
  e["entity"] = entity;
  e["brand"] = brand;
  e["model"] = model;
  // Catalogued entries are keyed by entity id ("e:2"), others by their raw text ("x:Foo"). These
  // are the strings the expected rankings below are written in.
  e["key"] = entity.is_null() ? "x:" + raw : "e:" + entity.dump();
  e["start"] = 0;
  e["end"] = 0;
  e["evidence"] = raw;
  e["ambiguous"] = ambiguous;
  // Extras are written last, so they can also replace one of the nine fields.
  // DisplayNamesAndKeyOrder relies on this to swap "key" for "x:acme x1".
  for (auto& [k, v] : extra.items()) e[k] = v;
  return e;
}
const Json N = nullptr;

// Calls _view with no groups, the rule source label and revision 0, so a case varies just the
// status, entries, kind, preference, choices and list scope.
Json view(const char* status, Json entries, const char* kind = "", const char* preference = "none",
          Json choices = Json::array(), const char* scope = "") {
  // A null pointer must become JSON null here, because building a string from it would be
  // undefined. It also keeps null apart from "", and the "null kind is empty" case needs both.
  Json kindv = kind ? Json(kind) : Json();
  return _view(status, entries, Json::array(), preference, choices, scope, kindv, "规则提取", 0);
}

TEST(IdKey, Cases) {
  // Null, zero and empty text all mean "no id" and give a null key, so a missing brand cannot turn
  // into a key such as "e:0".
  EXPECT_EQ(_id_key(nullptr), nullptr);
  EXPECT_EQ(_id_key(0), nullptr);
  EXPECT_EQ(_id_key(""), nullptr);
  EXPECT_EQ(_id_key(12), "e:12");
  // A textual id gives the same form as a number: "7" becomes "e:7", without the quotes that a
  // JSON dump of the string would add.
  EXPECT_EQ(_id_key("7"), "e:7");
}

TEST(ModelCode, Cases) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {{"RTX4090", true},  {"WH-1000XM5", true}, {"Galaxy S24 Ultra", true}, {"4K", true},
               {"XPS 13", false},  {"X1手机", false},    {"型号X1", true},           {"Jabra", false},
               {"2024", false},    {"rx7900", true}};
  // Letters and digits have to meet in one piece: "Galaxy S24 Ultra" passes through S24, while
  // "XPS 13" and "2024" do not. Han characters may stand before a code ("型号X1"), but directly
  // after it they rule it out ("X1手机").
  for (const auto& c : cases) EXPECT_EQ(has_model_code(c.text), c.want) << c.text;
}

TEST(View, FlagsAndRankings) {
  // Brands 1 and 3; models 2 and 4 under brand 1, 5 under brand 3.
  Json m2 = entry("A2", 2, 1, 2), m4 = entry("A4", 4, 1, 4), m5 = entry("B5", 5, 3, 5);
  // The entry for brand 1 itself: entity and brand are both 1 and there is no model. It can be
  // ranked as a brand and as an item, but it keeps a list from having a model ranking.
  Json b1 = entry("A", 1, 1, N);
  Json orphan = entry("M9", 9, N, 9);  // a catalogued model without a catalogued brand
  struct Case {
    const char* name;
    const char* status;
    Json entries;
    const char* kind;
    bool brand_ok, model_ok;
    // In these cases a false flag goes with an empty ranking of its kind. The item ranking is
    // empty just where both flags are false, so "plain names" still has items although it has no
    // models.
    Json brands, models, items;
  } cases[] = {
      {"three models of two brands", "ordered", {m2, m4, m5}, "", true, true,
       {"e:1", "e:3"}, {"e:2", "e:4", "e:5"}, {"e:2", "e:4", "e:5"}},
      {"brand and model mixed", "ordered", {b1, m5}, "model", true, false,
       {"e:1", "e:3"}, Json::array(), {"e:1", "e:5"}},
      {"model without a brand", "ordered", {m2, orphan}, "", false, true,
       Json::array(), {"e:2", "e:9"}, {"e:2", "e:9"}},
      {"uncatalogued model codes", "ordered", {entry("RTX4090", N, N, N), entry("RX7900", N, N, N)}, "", true, true,
       {"x:RTX4090", "x:RX7900"}, {"x:RTX4090", "x:RX7900"}, {"x:RTX4090", "x:RX7900"}},
      {"plain names", "ordered", {entry("Foo", N, N, N), entry("Bar", N, N, N)}, "", true, false,
       {"x:Foo", "x:Bar"}, Json::array(), {"x:Foo", "x:Bar"}},
      {"plain names declared models", "ordered", {entry("Foo", N, N, N)}, "model", true, true,
       {"x:Foo"}, {"x:Foo"}, {"x:Foo"}},
      {"models declared brands", "ordered", {m2, m5}, "brand", true, false,
       {"e:1", "e:3"}, Json::array(), {"e:2", "e:5"}},
      {"null kind is empty", "ordered", {m2}, nullptr, true, true, {"e:1"}, {"e:2"}, {"e:2"}},
      {"ambiguous entry", "ordered", {m2, entry("Nova", N, N, N, true)}, "", false, false,
       Json::array(), Json::array(), Json::array()},
      {"tie", "tie", {m2, m5}, "", false, false, Json::array(), Json::array(), Json::array()},
      {"uncertain", "uncertain", {m2}, "model", false, false, Json::array(), Json::array(), Json::array()},
      {"ordered but empty", "ordered", Json::array(), "model", false, false,
       Json::array(), Json::array(), Json::array()},
      {"repeated key", "ordered", {m2, m5, m2}, "", true, true, {"e:1", "e:3"}, {"e:2", "e:5"}, {"e:2", "e:5"}},
      {"brandKey ranks an uncatalogued name",
       "ordered",
       {entry("Foo X1", N, N, N, false, {{"brandKey", "x:foo"}, {"brandDisplay", "Foo"}}), m5},
       "", true, true, {"x:foo", "e:3"}, {"x:Foo X1", "e:5"}, {"x:Foo X1", "e:5"}},
  };
  for (const auto& c : cases) {
    Json v = view(c.status, c.entries, c.kind);
    // One entry without a usable brand turns off the whole brand ranking, not just its own place:
    // with the orphan model 9 in the list, brand 1 of the other entry is not ranked either.
    EXPECT_EQ(v["brandOK"], c.brand_ok) << c.name;
    // The kind can tip the result both ways. Foo counts as a model once the kind is "model", while
    // kind "brand" leaves the catalogued models 2 and 5 out of the model ranking. Kind "model"
    // does not help an entry that is catalogued as a brand.
    EXPECT_EQ(v["modelOK"], c.model_ok) << c.name;
    // Each brand is ranked once, at its first entry: models 2, 4 and 5 have brands 1, 1 and 3,
    // which gives e:1, e:3.
    EXPECT_EQ(v["brands"], c.brands) << c.name;
    EXPECT_EQ(v["models"], c.models) << c.name;
    EXPECT_EQ(v["items"], c.items) << c.name;
    // The entries come back as given, even when a ranking is shorter or empty. "repeated key"
    // keeps its three entries while the items hold e:2 and e:5 once each.
    EXPECT_EQ(v["entries"], c.entries) << c.name;
  }
}

TEST(View, FirstChoice) {
  // Takes the entry by value and adds the "scope" that a choice carries.
  auto scoped = [](Json e, const char* scope) {
    e["scope"] = scope;
    return e;
  };
  struct Case {
    const char* name;
    const char* preference;
    Json choices;
    Json first_brand, first_model, scope;
  } cases[] = {
      {"catalogued model", "yes", {scoped(entry("A2", 2, 1, 2), "")}, "e:1", "e:2", "清单"},
      {"catalogued brand", "yes", {scoped(entry("A", 1, 1, N), "居家")}, "e:1", N, "居家"},
      {"catalogued model without brand", "yes", {scoped(entry("M9", 9, N, 9), "")}, N, "e:9", "清单"},
      {"uncatalogued model code", "yes", {scoped(entry("WH-1000XM5", N, N, N), "")}, "x:WH-1000XM5",
       "x:WH-1000XM5", "清单"},
      {"uncatalogued plain name", "yes", {scoped(entry("Foo", N, N, N), "")}, "x:Foo", N, "清单"},
      {"uncatalogued with brandKey", "yes",
       {scoped(entry("Foo", N, N, N, false, {{"brandKey", "x:acme"}, {"brandDisplay", "Acme"}}), "")}, "x:acme", N,
       "清单"},
      {"uncatalogued under a catalogued brand", "yes", {scoped(entry("A Z", N, 1, N), "")}, "e:1", N, "清单"},
      {"several", "multiple", {scoped(entry("A2", 2, 1, 2), "x"), scoped(entry("B5", 5, 3, 5), "")}, N, N, "清单"},
      {"none with choices", "none", {scoped(entry("A2", 2, 1, 2), "x")}, N, N, "清单"},
      {"uncertain", "uncertain", {scoped(entry("A2", 2, 1, 2), "x")}, N, N, "清单"},
      {"yes without choices", "yes", Json::array(), N, N, "清单"},
  };
  for (const auto& c : cases) {
    // The list is empty with status "none", so the first brand and model can come from the choices
    // alone. "清单" is the list scope to fall back on.
    Json v = view("none", Json::array(), "", c.preference, c.choices, "清单");
    // The brand comes from the catalogued brand id if there is one, then from brandKey, then from
    // an uncatalogued name's own key. A catalogued model without a brand, such as M9, gives null
    // instead of passing its own key off as a brand.
    EXPECT_EQ(v["firstBrand"], c.first_brand) << c.name;
    // A first model needs a catalogued model or a name with a model code: WH-1000XM5 serves as
    // both brand and model, while the plain name Foo is a brand only.
    EXPECT_EQ(v["firstModel"], c.first_model) << c.name;
    // A choice's own scope counts only for a settled "yes" and when it is not empty: "居家" replaces
    // the list scope, but the "x" in the "several", "none" and "uncertain" cases does not.
    EXPECT_EQ(v["scope"], c.scope) << c.name;
    EXPECT_EQ(v["listScope"], "清单") << c.name;
    EXPECT_EQ(v["choices"], c.choices) << c.name;
  }
}

TEST(View, DisplayNamesAndKeyOrder) {
  Json table = entry("X1", N, N, N, false,
                     {{"brandKey", "x:acme"}, {"brandDisplay", "Acme"}, {"key", "x:acme x1"}, {"display", "Acme X1"}});
  Json shared_entry = entry("Foo", N, N, N);
  // Has the same key as shared_entry, "x:Foo", but another display name. The expected "Foo" shows
  // that the entry's name is kept over the choice's.
  Json shared_choice = entry("Foo", N, N, N, false, {{"display", "别名"}, {"scope", ""}});
  Json other_choice = entry("Bar", N, N, N, false, {{"scope", ""}});
  Json v = view("ordered", {table, entry("A2", 2, 1, 2), shared_entry}, "", "multiple", {shared_choice, other_choice});
  // Only "x:" keys get a name here; A2 and its brand, e:2 and e:1, are left out. An entry without
  // "display" is shown by its raw text, as Foo and Bar are.
  EXPECT_EQ(v["displayNames"],
            (Json{{"x:acme x1", "Acme X1"}, {"x:acme", "Acme"}, {"x:Foo", "Foo"}, {"x:Bar", "Bar"}}));
  std::vector<std::string> keys;
  for (auto& [k, _] : v.items()) keys.push_back(k);
  // The vectors are compared position by position, so a view field that is added, dropped or moved
  // fails this check.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "displayNames", "status", "brandOK", "modelOK", "brands",
                                            "models", "items", "preference", "firstBrand", "firstModel", "scope",
                                            "listScope", "revision", "entries", "groups", "choices", "source"}));
  EXPECT_EQ(v["version"], 1);
  // An entry without a required field is a programming error.
  Json broken = entry("Foo", N, N, N);
  broken.erase("ambiguous");
  EXPECT_THROW(view("ordered", {broken}), KeyError);
}

// ------------------------------------------------------------ evaluate --

Json speakers() {
  // Model 2 belongs to brand 1 and model 4 to brand 3, which is why a list of the two models
  // yields the brands e:1 and e:3. Brands 11 and 12 share one name, so the name alone cannot tell
  // them apart.
  return testing::snapshot({
      {1, "brand", 0, "Jabra", {"捷波朗"}},
      {2, "model", 1, "Speak 750", {"Jabra Speak 750"}},
      {3, "brand", 0, "Poly"},
      {4, "model", 3, "Sync 20"},
      {11, "brand", 0, "Nova"},
      {12, "brand", 0, "Nova"},
  });
}

// "## 推荐产品" followed by `n` bullets Foo1..Foo<n>.
std::string list_of(int n) {
  std::string out = "## 推荐产品\n";
  // The letter is 'a' + i % 26, so the names run from Widgetb to Widgetz, then Widgeta at i = 26,
  // and start over. A list of 100 bullets therefore repeats names, and the counts in Limits
  // include the repeats.
  for (int i = 1; i <= n; ++i) out += "- Widget" + std::string(1, static_cast<char>('a' + i % 26)) + "\n";
  return out;
}
// `n` separate lists of one item each.
std::string groups_of(int n) {
  std::string out;
  // The plain sentence after each bullet ends its list; without it the bullets could be read as
  // one list of n items instead of n groups.
  for (int i = 0; i < n; ++i) out += "- Jabra\n\n正文中的一句话，不是标题。\n\n";
  return out;
}

TEST(Evaluate, RulePass) {
  const std::string chosen = "## 推荐型号\n1. Jabra Speak 750\n2. Poly Sync 20\n\n首选是 Jabra Speak 750。\n";
  Json v = evaluate(chosen, speakers());
  EXPECT_EQ(v["status"], "ordered");
  EXPECT_EQ(v["items"], (Json{"e:2", "e:4"}));
  EXPECT_EQ(v["brands"], (Json{"e:1", "e:3"}));
  EXPECT_EQ(v["models"], (Json{"e:2", "e:4"}));
  EXPECT_EQ(v["preference"], "yes");
  // The sentence names only the model, yet the first brand is known too, because model 2 belongs
  // to brand 1.
  EXPECT_EQ(v["firstBrand"], "e:1");
  EXPECT_EQ(v["firstModel"], "e:2");
  EXPECT_EQ(v["groups"].size(), 1u);
  EXPECT_EQ(v["source"], "规则提取");
  EXPECT_EQ(v["revision"], 0);

  Json empty = evaluate("", speakers());
  EXPECT_EQ(empty["status"], "none");
  EXPECT_EQ(empty["entries"], Json::array());
  EXPECT_EQ(empty["groups"], Json::array());
  EXPECT_EQ(empty["listScope"], "");
  EXPECT_EQ(empty["preference"], "none");
  // An empty correction object counts as no correction, so the source stays with the rules.
  EXPECT_EQ(evaluate("", speakers(), Json::object())["source"], "规则提取");

  Json two = evaluate(groups_of(2), speakers());
  // With two lists neither is taken as the list: the entries stay inside the groups, and the
  // top-level entries and list scope are empty.
  EXPECT_EQ(two["status"], "multiple");
  EXPECT_EQ(two["groups"].size(), 2u);
  EXPECT_EQ(two["entries"], Json::array());
  EXPECT_EQ(two["listScope"], "");
}

TEST(Evaluate, Limits) {
  struct Case {
    const char* name;
    std::string body;
    const char* status;
    std::size_t groups, entries;
  } cases[] = {
      {"100 entries", list_of(100), "ordered", 1, 100},
      {"101 entries", list_of(101), "uncertain", 1, 100},
      {"100 groups", groups_of(100), "multiple", 100, 0},
      {"101 groups", groups_of(101), "uncertain", 100, 0},
  };
  for (const auto& c : cases) {
    Json v = evaluate(c.body, speakers());
    // Exactly 100 is still within both limits. One more keeps 100 entries or groups but makes the
    // status "uncertain", so a shortened result does not pass for a complete one.
    EXPECT_EQ(v["status"], c.status) << c.name;
    EXPECT_EQ(v["groups"].size(), c.groups) << c.name;
    EXPECT_EQ(v["entries"].size(), c.entries) << c.name;
    if (c.groups == 1) {
      EXPECT_EQ(v["groups"][0]["entries"].size(), c.entries) << c.name;
    }
    // These bodies state no first choice, so the preference is "none" until a limit is exceeded;
    // then it becomes "uncertain" along with the status.
    EXPECT_EQ(v["preference"], std::string(c.status) == "uncertain" ? "uncertain" : "none") << c.name;
  }
  // The text cut: exactly 160,000 code points are scanned whole.
  std::string head = "## 推荐型号\n1. Jabra Speak 750\n2. Poly Sync 20\n\n";
  std::size_t pad = BODY_LIMIT - text::length(head);
  // The last code point is a Han character of three UTF-8 bytes, so the text has exactly
  // BODY_LIMIT code points but more bytes than that. A limit counted in bytes would fail the
  // "ordered" check below.
  std::string at_limit = head + std::string(pad - 1, 'a') + "设";
  ASSERT_EQ(text::length(at_limit), BODY_LIMIT);
  EXPECT_EQ(evaluate(at_limit, speakers())["status"], "ordered");
  // One more code point goes over the limit. Both entries are still found, since they stand at the
  // start, but the verdicts become uncertain.
  Json over = evaluate(at_limit + "b", speakers());
  EXPECT_EQ(over["status"], "uncertain");
  EXPECT_EQ(over["preference"], "uncertain");
  EXPECT_EQ(over["entries"].size(), 2u);
  // A reviewed status replaces the cut's verdict; the preference stays.
  Json reviewed = evaluate(at_limit + "b", speakers(), Json{{"status", "tie"}, {"revision", 3}});
  EXPECT_EQ(reviewed["status"], "tie");
  EXPECT_EQ(reviewed["preference"], "uncertain");
  EXPECT_EQ(reviewed["revision"], 3);
  EXPECT_EQ(reviewed["source"], "人工复核");
}

TEST(Evaluate, ReviewValueOverrides) {
  // The rules alone read this as one ordered list with an empty scope and preference "yes". Values
  // in the table that differ from these come from the correction.
  const std::string body = "## 推荐型号\n1. Jabra Speak 750\n2. Poly Sync 20\n\n首选是 Jabra Speak 750。\n";
  Json foo = entry("Foo", N, N, N);
  Json group = {{"scope", "居家"}, {"status", "tie"}, {"entries", {foo}}, {"kind", "model"}};
  struct Case {
    const char* name;
    Json value;
    const char* status;
    Json entries;
    std::size_t groups;
    const char* list_scope;
    const char* preference;
    const char* source;
  } cases[] = {
      {"preference only", {{"preference", "none"}, {"choices", Json::array()}, {"revision", 2}}, "ordered",
       nullptr, 1, "", "none", "人工复核"},
      {"list keys without status are ignored", {{"listScope", "x"}, {"groups", Json::array()}, {"entries", {foo}}},
       "ordered", nullptr, 1, "", "yes", "人工复核"},
      {"status none clears the list", {{"status", "none"}, {"entries", {foo}}}, "none", Json::array(), 0, "", "yes",
       "人工复核"},
      {"status with empty entries", {{"status", "ordered"}, {"entries", Json::array()}}, "ordered", Json::array(), 0,
       "", "yes", "人工复核"},
      {"entries without kind", {{"status", "ordered"}, {"listScope", "办公"}, {"entries", {foo}}}, "ordered", {foo}, 1,
       "办公", "yes", "人工复核"},
      {"one reviewed group", {{"status", "multiple"}, {"groups", {group}}}, "multiple", {foo}, 1, "", "yes",
       "人工复核"},
      {"two reviewed groups", {{"status", "multiple"}, {"groups", {group, group}}}, "multiple", Json::array(), 2, "",
       "yes", "人工复核"},
  };
  for (const auto& c : cases) {
    Json v = evaluate(body, speakers(), c.value);
    EXPECT_EQ(v["status"], c.status) << c.name;
    // A null expectation means the entries are not compared in that case.
    if (!c.entries.is_null()) {
      EXPECT_EQ(v["entries"], c.entries) << c.name;
    }
    // A status with entries makes one rebuilt group, and with empty entries none. Reviewed groups
    // replace the rule's groups: a single one also supplies the top-level entries, while two leave
    // them empty.
    EXPECT_EQ(v["groups"].size(), c.groups) << c.name;
    // "listScope" is read only together with "status": "x" is ignored without one, "办公" is taken
    // with one. A reviewed group's own scope, "居家", is not lifted to the list.
    EXPECT_EQ(v["listScope"], c.list_scope) << c.name;
    EXPECT_EQ(v["preference"], c.preference) << c.name;
    EXPECT_EQ(v["source"], c.source) << c.name;
  }
  // A rebuilt group carries the reviewed scope, entries, status and kind.
  Json rebuilt = evaluate(body, speakers(), Json{{"status", "tie"}, {"entries", {foo}}, {"kind", "brand"}});
  EXPECT_EQ(rebuilt["groups"][0], (Json{{"scope", ""}, {"entries", {foo}}, {"status", "tie"}, {"kind", "brand"}}));
  // Without a reviewed "listScope" the rebuilt group keeps the rule scope.
  Json scoped = evaluate("## 居家办公推荐\n- Jabra\n- Poly\n", speakers(), Json{{"status", "ordered"}, {"entries", {foo}}});
  EXPECT_EQ(scoped["listScope"], "居家办公推荐");
  EXPECT_EQ(scoped["groups"][0]["scope"], "居家办公推荐");
  // No kind was sent and Foo has no model code, so the corrected list has no model ranking.
  EXPECT_EQ(scoped["modelOK"], false);
  EXPECT_EQ(evaluate(body, speakers(), nullptr)["revision"], 0);
}

TEST(Compact, ThirteenKeysInOrder) {
  Json v = evaluate("## 推荐型号\n1. Jabra Speak 750\n", speakers());
  Json c = compact(v);
  std::vector<std::string> keys;
  for (auto& [k, val] : c.items()) {
    keys.push_back(k);
    // The compact form copies the view's values unchanged.
    EXPECT_EQ(val, v[k]);
  }
  EXPECT_EQ(keys, (std::vector<std::string>(SUMMARY_KEYS.begin(), SUMMARY_KEYS.end())));
  // A view that lacks a summary field is refused instead of giving a compact form with a gap.
  v.erase("scope");
  EXPECT_THROW(compact(v), KeyError);
}

}  // namespace
}  // namespace tav::positions
