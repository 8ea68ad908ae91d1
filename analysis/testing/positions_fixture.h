// Test support for the candidate-list scanner: small catalogues written as
// tables of entities, and code-point conversions for pattern checks. Used by
// analysis/positions*_test.cpp only.
#pragma once
#include <initializer_list>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/positions.h"
#include "base/json.h"
#include "base/text.h"

namespace tav::positions::testing {

// One entity of a snapshot: id, kind, parent (0 = none), name, aliases,
// exclusions.
struct Ent {
  std::int64_t id;
  std::string kind;
  std::int64_t parent;
  std::string name;
  std::vector<std::string> aliases = {};
  std::vector<std::string> exclusions = {};
};

inline Json snapshot(const std::vector<Ent>& ents) {
  Json list = Json::array();
  for (const Ent& e : ents) {
    Json a = Json::array();
    for (const auto& s : e.aliases) a.push_back(s);
    Json x = Json::array();
    for (const auto& s : e.exclusions) x.push_back(s);
    list.push_back(Json{{"id", e.id},
                        {"kind", e.kind},
                        {"parent", e.parent ? Json(e.parent) : Json()},
                        {"name", e.name},
                        {"aliases", json::dump(a)},
                        {"exclusions", x}});
  }
  return Json{{"entities", list}};
}

inline Json snapshot(std::initializer_list<Ent> ents) { return snapshot(std::vector<Ent>(ents)); }

// An index built directly (not through the cache).
inline std::shared_ptr<const Catalog> catalog(std::initializer_list<Ent> ents) {
  return std::make_shared<const Catalog>(_records(snapshot(ents)));
}

inline std::u32string u(std::string_view s) { return text::decode(s); }
inline std::string s8(std::u32string_view s) { return text::encode(s); }

}  // namespace tav::positions::testing


namespace tav::positions::testing {

// A catalogue of conference speakerphones used by the scan tests.
inline std::shared_ptr<const Catalog> speaker_catalog() {
  return catalog({
      {1, "brand", 0, "Jabra", {"捷波朗"}},
      {2, "model", 1, "Speak 750", {"Jabra Speak 750"}},
      {3, "brand", 0, "Poly", {"缤特力"}},
      {4, "model", 3, "Sync 20"},
      {5, "brand", 0, "Anker"},
      {6, "model", 5, "PowerConf S3"},
      {7, "brand", 0, "EMEET"},
      {8, "model", 7, "Luna"},
      {9, "brand", 0, "Yealink", {"亿联"}},
      {10, "model", 9, "CP900"},
      {11, "brand", 0, "Nova"},
      {12, "brand", 0, "Nova"},
      {13, "brand", 0, "会议宝"},  // a brand whose name holds a scenario word
  });
}

// Every entry's [start, end) in `body` spells its raw text.
inline ::testing::AssertionResult spans_hold(std::string_view body, const Json& entries) {
  for (const Json& e : entries) {
    std::string at = text::slice(body, e["start"].get<std::int64_t>(), e["end"].get<std::int64_t>());
    if (at != e["raw"].get<std::string>())
      return ::testing::AssertionFailure() << "entry " << e["raw"] << " points at \"" << at << "\"";
  }
  return ::testing::AssertionSuccess();
}

// The first choice of a position view: "yes <key>" for one, else the
// judgement.
inline std::string first_choice(const Json& view) {
  const std::string pref = view["preference"].get<std::string>();
  if (pref != "yes") return pref;
  return pref + " " + view["choices"][0]["key"].get<std::string>();
}

// Checks a view of `body` written blind: every kept name (listed, ranked or
// chosen) points at its text, and none is one of `not_names` (or holds one
// that carries a mark).
inline void expect_no_kept(std::string_view body, const Json& view, const std::vector<std::string>& not_names) {
  auto marked = [](const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
      auto u = static_cast<unsigned char>(c);
      return u < 0x80 && u != ' ' && !std::isalnum(u);
    });
  };
  std::vector<std::string> kept;
  for (const Json& g : view["groups"]) {
    EXPECT_TRUE(spans_hold(body, g["entries"]));
    for (const Json& e : g["entries"]) kept.push_back(e["raw"].get<std::string>());
  }
  EXPECT_TRUE(spans_hold(body, view["choices"]));
  for (const Json& e : view["choices"]) kept.push_back(e["raw"].get<std::string>());
  for (const std::string& name : kept)
    for (const std::string& no : not_names)
      EXPECT_FALSE(name == no || (marked(no) && name.find(no) != std::string::npos))
          << "kept name \"" << name << "\" is \"" << no << "\"";
}

// Whether a view keeps `name` as a listed, ranked or chosen name.
inline bool keeps(const Json& view, const std::string& name) {
  for (const Json& g : view["groups"])
    for (const Json& e : g["entries"])
      if (e["raw"].get<std::string>() == name) return true;
  for (const Json& e : view["choices"])
    if (e["raw"].get<std::string>() == name) return true;
  return false;
}

// A group as "scope|status|kind|raw raw ...".
inline std::string brief(const Json& g) {
  std::string out = g["scope"].get<std::string>() + "|" + g["status"].get<std::string>() + "|" +
                    g["kind"].get<std::string>() + "|";
  bool first = true;
  for (const Json& e : g["entries"]) {
    out += (first ? "" : ",") + e["raw"].get<std::string>();
    first = false;
  }
  return out;
}

}  // namespace tav::positions::testing
