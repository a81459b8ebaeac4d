#pragma once

#include <memory>
#include <optional>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace quarzel {

// An RSA public key, read from PEM-armoured PKCS#1 (RSAPublicKey) text.
class PublicKey
{
public:
  // Parses the key. Throws Error with one clear line when the text is not a PKCS#1 PEM RSA public key.
  static PublicKey from_pkcs1_pem(const std::string& pem);
  // The key bundled with the bootstrap, as the start-up check accepted it; nothing before it is loaded.
  static std::optional<PublicKey> bundled();

  // The key as libcrypto holds it, made on first use (loading libcrypto then), or null when
  // libcrypto refuses it. Throws Error when libcrypto cannot be loaded.
  EVP_PKEY* get() const;
  // The modulus length in bytes.
  int size() const { return m_size; }

private:
  struct Loaded;
  PublicKey(std::string der, int size);

  std::string m_der;
  int m_size;
  // Shared by copies, so the key is made once whichever copy asks first.
  std::shared_ptr<Loaded> m_loaded;
};

} // namespace quarzel
