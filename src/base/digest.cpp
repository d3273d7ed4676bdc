#include "base/digest.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace quillet::base {
namespace {

// Each algorithm is fetched once: OpenSSL otherwise looks it up in its
// providers on every digest, which costs more than hashing a short text. A
// failed fetch answers null, which the digest's start then refuses.
const EVP_MD* message_digest(DigestAlgorithm algorithm) {
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  switch (algorithm) {
    case DigestAlgorithm::sha1: return sha1;
    case DigestAlgorithm::sha256: return sha256;
    case DigestAlgorithm::sha512: return sha512;
  }
  std::abort();
}

// OpenSSL fails here only when it cannot allocate or its provider is missing:
// a digest computed from a broken library must never be mistaken for a real one.
void require(int ok) {
  if (ok != 1) std::abort();
}

// Two digits a byte into `out`, which has room for them.
void write_lower_hex(std::string_view bytes, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0F];
  }
}

std::string digest_hex(DigestAlgorithm algorithm, std::string_view bytes) {
  Hasher hasher(algorithm);
  hasher.update(bytes);
  return hasher.finish_hex();
}

}  // namespace

struct Hasher::State {
  EVP_MD_CTX* context = nullptr;
  const EVP_MD* digest = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Hasher::Hasher(DigestAlgorithm algorithm) : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr) std::abort();
  state_->digest = message_digest(algorithm);
  require(EVP_DigestInit_ex(state_->context, state_->digest, nullptr));
}

Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view bytes) { require(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size())); }

std::string Hasher::current_hex() const {
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  if (copy == nullptr) std::abort();
  require(EVP_MD_CTX_copy_ex(copy, state_->context));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(copy, digest, &length));
  EVP_MD_CTX_free(copy);
  return to_lower_hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string Hasher::finish_hex() { return finish_prefixed_hex({}); }

std::string Hasher::finish_prefixed_hex(std::string_view prefix) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(state_->context, digest, &length));
  std::string text(prefix.size() + std::size_t{length} * 2, '\0');
  prefix.copy(text.data(), prefix.size());
  write_lower_hex(std::string_view(reinterpret_cast<const char*>(digest), length), text.data() + prefix.size());
  return text;
}

void Hasher::restart() { require(EVP_DigestInit_ex2(state_->context, state_->digest, nullptr)); }

std::string sha1_hex(std::string_view bytes) { return digest_hex(DigestAlgorithm::sha1, bytes); }
std::string sha256_hex(std::string_view bytes) { return digest_hex(DigestAlgorithm::sha256, bytes); }
std::string sha512_hex(std::string_view bytes) { return digest_hex(DigestAlgorithm::sha512, bytes); }

std::string to_lower_hex(std::string_view bytes) {
  // Sized once and written in place: appending a character at a time costs a
  // capacity check per digit.
  std::string text(bytes.size() * 2, '\0');
  write_lower_hex(bytes, text.data());
  return text;
}

}  // namespace quillet::base
