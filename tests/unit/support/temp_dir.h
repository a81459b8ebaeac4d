#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <system_error>

namespace quarzel::test {

// A fresh temporary directory for each test case; kept (and its path printed) when the case fails.
class TempDirTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') {
        c = '_';
      }
    }
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    std::error_code ec;
    do {
      m_tmp = base / ("quarzel-unit-" + name + "-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(m_tmp, ec) && !ec);
    ASSERT_FALSE(ec) << "cannot create a temporary directory in " << base << ": " << ec.message();
  }

  void TearDown() override
  {
    if (HasFailure()) {
      std::cerr << "Kept temporary directory " << m_tmp << "\n";
      return;
    }
    make_removable(m_tmp);
    std::error_code ec;
    std::filesystem::remove_all(m_tmp, ec);
  }

  const std::filesystem::path& tmp() const { return m_tmp; }

private:
  // Tests take permissions away; give them back to the owner so that the tree can be removed.
  static void make_removable(const std::filesystem::path& dir)
  {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      if (it->is_directory(entry_ec) && !it->is_symlink(entry_ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entry_ec);
      }
    }
  }

  std::filesystem::path m_tmp;
};

} // namespace quarzel::test
