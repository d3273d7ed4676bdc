/*
 * Checks the name chosen for an export and carries the content from a hidden file beside the
 * destination to its final name. create_new_export_file refuses bad names and sizes, then runs the
 * header's create_export_file, which calls begin_export_file, the writer and commit_export_file in
 * that order. A PendingExport passes between them, holding the folder and the open file, so that a
 * failure before set_keep removes the hidden copy.
 */
#include "downloads/export_file.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "base/device_names.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "platform/drive_type.h"

namespace quillet::downloads {
namespace {

constexpr std::string_view kForbiddenNameCharacters = "\"*/:<>?\\|";

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  return out;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes after 0xC2).
bool has_name_control(std::string_view name) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    const auto byte = static_cast<unsigned char>(name[at]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // The name is already known to be valid UTF-8, so the byte after 0xC2 is at least 0x80 and one
    // bound is enough: C2 85 (U+0085) is refused, C2 A0 (U+00A0) passes.
    if (byte == 0xC2 && at + 1 < name.size() && static_cast<unsigned char>(name[at + 1]) <= 0x9F) return true;
  }
  return false;
}

// A hidden file this program names while it writes an export: the prefix, a
// canonical version-4 UUID and the suffix, nothing else.
bool is_export_temporary_name(std::string_view name) {
  // The prefix ends in "-" and the suffix has none, so the two cannot overlap in a short name and
  // both cuts stay inside it.
  if (!name.starts_with(kExportTemporaryPrefix) || !name.ends_with(kExportTemporarySuffix)) return false;
  name.remove_prefix(kExportTemporaryPrefix.size());
  name.remove_suffix(kExportTemporarySuffix.size());
  return base::parse_v4_uuid(name);
}

}  // namespace

bool is_usable_export_name(const std::filesystem::path& destination) {
  if (!destination.is_absolute() || !destination.has_filename()) return false;
  const std::string name = destination.filename().native();
  if (!base::is_valid_utf8(name) || name.empty() || name.size() > kMaxExportNameBytes) return false;
  if (has_name_control(name) || name.find_first_of(kForbiddenNameCharacters) != std::string::npos) return false;
  // Windows drops trailing dots and spaces, so such a file would get another name than the one
  // chosen. Refusing a leading dot also keeps the user's names apart from the hidden temporaries.
  if (name.front() == ' ' || name.front() == '.' || name.back() == ' ' || name.back() == '.') return false;
  // Only the last dot counts, so "a.backup.Json" passes and "a.json.txt" does not.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || ascii_upper(std::string_view(name).substr(dot + 1)) != "JSON") return false;
  return !base::is_reserved_device_name(name);
}

Result<void> create_new_export_file(const std::filesystem::path& destination, std::string_view content,
                                    base::UuidSource& uuids) {
  if (!is_usable_export_name(destination) || content.empty() || content.size() > kMaxExportContentBytes) {
    return fail(kExportNameText);
  }
  return create_export_file(destination, uuids, [&](platform::ExclusiveFile& file) {
    return file.write_all(std::as_bytes(std::span(content.data(), content.size())));
  });
}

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
  // An early answer for the user; a file that appears after this look is still caught by the
  // rename in commit_export_file, which replaces nothing.
  auto existing = platform::look_without_following(destination);
  if (!existing || existing->has_value()) return fail(kExportDestinationExistsText);
  // What an export killed before it named its file left here: a hidden copy
  // of the user's data that nothing else would ever look for.
  remove_abandoned_files(*folder, is_export_temporary_name);
  auto uuid = uuids.next_v4();
  if (!uuid) return fail(uuid.error());
  // The name must keep the shape is_export_temporary_name accepts, or a later export would not
  // find this file if the program dies before the rename.
  const std::string name = std::string(kExportTemporaryPrefix) + *uuid + std::string(kExportTemporarySuffix);
  auto created = platform::ExclusiveFile::open(folder->folder(), name, {.write = true, .remove = true}, true);
  if (!created) return fail(with_context(kCannotCreateExportPrefix, created.error()));
  PackageFile file(folder->path(), std::move(*created));
  if (auto regular = require_regular_file(file.file()); !regular) return fail(regular.error());
  return PendingExport{std::move(*folder), std::move(file), destination};
}

Result<void> commit_export_file(PendingExport pending) {
  if (auto flushed = pending.file.file().flush(); !flushed) return flushed;
  // The limit counts UTF-16 units while the path is held in bytes: "é" is two bytes but one unit.
  if (base::count_utf16_units(pending.destination.native()) > kMaxExportPathUnits) return fail(kExportPathTooLongText);
  const std::string name = pending.destination.filename().native();
  if (auto renamed = pending.file.file().rename_without_replacing(name); !renamed) {
    return fail(renamed.error().kind, kExportNotCommittedText, renamed.error().code);
  }
  // Published: the handle closes and the file stays under its new name.
  pending.file.set_keep(true);
  return {};
}

}  // namespace quillet::downloads
