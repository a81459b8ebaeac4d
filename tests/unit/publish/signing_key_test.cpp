/*
 * Checks that a signing key read from PEM text produces signatures the verifier accepts, and that
 * unusable PEM text is refused with a fitting reason. Both tests draw on one shared key pair: the
 * first signs with its private half and verifies with its public half, the second derives most of
 * its bad inputs from it.
 */
#include "publish/signing_key.h"

#include "authenticity/signature.h"
#include "support/files.h"
#include "support/signing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarzel {
namespace {

// The signature is the very one `openssl dgst -sha256 -sign` makes (PKCS#1 v1.5 is deterministic),
// and the bootstrap's verifier takes it with the key's public half as quarzel.pubkey holds it.
TEST(SigningKey, SignsAsOpensslDoesAndTheBootstrapVerifies)
{
  const auto& pair = test::shared_key_pair();
  const auto key = SigningKey::from_pem(test::read_bytes(pair.private_pem));
  ASSERT_TRUE(key) << key.error();
  const std::string message = "quarzel package bytes";
  // sign() takes the SHA-256 digest, while sign_bytes() and the verifier take the message itself.
  const std::string signature = key->sign(sha256_of(message));
  EXPECT_EQ(signature, test::sign_bytes(pair, message));
  const PublicKey bundled = PublicKey::from_pkcs1_pem(pair.public_pem_text());
  EXPECT_EQ(key->public_key().fingerprint(), bundled.fingerprint());
  EXPECT_TRUE(verify_detached_signature(message, signature, bundled));
  // One added byte changes the digest, so the same signature must no longer match.
  EXPECT_FALSE(verify_detached_signature(message + ".", signature, bundled));
}

TEST(SigningKey, RefusesWhatIsNoUnencryptedRsaPrivateKey)
{
  const auto& pair = test::shared_key_pair();
  const std::string private_pem = test::read_bytes(pair.private_pem);
  struct Case
  {
    const char* label;
    std::string pem;
    const char* reason;
  };
  // Half of the private PEM keeps its BEGIN line but loses the END line, so it counts as no key at
  // all.
  std::vector<Case> cases = {
      {"empty", "", "it holds no PEM private key"},
      {"the public key", pair.public_pem_text(), "it holds no PEM private key"},
      {"cut short", private_pem.substr(0, private_pem.size() / 2), "it holds no PEM private key"},
      {"encrypted", test::encrypted_private_pem(pair, "secret"), "protected by a passphrase"},
  };
  // The EC case is added only when the helper yields a key.
  if (const auto ec = test::ec_private_pem()) {
    cases.push_back({"an EC key", *ec, "it is not an RSA key"});
  }
  for (const Case& bad : cases) {
    SCOPED_TRACE(bad.label);
    const auto key = SigningKey::from_pem(bad.pem);
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().find(bad.reason), std::string::npos) << key.error();
  }
}

} // namespace
} // namespace quarzel
