#pragma once

// The application's side of the protected store that the embedded scripts keep
// for every protected driver operation: where it is, found as the scripts find
// it, the checks that make a folder part of it and the records read back from
// it. The application only reads here; the elevated scripts create and write.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/operations/protected_journal.h"
#include "windows_services/lifecycle_request.h"

namespace quillet::windows_services {

inline constexpr std::string_view kShellFoldersKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr std::string_view kCommonAppDataValue = "Common AppData";
// The value's bytes in UTF-16, terminator included.
inline constexpr std::size_t kMaxCommonAppDataBytes = 65'536;
inline constexpr std::string_view kProtectedStoreMaker = "Velmora";
inline constexpr std::string_view kProtectedStoreProgram = "Harnel";
inline constexpr std::string_view kStoredResultRecord = "result.json";
inline constexpr std::size_t kMaxProtectedRecordBytes = 4'194'304;

inline constexpr std::string_view kMissingAppDataConfigurationText =
    "Windows did not provide its machine application-data configuration.";
inline constexpr std::string_view kExpandableAppDataText =
    "Windows application-data configuration must contain a non-expandable machine path.";
inline constexpr std::string_view kNonLocalAppDataText =
    "Windows did not provide a local absolute shared application-data directory.";
inline constexpr std::string_view kLocalStoragePathText = "A local absolute storage path is required.";
inline constexpr std::string_view kLinkedStorageText = "Linked storage paths are not accepted.";
inline constexpr std::string_view kUntrustedCommonOwnerText =
    "The shared application-data directory has an untrusted owner.";
inline constexpr std::string_view kCommonReplacementText =
    "The shared application-data directory permits untrusted replacement of protected storage.";
inline constexpr std::string_view kStoreUnavailableText = "The protected driver store is unavailable.";
inline constexpr std::string_view kStoreInheritedText =
    "The driver store has an untrusted owner or inherited permissions.";
inline constexpr std::string_view kStoreWriteAccessText =
    "The driver store grants write access outside Administrators and SYSTEM.";
inline constexpr std::string_view kStoreAdministratorsText =
    "The driver store is missing its required administrator permissions.";
inline constexpr std::string_view kNoOperationStoreText = "The protected operation store does not exist.";
inline constexpr std::string_view kNoFinalResultText =
    "The protected operation has no final result. Check recovery history before retrying.";
inline constexpr std::string_view kResultTooLargeText = "The protected operation result exceeds its size limit.";
inline constexpr std::string_view kResultMismatchText = model::kStoredResultMismatchText;
inline constexpr std::string_view kNoJournalText =
    "The protected operation has no journal. Check recovery history before retrying.";
inline constexpr std::string_view kRecordTooLargeText = "A recovery record exceeds its size limit.";
inline constexpr std::string_view kRecordIdentityText = model::kStoredRecordIdentityText;

// The machine's common application-data folder as a Windows path, read from
// the registry's 64-bit view without expanding it: the workers run with a
// cleared environment, and no per-user value or front-end may move the store.
Result<std::string> common_application_data();

// The store's folder, as Windows names it and on this machine.
struct ProtectedStorePath {
  std::string windows{};
  std::filesystem::path host{};
};

// The store's folder, or nothing when the maker's or the program's folder does
// not exist yet. No part of the path may be a link; nothing else is checked. A
// store that cannot be examined is not taken for an absent one: that failure
// is `unknown_text`, in the words of the reader whose records it would hold.
Result<std::optional<ProtectedStorePath>> find_protected_store(std::string_view unknown_text);

// The store as the scripts look it up without creating it: the common folder
// must keep others from replacing what is inside it, and the maker's and the
// program's folders must each pass the protected folder check.
Result<std::optional<ProtectedStorePath>> open_protected_store();

// A folder of the store: a plain local path, owned by SYSTEM or Administrators
// with an access list of its own, writable by nobody else, and fully controlled
// by both.
Result<void> check_protected_folder(std::string_view windows_path);

// The final result of one protected operation, read by the application itself.
Result<model::LifecycleResponse> read_stored_operation_result(std::string_view operation_id);
// The journal of one protected operation, read by the application itself.
Result<model::SourceJournal> read_stored_operation_journal(std::string_view operation_id);

// The boundary check of the installation area: the object and every folder up
// to the boundary are held open, so none can be replaced while the answer
// lives; an object outside the boundary or reached through an alias is refused.
class TrustedBoundary {
 public:
  virtual ~TrustedBoundary() = default;
  virtual Result<std::shared_ptr<void>> hold_inside(std::string_view object_path, std::string_view boundary_path,
                                                    bool object_is_folder) = 0;
};

}  // namespace quillet::windows_services
