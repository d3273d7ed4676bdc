/*
 * Turns a scan of this PC into a portable JSON request and reads such a request back into an
 * inventory. Both directions pass through offline_inventory_digest, which checks and normalizes
 * the machine and its present devices and then fingerprints the result. Writing serializes what it
 * returns. Reading rebuilds an inventory from the document, runs it through the same function and
 * accepts it only if the new fingerprint equals the stored one, so a change to the normalization
 * also affects requests already written.
 */
#include "offline/offline_inventory.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "base/application_version.h"
#include "base/ascii.h"
#include "candidates/offer_selection.h"
#include "json/record.h"

namespace quillet::offline {
namespace {

namespace document = model::offline_inventory;

// Lower-case, because checked_target folds the architecture before looking it up here.
constexpr std::array<std::string_view, 3> kArchitectures{"x64", "x86", "arm64"};

// A missing value stays missing and is no error; only a text that is there can fail the check.
Result<std::optional<std::string>> checked_optional(const std::optional<std::string>& text, std::size_t max_bytes) {
  if (!text) return std::optional<std::string>{};
  auto checked = candidates::check_inventory_text_field(*text, max_bytes);
  if (!checked) return std::unexpected(checked.error());
  return std::optional<std::string>(std::move(*checked));
}

Result<document::Target> checked_target(const model::Machine& machine) {
  document::Target target;
  // Each row holds a source, a destination and a byte limit. The destinations are pointers, so
  // writing through a copied tuple still fills `target`. The first row that fails decides the
  // error.
  for (auto [text, out, limit] : {std::tuple{&machine.manufacturer, &target.manufacturer, kMaxTargetTextBytes},
                                  std::tuple{&machine.model, &target.model, kMaxTargetTextBytes},
                                  std::tuple{&machine.os, &target.os, kMaxTargetTextBytes},
                                  std::tuple{&machine.architecture, &target.architecture, kMaxArchitectureBytes}}) {
    auto checked = candidates::check_inventory_text_field(*text, limit);
    if (!checked) return std::unexpected(checked.error());
    *out = std::move(*checked);
  }
  // Folded before the lookup and before the fingerprint is taken, so "ARM64" and "arm64" describe
  // the same target.
  target.architecture = base::ascii_lower(target.architecture);
  target.build = machine.build;
  const bool windows = base::ascii_lower(target.os).find("windows") != std::string::npos;
  const bool known_architecture = std::ranges::find(kArchitectures, target.architecture) != kArchitectures.end();
  // A build of 0 is refused like a foreign system or an unlisted architecture, so a returned
  // target has all three settled.
  if (!windows || target.build == 0 || !known_architecture) return fail(kWindowsTargetText);
  return target;
}

// `total_ids` is a running sum kept by the caller across all devices of one inventory. It must
// start at zero and be passed on unchanged from call to call.
Result<document::TargetDevice> checked_device(const model::Device& device, std::size_t& total_ids) {
  if (device.hardware_ids.size() > kMaxDeviceHardwareIds) return fail(kDeviceHardwareIdLimitText);
  // Counted as listed: repeated IDs still cost their reading.
  total_ids += device.hardware_ids.size();
  if (total_ids > kMaxTotalHardwareIds) return fail(kTotalHardwareIdLimitText);
  auto ids = candidates::normalize_inventory_hardware_ids(device.hardware_ids);
  if (!ids) return std::unexpected(ids.error());
  document::TargetDevice exported;
  // Duplicates are dropped after normalization, so spellings that normalize alike become one ID.
  // The first occurrence keeps its place, which preserves the device's order of IDs. The search is
  // linear, with the list held short by the per-device limit above.
  for (std::string& id : *ids) {
    if (std::ranges::find(exported.hardware_ids, id) == exported.hardware_ids.end()) {
      exported.hardware_ids.push_back(std::move(id));
    }
  }
  for (auto [text, out, limit] :
       {std::tuple{&device.name, &exported.name, kMaxDeviceNameBytes},
        std::tuple{&device.device_class, &exported.device_class, kMaxDeviceClassBytes},
        std::tuple{&device.manufacturer, &exported.manufacturer, kMaxDeviceManufacturerBytes}}) {
    auto checked = candidates::check_inventory_text_field(*text, limit);
    if (!checked) return std::unexpected(checked.error());
    *out = std::move(*checked);
  }
  // Version and provider may be unknown for a device, unlike the three texts above, so they take
  // the path that lets a missing value through.
  auto version = checked_optional(device.driver_version, kMaxInstalledVersionBytes);
  if (!version) return std::unexpected(version.error());
  auto provider = checked_optional(device.provider, kMaxInstalledProviderBytes);
  if (!provider) return std::unexpected(provider.error());
  exported.installed_version = std::move(*version);
  exported.installed_provider = std::move(*provider);
  exported.problem_code = device.problem_code;
  return exported;
}

// The inventory a document describes, as the candidate rules take one.
model::Inventory inventory_of(const document::Request& request) {
  const document::Target& target = request.target;
  // The baseboard fields are left empty because the document does not carry them. The scan time is
  // the document's own, not the time of import.
  return model::Inventory{.machine = {.manufacturer = target.manufacturer,
                                      .model = target.model,
                                      .baseboard_product = std::nullopt,
                                      .baseboard_manufacturer = std::nullopt,
                                      .os = target.os,
                                      .build = target.build,
                                      .architecture = target.architecture},
                          .devices = document::read_offline_inventory(request.devices),
                          .scanned_at = request.inventory_scanned_at};
}

}  // namespace

// `now` becomes the export time. On import the document's own export time is passed instead, so
// the current clock plays no part there.
Result<document::Request> offline_inventory_digest(const model::Inventory& inventory, std::uint64_t now) {
  // The limit counts every listed device, including absent ones that are skipped below. A scan
  // time of zero is refused here for both directions.
  if (inventory.devices.size() > kMaxInventoryDevices || inventory.scanned_at == 0) {
    return fail(kScanTimeOrDeviceLimitText);
  }
  auto target = checked_target(inventory.machine);
  if (!target) return std::unexpected(target.error());
  std::vector<document::TargetDevice> devices;
  std::size_t total_ids = 0;
  for (const model::Device& device : inventory.devices) {
    // Skipped before checked_device, so an absent device adds nothing to the hardware ID total and
    // a faulty text in it cannot fail the export.
    if (!device.present) continue;
    auto exported = checked_device(device, total_ids);
    if (!exported) return std::unexpected(exported.error());
    devices.push_back(std::move(*exported));
  }
  if (devices.empty()) return fail(kNoPresentDeviceText);
  // Taken in its own statement because the target and devices are moved into the request below. It
  // covers the checked values, not the texts as scanned.
  std::string digest = document::target_configuration_sha256(*target, devices);
  return document::Request{.schema_version = document::kSchemaVersion,
                           .kind = std::string(document::kKind),
                           .application_version = std::string(base::kApplicationVersion),
                           .exported_at = now,
                           .inventory_scanned_at = inventory.scanned_at,
                           .purpose = std::string(document::kPurpose),
                           .authority = std::string(document::kAuthority),
                           .privacy_notice = std::string(document::kPrivacyNotice),
                           .target_configuration_sha256 = std::move(digest),
                           .target = std::move(*target),
                           .devices = std::move(devices)};
}

Result<std::string> write_offline_inventory(const model::Inventory& inventory, std::uint64_t now) {
  auto request = offline_inventory_digest(inventory, now);
  if (!request) return std::unexpected(request.error());
  return document::write_request(*request);
}

Result<ImportedOfflineInventory> read_offline_inventory(std::string_view bytes) {
  // The size is tested before parsing, so an oversized document costs no parsing work.
  if (bytes.size() > kMaxOfflineInventoryBytes) return fail(kImportLimitText);
  // The reader's own words name a position in a file the user did not write by hand; the sentence says what matters.
  auto request = json::read<document::Request>(bytes);
  if (!request) return fail(kInvalidSchemaText);
  if (request->schema_version != document::kSchemaVersion || request->kind != document::kKind ||
      request->exported_at == 0 || request->devices.size() > kMaxInventoryDevices) {
    return fail(kSchemaValuesText);
  }
  // These texts need their own check here: offline_inventory_digest fills in its own constants for
  // them and does not see what the document says.
  for (auto [text, limit] :
       {std::pair{&request->application_version, kMaxApplicationVersionBytes},
        std::pair{&request->purpose, kMaxNoticeBytes}, std::pair{&request->authority, kMaxNoticeBytes},
        std::pair{&request->privacy_notice, kMaxNoticeBytes}}) {
    if (auto checked = candidates::check_inventory_text_field(*text, limit); !checked) {
      return std::unexpected(checked.error());
    }
  }
  // Repeats the export steps on the document's content, so the same limits, the Windows target
  // rule and the need for at least one device hold for imported files too. The stored fingerprint
  // has to match the one computed from the normalized values.
  auto normalized = offline_inventory_digest(inventory_of(*request), request->exported_at);
  if (!normalized) return std::unexpected(normalized.error());
  if (normalized->target_configuration_sha256 != request->target_configuration_sha256) return fail(kFingerprintText);
  // Built from the normalized request and not from the parsed one, so the caller receives the
  // folded and deduplicated values that the returned fingerprint was computed from.
  return ImportedOfflineInventory{.inventory = inventory_of(*normalized),
                                  .target_configuration_sha256 = std::move(normalized->target_configuration_sha256),
                                  .exported_at = request->exported_at};
}

}  // namespace quillet::offline
