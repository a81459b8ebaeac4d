/*
 * Computes SHA-256 through the function table crypto_api() returns: the constructor starts a
 * context, update() feeds it, finish() closes it, and a refusal at one of these steps becomes an
 * Error.
 */
#include "authenticity/sha256_digest.h"

#include "common/text.h"
#include "libraries/crypto_api.h"
#include "platform/errors.h"

namespace quarzel {

struct Sha256Digest::State
{
  const CryptoApi& api;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context;
};

Sha256Digest::Sha256Digest()
{
  const CryptoApi& api = crypto_api();
  m_state = std::unique_ptr<State>(new State{api, {api.md_ctx_new(), api.md_ctx_free}});
  if (!m_state->context || api.digest_init(m_state->context.get(), api.sha256(), nullptr) != 1) {
    // Empties libcrypto's error queue, so that this failure does not surface in a later, unrelated
    // call.
    api.clear_error();
    throw Error("Cannot compute a SHA-256 digest: libcrypto refused to start one");
  }
}

// Defaulted here because destroying the unique_ptr needs State complete. A moved-from digest has
// no state left to update or finish.
Sha256Digest::Sha256Digest(Sha256Digest&&) noexcept = default;
Sha256Digest& Sha256Digest::operator=(Sha256Digest&&) noexcept = default;
Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(std::string_view piece)
{
  // An empty view may carry a null pointer and adds nothing to the digest, so it is skipped.
  if (!piece.empty() && m_state->api.digest_update(m_state->context.get(), piece.data(), piece.size()) != 1) {
    m_state->api.clear_error();
    throw Error("Cannot compute a SHA-256 digest: libcrypto failed on the way");
  }
}

Sha256 Sha256Digest::finish()
{
  Sha256 digest{};
  unsigned int length = 0;
  if (m_state->api.digest_final(m_state->context.get(), digest.data(), &length) != 1 ||
      length != digest.size()) {
    m_state->api.clear_error();
    throw Error("Cannot compute a SHA-256 digest: libcrypto failed at its end");
  }
  return digest;
}

Sha256 sha256_of(std::string_view message)
{
  Sha256Digest digest;
  digest.update(message);
  return digest.finish();
}

std::string sha256_hex(const Sha256& digest)
{
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

} // namespace quarzel
