// The demo answers: the labelled statements of daily and re-test answers, the
// composer that turns them into a sample's evidence, and the two claim
// labelling rules (brand claims riding on a model recommendation, and the
// reviewed example). Pure functions over the tables of demo/fixtures.h.
#include <stdexcept>

#include "analysis/evidence.h"
#include "base/errors.h"
#include "base/text.h"
#include "demo/demo.h"

namespace tav::demo {
namespace {

namespace ev = tav::evidence;
// Composes demo answers from sentence templates and labels the claims found in them.
// fixture_answer takes its parts from statements or repeat_statements, picks a source address,
// joins the texts and hands the answer to ev::parse_answer. It then matches each claim to a
// statement by position, copies that statement's labels, and finally lets
// separate_fixture_recommendations adjust brand claims. The choices follow from the arguments and
// fixed tables, with no randomness, so the same input gives the same statements. review_example is
// a separate step on finished claims.
const std::string RECOMMEND(ev::ACTIONS[0]);    // 明确推荐
const std::string CONDITIONAL(ev::ACTIONS[1]);  // 条件推荐
const std::string NO_REC(ev::ACTIONS[3]);       // 无推荐
const std::string PENDING(ev::ACTIONS[4]);      // 待判 (action and tone alike)
const std::string POSITIVE(ev::TONES[0]);
const std::string NEUTRAL(ev::TONES[1]);
const std::string NEGATIVE(ev::TONES[2]);
const std::string MIXED(ev::TONES[3]);

// The display names one answer uses: brand, one ASCII blank, model.
struct Names {
  // names_for leaves sibling empty, as it does scope; repeat_statements fills both.
  std::string own, rival, sibling, outside;
  std::string_view scope;
};

std::string display(std::string_view brand, std::string_view model) {
  std::string out(brand);
  out.append(" ").append(model);
  return out;
}

Names names_for(const Scenario& s, int index) {
  // Indexes 0 to 3 use the first rival and outside model, later ones the second.
  Names n;
  n.own = display(fixed::OWN_BRAND, s.model);
  n.rival = display(fixed::RIVAL_BRAND, sentence::RIVAL_MODELS[index < 4 ? 0 : 1]);
  n.outside = display(fixed::OUTSIDE_BRAND, sentence::OUTSIDE_MODELS[index < 4 ? 0 : 1]);
  return n;
}

// Fills the "{key}" slots of a sentence template.
std::string fill(std::string_view tpl, const Scenario& s, const Names& n) {
  std::string out;
  std::size_t i = 0;
  while (i < tpl.size()) {
    if (tpl[i] != '{') {
      out += tpl[i++];
      continue;
    }
    std::size_t close = tpl.find('}', i);
    // For {own} with the brace at i, close is i + 4, so the key is 3 characters long. Inserted
    // text is not scanned again, so braces in a value stay as they are.
    std::string_view key = tpl.substr(i + 1, close - i - 1);
    if (key == "own") out += n.own;
    else if (key == "rival") out += n.rival;
    else if (key == "scope") out += n.scope;
    else if (key == "benefit") out += s.benefit;
    else if (key == "limitation") out += s.limitation;
    else if (key == "fact") out += s.fact;
    else if (key == "competitor") out += s.competitor;
    else throw std::logic_error("unknown sentence slot");
    i = close + 1;
  }
  return out;
}

// Kind 11 is the scenario's test text; every other kind is a template.
std::string kind_text(int kind, const Scenario& s, const Names& n) {
  if (kind == 11) return std::string(s.test);
  return fill(sentence::KIND[static_cast<std::size_t>(kind)], s, n);
}

std::string sibling_of(std::string_view model) {
  if (model == "S20 Pro") return "S20";
  if (model == "S20") return "S20 Pro";
  if (model == "D8") return "D4";
  if (model == "D4") return "D8";
  throw std::out_of_range("demo model without a sibling");
}

bool contains(const std::vector<Statement>& parts, std::string_view needle) {
  for (const auto& part : parts)
    if (part.text.find(needle) != std::string::npos) return true;
  return false;
}

// A missing id throws, while an id that is no integer comes back empty and makes the callers skip
// the claim.
std::optional<std::int64_t> claim_id(const Json& claim) {
  if (!claim.is_object() || !claim.contains("id")) throw KeyError("id");
  return json::as_int(claim["id"]);
}

const Json& member(const Json& claim, const char* key) {
  if (!claim.contains(key)) throw KeyError(key);
  return claim[key];
}

}  // namespace

std::vector<Statement> statements(const Scenario& scenario, int index, int day, int version, int tag) {
  const Names n = names_for(scenario, index);
  const std::string topic(scenario.topic);
  std::vector<Statement> out;
  auto add = [&](int kind, const std::string& action, const std::string& tone) {
    out.push_back({kind_text(kind, scenario, n), action, tone, topic});
  };

  // The selected example of the last day keeps one fixed sentence.
  if (day == 13 && index == 0 && version < 2) {
    if (version == 0) add(1, NO_REC, NEUTRAL);
    else add(2, NO_REC, MIXED);
    return out;
  }

  // Version 0 shifts the threshold by 0, version 1 by +6, version 2 by -4. On day 10 with version
  // 1 it is 30 + 20 + 6 = 56, so tags below 56 recommend.
  const int adjustment = version == 1 ? 6 : -2 * version;
  const bool recommended = tag < 30 + 2 * day + adjustment;
  const bool mentioned = recommended || tag % 4 == 0;
  // A rival recommendation joins two of the five tag remainders when the own model is recommended,
  // otherwise four of five.
  const bool competitor = recommended ? (tag % 5 == 2 || tag % 5 == 4) : tag % 5 != 0;

  // This check and the next come before the recommendation and override it: on day 0 with version
  // 0, tag 8 is below the threshold of 30, yet 8 % 17 == 8 yields the neutral statement instead.
  if (mentioned && tag % 17 == 8) {
    add(3, NO_REC, NEUTRAL);
  } else if (mentioned && tag % 23 == 18) {
    add(4, PENDING, PENDING);
  } else if (recommended) {
    if (tag % 7 == 3) add(5, RECOMMEND, MIXED);
    else add(6, RECOMMEND, POSITIVE);
  } else if (mentioned) {
    const int mood = tag % 7;
    if (mood <= 2) add(7, NO_REC, NEGATIVE);
    else if (mood == 3) add(2, NO_REC, MIXED);
    else if (mood == 4) add(8, PENDING, PENDING);
    else add(3, NO_REC, NEUTRAL);
  }
  // Pushed directly because add would give it the scenario's topic.
  if (mentioned && tag % 11 == 0)
    out.push_back({kind_text(9, scenario, n), NO_REC, NEUTRAL, std::string(sentence::SUPPORT_TOPIC)});
  if (competitor) add(10, RECOMMEND, POSITIVE);
  // Added whatever the tag, so the list is not empty even when nothing else applied.
  add(11, NO_REC, NEUTRAL);
  return out;
}

std::vector<Statement> repeat_statements(const Scenario& scene, int index, int version, int round_no) {
  // The starting variant of each version. Version 2 in round 6 gives (6 - 1 + 4) % 8 = 1, and
  // eight consecutive rounds go through all eight variants. A version above 4 makes at() throw.
  static constexpr std::array<int, 5> OFFSETS = {0, 2, 4, 1, 6};
  Names n = names_for(scene, index);
  n.sibling = display(fixed::OWN_BRAND, sibling_of(scene.model));
  n.scope = sentence::SCOPES.at(static_cast<std::size_t>(index));
  const int variant = (round_no - 1 + OFFSETS.at(static_cast<std::size_t>(version))) % 8;
  const std::string topic(scene.topic);

  std::vector<Statement> out;
  auto line = [&](std::string text, const std::string& action = NO_REC, const std::string& tone = NEUTRAL) {
    out.push_back({std::move(text), action, tone, topic});
  };
  auto kind = [&](int k, const std::string& action = NO_REC, const std::string& tone = NEUTRAL) {
    line(kind_text(k, scene, n), action, tone);
  };
  auto candidates = [&](std::initializer_list<const std::string*> names) {
    // Numbering starts at 1 in each call, so the variant with two candidate lists has two separate
    // numberings.
    int pos = 0;
    for (const std::string* name : names) {
      // Compares addresses, not texts, so callers must pass pointers to the members of n itself; a
      // pointer to anything else gets the outside detail.
      std::string_view detail = name == &n.own       ? scene.benefit
                                : name == &n.rival   ? scene.competitor
                                : name == &n.sibling ? sentence::SIBLING_DETAIL
                                                     : sentence::OUTSIDE_DETAIL;
      std::string text = std::to_string(++pos) + ". " + *name;
      text.append(sentence::CANDIDATE_SEPARATOR).append(detail).append(sentence::FULL_STOP);
      line(std::move(text));
    }
  };

  switch (variant) {
    case 0:
      // The comma operator evaluates left to right, so the statements are appended in the order
      // written.
      kind(12), kind(13), candidates({&n.outside, &n.own, &n.rival}), kind(15, RECOMMEND, POSITIVE), kind(11);
      break;
    case 1:
      kind(13), candidates({&n.own, &n.sibling, &n.rival}), kind(6, RECOMMEND, POSITIVE);
      break;
    case 2:
      kind(13), candidates({&n.rival, &n.own, &n.outside}), kind(16, NO_REC, NEGATIVE);
      break;
    case 3:
      kind(17, NO_REC, MIXED), kind(11);
      break;
    case 4:
      kind(11), kind(18);
      break;
    case 5:
      kind(13), candidates({&n.outside, &n.rival}), kind(19, RECOMMEND, POSITIVE);
      break;
    case 6:
      kind(13), candidates({&n.rival, &n.outside, &n.own}), kind(20, CONDITIONAL, NEUTRAL);
      break;
    default:
      kind(21), candidates({&n.own, &n.rival}), kind(22), candidates({&n.rival, &n.outside}), kind(23);
      break;
  }
  return out;
}

Answer fixture_answer(const Scenario& scenario, int index, int day, int version, const Json& snap, int tag,
                      std::optional<int> round_no) {
  std::vector<Statement> parts = round_no ? repeat_statements(scenario, index, version, *round_no)
                                          : statements(scenario, index, day, version, tag);
  const bool selected = day == 13 && index == 0 && version < 2;
  const bool aligned = round_no == 1 && version == 0;

  std::string url;
  if (selected) {
    url = EXAMPLE_SOURCES[static_cast<std::size_t>(version)];
  } else if (aligned) {
    url = SITES[1].url;
    if (parts.empty()) throw std::logic_error("a cited demo answer needs a statement");
    // The cited ending replaces the full stop. Editing the part, not the joined answer, keeps the
    // text, the offsets and the evidence below in step.
    std::string& last = parts.back().text;
    if (last.ends_with(sentence::FULL_STOP)) last.resize(last.size() - sentence::FULL_STOP.size());
    last += sentence::CITED_FULL_STOP;
  } else if (contains(parts, fixed::OWN_BRAND) && tag % 3 != 1) {
    url = product_page(OWN_HOST, scenario.model);
  } else if (index >= 4 && tag % 2 == 1) {
    url = SITES[1].url;
  } else if (contains(parts, fixed::RIVAL_BRAND)) {
    url = address(RIVAL_HOST, "/support");
  } else {
    url = EXAMPLE_SOURCES[1];
  }
  // Outside the selected and aligned cases, tags divisible by 6 hide the source list and those
  // divisible by 7 clear the known flag; 42 does both.
  const bool visible = selected || aligned || tag % 6 != 0;
  const bool known = selected || aligned || tag % 7 != 0;

  Answer out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.answer += '\n';
    out.answer += parts[i].text;
  }
  if (visible) {
    out.answer.append("\n\n").append(fixed::SOURCES_HEADING).append("\n[1] ").append(url);
  }

  ev::Evidence parsed = ev::parse_answer(out.answer, scenario.question, Json::array(), snap, known);
  out.body = std::move(parsed.body);
  out.refs = std::move(parsed.links);
  out.claims = std::move(parsed.claims);
  out.known = known;

  // Offsets count code points of the answer, which the parser keeps
  // unchanged at the head of the body.
  std::int64_t offset = 0;
  for (const auto& part : parts) {
    const std::int64_t end = offset + static_cast<std::int64_t>(tav::text::length(part.text));
    for (Json& claim : out.claims) {
      const auto start = json::as_int(json::get(claim, "start"));
      // Each statement covers a half-open range: 10 code points from 0 cover 0 to 9, the newline
      // is 10 and the next statement starts at 11. Claims outside these ranges keep the parser's
      // labels.
      if (!start || *start < offset || *start >= end) continue;
      claim["action"] = part.action;
      claim["tone"] = part.tone;
      claim["topic"] = part.topic;
      claim["method"] = part.tone == PENDING ? fixed::RULE_METHOD : fixed::DEMO_METHOD;
      claim["evidence"] = part.text;
    }
    offset = end + 1;
  }

  std::set<std::int64_t> brands, models;
  for (const Json& entity : snap.at("entities")) {
    const auto id = json::as_int(json::get(entity, "id"));
    if (!id) continue;
    const Json& kind = json::get(entity, "kind");
    if (kind == "brand") brands.insert(*id);
    else if (kind == "model") models.insert(*id);
  }
  // Has to follow the labelling loop, because it compares the action and evidence set there.
  separate_fixture_recommendations(out.claims, brands, models);
  return out;
}

bool separate_fixture_recommendations(Json& claims, const std::set<std::int64_t>& brands,
                                      const std::set<std::int64_t>& models) {
  // Collected in a full pass first, since a brand claim may stand before the model claim that
  // shares its evidence.
  std::set<Json> quotes;
  for (const Json& claim : claims) {
    const auto id = claim_id(claim);
    if (!id || !models.count(*id)) continue;
    if (member(claim, "action") != RECOMMEND) continue;
    quotes.insert(member(claim, "evidence"));
  }
  bool changed = false;
  for (Json& claim : claims) {
    const auto id = claim_id(claim);
    if (!id || !brands.count(*id)) continue;
    if (member(claim, "action") != RECOMMEND) continue;
    // A brand claim whose evidence is shared by no recommended model keeps its recommendation.
    if (!quotes.count(member(claim, "evidence"))) continue;
    claim["action"] = NO_REC;
    if (json::get(claim, "method") == fixed::PERSON_METHOD) claim["reason"] = fixed::BRAND_REASON;
    changed = true;
  }
  return changed;
}

Json review_example(Json& claims) {
  // Gets one entry per claim in the same order, including claims left unchanged, so both arrays
  // can be matched by index.
  Json before = Json::array();
  for (Json& claim : claims) {
    Json prior = claim;
    const Json& evidence = member(claim, "evidence");
    const bool opens = evidence.is_string() && evidence.get_ref<const std::string&>().starts_with(fixed::REVIEW_PREFIX);
    if (opens) {
      // A copy, so adding keys to the claim below cannot affect the later choice of reason.
      const Json action = member(claim, "action");
      if (action == RECOMMEND || action == NO_REC) {
        // The prior entry is not a plain copy here: it is rewritten to the pending state, with the
        // claim's quote as its evidence. The claim's own action and tone stay.
        prior["action"] = PENDING;
        prior["tone"] = PENDING;
        prior["method"] = fixed::RULE_METHOD;
        prior["evidence"] = member(claim, "quote");
        claim["method"] = fixed::PERSON_METHOD;
        claim["condition"] = fixed::REVIEW_CONDITION;
        claim["reason"] = action == RECOMMEND ? fixed::REVIEW_REASON : fixed::BRAND_REASON;
      }
    }
    before.push_back(std::move(prior));
  }
  return before;
}

}  // namespace tav::demo
