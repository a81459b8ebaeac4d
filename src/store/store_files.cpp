#include "store/store_files.h"

#include "platform/safe_files.h"

#include <algorithm>
#include <cstdint>

namespace quarzel {

Expected<std::string> read_store_file(const std::filesystem::path& path, std::size_t max_size)
{
  auto reader = platform::RegularFileReader::open(path, platform::LinkAtEnd::refuse);
  if (!reader) {
    return unexpected(path.string() + ": " + reader.error().message());
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(reader->size(), max_size)));
  char buffer[64 * 1024];
  for (;;) {
    const auto got = reader->read(buffer, sizeof buffer);
    if (!got) {
      return unexpected(path.string() + ": " + got.error().message());
    }
    if (*got == 0) {
      return text;
    }
    text.append(buffer, *got);
    if (text.size() > max_size) {
      return unexpected(path.string() + ": more than " + std::to_string(max_size) + " bytes");
    }
  }
}

Expected<void>
replace_store_file(const std::filesystem::path& dir, const std::string& name, std::string_view text)
{
  const auto failed = [&](const std::error_code& ec) {
    return unexpected((dir / name).string() + ": " + ec.message());
  };
  const auto opened = platform::OpenDirectory::open(dir);
  if (!opened) {
    return failed(opened.error());
  }
  auto file = platform::ReplacementFile::create(*opened, name);
  if (!file) {
    return failed(file.error());
  }
  auto written = file->write(text.data(), text.size());
  if (written) {
    written = file->commit();
  }
  if (!written) {
    return failed(written.error());
  }
  return {};
}

} // namespace quarzel
