#pragma once

// The program's own reader of driver INF files. It never asks Windows' setup
// functions: it accepts a small, fully bounded subset of the INF language and
// either refuses with one short fixed phrase (callers put it inside their own
// sentence) or answers what the INF says about its version, catalog, provider
// and class, and which present devices of the target PC its models cover.
// The text layer is the shared INF lexer; the [Version] rules are here, and
// the Models stage is the models reader, which this reading composes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/scan/inventory.h"

namespace quillet::catalog_readers {

inline constexpr std::size_t kMaxInfProviderBytes = 512;
inline constexpr std::size_t kMaxInfCatalogNameBytes = 128;
inline constexpr std::uint32_t kMinInfTargetBuild = 10'240;
inline constexpr unsigned kMinDriverVerYear = 1960;
inline constexpr unsigned kMaxDriverVerYear = 2100;

inline constexpr std::string_view kInfSignatureText = "Unsupported INF signature header";
inline constexpr std::string_view kInfDriverVersionText = "Invalid INF driver version";
inline constexpr std::string_view kInfDriverVerDateText = "Invalid INF DriverVer date";

struct InfSummary {
  std::string driver_version{};
  // Year as written, then the month and day in two digits: 2023-07-04.
  std::string driver_date{};
  std::string catalog_file{};
  std::string provider{};
  std::string setup_class{};
  // The admitted primary hardware IDs in upper case, ordered by bytes, without repeats.
  std::vector<std::string> model_ids{};
  // Inventory device identifiers as written, ordered by bytes, without repeats.
  std::vector<std::string> covered_devices{};
  std::vector<std::string> older_same_provider_devices{};
  std::vector<std::string> other_provider_devices{};

  friend bool operator==(const InfSummary&, const InfSummary&) = default;
};

// The whole reading against the target PC; no side effects, no file access.
Result<InfSummary> read_inf(std::string_view bytes, const model::Inventory& inventory);

}  // namespace quillet::catalog_readers
