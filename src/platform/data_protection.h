#pragma once

// The Windows data-protection API (CryptProtectData / CryptUnprotectData for the
// current user) as the saved last scan uses it.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::platform {

// Protects bytes so that only the same user can read them back. No extra
// entropy and no user interface, as the saved last scan asks.
class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual Result<std::string> protect(std::string_view bytes) = 0;
  // Fails for a blob that was changed or protected for another user.
  virtual Result<std::string> unprotect(std::string_view blob) = 0;
};

// The current user's data protection. Only the Linux stand-in keeps a key, in
// `key_file`; Windows' own protection needs none and ignores it.
std::unique_ptr<DataProtection> user_data_protection(std::filesystem::path key_file);

}  // namespace quillet::platform
