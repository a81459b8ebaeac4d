#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace quarzel {

// A SHA-256 digest.
using Sha256 = std::array<unsigned char, 32>;

// The SHA-256 of a message that arrives in pieces, computed by libcrypto as they come.
class Sha256Digest
{
public:
  // Throws Error when libcrypto cannot be loaded or refuses to start the digest.
  Sha256Digest();
  Sha256Digest(Sha256Digest&&) noexcept;
  Sha256Digest& operator=(Sha256Digest&&) noexcept;
  ~Sha256Digest();

  // Adds the next piece. Throws Error when libcrypto fails.
  void update(std::string_view piece);
  // The digest of the pieces given; call it once. Throws Error when libcrypto fails.
  Sha256 finish();

private:
  struct State;
  std::unique_ptr<State> m_state;
};

// The SHA-256 of `message`, whole.
Sha256 sha256_of(std::string_view message);

// The digest as 64 lower-case hex digits.
std::string sha256_hex(const Sha256& digest);

} // namespace quarzel
