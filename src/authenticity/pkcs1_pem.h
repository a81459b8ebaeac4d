#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarzel {

// An RSA public key as PKCS#1 stores it: the DER of RSAPublicKey ::= SEQUENCE { modulus INTEGER,
// publicExponent INTEGER }.
struct Pkcs1PublicKey
{
  std::string der;
  // The modulus length in bytes: the size of every signature the key verifies.
  std::size_t modulus_size = 0;
};

// Reads the key file's text: the one rule for the key file, which start-up checks and which the
// key used for verification obeys (libcrypto is handed the DER decoded here, never the text):
// - the text holds exactly one PEM block labelled RSA PUBLIC KEY, with nothing but white space
//   (blank lines) before and after it;
// - its lines are read as libcrypto's PEM reader reads them: a line ends at LF, white space at its
//   end (space, tab, CR, VT, FF) is dropped, so CRLF lines are fine; no line is longer than 253
//   bytes before its LF;
// - the block is the line "-----BEGIN RSA PUBLIC KEY-----", then one or more lines of base64
//   (spaces and tabs inside them skipped; bits left over below the padding dropped), with no blank
//   line and no "Name: value" header, then "-----END RSA PUBLIC KEY-----";
// - the base64 holds strict DER of an RSAPublicKey with a positive modulus and exponent, and nothing
//   after it.
// libcrypto alone would also read some texts this refuses (text or other blocks around the block,
// a blank line just after the BEGIN line, a byte-order mark, other control bytes at line ends,
// BER lengths); it reads every text this accepts, as the same key. Anything else is empty.
// Checked by hand, without a cryptographic library: it runs at every start.
std::optional<Pkcs1PublicKey> read_pkcs1_public_key_pem(std::string_view pem);

// The same check for the DER alone (strict DER of an RSAPublicKey, nothing after it).
std::optional<Pkcs1PublicKey> read_pkcs1_public_key_der(std::string der);

} // namespace quarzel
