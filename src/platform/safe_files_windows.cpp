#include "platform/safe_files.h"

#include "platform/open_file.h"
#include "platform/windows_text.h"
#include "platform/write_out.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace quarzel::platform {

namespace {

using windows::last_error;

class Handle
{
public:
  explicit Handle(HANDLE handle) : m_handle(handle) {}
  ~Handle() { close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_handle; }
  bool is_open() const { return m_handle != INVALID_HANDLE_VALUE; }
  BOOL close() { return is_open() ? CloseHandle(std::exchange(m_handle, INVALID_HANDLE_VALUE)) : TRUE; }
  HANDLE release() { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }

private:
  HANDLE m_handle;
};

// A held directory is opened without FILE_SHARE_DELETE: while we hold it, nobody can rename it,
// remove it or put a link in its place, and a directory with open handles below it cannot be
// renamed either, so the path from the root to each held directory stays the one we checked.
constexpr DWORD k_directory_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD k_directory_access = FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | SYNCHRONIZE;

// A device name (NUL, CON, COM1, ...), also with an extension: Windows' ordinary calls open the
// device instead of a file of that name.
bool is_device_name(const std::string& name)
{
  std::string base = name.substr(0, name.find('.'));
  for (char& c : base) {
    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '0' &&
         base[3] <= '9';
}

// An entry name that names one entry of its directory and nothing else, and that the rest of
// the program (whose calls take ordinary paths) can open and remove again: no separator, no
// drive or stream (':'), no step up, no device name, no trailing dot or space (which ordinary
// paths drop).
bool is_plain_name(const std::string& name)
{
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:*?\"<>|") == std::string::npos && name.back() != '.' && name.back() != ' ' &&
         !is_device_name(name);
}

// The literal form (\\?\): Windows then takes every name as it is and lifts the length limit of
// ordinary paths.
Expected<std::filesystem::path, std::error_code> literal_path(const std::filesystem::path& path)
{
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) {
    return unexpected(ec);
  }
  const std::wstring& text = absolute.native();
  if (text.starts_with(L"\\\\?\\")) {
    return absolute;
  }
  if (text.starts_with(L"\\\\")) {
    return std::filesystem::path(L"\\\\?\\UNC\\" + text.substr(2));
  }
  return std::filesystem::path(L"\\\\?\\" + text);
}

// Whether the opened `handle` is a directory; with `refuse_links`, a link or junction (opened
// itself) fails too.
Expected<void, std::error_code> check_directory(HANDLE handle, bool refuse_links)
{
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    return unexpected(last_error());
  }
  if (refuse_links && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return {};
}

std::string temporary_name(int attempt)
{
  return ".quarzel-extract-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
}

Expected<void, std::error_code> write_fully(HANDLE file, const char* data, std::size_t size)
{
  while (size > 0) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(file, data, piece, &written, nullptr)) {
      return unexpected(last_error());
    }
    data += written;
    size -= written;
  }
  return {};
}

// What `file` holds from where it stands; more than `max_size` bytes fail.
Expected<std::string, std::error_code> read_all(HANDLE file, std::size_t max_size)
{
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) {
      return unexpected(last_error());
    }
    if (got == 0) {
      return content;
    }
    if (got > max_size - content.size()) {
      return unexpected(std::make_error_code(std::errc::file_too_large));
    }
    content.append(buffer, got);
  }
}

// Opens `path` with `access`; a directory cannot be opened without FILE_FLAG_BACKUP_SEMANTICS,
// so it fails here. Anything but a file on a disk (a pipe, a console, a device) is refused, and
// with LinkAtEnd::refuse a link or junction at `path` (opened itself) too.
Expected<HANDLE, std::error_code> open_disk_file(const std::filesystem::path& path,
                                                 DWORD access,
                                                 DWORD disposition,
                                                 LinkAtEnd link = LinkAtEnd::follow)
{
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (link == LinkAtEnd::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE file = CreateFileW(path.c_str(),
                            access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr,
                            disposition,
                            flags,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const std::error_code failure = last_error();
    // A directory cannot be opened this way and says "access denied": it is no regular file.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    return unexpected(failure);
  }
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  if (link == LinkAtEnd::refuse) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      CloseHandle(file);
      return unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
  }
  return file;
}

// Opens an existing file to read, shared with writers and removers. Without
// FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, so it fails here too.
HANDLE open_for_reading(const std::filesystem::path& path)
{
  return CreateFileW(path.c_str(),
                     GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr,
                     OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

} // namespace

Expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                         std::size_t max_size)
{
  const auto opened = open_disk_file(path, GENERIC_READ, OPEN_EXISTING);
  if (!opened) {
    return unexpected(opened.error());
  }
  Handle file(*opened);
  return read_all(file.get(), max_size);
}

struct RegularFileReader::State
{
  State(HANDLE file, std::uint64_t file_size) : handle(file), size(file_size) {}
  Handle handle;
  std::uint64_t size;
};

RegularFileReader::RegularFileReader() = default;
RegularFileReader::RegularFileReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
RegularFileReader::RegularFileReader(RegularFileReader&& other) noexcept = default;
RegularFileReader& RegularFileReader::operator=(RegularFileReader&& other) noexcept = default;
RegularFileReader::~RegularFileReader() = default;

Expected<RegularFileReader, std::error_code> RegularFileReader::open(const std::filesystem::path& path,
                                                                     LinkAtEnd link)
{
  const auto opened = open_disk_file(path, GENERIC_READ, OPEN_EXISTING, link);
  if (!opened) {
    // Both say the file is not there: a missing file and a missing folder on its way.
    const std::error_code& failure = opened.error();
    const int code = failure.value();
    if (failure.category() == std::system_category() &&
        (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
      return unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return unexpected(failure);
  }
  Handle file(*opened);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) {
    return unexpected(last_error());
  }
  return RegularFileReader(
      std::make_unique<State>(file.release(), static_cast<std::uint64_t>(size.QuadPart)));
}

std::uint64_t RegularFileReader::size() const
{
  return m_state->size;
}

Expected<std::size_t, std::error_code> RegularFileReader::read(char* buffer, std::size_t size)
{
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(m_state->handle.get(), buffer, wanted, &got, nullptr)) {
    return unexpected(last_error());
  }
  return static_cast<std::size_t>(got);
}

Expected<std::size_t, std::error_code>
RegularFileReader::read_at(std::uint64_t offset, char* buffer, std::size_t size)
{
  // On a handle opened for synchronous reads, the offset in OVERLAPPED makes ReadFile read there
  // and wait; reading past the end gives no bytes and ERROR_HANDLE_EOF.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(m_state->handle.get(), buffer, wanted, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) {
      return std::size_t{0};
    }
    return unexpected(last_error());
  }
  return static_cast<std::size_t>(got);
}

Expected<void, std::error_code> check_readable(const std::filesystem::path& path)
{
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return unexpected(last_error());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  Handle file(open_for_reading(path));
  if (!file.is_open()) {
    return unexpected(last_error());
  }
  return {};
}

Expected<void, std::error_code> write_regular_file(const std::filesystem::path& path,
                                                   std::string_view content)
{
  // Not truncated on open: only once the file is known to be a file on a disk.
  const auto opened = open_file::open(path, open_file::k_written_in_place);
  if (!opened) {
    return unexpected(opened.error());
  }
  Handle file(reinterpret_cast<HANDLE>(*opened));
  if (!SetEndOfFile(file.get())) {
    return unexpected(last_error());
  }
  const auto written = write_fully(file.get(), content.data(), content.size());
  if (!file.close() && written) {
    return unexpected(last_error());
  }
  return written;
}

Expected<void, std::error_code> sync_to_disk(const std::filesystem::path& path)
{
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return unexpected(last_error());
  }
  // NTFS journals directory entries itself, and a directory handle cannot be flushed by an
  // ordinary user: the files are what needs flushing.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {};
  }
  const auto opened = open_disk_file(path, GENERIC_WRITE, OPEN_EXISTING);
  if (!opened) {
    return unexpected(opened.error());
  }
  Handle file(*opened);
  if (!FlushFileBuffers(file.get())) {
    return unexpected(last_error());
  }
  return {};
}

struct OpenDirectory::State
{
  State(HANDLE directory, std::filesystem::path where) : handle(directory), path(std::move(where)) {}
  Handle handle;
  std::filesystem::path path; // literal form
};

OpenDirectory::OpenDirectory() = default;
OpenDirectory::OpenDirectory(std::unique_ptr<State> state) : m_state(std::move(state)) {}
OpenDirectory::OpenDirectory(OpenDirectory&& other) noexcept = default;
OpenDirectory& OpenDirectory::operator=(OpenDirectory&& other) noexcept = default;
OpenDirectory::~OpenDirectory() = default;

bool OpenDirectory::is_open() const
{
  return m_state != nullptr;
}

Expected<OpenDirectory, std::error_code> OpenDirectory::open(const std::filesystem::path& path)
{
  auto literal_form = literal_path(path);
  if (!literal_form) {
    return unexpected(literal_form.error());
  }
  std::filesystem::path literal = std::move(*literal_form);
  // Links on the way are followed: this is the caller's own directory.
  HANDLE directory = CreateFileW(literal.c_str(),
                                 k_directory_access,
                                 k_directory_sharing,
                                 nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    return unexpected(last_error());
  }
  auto state = std::make_unique<State>(directory, std::move(literal));
  if (const auto checked = check_directory(directory, false); !checked) {
    return unexpected(checked.error());
  }
  return OpenDirectory(std::move(state));
}

Expected<OpenDirectory, std::error_code>
OpenDirectory::open_or_create_subdirectory(const std::string& name) const
{
  if (!is_plain_name(name)) {
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  std::filesystem::path child = m_state->path / windows::to_wide(name);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or junction itself, which the check below refuses,
  // instead of the place it leads to.
  const auto open_child = [&child] {
    return CreateFileW(child.c_str(),
                       k_directory_access,
                       k_directory_sharing,
                       nullptr,
                       OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
  };
  HANDLE directory = open_child();
  if (directory == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    if (!CreateDirectoryW(child.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return unexpected(last_error());
    }
    directory = open_child();
  }
  if (directory == INVALID_HANDLE_VALUE) {
    return unexpected(last_error());
  }
  auto state = std::make_unique<State>(directory, std::move(child));
  if (const auto checked = check_directory(directory, true); !checked) {
    return unexpected(checked.error());
  }
  return OpenDirectory(std::move(state));
}

Expected<OpenDirectory, std::error_code> OpenDirectory::create_subdirectory(const std::string& name,
                                                                            unsigned /*mode*/) const
{
  if (!is_plain_name(name)) {
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // Windows has no permission bits: the new directory inherits its parent's access list.
  std::filesystem::path child = m_state->path / windows::to_wide(name);
  if (!CreateDirectoryW(child.c_str(), nullptr)) {
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      return unexpected(std::make_error_code(std::errc::file_exists));
    }
    return unexpected(last_error());
  }
  HANDLE directory = CreateFileW(child.c_str(),
                                 k_directory_access,
                                 k_directory_sharing,
                                 nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    return unexpected(last_error());
  }
  auto state = std::make_unique<State>(directory, std::move(child));
  if (const auto checked = check_directory(directory, true); !checked) {
    return unexpected(checked.error());
  }
  return OpenDirectory(std::move(state));
}

std::optional<Ownership> OpenDirectory::ownership() const
{
  // As ownership_of: only whether the directory is there is asked (see ownership_windows.cpp).
  return Ownership{.by_user_or_root = true, .others_may_write = false, .permissions = 0};
}

Expected<void, std::error_code> OpenDirectory::set_file_permissions(const std::string& /*name*/,
                                                                    unsigned /*mode*/) const
{
  // No permission bits: a file takes its directory's access list.
  return {};
}

Expected<void, std::error_code>
OpenDirectory::move_entry(const std::string& name, const OpenDirectory& to, const std::string& to_name) const
{
  if (!is_plain_name(name) || !is_plain_name(to_name)) {
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  // Both directories are held without FILE_SHARE_DELETE, so their paths still lead to them.
  // Renaming replaces a link at `to_name` instead of writing through it; a directory there fails.
  const std::filesystem::path from = m_state->path / windows::to_wide(name);
  const std::filesystem::path target = to.m_state->path / windows::to_wide(to_name);
  if (!MoveFileExW(from.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return unexpected(last_error());
  }
  return {};
}

struct ReplacementFile::State
{
  State(std::filesystem::path temp, std::filesystem::path target, HANDLE handle)
      : temp_path(std::move(temp)), target_path(std::move(target)), file(handle)
  {
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State()
  {
    file.close();
    if (!committed) {
      DeleteFileW(temp_path.c_str());
    }
  }

  std::filesystem::path temp_path;
  std::filesystem::path target_path;
  Handle file;
  bool committed = false;
};

ReplacementFile::ReplacementFile() = default;
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept = default;
ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept = default;
ReplacementFile::~ReplacementFile() = default;

Expected<ReplacementFile, std::error_code> ReplacementFile::create(const OpenDirectory& dir,
                                                                   const std::string& name)
{
  if (!is_plain_name(name)) {
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  const std::filesystem::path& dir_path = dir.m_state->path;
  // CREATE_NEW never opens an existing entry, a link included; a stale name is skipped.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = dir_path / windows::to_wide(temporary_name(attempt));
    HANDLE handle = CreateFileW(temp.c_str(),
                                GENERIC_WRITE,
                                0,
                                nullptr,
                                CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ReplacementFile file;
      file.m_state = std::make_unique<State>(std::move(temp), dir_path / windows::to_wide(name), handle);
      return file;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
      break;
    }
  }
  return unexpected(last_error());
}

Expected<void, std::error_code> ReplacementFile::write(const char* data, std::size_t size)
{
  return write_fully(m_state->file.get(), data, size);
}

void ReplacementFile::start_writing_out() const noexcept
{
  write_out::start(reinterpret_cast<std::intptr_t>(m_state->file.get()));
}

Expected<void, std::error_code> ReplacementFile::commit()
{
  if (!FlushFileBuffers(m_state->file.get()) || !m_state->file.close()) {
    return unexpected(last_error());
  }
  // Renaming replaces a link standing at the name instead of writing through it; a directory
  // there makes it fail.
  if (!MoveFileExW(m_state->temp_path.c_str(), m_state->target_path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return unexpected(last_error());
  }
  m_state->committed = true;
  m_state.reset();
  return {};
}

} // namespace quarzel::platform
