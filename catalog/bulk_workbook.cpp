// The first worksheet of an uploaded XLSX workbook as a grid. The archive is
// opened from memory by the program's one ZIP reader (inflation and CRC
// checks are minizip's) and each of the at most four members read is
// bounded before Expat parses it.
#include <memory>

#include "base/text.h"
#include "catalog/bulk.h"
#include "net/quenby.h"
#include "release/release.h"

namespace tav::bulk {

namespace {

using quenby::Element;
using Archive = std::unique_ptr<release::Bundle>;

Archive open_archive(std::string_view raw) {
  try {
    // The buffer is borrowed, not copied: `raw` outlives the archive.
    return release::open_zip_memory(raw, false);
  } catch (const std::runtime_error& e) {
    throw UnreadableArchive(e.what());
  }
}

// The first member stored under exactly `name` (a name holding a NUL never
// matches), or nullptr.
const release::Member* locate(const release::Bundle& z, const std::string& name) {
  for (const auto& m : z.members())
    if (m.stored == name) return &m;
  return nullptr;
}

// One member's bytes: its declared size, then at most one byte more than the
// limit of what it really inflates to, are checked before Expat sees it.
// The reader holds a member to its declared size, so one that inflates
// past it ends short of its CRC and reads as damaged.
std::string member_bytes(release::Bundle& z, const std::string& name) {
  const release::Member* member = locate(z, name);
  if (!member) throw UnreadableArchive("missing member " + name);
  if (member->size > MAX_MEMBER_BYTES) throw ValueError(MEMBER_TOO_LARGE);
  if (member->flags & 1) throw UnreadableArchive("encrypted member " + name);
  std::string data;
  const std::size_t cap = MAX_MEMBER_BYTES + 1;
  try {
    auto stream = z.open(*member);
    while (data.size() < cap) {
      std::string piece = stream->read(std::min<std::size_t>(65536, cap - data.size()));
      if (piece.empty()) break;
      data += piece;
    }
  } catch (const std::runtime_error& e) {
    throw UnreadableArchive(std::string("member read: ") + e.what());
  }
  if (data.size() > MAX_MEMBER_BYTES) throw ValueError(MEMBER_TOO_LARGE);
  return data;
}

std::unique_ptr<Element> xml(release::Bundle& z, const std::string& name) {
  return quenby::parse(member_bytes(z, name));
}

// One member read as events while it inflates, 64 KB at a time, under the
// same checks as member_bytes: only what `events` keeps stays in memory.
void scan_member(release::Bundle& z, const std::string& name, quenby::Events& events) {
  const release::Member* member = locate(z, name);
  if (!member) throw UnreadableArchive("missing member " + name);
  if (member->size > MAX_MEMBER_BYTES) throw ValueError(MEMBER_TOO_LARGE);
  if (member->flags & 1) throw UnreadableArchive("encrypted member " + name);
  std::unique_ptr<release::MemberStream> stream;
  try {
    stream = z.open(*member);
  } catch (const std::runtime_error& e) {
    throw UnreadableArchive(std::string("member read: ") + e.what());
  }
  std::string piece;
  std::size_t total = 0;
  quenby::scan(
      [&]() -> std::string_view {
        try {
          piece = stream->read(std::min<std::size_t>(65536, MAX_MEMBER_BYTES + 1 - total));
        } catch (const std::runtime_error& e) {
          throw UnreadableArchive(std::string("member read: ") + e.what());
        }
        total += piece.size();
        if (total > MAX_MEMBER_BYTES) throw ValueError(MEMBER_TOO_LARGE);
        return piece;
      },
      events);
}

// The UTF-16 unit of an escape "_xHHHH_" (hex digits in either case) at
// `at`, or -1.
int escaped_unit(std::string_view s, std::size_t at) {
  if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char ch = s[i];
    const int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                      : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                      : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                               : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// A stored string with its "_xHHHH_" escapes undone, left to right: each is
// the character of its UTF-16 unit (a surrogate pair of two escapes one
// character), so "_x005F_" before "x0041_" leaves that text literal. The
// escape of a lone surrogate, which no text can hold, stays as written.
std::string unescape(std::string_view s) {
  std::size_t at = s.find("_x");
  if (at == std::string_view::npos) return std::string(s);
  std::string out;
  std::size_t done = 0;
  for (; at != std::string_view::npos; at = s.find("_x", done)) {
    out.append(s.substr(done, at - done));
    const int unit = escaped_unit(s, at);
    if (unit < 0) {
      out += '_';
      done = at + 1;
      continue;
    }
    const int low = unit >= 0xD800 && unit <= 0xDBFF ? escaped_unit(s, at + 7) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      out += text::encode_one(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
      done = at + 14;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append(s.substr(at, 7));
      done = at + 7;
    } else {
      out += text::encode_one(static_cast<char32_t>(unit));
      done = at + 7;
    }
  }
  out.append(s.substr(done));
  return out;
}

// The texts of every element named "t" in `e` and below, in document order
// (character data before each one's first child only), escapes undone;
// those of phonetic runs ("rPh", the reading a Japanese sheet writes above a
// name) are no part of the cell's text, which shows without them.
std::string runs(const Element& e) {
  std::string out;
  std::vector<const Element*> pending{&e};
  while (!pending.empty()) {
    const Element* x = pending.back();
    pending.pop_back();
    const std::string_view name = quenby::local_name(x->tag);
    if (name == "rPh") continue;
    if (name == "t" && x->text) out += unescape(*x->text);
    for (auto it = x->children.rbegin(); it != x->children.rend(); ++it) pending.push_back(it->get());
  }
  return out;
}

// The shared-strings part read as a stream: each child of the root is one
// entry, its text that of runs() (every "t" at or below it outside phonetic
// runs, character data
// before each one's first child, escapes undone run by run). Only the texts
// are kept, end to end in one buffer, so a part of many small entries costs
// a few bytes per entry instead of an element tree.
class SharedStrings : public quenby::Events {
 public:
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t from = i ? ends_[i - 1] : 0;
    return std::string_view(all_).substr(from, ends_[i] - from);
  }

  void start(const std::string& tag) override {
    if (!open_.empty()) {
      if (open_.back().run && !open_.back().has_child) finish_run();
      open_.back().has_child = true;
    }
    const std::string_view name = quenby::local_name(tag);
    if (name == "rPh") ++phonetic_;
    open_.push_back({name == "t" && phonetic_ == 0, false, name == "rPh"});
    if (open_.back().run) run_from_ = all_.size();
  }
  void end() override {
    if (open_.back().run && !open_.back().has_child) finish_run();
    if (open_.back().phonetic) --phonetic_;
    if (open_.size() == 2) ends_.push_back(all_.size());
    open_.pop_back();
  }
  void text(std::string_view data) override {
    if (open_.size() >= 2 && open_.back().run && !open_.back().has_child) all_.append(data);
  }

 private:
  struct Open {
    bool run;        // a "t" element of the entry's text
    bool has_child;  // its text is complete once a child opened
    bool phonetic;   // an "rPh" element: its runs are a reading, not text
  };
  // A run's text is complete: its escapes are undone in place, once, so an
  // escape never joins the texts of two runs.
  void finish_run() {
    const std::string_view run = std::string_view(all_).substr(run_from_);
    if (run.find("_x") == std::string_view::npos) return;
    std::string plain = unescape(run);
    all_.resize(run_from_);
    all_ += plain;
  }

  std::vector<Open> open_;
  std::size_t phonetic_ = 0;  // open "rPh" elements
  std::string all_;
  std::size_t run_from_ = 0;  // where the text of the open run begins
  std::vector<std::size_t> ends_;
};

const Element* first_child(const Element& e, std::string_view name) {
  for (const auto& c : e.children)
    if (quenby::local_name(c->tag) == name) return c.get();
  return nullptr;
}

// Column number of a whole reference "([A-Z]{1,3})[1-9][0-9]*", A = 1.
int column_of(std::string_view ref) {
  std::size_t letters = 0;
  int column = 0;
  while (letters < ref.size() && ref[letters] >= 'A' && ref[letters] <= 'Z') {
    if (++letters > 3) throw ValueError(BAD_CELL_REF);
    column = column * 26 + (ref[letters - 1] - 'A' + 1);
  }
  if (letters < 1 || letters == ref.size() || ref[letters] < '1' || ref[letters] > '9')
    throw ValueError(BAD_CELL_REF);
  for (std::size_t i = letters + 1; i < ref.size(); ++i)
    if (ref[i] < '0' || ref[i] > '9') throw ValueError(BAD_CELL_REF);
  return column;
}

std::size_t shared_index(const std::string& value, std::size_t count) {
  if (value.empty() || value.size() > 9) throw ValueError(BAD_SHARED_INDEX);
  std::size_t n = 0;
  for (char ch : value) {
    if (ch < '0' || ch > '9') throw ValueError(BAD_SHARED_INDEX);
    n = n * 10 + static_cast<std::size_t>(ch - '0');
  }
  if (n >= count) throw ValueError(BAD_SHARED_INDEX);
  return n;
}

}  // namespace

std::string sheet_member(std::string_view target) {
  if (!target.empty() && target.front() == '/') {
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    return std::string(target);
  }
  // POSIX-style normalisation of "xl/" + target; ".." at the top stays.
  std::vector<std::string> parts;
  const std::string joined = "xl/" + std::string(target);
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string seg = joined.substr(start, slash - start);
    if (seg == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else parts.push_back(seg);
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(std::move(seg));
    }
    start = slash + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

Grid workbook(std::string_view raw) {
  Archive z = open_archive(raw);
  const auto book = xml(*z, "xl/workbook.xml");
  const Element* sheet = nullptr;
  for (const Element* e : book->iter())
    if (quenby::local_name(e->tag) == "sheet") {
      sheet = e;
      break;
    }
  if (!sheet) throw ValueError(NO_SHEET);
  std::string rid;
  for (const auto& [name, value] : sheet->attrib)
    if (name.size() >= 3 && name.compare(name.size() - 3, 3, "}id") == 0) {
      rid = value;
      break;
    }
  const auto rels = xml(*z, "xl/_rels/workbook.xml.rels");
  const Element* rel = nullptr;
  for (const auto& child : rels->children)
    if (child->get("Id") == rid) {
      rel = child.get();
      break;
    }
  if (!rel) throw ValueError(SHEET_NOT_FOUND);
  const std::string member = sheet_member(rel->get("Target", ""));
  if (member.rfind("xl/worksheets/", 0) != 0) throw ValueError(BAD_SHEET_PATH);

  SharedStrings shared;
  if (locate(*z, "xl/sharedStrings.xml")) scan_member(*z, "xl/sharedStrings.xml", shared);
  // Cells may name one shared string any number of times: the texts they
  // expand to are held to the same budget as one member.
  std::size_t expanded = 0;

  const auto ws = xml(*z, member);
  Grid out;
  for (const Element* data : ws->iter()) {
    if (quenby::local_name(data->tag) != "sheetData") continue;
    for (const auto& row : data->children) {
      if (quenby::local_name(row->tag) != "row") continue;
      std::vector<std::string> values;
      int counter = 0;
      for (const auto& cell : row->children) {
        if (quenby::local_name(cell->tag) != "c") continue;
        const std::optional<std::string> ref = cell->get("r");
        const int column = ref ? column_of(*ref) : counter + 1;
        counter = column;
        if (column < 1 || column > static_cast<int>(MAX_COLUMNS)) continue;
        if (values.size() < static_cast<std::size_t>(column)) values.resize(column);
        const Element* v = first_child(*cell, "v");
        std::string value = v && v->text ? *v->text : std::string();
        const std::optional<std::string> type = cell->get("t");
        if (type == "s") {
          const std::string index = text::strip(value);
          if (index.empty()) {
            value.clear();
          } else {
            const std::string_view text = shared[shared_index(index, shared.size())];
            expanded += text.size();
            if (expanded > MAX_MEMBER_BYTES) throw ValueError(MEMBER_TOO_LARGE);
            value = text;
          }
        } else if (type == "inlineStr") {
          value = runs(*cell);
        }
        values[column - 1] = std::move(value);
      }
      bool kept = false;
      for (const std::string& v : values) kept = kept || !v.empty();
      if (kept) out.push_back(std::move(values));
      if (out.size() > MAX_ROWS) throw ValueError(TOO_MANY_ROWS);
    }
  }
  return out;
}

}  // namespace tav::bulk
