#include "authenticity/signature.h"

#include "common/logging.h"
#include "libraries/crypto_api.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarzel {

namespace {

using Bytes = std::vector<unsigned char>;

// The DER prefix of each accepted DigestInfo (RFC 8017, 9.2 note 1): the whole DigestInfo is the
// prefix followed by the digest. MD5 and SHA-1 are left out on purpose: OpenSSL would still
// verify them, but they no longer protect against forged packages.
struct DigestAlgorithm
{
  Bytes der_prefix;
  decltype(&EVP_sha256) CryptoApi::*md;
};

// clang-format off
const std::array<DigestAlgorithm, 4>& accepted_algorithms()
{
  static const std::array<DigestAlgorithm, 4> algorithms{{
    {{0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c},
     &CryptoApi::sha224},
    {{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20},
     &CryptoApi::sha256},
    {{0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30},
     &CryptoApi::sha384},
    {{0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40},
     &CryptoApi::sha512},
  }};
  return algorithms;
}
// clang-format on

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

PkeyCtx pkcs1_context(const CryptoApi& api, const PublicKey& key)
{
  return PkeyCtx(api.pkey_ctx_new_from_pkey(nullptr, key.get(), nullptr), api.pkey_ctx_free);
}

const unsigned char* bytes(std::string_view text)
{
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Only tells which digest the signer named. The recovered block is never the verdict: that is
// OpenSSL rebuilding the whole encoding for this digest and comparing it (`pkcs1_verify`).
const EVP_MD* named_digest(const CryptoApi& api, std::string_view signature, const PublicKey& key)
{
  PkeyCtx ctx = pkcs1_context(api, key);
  Bytes digest_info(signature.size());
  std::size_t length = digest_info.size();
  if (!ctx || api.pkey_verify_recover_init(ctx.get()) != 1 ||
      api.pkey_ctx_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      api.pkey_verify_recover(ctx.get(), digest_info.data(), &length, bytes(signature), signature.size()) !=
          1) {
    return nullptr;
  }
  digest_info.resize(length);
  for (const DigestAlgorithm& algorithm : accepted_algorithms()) {
    const EVP_MD* md = (api.*algorithm.md)();
    const auto prefix_length = algorithm.der_prefix.size();
    if (digest_info.size() == prefix_length + static_cast<std::size_t>(api.md_get_size(md)) &&
        std::equal(algorithm.der_prefix.begin(), algorithm.der_prefix.end(), digest_info.begin())) {
      return md;
    }
  }
  return nullptr;
}

std::optional<Bytes> digest_of(const CryptoApi& api, std::string_view message, const EVP_MD* md)
{
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (api.digest(message.data(), message.size(), digest.data(), &length, md, nullptr) != 1) {
    return std::nullopt;
  }
  digest.resize(length);
  return digest;
}

bool pkcs1_verify(const CryptoApi& api,
                  const Bytes& digest,
                  const EVP_MD* md,
                  std::string_view signature,
                  const PublicKey& key)
{
  PkeyCtx ctx = pkcs1_context(api, key);
  return ctx && api.pkey_verify_init(ctx.get()) == 1 &&
         api.pkey_ctx_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         api.pkey_ctx_set_signature_md(ctx.get(), md) == 1 &&
         api.pkey_verify(ctx.get(), bytes(signature), signature.size(), digest.data(), digest.size()) == 1;
}

// What is known before the message is read: the digest the signature names, or why the signature
// cannot verify any message with this key.
struct DigestChoice
{
  const EVP_MD* md;
  Expected<void> unusable;
};

DigestChoice choose_digest(const CryptoApi& api, std::string_view signature, const PublicKey& key)
{
  if (key.size() <= 0 || key.get() == nullptr) {
    return {nullptr, unexpected("no public key")};
  }
  if (signature.size() != static_cast<std::size_t>(key.size())) {
    return {nullptr,
            unexpected("the signature has " + std::to_string(signature.size()) + " bytes; the key needs " +
                       std::to_string(key.size()))};
  }
  const EVP_MD* md = named_digest(api, signature, key);
  if (md == nullptr) {
    return {
        nullptr,
        unexpected("the signature names no accepted digest algorithm (SHA-224, SHA-256, SHA-384, SHA-512)")};
  }
  return {md, Expected<void>()};
}

Expected<void> verdict_on(const CryptoApi& api,
                          const std::optional<Bytes>& digest,
                          const EVP_MD* md,
                          std::string_view signature,
                          const PublicKey& key)
{
  if (!digest) {
    return unexpected("the digest could not be computed");
  }
  if (!pkcs1_verify(api, *digest, md, signature, key)) {
    return unexpected("the signature does not match the content");
  }
  return Expected<void>();
}

Expected<void>
check(const CryptoApi& api, std::string_view message, std::string_view signature, const PublicKey& key)
{
  const DigestChoice choice = choose_digest(api, signature, key);
  if (choice.md == nullptr) {
    return choice.unusable;
  }
  return verdict_on(api, digest_of(api, message, choice.md), choice.md, signature, key);
}

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The one place that tries the keys: `verdict_with(i)` checks with keys[i]. The first key that
// verifies wins and is named in the log, so that a publisher moving to a new key can see which
// one its packages are verified with. Each failing key's reason is kept when there are several.
template <typename VerdictWith>
Expected<void>
with_any_key(const PublicKeys& keys, VerdictWith verdict_with, KeyNote key_note = KeyNote::logged)
{
  if (keys.empty()) {
    return unexpected("no public key");
  }
  std::string reasons;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Expected<void> verdict = verdict_with(i);
    if (verdict) {
      if (key_note == KeyNote::logged) {
        QLOG_INFO("The signature verifies with the public key {}", keys[i].fingerprint());
      }
      return verdict;
    }
    if (keys.size() == 1) {
      return verdict;
    }
    reasons += (reasons.empty() ? "key " : "; key ") + keys[i].fingerprint() + ": " + verdict.error();
  }
  return unexpected(reasons);
}

} // namespace

Expected<void>
verify_detached_signature(std::string_view message, std::string_view signature, const PublicKeys& keys)
{
  const CryptoApi& api = crypto_api();
  Expected<void> verdict =
      with_any_key(keys, [&](std::size_t i) { return check(api, message, signature, keys[i]); });
  // A bad signature leaves OpenSSL's account of it queued; it must not surface elsewhere.
  api.clear_error();
  return verdict;
}

Expected<void>
verify_detached_signature(std::string_view message, std::string_view signature, const PublicKey& key)
{
  return verify_detached_signature(message, signature, PublicKeys{key});
}

namespace {

// One key's part in a streamed verification: the digest the signature names under that key, and
// that digest as the pieces come.
struct Candidate
{
  DigestChoice choice;
  MdCtx digest;
  // Set once hashing has failed: the digest is then unknown, whatever follows.
  bool digest_failed = false;
};

Candidate candidate_for(const CryptoApi& api, std::string_view signature, const PublicKey& key)
{
  DigestChoice choice = choose_digest(api, signature, key);
  MdCtx digest(nullptr, api.md_ctx_free);
  bool failed = false;
  if (choice.md != nullptr) {
    digest.reset(api.md_ctx_new());
    failed = !digest || api.digest_init(digest.get(), choice.md, nullptr) != 1;
  }
  return Candidate{std::move(choice), std::move(digest), failed};
}

Expected<void> candidate_verdict(const CryptoApi& api,
                                 Candidate& candidate,
                                 std::string_view signature,
                                 const PublicKey& key)
{
  if (candidate.choice.md == nullptr) {
    return candidate.choice.unusable;
  }
  std::optional<Bytes> digest;
  if (!candidate.digest_failed) {
    Bytes value(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (api.digest_final(candidate.digest.get(), value.data(), &length) == 1) {
      value.resize(length);
      digest = std::move(value);
    }
  }
  candidate.digest_failed = true;
  return verdict_on(api, digest, candidate.choice.md, signature, key);
}

} // namespace

struct SignatureVerifier::State
{
  const CryptoApi& api;
  std::string signature;
  PublicKeys keys;
  std::vector<Candidate> candidates; // one a key, in the keys' order
};

SignatureVerifier::SignatureVerifier(std::string signature, const PublicKeys& keys)
{
  const CryptoApi& api = crypto_api();
  std::vector<Candidate> candidates;
  for (const PublicKey& key : keys) {
    candidates.push_back(candidate_for(api, signature, key));
  }
  m_state = std::unique_ptr<State>(new State{api, std::move(signature), keys, std::move(candidates)});
  api.clear_error();
}

SignatureVerifier::SignatureVerifier(std::string signature, const PublicKey& key)
    : SignatureVerifier(std::move(signature), PublicKeys{key})
{
}

SignatureVerifier::SignatureVerifier(SignatureVerifier&&) noexcept = default;
SignatureVerifier& SignatureVerifier::operator=(SignatureVerifier&&) noexcept = default;
SignatureVerifier::~SignatureVerifier() = default;

void SignatureVerifier::update(std::string_view piece)
{
  State& state = *m_state;
  for (Candidate& candidate : state.candidates) {
    // A key under which the signature cannot verify anything fails whatever the message: hashing
    // for it is wasted.
    if (candidate.choice.md == nullptr || candidate.digest_failed || piece.empty()) {
      continue;
    }
    candidate.digest_failed =
        state.api.digest_update(candidate.digest.get(), piece.data(), piece.size()) != 1;
  }
}

Expected<void> SignatureVerifier::finish(KeyNote key_note)
{
  State& state = *m_state;
  Expected<void> verdict = with_any_key(
      state.keys,
      [&state](std::size_t i) {
        return candidate_verdict(state.api, state.candidates[i], state.signature, state.keys[i]);
      },
      key_note);
  // Every context is spent, also those of keys not reached: a second finish() must not pass on an
  // empty message's digest.
  for (Candidate& candidate : state.candidates) {
    candidate.digest_failed = true;
  }
  state.api.clear_error();
  return verdict;
}

} // namespace quarzel
