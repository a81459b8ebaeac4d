#pragma once

// What signing needs of libcrypto beyond what verification needs (crypto_api.h): reading a private
// key and making a signature with it. Only the publisher calls these, so the bootstrap binds none
// of them; both load the one libcrypto the same way, on first use.
#include "libraries/crypto_api.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace quarzel {

struct SigningApi
{
  decltype(&BIO_new_mem_buf) bio_new_mem_buf;
  decltype(&BIO_free) bio_free;
  decltype(&PEM_read_bio_PrivateKey) pem_read_bio_private_key;
  decltype(&EVP_PKEY_get_base_id) pkey_get_base_id;
  decltype(&EVP_PKEY_sign_init) pkey_sign_init;
  decltype(&EVP_PKEY_sign) pkey_sign;
  decltype(&i2d_PublicKey) i2d_public_key;
};

// Loads libcrypto on the first call; later calls return the same table. Throws Error("Cannot load
// <library>: <reason>") when the library or one of its functions is missing.
const SigningApi& signing_api();

} // namespace quarzel
