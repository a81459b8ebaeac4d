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

// Reads the first PEM block of `pem` when it is labelled "RSA PUBLIC KEY", carries no headers and
// holds strict DER of an RSAPublicKey with a positive modulus and exponent. Anything else is empty.
// Checked by hand, without a cryptographic library: it runs at every start.
std::optional<Pkcs1PublicKey> read_pkcs1_public_key_pem(std::string_view pem);

} // namespace quarzel
