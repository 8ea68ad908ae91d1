// The release channel's common ground: record writes, the JSON writer, file
// digests, where the state lives, and the version syntax and order.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/errors.h"
#include "base/fs.h"
#include "release/release.h"
#include "store/db.h"
#include "tests/support/testing.h"

namespace tav::release {
namespace {

using testing::TempDir;

// Counts regular files directly inside `dir`: subfolders and what they hold add nothing, and a
// missing folder throws from the iterator.
int file_count(const std::filesystem::path& dir) {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

TEST(ReleaseFiles, AtomicMakesFoldersAndReplacesWholly) {
  TempDir dir;
  auto target = dir.path() / "a" / "b" / "activation.json";
  atomic(target, "one");
  EXPECT_EQ(fs::read_file(target), "one");
  ::chmod(target.c_str(), 0644);
  // The mode was widened to 0644 just before, so the 0600 expected below shows that a replacing
  // write sets its own mode and does not inherit the old file's.
  atomic(target, "two, longer");
  EXPECT_EQ(fs::read_file(target), "two, longer");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(file_count(target.parent_path()), 1);  // no temporary file left
}

TEST(ReleaseFiles, AtomicOverAFolderFailsAndLeavesNothing) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "channel.json" / "inner");
  EXPECT_THROW(atomic(dir.path() / "channel.json", "x"), std::system_error);
  // The folder standing at the target is not a regular file, so zero here means the failed write
  // left no temporary file beside it.
  EXPECT_EQ(file_count(dir.path()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "channel.json"));
}

TEST(ReleaseFiles, JsonBytesKeepsOrderAndCharacters) {
  Json v = Json::object();
  v["b"] = "监控";
  v["a"] = Json::array();
  v["c"] = Json::object();
  v["d"] = Json::array({1, 1.5, true, nullptr, "q\"\\\n\x01"});
  EXPECT_EQ(json_bytes(v),
            "{\n  \"b\": \"监控\",\n  \"a\": [],\n  \"c\": {},\n  \"d\": [\n    1,\n    1.5,\n    true,\n"
            "    null,\n    \"q\\\"\\\\\\n\\u0001\"\n  ]\n}\n");
  Json example = Json::object();
  example["active"] = "1.3.0";
  example["previous"] = "base";
  EXPECT_EQ(json_bytes(example), "{\n  \"active\": \"1.3.0\",\n  \"previous\": \"base\"\n}\n");
}

TEST(ReleaseFiles, Sha256StreamsWholeFiles) {
  TempDir dir;
  auto empty = dir.path() / "empty";
  std::ofstream(empty).close();
  EXPECT_EQ(sha256(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  auto big = dir.path() / "big";
  // 131073 is 2 * 65536 + 1, so reading in 64 KiB blocks leaves one last byte, which a loop that
  // drops a short final read would miss. The temporary stream closes at the end of this statement,
  // before the digest is taken.
  std::ofstream(big, std::ios::binary) << std::string(131073, 'a');
  // sha256 of 131073 'a' characters.
  EXPECT_EQ(sha256(big), "7e009ea4ef882e385b3c0bcbbfa8d009bb0a633bdd764415c09182ee0e75da73");
  EXPECT_THROW(sha256(dir.path() / "missing"), std::system_error);
}

TEST(ReleaseFiles, PathsFollowTheDataDirectory) {
  TempDir one, two;
  // The data root outlives this test, so it is saved here and put back on the last line; an early
  // return in between would leave later tests pointing at a deleted folder.
  auto old = db::ROOT();
  db::set_root(one.path());
  EXPECT_EQ(path_for("versions"), one.path() / "releases" / "versions");
  EXPECT_EQ(trust_path(), program_root() / "distribution" / "channel.json");
  std::filesystem::create_directories(one.path() / "releases" / "channel.json");
  EXPECT_EQ(trust_path(), program_root() / "distribution" / "channel.json");  // a folder never counts
  db::set_root(two.path());
  EXPECT_EQ(path_for("versions"), two.path() / "releases" / "versions");
  // `two` starts without a releases folder, so this relies on atomic creating it; the regular file
  // then takes precedence over the program's own copy.
  atomic(two.path() / "releases" / "channel.json", "{}");
  EXPECT_EQ(trust_path(), two.path() / "releases" / "channel.json");
  db::set_root(old);
}

TEST(ReleaseVersions, KeysOrderVersions) {
  // Neighbours must be strictly ascending, so equal keys fail too. 1.9.0 before 1.10.0 holds only
  // when the parts compare as numbers, since as text "1.10.0" would come first.
  const char* ascending[] = {"0.9.12-alpha.0", "1.2.3-alpha.1", "1.2.3-alpha.2", "1.2.3-beta.0",
                             "1.2.3-beta.9",   "1.2.3-rc.0",    "1.2.3-rc.1",    "1.2.3",
                             "1.2.4-alpha.0",  "1.9.0",         "1.10.0",        "999999.999999.999999-rc.999999"};
  for (std::size_t i = 1; i < std::size(ascending); ++i)
    EXPECT_LT(version_key(ascending[i - 1]), version_key(ascending[i])) << ascending[i];
  // The fourth part ranks the stage: rc gives 2 and a plain release 3, so 1.2.3 sorts above its
  // own candidates whatever number they carry in the fifth part.
  EXPECT_EQ(version_key("1.2.3-rc.1"), (VersionKey{1, 2, 3, 2, 1}));
  EXPECT_EQ(version_key("1.2.3"), (VersionKey{1, 2, 3, 3, 0}));
  EXPECT_EQ(version_key(Json("1.10.0")), (VersionKey{1, 10, 0, 3, 0}));
}

TEST(ReleaseVersions, EverythingElseIsRefused) {
  // The limits meet the accepted list above: 999999 passes but 1000000 does not, and a lone 0
  // passes but 01 does not.
  const std::string bad[] = {"01.2.3", "1.02.3", "1.2.3-rc.01", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3",
                             "1.2.3 ", "1.2.3\n", "1.2.3-rc1", "1.2.3-RC.1", "1.2.3-pre.1", "1.2.3-rc",
                             "1.2.3+build.5", "", "1000000.0.0", "1.2.3-", "1..3", "1.2.3-rc.1000000",
                             "1.2.\xEF\xBC\x93", "1.2\xEF\xBC\x90.3"};
  for (const auto& v : bad)
    EXPECT_EQ(testing::error_of<ValueError>([&] { version_key(v); }), "发行版本号无效") << v;
  // A Json value must itself be a string: the number 1.2 and an array holding a valid version are
  // both refused with the same message.
  for (const Json& v : {Json(1.2), Json(nullptr), Json::array({"1.2.3"}), Json(true)})
    EXPECT_EQ(testing::error_of<ValueError>([&] { version_key(v); }), "发行版本号无效") << v.dump();
}

}  // namespace
}  // namespace tav::release
