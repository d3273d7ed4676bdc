#pragma once

// The messages exchanged with the embedded Windows Update lifecycle script: the
// request line it reads, the response it prints, and the records nested in
// them, which the protected journal and result files hold as well.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"

namespace quillet::model {

enum class LifecycleAction { Prepare, Download, Install, RecoveryList, ReadResult };
const json::EnumTable<LifecycleAction>& json_texts(LifecycleAction);

// Its compact form is the one text form of a request: the script's input line,
// the broker request and the input of the request binding digest all come from
// it, so that both ends of the elevated handoff derive the same bytes from equal
// requests.
struct LifecycleRequest {
  std::string operation_id{};
  LifecycleAction action = LifecycleAction::Prepare;
  std::vector<std::string> update_ids{};
  bool accept_eula = false;
  std::optional<std::string> expected_binding_hash{};

  friend bool operator==(const LifecycleRequest&, const LifecycleRequest&) = default;
  static const json::RecordTable<LifecycleRequest> json_table;
};

struct DriverState {
  std::string device_id{};
  std::optional<std::string> inf{};
  std::optional<std::string> version{};
  std::optional<std::string> provider{};
  std::uint32_t problem_code = 0;

  friend bool operator==(const DriverState&, const DriverState&) = default;
  static const json::RecordTable<DriverState> json_table;
};

struct LifecycleUpdate {
  std::string id{};
  std::string title{};
  std::string provider{};
  std::string hardware_id{};
  std::vector<std::string> device_ids{};
  std::uint64_t size_bytes = 0;
  bool downloaded = false;
  bool eula_accepted = false;
  std::optional<std::string> eula_text{};
  std::vector<std::string> backup_infs{};
  // Free text: consumers compare the script's words exactly.
  std::string status{};
  std::optional<std::int32_t> result_code{};
  std::optional<std::int32_t> h_result{};
  bool reboot_required = false;
  std::vector<DriverState> before_state{};
  std::vector<DriverState> after_state{};

  friend bool operator==(const LifecycleUpdate&, const LifecycleUpdate&) = default;
  static const json::RecordTable<LifecycleUpdate> json_table;
};

struct RecoveryEntry {
  std::string operation_id{};
  std::uint64_t created_at = 0;
  std::string status{};
  std::string message{};
  std::uint64_t update_count = 0;
  std::optional<std::uint32_t> restore_point_id{};
  std::uint64_t backup_file_count = 0;
  bool backups_verified = false;
  bool can_restore = false;
  bool reboot_required = false;
  std::vector<std::string> device_names{};

  friend bool operator==(const RecoveryEntry&, const RecoveryEntry&) = default;
  static const json::RecordTable<RecoveryEntry> json_table;
};

inline constexpr std::string_view kProtectedResultFileName = "result.json";

struct LifecycleResponse {
  std::string operation_id{};
  LifecycleAction action = LifecycleAction::Prepare;
  std::string status{};
  std::string message{};
  std::vector<LifecycleUpdate> updates{};
  std::vector<RecoveryEntry> recovery{};
  bool reboot_required = false;

  friend bool operator==(const LifecycleResponse&, const LifecycleResponse&) = default;
  static const json::RecordTable<LifecycleResponse> json_table;
};

inline constexpr std::string_view kInvalidLifecycleAnswer =
    "Windows returned an invalid driver operation result. Check recovery history before retrying.";
inline constexpr std::string_view kForeignLifecycleAnswer = "Windows returned a response for a different operation.";
inline constexpr std::string_view kOversizedLifecycleAnswer = "Windows returned more operation results than expected.";
inline constexpr std::size_t kMaxAnswerUpdates = 20;
inline constexpr std::size_t kMaxAnswerRecoveryEntries = 50;

// Reads the script's answer to `request` and holds it to that request.
Result<LifecycleResponse> read_lifecycle_answer(const LifecycleRequest& request, std::string_view text);

}  // namespace quillet::model
