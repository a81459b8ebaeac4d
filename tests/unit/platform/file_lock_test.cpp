#include "platform/file_lock.h"

#include "platform/errors.h"
#include "platform/process.h"
#include "support/forked_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

namespace quarzel {
namespace {

using namespace std::chrono_literals;
using platform::FileLock;

class FileLockTest : public test::TempDirTest
{
protected:
  std::filesystem::path lock_path() const { return tmp() / "downloadlck"; }

  // Runs `task` in another process and returns its exit status.
  static int in_other_process(const std::function<int()>& task)
  {
    return platform::wait_process(test::start_forked_task(task));
  }

  static void wait_for_file(const std::filesystem::path& path)
  {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << "the other process never got to " << path;
  }

  // Whether another process can take the lock right now: 1 when it can, 0 when it cannot.
  int other_process_can_lock() const
  {
    const auto path = lock_path();
    return in_other_process([path] {
      FileLock other(path);
      return other.try_acquire() ? 1 : 0;
    });
  }
};

TEST_F(FileLockTest, ExcludesOtherProcessesUntilReleased)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: fork-made workers hold the other end of the lock";
#endif
  FileLock lock(lock_path());
  ASSERT_TRUE(lock.acquire(0ms));
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(std::filesystem::exists(lock_path()));

  EXPECT_EQ(other_process_can_lock(), 0);
  // A second lock object of this same process is excluded as well.
  FileLock second(lock_path());
  EXPECT_FALSE(second.try_acquire());

  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(other_process_can_lock(), 1);
  // The lock file may stay behind; only the lock goes.
  EXPECT_TRUE(std::filesystem::exists(lock_path()));
}

TEST_F(FileLockTest, DestructorReleases)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: fork-made workers hold the other end of the lock";
#endif
  {
    FileLock lock(lock_path());
    ASSERT_TRUE(lock.try_acquire());
    EXPECT_EQ(other_process_can_lock(), 0);
  }
  EXPECT_EQ(other_process_can_lock(), 1);
}

TEST_F(FileLockTest, FreedWhenTheHolderIsKilled)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: fork-made workers hold the other end of the lock, killed by SIGKILL";
#else
  const auto path = lock_path();
  const auto locked_marker = tmp() / "locked";
  const auto kill_marker = tmp() / "kill";
  const auto holder = test::start_forked_task([path, locked_marker, kill_marker] {
    FileLock lock(path);
    if (!lock.acquire(0ms)) {
      return 2;
    }
    std::ofstream(locked_marker).put('x');
    while (!std::filesystem::exists(kill_marker)) {
      std::this_thread::sleep_for(5ms);
    }
    // No destructor and no clean-up code of any kind runs after this.
    std::raise(SIGKILL);
    return 3;
  });

  wait_for_file(locked_marker);
  FileLock lock(path);
  EXPECT_FALSE(lock.try_acquire());

  std::ofstream(kill_marker).put('x');
  EXPECT_EQ(platform::wait_process(holder), 256 - 9);
  EXPECT_TRUE(lock.acquire(5s));
#endif
}

TEST_F(FileLockTest, AcquireGivesUpAfterTheTimeout)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: fork-made workers hold the other end of the lock";
#endif
  FileLock holder(lock_path());
  ASSERT_TRUE(holder.acquire(0ms));

  const auto path = lock_path();
  // In another process, so that the holder's lock is a real inter-process conflict. The status
  // says whether the wait ended in time and without the lock.
  const int outcome = in_other_process([path] {
    FileLock waiter(path);
    const auto start = std::chrono::steady_clock::now();
    const bool acquired = waiter.acquire(300ms);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (acquired) {
      return 1;
    }
    if (waited < 300ms) {
      return 2;
    }
    return waited < 3s ? 0 : 3;
  });
  EXPECT_EQ(outcome, 0) << "1: acquired, 2: gave up early, 3: waited far too long";
}

TEST_F(FileLockTest, AcquireWaitsForTheHolderToRelease)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: fork-made workers hold the other end of the lock";
#endif
  const auto path = lock_path();
  const auto locked_marker = tmp() / "locked";
  const auto holder = test::start_forked_task([path, locked_marker] {
    FileLock lock(path);
    if (!lock.acquire(0ms)) {
      return 2;
    }
    std::ofstream(locked_marker).put('x');
    std::this_thread::sleep_for(300ms);
    return 0;
  });
  wait_for_file(locked_marker);
  FileLock lock(path);
  EXPECT_TRUE(lock.acquire(10s));
  EXPECT_EQ(platform::wait_process(holder), 0);
}

TEST_F(FileLockTest, LockFileThatCannotBeCreated)
{
  FileLock lock(tmp() / "missing-directory" / "downloadlck");
  EXPECT_FALSE(lock.try_acquire());
  try {
    lock.acquire(10s);
    FAIL() << "acquire did not throw";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("missing-directory"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(lock.held());
}

// The client must never inherit the lock: the descriptor is close-on-exec. /proc shows each
// descriptor's open flags (octal), O_CLOEXEC among them.
TEST_F(FileLockTest, DescriptorIsCloseOnExec)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: close-on-exec, read from /proc";
#endif
  if (!std::filesystem::exists("/proc/self/fdinfo")) {
    GTEST_SKIP() << "no /proc/self/fdinfo on this system";
  }
  FileLock lock(lock_path());
  ASSERT_TRUE(lock.acquire(0ms));

  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) != lock_path()) {
      continue;
    }
    found = true;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    std::string flags;
    while (info >> key >> flags && key != "flags:") {
    }
    ASSERT_EQ(key, "flags:");
    constexpr unsigned long k_o_cloexec = 02000000;
    EXPECT_NE(std::stoul(flags, nullptr, 8) & k_o_cloexec, 0u) << "flags " << flags;
  }
  EXPECT_TRUE(found);
}

} // namespace
} // namespace quarzel
