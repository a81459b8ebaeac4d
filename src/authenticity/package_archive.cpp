#include "authenticity/package_archive.h"

#include "platform/safe_files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quarzel {

namespace {

// Large enough that reading a package costs few system calls, small enough to leave the memory
// of an install flat.
constexpr std::size_t k_block_size = 1024 * 1024;

std::string libzip_error_text(zip_error_t& error)
{
  std::string text = libzip_api().error_strerror(&error);
  libzip_api().error_fini(&error);
  return text;
}

} // namespace

struct PackageArchive::Blocks
{
  explicit Blocks(platform::RegularFileReader reader) : file(std::move(reader))
  {
    block.resize(k_block_size);
    libzip_api().error_init(&error);
  }
  ~Blocks() { libzip_api().error_fini(&error); }
  Blocks(const Blocks&) = delete;
  Blocks& operator=(const Blocks&) = delete;

  platform::RegularFileReader file;
  std::uint64_t position = 0; // where the archive reader reads next
  std::vector<char> block;    // bytes of the file from block_start on
  std::uint64_t block_start = 0;
  std::size_t block_length = 0;
  zip_error_t error{};

  zip_int64_t read(char* data, std::uint64_t wanted)
  {
    if (wanted == 0 || position >= file.size()) {
      return 0;
    }
    if (position < block_start || position >= block_start + block_length) {
      if (wanted >= block.size()) {
        // A read this large gains nothing from the block: it goes straight to the caller.
        return read_from_file(position, data, static_cast<std::size_t>(wanted), data);
      }
      const auto filled = read_from_file(position, block.data(), block.size(), nullptr);
      if (filled < 0) {
        return filled;
      }
      block_start = position;
      block_length = static_cast<std::size_t>(filled);
    }
    const auto offset = static_cast<std::size_t>(position - block_start);
    const std::size_t count = std::min<std::uint64_t>(wanted, block_length - offset);
    std::memcpy(data, block.data() + offset, count);
    position += count;
    return static_cast<zip_int64_t>(count);
  }

  // Reads from `at` into `buffer`; when `caller` is given the bytes went to the caller, and the
  // position moves on by them.
  zip_int64_t read_from_file(std::uint64_t at, char* buffer, std::size_t size, const char* caller)
  {
    const auto got = file.read_at(at, buffer, size);
    if (!got) {
      libzip_api().error_set(&error, ZIP_ER_READ, got.error().value());
      return -1;
    }
    if (caller != nullptr) {
      position += *got;
    }
    return static_cast<zip_int64_t>(*got);
  }

  zip_int64_t seek(void* data, zip_uint64_t length)
  {
    const zip_int64_t target =
        libzip_api().source_seek_compute_offset(position, file.size(), data, length, &error);
    if (target < 0) {
      return -1;
    }
    position = static_cast<std::uint64_t>(target);
    return 0;
  }

  zip_int64_t stat(void* data, zip_uint64_t length)
  {
    if (length < sizeof(zip_stat_t)) {
      libzip_api().error_set(&error, ZIP_ER_INVAL, 0);
      return -1;
    }
    auto* stat = static_cast<zip_stat_t*>(data);
    libzip_api().stat_init(stat);
    stat->size = file.size();
    stat->valid |= ZIP_STAT_SIZE;
    return sizeof(zip_stat_t);
  }

  // What the archive reader asks of its source: a read-only file that can seek.
  static zip_int64_t serve(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command)
  {
    auto& blocks = *static_cast<Blocks*>(self);
    switch (command) {
    case ZIP_SOURCE_OPEN:
      blocks.position = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return blocks.read(static_cast<char*>(data), length);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE: // the file is closed with the archive
      return 0;
    case ZIP_SOURCE_STAT:
      return blocks.stat(data, length);
    case ZIP_SOURCE_ERROR:
      return libzip_api().error_to_data(&blocks.error, data, length);
    case ZIP_SOURCE_SEEK:
      return blocks.seek(data, length);
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(blocks.position);
    case ZIP_SOURCE_ACCEPT_EMPTY:
      return 0; // an empty file is no package, not an empty archive
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
    default:
      libzip_api().error_set(&blocks.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
    }
  }
};

void PackageArchive::Closer::operator()(zip_t* archive) const
{
  libzip_api().discard(archive);
}

PackageArchive::PackageArchive(std::unique_ptr<Blocks> blocks, zip_t* archive)
    : m_blocks(std::move(blocks)), m_archive(archive)
{
}

PackageArchive::PackageArchive(PackageArchive&&) noexcept = default;
PackageArchive& PackageArchive::operator=(PackageArchive&&) noexcept = default;
PackageArchive::~PackageArchive() = default;

Expected<PackageArchive> PackageArchive::open(const std::filesystem::path& path)
{
  auto reader = platform::RegularFileReader::open(path, platform::LinkAtEnd::refuse);
  if (!reader) {
    return unexpected("Cannot read the package " + path.string() + ": " + reader.error().message());
  }
  auto blocks = std::make_unique<Blocks>(std::move(*reader));
  const LibzipApi& libzip = libzip_api();
  zip_error_t error;
  libzip.error_init(&error);
  zip_source_t* source = libzip.source_function_create(&Blocks::serve, blocks.get(), &error);
  if (source == nullptr) {
    return unexpected("The package is not a readable zip archive: " + libzip_error_text(error));
  }
  zip_t* archive = libzip.open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    // Not taken by an archive, the source is still ours to free.
    libzip.source_free(source);
    return unexpected("The package is not a readable zip archive: " + libzip_error_text(error));
  }
  libzip.error_fini(&error);
  return PackageArchive(std::move(blocks), archive);
}

} // namespace quarzel
