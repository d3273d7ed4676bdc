#pragma once

// The records of a manual restore point (request, protected receipt, review and
// answers) and the two Windows observations read from the restore-frequency and
// restart-status scripts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::model {

// How long a restore-point review may be confirmed.
inline constexpr std::uint64_t kRestorePointReviewSeconds = 300;

struct RestorePointRequest {
  std::string operation_id{};
  std::uint64_t reviewed_at{};
  std::uint64_t expires_at{};
  bool confirmed{};

  friend bool operator==(const RestorePointRequest&, const RestorePointRequest&) = default;
  static const json::RecordTable<RestorePointRequest> json_table;
};

enum class RestorePointStatus { Created, SkippedFrequency, Disabled, Unavailable };
const json::EnumTable<RestorePointStatus>& json_texts(RestorePointStatus);

struct RestorePointOutcome {
  std::uint32_t schema{};
  std::string operation_id{};
  RestorePointStatus status{};
  std::uint64_t created_at{};
  std::optional<std::uint32_t> restore_point_id{};
  std::string message{};
  bool may_have_created{};

  friend bool operator==(const RestorePointOutcome&, const RestorePointOutcome&) = default;
  static const json::RecordTable<RestorePointOutcome> json_table;
};

struct RestorePointPlan {
  std::string id{};
  std::uint64_t created_at{};
  std::uint64_t expires_at{};
  std::string description{};
  bool requires_admin{};
  bool requires_signed_build{};
  std::string message{};
  std::vector<std::string> warnings{};

  friend bool operator==(const RestorePointPlan&, const RestorePointPlan&) = default;
  static const json::RecordTable<RestorePointPlan> json_table;
};

struct RestorePointPreparation {
  RestorePointPlan plan{};
  bool creation_available{};
  std::optional<std::string> blocker{};

  static const json::RecordTable<RestorePointPreparation> json_table;
};

struct RestorePointCreation {
  RestorePointOutcome outcome{};
  std::optional<std::string> history_warning{};

  static const json::RecordTable<RestorePointCreation> json_table;
};

// What the restore-frequency script prints; read leniently, as the script
// prints more than the application uses.
struct RestoreObservation {
  std::string state{};
  std::optional<std::uint64_t> frequency_minutes{};
  std::optional<std::uint64_t> latest_created_at{};

  static const json::RecordTable<RestoreObservation> json_table;
};

// What the Windows Update restart-status script prints.
struct Observation {
  bool required{};
  bool required_before_installation{};
  bool installer_busy{};

  friend bool operator==(const Observation&, const Observation&) = default;
  static const json::RecordTable<Observation> json_table;
};

// The review of a new restore point named `id`, made at `now`.
Result<RestorePointPlan> make_restore_point_plan(std::string id, std::uint64_t now);

// A restore-point operation is named by a canonical random UUID.
Result<void> parse_restore_point_id(std::string_view text);

// The checks of the application before encoding and of the worker after decoding.
Result<void> validate_restore_point_request(const RestorePointRequest& request, std::uint64_t now);

// The checks of a protected receipt against the identity that was requested.
Result<void> validate_restore_point_receipt(const RestorePointOutcome& outcome, std::string_view requested_id);

// The JSON text of a request is bounded wherever it is read.
inline constexpr std::size_t kMaxRestorePointRequestBytes = 8'192;

// The compact JSON text, keys in record order, that the elevated worker receives.
Result<std::string> serialize_restore_point_request(const RestorePointRequest& request);
// Reads that text back and validates it against `now`.
Result<RestorePointRequest> parse_restore_point_request(std::string_view bytes, std::uint64_t now);

enum class RestorePointPhase { Setup, Create };

// The script's input: {"phase":…,"request":{…}} with the keys of both objects
// in ascending byte order.
std::string build_restore_point_worker_input(RestorePointPhase phase, const RestorePointRequest& request);

// Reads `result.json` and checks it against the requested identity.
Result<RestorePointOutcome> read_restore_point_receipt(std::string_view bytes, std::string_view requested_id);

// An outcome that confirms nothing: `may_have_created` tells whether Windows
// may still have made a point.
RestorePointOutcome unconfirmed_restore_point_outcome(std::string operation_id, std::string_view message,
                                                      bool may_have_created, std::uint64_t now);

// The receipt the worker writes itself when the script left no valid one;
// `script_completed` tells whether the script ran to its end.
RestorePointOutcome missing_receipt_outcome(std::string operation_id, std::uint64_t now, bool script_completed);

// The outcome answered when the stored receipt fails its checks.
RestorePointOutcome unverified_receipt_outcome(std::string operation_id, std::uint64_t now);

// The outcome word of the activity entry that records a creation.
std::string_view restore_point_activity_outcome(const RestorePointOutcome& outcome);

Result<RestoreObservation> read_restore_observation(std::string_view output);

// Seconds until Windows allows a new point, or nullopt when nothing blocks one.
std::optional<std::uint64_t> restore_point_wait(const RestoreObservation& observation, std::uint64_t now);

Result<Observation> read_restart_observation(std::string_view output);

// The restart state word of an observation: "required" or "notRequired".
std::string_view restart_state(const Observation& observation);

}  // namespace quillet::model
