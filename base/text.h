// Code-point text over UTF-8 strings. Every length and offset the system
// reports counts Unicode code points, never bytes; invalid UTF-8 decodes to
// U+FFFD per maximal bad subsequence. Normalisation and case folding go
// through ICU. All functions are pure and safe from any thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav::text {

// Decodes the code point starting at byte `pos`; `len` receives the number of
// bytes consumed (at least 1). A bad sequence gives U+FFFD.
char32_t decode_one(std::string_view s, std::size_t pos, std::size_t& len);

std::u32string decode(std::string_view utf8);
std::string encode(std::u32string_view cps);
std::string encode_one(char32_t cp);

// Valid UTF-8: bad sequences replaced by U+FFFD.
std::string sanitize(std::string_view bytes);
bool valid_utf8(std::string_view bytes);
// The byte offset of the first sequence that is not UTF-8, or nullopt.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// Number of code points.
std::size_t length(std::string_view utf8);

// Code points [start, end) clamped to the text; end < 0 means to the end.
std::string slice(std::string_view utf8, std::int64_t start, std::int64_t end = -1);

// Byte offset of code point `index` (clamped to the end).
std::size_t byte_offset(std::string_view utf8, std::size_t index);

// The white-space set used for stripping and splitting: tab to carriage
// return, U+001C..U+001F, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_space(char32_t cp);

std::string strip(std::string_view s);
// The part of `s` that strip() copies, without the copy.
std::string_view stripped(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);

// True when the text has a letter or a digit of any script (Unicode L* or N*).
bool has_alnum(std::string_view s);
// True when the text has a control character: C0 (NUL, tab, CR, LF...),
// DEL or C1.
bool has_control(std::string_view s);
// True when the text has an invisible character that changes how the text
// around it is laid out: the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069), the line and paragraph separators
// (U+2028, U+2029) and the byte order mark (U+FEFF). A name holding U+202E
// before "txt.exe" reads reversed wherever it is shown. The zero-width
// joiner U+200D is not among them: emoji sequences need it.
bool has_layout_control(std::string_view s);
// The one check of a name shown and logged as it is (a connection, a
// project, a product line, a catalogue entity): has_control or
// has_layout_control raises ValueError `label` + "不能包含换行符或控制字符".
void check_name(std::string_view name, std::string_view label);
// True when a text of several lines (a question) holds what changes how it
// reads without being seen: a control character other than tab and line
// feed (C0, DEL, C1), a bidirectional embedding, override or isolate
// (U+202A..U+202E, U+2066..U+2069), a line or paragraph separator (U+2028,
// U+2029) or the byte order mark. The marks U+061C, U+200E and U+200F
// stay: text that mixes directions needs them, and they reorder nothing.
bool has_hidden_layout(std::string_view s);
// `s` with each CR LF and each lone CR turned into a line feed: the line
// breaks of a text saved on Windows or an old Mac, as the user sees them.
std::string lf_line_breaks(std::string_view s);
bool is_alpha(char32_t cp);    // Unicode letters (L*)
bool is_alnum(char32_t cp);    // letters and numbers (L*, N*)
bool is_digit(char32_t cp);    // decimal digits of any script (Nd)
int digit_value(char32_t cp);  // value of an Nd digit, or -1

// Unicode normalisation forms.
std::string nfc(std::string_view s);
std::string nfkc(std::string_view s);
std::string nfd(std::string_view s);
std::string nfkd(std::string_view s);

// Full case folding (ß -> ss), full lower and upper case mappings.
std::string casefold(std::string_view s);
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// ASCII-only lower case (host names, header names).
std::string ascii_lower(std::string_view s);

}  // namespace tav::text
