#pragma once

// The refusals of the INF reader, word for word as the tests compare them.
// Not part of the public interface: only the reader and its tests include this.

#include <string_view>

namespace quillet::catalog_readers {

inline constexpr std::string_view kInfAmbiguousDeviceText = "Ambiguous present-device identity in inventory";
inline constexpr std::string_view kInfTargetOsText = "Unsupported target OS";
inline constexpr std::string_view kInfTargetArchitectureText = "Unsupported target architecture";
inline constexpr std::string_view kInfProviderText = "Invalid provider";
inline constexpr std::string_view kInfComputeAcceleratorText =
    "Unsupported compute accelerator target, provider or setup class";
inline constexpr std::string_view kInfBaseClassText = "Unsupported base-driver class";
inline constexpr std::string_view kInfDecorationText = "Unsupported package/catalog decoration";
inline constexpr std::string_view kInfCatalogNameText = "Unsafe catalog basename";
inline constexpr std::string_view kInfCalendarDateText = "Invalid calendar date";

}  // namespace quillet::catalog_readers
