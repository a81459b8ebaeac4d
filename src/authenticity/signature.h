#pragma once

#include "authenticity/public_key.h"
#include "common/check_result.h"

#include <string>
#include <string_view>

namespace quarzel {

// RSASSA-PKCS1-v1_5 verification of `message` against the detached `signature`, the digest chosen
// by the DigestInfo the signature carries (SHA-224/256/384/512 only), the whole encoded block
// compared strictly. Passes when valid; otherwise the result says why (for the log).
CheckResult
verify_detached_signature(std::string_view message, std::string_view signature, const PublicKey& key);

// Answers --verify-signature for the executable at `invocation_path` (argument zero, relative to
// the current directory) with `public_key`, by default PUBLIC_KEY. Returns the exit status, 0 or 1.
int _verify_signature(const std::string& invocation_path, const PublicKey* public_key = nullptr);

} // namespace quarzel
