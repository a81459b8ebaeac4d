#include "authenticity/signature.h"

#include "common/cli_output.h"
#include "common/logging.h"
#include "platform/safe_files.h"

#include <filesystem>

namespace quarzel {

namespace {

constexpr const char* k_open_failure = "Failed to open the signature file. It must exist in the same "
                                       "directory as quarzel and named quarzel.signature";
constexpr const char* k_verify_failure =
    "Failed to verify the signature. Either the signature file is not valid or quarzel binary is not valid.";
constexpr const char* k_verified = "Verified the signature. quarzel executable is valid.";

std::string describe(const std::filesystem::path& path, const std::error_code& ec)
{
  return path.string() + ": " + ec.message();
}

// The executable's own bytes checked against the signature.
Expected<void> verify_executable(const std::filesystem::path& executable,
                                 const std::string& signature,
                                 const PublicKeys& keys)
{
  if (keys.empty()) {
    return unexpected("no public key is loaded");
  }
  const auto content = platform::read_file(executable);
  if (!content) {
    return unexpected(describe(executable, content.error()));
  }
  return verify_detached_signature(*content, signature, keys);
}

} // namespace

int verify_own_executable(const std::string& invocation_path, const PublicKeys& public_keys)
{
  // Argument zero as given: a bare name is a file in the current directory, never a search-path hit.
  const std::filesystem::path executable(invocation_path);
  const std::filesystem::path signature_path(invocation_path + ".signature");

  const auto signature = platform::read_file(signature_path);
  if (!signature) {
    QLOG_ERROR("Failed to open a signature file: {}", describe(signature_path, signature.error()));
    cli_output(k_open_failure, true, Color::red);
    return 1;
  }

  if (const Expected<void> verdict = verify_executable(executable, *signature, public_keys); !verdict) {
    QLOG_ERROR("Failed to verify the signature: {}", verdict.error());
    cli_output(k_verify_failure, true, Color::red);
    return 1;
  }
  cli_output(k_verified, false, Color::green);
  return 0;
}

} // namespace quarzel
