#pragma once

#include "authenticity/package_install.h"
#include "authenticity/public_key.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// Hands the file at `path` to `block` a block at a time, in order, so that it is never held whole
// in memory. Fails ("Failed to read <path>: ...") when it cannot be opened or read, or with what
// `block` fails with, which ends the reading.
Expected<void> read_in_blocks(const std::filesystem::path& path,
                              const std::function<Expected<void>(std::string_view)>& block);

// The size of the file at `path` for a progress bar over it; none when it cannot be had.
std::optional<std::uint64_t> size_to_show(const std::filesystem::path& path);

// A signed package in a system install location, its signature verified once already. Under the
// download lock it is copied into the download directory and verified again as it is copied, so
// that what is extracted is what verified, whatever happens to the file in the location meanwhile.
class SystemPackageSource : public PackageSource
{
public:
  // The package at `zip_path` and its signature (read from `signature_path`), for `version`.
  SystemPackageSource(std::filesystem::path zip_path,
                      std::filesystem::path signature_path,
                      std::string signature,
                      const PublicKeys& public_keys,
                      const std::filesystem::path& download_dir,
                      const std::string& version);

  Expected<std::filesystem::path, InstallFailure> fill(const std::filesystem::path& version_dir) override;
  void release() override;
  // What the install left stays for the next install to remove.
  void abandon(const InstallFailure& failure) override;

private:
  std::filesystem::path m_zip_path;
  std::filesystem::path m_signature_path;
  std::string m_signature;
  const PublicKeys& m_public_keys;
  std::filesystem::path m_copy_path;
  std::filesystem::path m_record_path;
  std::string m_version;
  bool m_copied = false;
};

} // namespace quarzel
