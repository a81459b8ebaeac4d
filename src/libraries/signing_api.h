#pragma once

// What signing needs of libcrypto beyond what verification needs (crypto_api.h): reading a private
// key and making a signature with it. Only the publisher calls these, so the bootstrap binds none
// of them; both load the one libcrypto the same way, on first use.
#include "libraries/crypto_api.h"

#include <openssl/bio.h>

namespace quarzel {

// How libcrypto asks for a key's passphrase (its pem_password_cb).
using PemPasswordCallback = int(char* buffer, int size, int rwflag, void* user);

struct SigningApi
{
  decltype(&BIO_new_mem_buf) bio_new_mem_buf;
  decltype(&BIO_free) bio_free;
  // These two are spelled out, not taken from <openssl/pem.h> and <openssl/x509.h>: on Windows those
  // headers clash with the system's wincrypt.h, which a file that includes libcurl's has seen.
  // signing_api.cpp checks them against the declarations.
  EVP_PKEY* (*pem_read_bio_private_key)(BIO*, EVP_PKEY**, PemPasswordCallback*, void*);
  decltype(&EVP_PKEY_get_base_id) pkey_get_base_id;
  decltype(&EVP_PKEY_sign_init) pkey_sign_init;
  decltype(&EVP_PKEY_sign) pkey_sign;
  int (*i2d_public_key)(const EVP_PKEY*, unsigned char**);
};

// Loads libcrypto on the first call; later calls return the same table. Throws Error("Cannot load
// <library>: <reason>") when the library or one of its functions is missing.
const SigningApi& signing_api();

} // namespace quarzel
