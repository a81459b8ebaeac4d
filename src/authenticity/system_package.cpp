#include "authenticity/system_package.h"

#include "authenticity/signature.h"
#include "common/logging.h"
#include "common/progress_bar.h"
#include "platform/files.h"
#include "platform/safe_files.h"
#include "store/version_store.h"

#include <array>
#include <system_error>

namespace quarzel {

namespace {

namespace fs = std::filesystem;

// As large as a block that libzip and the digest take in one go, and small beside any package.
constexpr std::size_t k_block_size = 65536;

Unexpected<std::string> read_failure(const fs::path& path, const std::error_code& ec)
{
  return unexpected("Failed to read " + path.string() + ": " + ec.message());
}

// Only a regular file is what an install left there; anything else makes the copy fail to open.
void remove_leftover(const fs::path& path)
{
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec))) {
    fs::remove(path, ec);
  }
}

} // namespace

Expected<void> read_in_blocks(const fs::path& path,
                              const std::function<Expected<void>(std::string_view)>& block)
{
  auto reader = platform::RegularFileReader::open(path);
  if (!reader) {
    return read_failure(path, reader.error());
  }
  std::array<char, k_block_size> buffer;
  for (;;) {
    const auto got = reader->read(buffer.data(), buffer.size());
    if (!got) {
      return read_failure(path, got.error());
    }
    if (*got == 0) {
      return {};
    }
    if (auto taken = block(std::string_view(buffer.data(), *got)); !taken) {
      return taken;
    }
  }
}

std::optional<std::uint64_t> size_to_show(const fs::path& path)
{
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(size);
}

SystemPackageSource::SystemPackageSource(fs::path zip_path,
                                         fs::path signature_path,
                                         std::string signature,
                                         const PublicKeys& public_keys,
                                         const fs::path& download_dir,
                                         const std::string& version)
    : m_zip_path(std::move(zip_path)), m_signature_path(std::move(signature_path)),
      m_signature(std::move(signature)), m_public_keys(public_keys),
      m_copy_path(package_download_path(version, download_dir)),
      m_record_path(resume_record_path(version, download_dir)), m_version(version)
{
}

Expected<fs::path, InstallFailure> SystemPackageSource::fill(const fs::path&)
{
  const auto failure = [](std::string message) {
    return unexpected(InstallFailure{InstallFailure::Kind::unavailable, std::move(message)});
  };
  // The download's package file: under the lock no download is writing it, and a copy that a
  // killed install leaves has no record beside it, so pruning takes it. A cut-off download of the
  // same version must not be continued from it.
  remove_leftover(m_copy_path);
  remove_leftover(m_record_path);
  auto copy = platform::AppendFile::open(m_copy_path, platform::AppendTo::new_file);
  if (!copy) {
    return failure("Cannot create " + m_copy_path.string() + ": " +
                   platform::open_failure_text(m_copy_path, copy.error()));
  }
  m_copied = true;
  SignatureVerifier verifier(m_signature, m_public_keys);
  ProgressBar bar({"Installing version: " + m_version, m_version}, size_to_show(m_zip_path));
  const auto copied = read_in_blocks(m_zip_path, [&](std::string_view block) -> Expected<void> {
    bar.advance(block.size());
    verifier.update(block);
    if (const auto written = copy->write(block); !written) {
      return unexpected("Cannot write " + m_copy_path.string() + ": " + written.error().message());
    }
    return {};
  });
  if (!copied) {
    return failure(copied.error());
  }
  // The location is not ours: the file may have changed since it was verified.
  if (const Expected<void> verdict = verifier.finish(KeyNote::silent); !verdict) {
    return unexpected(InstallFailure{InstallFailure::Kind::not_verified,
                                     "The package changed after it was verified: " + verdict.error()});
  }
  return m_copy_path;
}

void SystemPackageSource::release()
{
  if (m_copied) {
    m_copied = false;
    remove_leftover(m_copy_path);
  }
}

void SystemPackageSource::abandon(const InstallFailure& failure)
{
  // A failure to finalise ends the run: the caller says so.
  if (failure.kind == InstallFailure::Kind::finalise) {
    return;
  }
  QLOG_DEBUG("Failed to validate the zip file by the signature, err: {}, zip: {}, signature: {}",
             failure.message,
             m_zip_path.string(),
             m_signature_path.string());
}

} // namespace quarzel
