#include "platform/locales.h"

#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/stat.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quarzel {
namespace {

#ifdef __linux__

// A locale archive of the C library: its header (11 words), a hash table of {hash, name offset,
// record offset} and the names. `tamper` changes the words before they are written.
std::string archive(const std::vector<std::string>& names,
                    void (*tamper)(std::vector<std::uint32_t>& words, std::size_t strings_at) = nullptr)
{
  constexpr std::uint32_t header_words = 11;
  const auto slots = static_cast<std::uint32_t>(names.size() + 1);
  const std::uint32_t table_at = header_words * 4;
  const std::uint32_t strings_at = table_at + slots * 12;
  std::string strings;
  std::vector<std::uint32_t> table;
  for (const auto& name : names) {
    table.insert(table.end(), {0, strings_at + static_cast<std::uint32_t>(strings.size()), 1});
    strings += name + '\0';
  }
  table.insert(table.end(), {0, 0, 0});
  const auto used = static_cast<std::uint32_t>(strings.size());
  std::vector<std::uint32_t> words{0xde020109,
                                   0,
                                   table_at,
                                   static_cast<std::uint32_t>(names.size()),
                                   slots,
                                   strings_at,
                                   used,
                                   used,
                                   0,
                                   0,
                                   0};
  words.insert(words.end(), table.begin(), table.end());
  if (tamper) {
    tamper(words, strings_at);
  }
  std::string bytes(words.size() * 4, '\0');
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes + strings;
}

class LocalesTest : public test::TempDirTest
{
};

TEST_F(LocalesTest, AFolderOfTheLocaleUnderEitherNameCounts)
{
  EXPECT_FALSE(platform::utf8_locale_installed("en_US", tmp()));
  for (const char* name : {"en_US.utf8", "en_US.UTF-8"}) {
    SCOPED_TRACE(name);
    std::filesystem::create_directory(tmp() / name);
    EXPECT_TRUE(platform::utf8_locale_installed("en_US", tmp()));
    EXPECT_FALSE(platform::utf8_locale_installed("en_GB", tmp()));
    std::filesystem::remove(tmp() / name);
  }
}

// Only a name of the index with a record counts; an archive whose index or names lie past its end,
// or that claims more names than any holds, is read no further than it goes and names nothing.
TEST_F(LocalesTest, TheArchiveIsReadOnlyWithinItsBounds)
{
  struct Case
  {
    const char* what;
    std::string bytes;
    bool names_en_us;
  };
  const Case cases[] = {
      {"names it", archive({"de_DE.utf8", "en_US.utf8"}), true},
      {"names others", archive({"de_DE.utf8", "en_US", "en_US.utf8x"}), false},
      {"a name without a record",
       archive({"en_US.utf8"}, [](std::vector<std::uint32_t>& w, std::size_t) { w[11 + 2] = 0; }),
       false},
      {"a name offset before the names",
       archive({"en_US.utf8"}, [](std::vector<std::uint32_t>& w, std::size_t) { w[11 + 1] = 3; }),
       false},
      {"a name offset past the names",
       archive({"en_US.utf8"}, [](std::vector<std::uint32_t>& w, std::size_t at) { w[11 + 1] = at + 6; }),
       false},
      {"names cut short", archive({"en_US.utf8"}).substr(0, 44 + 24 + 5), false},
      {"an index past the end",
       archive({"en_US.utf8"}, [](std::vector<std::uint32_t>& w, std::size_t) { w[4] = 4000; }),
       false},
      {"an index too large to be one",
       archive({"en_US.utf8"}, [](std::vector<std::uint32_t>& w, std::size_t) { w[4] = 0xffffffff; }),
       false},
      {"another magic number",
       archive({"en_US.utf8"}, [](std::vector<std::uint32_t>& w, std::size_t) { w[0] = 1; }),
       false},
      {"a header cut short", archive({"en_US.utf8"}).substr(0, 20), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_bytes(tmp() / "locale-archive", c.bytes);
    EXPECT_EQ(platform::utf8_locale_installed("en_US", tmp()), c.names_en_us);
  }
  // A FIFO in the archive's place is neither waited on nor read.
  std::filesystem::remove(tmp() / "locale-archive");
  ASSERT_EQ(mkfifo((tmp() / "locale-archive").c_str(), 0600), 0);
  EXPECT_FALSE(platform::utf8_locale_installed("en_US", tmp()));
}

#endif

} // namespace
} // namespace quarzel
