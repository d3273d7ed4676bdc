#pragma once

// Files the user names for an export that the program fills by downloading: the
// content goes into a new hidden file beside the destination, is flushed, and
// only then takes the chosen name through its own handle. An existing file is
// never replaced and a half-written file never shows under the chosen name.

#include <filesystem>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "base/uuid.h"
#include "downloads/cache_files.h"
#include "platform/cache_files.h"

namespace quillet::downloads {

// The longest destination, in UTF-16 code units, that Windows takes without the long-path form.
inline constexpr std::size_t kMaxExportPathUnits = 32'767;
inline constexpr std::string_view kExportTemporaryPrefix = ".driver-export-";
inline constexpr std::string_view kExportTemporarySuffix = ".tmp";

// The longest file name, in bytes, and the largest content a new export file takes.
inline constexpr std::size_t kMaxExportNameBytes = 240;
inline constexpr std::size_t kMaxExportContentBytes = 2'097'152;

inline constexpr std::string_view kExportNameText = "Choose a new local .json file for a supported inventory export.";
inline constexpr std::string_view kNotLocalDriveText = "Choose a fixed or removable local drive for the export.";
inline constexpr std::string_view kExportNoParentText = "The export destination has no parent directory";
inline constexpr std::string_view kExportDestinationExistsText =
    "The selected destination already exists or cannot be checked. Choose a new filename; exports never replace "
    "existing files.";
inline constexpr std::string_view kCannotCreateExportPrefix = "Cannot create the selected export: ";
inline constexpr std::string_view kExportPathTooLongText = "The export path exceeds the supported limit.";
inline constexpr std::string_view kExportNotCommittedText =
    "Windows could not commit the new export. Check the destination and choose an unused filename.";

// The folder held for an export, when it lies on a local drive and exists.
Result<HeldDirectoryChain> check_local_export_drive(const std::filesystem::path& folder);

// An export being written: its folder held, its hidden file open.
struct PendingExport {
  HeldDirectoryChain folder;
  PackageFile file;
  std::filesystem::path destination;
};

Result<PendingExport> begin_export_file(const std::filesystem::path& destination, base::UuidSource& uuids);

// Flushes the file and gives it the destination's name; on a failure the hidden file is removed.
Result<void> commit_export_file(PendingExport pending);

// Runs write on the open hidden file and answers its result once the file has
// the destination's name. Any failure removes the hidden file.
template <class Writer>
auto create_export_file(const std::filesystem::path& destination, base::UuidSource& uuids, Writer&& write)
    -> std::invoke_result_t<Writer&, platform::ExclusiveFile&> {
  auto pending = begin_export_file(destination, uuids);
  if (!pending) return fail(pending.error());
  auto written = write(pending->file.file());
  if (!written) return written;
  if (auto committed = commit_export_file(std::move(*pending)); !committed) return fail(committed.error());
  return written;
}

// Whether `destination` names a file Windows can create under that name: an
// absolute path ending in a plain .json name that no device name shadows.
bool is_usable_export_name(const std::filesystem::path& destination);

// Writes `content` as the new file `destination` (never replacing anything), or
// leaves nothing behind.
Result<void> create_new_export_file(const std::filesystem::path& destination, std::string_view content,
                                    base::UuidSource& uuids);

}  // namespace quillet::downloads
