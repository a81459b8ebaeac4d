#include "platform/safe_files.h"

#include "support/planted.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

// POSIX only: permission bits and the file-creation mask, and links, which Wine makes but
// std::filesystem does not see.
#ifndef _WIN32

#include <sys/stat.h>

#include <fstream>

namespace quarzel {
namespace {

namespace fs = std::filesystem;
using platform::OpenDirectory;
using test::Planted;

class OpenDirectoryTest : public test::TempDirTest
{
protected:
  void SetUp() override
  {
    test::TempDirTest::SetUp();
    m_mask = umask(077); // as strict as root's often is
    auto held = OpenDirectory::open(tmp());
    ASSERT_TRUE(held);
    m_held = std::move(*held);
  }
  void TearDown() override
  {
    umask(m_mask);
    test::TempDirTest::TearDown();
  }

  fs::path elsewhere() const { return tmp() / "elsewhere"; }
  static fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

  OpenDirectory m_held;

private:
  mode_t m_mask = 0;
};

// What a bundle shares gets the bits it asks for whatever the mask, and nothing that already
// stands at a name (a link least of all) is taken over, changed or written through.
TEST_F(OpenDirectoryTest, MadeEntriesGetTheirBitsAndNothingPlantedIsTakenOver)
{
  const auto made = m_held.create_subdirectory("made", 0755);
  ASSERT_TRUE(made);
  EXPECT_EQ(mode_of(tmp() / "made"), static_cast<fs::perms>(0755));
  std::ofstream(tmp() / "file") << "content";
  ASSERT_TRUE(m_held.set_file_permissions("file", 0644));
  EXPECT_EQ(mode_of(tmp() / "file"), static_cast<fs::perms>(0644));

  for (const Planted kind : test::k_every_planted) {
    SCOPED_TRACE(test::name_of(kind));
    test::plant(kind, tmp() / "planted", elsewhere());
    const auto created = m_held.create_subdirectory("planted", 0755);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), std::errc::file_exists);
    if (kind != Planted::directory) {
      EXPECT_FALSE(m_held.open_or_create_subdirectory("planted"));
      EXPECT_FALSE(m_held.set_file_permissions("planted", 0644));
    }
    EXPECT_TRUE(test::elsewhere_untouched(kind, elsewhere()));
    if (kind == Planted::link_to_file) {
      EXPECT_EQ(mode_of(elsewhere()), static_cast<fs::perms>(0600));
    }
    fs::remove(tmp() / "planted");
    fs::remove(elsewhere());
  }
}

// A move replaces a link at the target with the file itself, and lands in the directory held,
// not where the link leads.
TEST_F(OpenDirectoryTest, MoveReplacesALinkAtItsTarget)
{
  auto into = m_held.create_subdirectory("into", 0755);
  ASSERT_TRUE(into);
  std::ofstream(tmp() / "file") << "new";
  test::plant(Planted::link_to_file, tmp() / "into" / "target", elsewhere());

  ASSERT_TRUE(m_held.move_entry("file", *into, "target"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp() / "into" / "target")));
  EXPECT_FALSE(fs::exists(tmp() / "file"));
  EXPECT_TRUE(test::elsewhere_untouched(Planted::link_to_file, elsewhere()));

  fs::create_directory(tmp() / "into" / "directory");
  std::ofstream(tmp() / "other") << "other";
  EXPECT_FALSE(m_held.move_entry("other", *into, "directory"));
}

} // namespace
} // namespace quarzel

#endif
