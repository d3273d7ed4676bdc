#pragma once

// What a protected Windows Update operation leaves in its folder of the
// protected data folder, as the embedded scripts write it. The application only
// reads these records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "model/operations/lifecycle_messages.h"

namespace quillet::model {

inline constexpr std::string_view kJournalFileName = "journal.json";

struct BackupFile {
  std::string relative_path{};
  std::uint64_t size_bytes = 0;
  std::string sha256{};

  friend bool operator==(const BackupFile&, const BackupFile&) = default;
  static const json::RecordTable<BackupFile> json_table;
};

struct SourceJournal {
  std::uint32_t schema = 0;
  std::string operation_id{};
  std::uint64_t created_at = 0;
  // Free text, as the status: the bounds decide which words may supply targets.
  std::string action{};
  std::string status{};
  std::string message{};
  std::vector<LifecycleUpdate> updates{};
  std::vector<std::string> device_names{};
  std::vector<BackupFile> backups{};
  // None until the new restore point exists.
  std::optional<std::uint32_t> restore_point_id{};
  bool reboot_required = false;

  friend bool operator==(const SourceJournal&, const SourceJournal&) = default;
  static const json::RecordTable<SourceJournal> json_table;
};

struct ProtectionResult {
  std::string operation_id{};
  // Always present: a restoration never runs without a restore point behind it.
  std::uint32_t restore_point_id = 0;
  std::vector<BackupFile> backups{};

  friend bool operator==(const ProtectionResult&, const ProtectionResult&) = default;
  static const json::RecordTable<ProtectionResult> json_table;
};

// An installation's journal and final result, accepted together.
struct InstallJournal {
  SourceJournal journal{};
  LifecycleResponse result{};
};

inline constexpr std::uint32_t kJournalSchema = 1;
inline constexpr std::size_t kMinJournalUpdates = 1;
inline constexpr std::size_t kMaxJournalUpdates = 20;
inline constexpr std::size_t kMaxJournalBackupFiles = 4096;
inline constexpr std::size_t kMaxJournalBeforeStates = 50;

inline constexpr std::string_view kStoredResultMismatchText =
    "The protected result does not match the requested operation.";
inline constexpr std::string_view kStoredRecordIdentityText = "A recovery record has an invalid identity or version.";

// The final result that one protected download or installation stored, read
// back by the application from the record's bytes: it must be UTF-8 and name
// this operation.
Result<LifecycleResponse> read_stored_result(std::string_view operation_id, std::string_view text);

// The journal that one protected operation stored, read back by the
// application: it must have this format and name this operation.
Result<SourceJournal> read_stored_journal(std::string_view operation_id, std::string_view text);

// Only an installation whose journal and final result agree, within bounds,
// can name the drivers that a restoration may go back to.
Result<InstallJournal> accept_install_journal(std::string_view operation_id, std::string_view journal_text,
                                              std::string_view result_text);

// The protection step must have protected this restoration, not another one.
Result<void> check_protection_owner(const ProtectionResult& protection, std::string_view restoration_id);

}  // namespace quillet::model
