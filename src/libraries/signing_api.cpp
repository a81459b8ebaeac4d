/*
 * Binds the libcrypto functions for reading a private key and signing into a table built once,
 * after checking at compile time that the hand-written pointer types match OpenSSL's own
 * declarations.
 */
#include "libraries/signing_api.h"

#include "common/build_config.h"
#include "platform/shared_library.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <type_traits>

namespace quarzel {

namespace {

// decltype on the member yields its declared pointer type without needing an object; a differing
// signature stops the build instead of causing a call through the wrong type.
static_assert(
    std::is_same_v<decltype(SigningApi::pem_read_bio_private_key), decltype(&PEM_read_bio_PrivateKey)>);
static_assert(std::is_same_v<decltype(SigningApi::i2d_public_key), decltype(&i2d_PublicKey)>);

SigningApi load_signing()
{
  const platform::SharedLibrary library(QUARZEL_CRYPTO_RUNTIME_NAME);
  SigningApi api{};
  library.bind(api.bio_new_mem_buf, "BIO_new_mem_buf");
  library.bind(api.bio_free, "BIO_free");
  library.bind(api.pem_read_bio_private_key, "PEM_read_bio_PrivateKey");
  library.bind(api.pkey_get_base_id, "EVP_PKEY_get_base_id");
  library.bind(api.pkey_sign_init, "EVP_PKEY_sign_init");
  library.bind(api.pkey_sign, "EVP_PKEY_sign");
  library.bind(api.i2d_public_key, "i2d_PublicKey");
  return api;
}

} // namespace

const SigningApi& signing_api()
{
  static const SigningApi api = load_signing();
  return api;
}

} // namespace quarzel
