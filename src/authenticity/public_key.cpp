// The PKCS#1 routines are marked deprecated in OpenSSL 3 in favour of the decoder framework.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "authenticity/public_key.h"

#include "common/errors.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

namespace quarzel {

namespace {

constexpr const char* k_pkcs1_label = "RSA PUBLIC KEY";

struct PemBlock
{
  std::string label;
  std::string header;
  std::string der;
};

bool read_first_pem_block(const std::string& pem, PemBlock& block)
{
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
    return false;
  }
  block.label = name;
  block.header = header;
  block.der.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return true;
}

// Parsed with the PKCS#1 ASN.1 routines rather than OpenSSL 3's decoder framework: the key is
// read on every start of every run, and setting up a decoder context costs about ten times what
// the rest of the launch does. DER being canonical, re-encoding and comparing admits exactly the
// PKCS#1 form and nothing a lax parser would also take.
EVP_PKEY* decode_rsa_public_key(const std::string& der)
{
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  RSA* rsa = d2i_RSAPublicKey(nullptr, &data, static_cast<long>(der.size()));
  if (rsa == nullptr) {
    return nullptr;
  }
  unsigned char* encoded = nullptr;
  const int encoded_length = i2d_RSAPublicKey(rsa, &encoded);
  const bool canonical = encoded_length > 0 && static_cast<std::size_t>(encoded_length) == der.size() &&
                         der.compare(0, der.size(), reinterpret_cast<const char*>(encoded), der.size()) == 0;
  OPENSSL_free(encoded);
  EVP_PKEY* key = canonical ? EVP_PKEY_new() : nullptr;
  if (key == nullptr || EVP_PKEY_assign_RSA(key, rsa) != 1) {
    EVP_PKEY_free(key);
    RSA_free(rsa);
    return nullptr;
  }
  return key;
}

} // namespace

PublicKey PublicKey::from_pkcs1_pem(const std::string& pem)
{
  PemBlock block;
  EVP_PKEY* key = nullptr;
  if (read_first_pem_block(pem, block) && block.label == k_pkcs1_label && block.header.empty()) {
    key = decode_rsa_public_key(block.der);
  }
  // The queue holds OpenSSL's own account of a failure; our one line replaces it.
  ERR_clear_error();
  if (key == nullptr) {
    throw Error("expected a PEM-encoded PKCS#1 RSA public key (\"-----BEGIN RSA PUBLIC KEY-----\")");
  }
  return PublicKey(key);
}

int PublicKey::size() const
{
  return EVP_PKEY_get_size(m_key.get());
}

void PublicKey::Deleter::operator()(EVP_PKEY* key) const
{
  EVP_PKEY_free(key);
}

} // namespace quarzel
