#pragma once

// The protected data folder, where the elevated workers keep the journals,
// receipts and backups of every driver change, and the one way anything in it
// is read: through the trusted-boundary check, with the file and every folder
// up to the protected data folder held open while the caller relies on the
// bytes, so nothing that was checked can be swapped meanwhile.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "broker/install_location.h"
#include "model/operations/restoration_records.h"
#include "windows_services/protected_store.h"

namespace quillet::broker {

inline constexpr std::string_view kRecoveryFolder = "recovery";

inline constexpr std::string_view kNoProtectedDataDirText = "Cannot locate the protected application-data directory.";
inline constexpr std::string_view kProtectedRecordSizeText = "A protected recovery record has an invalid size.";
inline constexpr std::string_view kRecordChangedText = "A recovery record changed during reading.";
inline constexpr std::string_view kNoReadableReceiptText =
    "This consumed recovery identity has no readable receipt. Preserve it and inspect the device before another "
    "attempt.";

// A folder or file of the protected data folder, as Windows names it and on
// this machine.
struct ProtectedPath {
  std::string windows{};
  std::filesystem::path host{};

  // The path of `name`, one component, inside this folder.
  ProtectedPath child(std::string_view name) const;
};

// The machine's protected data folder, whether or not it exists yet: nothing
// here creates it.
Result<ProtectedPath> protected_data_dir();

// A protected file's bytes, with the file and its folders up to the root held.
struct ProtectedRecord {
  std::string bytes{};
  ProtectedObject held{};
};

// Reads one protected file of 1 byte to 4 MiB inside the boundary `root`.
Result<ProtectedRecord> read_protected_record(const ProtectedPath& file, const ProtectedPath& root);

// At most `limit` + 1 bytes of a held file, so that a longer one is told apart.
Result<std::string> read_held_file(const platform::HeldObject& file, std::size_t limit);

// The receipt of the most advanced stage of one restoration; both identities
// are already canonical. Anything short of the final receipt reads as uncertain.
Result<model::RecoveryResult> read_recovery_receipt(std::string_view source_operation_id,
                                                    std::string_view operation_id);
// The same, for identities that come from outside and are checked first.
Result<model::RecoveryResult> read_operation_recovery_receipt(std::string_view source_operation_id,
                                                              std::string_view operation_id);

}  // namespace quillet::broker
