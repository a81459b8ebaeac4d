#include "store/child_launch.h"

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/system_info.h"
#include "platform/terminal.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace quarzel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ChildLaunchTest : public test::TempDirTest
{
protected:
  void SetUp() override
  {
    TempDirTest::SetUp();
    fs::create_directories(download_dir());
    // As start-up does, before interrupts are ignored (only the first record counts).
    platform::record_original_sigint();
    m_saved_sigint = std::signal(SIGINT, SIG_IGN);
#ifdef SIGTTOU
    m_saved_sigttou = std::signal(SIGTTOU, SIG_DFL);
#endif
    m_saved_path = platform::get_env("PATH");
  }

  void TearDown() override
  {
    std::signal(SIGINT, m_saved_sigint);
#ifdef SIGTTOU
    std::signal(SIGTTOU, m_saved_sigttou);
#endif
    if (m_saved_path) {
      platform::set_env("PATH", *m_saved_path);
    }
    TempDirTest::TearDown();
  }

  fs::path download_dir() const
  {
    return tmp() / "download";
  }
  fs::path executable(const std::string& version) const
  {
    return download_dir() / version / "quarzel";
  }

  // An installed client (marked valid) that records its argument zero and arguments
  // (NUL-separated) and whether it ignores interrupts, then runs `body`.
  fs::path install_client(const std::string& version, const std::string& body)
  {
    const auto path = executable(version);
    fs::create_directories(path.parent_path());
    std::ofstream(path.parent_path() / "ok");
    std::ofstream(path) << "#!/bin/sh\n"
                        << "printf '%s\\0' \"$0\" \"$@\" > '" << (tmp() / "args").string() << "'\n"
                        << "grep '^SigIgn:' /proc/$$/status > '" << (tmp() / "sigign").string() << "'\n"
                        << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  std::string read_file(const std::string& name) const
  {
    return test::read_bytes(tmp() / name);
  }

  std::vector<std::string> recorded_args() const
  {
    std::vector<std::string> args;
    std::istringstream text(read_file("args"));
    for (std::string arg; std::getline(text, arg, '\0');) {
      args.push_back(arg);
    }
    return args;
  }

  // The status the client run ends with; -1 when the version did not pass the gate.
  int exit_status_of(const std::optional<std::string>& version,
                     const std::vector<std::string>& argv,
                     std::optional<platform::ProcessId> download = std::nullopt) const
  {
    const VersionStore store(download_dir());
    if (!runnable_quarzel(store, version)) {
      return -1;
    }
    return exec_quarzel(store.executable(*version), argv, download);
  }

  static bool is_ignored(int signal_number)
  {
    auto previous = std::signal(signal_number, SIG_IGN);
    std::signal(signal_number, previous);
    return previous == SIG_IGN;
  }

  // The interrupt disposition recorded at start-up, as the client should get it.
  static bool original_sigint_is_ignored()
  {
    auto current = std::signal(SIGINT, SIG_IGN);
    platform::restore_original_sigint();
    const bool ignored = is_ignored(SIGINT);
    std::signal(SIGINT, current);
    return ignored;
  }

  void (*m_saved_sigint)(int) = SIG_DFL;
  void (*m_saved_sigttou)(int) = SIG_DFL;
  std::optional<std::string> m_saved_path;
};

TEST_F(ChildLaunchTest, ReturnsWithoutLoggingWhenNoVersion)
{
  test::LogCapture log;
  for (const auto& version : {std::optional<std::string>(), std::optional<std::string>("")}) {
    EXPECT_EQ(exit_status_of(version, {"quarzel"}), -1);
  }
  EXPECT_THAT(log.messages(), IsEmpty());
}

// Whatever led here, only a valid version directory is run: the marker and a client its owner may start.
TEST_F(ChildLaunchTest, ReturnsWhenTheVersionIsNotValid)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the installed clients are /bin/sh scripts; symbolic links";
#endif
  const auto mark = [this](const std::string& version) { std::ofstream(download_dir() / version / "ok"); };
  fs::create_directories(download_dir() / "1.0.1"); // no executable
  mark("1.0.1");
  fs::create_directories(executable("1.0.2")); // a directory in its place
  mark("1.0.2");
  fs::create_directories(download_dir() / "1.0.3");
  fs::create_symlink(tmp() / "nowhere", executable("1.0.3")); // a dangling link
  mark("1.0.3");
  install_client("1.0.4", "exit 0");
  fs::remove(download_dir() / "1.0.4" / "ok"); // never verified, or cut off while being filled
  fs::permissions(install_client("1.0.5", "exit 0"), fs::perms::owner_read | fs::perms::owner_write);
  for (const std::string version : {"1.0.0", "1.0.1", "1.0.2", "1.0.3", "1.0.4", "1.0.5"}) {
    SCOPED_TRACE(version);
    test::LogCapture log;
    EXPECT_EQ(exit_status_of(version, {"quarzel"}), -1);
    EXPECT_THAT(log.messages(), ElementsAre("Not found in local: " + version));
  }
  EXPECT_FALSE(fs::exists(tmp() / "args"));
}

TEST_F(ChildLaunchTest, RunsTheClientWithTheArgumentsAndEndsWithItsStatus)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the installed clients are /bin/sh scripts";
#endif
  const auto path = install_client("1.2.3", "exit 3");
  test::LogCapture log;
  const std::vector<std::string> argv = {
      "/usr/bin/quarzel", "--noup", "-o", "log_level=DEBUG", "", "a b", "--version=9"};

  EXPECT_EQ(exit_status_of("1.2.3", argv), 3);
  EXPECT_THAT(recorded_args(),
              ElementsAre(path.string(), "--noup", "-o", "log_level=DEBUG", "", "a b", "--version=9"));
  EXPECT_THAT(log.messages(), ElementsAre("Running " + path.string()));
}

TEST_F(ChildLaunchTest, SymbolicLinkToAnExecutableCounts)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links; the installed clients are /bin/sh scripts";
#endif
  const auto target = install_client("real", "exit 0");
  fs::create_directories(download_dir() / "2.0");
  fs::create_symlink(target, executable("2.0"));
  std::ofstream(download_dir() / "2.0" / "ok");
  EXPECT_EQ(exit_status_of("2.0", {"quarzel", "x"}), 0);
  EXPECT_THAT(recorded_args(), ElementsAre(executable("2.0").string(), "x"));
}

TEST_F(ChildLaunchTest, ClientEndedBySignalGives256MinusN)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the installed clients are /bin/sh scripts ended by signals";
#endif
  install_client("1.0", "kill -TERM $$");
  EXPECT_EQ(exit_status_of("1.0", {"quarzel"}), 241);
  install_client("1.0", "kill -KILL $$");
  EXPECT_EQ(exit_status_of("1.0", {"quarzel"}), 247);
}

// The client gets the start-up interrupt disposition; we ignore interrupts (and SIGTTOU) again
// for the wait and afterwards.
TEST_F(ChildLaunchTest, ClientStartsWithTheOriginalInterruptDisposition)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the installed clients are /bin/sh scripts that read their interrupt "
                  "disposition from /proc";
#else
  const bool original_ignored = original_sigint_is_ignored();
  install_client("1.0", "exit 0");
  platform::ignore_sigint();

  EXPECT_EQ(exit_status_of("1.0", {"quarzel"}), 0);

  // SigIgn is a hexadecimal mask with bit N-1 for signal N.
  const std::string sigign = read_file("sigign");
  ASSERT_THAT(sigign, ::testing::StartsWith("SigIgn:"));
  const auto mask = std::stoull(sigign.substr(7), nullptr, 16);
  EXPECT_EQ((mask & (1ull << (SIGINT - 1))) != 0, original_ignored) << sigign;
  EXPECT_TRUE(is_ignored(SIGINT));
  EXPECT_TRUE(is_ignored(SIGTTOU));
#endif
}

// The failure goes to the caller; interrupts keep the disposition reinstated for the client.
TEST_F(ChildLaunchTest, ClientThatCannotStartThrows)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the installed clients are /bin/sh scripts; the reason is an errno text";
#endif
  const bool original_ignored = original_sigint_is_ignored();
  // Runnable by its bits, but no program the system can start.
  const auto path = install_client("1.0", "exit 0");
  std::ofstream(path, std::ios::trunc) << "neither a program nor a script\n";
  platform::ignore_sigint();

  try {
    exec_quarzel(path, {"quarzel"});
    FAIL() << "exec_quarzel did not throw";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to start " + path.string() + ": Exec format error");
  }
  EXPECT_EQ(is_ignored(SIGINT), original_ignored);
}

TEST_F(ChildLaunchTest, RunningBackgroundDownloadIsTerminatedWhenTheClientEnds)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the installed clients are /bin/sh scripts; the download is a fork-made worker";
#endif
  install_client("1.0", "exit 4");
  const auto download = platform::start_worker("60", [](const std::string& seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(seconds)));
    return 0;
  });
  EXPECT_EQ(exit_status_of("1.0", {"quarzel"}, download), 4);
  EXPECT_EQ(platform::wait_process(download), 241);
}

TEST_F(ChildLaunchTest, NoSttyWithoutATerminal)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: stty and /bin/sh scripts";
#endif
  if (platform::is_terminal(platform::Stream::input)) {
    GTEST_SKIP() << "standard input is a terminal here";
  }
  const auto bin = tmp() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "stty") << "#!/bin/sh\necho \"$@\" >> '" << (tmp() / "stty-calls").string() << "'\n";
  fs::permissions(bin / "stty", fs::perms::owner_all);
  platform::set_env("PATH", bin.string() + ":" + m_saved_path.value_or("/usr/bin:/bin"));
  install_client("1.0", "exit 0");

  EXPECT_EQ(exit_status_of("1.0", {"quarzel"}), 0);
  EXPECT_FALSE(fs::exists(tmp() / "stty-calls"));
}

} // namespace
} // namespace quarzel
