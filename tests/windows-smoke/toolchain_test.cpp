// What the program and its tests take from the toolchain and the prefix: threads and wide-character
// paths from the POSIX-thread mingw run-time, GoogleTest with gmock, and the header-only libraries.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

TEST(Toolchain, ThreadsAndNonAsciiPaths)
{
  // The u8 literal has the path read as UTF-8, whatever the system's code page.
  const auto directory =
      std::filesystem::temp_directory_path() / std::filesystem::path(u8"quarzel-smoke-\u00e9\u4e2d");
  // The directory name is fixed, so an interrupted earlier run may have left it behind.
  std::filesystem::remove_all(directory);
  std::thread writer([&] {
    std::filesystem::create_directories(directory);
    // The temporary stream closes at the end of this statement, so the text is written out before
    // join returns.
    std::ofstream(directory / "file.txt") << "written";
  });
  writer.join();
  std::ifstream in(directory / "file.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "written");
  EXPECT_EQ(std::filesystem::directory_iterator(directory)->path().filename(), "file.txt");
  // Windows would refuse to remove the file while this stream holds it open.
  in.close();
  std::filesystem::remove_all(directory);
}

class Clock
{
public:
  virtual ~Clock() = default;
  virtual int now() const = 0;
};

class MockClock : public Clock
{
public:
  MOCK_METHOD(int, now, (), (const, override));
};

TEST(Toolchain, GmockAndHeaderOnlyLibraries)
{
  MockClock clock;
  // Exactly one call is allowed: a second one, or none by the time the mock is destroyed, fails
  // the test.
  EXPECT_CALL(clock, now()).WillOnce(testing::Return(7));

  const auto json = nlohmann::json::parse(R"({"versions": [1, 2]})");
  std::ostringstream log;
  spdlog::logger logger("smoke", std::make_shared<spdlog::sinks::ostream_sink_st>(log));
  // Only level and message are printed; the default pattern's timestamp would make the exact
  // comparison below impossible.
  logger.set_pattern("%l %v");
  logger.info("{} versions at {}", json["versions"].size(), clock.now());
  EXPECT_EQ(log.str(), fmt::format("info 2 versions at 7{}", spdlog::details::os::default_eol));
}

} // namespace
