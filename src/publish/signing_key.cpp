/*
 * Turns PEM text into a usable RSA key and signs SHA-256 digests with it through function tables
 * for libcrypto. Loading runs in one direction: parse the private key, check that it is RSA,
 * derive the public half, and only then build the object, so a constructed key has both halves.
 * Bad input comes back as a reason, while a failure during signing throws. Both paths empty
 * libcrypto's error queue before they report, so later calls don't meet stale entries.
 */
#include "publish/signing_key.h"

#include "libraries/signing_api.h"
#include "platform/errors.h"

#include <limits>
#include <vector>

namespace quarzel {

// Sole owner of the libcrypto key. It can't be copied, since two owners would free the same
// pointer; copies of a SigningKey share one Held instead, and the last to go frees the key.
struct SigningKey::Held
{
  EVP_PKEY* key = nullptr;

  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { crypto_api().pkey_free(key); }
};

namespace {

// libcrypto asks for a passphrase when the key is encrypted; without this it would prompt on the
// terminal. It gets none, and the caller learns that one was asked for.
int refuse_passphrase(char*, int, int, void* asked)
{
  *static_cast<bool*>(asked) = true;
  return -1;
}

EVP_PKEY* read_private_key(const SigningApi& signing, const std::string& pem, bool& passphrase_asked)
{
  // The BIO takes its length as an int, and a negative one means "measure up to the NUL":
  // 2147483648 bytes would wrap to -2147483648.
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  BIO* text = signing.bio_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (text == nullptr) {
    return nullptr;
  }
  EVP_PKEY* key = signing.pem_read_bio_private_key(text, nullptr, refuse_passphrase, &passphrase_asked);
  // The BIO only reads from `pem` without copying it, and the parsed key doesn't depend on either,
  // so it can go now, even when parsing failed.
  signing.bio_free(text);
  return key;
}

// The public half as PKCS#1 DER: the form quarzel.pubkey holds, so that the key verifies exactly
// as a bootstrap's does.
std::optional<PublicKey> public_half(const SigningApi& signing, EVP_PKEY* key)
{
  // With no output buffer, the call only reports the length needed.
  const int length = signing.i2d_public_key(key, nullptr);
  if (length <= 0) {
    return std::nullopt;
  }
  std::string der(static_cast<std::size_t>(length), '\0');
  // The encoder advances the pointer it is given past what it wrote, so it gets this separate one.
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (signing.i2d_public_key(key, &out) != length) {
    return std::nullopt;
  }
  return PublicKey::from_pkcs1_der(der);
}

} // namespace

SigningKey::SigningKey(std::shared_ptr<Held> held, PublicKey public_key)
    : m_held(std::move(held)), m_public_key(std::move(public_key))
{
}

Expected<SigningKey> SigningKey::from_pem(const std::string& pem)
{
  const CryptoApi& api = crypto_api();
  const SigningApi& signing = signing_api();
  bool passphrase_asked = false;
  auto held = std::make_shared<Held>();
  // Stored in its owner at once, so that each early return below frees it.
  held->key = read_private_key(signing, pem, passphrase_asked);
  api.clear_error();
  if (held->key == nullptr) {
    return unexpected(std::string(passphrase_asked ? "it is protected by a passphrase, which quarzel-publish "
                                                     "does not ask for: give it the key unencrypted"
                                                   : "it holds no PEM private key"));
  }
  if (signing.pkey_get_base_id(held->key) != EVP_PKEY_RSA) {
    return unexpected(std::string("it is not an RSA key"));
  }
  auto public_key = public_half(signing, held->key);
  api.clear_error();
  if (!public_key) {
    return unexpected(std::string("its public half cannot be read"));
  }
  return SigningKey(std::move(held), std::move(*public_key));
}

std::string SigningKey::sign(const Sha256& digest) const
{
  const CryptoApi& api = crypto_api();
  const SigningApi& signing = signing_api();
  const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
      api.pkey_ctx_new_from_pkey(nullptr, m_held->key, nullptr), api.pkey_ctx_free);
  std::string signature(static_cast<std::size_t>(m_public_key.size()), '\0');
  // Goes in as the room available and comes out as the bytes written, which the final resize uses.
  std::size_t length = signature.size();
  // With the digest named, the padding encloses it in its DigestInfo, as `openssl dgst -sign` does.
  const bool made = context && signing.pkey_sign_init(context.get()) == 1 &&
                    api.pkey_ctx_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
                    api.pkey_ctx_set_signature_md(context.get(), api.sha256()) == 1 &&
                    signing.pkey_sign(context.get(),
                                      reinterpret_cast<unsigned char*>(signature.data()),
                                      &length,
                                      digest.data(),
                                      digest.size()) == 1;
  api.clear_error();
  if (!made) {
    throw Error("libcrypto could not make a signature with the key");
  }
  signature.resize(length);
  return signature;
}

} // namespace quarzel
