#include "platform/files.h"

#include <utility>

namespace quarzel::platform {

// The system's part (open, write, close) is in files_<system>.cpp.

AppendFile::AppendFile(AppendFile&& other) noexcept : m_handle(std::exchange(other.m_handle, k_closed)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept
{
  if (this != &other) {
    close();
    m_handle = std::exchange(other.m_handle, k_closed);
  }
  return *this;
}

AppendFile::~AppendFile()
{
  close();
}

} // namespace quarzel::platform
