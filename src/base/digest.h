#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::base {

enum class DigestAlgorithm { sha1, sha256, sha512 };

inline constexpr std::size_t kSha256HexLength = 64;

// Lower-case hexadecimal digests of whole byte strings.
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string sha512_hex(std::string_view bytes);

// A streamed digest for data that arrives in pieces (downloads, large files).
class Hasher {
 public:
  explicit Hasher(DigestAlgorithm algorithm);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  void update(std::string_view bytes);
  // Lower-case hexadecimal; the hasher cannot be updated afterwards.
  std::string finish_hex();
  // The same after `prefix`, made as one string for callers that name things
  // by a prefixed digest.
  std::string finish_prefixed_hex(std::string_view prefix);
  // The digest of the bytes so far, from a copy of the state: the hasher itself
  // goes on, as a resumable download needs for each checkpoint it saves.
  std::string current_hex() const;
  // Starts a new digest of the same algorithm, for callers that hash many short
  // texts: setting up a hasher costs more than hashing a few dozen bytes.
  void restart();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string to_lower_hex(std::string_view bytes);

}  // namespace quillet::base
