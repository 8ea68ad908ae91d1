// The version a release archive declares inside itself: a parser of the
// package init file's line language, and the two ways the VERSION
// declaration is tested (the hub's fixed line pattern, or a parse).
#include <stdexcept>

#include "base/errors.h"
#include "base/text.h"
#include "release/release.h"

namespace tav::release {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool blank(char c) { return c == ' ' || c == '\t'; }

// A cursor over one line of the line language; every method either consumes
// what it names or leaves the position where it was.
struct Line {
  std::string_view s;
  std::size_t i = 0;

  void skip() {
    while (i < s.size() && blank(s[i])) ++i;
  }
  // A "#" counts as the end, which allows a comment after a statement and makes a comment-only
  // line look empty to parse_script.
  bool at_end() {
    skip();
    return i == s.size() || s[i] == '#';
  }
  bool take(std::string_view token) {
    skip();
    // substr stops at the end of the line, so a token longer than what remains simply fails to
    // match.
    if (s.substr(i, token.size()) != token) return false;
    i += token.size();
    return true;
  }
  std::optional<std::string> name() {
    skip();
    if (i >= s.size() || !name_start(s[i])) return std::nullopt;
    std::size_t start = i;
    while (i < s.size() && name_char(s[i])) ++i;
    return std::string(s.substr(start, i - start));
  }
  // NAME ("." NAME)*
  std::optional<std::string> target() {
    std::size_t start = i;
    auto out = name();
    if (!out) return std::nullopt;
    // Both take() and name() skip blanks first, so "a . b" reads as "a.b". After a dot with no
    // name, as in "a.", the cursor returns to the start.
    while (take(".")) {
      auto part = name();
      if (!part) {
        i = start;
        return std::nullopt;
      }
      *out += "." + *part;
    }
    return out;
  }
  std::optional<Json> string() {
    skip();
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return std::nullopt;
    char quote = s[i++];
    std::string out;
    while (i < s.size() && s[i] != quote) {
      char c = s[i++];
      // Five escapes are known: \n, \t, \\, \" and \'. Another letter, or a backslash ending the
      // line, makes the literal fail.
      if (c == '\\') {
        if (i >= s.size()) return std::nullopt;
        char e = s[i++];
        if (e == 'n') c = '\n';
        else if (e == 't') c = '\t';
        else if (e == '\\' || e == '"' || e == '\'') c = e;
        else return std::nullopt;
      }
      out += c;
    }
    if (i >= s.size()) return std::nullopt;
    ++i;
    return Json(out);
  }
  std::optional<Json> integer() {
    skip();
    std::size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    std::size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - digits < 18) ++i;
    // At most 18 digits are taken, which always fits std::stoll. A 19th digit is still a name
    // character, so such a number is refused here, as are "12ab" and a lone "-".
    if (i == digits || (i < s.size() && name_char(s[i]))) {
      i = start;
      return std::nullopt;
    }
    return Json(std::stoll(std::string(s.substr(start, i - start))));
  }
  // One operand: a literal (returned) or a target (nullopt with ok set).
  bool operand(std::optional<Json>& literal) {
    if ((literal = string()) || (literal = integer())) return true;
    auto word = target();
    if (!word) return false;
    // "none" yields an optional holding JSON null, which differs from the empty optional that
    // marks an ordinary name.
    if (*word == "true") literal = Json(true);
    else if (*word == "false") literal = Json(false);
    else if (*word == "none") literal = Json(nullptr);
    return true;
  }
  // operand ("+" operand)*; the literal survives only when it stood alone.
  bool expression(std::optional<Json>& literal) {
    if (!operand(literal)) return false;
    bool alone = true;
    std::optional<Json> more;
    while (take("+")) {
      if (!operand(more)) return false;
      alone = false;
    }
    // VERSION = "1" + "2" therefore parses but carries no literal, and declared_version does not
    // accept it as a declaration.
    if (!alone) literal.reset();
    return true;
  }
};

// Reads one whole line as a deletion, an augmented assignment or a plain, possibly chained,
// assignment; leftover text makes it false. A plain assignment does not set out.kind and relies on
// the value it was created with.
bool statement(Line& line, ScriptStatement& out) {
  std::size_t start = line.i;
  // The whole first word is compared, so "delta = 1" is not a deletion; the cursor is then put
  // back and the word read again as a target.
  if (line.name() == "del") {
    out.kind = ScriptStatement::erase;
    do {
      auto t = line.target();
      if (!t) return false;
      out.targets.push_back(*t);
    } while (line.take(","));
    return line.at_end();
  }
  line.i = start;
  auto first = line.target();
  if (!first) return false;
  out.targets.push_back(*first);
  if (line.take("+=") || line.take("-=")) {
    out.kind = ScriptStatement::augmented;
    return line.expression(out.literal) && line.at_end();
  }
  if (!line.take("=")) return false;
  // Chained: each further "target =" is one more target; what follows the
  // last "=" is the value.
  while (true) {
    std::size_t before = line.i;
    auto next = line.target();
    // For a = b = "1", b is followed by "=" and becomes a target, then the string fails as a
    // target and is left for expression(). The second take("=") turns down "a = b == c", which
    // at_end() later refuses.
    if (next && line.take("=") && !line.take("=")) {
      out.targets.push_back(*next);
      continue;
    }
    line.i = before;
    break;
  }
  return line.expression(out.literal) && line.at_end();
}

// Breaks at LF, CR or CR LF and keeps empty lines, so line numbers stay true. Text ending in a
// break yields one more empty line. The views point into `text`, which must outlive them.
std::vector<std::string_view> script_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
    out.push_back(text.substr(start, i - start));
    if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return out;
}

// Python-style line boundaries: LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS, PS.
std::vector<std::string> hub_lines(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  // Text after the last boundary becomes a line only if there is some: "x\n" gives one line, not
  // two.
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    // Decoding is needed because U+0085, U+2028 and U+2029 take several bytes in UTF-8; the loop
    // steps by `len`.
    char32_t c = text::decode_one(text, i, len);
    bool boundary = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
                    c == 0x85 || c == 0x2028 || c == 0x2029;
    if (boundary) {
      out.push_back(std::move(current));
      current.clear();
      pending = false;
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++len;
    } else {
      current.append(text.substr(i, len));
      pending = true;
    }
    i += len;
  }
  if (pending) out.push_back(std::move(current));
  return out;
}

// VERSION[ \t]*=[ \t]*(["'])([0-9A-Za-z.-]+)\1[ \t]*(?:#.*)? over a whole line.
std::optional<std::string> hub_declaration(std::string_view s) {
  std::size_t i = 0;
  auto blanks = [&] {
    while (i < s.size() && blank(s[i])) ++i;
  };
  // No blanks are skipped before the name, so an indented declaration is refused.
  if (s.substr(0, 7) != "VERSION") return std::nullopt;
  i = 7;
  blanks();
  if (i >= s.size() || s[i] != '=') return std::nullopt;
  ++i;
  blanks();
  if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return std::nullopt;
  char quote = s[i++];
  std::size_t start = i;
  while (i < s.size() && (name_char(s[i]) || s[i] == '.' || s[i] == '-') && s[i] != '_') ++i;
  // An underscore ends the scan although name_char admits it, so "1_0" is refused here, as are an
  // empty version and a closing quote unlike the opening one.
  if (i == start || i >= s.size() || s[i] != quote) return std::nullopt;
  std::string version(s.substr(start, i - start));
  ++i;
  blanks();
  if (i < s.size() && s[i] != '#') return std::nullopt;
  return version;
}

}  // namespace

std::vector<ScriptStatement> parse_script(std::string_view text) {
  if (text.substr(0, BOM.size()) == BOM) text.remove_prefix(BOM.size());
  std::vector<ScriptStatement> out;
  int number = 0;
  for (std::string_view raw : script_lines(text)) {
    // Counted before blank and comment lines are skipped, so the error names the line as an editor
    // shows it.
    ++number;
    Line line{raw};
    if (line.at_end()) continue;
    ScriptStatement st;
    st.line = number;
    if (!statement(line, st)) throw ValueError("脚本第 " + std::to_string(number) + " 行语法错误");
    out.push_back(std::move(st));
  }
  return out;
}

std::string declared_version(std::string_view bytes, bool hub) {
  if (!text::valid_utf8(bytes)) throw ValueError("发行版本文件不是有效的 UTF-8 文本");
  if (bytes.substr(0, BOM.size()) == BOM) bytes.remove_prefix(BOM.size());
  std::string version;
  if (hub) {
    std::vector<std::string> kept;
    for (auto& line : hub_lines(bytes)) {
      std::string inner = text::strip(line);
      // The line is kept unstripped; stripping only decides whether it is blank or a comment.
      // hub_declaration thus still sees any indentation.
      if (!inner.empty() && inner[0] != '#') kept.push_back(line);
    }
    std::optional<std::string> found;
    // One further line of code, even an unrelated one, makes the count 2 and the file is refused.
    if (kept.size() == 1) found = hub_declaration(kept[0]);
    if (!found) throw ValueError("官网发行版本文件应包含一条 VERSION 字符串声明，可附带注释");
    version = *found;
  } else {
    int stores = 0, candidates = 0;
    std::optional<Json> value;
    for (const auto& st : parse_script(bytes)) {
      // Each mention as a target counts, whether assigned, chained, augmented or deleted. VERSION
      // = "1.0" followed by VERSION += "b" gives stores 2 and is refused.
      for (const auto& t : st.targets) stores += t == "VERSION";
      if (st.kind == ScriptStatement::assign && st.targets.size() == 1 && st.targets[0] == "VERSION" &&
          st.literal) {
        ++candidates;
        value = st.literal;
      }
    }
    // VERSION = NAME = "1" has one store but no candidate, and VERSION = 12 fails the string test.
    // `value` is set whenever candidates is 1, so the dereference comes last.
    if (stores != 1 || candidates != 1 || !value->is_string()) throw ValueError("未找到唯一发行版本");
    version = value->get<std::string>();
  }
  // Both ways meet here, so either kind of version goes through the same call; its result is not
  // kept.
  version_key(version);
  return version;
}

std::string package_version(const std::filesystem::path& archive, bool hub) {
  std::string bytes;
  {
    // The inner scope lets go of the opened archive before the text is parsed; only the copied
    // bytes are carried on.
    auto bundle = open_zip(archive);
    bytes = bundle_member(*bundle, INIT_FILE, 8192);
  }
  return declared_version(bytes, hub);
}

}  // namespace tav::release
