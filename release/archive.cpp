// Release archives: the one ZIP reader (over minizip, which hands out raw
// names with their lengths), the member rules a release archive must pass,
// and the bounded reading of one member's data.
#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "base/errors.h"
#include "base/text.h"
#include "release/release.h"

namespace tav::release {
namespace {

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr std::u32string_view CP437_HIGH =
    U"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
// The lookup below indexes with c - 0x80, which runs from 0 to 127, so a table of another length
// would read past its end or shift later characters.
static_assert(CP437_HIGH.size() == 128);

// Maps each byte to one code point and then encodes the lot as UTF-8, so no input byte can fail.
// Byte 0x82 takes index 2 of the table and becomes é.
std::string cp437(std::string_view raw) {
  std::u32string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) out.push_back(c < 0x80 ? char32_t(c) : CP437_HIGH[c - 0x80]);
  return text::encode(out);
}

[[noreturn]] void not_a_zip() { throw ArchiveError(NOT_A_ZIP); }
[[noreturn]] void damaged() { throw ArchiveError(DAMAGED_MEMBER); }

// Reads the archive handle's current file, which ZipBundle::open has already opened. The handle is
// borrowed, so the bundle must outlive the stream.
class ZipStream : public MemberStream {
 public:
  explicit ZipStream(unzFile zip) : zip_(zip) {}
  ~ZipStream() override {
    // A read abandoned halfway still has to release minizip's current file. The result is ignored
    // because the data was not read to its end and a destructor must not throw.
    if (open_) unzCloseCurrentFile(zip_);
  }
  std::string read(std::size_t n) override {
    // Reading on after the end gives an empty string again, not an error.
    if (!open_) return {};
    std::string buf(n, '\0');
    int got = unzReadCurrentFile(zip_, buf.data(), static_cast<unsigned>(n));
    if (got < 0) damaged();
    if (got == 0) {
      // Cleared before the close, so that the destructor does not close a second time when
      // damaged() throws. minizip reports a CRC mismatch from this close, once the data has been
      // read whole, so a caller must read up to the empty result to have the checksum tested.
      open_ = false;
      if (unzCloseCurrentFile(zip_) != UNZ_OK) damaged();
    }
    buf.resize(static_cast<std::size_t>(got));
    return buf;
  }

 private:
  unzFile zip_;
  bool open_ = true;
};

// minizip's file functions over a borrowed buffer, for archives that
// arrive in a request rather than in a file.
struct Memory {
  std::string_view data;
  std::uint64_t pos = 0;
};

// The opaque pointer set in ZipBundle is the Memory itself and serves as the stream, so there is
// nothing to allocate here or free in memory_close.
voidpf memory_open(voidpf opaque, const void*, int) { return opaque; }
uLong memory_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* m = static_cast<Memory*>(stream);
  // The inner min keeps the subtraction from wrapping if pos lies past the end. A read near the
  // end is cut short: with 10 bytes and pos 8, a request for 4 yields 2.
  std::uint64_t n = std::min<std::uint64_t>(size, m->data.size() - std::min<std::uint64_t>(m->pos, m->data.size()));
  std::memcpy(buf, m->data.data() + m->pos, n);
  m->pos += n;
  return static_cast<uLong>(n);
}
// The archive is read-only; zero bytes written tells minizip that a write failed.
uLong memory_write(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T memory_tell(voidpf, voidpf stream) { return static_cast<Memory*>(stream)->pos; }
long memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* m = static_cast<Memory*>(stream);
  std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? m->pos : m->data.size();
  // The offset is compared on its own first, so a huge value is refused before base + offset could
  // wrap round to a small position. Seeking exactly to the end is allowed.
  if (offset > m->data.size() || base + offset > m->data.size()) return -1;
  m->pos = base + offset;
  return 0;
}
int memory_close(voidpf, voidpf) { return 0; }
int memory_error(voidpf, voidpf) { return 0; }

class ZipBundle : public Bundle {
 public:
  // The Memory lives on the heap because minizip keeps its address through io.opaque. Its bytes
  // are not copied, so the caller's buffer must outlive the bundle.
  ZipBundle(std::string_view data, bool windows) : memory_(std::make_unique<Memory>(Memory{data})) {
    zlib_filefunc64_def io{};
    io.zopen64_file = memory_open;
    io.zread_file = memory_read;
    io.zwrite_file = memory_write;
    io.ztell64_file = memory_tell;
    io.zseek64_file = memory_seek;
    io.zclose_file = memory_close;
    io.zerror_file = memory_error;
    io.opaque = memory_.get();
    adopt(unzOpen2_64("", &io), windows);
  }
  ZipBundle(const std::filesystem::path& path, bool windows) { adopt(unzOpen64(path.c_str()), windows); }
  ~ZipBundle() override { unzClose(zip_); }
  const std::vector<Member>& members() const override { return members_; }
  std::unique_ptr<MemberStream> open(const Member& member) override {
    // A member is identified by its place in members_, so callers pass the element itself and not
    // a copy. An address before the start gives a negative distance, which the cast turns into a
    // huge index that the same test refuses.
    std::size_t i = static_cast<std::size_t>(&member - members_.data());
    if (i >= members_.size()) throw std::logic_error("member of another archive");
    // minizip needs both the directory offset and the entry's number to return to it. Going by
    // position rather than by name keeps two entries of the same name apart.
    unz64_file_pos pos{member.position, numbers_[i]};
    if (unzGoToFilePos64(zip_, &pos) != UNZ_OK || unzOpenCurrentFile(zip_) != UNZ_OK) damaged();
    return std::make_unique<ZipStream>(zip_);
  }

 private:
  // Takes the opened archive and lists it; closes it again when that fails.
  void adopt(unzFile zip, bool windows) {
    zip_ = zip;
    if (!zip_) not_a_zip();
    try {
      list(windows);
    } catch (...) {
      // An exception here leaves the constructor unfinished, so ~ZipBundle will not run and the
      // handle must be closed by hand.
      unzClose(zip_);
      throw;
    }
  }

  void list(bool windows) {
    int rc = unzGoToFirstFile(zip_);
    // Listing stops at ENTRY_LIMIT + 1 members. That one extra is enough for archive_members to
    // refuse the archive, without holding an endless directory in memory.
    while (rc == UNZ_OK && members_.size() <= static_cast<std::size_t>(ENTRY_LIMIT)) {
      unz_file_info64 info{};
      // The first call only fetches the name's length. The second fills a buffer of exactly that
      // size, so bytes after a NUL are kept too.
      if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) not_a_zip();
      std::string raw(info.size_filename, '\0');
      if (unzGetCurrentFileInfo64(zip_, &info, raw.data(), raw.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
        not_a_zip();
      Member m;
      // Bit 11 of the ZIP flags marks the name as UTF-8; without it the name is taken as code page
      // 437.
      if (info.flag & 0x800) {
        if (!text::valid_utf8(raw)) throw ArchiveError("ZIP 成员名不是有效的 UTF-8");
        m.stored = raw;
      } else {
        m.stored = cp437(raw);
      }
      // The name ends at the first NUL while stored keeps everything. The difference between the
      // two is what archive_members tests later, so neither may be normalised to match the other.
      m.name = m.stored.substr(0, m.stored.find('\0'));
      if (windows)
        for (char& c : m.name)
          if (c == '\\') c = '/';
      m.size = info.uncompressed_size;
      m.attributes = static_cast<std::uint32_t>(info.external_fa);
      m.flags = static_cast<std::uint16_t>(info.flag);
      m.folder = !m.name.empty() && m.name.back() == '/';
      unz64_file_pos pos{};
      if (unzGetFilePos64(zip_, &pos) != UNZ_OK) not_a_zip();
      m.position = pos.pos_in_zip_directory;
      // Kept parallel to members_, one number per member at the same index; open() relies on that.
      numbers_.push_back(pos.num_of_file);
      members_.push_back(std::move(m));
      rc = unzGoToNextFile(zip_);
    }
    // Leaving the loop at the entry limit has rc still at UNZ_OK, which is no error here.
    if (rc != UNZ_OK && rc != UNZ_END_OF_LIST_OF_FILE) not_a_zip();
  }

  std::unique_ptr<Memory> memory_;  // the buffer of an archive opened from memory
  unzFile zip_ = nullptr;
  std::vector<Member> members_;
  std::vector<std::uint64_t> numbers_;
};

// ------------------------------------------------------------ the rules --

constexpr const char* TOO_LARGE = "发行归档超过解压上限";
constexpr const char* BAD_PATH = "发行归档含无效或重复的路径";
constexpr const char* BAD_TYPE = "发行归档含不支持的文件类型";
constexpr const char* RESERVED = "发行归档含保留或无效的路径";
constexpr const char* COLLISION = "发行归档路径存在大小写或文件类型冲突";

// Drops one trailing slash and cuts at the others. "a/b/" gives a and b, "a//b" gives a, an empty
// segment and b. The result has at least one element, even for an empty name, so segments[0] is
// valid.
std::vector<std::string> split(std::string_view name) {
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = name.find('/', start);
    out.emplace_back(name.substr(start, slash == std::string_view::npos ? name.npos : slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// Testing bytes is enough: in UTF-8 the bytes of a non-ASCII character are 0x80 or above and match
// none of these.
bool forbidden_char(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f || std::string_view("<>:\"\\|?*").find(char(c)) != std::string_view::npos)
      return true;
  return false;
}

bool device(std::string_view segment) {
  // The part before the first dot counts, without trailing blanks and in upper case: "con .log"
  // becomes CON and is refused, while "aux1.txt" becomes AUX1 and passes.
  std::string stem = text::upper(text::rstrip(segment.substr(0, segment.find('.'))));
  for (std::string_view d : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == d) return true;
  for (std::string_view head : {"COM", "LPT"}) {
    if (stem.rfind(head, 0) != 0) continue;
    std::string_view tail = std::string_view(stem).substr(3);
    if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
    // The superscript digits take several bytes in UTF-8, so the one-byte test above cannot see
    // them.
    if (tail == "¹" || tail == "²" || tail == "³") return true;
  }
  return false;
}

bool bad_segment(const std::string& segment) {
  if (segment.empty() || text::length(segment) > 250) return true;
  // This also refuses "." and "..", since both end in a dot; there is no separate test for them.
  if (segment.back() == ' ' || segment.back() == '.') return true;
  std::string folded = text::casefold(segment);
  // Only the segment is folded, so entries of RESERVED_NAMES must already be in folded form to
  // match.
  for (std::string_view r : RESERVED_NAMES)
    if (folded == r) return true;
  for (std::string_view suffix : {".key", ".pfx", ".p12"})
    if (folded.size() >= suffix.size() && folded.compare(folded.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  return forbidden_char(segment) || device(segment);
}

}  // namespace

std::unique_ptr<Bundle> open_zip(const std::filesystem::path& path, bool windows) {
  return std::make_unique<ZipBundle>(path, windows);
}

std::unique_ptr<Bundle> open_zip_memory(std::string_view data, bool windows) {
  return std::make_unique<ZipBundle>(data, windows);
}

const std::vector<Member>& archive_members(const Bundle& bundle) {
  const auto& members = bundle.members();
  if (members.size() > static_cast<std::size_t>(ENTRY_LIMIT)) throw ValueError(TOO_LARGE);
  std::uint64_t sum = 0;
  for (const auto& m : members) {
    // Tested one by one first, so the sum cannot wrap around.
    if (m.size > static_cast<std::uint64_t>(EXTRACT_LIMIT)) throw ValueError(TOO_LARGE);
    sum += m.size;
    if (sum > static_cast<std::uint64_t>(EXTRACT_LIMIT)) throw ValueError(TOO_LARGE);
  }
  std::set<std::string> seen;
  // Folded path to its first spelling and whether it is a folder, entered for every level below
  // the root.
  std::map<std::string, std::pair<std::string, bool>> paths;
  for (const auto& m : members) {
    // A name differs from its stored form when it was cut at a NUL or had backslashes turned into
    // slashes.
    if (m.name != m.stored || text::length(m.stored) > 600) throw ValueError(BAD_PATH);
    auto segments = split(m.stored);
    // The root may stand alone only as a folder. A leading slash gives an empty first segment and
    // fails here as well.
    if (segments[0] != PRODUCT || (segments.size() == 1 && !m.folder)) throw ValueError(BAD_PATH);
    if (!seen.insert(m.stored).second) throw ValueError(BAD_PATH);

    // The upper half of the attributes holds a Unix mode. Type 0 means none was recorded;
    // otherwise a folder must be 0x4000 and a file 0x8000, so a link's 0xA000 is refused.
    std::uint32_t type = (m.attributes >> 16) & 0xF000;
    if (type != 0 && type != (m.folder ? 0x4000u : 0x8000u)) throw ValueError(BAD_TYPE);
    // 0x400 is the Windows reparse point attribute and flag bit 0 marks encrypted data.
    if ((m.attributes & 0x400) || (m.flags & 1) || (m.folder && m.size != 0)) throw ValueError(BAD_TYPE);

    std::string prefix = segments[0];
    for (std::size_t i = 1; i < segments.size(); ++i) {
      if (bad_segment(segments[i])) throw ValueError(RESERVED);
      prefix += "/" + segments[i];
      // Each segment before the last must be a folder. A file "x" followed by "x/y" therefore
      // enters x first as a file and then as a folder, which collides in either order.
      bool kind = i + 1 < segments.size() ? true : m.folder;
      auto [it, fresh] = paths.try_emplace(text::casefold(text::nfc(prefix)), prefix, kind);
      if (!fresh && (it->second.first != prefix || it->second.second != kind)) throw ValueError(COLLISION);
    }
  }
  return members;
}

MemberChunks::MemberChunks(Bundle& bundle, const Member& member, std::int64_t remaining)
    : bundle_(bundle), member_(member), remaining_(remaining) {}

// Hands out the member piece by piece, and nullopt at its end. After an exception further calls
// also give nullopt, so a caller that catches one must not take that for a complete read.
std::optional<std::string> MemberChunks::next() {
  if (done_) return std::nullopt;
  // A declared size beyond the signed range is simply over every budget.
  std::int64_t declared = member_.size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                              : static_cast<std::int64_t>(member_.size);
  if (!started_) {
    started_ = true;
    // Refused from the declared size alone, before any stream is opened.
    if (declared > remaining_) {
      done_ = true;
      throw ValueError("发行文件超过解压上限");
    }
    stream_ = bundle_.open(member_);
  }
  try {
    std::int64_t allowed = std::min(declared, remaining_);
    // Asks for one byte more than may still come, so surplus data shows itself. The request is
    // thus at least 1 at the exact end, and the empty answer to it is what makes ZipStream close
    // and check the CRC.
    std::string chunk = stream_->read(static_cast<std::size_t>(std::min<std::int64_t>(allowed - total_ + 1, 65536)));
    if (chunk.empty()) {
      done_ = true;
      stream_.reset();
      if (total_ != declared) throw ValueError("发行文件未完整读取");
      return std::nullopt;
    }
    total_ += static_cast<std::int64_t>(chunk.size());
    if (total_ > remaining_ || total_ > declared) throw ValueError("发行文件实际大小超过上限");
    return chunk;
  } catch (...) {
    done_ = true;
    stream_.reset();
    throw;
  }
}

// Takes the first member whose stored name matches exactly, and applies none of the rules of
// archive_members. The limit is the budget for the whole member.
std::string bundle_member(Bundle& bundle, std::string_view filename, std::int64_t limit) {
  std::string wanted = std::string(PRODUCT) + "/" + std::string(filename);
  for (const auto& m : bundle.members()) {
    if (m.stored != wanted) continue;
    std::string out;
    auto chunks = member_chunks(bundle, m, limit);
    while (auto chunk = chunks.next()) out += *chunk;
    return out;
  }
  throw ValueError("发行包缺少 " + std::string(filename));
}

}  // namespace tav::release
