/*
 * Guards the paths, sizes and life cycle of the folders that offline kits are carried in. Writing
 * starts with new_offline_folder, whose directory chain is what the free-space check and
 * write_kit_file work through, and ends when name_finished_kit gives up that chain and renames the
 * folder. Reading starts from a path or a picked manifest and goes through read_bounded_kit_file,
 * which opens the parent folder first and then the file within it.
 */
#include "offline/kit_files.h"

#include <span>
#include <utility>

#include "base/device_names.h"
#include "base/utf8.h"
#include "downloads/export_file.h"
#include "offline/offline_inventory.h"
#include "platform/drive_type.h"
#include "platform/file_reads.h"
#include "platform/file_system.h"
#include "platform/folder_removal.h"
#include "platform/windows_paths.h"

namespace quillet::offline {
namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_separator(char c) { return c == '\\' || c == '/'; }

// The form rules on the path as Windows writes it.
bool is_ordinary_kit_path(std::string_view path) {
  // The length test comes first so that path[2] exists. "C:\" itself passes, while "C:kits", which
  // depends on the drive's current folder, and "\\server\share" do not.
  if (path.size() <= 2 || !is_drive_letter(path[0]) || path[1] != ':' || !is_separator(path[2])) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  const std::string_view rest = path.substr(3);
  // Past the drive prefix, a colon would name an alternate data stream, as in "C:\kit:notes".
  if (rest.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(start, end - start);
    if (!component.empty() && (component.back() == ' ' || component.back() == '.')) return false;
    // Windows opens the device, not a folder, under such a name.
    if (!component.empty() && base::is_reserved_device_name(component)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

Result<void> check_kit_path(const std::filesystem::path& path) {
  if (!base::is_valid_utf8(path.native())) return fail(kNotUnicodePathText);
  // The file calls' own form may hold a NUL that the Windows form would end at.
  if (path.native().find('\0') != std::string::npos) return fail(kOrdinaryFolderText);
  auto windows = platform::full_windows_path(path);
  if (!windows || !is_ordinary_kit_path(*windows)) return fail(kOrdinaryFolderText);
  // A drive whose kind cannot be determined is refused with the same text as one that is not
  // local.
  auto local = platform::is_on_local_drive(path);
  if (!local || !*local) return fail(kKitDriveText);
  return {};
}

// `limit` must be below the largest std::size_t, because one is added to it for the read. The
// folder chain stays in scope until the read has finished.
Result<std::string> read_bounded_kit_file(const std::filesystem::path& file, std::size_t limit) {
  auto folder = downloads::open_cache_directory(file.parent_path(), false);
  if (!folder) return std::unexpected(folder.error());
  auto opened = downloads::open_cache_file_exclusive(*folder, file.filename().native(), false, false);
  if (!opened) return std::unexpected(opened.error());
  auto facts = opened->facts();
  if (!facts) return std::unexpected(facts.error());
  // Refuses an oversized file before reading any of it. With a limit of 100, a file of 100 bytes
  // passes and one of 101 does not.
  if (facts->size > limit) return fail(kKitFileTooLargeText);
  // One byte past the limit tells a file that grew since its length was read.
  auto bytes = platform::read_up_to(opened->handle(), limit + 1);
  if (!bytes) return bytes;
  if (bytes->size() > limit) return fail(kKitFileGrewText);
  return bytes;
}

Result<std::string> read_offline_inventory_request(const std::filesystem::path& file) {
  // A bare file name has no parent folder to check, a path ending in a separator names no file,
  // and a root is its own parent.
  if (!file.has_parent_path() || !file.has_filename() || file.parent_path() == file) {
    return fail(kInvalidRequestPathText);
  }
  if (auto checked = check_kit_path(file.parent_path()); !checked) return std::unexpected(checked.error());
  auto bytes = read_bounded_kit_file(file, kMaxDeviceRequestBytes);
  if (!bytes) return bytes;
  // The parsed inventory is dropped and serves only as a test. The caller gets the very bytes that
  // passed it.
  if (auto parsed = read_offline_inventory(*bytes); !parsed) return std::unexpected(parsed.error());
  return bytes;
}

Result<void> check_current_evidence(const model::Inventory& inventory, std::uint64_t now) {
  const std::uint64_t scanned = inventory.scanned_at;
  // The order is compared before subtracting because the values are unsigned and would wrap. With
  // now at 1,000, a scan at 1,300 passes with age 0 and one at 1,301 is too far ahead; a scan at
  // 400 passes at age 600 and one at 399 is stale. Zero counts as no scan.
  const bool ahead = scanned > now && scanned - now > kMaxEvidenceAheadSeconds;
  const std::uint64_t age = scanned > now ? 0 : now - scanned;
  if (scanned == 0 || ahead || age > kMaxEvidenceAgeSeconds) return fail(kStaleEvidenceText);
  return {};
}

bool is_unfinished_kit_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(kUnfinishedKitPrefix) || !name.ends_with(kUnfinishedKitSuffix)) return false;
  name.remove_prefix(kUnfinishedKitPrefix.size());
  name.remove_suffix(kUnfinishedKitSuffix.size());
  // The size is tested before the character after the prefix is read. For the prefix "kit",
  // "kits-" and a UUID fails at the hyphen, so a longer prefix is not mistaken for this one.
  if (!name.starts_with(prefix) || name.size() <= prefix.size() || name[prefix.size()] != '-') return false;
  return base::parse_v4_uuid(name.substr(prefix.size() + 1));
}

Result<NewKitFolder> new_offline_folder(const std::filesystem::path& parent, std::string_view prefix,
                                        base::UuidSource& uuids) {
  auto uuid = uuids.next_v4();
  if (!uuid) return std::unexpected(uuid.error());
  const std::string name = std::string(prefix) + "-" + *uuid;
  // Both names lie in the same parent, so finishing the kit is a plain rename: ".kit-<uuid>.tmp"
  // becomes "kit-<uuid>".
  const std::filesystem::path path =
      parent / (std::string(kUnfinishedKitPrefix) + name + std::string(kUnfinishedKitSuffix));
  if (auto created = platform::create_new_folder(path); !created) {
    return fail(std::string(kCannotCreateKitFolderPrefix) + created.error().text);
  }
  auto chain = downloads::open_cache_directory(path, true);
  if (!chain) {
    // The folder is new and empty: a failed kit leaves nothing behind in the user's folder.
    (void)platform::remove_empty_folder(path);
    return std::unexpected(chain.error());
  }
  return NewKitFolder{.path = path, .final_path = parent / name, .chain = std::move(*chain)};
}

// The kit is taken by value so that its chain can be destroyed here. The paths are copied out
// first because the move empties them. If the rename fails, the folder stays under its hidden name
// and is no longer held.
Result<std::filesystem::path> name_finished_kit(NewKitFolder kit) {
  const std::filesystem::path from = kit.path;
  const std::filesystem::path to = kit.final_path;
  {
    // Windows renames a folder only once nothing inside holds it open.
    const NewKitFolder released = std::move(kit);
  }
  if (auto moved = platform::move_without_replacing(from, to); !moved) {
    return fail(std::string(kCannotCreateKitFolderPrefix) + moved.error().text);
  }
  return to;
}

Result<void> check_kit_free_space(const downloads::HeldDirectoryChain& folder, std::uint64_t needed) {
  auto available = folder.folder().available_bytes();
  if (!available) return fail(kFreeSpaceUnknownText);
  // The first test keeps the sum from wrapping. A kit of 104,857,600 bytes needs 171,966,464
  // available, and exactly that much is enough.
  if (needed > UINT64_MAX - kKitFreeSpaceReserveBytes || *available < needed + kKitFreeSpaceReserveBytes) {
    return fail(kNoFreeSpaceText);
  }
  return {};
}

Result<void> write_kit_file(const downloads::HeldDirectoryChain& folder, std::string_view name,
                            std::string_view bytes) {
  auto file = downloads::open_cache_file_exclusive(folder, name, true, true);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write_all(std::as_bytes(std::span(bytes))); !written) return written;
  // The flush result is the answer, so a file whose bytes were accepted but could not be flushed
  // still counts as failed.
  return file->flush();
}

Result<void> check_kit_cancelled(const std::atomic<bool>& cancel) {
  // The separate error kind lets a caller tell the user's own cancellation from a failure. The
  // flag is only looked at here, so work stops just where this is called.
  if (cancel.load()) return fail(ErrorKind::cancelled, kKitCancelledText);
  return {};
}

Result<std::filesystem::path> pick_kit_manifest(const JsonFilePicker& pick_json_file) {
  auto picked = pick_json_file(kKitManifestTitle);
  if (!picked) return picked;
  const std::filesystem::path& manifest = *picked;
  const std::string name = manifest.filename().native();
  // The name must match exactly, including case: "Manifest.json" is refused.
  if (!base::is_valid_utf8(name) || name != kKitManifestName) return fail(kSelectManifestText);
  if (!manifest.has_parent_path() || manifest.parent_path() == manifest) return fail(kNoKitFolderText);
  return manifest.parent_path();
}

}  // namespace quillet::offline
