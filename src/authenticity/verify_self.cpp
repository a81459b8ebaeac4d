/*
 * Checks the executable named by argument zero against a detached signature lying beside it.
 * verify_own_executable reads the signature first and then leaves the executable to
 * verify_executable. An unreadable signature has its own failure kind; a missing key, an
 * unreadable executable and a mismatch all come back as not_verified, told apart only by their
 * text.
 */
#include "authenticity/signature.h"

#include "platform/safe_files.h"

#include <filesystem>

namespace quarzel {

namespace {

std::string describe(const std::filesystem::path& path, const std::error_code& ec)
{
  return path.string() + ": " + ec.message();
}

// The executable's own bytes checked against the signature.
Expected<void> verify_executable(const std::filesystem::path& executable,
                                 const std::string& signature,
                                 const PublicKeys& keys)
{
  // Tested before the read, so the missing key is the reason given even when the executable is
  // unreadable too.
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

Expected<void, SelfVerificationFailure> verify_own_executable(const std::string& invocation_path,
                                                              const PublicKeys& public_keys)
{
  // Argument zero as given: a bare name is a file in the current directory, never a search-path hit.
  const std::filesystem::path executable(invocation_path);
  // The suffix is appended, not swapped for the extension: "quarzel.exe" gives
  // "quarzel.exe.signature".
  const std::filesystem::path signature_path(invocation_path + ".signature");

  const auto signature = platform::read_file(signature_path);
  if (!signature) {
    return unexpected(SelfVerificationFailure{SelfVerificationFailure::Kind::signature_unreadable,
                                              describe(signature_path, signature.error())});
  }
  if (const Expected<void> verdict = verify_executable(executable, *signature, public_keys); !verdict) {
    return unexpected(SelfVerificationFailure{SelfVerificationFailure::Kind::not_verified, verdict.error()});
  }
  return {};
}

} // namespace quarzel
