#pragma once

#include "platform/process.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quarzel::test {

// A peer server from tests/peers, run by Debian's python3 on 127.0.0.1 for one test. Stopped
// (terminated and waited for; under Wine, told by its stop file) when it goes.
class PeerProcess
{
public:
  // Starts tests/peers/<script>.py with `args` and waits until it has written its port to a
  // file in `scratch_dir`. Throws std::runtime_error when it does not come up.
  PeerProcess(const std::string& script,
              std::vector<std::string> args,
              const std::filesystem::path& scratch_dir);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int port() const { return m_port; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

private:
  void stop();

  platform::ProcessId m_pid = -1;
  int m_port = 0;
  std::filesystem::path m_port_file;
};

// True when s3rver is installed in tests/peers/.peers (scripts/test-peers).
bool s3rver_available();

// The lines of a record file written by a peer (missing file: none).
std::vector<std::string> read_lines(const std::filesystem::path& path);

} // namespace quarzel::test
