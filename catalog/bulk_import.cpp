// The "bulk" action and the import of its records: header mapping, the
// savepoint that makes a preview leave no trace, and the row-by-row writes of
// catalogue and question rows with row-numbered errors.
#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "analysis/question_meta.h"
#include "base/text.h"
#include "catalog/bulk.h"
#include "catalog/catalog.h"
#include "catalog/request.h"

namespace tav::bulk {

namespace {

using catalog::detail::need;

constexpr std::array<const char*, 4> QUESTION_HEADERS = {"问题", "产品线", "题型", "适用型号"};
constexpr std::array<const char*, 5> CATALOG_HEADERS = {"产品线", "归属", "品牌", "产品型号", "别名"};
// Optional question columns and the metadata keys they carry.
constexpr std::array<std::pair<const char*, const char*>, 3> META_COLUMNS = {
    {{"问题来源", "source"}, {"问题是否点名", "brandCue"}, {"同义题组", "family"}}};
constexpr std::array<std::pair<const char*, const char*>, 13> HEADER_ALIASES = {{
    {"题面点名", "问题是否点名"},
    {"Named in question", "问题是否点名"},
    {"Names a brand or model", "问题是否点名"},
    {"Question", "问题"},
    {"Product line", "产品线"},
    {"Question type", "题型"},
    {"Applicable models", "适用型号"},
    {"Question source", "问题来源"},
    {"Question family", "同义题组"},
    {"Assignment", "归属"},
    {"Brand", "品牌"},
    {"Product models", "产品型号"},
    {"Aliases", "别名"},
}};
constexpr std::size_t PREVIEW_ROWS = 12;

std::string canonical(const std::string& cell) {
  std::string h = text::strip(cell);
  for (const auto& [alias, name] : HEADER_ALIASES)
    if (h == alias) return name;
  return h;
}

// A record's cell; records are built by upload, so every expected header is
// there and holds text.
const std::string& cell(const Json& record, const char* header) {
  return need(record, header).get_ref<const std::string&>();
}

// The run of one process call: the connection, the target project and the
// directory owner under which lines and entities are found and created.
struct Import {
  db::Conn& c;
  const Json& pid;
  Json owner;

  Json line(const std::string& name, bool create) {
    {
      auto cur = c.execute("SELECT id FROM line WHERE p=? AND name=?", {owner, name});
      if (cur.next()) return cur[0];
    }
    if (!create) throw ValueError("未找到产品线 " + name + "，请先导入产品目录");
    text::check_name(name, "产品线名称");
    return c.execute("INSERT INTO line(p,name) VALUES(?,?)", {owner, db::text(name)}).lastrowid();
  }

  // The alias lists of existing entities this run has merged into, kept in
  // memory with a set beside each ordered list and written once by
  // write_aliases(): rows merging into one entity cost what they add, not
  // the whole list again.
  struct Aliases {
    Json list;
    std::unordered_set<std::string> present;
  };
  std::unordered_map<std::int64_t, Aliases> merged{};
  std::vector<std::int64_t> merge_order{};

  Json ent(const std::string& name, const char* kind, const char* side, const Json& parent, const Json& l,
           const std::vector<std::string>& aliases) {
    std::optional<Json> row;
    {
      auto cur = c.execute(
          "SELECT id FROM entity WHERE p=? AND name=? AND kind=? AND side=? AND parent IS ? AND line IS ?",
          {owner, name, kind, side, parent, l});
      row = cur.fetchone();
    }
    if (row) {
      const Json id = (*row)["id"];
      auto found = merged.find(id.get<std::int64_t>());
      if (found == merged.end()) {
        Json stored = db::read(db::one(c, "SELECT aliases FROM entity WHERE id=?", {id})["aliases"], Json::array());
        if (!stored.is_array()) stored = Json::array();
        Aliases a{std::move(stored), {}};
        // A non-text stored value can never equal a new alias.
        for (const Json& v : a.list)
          if (v.is_string()) a.present.insert(v.get<std::string>());
        found = merged.emplace(id.get<std::int64_t>(), std::move(a)).first;
        merge_order.push_back(id.get<std::int64_t>());
      }
      for (const std::string& a : aliases)
        if (found->second.present.insert(a).second) found->second.list.push_back(a);
      return id;
    }
    Json d = Json::object();
    d["p"] = pid;
    d["kind"] = kind;
    d["side"] = side;
    d["parent"] = parent;
    d["line"] = l;
    d["name"] = name;
    d["aliases"] = aliases;
    return catalog::add_entity(c, d);
  }

  // The (id, line) of every model entity named `name`, read once per name
  // and run: a question import creates no entity, so the answer holds for
  // every row, however often the file names the model.
  std::unordered_map<std::string, std::vector<std::pair<Json, Json>>> models{};

  const std::vector<std::pair<Json, Json>>& models_named(const std::string& name) {
    auto found = models.find(name);
    if (found != models.end()) return found->second;
    std::vector<std::pair<Json, Json>> rows;
    auto cur = c.execute("SELECT id,line FROM entity WHERE p=? AND name=? AND kind='model'", {owner, name});
    while (cur.next()) rows.emplace_back(cur[0], cur[1]);
    return models.emplace(name, std::move(rows)).first->second;
  }

  void write_aliases() {
    for (std::int64_t id : merge_order)
      c.execute("UPDATE entity SET aliases=? WHERE id=?", {db::dump(merged.at(id).list), id});
  }

  void catalog_row(const Json& r) {
    const Json l = cell(r, "产品线").empty() ? Json() : line(cell(r, "产品线"), true);
    const std::string& assignment = cell(r, "归属");
    if (assignment != "我方" && assignment != "竞品") throw ValueError("归属请填我方或竞品");
    const char* side = assignment == "我方" ? "own" : "rival";
    const std::string& model = cell(r, "产品型号");
    const std::vector<std::string> aliases = pieces(cell(r, "别名"));
    const Json brand = ent(db::text(r.at("品牌")), "brand", side, nullptr, nullptr,
                           model.empty() ? aliases : std::vector<std::string>{});
    if (!model.empty()) ent(db::text(r.at("产品型号")), "model", side, brand, l, aliases);
  }

  void question_row(const Json& r) {
    Json lines = Json::array();
    for (const std::string& name : pieces(cell(r, "产品线"))) lines.push_back(line(name, false));
    Json targets = Json::array();
    for (const std::string& name : pieces(cell(r, "适用型号"))) {
      Json match;
      int found = 0;
      for (const auto& [id, line] : models_named(name)) {
        if (!lines.empty() && std::find(lines.begin(), lines.end(), line) == lines.end()) continue;
        match = id;
        ++found;
      }
      if (found != 1) throw ValueError("型号未唯一匹配 " + name);
      targets.push_back(match);
    }
    const std::string& tag = cell(r, "题型");
    const Json ids = catalog::add_questions(c, pid, lines, targets, tag.empty() ? "开放选型题" : tag,
                                            Json::array({r.at("问题")}));
    Json meta = Json::object();
    for (const auto& [header, key] : META_COLUMNS)
      if (r.contains(header) && !cell(r, header).empty()) meta[key] = r.at(header);
    observation::set_meta(c, ids, meta);
  }
};

}  // namespace

std::vector<std::string> pieces(std::string_view v) {
  std::vector<std::string> out;
  auto take = [&](std::string_view piece) {
    std::string p = text::strip(piece);
    if (!p.empty()) out.push_back(std::move(p));
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t width = 0;
    if (v[i] == '|') width = 1;
    else if (v.substr(i, 3) == "、" || v.substr(i, 3) == "，") width = 3;
    if (width) {
      take(v.substr(start, i - start));
      i += width;
      start = i;
    } else {
      ++i;
    }
  }
  take(v.substr(start));
  return out;
}

void process(db::Conn& c, const Json& pid, std::string_view kind, const Json& records) {
  Import run{c, pid, catalog::directory(c, pid)};
  std::size_t number = 2;
  for (const Json& r : records) {
    try {
      if (kind == "catalog") run.catalog_row(r);
      else run.question_row(r);
    } catch (const ValueError& e) {
      throw ValueError("第 " + std::to_string(number) + " 行 · " + e.what());
    }
    ++number;
  }
  run.write_aliases();
}

Json upload(const Json& d) {
  const Json& p = request::checked_id(json::get(d, "p"));
  const Json& kind = json::get(d, "kind");
  if (kind != "questions" && kind != "catalog") throw ValueError(BAD_KIND);
  const bool questions = kind == "questions";
  std::string reading;
  const Grid g = grid(d, &reading);
  if (g.size() < 2 || g.size() > MAX_ROWS) throw ValueError(BAD_SIZE);

  std::vector<std::string> mapped;
  for (const std::string& h : g[0]) mapped.push_back(canonical(h));
  std::vector<std::string> named;
  for (const std::string& h : mapped)
    if (!h.empty()) named.push_back(h);
  std::sort(named.begin(), named.end());
  if (std::adjacent_find(named.begin(), named.end()) != named.end()) throw ValueError(DUPLICATE_HEADER);
  auto column = [&](const std::string& h) { return std::find(mapped.begin(), mapped.end(), h); };

  std::vector<std::string> required;
  if (questions) required.assign(QUESTION_HEADERS.begin(), QUESTION_HEADERS.end());
  else required.assign(CATALOG_HEADERS.begin(), CATALOG_HEADERS.end());
  for (const std::string& h : required)
    if (column(h) == mapped.end()) {
      std::string message = "需要表头 ";
      for (std::size_t i = 0; i < required.size(); ++i) message += (i ? "、" : "") + required[i];
      throw ValueError(message);
    }
  std::vector<std::string> expected = required;
  if (questions)
    for (const auto& [header, key] : META_COLUMNS)
      if (column(header) != mapped.end()) expected.push_back(header);

  std::vector<std::size_t> positions;
  for (const std::string& h : expected) positions.push_back(static_cast<std::size_t>(column(h) - mapped.begin()));
  Json records = Json::array();
  for (std::size_t r = 1; r < g.size(); ++r) {
    Json record = Json::object();
    for (std::size_t i = 0; i < expected.size(); ++i)
      record[expected[i]] = positions[i] < g[r].size() ? text::strip(g[r][positions[i]]) : std::string();
    // The question as it is stored, so that the preview shows it so: a
    // spreadsheet saves a line break in a cell as CR LF (or "_x000D_" and
    // LF in a workbook).
    if (questions) {
      std::string question = text::lf_line_breaks(record["问题"].get_ref<const std::string&>());
      record["问题"] = std::move(question);
    }
    records.push_back(std::move(record));
  }

  db::db(true, [&](db::Conn& c) {
    need(d, "p");
    const Json pid = db::writable(c, p)["id"];
    c.execute("SAVEPOINT import_preview");
    process(c, pid, kind.get_ref<const std::string&>(), records);
    if (json::truthy(json::get(d, "preview"))) c.execute("ROLLBACK TO import_preview");
    c.execute("RELEASE import_preview");
  });

  Json preview = Json::array();
  for (std::size_t i = 0; i < records.size() && i < PREVIEW_ROWS; ++i) preview.push_back(records[i]);
  Json reply = Json::object();
  reply["count"] = records.size();
  reply["headers"] = expected;
  reply["preview"] = std::move(preview);
  // GB18030 is the reading of text that is no UTF-8: a guess the user
  // should see, as Japanese or Korean text reads as it too.
  if (!reading.empty()) reply["encoding"] = reading;
  return reply;
}

}  // namespace tav::bulk
