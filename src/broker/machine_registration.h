#pragma once

// The elevated installer announces this product to the other application of
// the suite by a machine-wide App Paths registration of the verified
// executable, and removes it again only when it names exactly this
// installation. Each change is one registry transaction: the registry shows
// all of it or none.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/record_fwd.h"
#include "platform/registry_values.h"

namespace quillet::broker {

inline constexpr std::string_view kOwnRegistrationSubkey = "Quillet Driver.exe";
inline constexpr std::string_view kLegacyRegistrationSubkey = "harnel.exe";
inline constexpr std::string_view kLegacyFolderName = "Harnel";
inline constexpr std::string_view kTransactionDescription = "Quillet Driver fixed registration";
// The system rolls back a transaction left open longer than this.
inline constexpr std::chrono::milliseconds kRegistrationTransactionTimeout{30'000};
// A registration holds exactly its path and its protocol version.
inline constexpr std::uint32_t kRegistrationValueCount = 2;

inline constexpr std::string_view kElevationRequiredText =
    "Machine-wide companion registration requires the elevated signed installer.";
inline constexpr std::string_view kForeignRegistrationText =
    "The App Paths entry belongs to another location or has unexpected content. It was not changed.";
inline constexpr std::string_view kRegisteredText =
    "This protected signed installation is registered for Qorvex protocol v1.";
inline constexpr std::string_view kAlreadyRegisteredText = "This exact protected installation is already registered.";
inline constexpr std::string_view kNothingRegisteredText =
    "No machine-wide companion registration exists. Nothing was removed.";
inline constexpr std::string_view kUnregisteredText =
    "Only this exact installation's machine-wide companion registration was removed.";

// What the installer switches print, as one JSON line.
struct BrokerStatus {
  std::uint32_t protocol_version = 1;
  // "registered", "unregistered", "not-registered" or "verified".
  std::string status{};
  std::string path{};
  std::string message{};

  friend bool operator==(const BrokerStatus&, const BrokerStatus&) = default;
  static const json::RecordTable<BrokerStatus> json_table;
};

// What one App Paths subkey holds.
struct CompanionKey {
  std::string path{};
  std::uint32_t protocol = 0;
  std::uint32_t values = 0;
  std::uint32_t subkeys = 0;
};

BrokerStatus make_installation_status(std::string_view path, std::string_view status, std::string_view message);
// "Cannot <action> (Windows error <status>)." for a status other than 0.
Result<void> check_registry_result(std::uint32_t status, std::string_view action);
Result<void> check_installer_token();
Result<CompanionKey> read_companion_key(const platform::RegistryKey& key);
Result<void> compare_app_paths_entry(const CompanionKey& key, std::string_view expected_path);

// `executable_path` is the verified executable's Windows path.
Result<BrokerStatus> create_companion_registration(std::string_view executable_path);
Result<BrokerStatus> remove_companion_registration(std::string_view executable_path);

// The two installer switches: the elevation check, the installation's own
// verification, then the change for the verified executable.
Result<BrokerStatus> register_companion();
Result<BrokerStatus> unregister_companion();

}  // namespace quillet::broker
