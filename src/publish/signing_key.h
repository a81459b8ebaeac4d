#pragma once

#include "authenticity/public_key.h"
#include "authenticity/sha256_digest.h"
#include "platform/expected.h"

#include <memory>
#include <string>

namespace quarzel {

// The publisher's RSA private key, held by libcrypto, and its public half.
class SigningKey
{
public:
  // The key a PEM text holds: an unencrypted RSA private key, "PRIVATE KEY" (PKCS#8, what
  // `openssl genrsa` writes) or "RSA PRIVATE KEY" (PKCS#1). Otherwise why not; the reason never
  // quotes the text. Throws Error when libcrypto cannot be loaded.
  static Expected<SigningKey> from_pem(const std::string& pem);

  // The RSASSA-PKCS1-v1_5 signature, with SHA-256, of the message whose SHA-256 is `digest`: the
  // bytes `openssl dgst -sha256 -sign` writes for it. Throws Error when libcrypto fails.
  std::string sign(const Sha256& digest) const;

  // The public half, as a bootstrap that carries it as quarzel.pubkey holds it.
  const PublicKey& public_key() const { return m_public_key; }

private:
  struct Held;
  SigningKey(std::shared_ptr<Held> held, PublicKey public_key);

  std::shared_ptr<Held> m_held;
  PublicKey m_public_key;
};

} // namespace quarzel
