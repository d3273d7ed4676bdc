#pragma once

// The identity of the running Windows boot, which protected records keep so
// that a later look can tell whether Windows has restarted since. Only a
// proven change counts: a missing or malformed identity never proves a restart.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::windows_services {

inline constexpr std::string_view kBootSessionUnavailableText = "Windows boot-session identity is unavailable.";
inline constexpr std::string_view kBootQueryUnavailableText = "Windows boot-session query is unavailable";
inline constexpr std::string_view kBootSessionUnsupportedText =
    "Windows did not provide a supported boot-session identity.";
inline constexpr std::string_view kBootSessionEmptyText = "Windows returned an empty boot-session identity.";

// The kernel's boot identifier as 36 lower-case characters in 8-4-4-4-12 form.
Result<std::string> read_boot_session();

// True only when both identities are canonical, non-nil and differ.
bool boot_session_changed(const std::optional<std::string>& recorded, const std::optional<std::string>& current);

}  // namespace quillet::windows_services
