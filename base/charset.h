// Character sets of text from outside the system: the labels the web uses
// (matched ignoring case, "-", "_" and spaces) and the conversion of bytes in
// one of them to UTF-8 through ICU, strict or with one U+FFFD per bad
// sequence. The GBK labels (the GB 2312 ones too) read with GB 18030's
// decoder, its four-byte forms and 0x80 as the euro sign, as the web's GBK
// decoder does. The Latin-1 and ASCII labels name windows-1252 and the Big5
// labels Big5-HKSCS, as browsers read them: real pages under those labels
// mean its quotes and dashes at 0x80..0x9F, never C1 controls, and the Hong
// Kong characters, never private-use code points; the Korean labels name
// code page 949, which every Korean site writes under them. Bytes no label
// decides are read in the encoding the reference browser's own detector
// names (compact_enc_det, the library `ced`). Used by the page decoding
// of the web watches, the XML reader and the bulk import's delimited text.
// Pure functions, safe from any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav::charset {

// True when `label` names an encoding read here: UTF-8 ("utf-8", "utf8",
// "utf-8-sig" that drops one byte-order mark) and every label of the web's
// encodings (GBK under every GB 2312 label too, GB18030, Big5-HKSCS, Shift_JIS as windows-31j,
// EUC-JP, ISO-2022-JP, EUC-KR, the single-byte Latin, Cyrillic, Greek,
// Hebrew, Arabic, Thai, Mac and Windows pages, UTF-16, x-user-defined);
// false for the labels the web reads as no text (ISO-2022-KR, HZ).
bool known(std::string_view label);

// True for the labels the web reads as no text at all (ISO-2022-KR,
// ISO-2022-CN, HZ and "replacement"): their bytes mean characters nobody
// here reads, whatever shape they have.
bool no_text(std::string_view label);

// `raw` decoded strictly by the encoding `label` names, as UTF-8; nullopt
// for an unknown label or bytes that are invalid or cut short in it.
std::optional<std::string> to_utf8(std::string_view label, std::string_view raw);

// `raw` read strictly by the encoding `label` names when that gives text
// (as markup: see read_replacing on "]]>"); nullopt also where it gives a
// C1 control or a private-use code point, which the bytes of another
// encoding make of it far more often than a publisher writes them.
std::optional<std::string> as_text(std::string_view label, std::string_view raw);

// The first strict reading of `raw` that succeeds: by `label` when given,
// then as UTF-8 without one leading byte-order mark, then as GB 18030;
// nullopt when none fits. `reading`, when given, receives the one that fit
// (the label as given, "UTF-8" or "GB18030").
std::optional<std::string> read(std::optional<std::string_view> label, std::string_view raw,
                                std::string* reading = nullptr);

// The label of the encoding the reference browser reads `raw` in when
// neither a byte order mark nor a label decides: the one its own detector
// (compact_enc_det, called as Blink's DetectTextEncoding calls it for a
// page of the web at `url`, whose domain is a hint: no encoding or
// language hint, the web corpus, the 7-bit encodings included) names,
// "us-ascii" (windows-1252) for its ASCII; where it names UTF-8,
// ISO-2022-JP or an encoding the web does not read, which Chromium
// refuses, the browser's default: the one Chromium's table of country
// domains gives the host of `url`, else GBK, the default of a Chinese
// locale. Never fails; its scan is bounded (256 KiB at most).
std::string detect(std::string_view raw, std::string_view url = {});

// `raw`, which is no valid UTF-8, read as UTF-8 with one U+FFFD per bad
// sequence when it is UTF-8 beside a few damaged spots: its well-formed
// multi-byte characters at least twice the runs of bytes UTF-8 cannot read
// (other encodings read as UTF-8 break into about as many runs as they
// give characters). nullopt otherwise. `marks` as read_replacing gives them.
std::optional<std::string> damaged_utf8(std::string_view raw, std::vector<std::size_t>* marks = nullptr);

// The name users know the encoding `label` names by ("GB18030", "Big5",
// "Shift_JIS", "windows-1251", "UTF-8"); `label` itself when unknown.
std::string name_of(std::string_view label);

// The text of `raw` whatever its bytes, for markup (pages and feeds). A byte
// order mark (UTF-8, UTF-16LE, UTF-16BE) decides first; bytes that are
// valid UTF-8 beyond ASCII under a label of one byte a character (the ISO
// 8859 and Windows pages, KOI8, IBM866, the Mac pages: a server's or a
// template's default) read as UTF-8, said as a guess is. Then the declared
// label, strictly, then UTF-8 without one leading byte-order mark; bytes
// that are UTF-8 but for a few bad sequences read as UTF-8 (with U+FFFD
// for those, a guess where no label says UTF-8) unless GB 18030 reads them
// whole as text (GBK beside a UTF-8 line).
// Without a label: the encoding detect() names for `url` (the reference
// browser's detector, or its default), read with one U+FFFD per bad
// sequence, as the browser reads it; a guess, said.
// Under a label the bytes do not fit: a label naming a double-byte
// encoding holds through a few bad sequences (at most one for every eight
// characters it reads beyond ASCII), each one U+FFFD, as browsers read
// them, and says so as a guess does; else GB 18030 strictly where it gives
// text (no C1 control or private-use code point), said; when none fits,
// each candidate (the label, UTF-8, GB 18030) reads with one U+FFFD per
// invalid or cut sequence and the one with the fewest such sequences wins,
// the earlier on a tie; GB 18030 there reads a lone 0x80 as the euro sign,
// as code page 936 writes it. In GBK, GB 18030, Big5 and
// Shift_JIS a lead byte cut off right before "]]>" is a cut character (one
// U+FFFD), so a description cut by bytes cannot swallow the end of its
// section. `marks`, when given, receives the byte offset in the result of
// each U+FFFD that the reading put in place of bytes, in order (none for a
// strict reading): the publisher's own U+FFFD are not among them. `guess`,
// when given, receives the name (name_of) of the encoding a guess read
// the bytes in (GB18030 for GBK, read by its decoder), or of a label other
// than UTF-8's that needed U+FFFD; "" when they were read by their mark,
// strictly by their label, by a UTF-8 label or as strict UTF-8.
std::string read_replacing(std::optional<std::string_view> label, std::string_view raw,
                           std::vector<std::size_t>* marks = nullptr, std::string* guess = nullptr,
                           std::string_view url = {});

}  // namespace tav::charset
