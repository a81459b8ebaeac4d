#include "platform/files.h"

#include "platform/open_file.h"
#include "platform/write_out.h"

#include <utility>

namespace quarzel::platform {

// The system's part (write, close) is in files_<system>.cpp.

namespace {

open_file::Request append_request(AppendTo accepted)
{
  open_file::Request request;
  request.access = open_file::Access::append;
  request.creation =
      accepted == AppendTo::new_file ? open_file::Creation::create_new : open_file::Creation::open_or_create;
  request.follow_links = accepted == AppendTo::regular_or_null_device;
  request.regular_only = true;
  request.null_device_too = accepted == AppendTo::regular_or_null_device;
  request.create_mode = 0600;
  return request;
}

} // namespace

std::string native_path_text(const std::filesystem::path& path)
{
  return std::filesystem::path(path).make_preferred().string();
}

Expected<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path, AppendTo accepted)
{
  const auto handle = open_file::open(path, append_request(accepted));
  if (!handle) {
    return unexpected(handle.error());
  }
  return AppendFile(*handle);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : m_handle(std::exchange(other.m_handle, k_closed)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept
{
  // Without this test, assigning an object to itself would close its file and leave it empty.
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

std::string open_failure_text(const std::filesystem::path& path, const std::error_code& ec)
{
  // Looked up after the failure, so this describes what stands there now; `ec` speaks when the
  // lookup finds nothing to name.
  if (const auto entry = non_regular_entry(path)) {
    return "it is " + *entry + ", not a regular file";
  }
  return ec.message();
}

void AppendFile::start_writing_out() const noexcept
{
  if (is_open()) {
    write_out::start(m_handle);
  }
}

} // namespace quarzel::platform
