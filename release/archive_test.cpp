// Release archives: the ZIP reader's raw view of names, the member rules a
// release archive must pass, and bounded reading of one member.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/fs.h"
#include "release/release.h"
#include "release/testing/zipfile.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using testing::error_of;
using testing::TempDir;
using testkit::ZipEntry;

const std::string R = std::string(PRODUCT);

// An archive that exists only as a member list; its streams deliver the
// configured data in pieces of at most what is asked, and log each request.
struct FakeBundle : Bundle {
  std::vector<Member> list;
  std::string data;
  std::vector<std::size_t> requests;
  // Equal counts at the end of a test show that each opened stream was destroyed.
  int opened = 0, closed = 0;

  struct Stream : MemberStream {
    FakeBundle& owner;
    std::size_t pos = 0;
    explicit Stream(FakeBundle& o) : owner(o) {}
    ~Stream() override { ++owner.closed; }
    std::string read(std::size_t n) override {
      owner.requests.push_back(n);
      // pos grows by what was delivered and so stops at the data's size, where substr still works
      // and returns the empty string that marks the end.
      std::string out = owner.data.substr(pos, n);
      pos += out.size();
      return out;
    }
  };
  const std::vector<Member>& members() const override { return list; }
  std::unique_ptr<MemberStream> open(const Member&) override {
    ++opened;
    return std::make_unique<Stream>(*this);
  }
};

// Name and stored form are the same here, so a BAD_PATH in the rule tests comes from another rule
// than their mismatch. A trailing slash makes a folder, as in the reader.
Member file(std::string name, std::uint64_t size = 0, std::uint32_t attributes = 0, std::uint16_t flags = 0) {
  Member m;
  m.stored = m.name = std::move(name);
  m.size = size;
  m.attributes = attributes;
  m.flags = flags;
  m.folder = !m.name.empty() && m.name.back() == '/';
  return m;
}

// Gives the text of the ValueError, or OK when the list passes.
std::string rules_error(std::vector<Member> members) {
  FakeBundle b;
  b.list = std::move(members);
  return error_of<ValueError>([&] { archive_members(b); });
}

const std::string OK = "<no error>";
// The messages are spelled out again because archive.cpp keeps its constants in an unnamed
// namespace; a change there must be made here too.
const std::string TOO_LARGE = "发行归档超过解压上限";
const std::string BAD_PATH = "发行归档含无效或重复的路径";
const std::string BAD_TYPE = "发行归档含不支持的文件类型";
const std::string RESERVED = "发行归档含保留或无效的路径";
const std::string COLLISION = "发行归档路径存在大小写或文件类型冲突";

TEST(ArchiveRules, MemberListsAgainstEveryRule) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  };
  // Where a list breaks several rules, the expected text fixes which is tested first. "a/x" with
  // "A/con" is a collision, since the folder A clashes before the segment con is looked at. The
  // last case adds up to R.size() + 1 + 3 + 1 + (601 - R.size() - 5) = 601 characters, one over
  // the limit, and the length is tested before the segments. The pairs with straße and café differ
  // as bytes and meet only after case folding or normalisation.
  const std::vector<Case> cases = {
      {{}, OK},
      {{R + "/"}, OK},
      {{R + "/web/", R + "/web/index.html"}, OK},
      {{R + "/web/index.html", R + "/web/"}, OK},
      {{R + "/aux1.txt", R + "/console", R + "/data.json", R + "/x.key.txt"}, OK},
      {{R}, BAD_PATH},
      {{"zelkor-tav-monitor/a"}, BAD_PATH},
      {{"/" + R + "/a"}, BAD_PATH},
      {{R + "/a", R + "/a"}, BAD_PATH},
      {{R + "/x", R + "/x/"}, COLLISION},
      {{R + "/x", R + "/x/y"}, COLLISION},
      {{R + "/x/y", R + "/x"}, COLLISION},
      {{R + "/Readme", R + "/README"}, COLLISION},
      {{R + "/straße", R + "/strasse"}, COLLISION},
      {{R + "/caf\u00e9", R + "/cafe\u0301"}, COLLISION},
      {{R + "/a/x", R + "/A/con"}, COLLISION},
      {{R + "/Data/x"}, RESERVED},
      {{R + "/web/DATA"}, RESERVED},
      {{R + "/.ENV"}, RESERVED},
      {{R + "/signing.PFX"}, RESERVED},
      {{R + "/a//b"}, RESERVED},
      {{R + "/./x"}, RESERVED},
      {{R + "/name."}, RESERVED},
      {{R + "/name "}, RESERVED},
      {{R + "/aux.txt"}, RESERVED},
      {{R + "/LPT0"}, RESERVED},
      {{R + "/conout$"}, RESERVED},
      {{R + "/com¹.x"}, RESERVED},
      {{R + "/con .log"}, RESERVED},
      {{R + "/a\\b"}, RESERVED},
      {{R + "/a:b"}, RESERVED},
      {{R + "/" + std::string(251, 'a')}, RESERVED},
      {{R + "/" + std::string(250, 'a')}, OK},
      {{R + "/" + std::string(3, 'a') + "/" + std::string(601 - R.size() - 5, 'b')}, BAD_PATH},
  };
  for (const auto& c : cases) {
    std::vector<Member> members;
    for (const auto& n : c.names) members.push_back(file(n));
    // The last name labels a failure, as in most pairs it is the one that triggers the rule.
    std::string label = c.names.empty() ? "(empty)" : c.names.back();
    EXPECT_EQ(rules_error(members), c.expected) << label;
  }
}

TEST(ArchiveRules, TypesFlagsAndLimits) {
  struct Case {
    Member member;
    std::string expected;
  };
  // Modes sit in the upper 16 bits: 0xA1FF is a link, 0x81A4 a regular file and 0x41ED a folder,
  // so 0x81A4 on a name ending in a slash contradicts it. A bare 0x20 leaves the type at 0, which
  // is accepted. UINT64_MAX shows that a single size is refused before it could wrap the sum.
  const std::vector<Case> cases = {
      {file(R + "/link", 0, 0xA1FFu << 16), BAD_TYPE},
      {file(R + "/dir/", 0, 0x81A4u << 16), BAD_TYPE},
      {file(R + "/dir/", 0, 0x41EDu << 16), OK},
      {file(R + "/win.txt", 0, 0x20), OK},
      {file(R + "/junction", 0, 0x400), BAD_TYPE},
      {file(R + "/secret", 0, 0, 1), BAD_TYPE},
      {file(R + "/dir/", 1), BAD_TYPE},
      {file(R + "/empty"), OK},
      {file(R + "/big", EXTRACT_LIMIT), OK},
      {file(R + "/big", EXTRACT_LIMIT + 1), TOO_LARGE},
      {file(R + "/huge", UINT64_MAX), TOO_LARGE},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_error({c.member}), c.expected) << c.member.name;

  // Sizes add up across members, and the count is capped.
  EXPECT_EQ(rules_error({file(R + "/a", EXTRACT_LIMIT - 1), file(R + "/b", 1)}), OK);
  // Each size passes alone; the sum is one byte over.
  EXPECT_EQ(rules_error({file(R + "/a", EXTRACT_LIMIT), file(R + "/b", 1)}), TOO_LARGE);
  std::vector<Member> many;
  // Exactly ENTRY_LIMIT members pass, and the one added afterwards tips the count.
  for (int i = 0; i < ENTRY_LIMIT; ++i) many.push_back(file(R + "/f" + std::to_string(i)));
  EXPECT_EQ(rules_error(many), OK);
  many.push_back(file(R + "/one-more"));
  EXPECT_EQ(rules_error(many), TOO_LARGE);
}

TEST(ArchiveReader, NamesAsStoredWithFlagsAttributesAndSizes) {
  TempDir dir;
  auto path = dir.path() / "a.zip";
  // The third field holds the ZIP flags; 0 clears the UTF-8 bit, so byte 0x82 is read through the
  // code page table. The NUL name is built with an explicit length of 4, as a plain literal would
  // end at the NUL.
  std::vector<ZipEntry> entries = {
      {R + "/caf\x82.txt", "x", 0},                            // code page 437: é
      {R + "/caf\xc3\xa9.txt", "y"},                           // UTF-8 flag
      {R + std::string("/a\0b", 4), "z"},                      // NUL inside the name
      {R + "/sub\\x.txt", "w", 0x800, 0x81A4u << 16},          // a backslash
      {R + "/dup", "1"},
      {R + "/dup", "22"},
  };
  testkit::write_zip(path, entries);
  // The windows switch may change only the name with the backslash; each stored form has to be the
  // same in both rounds.
  for (bool windows : {false, true}) {
    auto bundle = open_zip(path, windows);
    const auto& m = bundle->members();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0].stored, R + "/café.txt");
    EXPECT_EQ(m[1].stored, R + "/café.txt");
    EXPECT_EQ(m[1].flags, 0x800);
    EXPECT_EQ(m[2].stored, R + std::string("/a\0b", 4));
    EXPECT_EQ(m[2].name, R + "/a");
    EXPECT_EQ(m[3].attributes, 0x81A4u << 16);
    EXPECT_EQ(m[3].name, windows ? R + "/sub/x.txt" : R + "/sub\\x.txt");
    // Repeated names stay apart, each with its own data.
    EXPECT_EQ(bundle_member(*bundle, "dup", 10), "1");
    // m[5] is passed as the bundle's own element, because open() finds a member by its address.
    // The search by name above stops at m[4].
    auto chunks = member_chunks(*bundle, m[5], 10);
    EXPECT_EQ(chunks.next(), "22");
    EXPECT_EQ(chunks.next(), std::nullopt);
  }
  // The two spellings of café are one name once decoded.
  EXPECT_EQ(error_of<ValueError>([&] { archive_members(*open_zip(path)); }), BAD_PATH);

  // A backslash is a forbidden character, or on Windows a changed name.
  testkit::write_zip(path, {{R + "/a\\b", "x"}});
  // Without the switch the name stays equal to its stored form and fails later, in the segment
  // test. With it the name becomes a/b, and the mismatch is caught first.
  EXPECT_EQ(error_of<ValueError>([&] { archive_members(*open_zip(path, false)); }), RESERVED);
  EXPECT_EQ(error_of<ValueError>([&] { archive_members(*open_zip(path, true)); }), BAD_PATH);
  // The name is cut to "a" while the stored form keeps all four bytes, so the two differ.
  testkit::write_zip(path, {{R + std::string("/a\0b", 4), "x"}});
  EXPECT_EQ(error_of<ValueError>([&] { archive_members(*open_zip(path)); }), BAD_PATH);
}

TEST(ArchiveReader, RefusesDamagedArchivesAndBadNames) {
  TempDir dir;
  auto path = dir.path() / "bad.zip";
  fs::atomic_write(path, "not a zip at all");
  EXPECT_EQ(error_of<ArchiveError>([&] { open_zip(path); }), NOT_A_ZIP);
  // A path that cannot be opened gives the same error as a file that is no archive, since minizip
  // returns a null handle for both.
  EXPECT_EQ(error_of<ArchiveError>([&] { open_zip(dir.path() / "missing.zip"); }), NOT_A_ZIP);
  // The byte 0xFF cannot occur in UTF-8, and the entry carries the UTF-8 flag by default, so
  // listing fails while the bundle is being built.
  testkit::write_zip(path, {{R + "/\xff", "x"}});
  EXPECT_EQ(error_of<ArchiveError>([&] { open_zip(path); }), "ZIP 成员名不是有效的 UTF-8");
  // Data that disagrees with its CRC is refused once it has been read whole.
  testkit::write_zip(path, {{R + "/a", "hello", 0x800, 0, std::nullopt, 1234}});
  // Opening succeeds because it only lists the directory. The five bytes then arrive normally, and
  // the error comes with the empty read after them.
  auto bundle = open_zip(path);
  EXPECT_EQ(error_of<ArchiveError>([&] { bundle_member(*bundle, "a", 100); }), DAMAGED_MEMBER);
}

TEST(MemberChunks, RequestSizesShortAndLongDataAndAbandonedReads) {
  struct Case {
    std::uint64_t declared;
    std::size_t actual;
    std::int64_t budget;
    std::vector<std::size_t> requests;
    std::vector<std::size_t> chunks;
    std::string error;
  };
  // Requests are what remains plus one, capped at 65536. For 70000 declared and 69999 present:
  // 65536 is asked and given, then 70000 - 65536 + 1 = 4465 is asked and 4463 given, then 2 are
  // asked and nothing comes, so the read is incomplete. With 10 declared and 11 present the extra
  // byte arrives in the first piece, which is dropped whole. A declared 11 against a budget of 10
  // makes no request at all.
  const std::vector<Case> cases = {
      {100000, 100000, 1 << 30, {65536, 34465, 1}, {65536, 34464}, OK},
      {65536, 65536, 1 << 30, {65536, 1}, {65536}, OK},
      {0, 0, 10, {1}, {}, OK},
      {10, 10, 10, {11, 1}, {10}, OK},
      {11, 11, 10, {}, {}, "发行文件超过解压上限"},
      {10, 11, 100, {11}, {}, "发行文件实际大小超过上限"},
      {70000, 69999, 1 << 30, {65536, 4465, 2}, {65536, 4463}, "发行文件未完整读取"},
  };
  for (const auto& c : cases) {
    FakeBundle b;
    b.data.assign(c.actual, 'x');
    Member m = file(R + "/f", c.declared);
    // Filled from inside the lambda, so pieces delivered before an error are still compared.
    std::vector<std::size_t> got;
    std::string error = error_of<ValueError>([&] {
      auto chunks = member_chunks(b, m, c.budget);
      while (auto chunk = chunks.next()) got.push_back(chunk->size());
    });
    EXPECT_EQ(error, c.error) << c.declared;
    EXPECT_EQ(b.requests, c.requests) << c.declared;
    EXPECT_EQ(got, c.chunks) << c.declared;
    // The reader is gone by now, and its stream must be gone with it, after errors too.
    EXPECT_EQ(b.opened, b.closed);
  }

  FakeBundle b;
  b.data.assign(200000, 'x');
  Member big = file(R + "/f", 200000);
  { auto never = member_chunks(b, big, 5); }  // over budget, but never asked
  // Neither the constructor nor the destructor opens the stream; the budget is not even compared
  // before the first next().
  EXPECT_EQ(b.opened, 0);
  {
    auto chunks = member_chunks(b, big, 1 << 30);
    EXPECT_EQ(chunks.next()->size(), 65536u);
  }
  EXPECT_EQ(b.opened, 1);
  // Leaving the scope after one piece of 65536 out of 200000 bytes must still release the stream.
  EXPECT_EQ(b.closed, 1);
}

TEST(BundleMember, ExactNameUnderTheRoot) {
  TempDir dir;
  auto path = dir.path() / "a.zip";
  // The first entry has the wanted path but under another root folder, so it must count as
  // missing.
  testkit::write_zip(path, {{"zelkor-tav-monitor/distribution/channel.json", "{}"},
                            {R + "/tav/__init__.tav", "VERSION = \"1.0.0\"\n"}});
  auto bundle = open_zip(path);
  EXPECT_EQ(error_of<ValueError>([&] { bundle_member(*bundle, "distribution/channel.json", 32768); }),
            "发行包缺少 distribution/channel.json");
  EXPECT_EQ(bundle_member(*bundle, "tav/__init__.tav", 8192), "VERSION = \"1.0.0\"\n");
  // The text is 18 bytes long, so a budget of 5 is refused from the declared size and not cut
  // short.
  EXPECT_EQ(error_of<ValueError>([&] { bundle_member(*bundle, "tav/__init__.tav", 5); }), "发行文件超过解压上限");
}

}  // namespace
}  // namespace tav::release
