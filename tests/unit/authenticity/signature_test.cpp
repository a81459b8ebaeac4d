/*
 * Checks detached RSA signatures in both forms, verify_detached_signature over a whole message and
 * SignatureVerifier fed in pieces. One table of good, damaged and forged signatures drives both,
 * and the two must agree on the verdict and on the reason for a failure. Further tests cover large
 * messages, a second call of finish, and sets of several keys, where the log must name the key
 * that verified.
 */
#include "authenticity/signature.h"

#include "support/log_capture.h"
#include "support/signing.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {
namespace {

using test::pkcs1_block;
using test::raw_rsa_sign;
using test::sha256_digest_info;

using namespace std::string_literals;
// The s suffix keeps the bytes after the embedded NUL; a plain literal turned into a string would
// end there.
const std::string k_message = "quarzel package bytes\0\x01\x02\xff and more"s;

// One row of the table shared by the whole-message and the streamed tests. The signature is a
// callable, so it is made when a test runs the row and not when the table is built.
struct SignatureCase
{
  std::string label;
  std::function<std::string()> signature; // over k_message unless the case says otherwise
  bool valid;
};

// Works on a copy, so the caller's bytes stay as they were; at() throws when the position is out
// of range.
std::string flip_bit(std::string bytes, std::size_t at)
{
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x10);
  return bytes;
}

// The callables outlive this function, so they copy the local strings and lambdas they use. The
// key pair alone is held by reference and must live longer than the table.
std::vector<SignatureCase> cases()
{
  const auto& key = test::shared_key_pair();
  const auto signed_with = [&key](std::string digest) {
    return [&key, digest] { return test::sign_bytes(key, k_message, digest); };
  };
  const auto good = [&key] { return test::sign_bytes(key, k_message); };
  const std::string digest_info = sha256_digest_info(k_message);
  // A SHA-256 DigestInfo is 19 bytes of header followed by the 32-byte digest, 51 in all.
  const std::string digest = digest_info.substr(19);
  // Encodings that lax verifiers have accepted: each is a correctly "signed" block of the
  // modulus length, made with the private key, but not the one encoding of the message's digest.
  const auto forged = [&key](std::function<std::string()> block) {
    return [&key, block] { return raw_rsa_sign(key, block()); };
  };
  // A zero byte in front leaves the integer unchanged, so "257 bytes, same integer" can fail on
  // its length alone. The hand-built correct block shows that the forging helpers themselves
  // produce a valid signature, so the forged rows fail because of their one change.
  return {
      {"SHA-256", good, true},
      {"SHA-384", signed_with("sha384"), true},
      {"SHA-512", signed_with("sha512"), true},
      {"SHA-224", signed_with("sha224"), true},
      {"SHA-1 is broken", signed_with("sha1"), false},
      {"MD5 is broken", signed_with("md5"), false},
      {"empty", [] { return std::string(); }, false},
      {"255 bytes", [good] { return good().substr(0, 255); }, false},
      {"257 bytes", [good] { return good() + '\0'; }, false},
      {"257 bytes, same integer", [good] { return '\0' + good(); }, false},
      {"one bit flipped", [good] { return flip_bit(good(), 100); }, false},
      {"over other content", [&key] { return test::sign_bytes(key, "other content"); }, false},
      {"made with another key", [] { return test::sign_bytes(test::other_key_pair(), k_message); }, false},
      {"all zero", [] { return std::string(256, '\0'); }, false},
      {"not below the modulus", [] { return std::string(256, '\xff'); }, false},
      {"hand-built correct block", forged([=] { return pkcs1_block(digest_info, 256); }), true},
      {"bytes after the digest",
       forged([=] { return pkcs1_block(digest_info + std::string(8, '\x5a'), 256); }),
       false},
      {"non-minimal DigestInfo length",
       forged([=] {
         // Writes the outer length 0x31 in long form, 30 81 31 in place of 30 31: the same value,
         // but not the minimal encoding DER demands.
         std::string info = "\x30\x81" + digest_info.substr(1);
         return pkcs1_block(info, 256);
       }),
       false},
      {"DigestInfo without NULL parameters",
       forged([=] {
         // Dropping the two bytes 05 00 shortens the header from 19 to 17 bytes, so the outer
         // length goes from 0x31 to 0x2f and the inner one from 0x0d to 0x0b. The structure stays
         // consistent and just the NULL is absent.
         return pkcs1_block(
             std::string("\x30\x2f\x30\x0b\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x04\x20", 17) + digest,
             256);
       }),
       false},
      {"block type 2",
       forged([=] {
         // Byte 1 holds the block type, which is 1 for signatures; type 2 belongs to encryption.
         std::string block = pkcs1_block(digest_info, 256);
         block[1] = '\x02';
         return block;
       }),
       false},
      {"garbage in the padding",
       forged([=] {
         // With 51 bytes of DigestInfo, the 0xff padding fills indexes 2 to 203 of the 256-byte
         // block. A zero at 40 would look like the end of the padding to a parser that stops at
         // the first zero.
         std::string block = pkcs1_block(digest_info, 256);
         block[40] = '\x00';
         return block;
       }),
       false},
  };
}

TEST(VerifyDetachedSignature, AcceptsOnlyTheStrictEncodingOfAnAcceptedDigest)
{
  const PublicKey key = PublicKey::from_pkcs1_pem(test::shared_key_pair().public_pem_text());
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.label);
    const std::string signature = c.signature();
    const Expected<void> verdict = verify_detached_signature(k_message, signature, key);
    EXPECT_EQ(verdict.has_value(), c.valid) << verdict.error();
    // The error text must be empty exactly when the signature passes, so each refusal has to give
    // a reason.
    EXPECT_EQ(verdict.error().empty(), c.valid) << verdict.error();
    EXPECT_EQ(ERR_peek_error(), 0UL) << "OpenSSL errors left queued";
  }
}

TEST(VerifyDetachedSignature, CoversTheWholeMessage)
{
  const auto& pair = test::shared_key_pair();
  const PublicKey key = PublicKey::from_pkcs1_pem(pair.public_pem_text());
  // The 7 extra bytes keep the length off any block boundary, so the final partial block counts
  // too. The checks below drop or change just the last byte.
  const std::string big(3 * 1024 * 1024 + 7, 'q');
  const std::string signature = test::sign_bytes(pair, big);
  EXPECT_TRUE(verify_detached_signature(big, signature, key));
  EXPECT_FALSE(verify_detached_signature(big.substr(0, big.size() - 1), signature, key));
  EXPECT_FALSE(verify_detached_signature(flip_bit(big, big.size() - 1), signature, key));
  // An empty message is legitimate and has a valid signature of its own.
  EXPECT_TRUE(verify_detached_signature("", test::sign_bytes(pair, ""), key));
}

// Streams `message` through a verifier and returns its verdict. substr shortens the last piece to
// what is left, and an empty message goes straight to finish without an update. `piece_size` must
// not be 0, or the loop would not advance.
Expected<void> verify_in_pieces(std::string_view message,
                                std::string_view signature,
                                const PublicKey& key,
                                std::size_t piece_size)
{
  SignatureVerifier verifier{std::string(signature), key};
  for (std::size_t at = 0; at < message.size(); at += piece_size) {
    verifier.update(message.substr(at, piece_size));
  }
  return verifier.finish();
}

// The streamed check must give the verdict, and the reason, of the whole-message one on every
// signature, however the message is cut.
TEST(SignatureVerifier, AgreesWithTheWholeMessageCheckOnEverySignature)
{
  const PublicKey key = PublicKey::from_pkcs1_pem(test::shared_key_pair().public_pem_text());
  for (const auto& c : cases()) {
    const std::string signature = c.signature();
    const Expected<void> whole = verify_detached_signature(k_message, signature, key);
    // Single bytes, a size that does not divide the hash block, and the whole message in one
    // update.
    for (const std::size_t piece_size : {std::size_t{1}, std::size_t{7}, k_message.size()}) {
      SCOPED_TRACE(c.label + ", pieces of " + std::to_string(piece_size));
      const Expected<void> streamed = verify_in_pieces(k_message, signature, key, piece_size);
      EXPECT_EQ(streamed.has_value(), whole.has_value());
      EXPECT_EQ(streamed.error(), whole.error());
      // Agreement alone would also hold if both checks were wrong in the same way, so the table's
      // verdict is compared as well.
      EXPECT_EQ(streamed.has_value(), c.valid);
      EXPECT_EQ(ERR_peek_error(), 0UL) << "OpenSSL errors left queued";
    }
  }
}

TEST(SignatureVerifier, CoversTheWholeMessageWithEachAcceptedDigest)
{
  const auto& pair = test::shared_key_pair();
  const PublicKey key = PublicKey::from_pkcs1_pem(pair.public_pem_text());
  std::string big(3 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    // 131 * i repeats every 256 bytes, which would make all 4096-byte pieces alike. Adding i /
    // 4096 sets neighbouring pieces apart (byte 0 is 0, byte 4096 is 1), so a piece hashed twice
    // or out of turn changes the digest.
    big[i] = static_cast<char>(i * 131 + i / 4096);
  }
  // Message 0 is the one that gets signed; the others are shorter, longer, changed at the start,
  // middle or end, or empty.
  const std::vector<std::string> messages{big,
                                          big.substr(0, big.size() - 1),
                                          big + 'q',
                                          flip_bit(big, 0),
                                          flip_bit(big, big.size() / 2),
                                          flip_bit(big, big.size() - 1),
                                          ""};
  for (const std::string digest : {"sha224", "sha256", "sha384", "sha512", "sha1"}) {
    const std::string signature = test::sign_bytes(pair, big, digest);
    for (std::size_t m = 0; m < messages.size(); ++m) {
      SCOPED_TRACE(digest + ", message " + std::to_string(m));
      const Expected<void> whole = verify_detached_signature(messages[m], signature, key);
      // The download's piece size, and one that cuts across every block boundary.
      for (const std::size_t piece_size : {std::size_t{4096}, std::size_t{1000}}) {
        const Expected<void> streamed = verify_in_pieces(messages[m], signature, key, piece_size);
        EXPECT_EQ(streamed.has_value(), whole.has_value());
        EXPECT_EQ(streamed.error(), whole.error());
      }
      // SHA-1 must fail even on the message that was signed; the other digests pass on message 0
      // and on no other.
      EXPECT_EQ(whole.has_value(), m == 0 && digest != "sha1");
    }
  }
}

// The signature is over the empty message, so finish can be called without an update. It is also
// the hardest case: a hash that simply started afresh after the first verdict would match the
// signature again.
TEST(SignatureVerifier, ASecondVerdictNeverPasses)
{
  const auto& pair = test::shared_key_pair();
  const PublicKey key = PublicKey::from_pkcs1_pem(pair.public_pem_text());
  const PublicKey other = PublicKey::from_pkcs1_pem(test::other_key_pair().public_pem_text());
  // The same key twice: the second copy must not pass on the digest the first one left unspent.
  for (const PublicKeys& keys : {PublicKeys{key}, PublicKeys{other, key}, PublicKeys{key, key}}) {
    SCOPED_TRACE(keys.size());
    SignatureVerifier verifier(test::sign_bytes(pair, ""), keys);
    EXPECT_TRUE(verifier.finish());
    EXPECT_FALSE(verifier.finish());
  }
}

const std::string k_verified_with = "The signature verifies with the public key ";

// Which lines of `log` name a key that verified.
std::vector<std::string> verified_with_lines(const test::LogCapture& log)
{
  std::vector<std::string> found;
  for (const auto& line : log.lines()) {
    // rfind with position 0 looks at the start of the line alone, so this is a prefix test.
    if (line.message.rfind(k_verified_with, 0) == 0) {
      // The level goes in front so that the expected text can require "info" as well.
      found.push_back(line.level + " " + line.message);
    }
  }
  return found;
}

// A publisher moving to a new key: a signature by either installed key passes, whole or streamed,
// and the log names the key that verified it; any other key fails, and the reason names each key.
TEST(VerifyDetachedSignature, EitherInstalledKeyVerifiesAndTheLogNamesIt)
{
  const test::TestKeyPair& current = test::shared_key_pair();
  const test::TestKeyPair& next = test::other_key_pair();
  // This pair signs but is in no key set, so its signature must fail under both installed keys.
  const test::TestKeyPair& third = test::third_key_pair();
  const PublicKey current_key = PublicKey::from_pkcs1_pem(current.public_pem_text());
  const PublicKey next_key = PublicKey::from_pkcs1_pem(next.public_pem_text());
  struct Case
  {
    std::string label;
    PublicKeys keys;
    const test::TestKeyPair* signer;
    std::optional<std::string> verified_by; // the fingerprint of the key that verifies, if any
  };
  const std::vector<Case> cases = {
      {"current key, both installed", {current_key, next_key}, &current, current_key.fingerprint()},
      {"next key, both installed", {current_key, next_key}, &next, next_key.fingerprint()},
      {"third key, both installed", {current_key, next_key}, &third, std::nullopt},
      {"next key, only the current installed", {current_key}, &next, std::nullopt},
      {"no key at all", {}, &current, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string signature = test::sign_bytes(*c.signer, k_message);
    for (const bool streamed : {false, true}) {
      SCOPED_TRACE(c.label + (streamed ? ", streamed" : ", whole"));
      // A fresh capture for each run keeps the lines of earlier runs out of the comparison.
      test::LogCapture log;
      // Starts as a failure, so a verdict that was not assigned could not pass for a success.
      Expected<void> verdict = unexpected("not checked");
      if (streamed) {
        SignatureVerifier verifier(signature, c.keys);
        for (std::size_t at = 0; at < k_message.size(); at += 5) {
          verifier.update(std::string_view(k_message).substr(at, 5));
        }
        verdict = verifier.finish();
      } else {
        verdict = verify_detached_signature(k_message, signature, c.keys);
      }
      EXPECT_EQ(verdict.has_value(), c.verified_by.has_value()) << verdict.error();
      // Comparing the whole list requires exactly one such line, at level info, on success and
      // none on failure.
      EXPECT_EQ(verified_with_lines(log),
                c.verified_by ? std::vector<std::string>{"info " + k_verified_with + *c.verified_by}
                              : std::vector<std::string>{});
      // Only with several keys must the reason list each one as "key", its fingerprint and a
      // colon; for one key or none this form is not checked.
      if (!verdict && c.keys.size() > 1) {
        for (const PublicKey& key : c.keys) {
          EXPECT_NE(verdict.error().find("key " + key.fingerprint() + ": "), std::string::npos)
              << verdict.error();
        }
      }
      EXPECT_EQ(ERR_peek_error(), 0UL) << "OpenSSL errors left queued";
    }
  }
}

} // namespace
} // namespace quarzel
