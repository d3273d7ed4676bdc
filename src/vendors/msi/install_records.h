#pragma once

// The records of the Micro-Star (MSI) Realtek LAN installation, which is
// reviewed and checked but not carried out in this build: the request handed to
// the elevated worker, the result the worker stores, the review answered to the
// front-end, and the rules that settle a stored result.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "json/written_json.h"
#include "model/operations/install_request_rules.h"
#include "model/operations/lifecycle_messages.h"
#include "model/scan/settings.h"

namespace quillet::vendors::msi {

using model::DriverState;

using model::kInstallReviewSeconds;
using model::kMaxInstallBrokerValueCharacters;
using model::kMaxInstallRequestBytes;

inline constexpr std::string_view kMsiLanInstallUnavailable =
    "MSI LAN native installation is awaiting signed Windows lab validation. No administrator request or driver "
    "change was started.";

// Named "InstallRequest" in its reader's refusals.
struct MsiInstallRequest {
  std::string operation_id{};
  std::string offer_id{};
  std::string archive_sha256{};
  std::string binding{};
  std::uint64_t reviewed_at{};
  std::uint64_t expires_at{};
  bool accepted{};

  friend bool operator==(const MsiInstallRequest&, const MsiInstallRequest&) = default;
  static const json::RecordTable<MsiInstallRequest> json_table;
};

// `msi-result.json` of one protected Micro-Star installation.
struct InstallResult {
  std::string operation_id{};
  std::string offer_id{};
  std::string archive_sha256{};
  std::uint64_t created_at{};
  // One of the words below; any other is refused by the result checks.
  std::string status{};
  std::string message{};
  DriverState before_state{};
  std::optional<DriverState> after_state{};
  std::optional<std::string> staged_inf{};
  bool stage_preexisted{};
  std::optional<std::uint32_t> windows_error{};
  std::optional<std::uint32_t> restore_point_id{};
  bool reboot_required{};
  bool may_have_changed_driver_store{};
  bool may_have_changed_device{};
  std::optional<std::string> boot_id{};

  friend bool operator==(const InstallResult&, const InstallResult&) = default;
  static const json::RecordTable<InstallResult> json_table;
};

inline constexpr std::string_view kMsiResultFileName = "msi-result.json";
inline constexpr std::array<std::string_view, 5> kInstallResultStatuses = {"installed", "pendingRestart", "failed",
                                                                           "uncertain", "verificationRequired"};

struct ReviewedFile {
  std::string name{};
  std::uint64_t bytes{};
  std::string sha256{};

  friend bool operator==(const ReviewedFile&, const ReviewedFile&) = default;
  static const json::RecordTable<ReviewedFile> json_table;
};

struct ClosureDependency {
  std::string section{};
  std::string scope{};
  std::string sha256{};

  friend bool operator==(const ClosureDependency&, const ClosureDependency&) = default;
  static const json::RecordTable<ClosureDependency> json_table;
};

struct InstallClosure {
  std::string selected_section{};
  std::vector<std::string> files{};
  std::vector<ClosureDependency> dependencies{};
  std::vector<std::string> effects{};

  friend bool operator==(const InstallClosure&, const InstallClosure&) = default;
  static const json::RecordTable<InstallClosure> json_table;
};

// The answer of `prepare_msi_install`; written only.
struct MsiInstallReview {
  std::string id{};
  std::uint64_t created_at{};
  std::uint64_t expires_at{};
  std::string offer_id{};
  std::string title{};
  std::string version{};
  std::string archive_sha256{};
  std::uint64_t archive_bytes{};
  DriverState device{};
  std::vector<std::string> hardware_ids{};
  std::vector<std::string> compatible_ids{};
  std::vector<ReviewedFile> files{};
  InstallClosure dependency_graph{};
  // The preflight script's document, taken with KeyOrder::Ascending so that
  // every object's keys come out in ascending byte order.
  json::WrittenJson preflight{};
  bool can_install{};
  std::vector<std::string> blockers{};
  std::vector<std::string> warnings{};
  std::string license_status{};

  static const json::RecordTable<MsiInstallReview> json_table;
};

inline constexpr std::string_view kMsiLanVersion = "10.79.50.1003";
inline constexpr std::uint64_t kMsiLanArchiveBytes = 11'234'640;

// What a review is made of beyond its fixed texts.
struct MsiReviewInputs {
  std::string id{};
  std::uint64_t now{};
  std::string offer_id{};
  std::string title{};
  std::string archive_sha256{};
  DriverState device{};
  std::vector<std::string> hardware_ids{};
  std::vector<std::string> compatible_ids{};
  std::vector<ReviewedFile> files{};
  InstallClosure dependency_graph{};
  json::WrittenJson preflight{};
  // Found in the preflight document and the restore-point policy; they follow
  // the fixed blockers.
  std::vector<std::string> found_blockers{};
};
MsiInstallReview make_msi_install_review(MsiReviewInputs inputs);

// The request checks, at `now`, against the pinned digest of the reviewed archive.
Result<void> validate_msi_install_request(const MsiInstallRequest& request, std::uint64_t now,
                                          std::string_view pinned_archive_sha256);

// Request bytes read into a checked request.
Result<MsiInstallRequest> parse_msi_install_request(std::string_view bytes, std::uint64_t now,
                                                    std::string_view pinned_archive_sha256);

// The worker's command-line value, and its reading by the worker (and by the
// request client as a self-check).
Result<std::string> write_msi_lan_broker_request(const MsiInstallRequest& request, std::uint64_t now,
                                                 std::string_view pinned_archive_sha256);
Result<MsiInstallRequest> read_msi_lan_broker_request(std::string_view value, std::uint64_t now,
                                                      std::string_view pinned_archive_sha256);

// A published OEM INF name: "oem", decimal digits and ".inf", 8 to 32 characters, letter case aside.
bool is_oem_inf_name(std::string_view name);

// The name of a protected Micro-Star installation's folder: a canonical random UUID.
Result<void> parse_msi_operation_identity(std::string_view name);

// The result checks of a stored result against the operation whose folder holds it.
Result<void> parse_msi_result(const InstallResult& result, std::string_view operation_id,
                              std::string_view pinned_archive_sha256);

// The state shows the reviewed Realtek driver, healthy, through the INF that `result` staged.
bool is_healthy_msi_lan_driver(const InstallResult& result, const DriverState& state);

inline constexpr std::string_view kMsiLanTargetExcludedText =
    "The MSI LAN device or driver version is excluded. Check Settings before reviewing installation.";

// Refuses a review whose device the settings ignore, or whose driver an update exclusion covers.
Result<void> select_msi_lan_target(const MsiInstallReview& review, const model::Settings& settings);

// The answer of every installation request in this build.
Error msi_lan_install_unavailable_message();

enum class MsiSettlement { Settled, AwaitingRestart, Unresolved };

// Where a stored result belongs: settled, waiting for a restart or unresolved.
// `current_state` is the device's driver observed now, when there is one.
MsiSettlement check_msi_result_receipt(const InstallResult& result, std::string_view operation_id,
                                       std::string_view pinned_archive_sha256,
                                       const std::optional<std::string>& current_boot_id,
                                       const std::optional<DriverState>& current_state);

}  // namespace quillet::vendors::msi
