#pragma once

// How each excludable source forms the identifiers of its offers. A saved
// exclusion is valid only for a listed source and an identifier of its form;
// the identity rules that check it know no source by name, only these forms.
// The rows of the driver sources repeat what their registrations say, since the
// records are read below the sources; a test of the application holds the two
// to each other, so a new driver source adds one row here beside its identifier.

#include <array>
#include <span>
#include <string_view>

#include "model/scan/update_search.h"

namespace quillet::model::update_source {

enum class UpdateIdForm {
  // A Windows Update key: "wu:<update GUID>:<revision>".
  WindowsUpdateKey,
  // One of `prefixes` followed by 64 lower-case hexadecimal digits.
  DigestAfterPrefix,
  // `prefixes[0]`, a version of four decimal parts, ':' and one of `components`.
  VersionedComponent,
  // "oem:" and up to 96 letters, digits, '-' and '_'.
  ManufacturerItem,
};

struct UpdateIdGrammar {
  std::string_view source{};
  UpdateIdForm form = UpdateIdForm::DigestAfterPrefix;
  std::span<const std::string_view> prefixes{};
  std::span<const std::string_view> components{};
};

inline constexpr std::array<std::string_view, 2> kIntelUpdatePrefixes{"vendor:intel:", "vendor:intel-ethernet:"};
inline constexpr std::array<std::string_view, 1> kNvidiaUpdatePrefixes{"vendor:nvidia:"};
inline constexpr std::array<std::string_view, 1> kAmdGraphicsUpdatePrefixes{"vendor:amd-graphics:"};
inline constexpr std::array<std::string_view, 1> kAmdChipsetUpdatePrefixes{"amdchipset:"};
inline constexpr std::array<std::string_view, 6> kAmdChipsetComponents{"psp",   "ppm",    "gpio2",
                                                                       "smbus", "vcache", "pt-gpio"};
inline constexpr std::array<std::string_view, 2> kMsiRealtekUpdatePrefixes{"msi-realtek:audio:", "msi-realtek:lan:"};

inline constexpr auto kExcludableSources = std::to_array<UpdateIdGrammar>({
    {kWindowsUpdate, UpdateIdForm::WindowsUpdateKey},
    {kIntelOfficial, UpdateIdForm::DigestAfterPrefix, kIntelUpdatePrefixes},
    {kNvidiaOfficial, UpdateIdForm::DigestAfterPrefix, kNvidiaUpdatePrefixes},
    {kAmdGraphicsOfficial, UpdateIdForm::DigestAfterPrefix, kAmdGraphicsUpdatePrefixes},
    {kAmdChipsetOfficial, UpdateIdForm::VersionedComponent, kAmdChipsetUpdatePrefixes, kAmdChipsetComponents},
    {kMsiRealtekOfficial, UpdateIdForm::DigestAfterPrefix, kMsiRealtekUpdatePrefixes},
    {kManufacturerCatalog, UpdateIdForm::ManufacturerItem},
});

// The driver sources are the rows whose identifiers begin with a prefix of the
// source's own; each has its own reviewed download.
constexpr bool is_driver_source(std::string_view source) {
  for (const UpdateIdGrammar& grammar : kExcludableSources) {
    if (grammar.source == source) return !grammar.prefixes.empty();
  }
  return false;
}

}  // namespace quillet::model::update_source
