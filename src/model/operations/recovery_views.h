#pragma once

// The answers of the Recovery screen: recorded operations, their devices, the
// devices a restoration could target and the reviewed restoration plan, with
// the native candidate value that the plan digest covers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "model/catalog/package_library_results.h"
#include "model/operations/lifecycle_messages.h"

namespace quillet::model {

// One recorded operation of `get_recovery`.
struct RecoveryView {
  std::string id{};
  std::uint64_t created_at{};
  std::string status{};
  std::vector<std::string> device_names{};
  std::uint64_t backup_count{};
  bool reboot_required{};
  std::string message{};
  bool can_restore{};

  friend bool operator==(const RecoveryView&, const RecoveryView&) = default;
  static const json::RecordTable<RecoveryView> json_table;
};

RecoveryView make_recovery_view(const RecoveryEntry& entry);

enum class RecoveryBlocker {
  CurrentDriverChanged,
  AlreadyAtRecordedTarget,
  TargetPackageNotStaged,
  NoExactRecordedCandidate,
  AmbiguousRecordedCandidate,
  PackageAuthenticationRequired,
  PackageEffectsReviewRequired,
  RecordedBackupIdentityRequired,
  CurrentWindowsPolicyReviewRequired,
  ProtectedRecoveryPlanRequired,
  RecoveryExecutionNotEnabled,
};
const json::EnumTable<RecoveryBlocker>& json_texts(RecoveryBlocker);

inline constexpr std::string_view kInspectionCompleteMessage =
    "Read-only inspection complete. Selecting a compatible candidate is not permission to install it; automatic "
    "recovery remains unavailable.";
inline constexpr std::string_view kIncompletePostInstallStateMessage =
    "This operation did not record a complete post-install state. A safe recovery comparison is unavailable.";

// One device of a recorded operation as the read-only inspection compares it with
// the live device; written only.
struct RecoveryDevice {
  std::string device_id{};
  std::optional<std::string> current_version{};
  std::optional<std::string> previous_version{};
  std::uint64_t candidate_count = 0;
  bool current_matches_recorded = false;
  // The inspection never offers a restoration from this screen.
  bool can_restore = false;
  std::vector<RecoveryBlocker> blockers{};
  // The catalog assessment as its own writer produced it; null when none was made.
  std::optional<json::WrittenJson> package_assessment{};
  std::optional<std::string> package_assessment_error{};
  std::string message{};

  static const json::RecordTable<RecoveryDevice> json_table;
};

inline constexpr std::size_t kMaxRecoveryInspectionDevices = 50;
inline constexpr std::string_view kRecoveryInspectionLimitText =
    "This record exceeds the 50-device recovery inspection limit.";

// One device of `recovery_targets`.
struct RecoveryTarget {
  std::string key{};
  std::string device_name{};
  std::optional<std::string> current_version{};
  std::optional<std::string> previous_version{};
  std::optional<std::string> provider{};
  bool can_review{};
  std::string message{};

  friend bool operator==(const RecoveryTarget&, const RecoveryTarget&) = default;
  static const json::RecordTable<RecoveryTarget> json_table;
};

inline constexpr std::string_view kUnnamedRecordedDevice = "Recorded device";
inline constexpr std::string_view kReviewableTargetMessage =
    "Review this exact recorded device and previous package. Live eligibility is checked separately.";

// The answer of `prepare_restoration`.
struct RestorationPlan {
  std::string id{};
  std::string source_operation_id{};
  RecoveryTarget target{};
  std::uint64_t created_at{};
  std::uint64_t expires_at{};
  std::string catalog_signer{};
  std::uint64_t authenticated_file_count{};
  bool requires_admin{};
  std::vector<std::string> warnings{};

  friend bool operator==(const RestorationPlan&, const RestorationPlan&) = default;
  static const json::RecordTable<RestorationPlan> json_table;
};

// A plan as the engine keeps it for its confirmation: with the digest that
// binds it to the evidence it was reviewed on, which never reaches the
// front-end and leaves the application only inside the restoration request.
struct ReviewedRestoration {
  RestorationPlan plan{};
  std::string reviewed_digest{};

  friend bool operator==(const ReviewedRestoration&, const ReviewedRestoration&) = default;
};

// A driver that Windows offers for a recorded device. It is part of the
// restoration plan value whose digest the request carries, so its keys are
// written in ascending byte order, as that value keeps them.
struct NativeCandidate {
  std::string description{};
  std::string hardware_id{};
  std::uint32_t install_flags{};
  bool matches_exact_hardware_id{};
  bool matches_recorded_target{};
  std::string provider{};
  std::string published_inf{};
  std::uint32_t rank{};
  std::string section{};
  std::string version{};

  friend bool operator==(const NativeCandidate&, const NativeCandidate&) = default;
  static const json::RecordTable<NativeCandidate> json_table;
};

// The restoration target key of a device instance ID: SHA-256 of the domain
// text, a NUL byte and the ID with ASCII letters in lower case.
std::string recovery_target_key(std::string_view device_id);

}  // namespace quillet::model
