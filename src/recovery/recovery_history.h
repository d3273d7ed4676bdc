#pragma once

// The receipts a restoration leaves per stage in its protected folder, written
// whole by the elevated executor and read back by everyone else, and the
// journal and final receipt of the protected installation a restoration undoes.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "broker/protected_records.h"
#include "model/operations/protected_journal.h"
#include "model/operations/restoration_records.h"

namespace quillet::recovery {

inline constexpr std::size_t kMaxRecoveryHistory = 100;
// The fixed label between the two files of the source digest; the elevated
// worker computes the digest with the same label.
inline constexpr std::string_view kSourceDigestLabel = "harnel-source-v1";

inline constexpr std::string_view kCannotCreateReceiptPrefix = "Cannot create a protected recovery receipt: ";
inline constexpr std::string_view kHistoryLimitText = "This recovery history exceeds its supported limit.";
inline constexpr std::string_view kInvalidHistoryNameText = "Invalid recovery identity";

// Creates the stage's receipt in the restoration folder, whole or not at all:
// the bytes go to a new temporary file that is flushed and then given the
// stage's name only if no file has it, so a crash leaves the earlier receipts
// and at most an unnamed temporary file, never a torn receipt.
Result<void> write_recovery_receipt(const std::filesystem::path& restoration_folder, std::string_view stage,
                                    const model::RecoveryResult& receipt);

// Every restoration of one protected installation, newest first.
Result<std::vector<model::RecoveryResult>> list_recovery_history(std::string_view source_operation_id);

// A protected installation's journal and final receipt, read together and
// agreeing, held open while the caller relies on them.
struct SourceBundle {
  broker::ProtectedPath operation_folder{};
  broker::ProtectedPath root{};
  model::SourceJournal journal{};
  std::string source_digest{};
  broker::ProtectedRecord journal_file{};
  broker::ProtectedRecord result_file{};
};

Result<SourceBundle> read_install_journal(std::string_view operation_id);

// The SHA-256 that binds a restoration review to both files' exact bytes.
std::string source_digest(std::string_view journal_bytes, std::string_view result_bytes);

}  // namespace quillet::recovery
