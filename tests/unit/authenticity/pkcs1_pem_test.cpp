/*
 * Checks which texts read_pkcs1_public_key_pem takes for a key file and which it refuses. Variants
 * of a generated key are made by splitting its PEM text into lines, editing them and joining them
 * again. For an accepted variant the DER must equal what libcrypto's own PEM reader finds in the
 * same text, so the two cannot settle on different keys; a refused one must come back empty.
 */
#include "authenticity/pkcs1_pem.h"

#include "support/signing.h"

#include <gtest/gtest.h>

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <optional>
#include <string>
#include <vector>

namespace quarzel {
namespace {

// The DER of the key that libcrypto's PEM reader finds in `text`, or empty when it finds none.
std::optional<std::string> libcrypto_key_der(const std::string& text)
{
  // The BIO reads straight from `text` without copying it, so it must not outlive the string.
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  RSA* rsa = PEM_read_bio_RSAPublicKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  // A failed read leaves its errors in the thread's queue, where a later check would find them.
  ERR_clear_error();
  if (rsa == nullptr) {
    return std::nullopt;
  }
  // A null `der` makes i2d_RSAPublicKey allocate the buffer, so the bytes are copied out before
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int size = i2d_RSAPublicKey(rsa, &der);
  std::string result(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  RSA_free(rsa);
  return result;
}

// Splits at LF and drops it, but keeps a CR. `text` must end with LF: `end + 1` is the next start
// only when an LF was found.
std::vector<std::string> lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The last line gets `end` too, so joined(lines_of(pem)) gives `pem` back.
std::string joined(const std::vector<std::string>& lines, const std::string& end = "\n")
{
  std::string text;
  for (const auto& line : lines) {
    text += line + end;
  }
  return text;
}

// The key file's lines with `extra` inserted before line `at`.
std::string with_line(const std::string& pem, std::size_t at, const std::string& extra)
{
  auto lines = lines_of(pem);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), extra);
  return joined(lines);
}

// The same key with its base64 text wrapped at `width` and `indent` before each body line.
std::string rewrapped(const std::string& pem, std::size_t width, const std::string& indent = "")
{
  const auto lines = lines_of(pem);
  std::string body;
  // Leaves out the BEGIN and END lines. The 360 base64 characters of a 2048-bit key make four
  // lines of 76 and one of 56, or a single line at width 400.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    body += lines[i];
  }
  std::vector<std::string> out{lines.front()};
  for (std::size_t i = 0; i < body.size(); i += width) {
    out.push_back(indent + body.substr(i, width));
  }
  out.push_back(lines.back());
  return joined(out);
}

TEST(Pkcs1Pem, OneBlockWithWhiteSpaceAroundIsTheKeyLibcryptoReadsToo)
{
  const std::string first = test::shared_key_pair().public_pem_text();
  const std::string second = test::other_key_pair().public_pem_text();
  auto trailing = lines_of(first);
  for (auto& line : trailing) {
    line += " \t";
  }
  auto crlf = lines_of(first);
  const std::vector<std::pair<std::string, std::string>> accepted{
      {"as written by the key tool", first},
      {"CRLF lines", joined(crlf, "\r\n")},
      {"white space at the end of every line", joined(trailing)},
      {"blank lines around", "\n \t\n" + first + "\r\n\n   \n"},
      {"no LF at the end", first.substr(0, first.size() - 1)},
      {"lines of 76", rewrapped(first, 76)},
      {"indented lines", rewrapped(first, 64, "  ")},
  };
  for (const auto& [label, text] : accepted) {
    SCOPED_TRACE(label);
    const auto key = read_pkcs1_public_key_pem(text);
    // Ends the test here on a refusal, since the next checks dereference `key`.
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->modulus_size, 256U);
    EXPECT_EQ(libcrypto_key_der(text), key->der);
  }

  // Trailing white space on the BEGIN line is accepted above, so here it is the second key that
  // must cause the refusal. The 250 blanks stretch the 30-character BEGIN line to 280.
  std::string begin_with_space = first;
  begin_with_space.insert(begin_with_space.find('\n'), " ");
  std::string begin_with_long_blank = first;
  begin_with_long_blank.insert(begin_with_long_blank.find('\n'), std::string(250, ' '));
  const std::vector<std::pair<std::string, std::string>> refused{
      // Skipped by the old check (which then read the second key), honoured by libcrypto.
      {"BEGIN line with trailing white space, then a second key", begin_with_space + second},
      {"two blocks", first + second},
      {"a blank line in the base64 body", with_line(first, 3, "")},
      {"a line of white space in the base64 body", with_line(first, 3, " \t")},
      {"a blank line after the BEGIN line", with_line(first, 1, "")},
      {"text before", "the bootstrap's key\n" + first},
      {"text after", first + "end\n"},
      {"another block before", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + first},
      {"indented BEGIN line", " " + first},
      {"byte-order mark", "\xEF\xBB\xBF" + first},
      {"a NUL byte after the block", first + std::string(1, '\0')},
      {"a header line", with_line(first, 1, "Comment: ours")},
      {"a line too long for libcrypto to read whole", begin_with_long_blank},
      {"the body on one line", rewrapped(first, 400)},
      {"a CR inside a line",
       [&] {
         // Puts the CR in the middle of a body line, unlike the CRLF case, where it stands
         // directly before the LF.
         auto lines = lines_of(first);
         lines[2].insert(10, "\r");
         return joined(lines);
       }()},
  };
  for (const auto& [label, text] : refused) {
    SCOPED_TRACE(label);
    EXPECT_FALSE(read_pkcs1_public_key_pem(text).has_value());
  }
}

} // namespace
} // namespace quarzel
