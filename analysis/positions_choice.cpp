// The explicit first choice of an answer: finds the cue phrases line by line
// and sentence by sentence, drops negated cues, marks hedged or doubtful
// ones, takes the name each cue points at and judges the whole ("yes",
// "multiple", "none", "uncertain"). The position view calls _preference once
// per evaluation of an answer, beside _groups.
#include "analysis/positions.h"
#include "analysis/positions_internal.h"

namespace tav::positions {

using namespace detail;

namespace {

// Stripped from both ends of a subject lead and of a scope context.
constexpr U32 LEAD = U" \t\uff0c,:\uff1a-*";

// Every cue costs work proportional to its sentence, so a run-on sentence
// packed with cues would make the scan quadratic. Past this many cues in one
// sentence the rest are not judged and the judgement becomes "uncertain".
constexpr std::size_t MAX_CUES_PER_SENTENCE = 50;

// A list of choices longer than MAX_ENTRIES: "uncertain" with its first
// MAX_ENTRIES entries.
std::pair<std::string, Json> overflow(Json& found) {
  Json first = Json::array();
  for (std::size_t k = 0; k < MAX_ENTRIES; ++k) first.push_back(std::move(found[k]));
  return {"uncertain", std::move(first)};
}

}  // namespace

std::u32string_view _candidate_after(std::u32string_view segment) {
  const Patterns& P = patterns();
  U32 s = segment;
  // AFTER_LEAD is anchored at the start: its one hit is a prefix.
  if (auto h = P.AFTER_LEAD.match(s)) s = s.substr(h->end);
  if (auto h = P.PREF_END.search(s)) s = s.substr(0, h->start);
  s = strip(s);
  // CLOSING_TAIL is anchored at the end of a text without line feeds.
  if (auto h = P.CLOSING_TAIL.search(s)) s = s.substr(0, h->start);
  return _noun(s);
}

std::string _candidate_after(std::string_view segment) {
  std::u32string s = u32(segment);
  return utf8(_candidate_after(U32(s)));
}

std::pair<std::string, Json> _preference(std::u32string_view body, const Catalog& cat) {
  const Patterns& P = patterns();
  Json found = Json::array();
  bool unsure = false;
  std::u32string last_heading;
  bool heading_non_list = false;  // NON_LIST hit in last_heading, kept with it
  bool fence = false;

  for (const Line& ln : line_list(body)) {
    U32 line = ln.text;
    const std::int64_t base = ln.offset;
    if (opens_fence(line)) {
      fence = !fence;
      continue;
    }
    if (fence || starts_with(lstrip(line), U">")) continue;
    if (may_close(line) && P.TAIL.fullmatch(line)) break;
    if (auto head = _header(line); head && !head->empty()) {
      last_heading = std::u32string(*head);
      heading_non_list = static_cast<bool>(P.NON_LIST.search(last_heading));
    }
    if (heading_non_list) continue;
    if (!may_cue(line) || !P.CUE.search(line)) continue;

    for (const Hit& piece : P.SENTENCE.finditer(line)) {
      U32 raw_piece = piece.text(line);
      U32 sentence = strip(raw_piece);
      if (sentence.empty()) continue;
      const std::int64_t anchor = base + static_cast<std::int64_t>(piece.start + leading_ws(raw_piece));

      std::vector<Hit> marks;
      if (may_cue(sentence)) marks = P.CUE.finditer(sentence);
      if (marks.size() > MAX_CUES_PER_SENTENCE) {
        marks.resize(MAX_CUES_PER_SENTENCE);
        unsure = true;
      }
      for (std::size_t mi = 0; mi < marks.size(); ++mi) {
        const Hit& mark = marks[mi];
        U32 before = sentence.substr(0, mark.start);
        U32 after = sentence.substr(mark.end);
        U32 left = P.CLAUSE_BREAK.split(before).back();

        // Negated: dropped.
        if (P.NEG.search(left) || P.NEG.match(strip(after))) continue;
        // Asked or hedged: doubtful.
        if (ends_with(sentence, U"?") || ends_with(sentence, U"\uff1f") || P.UNCERTAIN.search(left)) {
          unsure = true;
          continue;
        }

        U32 tail = _candidate_after(after);
        auto subject = P.POST_SUBJECT.search(left);
        U32 name;
        std::size_t search_from;
        if (subject) {
          U32 label = strip_chars(left.substr(0, subject->start), LEAD);
          if (auto b = P.BULLET.match(label)) label = label.substr(b->end);
          if (auto o = P.OBJECT_LEAD.match(label)) label = label.substr(o->end);
          label = strip(label);
          name = _noun(label);
          std::size_t at = before.rfind(label);
          search_from = at == U32::npos ? 0 : at;
        } else {
          name = tail;
          search_from = mark.end;
        }

        U32 first_clause = after;
        if (auto h = P.CLAUSE_END.search(after)) first_clause = after.substr(0, h->start);
        if (P.DENIAL_AFTER.search(first_clause)) continue;

        if (!_plausible(name)) {
          unsure = true;
          continue;
        }
        std::string name8 = utf8(name);
        if (auto e = cat.resolve(name8).entity; !(e && *e != 0) && P.GENERIC_PREF.search(name)) {
          unsure = true;
          continue;
        }
        std::size_t pos = find(sentence, name, search_from);
        if (pos == U32::npos) {
          unsure = true;
          continue;
        }
        std::string sentence8 = utf8(sentence);
        Json entry = _item(name8, anchor + static_cast<std::int64_t>(pos), sentence8, cat);
        if (json::get(entry, "ambiguous").get<bool>()) {
          unsure = true;
          continue;
        }
        // An earlier cue of the sentence lies wholly in `before`, and a cue
        // in `before` would have been an earlier hit: the test for a cue in
        // `before` is whether this is not the sentence's first cue.
        U32 context = (!_scope(left).empty() || mi > 0) ? left : before;

        if (_joined(name, entry)) {
          std::vector<U32> names;
          for (U32 part : P.JOIN.split(name)) {
            part = strip(part);
            if (!part.empty()) names.push_back(part);
          }
          bool bad = names.size() < 2;
          for (U32 part : names) bad = bad || !_plausible(part);
          if (bad) {
            unsure = true;
            continue;
          }
          U32 scope = _scope(context);
          if (scope.empty()) scope = _scope(U32(last_heading));
          std::string scope8 = utf8(scope);
          std::size_t cursor = pos;
          for (U32 part : names) {
            std::size_t at = find(sentence, part, cursor);
            if (at == U32::npos) continue;
            Json member = _item(utf8(part), anchor + static_cast<std::int64_t>(at), sentence8, cat);
            json::put(member, "scope", scope8);
            found.push_back(std::move(member));
            cursor = at + part.size();
            // The parts count toward the cap like any other entry: a long
            // run of joined names would otherwise give one entry per name,
            // each carrying its whole sentence.
            if (found.size() > MAX_ENTRIES) return overflow(found);
          }
          continue;
        }

        std::u32string remade;
        if (subject) {
          // The subject itself gives no scope: drop it, unwrap a "是…的"
          // frame and the filler words around it.
          remade = std::u32string(before);
          std::size_t at = remade.find(name);
          if (at != std::u32string::npos) remade.replace(at, name.size(), U" ");
          remade = P.COPULA_FRAME.sub(remade, U"", 0, 1);
          remade = P.FILLER_WORDS.sub(remade, U"");
          context = remade;
        }
        U32 scope = _scope(strip_chars(context, LEAD));
        if (scope.empty()) scope = _scope(U32(last_heading));
        std::string scope8;
        if (!scope.empty()) {
          scope8 = utf8(scope);
        } else if (auto c = P.CONDITION_CLAUSE.search(after)) {
          scope8 = utf8(strip(c->text(after)));
        }
        json::put(entry, "scope", scope8);
        found.push_back(std::move(entry));
        if (found.size() > MAX_ENTRIES) return overflow(found);
      }
    }
  }

  if (unsure) return {"uncertain", std::move(found)};
  if (found.empty()) return {"none", Json::array()};
  const Json& key = found[0]["key"];
  for (const Json& e : found)
    if (e["key"] != key) return {"multiple", std::move(found)};
  return {"yes", std::move(found)};
}

std::pair<std::string, Json> _preference(std::string_view body, const Catalog& cat) {
  std::u32string b = u32(body);
  return _preference(U32(b), cat);
}

}  // namespace tav::positions
