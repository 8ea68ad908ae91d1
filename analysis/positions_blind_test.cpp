// The position view of the blind sets: answers written by people who had
// read neither the scanner nor the shapes it was mended for. The first
// choice a careful reader takes under the rules (an uncatalogued name
// compared by its name key), no kept name that the writer marked as no
// name, and the brands the claims count.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "analysis/evidence.h"
#include "analysis/positions.h"
#include "analysis/testing/blind_answers.h"
#include "analysis/testing/eighth_blind_answers.h"
#include "analysis/testing/eleventh_blind_answers.h"
#include "analysis/testing/later_blind_answers.h"
#include "analysis/testing/ninth_blind_answers.h"
#include "analysis/testing/positions_fixture.h"
#include "analysis/testing/seventh_blind_answers.h"
#include "analysis/testing/tenth_blind_answers.h"

namespace tav::positions {
namespace {

using testing::blind_answers;

// An uncatalogued want is compared by its name key.
std::string wanted(const std::string& want) {
  if (want.starts_with("e:")) return "yes " + want;
  if (want.starts_with("x:")) return "yes x:" + _key(want.substr(2));
  return want;
}

TEST(BlindAnswers, FirstChoiceAndKeptNames) {
  for (const auto* set : {&blind_answers(), &testing::later_blind_answers(), &testing::seventh_blind_answers(),
                          &testing::eighth_blind_answers(), &testing::ninth_blind_answers(),
                          &testing::tenth_blind_answers(), &testing::eleventh_blind_answers()}) {
    for (const auto& a : *set) {
      SCOPED_TRACE(a.id);
      const Json view = evaluate(a.body, testing::snapshot(*a.catalogue));
      // A limit names its reason.
      EXPECT_EQ(a.limit != nullptr, a.gives != nullptr || !a.still_kept.empty());
      if (a.gives) {
        EXPECT_NE(wanted(a.gives), wanted(a.want));
        EXPECT_EQ(testing::first_choice(view), wanted(a.gives)) << "limit: " << a.limit << " " << view["choices"].dump();
      } else {
        EXPECT_EQ(testing::first_choice(view), wanted(a.want)) << view["choices"].dump();
      }
      std::vector<std::string> never;
      for (const std::string& no : a.not_names)
        if (std::find(a.still_kept.begin(), a.still_kept.end(), no) == a.still_kept.end()) never.push_back(no);
      testing::expect_no_kept(a.body, view, never);
      for (const std::string& no : a.still_kept) {
        EXPECT_NE(std::find(a.not_names.begin(), a.not_names.end(), no), a.not_names.end()) << no;
        EXPECT_TRUE(testing::keeps(view, no)) << "limit: " << a.limit << " \"" << no << "\" is no longer kept";
      }
    }
  }
}

// The rule claims of the fifth to eleventh sets count the brands a reader sees
// (a model as its brand) and, beyond them, only those that the catalogue's
// exclusion phrases alone could tell from a word of the answer; a brand seen
// by a writing the catalogue does not hold is not counted.
TEST(BlindAnswers, MentionsAReaderSees) {
  std::map<std::string, const testing::BlindAnswer*> by_id;
  for (const auto* set :
       {&testing::later_blind_answers(), &testing::seventh_blind_answers(), &testing::eighth_blind_answers(),
        &testing::ninth_blind_answers(), &testing::tenth_blind_answers(), &testing::eleventh_blind_answers()})
    for (const auto& a : *set) by_id[a.id] = &a;
  std::vector<testing::BlindMentions> all = testing::later_blind_mentions();
  for (const auto& m : testing::seventh_blind_mentions()) all.push_back(m);
  for (const auto& m : testing::eighth_blind_mentions()) all.push_back(m);
  for (const auto& m : testing::ninth_blind_mentions()) all.push_back(m);
  for (const auto& m : testing::tenth_blind_mentions()) all.push_back(m);
  for (const auto& m : testing::eleventh_blind_mentions()) all.push_back(m);
  for (const auto& m : all) {
    SCOPED_TRACE(m.id);
    const testing::BlindAnswer& a = *by_id.at(m.id);
    std::map<std::int64_t, const testing::Ent*> ents;
    for (const auto& e : *a.catalogue) ents[e.id] = &e;
    std::set<std::string> counted;
    for (const Json& c : evidence::local_claims(a.body, testing::snapshot(*a.catalogue)["entities"]))
      for (const Json& id : c["choices"]) {
        const testing::Ent* e = ents.at(id.get<std::int64_t>());
        counted.insert(e->parent ? ents.at(e->parent)->name : e->name);
      }
    std::set<std::string> want(m.seen.begin(), m.seen.end());
    for (const std::string& no : m.not_counted) {
      EXPECT_TRUE(want.erase(no)) << no << " is not among the brands seen";
    }
    want.insert(m.only_exclusions_tell.begin(), m.only_exclusions_tell.end());
    EXPECT_EQ(m.limit != nullptr, !m.missed.empty());
    for (const std::string& no : m.missed) {
      EXPECT_TRUE(want.erase(no)) << no << " is not among the brands seen";
      EXPECT_FALSE(counted.count(no)) << "limit: " << m.limit << " \"" << no << "\" is counted now";
    }
    EXPECT_EQ(counted, want);
  }
}

}  // namespace
}  // namespace tav::positions
