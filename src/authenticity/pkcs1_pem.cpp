#include "authenticity/pkcs1_pem.h"

#include <array>
#include <cstdint>

namespace quarzel {

namespace {

constexpr std::string_view k_begin = "-----BEGIN ";
constexpr std::string_view k_end = "-----END ";
constexpr std::string_view k_dashes = "-----";
constexpr std::string_view k_label = "RSA PUBLIC KEY";

// Splits off the next line of `text`, without its line break (LF or CRLF).
std::string_view next_line(std::string_view& text)
{
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

// The label of an armour line such as "-----BEGIN X-----", or empty.
std::optional<std::string_view> armour_label(std::string_view line, std::string_view kind)
{
  if (line.size() < kind.size() + k_dashes.size() || !line.starts_with(kind) || !line.ends_with(k_dashes)) {
    return std::nullopt;
  }
  return line.substr(kind.size(), line.size() - kind.size() - k_dashes.size());
}

// The body of the first PEM block labelled k_label, its lines joined; empty when the first block
// has another label, headers, or no end line.
std::optional<std::string> first_block_body(std::string_view text)
{
  std::optional<std::string_view> label;
  while (!text.empty() && !label) {
    label = armour_label(next_line(text), k_begin);
  }
  if (!label || *label != k_label) {
    return std::nullopt;
  }
  std::string body;
  while (!text.empty()) {
    const std::string_view line = next_line(text);
    if (const auto end = armour_label(line, k_end)) {
      return *end == k_label ? std::optional(body) : std::nullopt;
    }
    if (line.find(':') != std::string_view::npos) {
      return std::nullopt; // an encapsulated header ("Proc-Type: ..."): encrypted or otherwise altered
    }
    body += line;
  }
  return std::nullopt;
}

std::optional<std::string> decode_base64(std::string_view text)
{
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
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
    const std::size_t value = alphabet.find(c);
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
  if (symbols % 4 != 0 || padding > 2 || (bits & ((1U << bit_count) - 1)) != 0) {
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
  const auto body = first_block_body(pem);
  const auto der = body ? decode_base64(*body) : std::nullopt;
  if (!der) {
    return std::nullopt;
  }
  DerReader outer(*der);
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
  return Pkcs1PublicKey{*der, modulus->size()};
}

} // namespace quarzel
