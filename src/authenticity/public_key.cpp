#include "authenticity/public_key.h"

#include "common/errors.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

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

// The key's own PKCS#1 (RSAPublicKey) DER encoding.
std::string pkcs1_der(EVP_PKEY* key)
{
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "DER", "type-specific", nullptr);
  unsigned char* data = nullptr;
  std::size_t length = 0;
  std::string der;
  if (ctx != nullptr && OSSL_ENCODER_to_data(ctx, &data, &length) == 1) {
    der.assign(reinterpret_cast<const char*>(data), length);
  }
  OPENSSL_free(data);
  OSSL_ENCODER_CTX_free(ctx);
  return der;
}

// OpenSSL's decoder also takes other structures (SubjectPublicKeyInfo) under this label; DER
// being canonical, re-encoding the key and comparing admits exactly the PKCS#1 form.
EVP_PKEY* decode_rsa_public_key(const std::string& der)
{
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(
      &key, "DER", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (ctx == nullptr) {
    return nullptr;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  std::size_t length = der.size();
  bool decoded = OSSL_DECODER_from_data(ctx, &data, &length) == 1 && length == 0;
  OSSL_DECODER_CTX_free(ctx);
  if (!decoded || key == nullptr || pkcs1_der(key) != der) {
    EVP_PKEY_free(key);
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
