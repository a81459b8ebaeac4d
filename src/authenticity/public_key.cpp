/*
 * Turns the text or DER of an RSA public key into a key object whose libcrypto form is built late.
 * Parsing goes through the hand-written PKCS#1 reader and keeps only the accepted DER and the
 * modulus size, so it needs no libcrypto. The first request for the libcrypto key decodes that DER
 * once, and the result, null included, is shared by copies of the object. The fingerprint hashes
 * the same DER and does not need that key.
 */
#include "authenticity/public_key.h"

#include "authenticity/pkcs1_pem.h"
#include "common/text.h"
#include "libraries/crypto_api.h"
#include "platform/errors.h"

#include <array>
#include <mutex>
#include <string>

namespace quarzel {

struct PublicKey::Loaded
{
  std::once_flag once;
  EVP_PKEY* key = nullptr;

  Loaded() = default;
  Loaded(const Loaded&) = delete;
  Loaded& operator=(const Loaded&) = delete;
  ~Loaded()
  {
    // A key that was never asked for is destroyed without calling into libcrypto.
    if (key != nullptr) {
      crypto_api().pkey_free(key);
    }
  }
};

namespace {

// libcrypto gets the very DER that the start-up check accepted (never the file's text, which its
// PEM reader might read otherwise), and only when a signature is verified.
EVP_PKEY* make_key(const std::string& der)
{
  const CryptoApi& api = crypto_api();
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  const auto* const end = data + der.size();
  // The decoder moves `data` past what it consumed, so `data == end` below means no byte was left
  // over.
  RSA* rsa = api.d2i_rsa_public_key(nullptr, &data, static_cast<long>(der.size()));
  // Every byte must belong to the key, or libcrypto would hold another key than the one checked.
  EVP_PKEY* key = rsa != nullptr && data == end ? api.pkey_new() : nullptr;
  // A successful assign hands `rsa` to `key`; only on failure are both still owned here and freed
  // separately.
  if (key == nullptr || api.pkey_assign(key, EVP_PKEY_RSA, rsa) != 1) {
    api.pkey_free(key);
    api.rsa_free(rsa);
    key = nullptr;
  }
  api.clear_error();
  return key;
}

} // namespace

PublicKey PublicKey::from_pkcs1_pem(const std::string& pem)
{
  auto key = read_pkcs1_pem(pem);
  if (!key) {
    throw Error("expected a PEM-encoded PKCS#1 RSA public key (\"-----BEGIN RSA PUBLIC KEY-----\")");
  }
  return std::move(*key);
}

std::optional<PublicKey> PublicKey::read_pkcs1_pem(std::string_view pem)
{
  auto key = read_pkcs1_public_key_pem(pem);
  if (!key) {
    return std::nullopt;
  }
  return PublicKey(std::move(key->der), static_cast<int>(key->modulus_size));
}

std::optional<PublicKey> PublicKey::from_pkcs1_der(const std::string& der)
{
  auto key = read_pkcs1_public_key_der(der);
  if (!key) {
    return std::nullopt;
  }
  return PublicKey(std::move(key->der), static_cast<int>(key->modulus_size));
}

PublicKey::PublicKey(std::string der, int size)
    : m_der(std::move(der)), m_size(size), m_loaded(std::make_shared<Loaded>())
{
}

EVP_PKEY* PublicKey::get() const
{
  // If loading libcrypto throws, the flag stays unset and a later call tries again. The returned
  // pointer stays owned by `Loaded`, so callers must not free it.
  std::call_once(m_loaded->once, [this] { m_loaded->key = make_key(m_der); });
  return m_loaded->key;
}

std::string PublicKey::fingerprint() const
{
  constexpr std::size_t k_digits = 16;
  const CryptoApi& api = crypto_api();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (api.digest(m_der.data(), m_der.size(), digest.data(), &length, api.sha256(), nullptr) != 1 ||
      length * 2 < k_digits) {
    api.clear_error();
    throw Error("Cannot compute the SHA-256 of a public key");
  }
  // Each byte gives two digits, so 16 digits take the first 8 of the 32 digest bytes.
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest.data()), k_digits / 2));
}

} // namespace quarzel
