#include "store/download_lock.h"

#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "support/forked_task.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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
                                   LockHolder{1, "10.0 beta", 0},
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
// file from elsewhere, or text a terminal would act on.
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
  const std::tm local = platform::local_time(epoch_seconds);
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

class DownloadLockTest : public test::TempDirTest
{
protected:
  fs::path lock_file() const { return tmp() / "downloadlck"; }

  std::string lock_file_text() const { return test::read_text(lock_file()); }

  void put_lock_file_text(const std::string& text) const
  {
    test::write_text(lock_file(), text);
  }

  static void wait_for_file(const fs::path& path)
  {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(fs::exists(path)) << "the other process never got to " << path;
  }

  // Another process that holds the lock, taken by `take`, until `release` exists.
  platform::ProcessId hold_elsewhere(const std::function<bool(const fs::path&)>& take)
  {
    const fs::path dir = tmp();
    const fs::path ready = tmp() / "ready";
    const fs::path release = tmp() / "release";
    const auto holder = test::start_forked_task([=] {
      if (!take(dir)) {
        return 1;
      }
      std::ofstream{ready};
      while (!fs::exists(release)) {
        std::this_thread::sleep_for(5ms);
      }
      return 0;
    });
    wait_for_file(ready);
    return holder;
  }

  void end_holder(platform::ProcessId holder)
  {
    std::ofstream{tmp() / "release"};
    EXPECT_EQ(platform::wait_process(holder), 0);
  }
};

TEST_F(DownloadLockTest, TheHolderNotesItselfUntilItReleases)
{
  DownloadLock lock(tmp());
  ASSERT_TRUE(lock.acquire_for_install("1.2.27", {.timeout = 0ms}));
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
    EXPECT_TRUE(lock.acquire_for_install("1.2.27", {.timeout = 0ms, .notice_after = 0ms}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(log.messages(), IsEmpty());
    EXPECT_EQ(parse_lock_record(lock_file_text())->version, "1.2.27");
  }
  put_lock_file_text(format_lock_record({999999, "1.2.5", 1}));
  DownloadLock pruning(tmp());
  ASSERT_TRUE(pruning.try_acquire());
  EXPECT_EQ(lock_file_text(), "") << "a holder without a version to install names nobody";
}

TEST_F(DownloadLockTest, AWaiterThatGivesUpSaysWhoHoldsTheLock)
{
  const auto holder = hold_elsewhere([](const fs::path& dir) {
    static DownloadLock lock(dir); // held until the process ends
    return lock.acquire_for_install("1.2.27", {.timeout = 0ms});
  });
  {
    test::LogCapture log;
    testing::internal::CaptureStderr();
    DownloadLock lock(tmp());
    EXPECT_FALSE(lock.acquire_for_install("1.2.30", {.timeout = 300ms, .notice_after = 100ms}));
    const std::string held_by = "process " + std::to_string(holder) + " (installing 1.2.27)";
    const std::string gave_up =
        "The download lock in " + tmp().string() + " is still held by " + held_by + "; gave up after 0.3 s.";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), gave_up + "\n");
    // Not a terminal: the notice during the wait goes to the log only.
    EXPECT_THAT(log.messages(),
                Contains(HasSubstr("process " + std::to_string(holder) + " is installing 1.2.27 since")));
    EXPECT_THAT(log.messages(), Contains(gave_up));
  }
  {
    testing::internal::CaptureStderr();
    DownloadLock lock(tmp());
    EXPECT_FALSE(lock.acquire_for_install("1.2.30", {.timeout = 50ms, .tell_user = false}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the background download keeps quiet";
  }
  end_holder(holder);
  DownloadLock lock(tmp());
  EXPECT_TRUE(lock.acquire_for_install("1.2.30", {.timeout = 5s}));
}

// A holder that wrote no note, or one that cannot be read as one, is someone unknown.
TEST_F(DownloadLockTest, AnUnreadableNoteNamesAnotherProcess)
{
  const auto holder = hold_elsewhere([](const fs::path& dir) {
    static platform::FileLock lock(dir / "downloadlck");
    return lock.try_acquire() && !lock.write_note("pid=12 started=yesterday version=1.2.27\n");
  });
  testing::internal::CaptureStderr();
  DownloadLock lock(tmp());
  EXPECT_FALSE(lock.acquire_for_install("1.2.30", {.timeout = 50ms}));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("is still held by another process;"));
  end_holder(holder);
}

} // namespace
} // namespace quarzel
