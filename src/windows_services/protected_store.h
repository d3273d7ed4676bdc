#pragma once

// The application's side of the protected store that the embedded scripts keep
// for every protected driver operation: where it is, found as the scripts find
// it, and the Micro-Star LAN history in it that gates a new driver change. The
// application only reads here; the elevated scripts create and write.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "windows_services/lifecycle_request.h"

namespace quillet::windows_services {

inline constexpr std::string_view kShellFoldersKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr std::string_view kCommonAppDataValue = "Common AppData";
// The value's bytes in UTF-16, terminator included.
inline constexpr std::size_t kMaxCommonAppDataBytes = 65'536;
inline constexpr std::string_view kProtectedStoreMaker = "Velmora";
inline constexpr std::string_view kProtectedStoreProgram = "Harnel";
inline constexpr std::size_t kMaxProtectedHistoryEntries = 2'048;
inline constexpr std::size_t kMaxProtectedJournalBytes = 4'194'304;

inline constexpr std::string_view kMissingAppDataConfigurationText =
    "Windows did not provide its machine application-data configuration.";
inline constexpr std::string_view kExpandableAppDataText =
    "Windows application-data configuration must contain a non-expandable machine path.";
inline constexpr std::string_view kNonLocalAppDataText =
    "Windows did not provide a local absolute shared application-data directory.";
inline constexpr std::string_view kLinkedStorageText = "Linked storage paths are not accepted.";
inline constexpr std::string_view kMsiLanUnconfirmedText =
    "An MSI LAN operation has an unconfirmed protected result. Inspect its installation record before another driver "
    "change or restart; do not repeat the operation.";

// The machine's common application-data folder as a Windows path, read from
// the registry's 64-bit view without expanding it: the workers run with a
// cleared environment, and no per-user value or front-end may move the store.
Result<std::string> common_application_data();

// The store's folder on this machine, or nothing when the maker's or the
// program's folder does not exist yet. No part of the path may be a link.
Result<std::optional<std::filesystem::path>> find_protected_store();

// The MSI LAN gate over the protected store: any recorded Micro-Star LAN
// installation refuses a new driver change. This build has no MSI LAN
// installation and cannot yet confirm such a record's result, so a record it
// finds is one it cannot confirm, and it refuses rather than guess.
class ProtectedMsiLanGate final : public MsiLanGate {
 public:
  Result<void> check_msi_lan_gate() override;
};

}  // namespace quillet::windows_services
