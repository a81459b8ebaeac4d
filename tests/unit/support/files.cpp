/*
 * Moves whole files as raw bytes and makes repeatable content for them. Publishing reuses the
 * plain write on a sibling name and then renames, so a waiter polling for the final name finds
 * finished content.
 */
#include "support/files.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quarzel::test {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path)
{
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

void write_bytes(const fs::path& path, std::string_view content)
{
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!stream) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

void publish_bytes(const fs::path& path, std::string_view content)
{
  const fs::path temporary = path.string() + ".tmp";
  write_bytes(temporary, content);
  // Both names share a directory, so the rename does not have to cross file systems.
  fs::rename(temporary, path);
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds timeout)
{
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(path)) {
    // Tested only after the path was looked at, so a zero timeout still looks once.
    if (std::chrono::steady_clock::now() >= give_up) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string noise(std::size_t size, unsigned seed)
{
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) {
    // Keeps the low 8 bits of each 32-bit draw.
    byte = static_cast<char>(generator());
  }
  return bytes;
}

} // namespace quarzel::test
