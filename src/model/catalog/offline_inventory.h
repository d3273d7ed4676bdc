#pragma once

// The offline inventory request: the document that lets drivers be researched
// for one PC on another. Unlike the other records it is written indented.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.h"
#include "model/scan/inventory.h"

namespace quillet::model::offline_inventory {

inline constexpr std::uint32_t kSchemaVersion = 1;
inline constexpr std::string_view kKind = "harnelOfflineInventory";
inline constexpr std::string_view kPurpose =
    "Inventory request for compatible-driver research on another PC. This export contains no driver packages and "
    "cannot be installed.";
inline constexpr std::string_view kAuthority =
    "Untrusted inventory evidence. The configuration digest is a matching hint, not a signature, unique machine "
    "identity, proof of compatibility or authorization to install. Revalidate current hardware and trusted package "
    "metadata before any future installation.";
inline constexpr std::string_view kPrivacyNotice =
    "Contains OEM model, Windows configuration, present device names, hardware identifiers and installed driver "
    "details. Device instance IDs, dedicated serial fields, INF paths, user/account fields and network addresses are "
    "not exported. Names and hardware identifiers may still reveal hardware details. Share deliberately.";

// The PC that the inventory describes.
struct Target {
  std::string manufacturer{};
  std::string model{};
  std::string os{};
  std::uint32_t build = 0;
  std::string architecture{};

  friend bool operator==(const Target&, const Target&) = default;
  static const json::RecordTable<Target> json_table;
};

// One present device, without its instance ID, compatible IDs or driver details
// beyond version and provider.
struct TargetDevice {
  std::string name{};
  std::string device_class{};
  std::string manufacturer{};
  std::vector<std::string> hardware_ids{};
  std::optional<std::string> installed_version{};
  std::optional<std::string> installed_provider{};
  std::uint32_t problem_code = 0;

  friend bool operator==(const TargetDevice&, const TargetDevice&) = default;
  static const json::RecordTable<TargetDevice> json_table;
};

struct Request {
  std::uint32_t schema_version = 0;
  std::string kind{};
  std::string application_version{};
  std::uint64_t exported_at = 0;
  std::uint64_t inventory_scanned_at = 0;
  std::string purpose{};
  std::string authority{};
  std::string privacy_notice{};
  std::string target_configuration_sha256{};
  Target target{};
  std::vector<TargetDevice> devices{};

  friend bool operator==(const Request&, const Request&) = default;
  static const json::RecordTable<Request> json_table;
};

// The document's bytes: indented by two spaces per level, one newline after the
// closing brace.
std::string write_request(const Request& request);

// The target configuration digest: SHA-256 over the target's normalized facts
// and the devices' hardware IDs, independent of device order and of the order
// of IDs within a device. Expects texts that passed the export's rules (no
// control characters), whose compact JSON form then escapes only quote and
// backslash.
std::string target_configuration_sha256(const Target& target, const std::vector<TargetDevice>& devices);

// The devices of an offline document as the candidate rules take an inventory's:
// each one present, named "offline:" and its position counted from 0, with no
// compatible IDs, driver date, INF or signature, since the document carries none.
inline constexpr std::string_view kOfflineDeviceIdPrefix = "offline:";
std::vector<Device> read_offline_inventory(const std::vector<TargetDevice>& targets);

}  // namespace quillet::model::offline_inventory
