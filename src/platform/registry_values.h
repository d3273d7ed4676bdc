#pragma once

// Values of the Windows registry as RegGetValueW reads them, from either hive the
// program looks in and either registry view. On Linux they come from the
// machine root's registry store: HKEY_CURRENT_USER's keys beside
// HKEY_LOCAL_MACHINE's, and the 32-bit view of "Software" under
// "Software\WOW6432Node", where Windows redirects it.

#include <cstdint>
#include <span>
#include <string_view>

namespace quillet::platform {

enum class RegistryRoot { local_machine, current_user };
// RRF_SUBKEY_WOW6464KEY or RRF_SUBKEY_WOW6432KEY.
enum class RegistryView { native, wow32 };

// REG_ value types.
inline constexpr std::uint32_t kRegistrySz = 1;
inline constexpr std::uint32_t kRegistryExpandSz = 2;
inline constexpr std::uint32_t kRegistryBinary = 3;
inline constexpr std::uint32_t kRegistryDword = 4;
inline constexpr std::uint32_t kRegistryMultiSz = 7;
inline constexpr std::uint32_t kRegistryQword = 11;

// The Windows errors these calls answer.
inline constexpr std::uint32_t kRegistryFileNotFound = 2;
inline constexpr std::uint32_t kRegistryInvalidData = 13;
inline constexpr std::uint32_t kRegistryMoreData = 234;
inline constexpr std::uint32_t kRegistryUnsupportedType = 1630;

// RegGetValueW with RRF_NOEXPAND, allowing only `allowed_type`, into `data`: 0,
// or a Windows error. `size` is the size of the value in bytes (a REG_SZ gains
// its terminating NUL when stored without one); a buffer too small answers
// ERROR_MORE_DATA; a value of another type ERROR_UNSUPPORTED_TYPE. An empty
// value name is the key's default value.
std::uint32_t get_registry_value(RegistryRoot root, RegistryView view, std::string_view subkey,
                                 std::string_view value_name, std::uint32_t allowed_type, std::span<std::uint8_t> data,
                                 std::uint32_t& size);

}  // namespace quillet::platform
