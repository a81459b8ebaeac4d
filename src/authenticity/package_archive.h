#pragma once

#include "libraries/libzip_api.h"
#include "platform/expected.h"

#include <filesystem>
#include <memory>

namespace quarzel {

// A package file opened as a zip archive, checked for consistency. The archive reader takes the
// file through this in large blocks: left to itself it reads a few KiB at a time and seeks before
// each read, some 400,000 system calls for a 1 GiB package.
class PackageArchive
{
public:
  // Opens the regular file at `path` (never through a link). Fails with "The package is not a
  // readable zip archive: <why>" or why the file cannot be read.
  static Expected<PackageArchive> open(const std::filesystem::path& path);

  PackageArchive(PackageArchive&&) noexcept;
  PackageArchive& operator=(PackageArchive&&) noexcept;
  ~PackageArchive();

  zip_t* get() const { return m_archive.get(); }

  struct Blocks; // the file and the block last read from it

private:
  struct Closer
  {
    void operator()(zip_t* archive) const;
  };
  PackageArchive(std::unique_ptr<Blocks> blocks, zip_t* archive);

  // Declared first, so that the archive, which reads through it, is closed before it goes.
  std::unique_ptr<Blocks> m_blocks;
  std::unique_ptr<zip_t, Closer> m_archive;
};

} // namespace quarzel
