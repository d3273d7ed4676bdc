#pragma once

// The offline inventory document built from this PC's inventory and read back
// on another PC. Reading applies every rule of building again and recomputes the
// configuration digest, so a document is trusted no further than a fresh export.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/catalog/offline_inventory.h"
#include "model/scan/inventory.h"

namespace quillet::offline {

inline constexpr std::size_t kMaxInventoryDevices = 4'096;
inline constexpr std::size_t kMaxDeviceHardwareIds = 64;
inline constexpr std::size_t kMaxTotalHardwareIds = 16'384;
inline constexpr std::size_t kMaxOfflineInventoryBytes = 2'097'152;

// Largest texts, in UTF-8 bytes before trimming.
inline constexpr std::size_t kMaxTargetTextBytes = 512;
inline constexpr std::size_t kMaxArchitectureBytes = 32;
inline constexpr std::size_t kMaxDeviceNameBytes = 1'024;
inline constexpr std::size_t kMaxDeviceClassBytes = 128;
inline constexpr std::size_t kMaxDeviceManufacturerBytes = 512;
inline constexpr std::size_t kMaxInstalledVersionBytes = 128;
inline constexpr std::size_t kMaxInstalledProviderBytes = 512;
inline constexpr std::size_t kMaxApplicationVersionBytes = 64;
inline constexpr std::size_t kMaxNoticeBytes = 2'048;

inline constexpr std::string_view kScanTimeOrDeviceLimitText =
    "Inventory is missing its scan time or exceeds the supported device limit. Rescan before exporting.";
inline constexpr std::string_view kWindowsTargetText =
    "A Windows target with a known build and architecture is required for an offline inventory.";
inline constexpr std::string_view kDeviceHardwareIdLimitText =
    "A device exceeds the supported hardware identifier limit.";
inline constexpr std::string_view kTotalHardwareIdLimitText = "Inventory exceeds the total hardware identifier limit.";
inline constexpr std::string_view kNoPresentDeviceText =
    "No present devices are available to export. Scan this PC first.";
inline constexpr std::string_view kImportLimitText = "Offline inventory exceeds the 2 MiB import limit.";
inline constexpr std::string_view kInvalidSchemaText = "Invalid or unsupported offline inventory schema.";
inline constexpr std::string_view kSchemaValuesText =
    "The offline inventory schema, export time or device count is invalid.";
inline constexpr std::string_view kFingerprintText =
    "The offline target fingerprint does not match the request's device configuration.";

// What a read document describes, in its normalised form.
struct ImportedOfflineInventory {
  model::Inventory inventory{};
  std::string target_configuration_sha256{};
  std::uint64_t exported_at = 0;
};

// The document for `inventory` with every rule applied, texts and IDs
// normalised and the digest computed; `now` is its export time.
Result<model::offline_inventory::Request> offline_inventory_digest(const model::Inventory& inventory,
                                                                   std::uint64_t now);

// The document's bytes, indented.
Result<std::string> write_offline_inventory(const model::Inventory& inventory, std::uint64_t now);

Result<ImportedOfflineInventory> read_offline_inventory(std::string_view bytes);

}  // namespace quillet::offline
