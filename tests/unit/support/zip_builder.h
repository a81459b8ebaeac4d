#pragma once

#include "support/signing.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarzel::test {

// One member of a test archive. Names are stored exactly as given.
struct ZipMember
{
  enum class Kind { file, directory, symlink };
  std::string name;
  std::string content; // for a symlink: the link target
  Kind kind = Kind::file;
  std::uint32_t unix_mode = 0644; // permission bits stored in the archive
  bool stored = false;            // true: no compression, the content appears as is in the archive
};

// Writes the archive with libzip into `scratch_dir` and returns its bytes.
std::string build_zip(const std::vector<ZipMember>& members, const std::filesystem::path& scratch_dir);

// A field of the local and central headers of a one-member archive, for crafting damaged archives.
struct HeaderField
{
  std::size_t local_offset;
  std::size_t central_offset; // k_local_only: the field is patched in the local header alone
  std::size_t width;
};
inline constexpr std::size_t k_local_only = static_cast<std::size_t>(-1);
inline constexpr HeaderField k_flags_field{6, 8, 2};
inline constexpr HeaderField k_uncompressed_size_field{22, 24, 4};
inline constexpr HeaderField k_local_name_first_byte{30, k_local_only, 1};

// Sets `field` to `value` in the first local header and the first central header alike, so that
// the archive stays self-consistent (unless the field is local only).
void patch_headers(std::string& archive, HeaderField field, std::uint32_t value);

// Builds, as scripts/make-package does, <output>/quarzel-<version>-<tag>.zip and its signature from
// `folder`; returns the package path.
std::filesystem::path make_package(const std::filesystem::path& folder,
                                   const std::string& version,
                                   const TestKeyPair& key,
                                   const std::filesystem::path& output,
                                   const std::string& tag);

} // namespace quarzel::test
