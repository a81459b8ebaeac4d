#include "authenticity/signature.h"

#include "common/read_failure.h"
#include "platform/safe_files.h"

#include <filesystem>

namespace quarzel {

namespace {

// The bootstrap is a few MiB; argument zero may name anything, so what is read is bounded.
constexpr std::size_t k_executable_limit = std::size_t{256} << 20;

std::string describe(const std::filesystem::path& path,
                     const std::error_code& ec,
                     std::size_t limit,
                     std::string_view what)
{
  return path.string() + ": " + read_failure_text(ec, limit, what);
}

// The executable's own bytes checked against the signature.
Expected<void> verify_executable(const std::filesystem::path& executable,
                                 const std::string& signature,
                                 const PublicKeys& keys)
{
  if (keys.empty()) {
    return unexpected("no public key is loaded");
  }
  const auto content = platform::read_regular_file(executable, k_executable_limit);
  if (!content) {
    return unexpected(describe(executable, content.error(), k_executable_limit, "the bootstrap"));
  }
  return verify_detached_signature(*content, signature, keys);
}

} // namespace

Expected<void, SelfVerificationFailure> verify_own_executable(const std::string& invocation_path,
                                                              const PublicKeys& public_keys)
{
  // Argument zero as given: a bare name is a file in the current directory, never a search-path hit.
  const std::filesystem::path executable(invocation_path);
  const std::filesystem::path signature_path(invocation_path + ".signature");

  const auto signature = platform::read_regular_file(signature_path, SIGNATURE_SIZE_LIMIT);
  if (!signature) {
    return unexpected(SelfVerificationFailure{
        SelfVerificationFailure::Kind::signature_unreadable,
        describe(signature_path, signature.error(), SIGNATURE_SIZE_LIMIT, "a signature")});
  }
  if (const Expected<void> verdict = verify_executable(executable, *signature, public_keys); !verdict) {
    return unexpected(SelfVerificationFailure{SelfVerificationFailure::Kind::not_verified, verdict.error()});
  }
  return {};
}

} // namespace quarzel
