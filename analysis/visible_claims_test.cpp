// The rule claims of answers written blind, with catalogues of their own
// fields, by someone who knew only that a mention is a name the reader sees:
// names behind links, in addresses, footnote definitions and citation marks
// are no mentions; names in link texts, in any width or letter case are.
// An entity counts as found when a claim names it, or when a claim's quote
// shows its name inside a longer name (a brand inside its model's name: the
// matcher keeps the longest of overlapping names, one claim per place), in
// whatever width it is written.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "analysis/analysis.h"
#include "analysis/evidence.h"
#include "base/json.h"
#include "base/text.h"
#include "tests/support/testing.h"

namespace {

using tav::Json;

Json fixture() {
  std::ifstream in(tav::testing::source_dir() / "analysis/testing/visible_claims.json");
  std::stringstream text;
  text << in.rdbuf();
  return tav::json::parse(text.str());
}

// The catalogue of a field as entity records.
Json entities_of(const Json& field) {
  Json out = Json::array();
  for (const Json& e : field["catalogue"]) {
    const Json parent = e.value("parent", 0) ? e["parent"] : Json();
    out.push_back(Json{{"id", e["id"]}, {"name", e["name"]}, {"aliases", tav::json::dump(e["aliases"])}, {"parent", parent}});
  }
  return out;
}

// The ids an answer's claims find: each claim's entity (or every candidate
// of a claim that names several), and the entities whose name the quote
// shows inside it.
std::set<std::int64_t> found(const Json& claims, const Json& entities) {
  std::set<std::int64_t> out;
  for (const Json& c : claims) {
    if (c["id"] != 0) out.insert(c["id"].get<std::int64_t>());
    else
      for (const Json& id : c["choices"]) out.insert(id.get<std::int64_t>());
    const std::string quote = tav::analysis::match_fold(c["quote"].get<std::string>());
    for (const Json& e : entities) {
      std::vector<std::string> names{e["name"].get<std::string>()};
      for (const Json& a : tav::json::parse(e["aliases"].get<std::string>())) names.push_back(a.get<std::string>());
      for (const std::string& n : names)
        if (quote.find(tav::analysis::match_fold(n)) != std::string::npos) out.insert(e["id"].get<std::int64_t>());
    }
  }
  return out;
}

TEST(VisibleClaims, BlindAnswers) {
  const Json set = fixture();
  std::map<std::string, Json> catalogues;
  for (const Json& f : set["fields"]) catalogues[f["field"].get<std::string>()] = entities_of(f);
  int right = 0, wrong_mentions = 0, missed = 0;
  for (const Json& a : set["answers"]) {
    const Json& entities = catalogues.at(a["field"].get<std::string>());
    const std::set<std::int64_t> got = found(tav::evidence::local_claims(a["body"].get<std::string>(), entities), entities);
    std::vector<std::int64_t> extra, lost;
    for (const Json& id : a["not_mentioned"])
      if (got.count(id.get<std::int64_t>())) extra.push_back(id.get<std::int64_t>());
    for (const Json& id : a["mentioned"])
      if (!got.count(id.get<std::int64_t>())) lost.push_back(id.get<std::int64_t>());
    wrong_mentions += static_cast<int>(extra.size());
    missed += static_cast<int>(lost.size());
    right += extra.empty() && lost.empty();
    EXPECT_TRUE(extra.empty() && lost.empty())
        << a["id"].get<std::string>() << ": found though not seen " << ::testing::PrintToString(extra)
        << ", seen but not found " << ::testing::PrintToString(lost) << "\n"
        << a["body"].get<std::string>() << "\n(" << a["note"].get<std::string>() << ")";
  }
  std::cout << "blind answers: " << right << " of " << set["answers"].size() << " right, " << wrong_mentions
            << " false mentions, " << missed << " missed mentions\n";
}

}  // namespace
