// Reading an uploaded file into a grid: the strict base64 check, the size
// limit, the choice between workbook and delimited text, UTF-8 or GB18030
// decoding and a small CSV reader. Called by the "bulk" action before any
// database work.
#include <openssl/evp.h>

#include "base/charset.h"
#include "base/text.h"
#include "catalog/bulk.h"
#include "net/quenby.h"

namespace tav::bulk {

namespace {

bool base64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard alphabet, complete groups of four, "=" only as one or two final
// pad characters. OpenSSL decodes; the check before it makes sure it never
// sees white space or anything else it would quietly skip.
std::string decode_base64(const Json& content) {
  if (!content.is_string()) throw ValueError(UNREADABLE_CONTENT);
  const std::string& s = content.get_ref<const std::string&>();
  if (s.size() % 4 != 0) throw ValueError(UNREADABLE_CONTENT);
  std::size_t pad = 0;
  if (!s.empty() && s.back() == '=') pad = s[s.size() - 2] == '=' ? 2 : 1;
  for (std::size_t i = 0; i < s.size() - pad; ++i)
    if (!base64_char(static_cast<unsigned char>(s[i]))) throw ValueError(UNREADABLE_CONTENT);
  if (s.empty()) return {};
  std::string out(s.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0 || static_cast<std::size_t>(n) != out.size()) throw ValueError(UNREADABLE_CONTENT);
  out.resize(out.size() - pad);
  return out;
}

std::string decode_text(std::string_view bytes, std::string* reading) {
  if (auto decoded = charset::read(std::nullopt, bytes, reading)) return std::move(*decoded);
  throw ValueError(UNKNOWN_ENCODING);
}

bool blank(const std::vector<std::string>& row) {
  for (const std::string& cell : row)
    if (!text::strip(cell).empty()) return false;
  return true;
}

// The common CSV dialect: a field that starts with a double quote runs to the
// closing quote (delimiters and line breaks inside belong to it, "" is one
// quote); records end at LF or CRLF outside quotes. Outside the dialect the
// reading stays tolerant: a quote inside an unquoted field is literal, text
// after a closing quote joins the field, an unclosed quote runs to the end,
// and a lone CR ends the record.
Grid read_csv(std::string_view text, char delimiter) {
  enum class State { record_start, field_start, in_field, in_quotes, quote_in_quotes };
  Grid rows;
  std::vector<std::string> row;
  std::string field;
  State state = State::record_start;
  auto end_field = [&] {
    row.push_back(std::move(field));
    field.clear();
    state = State::field_start;
  };
  auto end_record = [&] {
    if (state != State::record_start) end_field();
    if (!blank(row)) rows.push_back(std::move(row));
    row.clear();
    state = State::record_start;
  };
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char ch = text[i];
    const bool newline = ch == '\n' || ch == '\r';
    if (state == State::in_quotes) {
      if (ch == '"') state = State::quote_in_quotes;
      else field += ch;
      continue;
    }
    if (state == State::quote_in_quotes && ch == '"') {
      field += '"';
      state = State::in_quotes;
      continue;
    }
    if (newline) {
      end_record();
      if (ch == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      continue;
    }
    if (ch == delimiter) {
      end_field();
      continue;
    }
    if (ch == '"' && (state == State::record_start || state == State::field_start)) {
      state = State::in_quotes;
      continue;
    }
    field += ch;
    state = State::in_field;
  }
  end_record();
  return rows;
}

}  // namespace

Grid grid(const Json& d, std::string* reading) {
  if (reading) reading->clear();
  const std::string raw = decode_base64(json::get(d, "content"));
  if (raw.size() > MAX_FILE_BYTES) throw ValueError(TOO_LARGE);
  if (!d.contains("name")) throw KeyError("name");
  const Json& name = d.at("name");
  if (!name.is_string()) throw TypeError("文件名应为文本");
  const std::string lowered = text::lower(name.get_ref<const std::string&>());
  if (lowered.size() >= 5 && lowered.compare(lowered.size() - 5, 5, ".xlsx") == 0) {
    try {
      return workbook(raw);
    } catch (const UnreadableArchive&) {
      throw ValueError(UNREADABLE_WORKBOOK);
    } catch (const quenby::XMLSyntaxError&) {
      throw ValueError(UNREADABLE_WORKBOOK);
    }
  }
  const std::string text = decode_text(raw, reading);
  const std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
  return read_csv(text, first_line.find('\t') != std::string_view::npos ? '\t' : ',');
}

}  // namespace tav::bulk
