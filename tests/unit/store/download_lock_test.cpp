#include "store/download_lock.h"

#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "store/version_store.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/worker_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace quarzel {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(LockRecord, RoundTrips)
{
  for (const LockHolder& holder : {LockHolder{1234, "1.2.27", 1712345678},
                                   LockHolder{1, "0", 0},
                                   LockHolder{4194304, "1.2.3.4.5", 4102444800}}) {
    SCOPED_TRACE(holder.version);
    const std::string text = format_lock_record(holder);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_TRUE(text.ends_with('\n'));
    EXPECT_EQ(parse_lock_record(text), holder);
  }
  EXPECT_EQ(format_lock_record({1234, "1.2.27", 1712345678}), "pid=1234 started=1712345678 version=1.2.27\n");
}

// Whatever else is in the file names no holder: it is what a holder left while being cut off, a
// file from elsewhere, or text a terminal would act on. A holder only ever installs a version.
TEST(LockRecord, GarbledTextNamesNoHolder)
{
  for (const std::string text : {"",
                                 "\n",
                                 "pid=1234 started=1712345678 version=1.2.27", // cut before its end
                                 "pid=1234 started=1712345678 version=\n",
                                 "pid=1234 started=1712345678\n",
                                 "pid= started=1712345678 version=1.2.27\n",
                                 "pid=0 started=1712345678 version=1.2.27\n",
                                 "pid=-5 started=1712345678 version=1.2.27\n",
                                 "pid=12x4 started=1712345678 version=1.2.27\n",
                                 "pid=1234 started=soon version=1.2.27\n",
                                 "pid=99999999999999999999 started=1 version=1.2.27\n",
                                 "started=1712345678 pid=1234 version=1.2.27\n",
                                 " pid=1234 started=1712345678 version=1.2.27\n",
                                 "pid=1234 started=1712345678 version=1.2.27\x1b[2J\n",
                                 "pid=1234 started=1712345678 version=1.2.\xc3\xa9\n",
                                 "pid=1234 started=1712345678 version=10.0 beta\n",
                                 "pid=1234 started=1712345678 version=downloadlck\n",
                                 "\x7f\x45\x4c\x46\x02\x01\x01\n"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_lock_record(text), std::nullopt);
  }
  // Only the first line counts: a longer note cut to a shorter one leaves nothing behind it, but a
  // reader between the write and the cut sees the old tail.
  EXPECT_EQ(parse_lock_record("pid=7 started=8 version=1.2\nversion=1.2.27\n"), (LockHolder{7, "1.2", 8}));
}

std::string clock_of(std::int64_t epoch_seconds, const char* format)
{
  const std::tm local = platform::local_time(epoch_seconds).value();
  std::ostringstream text;
  text << std::put_time(&local, format);
  return text.str();
}

TEST(LockNotices, NameTheHolderOrSayItIsUnknown)
{
  const std::int64_t started = 1712345678;
  EXPECT_EQ(lock_waiting_notice(LockHolder{1234, "1.2.27", started}, started + 5),
            "Waiting for the download lock: process 1234 is installing 1.2.27 since " +
                clock_of(started, "%H:%M:%S") + ".");
  EXPECT_EQ(lock_waiting_notice(LockHolder{1234, "1.2.27", started}, started + 3 * 86400),
            "Waiting for the download lock: process 1234 is installing 1.2.27 since " +
                clock_of(started, "%Y-%m-%d %H:%M:%S") + ".");
  EXPECT_EQ(lock_waiting_notice(std::nullopt, started),
            "Waiting for the download lock: another process holds it.");

  EXPECT_EQ(
      lock_gave_up_notice("/home/u/.quarzel", LockHolder{1234, "1.2.27", started}, 120s),
      "The download lock in /home/u/.quarzel is still held by process 1234 (installing 1.2.27); gave up "
      "after 120 s.");
  EXPECT_EQ(lock_gave_up_notice("/d", std::nullopt, 300ms),
            "The download lock in /d is still held by another process; gave up after 0.3 s.");
}

// Any number fits in the note: a start that no calendar date of years 0 to 9999 holds is left out
// of the notice, never wrapped into another date.
TEST(LockNotices, AStartNoCalendarHoldsIsLeftOut)
{
  const std::int64_t now = 1712345678;
  const std::string unknown = "Waiting for the download lock: process 1234 is installing 1.2.27.";
  struct Case
  {
    std::string started;
    std::string notice;
  };
  const std::vector<Case> cases{
      {"0",
       "Waiting for the download lock: process 1234 is installing 1.2.27 since " +
           clock_of(0, "%Y-%m-%d %H:%M:%S") + "."},
      {"32503680000", // 3000-01-01 00:00:00 UTC, which every system's calendar holds
       "Waiting for the download lock: process 1234 is installing 1.2.27 since " +
           clock_of(32503680000, "%Y-%m-%d %H:%M:%S") + "."},
      {"253402387200", unknown},      // 10000-01-02 00:00:00 UTC
      {"67768036175692800", unknown}, // mid-year 2147485547, the last a 32-bit year field holds
      {"67768036191676800", unknown}, // the year after
      {"99999999999999999", unknown},
      {"9223372036854775807", unknown}, // the largest number the note may hold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started);
    const auto holder = parse_lock_record("pid=1234 started=" + c.started + " version=1.2.27\n");
    ASSERT_TRUE(holder);
    EXPECT_EQ(lock_waiting_notice(holder, now), c.notice);
  }
}

// Holds the lock of the directory `dir` taken by `take`: publishes its process id in "ready",
// then waits for "release" (at most 30 s).
int hold_until_released(const std::string& dir, bool taken)
{
  if (!taken) {
    return 1;
  }
  test::publish_bytes(fs::path(dir) / "ready", std::to_string(platform::current_process_id()));
  return test::wait_for_file(fs::path(dir) / "release", 30s) ? 0 : 3;
}

const test::WorkerTaskRegistration hold_for_install("download_lock.hold", [](const std::string& dir) {
  DownloadLock lock(dir);
  return hold_until_released(dir, lock.acquire_for_install("1.2.27", {.timeout = 0ms}).value());
});

// A holder whose note cannot be read as one.
const test::WorkerTaskRegistration hold_with_bad_note("download_lock.bad_note", [](const std::string& dir) {
  platform::FileLock lock(fs::path(dir) / "downloadlck");
  return hold_until_released(
      dir, lock.try_acquire().value() && lock.write_note("pid=12 started=yesterday version=1.2.27\n"));
});

class DownloadLockTest : public test::TempDirTest
{
protected:
  fs::path lock_file() const { return tmp() / "downloadlck"; }

  std::string lock_file_text() const { return test::read_bytes(lock_file()); }

  void put_lock_file_text(const std::string& text) const { test::write_bytes(lock_file(), text); }

  // Another process that holds the lock, taken by the task registered as `task`, until
  // end_holder(). Gives the process and the id it has for the system.
  std::pair<platform::ProcessId, std::string> hold_elsewhere(const std::string& task) const
  {
    const auto holder = test::start_worker_task(task, tmp().string());
    EXPECT_TRUE(test::wait_for_file(tmp() / "ready", 10s)) << "the other process never took the lock";
    return {holder, test::read_bytes(tmp() / "ready")};
  }

  void end_holder(platform::ProcessId holder) const
  {
    test::write_bytes(tmp() / "release", "");
    EXPECT_EQ(platform::wait_process(holder), 0);
  }
};

TEST_F(DownloadLockTest, TheHolderNotesItselfUntilItReleases)
{
  DownloadLock lock(tmp());
  ASSERT_TRUE(lock.acquire_for_install("1.2.27", {.timeout = 0ms}).value());
  const auto holder = parse_lock_record(lock_file_text());
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, platform::current_process_id());
  EXPECT_EQ(holder->version, "1.2.27");
  EXPECT_NEAR(static_cast<double>(holder->started), platform::wall_clock_now(), 5.0);

  lock.release();
  EXPECT_EQ(lock_file_text(), "");
}

// A holder that died left its note, but the OS freed its lock: nobody waits, nobody is told, and
// the note does not outlive the next holder.
TEST_F(DownloadLockTest, AStaleNoteNeverHoldsAnyoneUp)
{
  put_lock_file_text(format_lock_record({999999, "1.2.5", 1}));
  {
    test::LogCapture log;
    testing::internal::CaptureStderr();
    DownloadLock lock(tmp());
    EXPECT_TRUE(lock.acquire_for_install("1.2.27", {.timeout = 0ms, .notice_after = 0ms}).value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(log.messages(), IsEmpty());
    EXPECT_EQ(parse_lock_record(lock_file_text())->version, "1.2.27");
  }
  put_lock_file_text(format_lock_record({999999, "1.2.5", 1}));
  DownloadLock pruning(tmp());
  ASSERT_TRUE(pruning.try_acquire().value());
  EXPECT_EQ(lock_file_text(), "") << "a holder without a version to install names nobody";
}

TEST_F(DownloadLockTest, AWaiterThatGivesUpSaysWhoHoldsTheLock)
{
  const auto [holder, holder_id] = hold_elsewhere("download_lock.hold");
  {
    test::LogCapture log;
    testing::internal::CaptureStderr();
    DownloadLock lock(tmp());
    EXPECT_FALSE(lock.acquire_for_install("1.2.30", {.timeout = 300ms, .notice_after = 100ms}).value());
    const std::string held_by = "process " + holder_id + " (installing 1.2.27)";
    const std::string gave_up =
        "The download lock in " + tmp().string() + " is still held by " + held_by + "; gave up after 0.3 s.";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), gave_up + "\n");
    // Not a terminal: the notice during the wait goes to the log only.
    EXPECT_THAT(log.messages(), Contains(HasSubstr("process " + holder_id + " is installing 1.2.27 since")));
    EXPECT_THAT(log.messages(), Contains(gave_up));
  }
  {
    testing::internal::CaptureStderr();
    DownloadLock lock(tmp());
    EXPECT_FALSE(lock.acquire_for_install("1.2.30", {.timeout = 50ms, .tell_user = false}).value());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the background download keeps quiet";
  }
  end_holder(holder);
  DownloadLock lock(tmp());
  EXPECT_TRUE(lock.acquire_for_install("1.2.30", {.timeout = 5s}).value());
}

// What a waiter was shown of the holder's progress.
class RecordingDisplay : public HolderProgressDisplay
{
public:
  void advanced(const LockHolder& holder, std::uint64_t bytes) override
  {
    versions.push_back(holder.version);
    sizes.push_back(bytes);
    showing = true;
  }
  void ended() override { showing = false; }

  std::vector<std::string> versions;
  std::vector<std::uint64_t> sizes;
  bool showing = false;
};

// A holder whose partial download grows is waited for past the timeout, and the waiter is shown
// how far it got; once it stops growing, the timeout ends the wait as ever.
TEST_F(DownloadLockTest, AWaiterWaitsWhileTheHoldersDownloadGrows)
{
  const auto holder = hold_elsewhere("download_lock.hold").first;
  const fs::path partial = package_download_path("1.2.27", tmp());
  test::write_bytes(partial, "");
  std::thread grower([&] {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(100ms);
      std::ofstream(partial, std::ios::binary | std::ios::app) << std::string(1000, 'x');
    }
  });
  RecordingDisplay display;
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  DownloadLock lock(tmp());
  const bool acquired =
      lock.acquire_for_install("1.2.30", {.timeout = 400ms, .notice_after = 0ms, .display = &display})
          .value();
  const auto waited = std::chrono::steady_clock::now() - start;
  grower.join();
  static_cast<void>(testing::internal::GetCapturedStderr());

  EXPECT_FALSE(acquired);
  EXPECT_GE(waited, 1200ms) << "the timeout counts from the holder's last progress";
  EXPECT_LT(waited, 10s);
  ASSERT_FALSE(display.sizes.empty());
  EXPECT_THAT(display.versions, testing::Each(std::string("1.2.27")));
  EXPECT_TRUE(std::is_sorted(display.sizes.begin(), display.sizes.end()));
  EXPECT_EQ(display.sizes.back(), 10000u);
  EXPECT_FALSE(display.showing) << "the wait is over: nothing of the holder's is shown";
  end_holder(holder);
}

// A user who stops waiting gets out at once, holding nothing; the holder keeps its lock.
TEST_F(DownloadLockTest, ACancelledWaitEndsAtOnceWithoutTheLock)
{
  const auto holder = hold_elsewhere("download_lock.hold").first;
  std::atomic<bool> interrupted{false};
  std::thread user([&] {
    std::this_thread::sleep_for(100ms);
    interrupted = true;
  });
  {
    DownloadLock lock(tmp());
    EXPECT_THROW(
        static_cast<void>(lock.acquire_for_install(
            "1.2.30",
            {.timeout = 60s, .notice_after = 60s, .tell_user = false, .cancel = Cancellation(interrupted)})),
        Cancelled);
    EXPECT_FALSE(lock.held());
  }
  user.join();
  EXPECT_TRUE(platform::probe_lock(tmp() / "downloadlck", 64)->held);
  end_holder(holder);
}

// A holder that wrote no note, or one that cannot be read as one, is someone unknown.
TEST_F(DownloadLockTest, AnUnreadableNoteNamesAnotherProcess)
{
  const auto holder = hold_elsewhere("download_lock.bad_note").first;
  testing::internal::CaptureStderr();
  DownloadLock lock(tmp());
  EXPECT_FALSE(lock.acquire_for_install("1.2.30", {.timeout = 50ms}).value());
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("is still held by another process;"));
  end_holder(holder);
}

} // namespace
} // namespace quarzel
