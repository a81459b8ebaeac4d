/*
 * Turns the outcome of verifying the executable's own file into one line for the user and an exit
 * status. The underlying reason goes to the log, while the user sees one of three fixed texts.
 */
#include "launcher/verify_signature.h"

#include "common/cli_output.h"
#include "common/logging.h"

namespace quarzel {

namespace {

constexpr const char* k_open_failure = "Failed to open the signature file. It must exist in the same "
                                       "directory as quarzel and named quarzel.signature";
constexpr const char* k_verify_failure =
    "Failed to verify the signature. Either the signature file is not valid or quarzel binary is not valid.";
constexpr const char* k_verified = "Verified the signature. quarzel executable is valid.";

} // namespace

int answer_verify_signature(const std::string& invocation_path, const PublicKeys& public_keys)
{
  const auto verdict = verify_own_executable(invocation_path, public_keys);
  if (verdict) {
    cli_output(k_verified, false, Color::green);
    return 0;
  }
  const SelfVerificationFailure& failure = verdict.error();
  // Only an unreadable signature file gets its own advice; any other kind, including one added
  // later, falls through to the general text and the same status 1.
  if (failure.kind == SelfVerificationFailure::Kind::signature_unreadable) {
    QLOG_ERROR("Failed to open a signature file: {}", failure.reason);
    cli_output(k_open_failure, true, Color::red);
  } else {
    QLOG_ERROR("Failed to verify the signature: {}", failure.reason);
    cli_output(k_verify_failure, true, Color::red);
  }
  return 1;
}

} // namespace quarzel
