#pragma once

// The kernel's record of the running boot: NtQuerySystemInformation, looked
// up by name in the ntdll.dll the process already has loaded, asked for the
// system boot environment information.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

namespace quillet::platform {

inline constexpr std::uint32_t kSystemBootEnvironmentInformation = 90;
// Boot identifier (a GUID, 16 bytes), firmware type (32 bits), 4 bytes of
// padding, boot flags (64 bits).
inline constexpr std::size_t kBootEnvironmentBytes = 32;

enum class BootQueryGap {
  // GetModuleHandleW found no loaded ntdll.dll.
  ntdll_not_loaded,
  // GetProcAddress found no NtQuerySystemInformation.
  query_not_exported,
};

struct BootEnvironmentAnswer {
  // The NTSTATUS of the call; 0 is success.
  std::int32_t status = 0;
  std::uint32_t returned_length = 0;
  // The buffer as the call left it, zero-filled before.
  std::array<std::uint8_t, kBootEnvironmentBytes> record{};
};

[[nodiscard]] std::expected<BootEnvironmentAnswer, BootQueryGap> query_boot_environment();

// GetTickCount64: the milliseconds since Windows started.
[[nodiscard]] std::uint64_t milliseconds_since_boot();

}  // namespace quillet::platform
