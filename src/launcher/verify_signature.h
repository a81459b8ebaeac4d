#pragma once

#include "authenticity/signature.h"

#include <string>

namespace quarzel {

// Answers --verify-signature for the executable at `invocation_path` (argument zero) with
// `public_keys` (none fails the verification): one line for the user, the detail of a failure in
// the log. Returns the exit status, 0 or 1.
int answer_verify_signature(const std::string& invocation_path, const PublicKeys& public_keys);

} // namespace quarzel
