#pragma once

// The evidence and verdict records of the NVIDIA installation preflight: the
// read-only machine observation printed by the preflight script, and the
// twenty-four checks of a verdict, which informs and authorises nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/catalog/download_receipt.h"
#include "model/operations/lifecycle_messages.h"
#include "model/operations/restoration_records.h"
#include "model/scan/inventory.h"
#include "vendors/nvidia/native_driver.h"

namespace quillet::vendors::nvidia {

using model::PendingOperations;

struct DisplayNode {
  std::string device_id{};
  bool present{};
  std::string service{};
  // JSON key "class".
  std::string device_class{};
  std::uint32_t problem_code{};

  friend bool operator==(const DisplayNode&, const DisplayNode&) = default;
  static const json::RecordTable<DisplayNode> json_table;
};

struct DisplayCensus {
  DisplayNode selected{};
  std::vector<DisplayNode> related{};
  std::uint64_t total_device_count{};
  bool includes_non_present{};

  friend bool operator==(const DisplayCensus&, const DisplayCensus&) = default;
  static const json::RecordTable<DisplayCensus> json_table;
};

struct RestartMarkers {
  bool component_servicing{};
  bool windows_update{};
  bool file_rename{};

  friend bool operator==(const RestartMarkers&, const RestartMarkers&) = default;
  static const json::RecordTable<RestartMarkers> json_table;
};

enum class RestorePolicyState { NotBlockedByObservedPolicy, FrequencyBlocked, Disabled, Unavailable };
const json::EnumTable<RestorePolicyState>& json_texts(RestorePolicyState);

struct RestorePolicy {
  RestorePolicyState state{};
  std::optional<std::uint32_t> frequency_minutes{};
  std::optional<std::uint64_t> latest_created_at{};
  bool creation_tested{};

  friend bool operator==(const RestorePolicy&, const RestorePolicy&) = default;
  static const json::RecordTable<RestorePolicy> json_table;
};

struct NativeEvidence {
  std::uint32_t schema{};
  bool mutation_authorized{};
  std::uint64_t checked_at{};
  DisplayCensus census{};
  NativeDriver driver{};
  std::optional<RestartMarkers> restart_markers{};
  RestorePolicy restore{};

  friend bool operator==(const NativeEvidence&, const NativeEvidence&) = default;
  static const json::RecordTable<NativeEvidence> json_table;
};

// The value rules an observation must meet before a verdict may rest on it.
Result<void> validate_nvidia_native_evidence(const NativeEvidence& evidence);
// The observation reader's evidence check: the display census and driver it
// reads must pass exactly the rules the preflight's verdict rests on, so a
// document the reader accepts can never meet other rules when it is bound.
inline Result<void> collect_nvidia_display_census(const NativeEvidence& evidence) {
  return validate_nvidia_native_evidence(evidence);
}

// "PCI\VEN_10DE&DEV_" and two more non-empty parts, 17 to 199 bytes of letters, digits, '&', '\' and '_'.
bool is_nvidia_pci_instance_id(std::string_view id);

// The preflight script prints one observation; it may come after byte-order marks and within white space.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
inline constexpr std::size_t kMaxObservationBytes = 262'144;

// The script's printed observation, read strictly and validated.
Result<NativeEvidence> parse_nvidia_observation(std::string_view output);

// The optional text is present and equal to `text` once A-Z are taken as a-z:
// the whole text, not a prefix of it, whatever the name says.
bool eq_ignore_ascii_case_prefix(const std::optional<std::string>& optional, std::string_view text);

struct RestartEvidence {
  std::optional<bool> windows_update_required{};
  std::optional<std::uint64_t> windows_update_checked_at{};
  std::optional<bool> installer_busy{};
  std::optional<PendingOperations> msi{};
  std::optional<PendingOperations> recovery{};
  bool any_observed_pending{};

  friend bool operator==(const RestartEvidence&, const RestartEvidence&) = default;
  static const json::RecordTable<RestartEvidence> json_table;
};

struct BackupEvidence {
  std::string device_id{};
  std::optional<std::string> current_inf{};
  std::optional<std::string> current_version{};
  std::optional<std::string> current_provider{};
  bool export_required{};
  bool export_performed{};
  bool verified_backup_available{};
  bool settings_snapshot_required{};

  friend bool operator==(const BackupEvidence&, const BackupEvidence&) = default;
  static const json::RecordTable<BackupEvidence> json_table;
};

// Numbered as the codes are; a verdict lists them in kInstallCheckOrder.
enum class InstallCheckCode {
  CurrentInventory,
  TargetPresent,
  TargetHealthy,
  ProfileDeviceBinding,
  NativeDriverBinding,
  DisplayCensus,
  SharedDisplayConsumers,
  AppPublisher,
  ProtectedAppLocation,
  WindowsUpdateRestart,
  SystemRestartMarkers,
  ProtectedMsiHistory,
  ProtectedRecoveryHistory,
  CurrentOemInfBackup,
  CurrentSettingsSnapshot,
  RestorePointPolicy,
  NewRestorePoint,
  ReviewedPackageMetadata,
  PackageDependencyClosure,
  PackageBinaryMembership,
  DeclaredPackageEffects,
  SignedInstallationLab,
  SignedRecoveryLab,
  RestartReconciliationLab,
};
const json::EnumTable<InstallCheckCode>& json_texts(InstallCheckCode);

enum class CheckCategory { Observation, Preparation, Validation };
const json::EnumTable<CheckCategory>& json_texts(CheckCategory);

enum class CheckStatus { Satisfied, Required, Unmet, Unknown, NotValidated };
const json::EnumTable<CheckStatus>& json_texts(CheckStatus);

struct InstallCheck {
  InstallCheckCode code{};
  CheckCategory category{};
  CheckStatus status{};
  std::optional<std::string> details{};

  friend bool operator==(const InstallCheck&, const InstallCheck&) = default;
  static const json::RecordTable<InstallCheck> json_table;
};

inline constexpr std::size_t kInstallCheckCount = 24;
extern const std::array<InstallCheckCode, kInstallCheckCount> kInstallCheckOrder;

// Whether this build lets the check take that status.
bool install_check_allows(InstallCheckCode code, CheckStatus status);

// One check with its fixed category; a status fixed in this build replaces the
// one given, and only the checks that carry details keep them, cleaned of
// control characters and cut to their first 1,200 characters.
InstallCheck make_install_check(InstallCheckCode code, CheckStatus status, std::optional<std::string_view> details);

// The application's own evidence: which build runs, from where, signed by whom.
struct AppEvidence {
  bool development_build = false;
  std::uint64_t checked_at = 0;
  // Absent when the running executable's publisher did not verify.
  std::optional<model::PublisherIdentity> publisher{};
  bool protected_location_verified = false;

  friend bool operator==(const AppEvidence&, const AppEvidence&) = default;
  static const json::RecordTable<AppEvidence> json_table;
};

// The verdict for one reviewed install profile. It is only ever written, for the
// user to read; in this build it authorises nothing, so the three permission
// flags stay false.
struct NvidiaInstallProfile {
  std::uint32_t schema = 1;
  std::uint64_t checked_at = 0;
  std::uint64_t expires_at = 0;
  std::string profile_sha256{};
  std::string package_sha256{};
  std::string device_id{};
  std::optional<model::DriverState> current_driver{};
  std::optional<std::string> device_prestate_sha256{};
  std::optional<std::uint64_t> inventory_scanned_at{};
  AppEvidence app{};
  std::optional<NativeEvidence> native{};
  RestartEvidence restart{};
  BackupEvidence backup{};
  std::vector<InstallCheck> checks{};
  std::vector<std::string> profile_blocker_codes{};
  std::uint64_t declared_effect_count = 0;
  bool can_install = false;
  bool can_restore = false;
  bool mutation_authorized = false;

  friend bool operator==(const NvidiaInstallProfile&, const NvidiaInstallProfile&) = default;
  static const json::RecordTable<NvidiaInstallProfile> json_table;
};

// A verdict describes the machine only as long as its oldest observation can
// still be trusted; the end stops at the largest time rather than wrapping to
// the past.
inline constexpr std::uint64_t kInstallVerdictLifetimeSeconds = 60;
std::uint64_t install_verdict_expires_at(std::uint64_t earliest_observation);

// SHA-256 of the compact JSON array [machine, device]; the writer's error when
// a text of either is not UTF-8, for a digest of a stand-in would bind nothing.
Result<std::string> device_prestate_sha256(const model::Machine& machine, const model::Device& device);

}  // namespace quillet::vendors::nvidia
