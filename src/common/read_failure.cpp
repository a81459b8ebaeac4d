/*
 * Words a failed file read for the user, giving two error codes a meaning of their own.
 */
#include "common/read_failure.h"

namespace quarzel {

namespace {

std::string size_text(std::size_t bytes)
{
  constexpr std::size_t mebibyte = std::size_t{1} << 20;
  if (bytes >= mebibyte && bytes % mebibyte == 0) {
    return std::to_string(bytes / mebibyte) + " MiB";
  }
  // Rounds down: 1572864 bytes gives "1536 KiB", and anything under 1024 gives "0 KiB".
  return std::to_string(bytes >> 10) + " KiB";
}

} // namespace

std::string read_failure_text(const std::error_code& failure, std::size_t max_size, std::string_view what)
{
  // Comparing with std::errc also matches equivalent platform-specific codes.
  if (failure == std::errc::invalid_argument) {
    return "it is not a regular file";
  }
  if (failure == std::errc::file_too_large) {
    return "it is larger than " + size_text(max_size) + ", too large for " + std::string(what);
  }
  return failure.message();
}

} // namespace quarzel
