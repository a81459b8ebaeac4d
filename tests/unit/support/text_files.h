#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quarzel::test {

// The whole content of the file at `path`; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path)
{
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Makes `text` the whole content of the file at `path`.
inline void write_text(const std::filesystem::path& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

} // namespace quarzel::test
