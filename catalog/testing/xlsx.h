// Test support for the bulk import: standard base64 and small XLSX workbooks
// written byte by byte, with hooks to patch their headers afterwards.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tav::testing {

using Members = std::vector<std::pair<std::string, std::string>>;

// Standard base64 with padding.
std::string base64(const std::string& bytes);

// A ZIP archive of `members` (name, content), deflated; `stored` keeps them
// uncompressed. The member named `encrypted` carries the encryption flag.
std::string zip(const Members& members, bool stored = false, const std::string& encrypted = "");

// The members of a one-sheet workbook: the worksheet XML holds `rows` inside
// <sheetData>; the relationship points at `target`; shared strings are added
// when given (their <si> items).
Members book(const std::string& rows, std::optional<std::string> shared = std::nullopt,
             const std::string& target = "worksheets/sheet1.xml");

// Overwrites, in the local header and the central directory entry of member
// `name`, the 4-byte little-endian uncompressed size (field "size") or the
// 2-byte compression method (field "method").
void patch(std::string& archive, const std::string& name, const std::string& field, unsigned value);

}  // namespace tav::testing
