// Test support for the bulk import (see xlsx.h).
#include "catalog/testing/xlsx.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "release/testing/zipfile.h"
#include "tests/support/testing.h"

namespace tav::testing {

// Builds workbook files for import tests in steps: book produces the XML members, zip packs them,
// patch can then change header fields in the packed bytes, and base64 turns the result into text.
// patch needs the finished archive because it searches for the header signatures.
std::string base64(const std::string& bytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes: 5 bytes need 8 + 1. The resize below drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string zip(const Members& members, bool stored, const std::string& encrypted) {
  std::vector<release::testkit::ZipEntry> entries;
  for (const auto& [name, content] : members) {
    entries.emplace_back(name, content);
    entries.back().deflate = !stored;
    // Only the flag: the reader refuses an encrypted member before it reads.
    if (name == encrypted) entries.back().flags |= 1;
  }
  return release::testkit::zip_bytes(entries);
}

Members book(const std::string& rows, std::optional<std::string> shared, const std::string& target) {
  const std::string ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  // The sheet is stored as sheet1.xml whatever target says; a different target changes only the
  // relationship. The styles entry comes first, so a reader must match rId1 and not take the first
  // relationship.
  Members m = {
      {"xl/workbook.xml",
       "<workbook " + ns +
           R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
           R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId9" Target="styles.xml"/><Relationship Id="rId1" Target=")" +
           target + R"("/></Relationships>)"},
      {"xl/worksheets/sheet1.xml", "<worksheet " + ns + "><sheetData>" + rows + "</sheetData></worksheet>"},
  };
  if (shared) m.push_back({"xl/sharedStrings.xml", "<sst " + ns + ">" + *shared + "</sst>"});
  return m;
}

namespace {
unsigned u16(const std::string& s, std::size_t at) {
  // Without the unsigned casts a byte above 0x7F could extend its sign into the result. The low
  // byte comes first: 0x34 0x12 gives 0x1234.
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
void put(std::string& s, std::size_t at, unsigned v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

void patch(std::string& a, const std::string& name, const std::string& field, unsigned value) {
  int done = 0;
  for (std::size_t i = 0; i + 46 <= a.size(); ++i) {
    // The stored name length is compared too, or a member whose name merely begins with the wanted
    // one would match.
    if (a.compare(i, 4, std::string("PK\x03\x04", 4)) == 0 && a.compare(i + 30, name.size(), name) == 0 &&
        u16(a, i + 26) == name.size()) {
      if (field == "size") put(a, i + 22, value, 4);
      else put(a, i + 8, value, 2);
      ++done;
    }
    if (a.compare(i, 4, std::string("PK\x01\x02", 4)) == 0 && a.compare(i + 46, name.size(), name) == 0 &&
        u16(a, i + 28) == name.size()) {
      if (field == "size") put(a, i + 24, value, 4);
      else put(a, i + 10, value, 2);
      ++done;
    }
  }
  // One local and one central header are expected. Headers found so far are already overwritten
  // when this throws.
  if (done != 2) throw std::runtime_error("patch: member headers not found");
}

}  // namespace tav::testing
