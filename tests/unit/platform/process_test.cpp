#include "platform/process.h"

#include "platform/errors.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "support/files.h"
#include "support/forked_task.h"
#include "support/temp_dir.h"
#include "support/worker_tasks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quarzel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A worker's task: sleeps for the payload's seconds.
// The workers' tasks, by name, so that a fresh start of this executable (Windows) runs them too.
const test::WorkerTaskRegistration sleep_seconds("process.sleep", [](const std::string& seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(std::stoi(seconds)));
  return 0;
});
const test::WorkerTaskRegistration status_of("process.status",
                                             [](const std::string& status) { return std::stoi(status); });
const test::WorkerTaskRegistration fail("process.fail",
                                        [](const std::string& reason) -> int { throw Error(reason); });
const test::WorkerTaskRegistration trace_task("process.trace", [](const std::string& trace_file) {
  std::ofstream(trace_file, std::ios::app | std::ios::binary) << "task\n";
  return 0;
});

// Starts the task registered as `name` and waits for it; its status.
int status_of_task(const std::string& name, const std::string& argument)
{
  return platform::wait_process(test::start_worker_task(name, argument));
}

class ProcessTest : public test::TempDirTest
{
protected:
  fs::path write_file(const std::string& name, const std::string& content, fs::perms perms)
  {
    const auto path = tmp() / name;
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, perms);
    return path;
  }

  static std::string read_file(const fs::path& path) { return test::read_bytes(path); }
};

// The descriptors in an `ls -l /proc/self/fd/` listing, less the one that ls reads the directory with.
[[maybe_unused]] std::set<std::string> inherited_descriptors(const std::string& listing)
{
  static const std::regex entry(R"((\d+) -> (.*))");
  static const std::regex own_directory(R"(/proc/\d+/fd)");
  std::set<std::string> fds;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, entry) && !std::regex_match(match[2].str(), own_directory)) {
      fds.insert(match[1].str());
    }
  }
  return fds;
}

struct SpawnFailureCase
{
  std::string name;
  std::string content;
  fs::perms perms;
  std::string reason;
};

// A program that cannot run is a failure of ours, with the system's reason, never a child that
// ends with 126 or 127.
TEST_F(ProcessTest, ProgramThatCannotStartThrows)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the programs are /bin/sh scripts and ELF files, the reasons errno texts";
#endif
  const std::vector<SpawnFailureCase> cases = {
      {"not-executable",
       "#!/bin/sh\nexit 0\n",
       fs::perms::owner_read | fs::perms::owner_write,
       "Permission denied"},
      {"unknown-format",
       std::string("\x7f\x45\x4c\x46garbage\0\1\2", 14),
       fs::perms::owner_all,
       "Exec format error"},
      {"no-interpreter", "#!/nonexistent/interpreter\n", fs::perms::owner_all, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto program = write_file(c.name, c.content, c.perms);
    try {
      const auto pid = platform::spawn_process(program.string(), {program.string()});
      ADD_FAILURE() << "started, and ended with " << platform::wait_process(pid);
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to start " + program.string() + ": " + c.reason);
    }
  }
}

TEST_F(ProcessTest, SearchPathProgramThatDoesNotExistThrows)
{
  EXPECT_THROW(platform::spawn_process_search_path("quarzel-no-such-program", {"quarzel-no-such-program"}),
               Error);
}

struct StatusCase
{
  std::string script;
  int expected;
};

TEST_F(ProcessTest, ExitStatusPassesThroughAndSignalNGives256MinusN)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: /bin/sh scripts and signals";
#endif
  const std::vector<StatusCase> cases = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -USR1 $$", 246},
      {"kill -TERM $$", 241},
      {"kill -KILL $$", 247},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto pid = platform::spawn_process("/bin/sh", {"sh", "-c", c.script});
    EXPECT_EQ(platform::wait_process(pid), c.expected);
  }
}

TEST_F(ProcessTest, SearchPathFindsTheProgram)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: /bin/sh";
#endif
  const auto pid = platform::spawn_process_search_path("sh", {"sh", "-c", "exit 7"});
  EXPECT_EQ(platform::wait_process(pid), 7);
}

TEST_F(ProcessTest, ArgumentsReachTheChildExactly)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: a /bin/sh script reads /proc";
#endif
  const auto out = tmp() / "cmdline";
  const std::vector<std::string> args = {"argument-zero",
                                         "-c",
                                         "cat /proc/$$/cmdline > \"$0\"",
                                         out.string(),
                                         "",
                                         "two words",
                                         "--x=\"y\"",
                                         "*"};
  const auto pid = platform::spawn_process("/bin/sh", args);
  ASSERT_EQ(platform::wait_process(pid), 0);

  std::string expected;
  for (const auto& arg : args) {
    expected += arg;
    expected += '\0';
  }
  EXPECT_EQ(read_file(out), expected);
}

// Only standard input, output and error reach the child: neither our own descriptors (all
// close-on-exec) nor one that was inherited without close-on-exec.
TEST_F(ProcessTest, ChildHasNoDescriptorButTheStandardOnes)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: /proc lists the child's descriptors";
#else
  if (!fs::exists("/proc/self/fd")) {
    GTEST_SKIP() << "no /proc on this system";
  }
  platform::FileLock lock(tmp() / "downloadlck");
  ASSERT_TRUE(lock.acquire(0ms).value());
  const auto log = platform::AppendFile::open(tmp() / "log", platform::AppendTo::regular_file);
  ASSERT_TRUE(log) << log.error().message();
  // As a descriptor from whoever started us would be: not close-on-exec.
  std::FILE* inherited = std::fopen((tmp() / "inherited").c_str(), "w");
  ASSERT_NE(inherited, nullptr);

  const auto listing = tmp() / "fds";
  const auto pid = platform::spawn_process(
      "/bin/sh", {"sh", "-c", "exec ls -l /proc/self/fd/ > \"$0\"", listing.string()});
  ASSERT_EQ(platform::wait_process(pid), 0);
  std::fclose(inherited);

  const auto child_fds = inherited_descriptors(read_file(listing));
  EXPECT_THAT(child_fds, ::testing::IsSubsetOf(std::set<std::string>{"0", "1", "2"}));
#endif
}

TEST_F(ProcessTest, WorkerEndsWithItsTaskStatus)
{
  EXPECT_EQ(status_of_task("process.status", "7"), 7);
  EXPECT_EQ(status_of_task("process.status", "0"), 0);
  EXPECT_EQ(status_of_task("process.fail", "worker failed"), 1);
}

// The worker ends where its task ends: the code after start_worker runs only in the caller.
TEST_F(ProcessTest, WorkerNeverReturnsIntoTheCaller)
{
  const auto trace = tmp() / "trace";
  const auto pid = test::start_worker_task("process.trace", trace.string());
  std::ofstream(trace, std::ios::app | std::ios::binary) << "caller\n";
  ASSERT_EQ(platform::wait_process(pid), 0);
  EXPECT_THAT(read_file(trace), ::testing::AnyOf("task\ncaller\n", "caller\ntask\n"));
}

TEST_F(ProcessTest, IsRunningAndTerminate)
{
  const auto pid = test::start_worker_task("process.sleep", "60");
  EXPECT_TRUE(platform::is_running(pid));
  platform::terminate_process(pid);
  EXPECT_EQ(platform::wait_process(pid), 241);
  EXPECT_FALSE(platform::is_running(pid));

  const auto quick = test::start_worker_task("process.sleep", "0");
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (platform::is_running(quick) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(platform::is_running(quick));
}

TEST_F(ProcessTest, RegisteredBackgroundProcessIsTerminatedAndWaitedFor)
{
  const auto pid = test::start_worker_task("process.sleep", "60");
  platform::register_background_process(pid);

  const auto before = std::chrono::steady_clock::now();
  platform::terminate_and_wait_background_process();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  // Waited for: the process is gone and reaped.
  EXPECT_FALSE(platform::is_running(pid));

  // A background process that already ended is left alone; calling again does nothing.
  const auto done = test::start_worker_task("process.sleep", "0");
  platform::register_background_process(done);
  platform::terminate_and_wait_background_process();
  platform::terminate_and_wait_background_process();
  EXPECT_FALSE(platform::is_running(done));
}

// A shell that runs `before`, then waits at most 5 s for a signal (exit 1 when none comes).
[[maybe_unused]] std::vector<std::string> waiting_shell(const std::string& before)
{
  return {"sh", "-c", before + "; i=0; while [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done; exit 1"};
}

struct ForwardingCase
{
  std::string name;
  int signal_number;
  std::string script;
  int expected;
};

// The child asks its parent (us) to terminate; the request comes back to the child, which traps it
// or dies of it.
TEST_F(ProcessTest, TerminationRequestsArePassedOnToTheChild)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: termination signals";
#else
  const std::vector<ForwardingCase> cases = {
      {"TERM", SIGTERM, "trap 'exit 7' TERM; kill -TERM $PPID", 7},
      {"HUP", SIGHUP, "trap 'exit 7' HUP; kill -HUP $PPID", 7},
      {"QUIT", SIGQUIT, "trap 'exit 7' QUIT; kill -QUIT $PPID", 7},
      {"TERM, not trapped", SIGTERM, "kill -TERM $PPID", 256 - SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TerminationForwarding forwarding;
    const auto pid = platform::spawn_process("/bin/sh", waiting_shell(c.script));
    EXPECT_EQ(platform::wait_process_forwarding(pid, forwarding), c.expected);
  }
  // Afterwards the requests are ours again, as before, and not held back.
  for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action = {};
    sigaction(signal_number, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL) << signal_number;
    sigset_t blocked;
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    EXPECT_EQ(sigismember(&blocked, signal_number), 0) << signal_number;
  }
#endif
}

// A request that arrives after the forwarding is set up but before the child's id is known waits
// for it, and neither ends us nor is lost.
TEST_F(ProcessTest, RequestArrivingBeforeTheSpawnReachesTheChild)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: termination signals";
#else
  platform::TerminationForwarding forwarding;
  raise(SIGTERM);
  const auto pid = platform::spawn_process("/bin/sh", waiting_shell("true"));
  EXPECT_EQ(platform::wait_process_forwarding(pid, forwarding), 256 - SIGTERM);
#endif
}

volatile sig_atomic_t g_requests_seen = 0;

extern "C" [[maybe_unused]] void count_request(int)
{
  g_requests_seen = g_requests_seen + 1;
}

// No child came (its spawn failed): a request held back meanwhile meets the disposition we had.
TEST_F(ProcessTest, RequestHeldWithoutAChildReachesThePreviousHandler)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: termination signals";
#else
  g_requests_seen = 0;
  struct sigaction counting = {};
  counting.sa_handler = count_request;
  sigemptyset(&counting.sa_mask);
  struct sigaction previous = {};
  sigaction(SIGHUP, &counting, &previous);
  {
    platform::TerminationForwarding forwarding;
    raise(SIGHUP);
    EXPECT_EQ(g_requests_seen, 0);
  }
  EXPECT_EQ(g_requests_seen, 1);
  sigaction(SIGHUP, &previous, nullptr);
#endif
}

// Started under nohup: the hang-up stays ignored, by us and by the child.
TEST_F(ProcessTest, IgnoredRequestStaysIgnored)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: termination signals";
#else
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous = {};
  sigaction(SIGHUP, &ignore, &previous);
  {
    platform::TerminationForwarding forwarding;
    const auto pid =
        platform::spawn_process("/bin/sh", {"sh", "-c", "kill -HUP $PPID; kill -HUP $$; exit 3"});
    EXPECT_EQ(platform::wait_process_forwarding(pid, forwarding), 3);
  }
  struct sigaction after = {};
  sigaction(SIGHUP, &previous, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
#endif
}

// True once the process has ended (gone, or a zombie that nobody has reaped yet).
[[maybe_unused]] bool has_ended(long pid)
{
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) {
    return true;
  }
  const auto state = text.find(") ");
  return state != std::string::npos && text.compare(state + 2, 1, "Z") == 0;
}

// A worker whose parent is killed outright (no exit handler runs) ends with it.
TEST_F(ProcessTest, WorkerEndsWhenItsParentIsKilled)
{
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: fork-made workers, SIGKILL and /proc";
#else
  if (!fs::exists("/proc/self/stat")) {
    GTEST_SKIP() << "no /proc on this system";
  }
  const auto worker_id_file = tmp() / "worker";
  const auto parent = test::start_forked_task([worker_id_file] {
    const auto worker = test::start_forked_task([] {
      std::this_thread::sleep_for(60s);
      return 0;
    });
    std::ofstream(worker_id_file.string() + ".tmp") << worker;
    fs::rename(worker_id_file.string() + ".tmp", worker_id_file);
    raise(SIGKILL);
    return 0;
  });
  ASSERT_EQ(platform::wait_process(parent), 256 - SIGKILL);
  const long worker = std::stol(read_file(worker_id_file));

  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!has_ended(worker) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(has_ended(worker));
#endif
}

} // namespace
} // namespace quarzel
