#pragma once

// The Linux stand-in of the data-protection API, which tests and fuzz targets use
// directly to place its key file and read its blob layout.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/data_protection.h"

namespace quillet::platform {

// The Linux stand-in: AES-256-GCM under a per-user 32-byte key kept in a key
// file of mode 0600, created on first use (exclusively, never through a link)
// and refused when it is not a regular file of this user that only this user can
// read. Each blob is the 4-byte header "QDP" and version 1 (also authenticated),
// a fresh random 12-byte nonce, the ciphertext and the 16-byte tag.
class KeyFileDataProtection final : public DataProtection {
 public:
  static constexpr std::size_t kKeyBytes = 32;
  static constexpr std::size_t kNonceBytes = 12;
  static constexpr std::size_t kTagBytes = 16;
  static constexpr std::string_view kHeader{"QDP\x01", 4};

  explicit KeyFileDataProtection(std::filesystem::path key_file);
  ~KeyFileDataProtection() override;
  KeyFileDataProtection(const KeyFileDataProtection&) = delete;
  KeyFileDataProtection& operator=(const KeyFileDataProtection&) = delete;

  Result<std::string> protect(std::string_view bytes) override;
  Result<std::string> unprotect(std::string_view blob) override;

 private:
  using Key = std::array<std::uint8_t, kKeyBytes>;
  // The key, read or created once and then kept.
  Result<Key> key();

  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<Key> key_;
};

// The texts of the stand-in's failures.
inline constexpr std::string_view kProtectionKeyUnavailablePrefix = "The data-protection key could not be used: ";
inline constexpr std::string_view kProtectionKeyNotPrivateText =
    "The data-protection key file is not a private file of this user.";
inline constexpr std::string_view kProtectedDataUnreadableText =
    "The protected data was changed or was protected for another user.";
inline constexpr std::string_view kProtectionFailedText = "The data could not be protected.";

}  // namespace quillet::platform
