// The start-up key check against libcrypto's PEM reader of an RSA PUBLIC KEY. The key file holds
// exactly one PEM block labelled RSA PUBLIC KEY, nothing but white space around it, its lines read
// as libcrypto reads them, holding strict DER with a positive modulus and exponent. So: a key the
// check accepts is a file of that form, libcrypto reads the very same key from it, and libcrypto
// loads the DER the check hands over; and a file of that form whose key libcrypto reads is
// accepted, with that key.

#include "fuzz_support.h"

#include "authenticity/pkcs1_pem.h"
#include "authenticity/public_key.h"

// The PKCS#1 routines are the ones that read this very format; OpenSSL 3 marks them deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace {

using quarzel::fuzz::require;

constexpr std::string_view k_begin = "-----BEGIN RSA PUBLIC KEY-----";
constexpr std::string_view k_end = "-----END RSA PUBLIC KEY-----";

// The file's one allowed shape, seen from outside the block: white space, the block, white space.
bool is_one_block(std::string_view text)
{
  const std::string_view space = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) {
    return false;
  }
  text = text.substr(first, text.find_last_not_of(space) + 1 - first);
  return text.starts_with(k_begin) && text.ends_with(k_end) &&
         text.find("-----BEGIN", 1) == std::string_view::npos &&
         text.find("-----END") == text.size() - k_end.size();
}

// The armour lines stand alone on their lines, and every line between them is base64 (spaces and tabs
// allowed), none blank and none longer than libcrypto reads whole: the body the rule allows. libcrypto's
// reader itself stops at a line that starts with "-" and decodes what came before, which the rule refuses.
bool has_base64_body(std::string_view text)
{
  const std::size_t begin = text.find(k_begin);
  const std::size_t end = text.rfind(k_end);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
    return false;
  }
  // From the line after BEGIN's to the end of the line before END's.
  const std::size_t first = text.find('\n', begin);
  const std::size_t last_newline = text.rfind('\n', end);
  if (first == std::string_view::npos || last_newline == std::string_view::npos || last_newline <= first ||
      last_newline + 1 != end) {
    return false;
  }
  // The armour lines themselves, with nothing but white space after their text.
  const auto blank = [](std::string_view rest) {
    const std::size_t newline = rest.find('\n');
    return rest.substr(0, newline).find_first_not_of(" \t\r\v\f") == std::string_view::npos;
  };
  if (!blank(text.substr(begin + k_begin.size())) || !blank(text.substr(end + k_end.size()))) {
    return false;
  }
  for (const auto& line : quarzel::fuzz::split(text.substr(first + 1, last_newline - first - 1), '\n')) {
    const std::size_t last = line.find_last_not_of(" \t\r\v\f");
    if (last == std::string::npos || line.size() > 253) {
      return false;
    }
    for (const char c : line.substr(0, last + 1)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=' && c != ' ' &&
          c != '\t') {
        return false;
      }
    }
  }
  return true;
}

struct Freer
{
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(RSA* rsa) const { RSA_free(rsa); }
  void operator()(void* data) const { OPENSSL_free(data); }
};

// The DER of the key libcrypto's reader takes from the text, re-encoded (so strict), or nothing.
std::optional<std::string> libcrypto_key(const std::string& text)
{
  std::unique_ptr<BIO, Freer> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  std::unique_ptr<RSA, Freer> rsa(PEM_read_bio_RSAPublicKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!rsa) {
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  const int length = i2d_RSAPublicKey(rsa.get(), &der);
  std::unique_ptr<void, Freer> owned(der);
  require(length > 0, "libcrypto encodes a key it read");
  return std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
}

// What libcrypto's reader decodes from the text's first RSA PUBLIC KEY block, headers or not.
std::optional<std::string> libcrypto_block(const std::string& text)
{
  std::unique_ptr<BIO, Freer> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  const int read = PEM_read_bio(bio.get(), &name, &header, &data, &length);
  ERR_clear_error();
  std::unique_ptr<void, Freer> owned_name(name);
  std::unique_ptr<void, Freer> owned_header(header);
  std::unique_ptr<void, Freer> owned_data(data);
  if (read != 1 || std::string_view(name) != "RSA PUBLIC KEY" || *header != '\0') {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

// Both numbers above zero.
bool is_positive_key(std::string_view der)
{
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<RSA, Freer> rsa(d2i_RSAPublicKey(nullptr, &bytes, static_cast<long>(der.size())));
  ERR_clear_error();
  if (!rsa) {
    return false;
  }
  const BIGNUM* modulus = RSA_get0_n(rsa.get());
  const BIGNUM* exponent = RSA_get0_e(rsa.get());
  return !BN_is_negative(modulus) && !BN_is_zero(modulus) && !BN_is_negative(exponent) &&
         !BN_is_zero(exponent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text = quarzel::fuzz::text_of(data, size);
  const auto checked = quarzel::read_pkcs1_public_key_pem(text);
  const auto libcrypto = libcrypto_key(text);
  if (checked) {
    require(is_one_block(text), "the check accepts one block with only white space around it");
    require(libcrypto.has_value(), "libcrypto reads every key the check accepts");
    require(checked->der == *libcrypto, "libcrypto reads the very key the check accepted");
    const quarzel::PublicKey key = quarzel::PublicKey::from_pkcs1_pem(text);
    require(key.get() != nullptr, "libcrypto loads the key the check hands over");
    require(static_cast<std::size_t>(key.size()) == checked->modulus_size, "the key has its modulus's size");
    return 0;
  }
  // Refused: libcrypto must not find a strictly encoded, usable key in a file of the one form.
  if (libcrypto && is_one_block(text) && has_base64_body(text) && libcrypto_block(text) == *libcrypto &&
      is_positive_key(*libcrypto)) {
    require(false, "the check accepts a key libcrypto reads from a file of the one form");
  }
  return 0;
}
