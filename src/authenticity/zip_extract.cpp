#include "authenticity/zip_extract.h"

#include "authenticity/package_archive.h"
#include "common/constants.h"
#include "common/display_text.h"
#include "libraries/libzip_api.h"
#include "platform/safe_files.h"

#include <array>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quarzel {

namespace {

// Why an archive cannot be extracted: raised deep in the walk over its members, and turned into
// the failure of extract_zip_file at its entry, so that nothing of it leaves this file.
class Unextractable : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
  // A member that could not be written: the disk may be full.
  Unextractable(const std::string& what, const std::error_code& write_error)
      : std::runtime_error(what), m_out_of_space(write_error == std::errc::no_space_on_device)
  {
  }
  bool out_of_space() const { return m_out_of_space; }

private:
  bool m_out_of_space = false;
};

bool is_separator(char c, bool windows)
{
  return c == '/' || (windows && c == '\\');
}

bool has_drive_letter(std::string_view name)
{
  const char letter = static_cast<char>(name.empty() ? 0 : name[0] | 0x20);
  return name.size() >= 2 && letter >= 'a' && letter <= 'z' && name[1] == ':';
}

std::string member_error(const std::string& name, const std::string& what)
{
  return "Failed to extract \"" + display_text(name) + "\" from the package: " + what;
}

// Opens, creating as needed, each of `steps` below `root` in turn, never through a link. Gives
// the last one, or a closed handle when there are no steps (the member then lies in `root`).
platform::OpenDirectory open_directories(const platform::OpenDirectory& root,
                                         std::span<const std::string> steps,
                                         const std::string& name)
{
  platform::OpenDirectory current;
  for (const std::string& step : steps) {
    auto opened = (current.is_open() ? current : root).open_or_create_subdirectory(step);
    if (!opened) {
      throw Unextractable(
          member_error(name, "directory \"" + display_text(step) + "\": " + opened.error().message()));
    }
    current = std::move(*opened);
  }
  return current;
}

// Every this many bytes of a member, its data is started on its way to the disk: the flush that
// makes the version valid then waits for the last of it only, not for the whole payload.
constexpr zip_uint64_t k_write_out_step = 4 * 1024 * 1024;

// Copies one member's data. libzip reports a CRC mismatch only on the read that reaches the end,
// so every read is checked, and the bytes counted: a member that yields more or less than its
// declared size is damaged however the reader takes it.
void copy_member(zip_t* archive,
                 const zip_stat_t& stat,
                 platform::ReplacementFile& file,
                 const std::string& name)
{
  const LibzipApi& libzip = libzip_api();
  std::unique_ptr<zip_file_t, decltype(libzip.fclose)> member(libzip.fopen_index(archive, stat.index, 0),
                                                              libzip.fclose);
  if (!member) {
    throw Unextractable(member_error(name, libzip_api().strerror(archive)));
  }
  std::array<char, 65536> buffer;
  zip_uint64_t total = 0;
  zip_uint64_t written_out = 0;
  for (;;) {
    zip_int64_t got = libzip_api().fread(member.get(), buffer.data(), buffer.size());
    if (got < 0) {
      throw Unextractable(member_error(name, libzip_api().file_strerror(member.get())));
    }
    if (got == 0) {
      break;
    }
    total += static_cast<zip_uint64_t>(got);
    if (total > stat.size) {
      throw Unextractable(member_error(name, "more data than its declared size"));
    }
    if (const auto written = file.write(buffer.data(), static_cast<std::size_t>(got)); !written) {
      throw Unextractable(member_error(name, written.error().message()), written.error());
    }
    if (total - written_out >= k_write_out_step) {
      file.start_writing_out();
      written_out = total;
    }
  }
  if (total != stat.size) {
    throw Unextractable(member_error(name, "its data is shorter than its declared size"));
  }
  if (libzip_api().fclose(member.release()) != 0) {
    throw Unextractable(member_error(name, "its data is corrupt"));
  }
}

void extract_member(zip_t* archive, const platform::OpenDirectory& root, zip_uint64_t index, bool windows)
{
  zip_stat_t stat;
  libzip_api().stat_init(&stat);
  if (libzip_api().stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0) {
    throw Unextractable("Failed to read the package's member list: " +
                        std::string(libzip_api().strerror(archive)));
  }
  const std::string name = stat.name;
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
    throw Unextractable(member_error(name, "it is encrypted"));
  }
  const std::vector<std::string> steps = member_path_steps(name, windows);
  if (steps.empty()) {
    return;
  }
  if (is_separator(name.back(), windows)) {
    open_directories(root, steps, name);
    return;
  }

  platform::OpenDirectory directory = open_directories(root, std::span(steps).first(steps.size() - 1), name);
  const platform::OpenDirectory& parent = directory.is_open() ? directory : root;
  auto file = platform::ReplacementFile::create(parent, steps.back());
  if (!file) {
    throw Unextractable(member_error(name, file.error().message()), file.error());
  }
  copy_member(archive, stat, *file, name);
  if (const auto committed = file->commit(); !committed) {
    throw Unextractable(member_error(name, committed.error().message()), committed.error());
  }
}

// The archive is opened before this, so that bytes that are no archive leave no directory behind.
void extract_all(const PackageArchive& archive, const std::filesystem::path& target_dir)
{
  std::error_code ec;
  std::filesystem::create_directories(target_dir, ec);
  if (ec) {
    throw Unextractable("Failed to create " + target_dir.string() + ": " + ec.message());
  }
  const auto root = platform::OpenDirectory::open(target_dir);
  if (!root) {
    throw Unextractable("Failed to open " + target_dir.string() + ": " + root.error().message());
  }
  const zip_int64_t count = libzip_api().get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    extract_member(archive.get(), *root, static_cast<zip_uint64_t>(index), IS_WINDOWS);
  }
}

} // namespace

std::vector<std::string> member_path_steps(std::string_view member_name, bool windows)
{
  if (windows) {
    // A drive letter behind leading separators ("\\C:\\x") goes too: no archive means a
    // directory by it, and ':' cannot stand in a Windows file name.
    while (!member_name.empty() && is_separator(member_name.front(), windows)) {
      member_name.remove_prefix(1);
    }
    if (has_drive_letter(member_name)) {
      member_name.remove_prefix(2);
    }
  }
  std::vector<std::string> steps;
  std::string step;
  auto finish_step = [&] {
    if (!step.empty() && step != "." && step != "..") {
      steps.push_back(step);
    }
    step.clear();
  };
  for (char c : member_name) {
    if (is_separator(c, windows)) {
      finish_step();
    } else {
      step += c;
    }
  }
  finish_step();
  return steps;
}

Expected<void, ExtractFailure> extract_zip_file(const std::filesystem::path& archive,
                                                const std::filesystem::path& target_dir)
{
  auto opened = PackageArchive::open(archive);
  if (!opened) {
    return unexpected(ExtractFailure{opened.error()});
  }
  try {
    extract_all(*opened, target_dir);
  } catch (const Unextractable& failure) {
    return unexpected(ExtractFailure{failure.what(), failure.out_of_space()});
  }
  return {};
}

} // namespace quarzel
