#include "platform/file_lock.h"

#include "platform/errors.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/planted.h"
#include "support/temp_dir.h"
#include "support/worker_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace quarzel {
namespace {

using namespace std::chrono_literals;
using platform::FileLock;
namespace fs = std::filesystem;

// The other processes of these tests. Each takes the lock file's directory.

// 1 when the lock can be taken right now, 0 when it cannot.
const test::WorkerTaskRegistration can_lock("file_lock.can_lock", [](const std::string& dir) {
  FileLock other(fs::path(dir) / "downloadlck");
  return other.try_acquire().value() ? 1 : 0;
});

// Takes the lock, says so with "locked", and holds it until "release" appears (at most 30 s).
const test::WorkerTaskRegistration hold("file_lock.hold", [](const std::string& dir) {
  FileLock lock(fs::path(dir) / "downloadlck");
  if (!lock.acquire(0ms).value()) {
    return 2;
  }
  test::publish_bytes(fs::path(dir) / "locked", "");
  return test::wait_for_file(fs::path(dir) / "release", 30s) ? 0 : 3;
});

// Waits 300 ms for the lock: 0 when it gave up in time, 1 acquired, 2 gave up early, 3 waited
// far too long.
const test::WorkerTaskRegistration wait_in_vain("file_lock.wait_in_vain", [](const std::string& dir) {
  FileLock waiter(fs::path(dir) / "downloadlck");
  const auto start = std::chrono::steady_clock::now();
  const bool acquired = waiter.acquire(300ms).value();
  const auto waited = std::chrono::steady_clock::now() - start;
  if (acquired) {
    return 1;
  }
  if (waited < 300ms) {
    return 2;
  }
  return waited < 3s ? 0 : 3;
});

class FileLockTest : public test::TempDirTest
{
protected:
  fs::path lock_path() const { return tmp() / "downloadlck"; }

  // Runs the task registered as `name` on this test's directory in another process; its status.
  int in_other_process(const std::string& name) const
  {
    return platform::wait_process(test::start_worker_task(name, tmp().string()));
  }

  // Whether another process can take the lock right now: 1 when it can, 0 when it cannot.
  int other_process_can_lock() const { return in_other_process("file_lock.can_lock"); }

  // Another process that holds the lock until release() or until it is killed.
  platform::ProcessId hold_elsewhere() const
  {
    const auto holder = test::start_worker_task("file_lock.hold", tmp().string());
    EXPECT_TRUE(test::wait_for_file(tmp() / "locked", 10s)) << "the other process never took the lock";
    return holder;
  }

  void release() const { test::write_bytes(tmp() / "release", ""); }
};

TEST_F(FileLockTest, ExcludesOtherProcessesUntilReleased)
{
  FileLock lock(lock_path());
  ASSERT_TRUE(lock.acquire(0ms).value());
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(fs::exists(lock_path()));

  EXPECT_EQ(other_process_can_lock(), 0);
  // A second lock object of this same process is excluded as well.
  FileLock second(lock_path());
  EXPECT_FALSE(second.try_acquire().value());

  lock.release();
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(other_process_can_lock(), 1);
  // The lock file may stay behind; only the lock goes.
  EXPECT_TRUE(fs::exists(lock_path()));
}

TEST_F(FileLockTest, AProbeTellsTheHolderAndLeavesTheLockAndTheFileAlone)
{
  EXPECT_FALSE(platform::probe_lock(lock_path(), 64));
  EXPECT_FALSE(fs::exists(lock_path())) << "a probe must create nothing";

  FileLock lock(lock_path());
  ASSERT_TRUE(lock.acquire(0ms).value());
  ASSERT_TRUE(lock.write_note("pid=1 started=2 version=3\n"));
  const auto held = platform::probe_lock(lock_path(), 64);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->held);
  EXPECT_EQ(held->note, "pid=1 started=2 version=3\n");
  EXPECT_TRUE(lock.held());
  EXPECT_EQ(other_process_can_lock(), 0);

  lock.release();
  const auto free = platform::probe_lock(lock_path(), 64);
  ASSERT_TRUE(free);
  EXPECT_FALSE(free->held);
  EXPECT_EQ(other_process_can_lock(), 1) << "a probe that took the lock must give it back";
}

TEST_F(FileLockTest, DestructorReleases)
{
  {
    FileLock lock(lock_path());
    ASSERT_TRUE(lock.try_acquire().value());
    EXPECT_EQ(other_process_can_lock(), 0);
  }
  EXPECT_EQ(other_process_can_lock(), 1);
}

TEST_F(FileLockTest, FreedWhenTheHolderIsKilled)
{
  const auto holder = hold_elsewhere();
  FileLock lock(lock_path());
  EXPECT_FALSE(lock.try_acquire().value());

  // Ended from outside: no destructor and no clean-up code of the holder runs.
  platform::terminate_process(holder);
  EXPECT_EQ(platform::wait_process(holder), 256 - 15);
  EXPECT_TRUE(lock.acquire(5s).value());
}

TEST_F(FileLockTest, AcquireGivesUpAfterTheTimeout)
{
  FileLock holder(lock_path());
  ASSERT_TRUE(holder.acquire(0ms).value());
  // In another process, so that the holder's lock is a real inter-process conflict.
  EXPECT_EQ(in_other_process("file_lock.wait_in_vain"), 0)
      << "1: acquired, 2: gave up early, 3: waited far too long";
}

// A holder that gets further is waited for: the timeout counts from its last progress, and once
// it stops getting further the wait ends as any other.
TEST_F(FileLockTest, AWaitGoesOnWhileTheHolderGetsFurther)
{
  const auto holder = hold_elsewhere();
  FileLock lock(lock_path());
  const auto start = std::chrono::steady_clock::now();
  int gave_up = 0;
  const auto acquired = lock.acquire(
      200ms,
      [&](std::chrono::steady_clock::duration, bool giving_up) { gave_up += giving_up ? 1 : 0; },
      [&] { return std::chrono::steady_clock::now() - start < 1s; });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(acquired.value());
  EXPECT_EQ(gave_up, 1);
  EXPECT_GE(waited, 1100ms) << "the last progress, at about 1 s, set the wait going again";
  EXPECT_LT(waited, 10s);
  release();
  EXPECT_EQ(platform::wait_process(holder), 0);
}

TEST_F(FileLockTest, AcquireWaitsForTheHolderToRelease)
{
  const auto holder = hold_elsewhere();
  std::thread releaser([this] {
    std::this_thread::sleep_for(300ms);
    release();
  });
  FileLock lock(lock_path());
  EXPECT_TRUE(lock.acquire(10s).value());
  releaser.join();
  EXPECT_EQ(platform::wait_process(holder), 0);
}

TEST_F(FileLockTest, LockFileThatCannotBeCreated)
{
  FileLock lock(tmp() / "missing-directory" / "downloadlck");
  const auto tried = lock.try_acquire();
  ASSERT_FALSE(tried);
  EXPECT_NE(tried.error().message.find("missing-directory"), std::string::npos) << tried.error().message;
  EXPECT_FALSE(tried.error().in_the_way);
  const auto acquired = lock.acquire(10s);
  ASSERT_FALSE(acquired);
  EXPECT_NE(acquired.error().message.find("missing-directory"), std::string::npos)
      << acquired.error().message;
  EXPECT_FALSE(lock.held());
}

// The holder writes and truncates the lock file: never through a link (nor creating what a dangling
// one names), and nothing but a regular file is a lock file. Even trying for optional work says so.
TEST_F(FileLockTest, NothingButARegularFileIsALockFile)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: symbolic links, which Wine makes but std::filesystem does not see, and FIFOs";
#endif
  const fs::path elsewhere = tmp() / "elsewhere";
  for (const test::Planted kind : test::k_every_planted) {
    SCOPED_TRACE(test::name_of(kind));
    test::plant(kind, lock_path(), elsewhere);
    const std::string expected = "Cannot open lock file " + lock_path().string() + ": it is " +
                                 test::name_of(kind) + ", not a regular file; remove it";
    FileLock lock(lock_path());
    const auto tried = lock.try_acquire();
    ASSERT_FALSE(tried);
    EXPECT_EQ(tried.error().message, expected);
    EXPECT_TRUE(tried.error().in_the_way);
    const auto acquired = lock.acquire(10s);
    ASSERT_FALSE(acquired);
    EXPECT_EQ(acquired.error().message, expected);
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(test::elsewhere_untouched(kind, elsewhere));
    fs::remove(lock_path());
    fs::remove(elsewhere);
  }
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
  ASSERT_TRUE(lock.acquire(0ms).value());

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
