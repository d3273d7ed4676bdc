/*
 * Remembers which signatures have been verified so that the costly check is not repeated. Each
 * request is reduced to a digest of the signed object and the public key; a digest already in the
 * set answers at once, otherwise the caller's `verify` decides, and only a success is stored. One
 * set serves every caller in the process, guarded by a mutex.
 */
#include "platform/linux/trust/held_signatures.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace quillet::platform::trust {
namespace {

using PairKey = std::array<unsigned char, 32>;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The length goes in as eight bytes, lowest first, whatever the platform's byte order: 258 gives
// 2, 1 and six zeros.
bool add_part(EVP_MD_CTX* context, std::string_view part) {
  std::array<unsigned char, 8> length{};
  for (std::size_t i = 0; i < length.size(); ++i) {
    length[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(part.size()) >> (8 * i));
  }
  return EVP_DigestUpdate(context, length.data(), length.size()) == 1 &&
         EVP_DigestUpdate(context, part.data(), part.size()) == 1;
}

// The SHA-256 of the object's parts and of the whole public key (its algorithm and
// parameters with its bits), each with its length; none when either cannot be read.
std::optional<PairKey> pair_key(std::initializer_list<std::string_view> signed_object, X509* key_holder) {
  // Starting from null makes OpenSSL allocate the buffer, which `owned` then frees on every way
  // out.
  unsigned char* key = nullptr;
  const int key_length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(key_holder), &key);
  if (key_length <= 0) return std::nullopt;
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(
      key, [](unsigned char* bytes) { OPENSSL_free(bytes); });
  const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  for (const std::string_view part : signed_object) {
    if (!add_part(context.get(), part)) return std::nullopt;
  }
  PairKey digest{};
  unsigned int length = 0;
  if (!add_part(context.get(),
                std::string_view(reinterpret_cast<const char*>(key), static_cast<std::size_t>(key_length))) ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

class HeldSignatures {
 public:
  bool holds(std::initializer_list<std::string_view> signed_object, X509* key_holder,
             const std::function<bool()>& verify) {
    const auto key = pair_key(signed_object, key_holder);
    // Without a key nothing can be looked up or stored, so the answer is simply that of `verify`.
    if (!key) return verify();
    {
      const std::lock_guard guard(mutex_);
      if (held_.contains(*key)) return true;
    }
    // The mutex is not held here, so a slow check does not hold up other threads. Two threads may
    // verify the same pair at once; the second insert then changes nothing.
    if (!verify()) return false;
    const std::lock_guard guard(mutex_);
    // With 1024 pairs held, the next success empties the set and leaves itself as the only one;
    // dropped pairs are just verified again.
    if (held_.size() >= kMaxHeldSignatures) held_.clear();
    held_.insert(*key);
    return true;
  }

 private:
  std::mutex mutex_;
  std::set<PairKey> held_;
};

}  // namespace

bool signature_holds(std::initializer_list<std::string_view> signed_object, X509* key_holder,
                     const std::function<bool()>& verify) {
  static HeldSignatures signatures;
  return signatures.holds(signed_object, key_holder, verify);
}

}  // namespace quillet::platform::trust
