#pragma once

// The types and constants only: the functions come through crypto_api(), as the executable does
// not link libcrypto (a launch that runs an installed client verifies nothing, and mapping the
// library cost more than the rest of the launch).
//
// The PKCS#1 routines are marked deprecated in OpenSSL 3 in favour of the decoder framework, which
// costs far more for one key.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace quarzel {

// The libcrypto functions signature verification uses, bound from the library at run time.
struct CryptoApi
{
  decltype(&d2i_RSAPublicKey) d2i_rsa_public_key;
  decltype(&RSA_free) rsa_free;
  decltype(&EVP_PKEY_new) pkey_new;
  decltype(&EVP_PKEY_assign) pkey_assign;
  decltype(&EVP_PKEY_free) pkey_free;
  decltype(&EVP_PKEY_CTX_new_from_pkey) pkey_ctx_new_from_pkey;
  decltype(&EVP_PKEY_CTX_free) pkey_ctx_free;
  decltype(&EVP_PKEY_CTX_set_rsa_padding) pkey_ctx_set_rsa_padding;
  decltype(&EVP_PKEY_CTX_set_signature_md) pkey_ctx_set_signature_md;
  decltype(&EVP_PKEY_verify_recover_init) pkey_verify_recover_init;
  decltype(&EVP_PKEY_verify_recover) pkey_verify_recover;
  decltype(&EVP_PKEY_verify_init) pkey_verify_init;
  decltype(&EVP_PKEY_verify) pkey_verify;
  decltype(&EVP_Digest) digest;
  decltype(&EVP_MD_CTX_new) md_ctx_new;
  decltype(&EVP_MD_CTX_free) md_ctx_free;
  decltype(&EVP_DigestInit_ex) digest_init;
  decltype(&EVP_DigestUpdate) digest_update;
  decltype(&EVP_DigestFinal_ex) digest_final;
  decltype(&EVP_MD_get_size) md_get_size;
  decltype(&EVP_sha224) sha224;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_sha384) sha384;
  decltype(&EVP_sha512) sha512;
  decltype(&ERR_clear_error) clear_error;
};

// Loads libcrypto on the first call; later calls return the same table. Throws Error("Cannot load
// <library>: <reason>") when the library or one of its functions is missing.
const CryptoApi& crypto_api();

} // namespace quarzel
