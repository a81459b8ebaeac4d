#include "authenticity/pkcs1_pem.h"

#include <array>
#include <cstdint>

namespace quarzel {

namespace {

constexpr std::string_view k_begin_line = "-----BEGIN RSA PUBLIC KEY-----";
constexpr std::string_view k_end_line = "-----END RSA PUBLIC KEY-----";
constexpr std::string_view k_base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// libcrypto skips spaces and tabs inside the base64 text.
constexpr std::string_view k_body_characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t";
// libcrypto reads a line in pieces of 254 bytes at most, and a piece that holds only white space
// reads as a blank line: one that ends the BEGIN line switches it to other rules for the body.
constexpr std::size_t k_longest_line = 253;

// Splits off the next line of `text`, without its LF.
std::string_view next_line(std::string_view& text)
{
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// libcrypto drops the white space at the end of every line it reads (a CR of a CRLF among it).
std::string_view without_trailing_blanks(std::string_view line)
{
  const std::size_t last = line.find_last_not_of(" \t\r\v\f");
  return line.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// The base64 text of the one block of the key file, its lines joined; empty when the text breaks
// the layout rule of the header.
std::optional<std::string> block_body(std::string_view text)
{
  enum class Place { before, inside, after };
  Place place = Place::before;
  std::string body;
  while (!text.empty()) {
    const std::string_view raw = next_line(text);
    if (raw.size() > k_longest_line) {
      return std::nullopt;
    }
    const std::string_view line = without_trailing_blanks(raw);
    if (place == Place::inside && line == k_end_line && !body.empty()) {
      place = Place::after;
    } else if (place == Place::inside) {
      // A blank line would end libcrypto's header part, a "Name: value" line is a header, and an
      // armour line inside is another block: each reads differently there, so none is allowed.
      if (line.empty() || line.find_first_not_of(k_body_characters) != std::string_view::npos) {
        return std::nullopt;
      }
      body += line;
    } else if (place == Place::before && line == k_begin_line) {
      place = Place::inside;
    } else if (!line.empty()) {
      return std::nullopt; // text before the BEGIN line or after the END line
    }
  }
  if (place != Place::after) {
    return std::nullopt;
  }
  return body;
}

std::optional<std::string> decode_base64(std::string_view text)
{
  std::string out;
  std::uint32_t bits = 0;
  int bit_count = 0;
  std::size_t padding = 0;
  std::size_t symbols = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t') {
      continue;
    }
    ++symbols;
    if (c == '=') {
      ++padding;
      continue;
    }
    const std::size_t value = k_base64.find(c);
    if (value == std::string_view::npos || padding > 0) {
      return std::nullopt; // not base64, or data after the padding
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // Bits left over below the padding are dropped, as libcrypto drops them: they change no byte.
  if (symbols % 4 != 0 || padding > 2) {
    return std::nullopt;
  }
  return out;
}

// A cursor over DER: each read takes one element of the expected tag and returns its content.
class DerReader
{
public:
  explicit DerReader(std::string_view der) : m_rest(der) {}

  bool at_end() const { return m_rest.empty(); }

  std::optional<std::string_view> read(std::uint8_t tag)
  {
    if (m_rest.size() < 2 || static_cast<std::uint8_t>(m_rest[0]) != tag) {
      return std::nullopt;
    }
    const auto length = read_length();
    if (!length || *length > m_rest.size()) {
      return std::nullopt;
    }
    const std::string_view content = m_rest.substr(0, *length);
    m_rest.remove_prefix(*length);
    return content;
  }

private:
  // The length octets after the tag, in their one minimal form (no indefinite length).
  std::optional<std::size_t> read_length()
  {
    const auto first = static_cast<std::uint8_t>(m_rest[1]);
    m_rest.remove_prefix(2);
    if (first < 0x80) {
      return first;
    }
    const std::size_t octets = first & 0x7F;
    if (octets == 0 || octets > 4 || octets > m_rest.size() || m_rest[0] == '\0') {
      return std::nullopt;
    }
    std::size_t length = 0;
    for (std::size_t i = 0; i < octets; ++i) {
      length = (length << 8) | static_cast<std::uint8_t>(m_rest[i]);
    }
    m_rest.remove_prefix(octets);
    if (length < 0x80) {
      return std::nullopt; // the short form was required
    }
    return length;
  }

  std::string_view m_rest;
};

// The magnitude of a positive INTEGER in its minimal encoding, or empty.
std::optional<std::string_view> positive_integer(std::optional<std::string_view> content)
{
  if (!content || content->empty() || (static_cast<std::uint8_t>((*content)[0]) & 0x80) != 0) {
    return std::nullopt; // missing, empty or negative
  }
  std::string_view magnitude = *content;
  if (magnitude[0] == '\0') {
    if (magnitude.size() == 1 || (static_cast<std::uint8_t>(magnitude[1]) & 0x80) == 0) {
      return std::nullopt; // zero, or a needless leading zero octet
    }
    magnitude.remove_prefix(1);
  }
  return magnitude;
}

} // namespace

std::optional<Pkcs1PublicKey> read_pkcs1_public_key_pem(std::string_view pem)
{
  const auto body = block_body(pem);
  auto der = body ? decode_base64(*body) : std::nullopt;
  if (!der) {
    return std::nullopt;
  }
  return read_pkcs1_public_key_der(std::move(*der));
}

std::optional<Pkcs1PublicKey> read_pkcs1_public_key_der(std::string der)
{
  DerReader outer(der);
  const auto sequence = outer.read(0x30);
  if (!sequence || !outer.at_end()) {
    return std::nullopt;
  }
  DerReader fields(*sequence);
  const auto modulus = positive_integer(fields.read(0x02));
  const auto exponent = positive_integer(fields.read(0x02));
  if (!modulus || !exponent || !fields.at_end()) {
    return std::nullopt;
  }
  const std::size_t modulus_size = modulus->size();
  return Pkcs1PublicKey{std::move(der), modulus_size};
}

} // namespace quarzel
