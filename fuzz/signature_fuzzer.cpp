// Signature verification with a key made for the run. Random bytes never verify, as a signature
// nor as the block the signer encoded; a correct block verifies only for SHA-224/256/384/512, and
// any change to it makes it fail. The input's first byte picks the case, the second the digest,
// the rest gives the bytes (or the changes: position and XOR mask, three bytes each).

#include "fuzz_support.h"

#include "authenticity/signature.h"
#include "support/signing.h"

#include <array>

namespace {

using quarzel::fuzz::require;

constexpr std::string_view k_message = "quarzel-1.2.27-linux_x86_64.zip, as downloaded";

struct Digest
{
  const char* name;
  bool accepted;
};
constexpr std::array<Digest, 6> k_digests{{{"md5", false},
                                           {"sha1", false},
                                           {"sha224", true},
                                           {"sha256", true},
                                           {"sha384", true},
                                           {"sha512", true}}};

const quarzel::test::TestKeyPair& key_pair()
{
  return quarzel::test::shared_key_pair();
}

const quarzel::PublicKey& public_key()
{
  static const quarzel::PublicKey key = quarzel::PublicKey::from_pkcs1_pem(key_pair().public_pem_text());
  return key;
}

bool verifies(std::string_view signature)
{
  return quarzel::verify_detached_signature(k_message, signature, public_key()).has_value();
}

// The correct block for a digest, of the key's length.
std::string correct_block(const Digest& digest)
{
  return quarzel::test::pkcs1_block(quarzel::test::digest_info(k_message, digest.name),
                                    static_cast<std::size_t>(public_key().size()));
}

// Signs a block of any content; a leading zero keeps it below the modulus.
std::string sign_block(std::string block)
{
  block.resize(static_cast<std::size_t>(public_key().size()), '\0');
  block[0] = '\0';
  return quarzel::test::raw_rsa_sign(key_pair(), block);
}

bool is_correct_block(const std::string& block)
{
  for (const Digest& digest : k_digests) {
    if (digest.accepted && block == correct_block(digest)) {
      return true;
    }
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size < 2) {
    return 0;
  }
  const Digest& digest = k_digests[data[1] % k_digests.size()];
  const std::string bytes = quarzel::fuzz::text_of(data + 2, size - 2);
  const auto key_size = static_cast<std::size_t>(public_key().size());
  switch (data[0] % 3) {
  case 0: {
    require(!verifies(bytes), "random bytes never verify");
    std::string full = bytes;
    full.resize(key_size, '\0');
    require(!verifies(full), "random bytes of a signature's length never verify");
    break;
  }
  case 1: {
    std::string block = bytes;
    block.resize(key_size, '\0');
    block[0] = '\0';
    require(verifies(sign_block(block)) == is_correct_block(block), "only a correct block verifies");
    break;
  }
  default: {
    const std::string correct = correct_block(digest);
    std::string block = correct;
    for (std::size_t at = 0; at + 3 <= bytes.size(); at += 3) {
      const std::size_t position =
          (static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1])) % key_size;
      block[position] = static_cast<char>(block[position] ^ bytes[at + 2]);
    }
    block[0] = '\0';
    require(verifies(sign_block(block)) == (digest.accepted && block == correct),
            "a correct block verifies only for an accepted digest, and only unchanged");
    break;
  }
  }
  return 0;
}
