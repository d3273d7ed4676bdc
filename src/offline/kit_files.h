#pragma once

// The rules of the folders and files a kit carried between PCs is made of: kit
// paths on a local or removable drive, bounded reads of kit files and device
// requests, the age of this PC's device evidence, and a kit folder built under
// a hidden name that takes its final name only once whole. They reach no
// engine, so that a source's own kit builds on them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "model/scan/inventory.h"

namespace quillet::offline {

inline constexpr std::string_view kKitManifestTitle = "Open manifest.json from the offline kit";
inline constexpr std::string_view kKitManifestName = "manifest.json";
inline constexpr std::string_view kSelectManifestText = "Select the kit's manifest.json file.";
inline constexpr std::string_view kNoKitFolderText = "The kit has no parent directory.";

// Current-device evidence: how old, and how far ahead of the clock, a scan of
// this PC may be for a kit to be judged against it.
inline constexpr std::uint64_t kMaxEvidenceAgeSeconds = 600;
inline constexpr std::uint64_t kMaxEvidenceAheadSeconds = 300;
inline constexpr std::string_view kStaleEvidenceText =
    "Scan this PC again before verifying or staging an offline kit. Current-device evidence must be less than 10 "
    "minutes old.";

// Kit files and device requests: paths and bounded reads.
inline constexpr std::size_t kMaxDeviceRequestBytes = 2'097'152;
inline constexpr std::string_view kNotUnicodePathText = "The offline path is not valid Unicode.";
inline constexpr std::string_view kOrdinaryFolderText =
    "Choose an ordinary absolute folder on a fixed or removable local drive.";
inline constexpr std::string_view kKitDriveText =
    "Offline kits require a fixed or removable local drive; mapped network drives are not allowed.";
inline constexpr std::string_view kInvalidRequestPathText = "Invalid request path.";
inline constexpr std::string_view kKitFileTooLargeText = "An offline metadata file exceeds its size limit.";
inline constexpr std::string_view kKitFileGrewText = "An offline metadata file grew beyond its size limit.";
inline constexpr std::string_view kCannotCreateKitFolderPrefix = "Cannot create a new offline folder: ";
// Free space kept on a kit's drive beyond what the kit itself needs.
inline constexpr std::uint64_t kKitFreeSpaceReserveBytes = 67'108'864;
inline constexpr std::string_view kFreeSpaceUnknownText = "Available local disk space could not be verified.";
inline constexpr std::string_view kNoFreeSpaceText =
    "There is not enough free local disk space for the offline kit and a 64 MiB reserve.";
inline constexpr std::string_view kKitCancelledText = "Offline operation cancelled. Nothing was installed.";

inline constexpr std::string_view kFolderCancelledText = "Folder selection cancelled.";
// A folder the user chooses in a dialog titled `title`; its cancellation or failure is the picker's own text.
using FolderPicker = std::function<Result<std::filesystem::path>(std::string_view title)>;
// A JSON file the user opens in a dialog titled `title`.
using JsonFilePicker = std::function<Result<std::filesystem::path>(std::string_view title)>;

// A new kit folder and the folders above it, held open while the kit is written.
// It is built under a hidden name and takes its final name only once whole.
struct NewKitFolder {
  std::filesystem::path path;
  std::filesystem::path final_path;
  downloads::HeldDirectoryChain chain;
};

// The hidden name of a kit folder being built: this prefix, the final name, this suffix.
inline constexpr std::string_view kUnfinishedKitPrefix = ".";
inline constexpr std::string_view kUnfinishedKitSuffix = ".tmp";

// Kit paths: an absolute folder on a lettered drive, without streams or
// components Windows would trim, on a fixed or removable drive.
Result<void> check_kit_path(const std::filesystem::path& path);
Result<std::string> read_bounded_kit_file(const std::filesystem::path& file, std::size_t limit);
// A device request's bytes, once they read as an offline inventory.
Result<std::string> read_offline_inventory_request(const std::filesystem::path& file);
Result<void> check_current_evidence(const model::Inventory& inventory, std::uint64_t now);
// A folder to be named `prefix`, a hyphen and a new UUID, made in `parent`
// under its hidden name; a folder made here that cannot then be held is removed again.
Result<NewKitFolder> new_offline_folder(const std::filesystem::path& parent, std::string_view prefix,
                                        base::UuidSource& uuids);
// Lets go of the whole kit and gives it its final name, never replacing
// anything; answers the final path.
Result<std::filesystem::path> name_finished_kit(NewKitFolder kit);
// Whether `name` is the hidden name new_offline_folder gives a kit of `prefix`.
bool is_unfinished_kit_name(std::string_view name, std::string_view prefix);
// Room on the folder's drive for `needed` bytes and the reserve.
Result<void> check_kit_free_space(const downloads::HeldDirectoryChain& folder, std::uint64_t needed);
// A new file `name` in the folder, written and flushed; a partial file stays for the caller to remove.
Result<void> write_kit_file(const downloads::HeldDirectoryChain& folder, std::string_view name, std::string_view bytes);
Result<void> check_kit_cancelled(const std::atomic<bool>& cancel);
// The kit folder: the folder of the manifest.json the user picks.
Result<std::filesystem::path> pick_kit_manifest(const JsonFilePicker& pick_json_file);

}  // namespace quillet::offline
