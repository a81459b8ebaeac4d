/*
 * Binds the libcrypto functions once and hands them out as one table of pointers. The first
 * crypto_api() call runs load_crypto(), which opens the library and fills each field by symbol
 * name. A missing symbol ends the load with an exception, so callers never see a half-filled
 * table.
 */
#include "libraries/crypto_api.h"

#include "common/build_config.h"
#include "platform/shared_library.h"

namespace quarzel {

namespace {

// The build found the library under this name (its SONAME on Linux).
constexpr const char* k_crypto_library = QUARZEL_CRYPTO_RUNTIME_NAME;

CryptoApi load_crypto()
{
  // The pointers outlive this local object, so the library must stay mapped after its destructor
  // has run.
  const platform::SharedLibrary library(k_crypto_library);
  CryptoApi api{};
  library.bind(api.d2i_rsa_public_key, "d2i_RSAPublicKey");
  library.bind(api.rsa_free, "RSA_free");
  library.bind(api.pkey_new, "EVP_PKEY_new");
  library.bind(api.pkey_assign, "EVP_PKEY_assign");
  library.bind(api.pkey_free, "EVP_PKEY_free");
  // Exported only from OpenSSL 3 on, like EVP_MD_get_size below, so an older libcrypto fails here
  // at load time.
  library.bind(api.pkey_ctx_new_from_pkey, "EVP_PKEY_CTX_new_from_pkey");
  library.bind(api.pkey_ctx_free, "EVP_PKEY_CTX_free");
  library.bind(api.pkey_ctx_set_rsa_padding, "EVP_PKEY_CTX_set_rsa_padding");
  library.bind(api.pkey_ctx_set_signature_md, "EVP_PKEY_CTX_set_signature_md");
  library.bind(api.pkey_verify_recover_init, "EVP_PKEY_verify_recover_init");
  library.bind(api.pkey_verify_recover, "EVP_PKEY_verify_recover");
  library.bind(api.pkey_verify_init, "EVP_PKEY_verify_init");
  library.bind(api.pkey_verify, "EVP_PKEY_verify");
  library.bind(api.digest, "EVP_Digest");
  library.bind(api.md_ctx_new, "EVP_MD_CTX_new");
  library.bind(api.md_ctx_free, "EVP_MD_CTX_free");
  library.bind(api.digest_init, "EVP_DigestInit_ex");
  library.bind(api.digest_update, "EVP_DigestUpdate");
  library.bind(api.digest_final, "EVP_DigestFinal_ex");
  library.bind(api.md_get_size, "EVP_MD_get_size");
  library.bind(api.sha224, "EVP_sha224");
  library.bind(api.sha256, "EVP_sha256");
  library.bind(api.sha384, "EVP_sha384");
  library.bind(api.sha512, "EVP_sha512");
  library.bind(api.clear_error, "ERR_clear_error");
  return api;
}

} // namespace

const CryptoApi& crypto_api()
{
  // Concurrent first callers wait for a single load; if it throws, the static stays uninitialised
  // and the next call tries again.
  static const CryptoApi api = load_crypto();
  return api;
}

} // namespace quarzel
