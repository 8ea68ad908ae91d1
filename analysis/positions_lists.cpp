// The candidate-list scans: Markdown tables of brands or models (_table) and
// the top-to-bottom scan of an answer body that collects its bullet lists,
// scenario items and tables as candidate groups (_groups). The position view
// calls _groups once per evaluation of an answer.
#include <set>

#include "analysis/positions.h"
#include "analysis/positions_internal.h"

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

// The longest label that warns wherever its words stand ("我个人不推荐这几款："),
// and the longest lead before words that close a title ("What I'd avoid").
constexpr std::size_t WARNING_LABEL = 24;
constexpr std::size_t WARNING_LEAD = 16;
constexpr std::size_t WARNING_LEAD_WORDS = 3;

// Nothing but marks and a pointing word stands after the words that warn
// ("What I'd avoid", "Models to skip", "不推荐这几款", "Brands to stay away
// from"): they close the title.
bool closes_title(U32 after) {
  static constexpr std::u32string_view POINTING[] = {U"these", U"those", U"them", U"ones", U"this", U"from", U"for now",
                                                     U"\u7684", U"\u8fd9\u4e9b", U"\u8fd9\u51e0\u6b3e", U"\u4ee5\u4e0b", U"\u4e0b\u9762"};
  for (;;) {
    std::size_t k = 0;
    while (k < after.size() && !text::is_alnum(after[k])) ++k;
    after = after.substr(k);
    if (after.empty()) return true;
    bool pointed = false;
    for (U32 w : POINTING) {
      if (after.size() < w.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < w.size() && same; ++i) same = (after[i] < 0x80 ? after[i] | 0x20 : after[i]) == w[i];
      if (same && (after.size() == w.size() || !text::is_alnum(after[w.size()]) || w[0] >= 0x80)) {
        after = after.substr(w.size());
        pointed = true;
        break;
      }
    }
    if (!pointed) return false;
  }
}

// Whether `s` ends with the word "to" ("Brands to ", "Best bottles to ").
bool ends_with_to(U32 s) {
  s = rstrip(s);
  return s.size() >= 2 && (s[s.size() - 2] | 0x20) == U't' && (s[s.size() - 1] | 0x20) == U'o' &&
         (s.size() == 2 || is_ws(s[s.size() - 3]));
}

}  // namespace

bool warning_title(U32 title, bool label) {
  const Patterns& P = patterns();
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
  const U32 t = title.substr(k);
  auto h = P.AVOID.search(t);
  if (!h) return false;
  const U32 before = t.substr(0, h->start), after = t.substr(h->end);
  // A guide's word or what to buy after the words: the title recommends.
  if (P.AVOID_TURN.search(after)) return false;
  // The words open the title: it warns.
  if (h->start == 0) return true;
  if (P.AVOID_PURPOSE.search(before)) return false;
  const bool closes = closes_title(after);
  // "to avoid leaks": avoiding is the reader's purpose, not the list's.
  if (!closes && ends_with_to(before)) return false;
  std::size_t words = 0;
  for (std::size_t i = 0; i < before.size(); ++i) words += !is_ws(before[i]) && (i == 0 || is_ws(before[i - 1]));
  if (closes && before.size() <= WARNING_LEAD && words <= WARNING_LEAD_WORDS) return true;
  return label && t.size() <= WARNING_LABEL;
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
  bool recognized = false, suspect = false;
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
    Json entry = resolved_item(utf8(name), resolution, it.offset + static_cast<std::int64_t>(offset_in(it.s, name)),
                               utf8(shown(it.evidence)));
    bool ambiguous = json::get(entry, "ambiguous").get<bool>();
    if (truthy(json::get(entry, "entity")) || truthy(json::get(entry, "brand")) || ambiguous) recognized = true;
    if (ambiguous || _joined(name, entry)) suspect = true;
    entries.push_back(std::move(entry));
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
      U32 st = rstrip_chars(strip(line), U"*_");
      warning = warning_title(title, !st.empty() && COLONS.find(st.back()) != U32::npos);
    } else {
      U32 st = strip(line);
      if (!st.empty() && st.size() <= 47 && P.CANDIDATES.search(line) && !P.SENTENCE_MARK.search(line)) {
        title = st;
        // A label with its own text after the colon ("不要买：杂牌产品") says
        // what not to buy itself; what follows is no part of it.
        const std::size_t colon = st.find_first_of(COLONS);
        warning = (colon == U32::npos || strip(st.substr(colon + 1)).empty()) && warning_title(st, false);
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
