/*
 * Checks that PublicKey::from_pkcs1_pem reads well-formed PKCS#1 keys and throws a one-line Error
 * for other input, and that size and fingerprint depend on the key and not on the layout of its
 * file. Real keys come from the shared test pairs, while pem_of_der wraps hand-written DER for
 * encodings a key tool would not produce.
 */
#include "authenticity/public_key.h"

#include "platform/errors.h"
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

// PEM armour around hand-made DER, for the shapes no key tool writes.
std::string pem_of_der(const std::vector<unsigned char>& der)
{
  // Base64 by hand: three bytes form a 24-bit value that is cut into four 6-bit indexes, with
  // missing bytes counted as 0. For 8 bytes the last group starts at i = 6, so j = 0 to 2 give
  // characters and j = 3 (9 > 8) gives '='.
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string body;
  for (std::size_t i = 0; i < der.size(); i += 3) {
    const unsigned value =
        (der[i] << 16) | ((i + 1 < der.size() ? der[i + 1] : 0) << 8) | (i + 2 < der.size() ? der[i + 2] : 0);
    for (std::size_t j = 0; j < 4; ++j) {
      body += i + j <= der.size() ? alphabet[(value >> (18 - 6 * j)) & 0x3F] : '=';
    }
  }
  return "-----BEGIN RSA PUBLIC KEY-----\n" + body + "\n-----END RSA PUBLIC KEY-----\n";
}

// 0xC1 has its top bit set, so DER needs the 0x00 before it to keep the INTEGER positive. That
// byte is not part of the modulus size, hence 1 and not 2.
TEST(PublicKey, AcceptsTheSmallestEncodingOfAPositiveModulus)
{
  EXPECT_EQ(
      PublicKey::from_pkcs1_pem(pem_of_der({0x30, 0x07, 0x02, 0x02, 0x00, 0xC1, 0x02, 0x01, 0x03})).size(),
      1);
}

// Pins the format: the first 8 of the 32 digest bytes, as 16 lowercase hex digits.
TEST(PublicKey, FingerprintIsTheStartOfTheSha256OfItsDer)
{
  // sha256 of these nine bytes: ef0c72deb9e6eccc5fe4d9d62a786a67dd7874ef5e73f11b238f04728a7415ad
  EXPECT_EQ(PublicKey::from_pkcs1_pem(pem_of_der({0x30, 0x07, 0x02, 0x02, 0x00, 0xC1, 0x02, 0x01, 0x03}))
                .fingerprint(),
            "ef0c72deb9e6eccc");
}

TEST(PublicKey, FingerprintNamesTheKeyWhateverItsFileLooksLike)
{
  const std::string pem = test::shared_key_pair().public_pem_text();
  // Builds a text with other bytes but the same DER: blank lines in front, and white space and
  // CRLF after each line.
  std::string spread = "\n  \n";
  for (std::size_t at = 0, end = 0; at < pem.size(); at = end + 1) {
    end = pem.find('\n', at);
    spread += pem.substr(at, end - at) + " \t\r\n";
  }
  const std::string fingerprint = PublicKey::from_pkcs1_pem(pem).fingerprint();
  EXPECT_EQ(fingerprint.size(), 16U);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos) << fingerprint;
  EXPECT_EQ(PublicKey::from_pkcs1_pem(spread).fingerprint(), fingerprint);
  // Without this, a fingerprint that is the same for all keys would pass.
  EXPECT_NE(PublicKey::from_pkcs1_pem(test::other_key_pair().public_pem_text()).fingerprint(), fingerprint);
}

TEST(PublicKey, RejectsEverythingButAPkcs1PublicKeyWithOneClearLine)
{
  const auto& pair = test::shared_key_pair();
  const std::string pkcs1 = pair.public_pem_text();
  // Cuts "RSA " out of both armour lines, so a PKCS#1 body stands under the SubjectPublicKeyInfo
  // label.
  std::string spki_label = pkcs1;
  for (const std::string marker : {"BEGIN ", "END "}) {
    spki_label.replace(spki_label.find(marker + "RSA "), marker.size() + 4, marker);
  }
  std::string damaged_body = pkcs1;
  // The BEGIN line and its LF take 31 characters, so index 33 is the third of the body. Turning
  // its 'I' into 'A' changes the length byte 0x82 to 0x80, the indefinite form.
  damaged_body[33] = 'A'; // the DER's outer length
  // Cuts inside the third body line and puts the END line back, so the armour is whole and just
  // the body is short.
  const std::string truncated = pkcs1.substr(0, 200) + "\n-----END RSA PUBLIC KEY-----\n";

  struct Case
  {
    std::string label;
    std::string text;
  };
  std::string with_header = pkcs1;
  with_header.insert(with_header.find('\n') + 1, "Proc-Type: 4,ENCRYPTED\n\n");
  // In the hand-made DER, 0x81 without a leading zero reads as negative, 0x00 before 0x41 is
  // needless because the top bit is already clear, and "length beyond the data" announces 7 bytes
  // where 6 follow.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"encapsulated header", with_header},
      {"no end line", pkcs1.substr(0, pkcs1.find("-----END"))},
      {"negative modulus", pem_of_der({0x30, 0x06, 0x02, 0x01, 0x81, 0x02, 0x01, 0x03})},
      {"zero modulus", pem_of_der({0x30, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x03})},
      {"needless leading zero", pem_of_der({0x30, 0x07, 0x02, 0x02, 0x00, 0x41, 0x02, 0x01, 0x03})},
      {"long length form for a short length",
       pem_of_der({0x30, 0x81, 0x06, 0x02, 0x01, 0x41, 0x02, 0x01, 0x03})},
      {"indefinite length", pem_of_der({0x30, 0x80, 0x02, 0x01, 0x41, 0x02, 0x01, 0x03, 0x00, 0x00})},
      {"a third field", pem_of_der({0x30, 0x09, 0x02, 0x01, 0x41, 0x02, 0x01, 0x03, 0x02, 0x01, 0x01})},
      {"bytes after the sequence", pem_of_der({0x30, 0x06, 0x02, 0x01, 0x41, 0x02, 0x01, 0x03, 0x00})},
      {"length beyond the data", pem_of_der({0x30, 0x07, 0x02, 0x01, 0x41, 0x02, 0x01, 0x03})},
      {"not PEM", "hello world\n"},
      {"SubjectPublicKeyInfo label", spki_label},
      {"private key", test::read_bytes(pair.private_pem)},
      {"damaged body", damaged_body},
      {"truncated body", truncated},
      {"PKCS#1 label around SubjectPublicKeyInfo DER",
       [&] {
         // The label alone does not decide: the DER inside must be an RSAPublicKey too.
         std::string text = test::public_pem_of(pair, "SubjectPublicKeyInfo");
         // The reverse of `spki_label`: the PKCS#1 label goes around the other DER structure.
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
    // Peeking does not remove an error, so one left by this case can fail later cases too; look at
    // the first label reported.
    EXPECT_EQ(ERR_peek_error(), 0UL) << "OpenSSL errors left queued";
  }
}

} // namespace
} // namespace quarzel
