#include "downloads/export_file.h"

#include <string>

#include "base/utf8.h"
#include "platform/drive_type.h"

namespace quillet::download {
Result<HeldDirectoryChain> check_local_export_drive(const std::filesystem::path& folder) {
  auto local = platform::is_on_local_drive(folder);
  if (!local || !*local) return fail(kNotLocalDriveText);
  return open_cache_directory(folder, false);
}

Result<PendingExport> begin_export_file(const std::filesystem::path& destination, base::UuidSource& uuids) {
  if (!destination.has_filename() || destination.parent_path() == destination || !destination.has_parent_path()) {
    return fail(kExportNoParentText);
  }
  auto folder = check_local_export_drive(destination.parent_path());
  if (!folder) return fail(folder.error());
  auto existing = platform::look_without_following(destination);
  if (!existing || existing->has_value()) return fail(kExportDestinationExistsText);
  auto uuid = uuids.next_v4();
  if (!uuid) return fail(uuid.error());
  const std::string name = std::string(kExportTemporaryPrefix) + *uuid + std::string(kExportTemporarySuffix);
  auto created = platform::ExclusiveFile::open(folder->folder(), name, {.write = true, .remove = true}, true);
  if (!created) return fail(with_context(kCannotCreateExportPrefix, created.error()));
  PackageFile file(folder->path(), std::move(*created));
  if (auto regular = require_regular_file(file.file()); !regular) return fail(regular.error());
  return PendingExport{std::move(*folder), std::move(file), destination};
}

Result<void> commit_export_file(PendingExport pending) {
  if (auto flushed = pending.file.file().flush(); !flushed) return flushed;
  if (base::count_utf16_units(pending.destination.native()) > kMaxExportPathUnits) return fail(kExportPathTooLongText);
  const std::string name = pending.destination.filename().native();
  if (auto renamed = pending.file.file().rename_without_replacing(name); !renamed) {
    return fail(renamed.error().kind, kExportNotCommittedText, renamed.error().code);
  }
  // Published: the handle closes and the file stays under its new name.
  pending.file.set_keep(true);
  return {};
}

}  // namespace quillet::download
