#include "support/peer_process.h"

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

} // namespace

PeerProcess::PeerProcess(const std::string& script,
                         std::vector<std::string> args,
                         const fs::path& scratch_dir)
{
  fs::create_directories(scratch_dir);
  const fs::path port_file = scratch_dir / (script + ".port");
  std::error_code ec;
  fs::remove(port_file, ec);
  std::vector<std::string> argv{"/usr/bin/python3", (k_peers_dir / (script + ".py")).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--port", "0", "--port-file", port_file.string()});
  m_pid = platform::spawn_process(argv[0], argv);

  const auto deadline = std::chrono::steady_clock::now() + k_start_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(port_file);
    if (in >> m_port) {
      return;
    }
    if (!platform::is_running(m_pid)) {
      m_pid = -1;
      throw std::runtime_error("peer " + script + " ended before it listened");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  platform::terminate_process(m_pid);
  platform::wait_process(m_pid);
  m_pid = -1;
  throw std::runtime_error("peer " + script + " did not start in time");
}

PeerProcess::~PeerProcess()
{
  if (m_pid > 0) {
    platform::terminate_process(m_pid);
    platform::wait_process(m_pid);
    m_pid = -1;
  }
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
