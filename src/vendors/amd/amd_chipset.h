#pragma once

// The AMD chipset source's rules: which PCs it serves (an identified Ryzen 7000
// or 9000 desktop processor on Windows 10 or 11 x64), which devices are AMD
// chipset components, and the readers of AMD's B650 support page (the current
// Chipset Software bundle) and of its release notes (one published version per
// component). The check over them is in amd_chipset_source.h.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/scan/inventory.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::vendors::amd {

// The identifier the chipset offers and status rows carry.
inline constexpr std::string_view kAmdChipsetSourceId = "amd-chipset-official";
inline constexpr std::string_view kAmdChipsetSourceName = "AMD chipset components";
inline constexpr std::size_t kMaxChipsetProcessors = 128;
inline constexpr std::size_t kMaxChipsetDeviceHardwareIds = 64;
inline constexpr std::size_t kMaxProcessorNameBytes = 256;
inline constexpr std::size_t kMaxChipsetArticles = 32;
inline constexpr std::size_t kMaxChipsetArticleHeadings = 8;
inline constexpr std::size_t kMaxPackageSizeBytes = 32;
inline constexpr std::size_t kMaxReleaseHeadings = 4;
inline constexpr std::size_t kMaxProcessorTables = 8;
inline constexpr std::size_t kMaxComponentTables = 2;

inline constexpr std::string_view kChipsetScopeText =
    "This AMD chipset adapter currently supports identified Ryzen 7000 and 9000 desktop processors on Windows 10/11 "
    "x64.";
inline constexpr std::string_view kAmbiguousIdentitiesText =
    "Ambiguous device identities prevent an AMD chipset comparison";
inline constexpr std::string_view kInvalidAmdDocumentSizeText = "Invalid AMD document size";
inline constexpr std::string_view kAmdNotUtf8Text = "AMD metadata is not UTF-8";
inline constexpr std::string_view kInvalidBundleVersionText = "Invalid AMD bundle version";
inline constexpr std::string_view kInvalidReleaseDateText = "Invalid AMD release date";
inline constexpr std::string_view kInvalidSizeDescriptionText = "Invalid AMD package size description";
inline constexpr std::string_view kDownloadIdentityText = "AMD chipset download identity is missing or ambiguous";
inline constexpr std::string_view kReleaseNotesMismatchText = "AMD release notes do not match the current bundle";
inline constexpr std::string_view kListingsDisagreeText =
    "AMD operating-system listings disagree on the chipset bundle";
inline constexpr std::string_view kNoChipsetReleaseText =
    "The official AMD page did not expose a supported chipset release";
inline constexpr std::string_view kRevisionMismatchText =
    "AMD release document revision does not match the current listing";
inline constexpr std::string_view kReleaseIdentityText = "AMD release document download or license identity is missing";
inline constexpr std::string_view kComponentSectionText = "AMD component section is missing or ambiguous";
inline constexpr std::string_view kAmbiguousSupportText =
    "AMD current release does not unambiguously support this processor and OS";
inline constexpr std::string_view kUnconfirmedFamilyText = "AMD current release does not confirm this processor family";
inline constexpr std::string_view kComponentTableText = "AMD component table is missing or ambiguous";
inline constexpr std::string_view kComponentColumnsText = "AMD component table OS columns are unsupported";
inline constexpr std::string_view kComponentVersionText = "AMD component version is missing or ambiguous";
inline constexpr std::string_view kComponentOsText = "AMD component version is unsupported on this OS";

// One reviewed chipset component.
struct AmdChipsetComponent {
  // Short identifier of offer identities.
  std::string_view key;
  // As AMD's component table writes it.
  std::string_view title;
  // The Windows device class the device must have.
  std::string_view device_class;
  // Upper case.
  std::span<const std::string_view> hardware_ids;
};

inline constexpr std::array<std::string_view, 2> kGpio2Ids{"ACPI\\AMDI0030", "ACPI\\AMDI0031"};
inline constexpr std::array<std::string_view, 2> kPtGpioIds{"ACPI\\AMDIF030", "ACPI\\AMDIF031"};
inline constexpr std::array<std::string_view, 2> kSmbusIds{"PCI\\VEN_1022&DEV_780B", "PCI\\VEN_1022&DEV_790B"};
inline constexpr std::array<std::string_view, 1> kPspIds{"PCI\\VEN_1022&DEV_1649"};
inline constexpr std::array<std::string_view, 1> kVcacheIds{"ACPI\\AMDI0101"};
inline constexpr std::array<std::string_view, 1> kPpmIds{"ACPI\\AMDI0052"};

inline constexpr std::array<AmdChipsetComponent, 6> kAmdChipsetComponents{{
    {"gpio2", "AMD GPIO2 Driver", "System", kGpio2Ids},
    {"pt-gpio", "PT GPIO Driver", "System", kPtGpioIds},
    {"smbus", "AMD SMBUS Driver", "System", kSmbusIds},
    {"psp", "AMD PSP Driver", "SecurityDevices", kPspIds},
    {"vcache", "AMD 3D V-Cache Performance Optimizer Driver", "System", kVcacheIds},
    {"ppm", "AMD PPM Provisioning File Driver", "System", kPpmIds},
}};

// One supported processor family, tried in table order.
struct AmdProcessorFamily {
  // The family's row label in AMD's release notes.
  std::string_view label;
  std::string_view processor_id;
  std::span<const std::string_view> models;
};

inline constexpr std::array<std::string_view, 12> kRyzen7000Models{
    "7500F", "7600", "7600X", "7600X3D", "7700", "7700X", "7800X3D", "7900", "7900X", "7900X3D", "7950X", "7950X3D"};
inline constexpr std::array<std::string_view, 11> kRyzen9000Models{
    "9500F", "9600", "9600X", "9700F", "9700X", "9800X3D", "9850X3D", "9900X", "9900X3D", "9950X", "9950X3D"};

inline constexpr std::array<AmdProcessorFamily, 2> kAmdProcessorFamilies{{
    {"AMD Ryzen 7000 Series Desktop Processors", "ACPI\\AuthenticAMD_-_AMD64_Family_25_Model_97", kRyzen7000Models},
    {"AMD Ryzen 9000 Series processors", "ACPI\\AuthenticAMD_-_AMD64_Family_26_Model_68", kRyzen9000Models},
}};

// A supported PC: its Windows generation (0 for Windows 10, 1 for Windows 11)
// and the label of its processor family. In AMD's tables the generation's
// column is the generation plus one.
struct AmdChipsetScope {
  std::size_t windows_generation = 0;
  std::string_view family_label{};
};

// The published version of each component, in component-table order.
using AmdComponentVersions = std::array<std::string, kAmdChipsetComponents.size()>;

std::optional<AmdChipsetScope> check_amd_chipset_scope(const model::Inventory& inventory);
// The index of the device's family in kAmdProcessorFamilies.
std::optional<std::size_t> identify_amd_ryzen_processor(const model::Device& device);
// The one component hardware ID that identifies the device.
std::optional<std::string_view> match_device_pci_id(const model::Device& device, const AmdChipsetComponent& component);

// The current AMD Chipset Software bundle as AMD's support page lists it; the
// chipset check answers it only when it found the release.
struct AmdBundle {
  // An AMD version of four dot-separated decimal parts.
  std::string bundle_version{};
  std::string package_url{};
  std::string release_notes_url{};
  std::string license_url{};
  // YYYY-MM-DD as written on the page.
  std::string release_date{};
  // As written on the page, for example a number and a unit.
  std::string size_display{};

  friend bool operator==(const AmdBundle&, const AmdBundle&) = default;
  // Its compact form is hashed into the bundle's offer identity and review binding.
  static const json::RecordTable<AmdBundle> json_table;
};

Result<AmdBundle> read_amd_chipset_support_page(std::string_view page);
Result<AmdComponentVersions> read_amd_chipset_release_notes(std::string_view page, const AmdBundle& bundle,
                                                            const AmdChipsetScope& scope);

}  // namespace quillet::vendors::amd
