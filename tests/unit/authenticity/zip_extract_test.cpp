#include "authenticity/zip_extract.h"

#include "platform/errors.h"
#include "support/signing.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

namespace quarzel {
namespace {

namespace fs = std::filesystem;
using test::ZipMember;
using Steps = std::vector<std::string>;

// The second argument selects the Windows rules, so both columns are checked whatever system the
// test runs on.
TEST(MemberPathSteps, KeepsOnlyNamedStepsInsideTheTarget)
{
  struct Case
  {
    std::string name;
    Steps posix;
    Steps windows;
  };
  // Steps of ".." are dropped, not resolved: "a/../../b" gives "a", "b", and the "a" is not
  // cancelled. Under Windows rules a backslash separates steps and a drive prefix is cut from each
  // step. In "\\d:..\\x" the step "d:.." becomes ".." once the prefix is gone, so it must still be
  // dropped afterwards, which leaves "x".
  const std::vector<Case> cases = {
      {"quarzel", {"quarzel"}, {"quarzel"}},
      {"lib/a.so", {"lib", "a.so"}, {"lib", "a.so"}},
      {"/etc/passwd", {"etc", "passwd"}, {"etc", "passwd"}},
      {"../../x", {"x"}, {"x"}},
      {"a/../../b", {"a", "b"}, {"a", "b"}},
      {"./a//b/.", {"a", "b"}, {"a", "b"}},
      {"dir/", {"dir"}, {"dir"}},
      {"", {}, {}},
      {"../", {}, {}},
      {"/", {}, {}},
      {"..\\..\\x", {"..\\..\\x"}, {"x"}},
      {"C:/Windows/x", {"C:", "Windows", "x"}, {"Windows", "x"}},
      {"c:\\x", {"c:\\x"}, {"x"}},
      {"\\\\server\\share\\x", {"\\\\server\\share\\x"}, {"server", "share", "x"}},
      {"a:b", {"a:b"}, {"b"}},
      {"/C:/x", {"C:", "x"}, {"x"}},
      {"\\d:..\\x", {"\\d:..\\x"}, {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(member_path_steps(c.name, false), c.posix);
    EXPECT_EQ(member_path_steps(c.name, true), c.windows);
  }
}

class ZipExtract : public test::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    fs::create_directories(scratch());
    fs::create_directories(outside());
  }
  fs::path scratch() const { return tmp() / "scratch"; }
  fs::path outside() const { return tmp() / "outside"; }
  fs::path base() const { return tmp() / "downloads"; }
  fs::path target() const { return base() / "1.2.3"; }

  // Archives are built in scratch(), which keeps the builder's files out of the trees being
  // compared.
  std::string zip(const std::vector<ZipMember>& members) const { return test::build_zip(members, scratch()); }

  // The archive in a file, as a download keeps it.
  Expected<void> extract_zip(const std::string& archive, const fs::path& dir) const
  {
    const fs::path file = scratch() / "package.zip";
    test::write_bytes(file, archive);
    if (auto extracted = extract_zip_file(file, dir); !extracted) {
      return unexpected(extracted.error().message);
    }
    return {};
  }

  // What NeverWritesOutsideTheTarget's archive leaves: everything below the target.
  void expect_only_inside_the_target() const
  {
    EXPECT_EQ(tree(tmp()).count("escaped"), 0U);
    // An exact set, so any unexpected entry fails. "../../escaped2" would land here if it were
    // followed, and "../escaped" one level lower, in base().
    EXPECT_EQ(names(tmp()), (std::set<std::string>{"scratch", "outside", "downloads"}));
    EXPECT_EQ(names(base()), std::set<std::string>{"1.2.3"});
    std::set<std::string> expected = {"1.2.3/",
                                      "1.2.3/escaped",
                                      "1.2.3/escaped2",
                                      "1.2.3/tmp/",
                                      "1.2.3/tmp/absolute",
                                      "1.2.3/a/",
                                      "1.2.3/a/up",
                                      "1.2.3/dot/",
                                      "1.2.3/dot/file"};
#ifdef _WIN32
    // Backslashes separate steps here, and a drive letter leads nowhere but into the target.
    expected.insert({"1.2.3/backslash", "1.2.3/drive"});
#else
    // On POSIX a backslash and a colon are ordinary characters, so each of these names is one file
    // directly in the target.
    expected.insert({"1.2.3/..\\backslash", "1.2.3/C:\\drive"});
#endif
    EXPECT_EQ(tree(base()), expected);
    EXPECT_TRUE(fs::is_empty(outside()));
    // "4" is the content of "a/../../../up", which shows that this member was written as "a/up".
    EXPECT_EQ(test::read_bytes(target() / "a/up"), "4");
  }

  static std::set<std::string> names(const fs::path& dir)
  {
    std::set<std::string> result;
    for (const auto& entry : fs::directory_iterator(dir)) {
      result.insert(entry.path().filename().string());
    }
    return result;
  }

  // Every path below `dir`, relative, with links marked.
  static std::set<std::string> tree(const fs::path& dir)
  {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      // The generic form uses forward slashes everywhere, so the same expected sets hold on
      // Windows.
      std::string name = fs::relative(entry.path(), dir).generic_string();
      // Has to be asked before is_directory(), which follows links: a link to a directory would
      // otherwise be listed as a plain directory.
      if (entry.is_symlink()) {
        name += "@";
      } else if (entry.is_directory()) {
        name += "/";
      }
      paths.insert(name);
    }
    return paths;
  }
};

TEST_F(ZipExtract, WritesMembersWithTheirStructureAndWithoutStoredPermissions)
{
  ASSERT_TRUE(extract_zip(zip({{"quarzel", "#!/bin/sh\n", ZipMember::Kind::file, 04777},
                               {"lib/", "", ZipMember::Kind::directory},
                               {"lib/plugin.so", std::string(100000, 'p')},
                               {"share/doc/README", "read me", ZipMember::Kind::file, 0600, true},
                               {"empty", ""}}),
                          target()));

  EXPECT_EQ(tree(target()),
            (std::set<std::string>{
                "quarzel", "lib/", "lib/plugin.so", "share/", "share/doc/", "share/doc/README", "empty"}));
  EXPECT_EQ(test::read_bytes(target() / "quarzel"), "#!/bin/sh\n");
  EXPECT_EQ(test::read_bytes(target() / "lib/plugin.so"), std::string(100000, 'p'));
  EXPECT_EQ(test::read_bytes(target() / "share/doc/README"), "read me");
  const auto perms = fs::status(target() / "quarzel").permissions();
  EXPECT_EQ(perms &
                (fs::perms::set_uid | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
            fs::perms::none);
}

// The package is read in large blocks at the offsets the archive reader asks for: members that
// start, end and span anywhere across those blocks, stored or compressed, come out byte for byte.
TEST_F(ZipExtract, ReadsMembersAcrossTheBlocksOfTheFile)
{
  const auto filler = [](std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      seed = seed * 1103515245u + 12345u;
      bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
  };
  const std::size_t mib = 1024 * 1024;
  const std::vector<ZipMember> members = {
      {"small", "a few bytes"},
      {"stored", filler(3 * mib + 7, 1), ZipMember::Kind::file, 0644, true},
      {"lib/compressed", filler(2 * mib - 3, 2)},
      {"repetitive", std::string(5 * mib + 1, 'r')},
      {"last", filler(mib, 3), ZipMember::Kind::file, 0644, true},
  };
  ASSERT_TRUE(extract_zip(zip(members), target()));
  for (const auto& member : members) {
    SCOPED_TRACE(member.name);
    EXPECT_TRUE(test::read_bytes(target() / member.name) == member.content);
  }
}

TEST_F(ZipExtract, NeverWritesOutsideTheTarget)
{
  const std::string archive = zip({{"../escaped", "1"},
                                   {"../../escaped2", "2"},
                                   {"/tmp/absolute", "3"},
                                   {"a/../../../up", "4"},
                                   {"./dot/./file", "5"},
                                   {"..\\backslash", "6"},
                                   {"C:\\drive", "7"}});
  ASSERT_TRUE(extract_zip(archive, target()));
  expect_only_inside_the_target();
}

TEST_F(ZipExtract, WritesLinkMembersAsPlainFiles)
{
  ASSERT_TRUE(extract_zip(zip({{"link", outside().string(), ZipMember::Kind::symlink, 0777}}), target()));
  EXPECT_FALSE(fs::is_symlink(target() / "link"));
  EXPECT_TRUE(fs::is_regular_file(target() / "link"));
  EXPECT_EQ(test::read_bytes(target() / "link"), outside().string());

  // So a later member cannot reach through it either.
  EXPECT_FALSE(extract_zip(zip({{"link/through", "x"}}), target()));
  EXPECT_TRUE(fs::is_empty(outside()));
}

TEST_F(ZipExtract, DoesNotWriteThroughALinkInTheWay)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see";
#endif
  fs::create_directories(target());
  test::write_bytes(outside() / "victim", "untouched");
  fs::create_symlink(outside() / "victim", target() / "quarzel");
  fs::create_directory_symlink(outside(), target() / "lib");

  // A link where a file goes is replaced by the file; the file it pointed to stays as it was.
  ASSERT_TRUE(extract_zip(zip({{"quarzel", "new"}}), target()));
  EXPECT_FALSE(fs::is_symlink(target() / "quarzel"));
  EXPECT_EQ(test::read_bytes(target() / "quarzel"), "new");
  EXPECT_EQ(test::read_bytes(outside() / "victim"), "untouched");

  // A link where a directory goes stops the extraction.
  EXPECT_FALSE(extract_zip(zip({{"lib/evil.so", "x"}}), target()));
  EXPECT_FALSE(extract_zip(zip({{"lib/", "", ZipMember::Kind::directory}}), target()));
  EXPECT_EQ(tree(outside()), std::set<std::string>{"victim"});
}

TEST_F(ZipExtract, OverwritesExistingFiles)
{
  fs::create_directories(target() / "lib");
  test::write_bytes(target() / "quarzel", "old and longer");
  test::write_bytes(target() / "keep", "kept");
  ASSERT_TRUE(extract_zip(zip({{"quarzel", "new"}, {"lib/", "", ZipMember::Kind::directory}}), target()));
  EXPECT_EQ(test::read_bytes(target() / "quarzel"), "new");
  EXPECT_EQ(test::read_bytes(target() / "keep"), "kept");
}

TEST_F(ZipExtract, FailsClearlyOnBadArchives)
{
  const std::string content(5000, 'c');
  const std::string good = zip({{"quarzel", content, ZipMember::Kind::file, 0755, true}});

  std::string bad_crc = good;
  bad_crc[bad_crc.find(content) + 4000] = 'X';
  std::string longer_than_data = good;
  test::patch_headers(longer_than_data, test::k_uncompressed_size_field, 6000);
  std::string shorter_than_data = good;
  test::patch_headers(shorter_than_data, test::k_uncompressed_size_field, 4000);
  std::string encrypted = good;
  test::patch_headers(encrypted, test::k_flags_field, 1);
  std::string inconsistent = good;
  test::patch_headers(inconsistent, test::k_local_name_first_byte, '/');

  struct Case
  {
    std::string label;
    std::string archive;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not a zip", "hello, this is not an archive"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"end record cut off", good.substr(0, good.size() - 10)},
      {"bad CRC", bad_crc},
      {"declared size larger than the data", longer_than_data},
      {"declared size smaller than the data", shorter_than_data},
      {"encrypted member", encrypted},
      {"local header disagrees with the central directory", inconsistent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path dir = base() / c.label;
    EXPECT_FALSE(extract_zip(c.archive, dir));
    // A member that fails is never left behind under its name, nor as a temporary file.
    EXPECT_TRUE(!fs::exists(dir) || fs::is_empty(dir)) << ::testing::PrintToString(tree(dir));
  }
}

TEST_F(ZipExtract, ReportsWhatWentWrong)
{
  const std::string content(5000, 'c');
  std::string encrypted = zip({{"quarzel", content, ZipMember::Kind::file, 0755, true}});
  test::patch_headers(encrypted, test::k_flags_field, 1);
  const auto encrypted_member = extract_zip(encrypted, target());
  ASSERT_FALSE(encrypted_member) << "extracted an encrypted member";
  EXPECT_THAT(encrypted_member.error(), ::testing::HasSubstr("\"quarzel\""));
  EXPECT_THAT(encrypted_member.error(), ::testing::HasSubstr("encrypted"));
  const auto garbage = extract_zip("not a zip", target());
  ASSERT_FALSE(garbage) << "extracted garbage";
  EXPECT_THAT(garbage.error(), ::testing::HasSubstr("not a readable zip archive"));
}

TEST_F(ZipExtract, FailsWhenAFileAndADirectoryShareAName)
{
  EXPECT_FALSE(extract_zip(zip({{"a", "file"}, {"a/b", "below a file"}}), base() / "one"));
  fs::create_directories(base() / "two" / "quarzel");
  EXPECT_FALSE(extract_zip(zip({{"quarzel", "over a directory"}}), base() / "two"));
  EXPECT_TRUE(fs::is_directory(base() / "two" / "quarzel"));
}

} // namespace
} // namespace quarzel
