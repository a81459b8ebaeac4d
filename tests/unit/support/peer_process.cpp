#include "support/peer_process.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cctype>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quarzel::test {

namespace fs = std::filesystem;

namespace {

const fs::path k_peers_dir = fs::path(QUARZEL_TEST_SOURCE_DIR) / "tests" / "peers";
constexpr auto k_start_limit = std::chrono::seconds(30);

#ifdef _WIN32
// Under Wine a Windows process can start a Linux program, but neither signal it nor wait for it:
// the peer is handed Linux paths, and told to stop by a file beside its port file, which it
// removes once it has stopped.

// The Linux path that Wine maps `path` to (its own export of kernel32).
std::string linux_path(const fs::path& path)
{
  using Convert = char*(__cdecl*)(const wchar_t*);
  // Through void*: a FARPROC is a function of no arguments to the compiler.
  static const auto convert = reinterpret_cast<Convert>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) {
    throw std::runtime_error("the peers need Wine: no wine_get_unix_file_name");
  }
  char* converted = convert(fs::absolute(path).c_str());
  if (converted == nullptr) {
    throw std::runtime_error("Wine maps no Linux path to " + path.string());
  }
  std::string result(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return result;
}

// Arguments naming Windows paths ("C:\...") name them as the peer sees them.
std::string peer_argument(const std::string& arg)
{
  const bool windows_path = arg.size() > 2 && std::isalpha(static_cast<unsigned char>(arg[0])) &&
                            arg[1] == ':' && (arg[2] == '\\' || arg[2] == '/');
  return windows_path ? linux_path(arg) : arg;
}

bool can_watch_peers()
{
  return false;
}
#else
std::string peer_argument(const std::string& arg)
{
  return arg;
}

bool can_watch_peers()
{
  return true;
}
#endif

} // namespace

PeerProcess::PeerProcess(const std::string& script,
                         std::vector<std::string> args,
                         const fs::path& scratch_dir)
{
  fs::create_directories(scratch_dir);
  const fs::path port_file = scratch_dir / (script + ".port");
  std::error_code ec;
  fs::remove(port_file, ec);
  m_port_file = port_file;
  std::vector<std::string> argv{"/usr/bin/python3", (k_peers_dir / (script + ".py")).generic_string()};
  for (const std::string& arg : args) {
    argv.push_back(peer_argument(arg));
  }
  argv.insert(argv.end(), {"--port", "0", "--port-file", peer_argument(port_file.string())});
  m_pid = platform::spawn_process(argv[0], argv);

  const auto deadline = std::chrono::steady_clock::now() + k_start_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(port_file);
    if (in >> m_port) {
      return;
    }
    if (can_watch_peers() && !platform::is_running(m_pid)) {
      m_pid = -1;
      throw std::runtime_error("peer " + script + " ended before it listened");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  throw std::runtime_error("peer " + script + " did not start in time");
}

PeerProcess::~PeerProcess()
{
  stop();
}

void PeerProcess::stop()
{
  if (m_pid == -1) {
    return;
  }
  if (can_watch_peers()) {
    platform::terminate_process(m_pid);
    platform::wait_process(m_pid);
  } else {
    // Stopped by its stop file; gone once it has removed its port file.
    std::ofstream(m_port_file.string() + ".stop").put('x');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(m_port_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  m_pid = -1;
}

std::string PeerProcess::url() const
{
  return "http://127.0.0.1:" + std::to_string(m_port);
}

bool s3rver_available()
{
  std::error_code ec;
  return fs::exists(fs::path(QUARZEL_TEST_SOURCE_DIR) / "tests" / "peers" / ".peers" / "node_modules" /
                        ".bin" / "s3rver",
                    ec);
}

std::vector<std::string> read_lines(const fs::path& path)
{
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

} // namespace quarzel::test
