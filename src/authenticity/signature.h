#pragma once

#include "authenticity/public_key.h"
#include "platform/expected.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quarzel {

// A signature is a few hundred bytes: what is read or fetched as one is bounded by this, so a link
// to a device or an endless answer is never held.
inline constexpr std::size_t SIGNATURE_SIZE_LIMIT = std::size_t{64} << 10;

// Whether a verification that passes names the key in the log.
enum class KeyNote {
  logged,
  silent,
};

// RSASSA-PKCS1-v1_5 verification of `message` against the detached `signature`, the digest chosen
// by the DigestInfo the signature carries (SHA-224/256/384/512 only), the whole encoded block
// compared strictly. Passes when one of `keys` verifies it, tried in order, and logs that key's
// fingerprint; otherwise the result says why (for the log), for each key when there are several.
Expected<void>
verify_detached_signature(std::string_view message, std::string_view signature, const PublicKeys& keys);
// The same with one key.
Expected<void>
verify_detached_signature(std::string_view message, std::string_view signature, const PublicKey& key);

// The same verification for a message that arrives in pieces: the digest the signature names is
// computed as the pieces come, so the message is never held whole. The verdict on the pieces
// joined is the one verify_detached_signature gives for them.
class SignatureVerifier
{
public:
  // Reads which digest `signature` names under each of `keys`; only a key under which it names an
  // accepted one hashes the pieces, so a signature that cannot verify anything makes every later
  // piece cost nothing and finish() fail. Throws Error when libcrypto cannot be loaded.
  SignatureVerifier(std::string signature, const PublicKeys& keys);
  // The same with one key.
  SignatureVerifier(std::string signature, const PublicKey& key);
  SignatureVerifier(SignatureVerifier&&) noexcept;
  SignatureVerifier& operator=(SignatureVerifier&&) noexcept;
  ~SignatureVerifier();

  // Adds the next piece of the message.
  void update(std::string_view piece);
  // The verdict on the pieces given so far, as verify_detached_signature gives it (which logs the
  // key that verifies, unless `key_note` is KeyNote::silent: for a message verified once already).
  // Call it once: the digests are spent afterwards.
  Expected<void> finish(KeyNote key_note = KeyNote::logged);

private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Why the executable's own signature is not accepted.
struct SelfVerificationFailure
{
  enum class Kind {
    signature_unreadable, // "<invocation path>.signature" cannot be read
    not_verified,         // it does not verify the executable's bytes (or those cannot be read)
  };
  Kind kind;
  std::string reason; // the detail, for the log
};

// Checks the executable at `invocation_path` (argument zero, relative to the current directory)
// against "<invocation_path>.signature" with `public_keys` (none fails the verification).
Expected<void, SelfVerificationFailure> verify_own_executable(const std::string& invocation_path,
                                                              const PublicKeys& public_keys);

} // namespace quarzel
