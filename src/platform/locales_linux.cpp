#include "platform/locales.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quarzel::platform {

namespace {

// The C library's locale archive: a header of 32-bit words in the machine's byte order, then a
// hash table of names, each entry {hash, offset of the name, offset of its record}, where an entry
// with no record is free, and the names as NUL-terminated strings. Only the words read here.
constexpr std::uint32_t k_archive_magic = 0xde020109;
enum HeaderWord { magic, serial, namehash_offset, namehash_used, namehash_size, string_offset, string_used };
constexpr std::size_t k_header_words = 7;
constexpr std::size_t k_namehash_entry_words = 3;
// Far more than any archive holds (a few hundred locales, a few KiB of names): a larger count is no
// archive of locales, and is not read.
constexpr std::uint32_t k_max_names = 1u << 16;
constexpr std::uint32_t k_max_string_bytes = 1u << 20;

// Opened without blocking: a FIFO in the archive's place is never waited on, and then not read.
class ReadOnlyFile
{
public:
  explicit ReadOnlyFile(const std::filesystem::path& path)
      : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK))
  {
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile()
  {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }

  // The file's size when it is a regular file, else 0.
  std::uint64_t regular_size() const
  {
    struct stat info = {};
    return m_fd >= 0 && fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode)
               ? static_cast<std::uint64_t>(info.st_size)
               : 0;
  }

  bool read_at(std::uint64_t offset, void* buffer, std::size_t size) const
  {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
      const ssize_t got = pread(m_fd, bytes, size, static_cast<off_t>(offset));
      if (got <= 0) {
        return false;
      }
      bytes += got;
      offset += static_cast<std::uint64_t>(got);
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

private:
  int m_fd;
};

bool archive_names(const std::filesystem::path& archive, const std::string& name)
{
  const ReadOnlyFile file(archive);
  const std::uint64_t file_size = file.regular_size();
  std::array<std::uint32_t, k_header_words> header{};
  if (file_size < sizeof(header) || !file.read_at(0, header.data(), sizeof(header)) ||
      header[magic] != k_archive_magic || header[namehash_size] > k_max_names ||
      header[string_used] > k_max_string_bytes) {
    return false;
  }
  std::vector<std::uint32_t> entries(std::size_t{header[namehash_size]} * k_namehash_entry_words);
  std::vector<char> strings(header[string_used]);
  if (std::uint64_t{header[namehash_offset]} + entries.size() * sizeof(std::uint32_t) > file_size ||
      std::uint64_t{header[string_offset]} + strings.size() > file_size ||
      !file.read_at(header[namehash_offset], entries.data(), entries.size() * sizeof(std::uint32_t)) ||
      !file.read_at(header[string_offset], strings.data(), strings.size())) {
    return false;
  }
  for (std::size_t i = 0; i < entries.size(); i += k_namehash_entry_words) {
    const std::uint32_t name_at = entries[i + 1];
    const std::uint32_t record_at = entries[i + 2];
    if (record_at == 0 || name_at < header[string_offset]) {
      continue;
    }
    const std::size_t start = name_at - header[string_offset];
    if (start + name.size() < strings.size() &&
        std::memcmp(&strings[start], name.c_str(), name.size() + 1) == 0) {
      return true;
    }
  }
  return false;
}

} // namespace

bool utf8_locale_installed(std::string_view language, const std::filesystem::path& root)
{
  // The C library looks for a locale under its name and under its normalised one ("utf8"), first
  // as a folder of its own, then in the archive, where localedef files it under the normalised name.
  const std::string normalised = std::string(language) + ".utf8";
  std::error_code ec;
  for (const auto& name : {normalised, std::string(language) + ".UTF-8"}) {
    if (std::filesystem::is_directory(root / name, ec)) {
      return true;
    }
  }
  return archive_names(root / "locale-archive", normalised);
}

} // namespace quarzel::platform
