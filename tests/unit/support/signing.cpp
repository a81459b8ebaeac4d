/*
 * Makes RSA keys, signatures and hand-built signature blocks with libcrypto. A key pair carries
 * only file paths, so each operation on it reads the private PEM again and needs that file to
 * exist still. Signing goes two ways: in one step from message to signature, or through a
 * DigestInfo, a padded block and the bare RSA operation, where a caller can alter what is between.
 * The pairs shared by the process live in a temporary directory that is removed at exit. Failing
 * libcrypto calls that are checked end in std::runtime_error, except that a missing EC key is
 * reported as an empty optional.
 */
#include "support/signing.h"

#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace quarzel::test {

namespace {

namespace fs = std::filesystem;

// A name part that no other test process running beside this one picks.
std::string unique_suffix()
{
  std::random_device random;
  return std::to_string(random()) + std::to_string(random());
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Empties libcrypto's per-thread error queue before throwing, so that a later check of the queue
// in the same thread does not find this failure.
[[noreturn]] void throw_crypto_failure(const std::string& what)
{
  ERR_clear_error();
  throw std::runtime_error(what + " failed");
}

Pkey read_private_key(const fs::path& pem_file)
{
  const std::string pem = read_bytes(pem_file);
  // The BIO reads straight from `pem` without copying it, so `pem` has to outlive it; declared
  // first, it is destroyed last.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  Pkey pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
  if (!pkey) {
    throw_crypto_failure("reading the private key " + pem_file.string());
  }
  return pkey;
}

// The PEM text of `pkey` in the form `selection` and `structure` name (for an RSA public key,
// "type-specific" is PKCS#1).
std::string encode_pem(const EVP_PKEY* pkey, int selection, const char* structure)
{
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(pkey, selection, "PEM", structure, nullptr), &OSSL_ENCODER_CTX_free);
  // A null `data` makes the encoder allocate the buffer itself and set `length`; the caller then
  // owns it and must release it with OPENSSL_free.
  unsigned char* data = nullptr;
  std::size_t length = 0;
  if (!encoder || OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1) {
    throw_crypto_failure("encoding a key");
  }
  std::string text(reinterpret_cast<const char*>(data), length);
  OPENSSL_free(data);
  return text;
}

// Removes the process-wide key directory when the test process ends.
struct KeyDirectory
{
  fs::path path;
  KeyDirectory()
  {
    path = fs::temp_directory_path() / ("quarzel-unit-keys-" + unique_suffix());
    fs::create_directories(path);
  }
  ~KeyDirectory()
  {
    // The overload taking an error code keeps a failed removal from throwing out of a destructor
    // at process exit.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Created on first use. The shared pairs call this while their own statics are being initialized,
// so the directory is complete before them and is destroyed after them.
const fs::path& key_directory()
{
  static const KeyDirectory directory;
  return directory.path;
}

} // namespace

TestKeyPair make_key_pair(const fs::path& dir, int bits)
{
  fs::create_directories(dir);
  TestKeyPair key{dir / "private.pem", dir / "quarzel.pubkey"};
  const Pkey pkey(EVP_RSA_gen(static_cast<unsigned>(bits)), &EVP_PKEY_free);
  if (!pkey) {
    throw_crypto_failure("generating an RSA key");
  }
  // The private file has to be written first: public_pem_of() reads it back to derive the public
  // half. Existing files of these names in `dir` are overwritten.
  write_bytes(key.private_pem, encode_pem(pkey.get(), EVP_PKEY_KEYPAIR, "PrivateKeyInfo"));
  write_bytes(key.public_pem, public_pem_of(key, "type-specific"));
  return key;
}

// Works from the private file alone; `public_pem` is never opened, so it may be missing or
// changed.
std::string public_pem_of(const TestKeyPair& key, const char* structure)
{
  const Pkey pkey = read_private_key(key.private_pem);
  return encode_pem(pkey.get(), EVP_PKEY_PUBLIC_KEY, structure);
}

// Generated on the first call; later calls return the same paths. If generation throws, the static
// stays uninitialized and the next call tries again.
const TestKeyPair& shared_key_pair()
{
  static const TestKeyPair key = make_key_pair(key_directory() / "shared");
  return key;
}

const TestKeyPair& other_key_pair()
{
  static const TestKeyPair key = make_key_pair(key_directory() / "other");
  return key;
}

const TestKeyPair& third_key_pair()
{
  static const TestKeyPair key = make_key_pair(key_directory() / "third");
  return key;
}

std::string encrypted_private_pem(const TestKeyPair& key, const std::string& passphrase)
{
  const Pkey pkey = read_private_key(key.private_pem);
  // A memory BIO grows as the PEM is written to it, so no size is needed beforehand.
  Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(),
                                            pkey.get(),
                                            EVP_aes_256_cbc(),
                                            passphrase.data(),
                                            static_cast<int>(passphrase.size()),
                                            nullptr,
                                            nullptr) != 1) {
    throw_crypto_failure("encrypting the private key");
  }
  char* data = nullptr;
  // `data` points into the BIO's own buffer: it is not freed here, and it is copied into the
  // result before `bio` goes.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::optional<std::string> ec_private_pem()
{
  const Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
  if (!pkey) {
    // Failure to generate is an expected outcome here, so it leaves no error queued and does not
    // throw. A failure to encode the key below still throws.
    ERR_clear_error();
    return std::nullopt;
  }
  return encode_pem(pkey.get(), EVP_PKEY_KEYPAIR, "PrivateKeyInfo");
}

std::string sign_file(const TestKeyPair& key, const fs::path& file, const std::string& digest)
{
  return sign_bytes(key, read_bytes(file), digest);
}

std::string sign_bytes(const TestKeyPair& key, std::string_view message, const std::string& digest)
{
  const Pkey pkey = read_private_key(key.private_pem);
  // Null for a name libcrypto does not know, which the check below turns into an exception.
  const EVP_MD* md = EVP_get_digestbyname(digest.c_str());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::size_t length = 0;
  // The first EVP_DigestSign has no output buffer and only reports the size needed; the second one
  // signs.
  if (md == nullptr || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(),
                     nullptr,
                     &length,
                     reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    throw_crypto_failure("signing with " + digest);
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(),
                     reinterpret_cast<unsigned char*>(signature.data()),
                     &length,
                     reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    throw_crypto_failure("signing with " + digest);
  }
  // The reported size is an upper bound, so the string is cut to what was really written.
  signature.resize(length);
  return signature;
}

// Without padding libcrypto accepts only a block as long as the modulus, 256 bytes for a 2048-bit
// key; another length throws. The signature has that same length, which is why the block's size
// serves for the buffer.
std::string raw_rsa_sign(const TestKeyPair& key, std::string_view block)
{
  const Pkey pkey = read_private_key(key.private_pem);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      pkey ? EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr) : nullptr, &EVP_PKEY_CTX_free);
  std::string signature(block.size(), '\0');
  std::size_t length = signature.size();
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(),
                    reinterpret_cast<unsigned char*>(signature.data()),
                    &length,
                    reinterpret_cast<const unsigned char*>(block.data()),
                    block.size()) != 1) {
    ERR_clear_error();
    throw std::runtime_error("raw RSA signing failed");
  }
  signature.resize(length);
  return signature;
}

std::string pkcs1_block(std::string_view digest_info, std::size_t length)
{
  // The 11 bytes are the three fixed ones (00, 01 and the closing 00) and the minimum of eight FF
  // bytes that PKCS#1 v1.5 asks for.
  if (digest_info.size() + 11 > length) {
    throw std::runtime_error("DigestInfo too long for the block");
  }
  // The explicit length is needed because the literal starts with a zero byte, at which a plain C
  // string would end.
  std::string block("\x00\x01", 2);
  // Fills whatever is left: a 256-byte block around a 51-byte SHA-256 DigestInfo gets 256 - 3 - 51
  // = 202 FF bytes.
  block.append(length - 3 - digest_info.size(), '\xff');
  block.push_back('\0');
  block.append(digest_info);
  return block;
}

std::string digest_info(std::string_view message, const std::string& digest)
{
  // The DER before the digest (RFC 8017, 9.2 note 1), written out here rather than taken from the
  // code under test.
  struct Algorithm
  {
    const char* name;
    const EVP_MD* (*md)();
    // Given with its length in the table, since the prefixes contain zero bytes.
    std::string_view prefix;
  };
  // clang-format off
  static const Algorithm algorithms[] = {
    {"md5", &EVP_md5, {"\x30\x20\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x05\x05\x00\x04\x10", 18}},
    {"sha1", &EVP_sha1, {"\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15}},
    {"sha224", &EVP_sha224, {"\x30\x2d\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x04\x05\x00\x04\x1c", 19}},
    {"sha256", &EVP_sha256, {"\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19}},
    {"sha384", &EVP_sha384, {"\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30", 19}},
    {"sha512", &EVP_sha512, {"\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40", 19}},
  };
  // clang-format on
  for (const Algorithm& algorithm : algorithms) {
    // Names match exactly and in lower case: "SHA256" falls through to the exception.
    if (digest == algorithm.name) {
      unsigned char bytes[EVP_MAX_MD_SIZE];
      unsigned int length = 0;
      EVP_Digest(message.data(), message.size(), bytes, &length, algorithm.md(), nullptr);
      // Prefix and digest are simply joined: for SHA-256, 19 + 32 = 51 bytes.
      return std::string(algorithm.prefix) + std::string(reinterpret_cast<const char*>(bytes), length);
    }
  }
  throw std::runtime_error("unknown digest " + digest);
}

std::string sha256_digest_info(std::string_view message)
{
  return digest_info(message, "sha256");
}

} // namespace quarzel::test
