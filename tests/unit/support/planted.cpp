/*
 * Puts a link, a FIFO or a directory where the code under test will write, and tells afterwards
 * whether a write went through to the other path. A test calls plant(), runs that code, then calls
 * elsewhere_untouched() with the same kind and path, since the answer depends on both.
 */
#include "support/planted.h"

#include "support/files.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <stdexcept>

namespace fs = std::filesystem;

namespace quarzel::test {

namespace {

constexpr const char* k_kept = "kept";

} // namespace

void plant(Planted kind, const fs::path& path, const fs::path& elsewhere)
{
  switch (kind) {
  case Planted::link_to_file:
    write_bytes(elsewhere, k_kept);
    fs::create_symlink(elsewhere, path);
    return;
  case Planted::dangling_link:
    fs::create_symlink(elsewhere, path);
    return;
  case Planted::fifo:
#ifndef _WIN32
    // Without mkfifo, on Windows, this case goes straight to the throw.
    if (mkfifo(path.c_str(), 0600) == 0) {
      return;
    }
#endif
    throw std::runtime_error("cannot make a FIFO at " + path.string());
  case Planted::directory:
    fs::create_directory(path);
    return;
  }
}

bool elsewhere_untouched(Planted kind, const fs::path& elsewhere)
{
  if (kind == Planted::link_to_file) {
    return read_bytes(elsewhere) == k_kept;
  }
  std::error_code ec;
  // symlink_status() does not follow links, so even a dangling link at this path counts as
  // something that appeared.
  return !fs::exists(fs::symlink_status(elsewhere, ec));
}

std::string name_of(Planted kind)
{
  switch (kind) {
  case Planted::link_to_file:
  case Planted::dangling_link:
    return "a symbolic link";
  case Planted::fifo:
    return "a FIFO";
  case Planted::directory:
    return "a directory";
  }
  return "";
}

} // namespace quarzel::test
