#pragma once

#include "support/files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel::test {

// An RSA key pair made with libcrypto: private.pem and the PKCS#1 public key quarzel.pubkey.
struct TestKeyPair
{
  std::filesystem::path private_pem;
  std::filesystem::path public_pem;
  std::string public_pem_text() const { return read_bytes(public_pem); }
};
TestKeyPair make_key_pair(const std::filesystem::path& dir, int bits = 2048);
// The PEM text of the pair's public key in the OpenSSL encoder structure `structure`
// ("type-specific" is PKCS#1, "SubjectPublicKeyInfo" the X.509 form).
std::string public_pem_of(const TestKeyPair& key, const char* structure);

// A 2048-bit key pair made once per test process (key generation is the slow part).
const TestKeyPair& shared_key_pair();
// A second, unrelated key pair of the same size.
const TestKeyPair& other_key_pair();
// A third one, unrelated to both.
const TestKeyPair& third_key_pair();

// The pair's private key in PEM, encrypted with `passphrase` (AES-256-CBC), as `openssl genrsa
// -aes256` writes it.
std::string encrypted_private_pem(const TestKeyPair& key, const std::string& passphrase);
// The PEM text of a fresh private key that is no RSA key (EC, P-256); nothing when this libcrypto
// was built without EC (the Windows build's is).
std::optional<std::string> ec_private_pem();

// Signs `file` as `openssl dgst -<digest> -sign` does (RSA PKCS#1 v1.5); returns the signature bytes.
std::string
sign_file(const TestKeyPair& key, const std::filesystem::path& file, const std::string& digest = "sha256");
// Signs `message` the same way.
std::string
sign_bytes(const TestKeyPair& key, std::string_view message, const std::string& digest = "sha256");

// The raw RSA private operation on `block` (RSA_NO_PADDING, so `block` has the modulus length):
// a correctly "signed" block of any content, for building malformed encodings.
std::string raw_rsa_sign(const TestKeyPair& key, std::string_view block);

// The EMSA-PKCS1-v1_5 block 00 01 FF.. 00 <digest_info> of `length` bytes.
std::string pkcs1_block(std::string_view digest_info, std::size_t length);
// The DER DigestInfo of `digest` (md5, sha1, sha224, sha256, sha384 or sha512) over `message`.
std::string digest_info(std::string_view message, const std::string& digest);
// The same for SHA-256.
std::string sha256_digest_info(std::string_view message);

} // namespace quarzel::test
