#include "authenticity/public_key.h"

#include "common/errors.h"
#include "support/signing.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <string>
#include <vector>

namespace quarzel {
namespace {

TEST(PublicKey, ReadsAPkcs1PemKey)
{
  const auto& pair = test::shared_key_pair();
  const std::string pem = pair.public_pem_text();
  ASSERT_EQ(pem.size(), 426U); // the size of an installed 2048-bit key file
  PublicKey key = PublicKey::from_pkcs1_pem(pem);
  EXPECT_NE(key.get(), nullptr);
  EXPECT_EQ(key.size(), 256);
}

TEST(PublicKey, RejectsEverythingButAPkcs1PublicKeyWithOneClearLine)
{
  const auto& pair = test::shared_key_pair();
  const std::string pkcs1 = pair.public_pem_text();
  std::string spki_label = pkcs1;
  for (const std::string marker : {"BEGIN ", "END "}) {
    spki_label.replace(spki_label.find(marker + "RSA "), marker.size() + 4, marker);
  }
  std::string damaged_body = pkcs1;
  damaged_body[33] = 'A'; // the DER's outer length
  const std::string truncated = pkcs1.substr(0, 200) + "\n-----END RSA PUBLIC KEY-----\n";

  struct Case
  {
    std::string label;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not PEM", "hello world\n"},
      {"SubjectPublicKeyInfo label", spki_label},
      {"private key", test::read_bytes(pair.private_pem)},
      {"damaged body", damaged_body},
      {"truncated body", truncated},
      {"PKCS#1 label around SubjectPublicKeyInfo DER",
       [&] {
         // The label alone does not decide: the DER inside must be an RSAPublicKey too.
         test::run_command("openssl rsa -in '" + pair.private_pem.string() + "' -pubout -out '" +
                           pair.private_pem.string() + ".spki' 2>/dev/null");
         std::string text = test::read_bytes(pair.private_pem.string() + ".spki");
         for (const std::string marker : {"BEGIN ", "END "}) {
           text.replace(text.find(marker), marker.size(), marker + "RSA ");
         }
         return text;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      PublicKey::from_pkcs1_pem(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("PKCS#1 RSA public key"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ERR_peek_error(), 0UL) << "OpenSSL errors left queued";
  }
}

} // namespace
} // namespace quarzel
