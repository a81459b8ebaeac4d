#pragma once

#include <memory>
#include <string>

typedef struct evp_pkey_st EVP_PKEY;

namespace quarzel {

// An RSA public key, read from PEM-armoured PKCS#1 (RSAPublicKey) text.
class PublicKey
{
public:
  // Parses the key. Throws Error with one clear line when the text is not a PKCS#1 PEM RSA public key.
  static PublicKey from_pkcs1_pem(const std::string& pem);

  EVP_PKEY* get() const { return m_key.get(); }
  // The modulus length in bytes.
  int size() const;

private:
  struct Deleter
  {
    void operator()(EVP_PKEY* key) const;
  };
  explicit PublicKey(EVP_PKEY* key) : m_key(key, Deleter{}) {}
  std::shared_ptr<EVP_PKEY> m_key;
};

} // namespace quarzel
