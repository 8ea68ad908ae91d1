// The candidate-list scans: Markdown tables of brands or models (_table) and
// the top-to-bottom scan of an answer body that collects its bullet lists,
// scenario items and tables as candidate groups (_groups). The position view
// calls _groups once per evaluation of an answer.
#include <algorithm>
#include <set>

#include "analysis/positions.h"
#include "analysis/positions_internal.h"
#include "analysis/positions_reader.h"

namespace tav::positions {

using namespace detail;

namespace {

constexpr std::array<std::string_view, 4> RANK_HEADERS{"\u6392\u540d", "\u540d\u6b21", "rank", "position"};
constexpr U32 COLONS = U":\uff1a";

}  // namespace

// ------------------------------------------------------------- _table --

std::optional<std::pair<std::size_t, std::optional<Json>>> _table(const std::vector<Line>& lines,
                                                                  std::size_t i,
                                                                  std::u32string_view title,
                                                                  const Catalog& cat, bool warned) {
  const Patterns& P = patterns();
  std::vector<Cell> head = _cells(lines[i].text);
  if (head.empty()) return std::nullopt;
  // The divider row is the cheap test and rules out almost every line, so
  // it comes before the header cells are folded.
  std::vector<Cell> divider;
  if (i + 1 < lines.size()) divider = _cells(lines[i + 1].text);
  if (divider.size() != head.size()) return std::nullopt;
  for (const Cell& c : divider)
    if (!P.DIVIDER_CELL.fullmatch(_clean(c.text))) return std::nullopt;
  std::vector<std::u32string> headers;
  for (const Cell& c : head) headers.push_back(u32(text::casefold(utf8(_clean(c.text)))));

  std::vector<std::size_t> name_columns;
  for (std::size_t k = 0; k < headers.size(); ++k)
    if (P.TABLE_HEADER.fullmatch(headers[k])) name_columns.push_back(k);

  // The extent is found before the table is judged, so a rejected table is
  // still skipped whole.
  std::size_t j = i + 2;
  while (j < lines.size() && !_cells(lines[j].text).empty()) ++j;
  if (name_columns.empty() || warned || P.NON_LIST.search(title)) return std::make_pair(j, std::optional<Json>());

  std::optional<std::size_t> model_col, brand_col, rank_col;
  for (std::size_t k : name_columns)
    if (!model_col && P.MODEL_COLUMN.search(headers[k])) model_col = k;
  for (std::size_t k : name_columns)
    if (!brand_col && P.BRAND_COLUMN.search(headers[k])) brand_col = k;
  std::size_t name_col = model_col ? *model_col : name_columns[0];
  std::string kind = model_col ? "model" : (brand_col && *brand_col == name_col) ? "brand" : "";
  for (std::size_t k = 0; k < headers.size() && !rank_col; ++k) {
    std::string h = utf8(headers[k]);
    for (auto r : RANK_HEADERS)
      if (h == r) rank_col = k;
  }

  std::string status = "ordered";
  std::set<std::u32string> seen_ranks;
  Json entries = Json::array();

  for (std::size_t r = i + 2; r < j; ++r) {
    const Line& row = lines[r];
    std::vector<Cell> cells = _cells(row.text);
    if (cells.size() != headers.size()) {
      status = "uncertain";
      continue;
    }
    if (rank_col) {
      U32 value = _clean(cells[*rank_col].text);
      if (P.TIE.search(value) || (!value.empty() && seen_ranks.count(std::u32string(value)))) status = "tie";
      seen_ranks.insert(std::u32string(value));
    }
    const Cell& name_cell = cells[name_col];
    Resolution alone;
    U32 name = listed(name_cell.text, cat, &alone);
    std::string brand_text;
    if (brand_col && *brand_col != name_col) brand_text = utf8(_bare(_clean(cells[*brand_col].text)));
    if (!_kept(name)) {
      status = "uncertain";
      continue;
    }
    std::int64_t start = row.offset + name_cell.offset + static_cast<std::int64_t>(offset_in(name_cell.text, name));
    std::string name8 = utf8(name);
    // A row without a brand cell resolves its name alone, as it was read.
    Json entry = brand_text.empty() ? resolved_item(name8, alone, start, utf8(shown(strip(row.text))))
                                    : _item(name8, start, utf8(shown(strip(row.text))), cat, brand_text);
    if (!brand_text.empty() && !truthy(json::get(entry, "entity"))) {
      if (!truthy(json::get(entry, "brand"))) {
        entry["brandKey"] = _raw_key(brand_text);
        entry["brandDisplay"] = brand_text;
      }
      if (!_key(name8).starts_with(_key(brand_text))) {
        std::string qualified = brand_text + " " + name8;
        entry["key"] = _raw_key(qualified);
        entry["display"] = qualified;
      }
    }
    if ((json::get(entry, "ambiguous").get<bool>() || _joined(name, entry)) && status != "tie") status = "uncertain";
    entries.push_back(std::move(entry));
  }
  Json group = json::record(4);
  json::put(group, "scope", utf8(_scope(title)));
  json::put(group, "entries", std::move(entries));
  json::put(group, "status", status);
  json::put(group, "kind", kind);
  return std::make_pair(j, std::optional<Json>(std::move(group)));
}

// ------------------------------------------------------------ _groups --

namespace detail {

namespace {

// What an object of avoiding names when it is the list itself: a
// demonstrative and what it points at ("these", "these alarms", "这几款",
// "以下 3 个"), pointing words, numbers and measures alone ("ones", "the
// following two", "for now"), a condition on when to avoid it ("when
// buying", "for beginners"), or a kind of list without a relative 的
// ("cheap no-name brands", "杂牌产品"). Anything else is a thing the reader is
// spared ("false alarms", "the queue", "智商税", "回声的品牌").
bool names_the_list(U32 object) {
  static constexpr std::u32string_view DEMONSTRATIVES[] = {
      U"these", U"those", U"this", U"that", U"the following", U"\u8fd9", U"\u90a3\u4e9b", U"\u4ee5\u4e0b", U"\u4e0b\u9762",
      U"\u4e0b\u5217"};
  static constexpr std::u32string_view POINTING[] = {
      U"ones",  U"one",  U"it",   U"them", U"the",   U"following", U"below", U"here",     U"list",       U"for",
      U"lists", U"roundup", U"\u6e05\u5355", U"\u540d\u5355", U"\u699c", U"\u5408\u96c6",
      U"now",   U"yet",  U"all",  U"any",  U"of",    U"at",        U"costs", U"cost",     U"entirely",   U"altogether",
      U"two",   U"three", U"four", U"five", U"few",  U"\u7684",    U"\u51e0", U"\u4e24",  U"\u6b3e",     U"\u4e2a",
      U"\u79cd", U"\u5bb6", U"\u53ea", U"\u53f0", U"\u7c7b"};
  auto skip = [](U32 o) {
    std::size_t k = 0;
    while (k < o.size() && !text::is_alnum(o[k])) ++k;
    return o.substr(k);
  };
  const Patterns& P = patterns();
  U32 o = skip(strip(object));
  if (o.empty() || P.CONDITION_CLAUSE.match(o)) return true;
  for (U32 w : DEMONSTRATIVES)
    if (opens_folded(o, w)) return true;
  if (P.CANDIDATES.search(o) && o.find(U'\u7684') == U32::npos) return true;
  for (;;) {
    o = skip(o);
    if (o.empty()) return true;
    std::size_t k = 0;
    while (k < o.size() && text::is_digit(o[k])) ++k;
    if (k > 0) {
      o = o.substr(k);
      continue;
    }
    bool pointed = false;
    for (U32 w : POINTING) {
      if (!opens_folded(o, w)) continue;
      o = o.substr(w.size());
      pointed = true;
      break;
    }
    if (!pointed) return false;
  }
}

// The place of a clause in its title: outside brackets, or inside them.
struct Clause {
  U32 text;
  bool bracketed;
};

// The title cut at a colon, comma, semicolon, dash, question or exclamation
// mark, full stop or bracket. A hyphen parts clauses only between blanks
// ("Don't buy X - get Y"), not inside a word ("How-to", "X-Pro").
std::vector<Clause> clauses(U32 title) {
  static constexpr U32 MARKS = U":\uff1a,\uff0c;\uff1b?\uff1f!\uff01\u3002\u2014\u2013";
  static constexpr U32 OPEN = U"(\uff08[\u3010", CLOSE = U")\uff09]\u3011";
  std::vector<Clause> out;
  int depth = 0;
  std::size_t from = 0;
  auto cut = [&](std::size_t at) {
    U32 piece = strip(title.substr(from, at - from));
    if (!piece.empty()) out.push_back({piece, depth > 0});
  };
  for (std::size_t k = 0; k < title.size(); ++k) {
    const char32_t c = title[k];
    const bool hyphen = c == U'-' && k > 0 && k + 1 < title.size() && is_ws(title[k - 1]) && is_ws(title[k + 1]);
    if (OPEN.find(c) != U32::npos || CLOSE.find(c) != U32::npos || MARKS.find(c) != U32::npos || hyphen) {
      cut(k);
      if (OPEN.find(c) != U32::npos) ++depth;
      else if (CLOSE.find(c) != U32::npos && depth > 0) --depth;
      from = k + 1;
    }
  }
  cut(title.size());
  return out;
}

}  // namespace

Polarity clause_polarity(U32 clause) {
  const Patterns& P = patterns();
  // The clause table, in the order in which its rows hide their hits from
  // the rows after them.
  enum class Role { Purpose, Topic, Safe, Warn, Avoid, Buy };
  static const std::pair<Role, const Pattern*> TABLE[] = {
      {Role::Purpose, &P.TITLE_PURPOSE}, {Role::Topic, &P.TITLE_TOPIC}, {Role::Safe, &P.TITLE_SAFE},
      {Role::Warn, &P.TITLE_WARN},       {Role::Avoid, &P.TITLE_AVOID}, {Role::Buy, &P.TITLE_BUY},
  };
  struct Word {
    Role role;
    std::size_t start, end;
  };
  std::u32string seen(clause);
  std::vector<Word> words;
  for (const auto& [role, pattern] : TABLE) {
    for (const Hit& h : pattern->finditer(seen)) words.push_back({role, h.start, h.end});
    for (const Word& w : words)
      for (std::size_t k = w.start; k < w.end; ++k) seen[k] = U' ';
  }
  std::sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.start < b.start; });
  // Within a clause a warning outweighs words that buy: "best", "picks"
  // and "top" name the list as often as they praise it ("Overrated picks").
  bool warns = false, buys = false;
  bool purpose = false;    // a purpose before: what is avoided after it is the aim
  std::size_t spared = 0;  // the end of an object that is spared, not listed
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Word& w = words[i];
    switch (w.role) {
      case Role::Purpose:
        purpose = true;
        break;
      case Role::Topic:
        break;
      case Role::Safe:
      case Role::Buy:
        buys = true;
        break;
      case Role::Warn:
      case Role::Avoid: {
        if (purpose || w.start < spared) break;
        // A guide's word after the warning makes the clause a topic.
        bool topic = false;
        for (std::size_t j = i + 1; j < words.size(); ++j) topic = topic || words[j].role == Role::Topic;
        if (topic) break;
        if (w.role == Role::Avoid && !names_the_list(clause.substr(w.end))) {
          spared = clause.size();
          break;
        }
        warns = true;
        break;
      }
    }
  }
  return warns ? Polarity::Warn : buys ? Polarity::Buy : Polarity::None;
}

bool warning_title(U32 title) {
  // Pictographs, marks and a number before the words ("❌ 避免", "2. Skip",
  // "2026 避坑") are no words of the title.
  std::size_t k = 0;
  for (;;) {
    while (k < title.size() && is_decoration(title[k])) ++k;
    std::size_t d = k;
    while (d < title.size() && text::is_digit(title[d])) ++d;
    if (d == k || d == title.size() || !(is_ws(title[d]) || U32(U".\u3001\uff0e)\uff09").find(title[d]) != U32::npos)) break;
    k = d + 1;
  }
  // Most titles hold no word that warns or avoids: no clause of theirs
  // can warn, and their clauses are not read.
  const Patterns& P = patterns();
  const U32 words = title.substr(k);
  if (!P.TITLE_WARN.search(words) && !P.TITLE_AVOID.search(words)) return false;
  // The last clause that warns or buys decides; a bracketed clause decides
  // only where no clause outside brackets does ("Best X (and which to
  // avoid)" speaks of another list).
  Polarity outside = Polarity::None, inside = Polarity::None;
  for (const Clause& c : clauses(words)) {
    const Polarity p = clause_polarity(c.text);
    if (p == Polarity::None) continue;
    (c.bracketed ? inside : outside) = p;
  }
  return (outside != Polarity::None ? outside : inside) == Polarity::Warn;
}

std::optional<ScenarioItem> scenario_item(U32 item, const Catalog& cat) {
  auto m = patterns().LABELLED_LINE.match(item);
  if (!m) return std::nullopt;
  U32 label = _clean(m->group(item, 1));
  // The scope test is the cheap one: most labels name no scenario.
  if (_scope(label).empty()) return std::nullopt;
  if (auto known = cat.resolve(utf8(label)).entity; known && *known != 0) return std::nullopt;
  Resolution resolution;
  U32 name = listed(m->group(item, 2), cat, &resolution);
  if (name.empty()) return std::nullopt;
  return ScenarioItem{label, name, resolution};
}

U32 without_note(U32 name, const Catalog& cat) {
  if (name.empty() || (name.back() != U')' && name.back() != U'\uff09')) return name;
  std::size_t open = name.rfind(name.back() == U')' ? U'(' : U'\uff08');
  if (open == U32::npos || open == 0) return name;
  U32 stem = rstrip(name.substr(0, open));
  if (!_kept(stem)) return name;
  // A catalogued name that holds its brackets ("X (2024)" as catalogued)
  // keeps them.
  if (auto e = cat.resolve(utf8(name)).entity; e && *e != 0) return name;
  return stem;
}

}  // namespace detail

namespace {

struct Item {
  U32 s;                // item text after the marker, stripped
  std::int64_t offset;  // body offset of s
  U32 evidence;         // the whole line, stripped
};

// Appends the groups of one finished list under `title`.
void build_groups(const std::vector<Item>& block, U32 title, const Catalog& cat, Json& groups) {
  const Patterns& P = patterns();
  std::string level;
  if (P.MODEL_WORD.search(title)) level = "model";
  else if (P.BRAND_WORD.search(title)) level = "brand";

  U32 scope = _scope(title);
  Json entries = Json::array();
  bool recognized = false, suspect = false, kinds = false;
  Json scenario_groups = Json::array();

  for (const Item& it : block) {
    if (auto labelled = scenario_item(it.s, cat)) {
      std::int64_t at = it.offset + static_cast<std::int64_t>(offset_in(it.s, labelled->name));
      Json entry = resolved_item(utf8(labelled->name), labelled->resolution, at, utf8(shown(it.evidence)));
      Json g = json::record(4);
      json::put(g, "scope", utf8(labelled->label));
      json::put(g, "status", json::get(entry, "ambiguous").get<bool>() ? "uncertain" : "ordered");
      json::put(g, "kind", "");
      Json one = Json::array();
      one.push_back(std::move(entry));
      json::put(g, "entries", std::move(one));
      scenario_groups.push_back(std::move(g));
      continue;
    }
    Resolution resolution;
    U32 name = listed(it.s, cat, &resolution);
    if (name.empty()) {
      suspect = true;
      continue;
    }
    // A kind is no candidate ("电子棒式"), nor doubtful: the reader knows
    // what it is.
    if (!resolution.brand && !resolution.ambiguous && !resolved(resolution) && chinese_kind(name)) {
      kinds = true;
      continue;
    }
    Json entry = resolved_item(utf8(name), resolution, it.offset + static_cast<std::int64_t>(offset_in(it.s, name)),
                               utf8(shown(it.evidence)));
    bool ambiguous = json::get(entry, "ambiguous").get<bool>();
    if (truthy(json::get(entry, "entity")) || truthy(json::get(entry, "brand")) || ambiguous) recognized = true;
    if (ambiguous || _joined(name, entry)) suspect = true;
    entries.push_back(std::move(entry));
  }

  // Beside a kind, a word of Chinese characters that the catalogue does not
  // know is a kind too ("耳温枪 / 额温枪 / 电子棒式").
  if (kinds) {
    Json named = Json::array();
    for (Json& e : entries) {
      const std::u32string raw = u32(e["raw"].get<std::string>());
      const bool han_only = std::all_of(raw.begin(), raw.end(), [](char32_t c) { return han(c); });
      if (han_only && !truthy(json::get(e, "brand")) && !truthy(json::get(e, "entity")) &&
          !json::get(e, "ambiguous").get<bool>())
        continue;
      named.push_back(std::move(e));
    }
    entries = std::move(named);
  }

  for (auto& g : scenario_groups) groups.push_back(std::move(g));

  auto group = [&](std::string status) {
    Json g = json::record(4);
    json::put(g, "scope", utf8(scope));
    json::put(g, "entries", std::move(entries));
    json::put(g, "status", std::move(status));
    json::put(g, "kind", level);
    groups.push_back(std::move(g));
  };

  if (!entries.empty()) {
    bool supported = recognized || P.CANDIDATES.search(title) || !scope.empty();
    if (supported) {
      bool tie = static_cast<bool>(P.TIE.search(title));
      for (const Item& it : block) tie = tie || P.TIE.search(it.s);
      group(tie ? "tie" : suspect ? "uncertain" : "ordered");
    } else {
      bool actions = false;
      for (const Item& it : block) actions = actions || P.ACTION_LABEL.search(it.s);
      if (!actions) group("uncertain");
    }
  } else if (scenario_groups.empty() && P.CANDIDATES.search(title)) {
    group("uncertain");
  }
}

}  // namespace

Json _groups(std::u32string_view answer, const Catalog& cat) {
  const Patterns& P = patterns();
  const Reading reading(answer);
  std::vector<Line> lines = line_list(reading.text);
  Json groups = Json::array();
  U32 title;
  // The title warns against what is listed under it; it drops only the list
  // or table right under it.
  bool warning = false;
  bool code = false;
  std::size_t i = 0, n = lines.size();
  while (i < n) {
    U32 line = lines[i].text;
    if (opens_fence(line)) {
      code = !code;
      ++i;
      continue;
    }
    if (code || is_quote(line)) {
      ++i;
      continue;
    }
    if (tail_line(line)) break;
    if (auto t = _table(lines, i, title, cat, warning)) {
      if (t->second && !t->second->empty()) groups.push_back(std::move(*t->second));
      if (warning) {
        title = U32();
        warning = false;
      }
      i = t->first;
      continue;
    }
    if (may_bullet(line) && P.BULLET.match(line)) {
      std::vector<Item> block;
      std::size_t outer = leading_ws(line);
      while (i < n) {
        U32 l = lines[i].text;
        if (strip(l).empty()) {
          ++i;
          continue;
        }
        std::size_t indent = leading_ws(l);
        if (!block.empty() && indent > outer) {
          if (_header(l)) break;
          ++i;
          continue;
        }
        auto bul = may_bullet(l) ? P.BULLET.match(l) : std::nullopt;
        if (!bul || indent < outer) break;
        U32 s = strip(l.substr(bul->end));
        std::size_t pos = find(l, s, bul->end);
        block.push_back({s, lines[i].offset + static_cast<std::int64_t>(pos), strip(l)});
        ++i;
      }
      // Under a non-list title every list is dropped and the title stays.
      if (P.NON_LIST.search(title)) continue;
      if (!warning) build_groups(block, title, cat, groups);
      title = U32();
      warning = false;
      continue;
    }
    if (auto h = _header(line)) {
      title = *h;
      warning = warning_title(title);
    } else {
      U32 st = strip(line);
      if (!st.empty() && st.size() <= 47 && P.CANDIDATES.search(line) && !P.SENTENCE_MARK.search(line)) {
        title = st;
        // A label with its own text after the colon ("不要买：杂牌产品") says
        // what not to buy itself; what follows is no part of it.
        const std::size_t colon = st.find_first_of(COLONS);
        warning = (colon == U32::npos || strip(st.substr(colon + 1)).empty()) && warning_title(st);
      } else if (!st.empty()) {
        title = U32();
        warning = false;
      }
    }
    ++i;
  }
  return groups;
}

Json _groups(std::string_view body, const Catalog& cat) {
  std::u32string b = u32(body);
  return _groups(U32(b), cat);
}

}  // namespace tav::positions
