#pragma once

// The narrow INF check of the Micro-Star archives: before a package is offered,
// its base INF must be a Realtek LAN or audio driver for 64-bit Windows, and
// only what the offer needs is taken from it. Anything else is refused with a
// sentence. It reads the general INF reader's field lookups, not its limits or
// its policy: a Realtek package is judged by Realtek's own layout.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "candidates/driver_version.h"

namespace quillet::vendors::msi {

inline constexpr std::size_t kMaxMsiInfManufacturers = 16;
inline constexpr std::size_t kMinMsiManufacturerPieces = 2;
inline constexpr std::size_t kMaxMsiManufacturerPieces = 32;
inline constexpr std::size_t kMaxMsiModelsSections = 32;
inline constexpr std::size_t kMinMsiModelFields = 2;
inline constexpr std::size_t kMaxMsiModelFields = 3;
inline constexpr std::size_t kMinMsiHardwareIdBytes = 8;
inline constexpr std::size_t kMaxMsiHardwareIdBytes = 512;
inline constexpr std::size_t kMaxMsiHardwareIds = 16'384;
inline constexpr std::size_t kMaxMsiCatalogNameBytes = 128;
inline constexpr std::uint32_t kMinMsiModelsBuild = 14'310;
inline constexpr unsigned kMinMsiDriverYear = 2000;
inline constexpr unsigned kMaxMsiDriverYear = 2100;

inline constexpr std::string_view kMsiInfSectionLimitText = "INF section limit exceeded";
inline constexpr std::string_view kMsiInfProviderText = "Unexpected INF provider";
inline constexpr std::string_view kMsiInfClassText = "Unsupported Realtek base driver class";
inline constexpr std::string_view kMsiInfCatalogText = "Unsafe INF catalog name";
inline constexpr std::string_view kMsiInfHardwareIdText = "Unsupported INF hardware identifier";
inline constexpr std::string_view kMsiInfOsDecorationText = "Unsupported INF Models operating-system decoration";

struct MsiInfSummary {
  std::string version{};
  // Year as written, then the month and day in two digits: 2024-05-07.
  std::string driver_date{};
  std::string catalog_name{};
  std::string driver_class{};
  // Upper case, ordered by bytes, without repeats.
  std::vector<std::string> hardware_ids{};

  friend bool operator==(const MsiInfSummary&, const MsiInfSummary&) = default;
};

struct MsiModelsNotApplicable {
  friend bool operator==(const MsiModelsNotApplicable&, const MsiModelsNotApplicable&) = default;
};
struct MsiModelsMinimumBuild {
  std::uint32_t build = 0;
  friend bool operator==(const MsiModelsMinimumBuild&, const MsiModelsMinimumBuild&) = default;
};
using MsiModelsDecoration = std::variant<MsiModelsNotApplicable, MsiModelsMinimumBuild>;

// The four-part driver version the Micro-Star rules compare, at most 27 bytes.
inline std::optional<candidates::DriverVersion> parse_msi_driver_version(std::string_view text) {
  return candidates::parse_driver_version(text);
}

Result<MsiInfSummary> check_msi_inf(std::string_view bytes, std::uint32_t build);

Result<MsiModelsDecoration> check_msi_models_decoration(std::string_view decoration, std::uint32_t build);

}  // namespace quillet::vendors::msi
