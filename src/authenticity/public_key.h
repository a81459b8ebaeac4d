#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace quarzel {

// An RSA public key, read from PEM-armoured PKCS#1 (RSAPublicKey) text.
class PublicKey
{
public:
  // Parses the key. Throws Error with one clear line when the text is not a PKCS#1 PEM RSA public key.
  static PublicKey from_pkcs1_pem(const std::string& pem);
  // The same key, or nothing when the text is not one.
  static std::optional<PublicKey> read_pkcs1_pem(std::string_view pem);
  // The key of a DER that read_pkcs1_public_key_der accepts; nothing for any other.
  static std::optional<PublicKey> from_pkcs1_der(const std::string& der);

  // The key as libcrypto holds it, made on first use (loading libcrypto then), or null when
  // libcrypto refuses it. Throws Error when libcrypto cannot be loaded.
  EVP_PKEY* get() const;
  // The modulus length in bytes.
  int size() const { return m_size; }
  // The first 16 hex digits (lower case) of the SHA-256 of the key's DER: how the log names it.
  // Throws Error when libcrypto cannot be loaded.
  std::string fingerprint() const;

private:
  struct Loaded;
  PublicKey(std::string der, int size);

  std::string m_der;
  int m_size;
  // Shared by copies, so the key is made once whichever copy asks first.
  std::shared_ptr<Loaded> m_loaded;
};

// The keys a signature may be made with, tried in order; one that verifies is enough.
using PublicKeys = std::vector<PublicKey>;

} // namespace quarzel
