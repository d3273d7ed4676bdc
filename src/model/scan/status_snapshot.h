#pragma once

// Engine status snapshot records: the answer of
// `get_status` in its full and short forms, the records nested in it, and the
// catalog resolution status `InventoryStatus`. All written only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/writer.h"
#include "model/scan/inventory.h"
#include "model/scan/inventory_coverage.h"
#include "model/scan/restart_status.h"
#include "model/scan/update_search.h"
#include "model/scan/vendor_offer.h"

namespace quillet::model {

// In declared order; a stage's number is its position.
enum class ScanStage { Inventory, WindowsUpdate, Catalog, IndividualDrivers, ManufacturerPacks, Results };
const json::EnumTable<ScanStage>& json_texts(ScanStage);

enum class ScanState { Running, Completed, Failed };
const json::EnumTable<ScanState>& json_texts(ScanState);

inline constexpr std::uint8_t kScanStageCount = 6;
inline constexpr std::string_view kScanStoppedText = "Scan stopped. Remaining sources were not checked.";

struct ScanProgress {
  ScanStage stage = ScanStage::Inventory;
  std::uint8_t completed_checks = 0;
  std::uint8_t total_checks = kScanStageCount;
  ScanState state = ScanState::Running;

  friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
  static const json::RecordTable<ScanProgress> json_table;
};

// Entering a stage: "running", that stage, its number as `completedChecks`, 6
// checks. A resumed search that re-enters a stage before the ones it completed
// only sets the state back to "running".
void enter_scan_stage(std::optional<ScanProgress>& progress, ScanStage stage, bool resumed);
// A successful end: "completed" with every check done.
void complete_scan(ScanProgress& progress);
void fail_scan(ScanProgress& progress);

struct FoundDevice {
  std::string device_id{};
  std::string name{};
  // Empty when the offer has no version.
  std::string version{};

  friend bool operator==(const FoundDevice&, const FoundDevice&) = default;
  static const json::RecordTable<FoundDevice> json_table;
};

struct OperationProgress {
  // An activity kind (history.h).
  std::string kind{};
  std::string label{};
  std::uint64_t completed_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool can_cancel = false;
  // Left out when empty.
  std::vector<FoundDevice> found{};

  friend bool operator==(const OperationProgress&, const OperationProgress&) = default;
  static const json::RecordTable<OperationProgress> json_table;
};

enum class FreshnessState { NotChecked, Fresh, Stale };
const json::EnumTable<FreshnessState>& json_texts(FreshnessState);

inline constexpr std::uint64_t kFreshnessSeconds = 900;
inline constexpr std::string_view kNotCheckedMessage =
    "Check update sources before reviewing compatible driver offers.";
inline constexpr std::string_view kStaleMessage =
    "Source evidence is missing, expired or has an inconsistent timestamp. Check sources again before reviewing "
    "updates.";
inline constexpr std::string_view kFreshMessage =
    "Recent offers from the successfully checked sources. This does not establish the newest driver available "
    "from every manufacturer.";

struct UpdateFreshness {
  FreshnessState state = FreshnessState::NotChecked;
  std::optional<std::uint64_t> checked_at{};
  std::optional<std::uint64_t> expires_at{};
  std::string message{kNotCheckedMessage};

  friend bool operator==(const UpdateFreshness&, const UpdateFreshness&) = default;
  static const json::RecordTable<UpdateFreshness> json_table;
};

// The freshness of the current search (null when there is none) at `now`.
UpdateFreshness compute_update_freshness(const UpdateSearch* search, std::uint64_t now);

// A restart observation is current for this many seconds.
inline constexpr std::uint64_t kRestartObservationSeconds = 60;
inline constexpr std::string_view kRestartNotCurrentMessage =
    "Restart information is not current. Check Windows restart status again; an old observation is not proof that "
    "a restart is unnecessary.";

// The stored observation as the snapshot reports it at `now`: never taken, dated
// after `now` or 60 seconds old or older, it reads "unknown" with
// kRestartNotCurrentMessage, `installerBusy` null and the code kRestartNotCurrent, its
// other fields as stored.
RestartStatus reported_restart_status(const RestartStatus& stored, std::uint64_t now);

// The full form: thirteen keys.
struct EngineStatus {
  std::uint64_t status_revision = 0;
  std::optional<InventoryCoverage> scan_coverage{};
  std::optional<ScanProgress> scan_progress{};
  std::optional<Inventory> inventory{};
  std::optional<UpdateSearch> search{};
  std::optional<OperationProgress> operation{};
  std::optional<std::string> last_error{};
  // The kind of the last error as base::error_kind_word writes it, so that the page tells a stopped
  // scan from a failure without reading the sentence; absent, and not written, with no last error.
  std::optional<std::string> last_error_kind{};
  std::vector<std::string> staged_ids{};
  bool reboot_required = false;
  RestartStatus restart_status{};
  bool restart_requested = false;
  UpdateFreshness update_freshness{};
  std::vector<VendorOffer> provider_offers{};

  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
  static const json::RecordTable<EngineStatus> json_table;
};

// The short form: four keys.
struct EngineStatusShort {
  std::uint64_t status_revision = 0;
  std::optional<OperationProgress> operation{};
  UpdateFreshness update_freshness{};
  RestartStatus restart_status{};

  friend bool operator==(const EngineStatusShort&, const EngineStatusShort&) = default;
  static const json::RecordTable<EngineStatusShort> json_table;
};

// The answer of `get_status`: the short form when `known_revision` equals the
// status's revision, the full form otherwise. `status` holds the freshness and
// restart observation as computed for this call.
std::string write_status_answer(const EngineStatus& status, std::optional<std::uint64_t> known_revision);

// Candidate statuses counted by InventoryStatus.
namespace candidate_status {
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kReviewable = "reviewable";
}  // namespace candidate_status

// The catalog candidate resolution state of one inventory, less its candidates,
// whose list writer is the candidate evaluation's (`serialize_candidates_field`).
struct InventoryStatus {
  std::uint64_t inventory_scanned_at = 0;
  std::uint64_t total = 0;
  // `total` minus `pending`.
  std::uint64_t completed = 0;
  std::uint64_t pending = 0;
  std::uint64_t failed = 0;
  std::uint64_t reviewable = 0;
  bool running = false;
  bool cancelled = false;
};

// The counters of an inventory status from its candidates' statuses.
InventoryStatus count_candidates(std::uint64_t inventory_scanned_at, const std::vector<std::string_view>& statuses,
                                 bool running, bool cancelled);

// Writes the key `candidates` and its array inside the object being written.
using CandidatesFieldWriter = std::function<void(json::Writer&)>;

// The compact `InventoryStatus`, its last key written by `write_candidates_field`.
std::string write_inventory_status(const InventoryStatus& status, const CandidatesFieldWriter& write_candidates_field);

}  // namespace quillet::model
