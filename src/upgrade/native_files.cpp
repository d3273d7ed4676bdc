/*
 * Carries out on disk the file operations of the upgrade journal and the application trees, with
 * names given relative to native Program Files. A journal file is written under a staged name in
 * the transaction folder, flushed, renamed into place, and then the folder is flushed as well;
 * reading one goes through the trusted-boundary check instead. Presence checks, moves and
 * deletions take a path below Program Files itself. No handle is kept between calls, so the object
 * holds just the base path and its source of unique names.
 */
#include "upgrade/native_files.h"

#include <span>
#include <vector>

#include "base/uuid.h"
#include "broker/install_location.h"
#include "downloads/cache_files.h"
#include "platform/cache_files.h"
#include "platform/file_reads.h"
#include "platform/file_system.h"
#include "platform/folder_removal.h"
#include "platform/windows_paths.h"

namespace quillet::upgrade {
namespace {

// The suffix of a journal file while it is written.
constexpr std::string_view kStagedSuffix = ".partial";
// The length of a UUID as text: 32 hexadecimal digits and 4 hyphens.
constexpr std::size_t kUuidCharacters = 36;

// `<name>.<uuid>.partial`, as `create_flushed` names a file it writes.
bool is_staged_name(std::string_view name) {
  if (!name.ends_with(kStagedSuffix)) return false;
  const std::string_view staged = name.substr(0, name.size() - kStagedSuffix.size());
  // At least one character of a name and a dot must stand before the UUID, and the check also
  // keeps the subtraction below from wrapping around. For `a.<uuid>` the size is 38, which just
  // passes, and `dot` becomes 1.
  if (staged.size() < kUuidCharacters + 2) return false;
  const std::size_t dot = staged.size() - kUuidCharacters - 1;
  // The clean-up deletes by this answer, so a file that merely ends in `.partial` must not match.
  return staged[dot] == '.' && base::parse_v4_uuid(staged.substr(dot + 1));
}

// An open that succeeds without yielding a folder is an error too, so callers get either a handle
// they own or a reason.
Result<platform::FolderHandle> open_folder(const std::string& windows_path) {
  auto path = platform::file_path_of(windows_path);
  if (!path) return std::unexpected(path.error());
  auto opened = platform::FolderHandle::open(*path);
  if (!opened) return std::unexpected(opened.error());
  if (!opened->folder) return fail(ErrorKind::invalid, "The upgrade transaction folder is not a folder.");
  return std::move(*opened->folder);
}

}  // namespace

// Adds a separator only where the base lacks one: `C:\Program Files` and `C:\Program Files\` both
// give `C:\Program Files\x` for `x`. An empty base gets none, which leaves the relative path as it
// is.
std::string NativeTransactionFiles::below(std::string_view relative) const {
  std::string path = program_files_;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += relative;
  return path;
}

Result<void> NativeTransactionFiles::create_flushed(std::string_view name, std::string_view bytes) {
  auto folder = open_folder(below(kTransactionFolderName));
  if (!folder) return std::unexpected(folder.error());
  // Written whole under a name of its own first, so that a crash leaves the
  // journal file complete or absent, never cut short.
  auto unique = uuids_.next_v4();
  if (!unique) return std::unexpected(unique.error());
  const std::string staged = std::string(name) + "." + *unique + std::string(kStagedSuffix);
  // The right to remove is for the failure path below, which deletes the staged file through this
  // same handle.
  auto file = platform::ExclusiveFile::open(*folder, staged, {.write = true, .remove = true}, true);
  if (!file) return std::unexpected(file.error());
  // Each step runs only if the one before it succeeded, so `written` keeps the first error. The
  // flush has to precede the rename, or the final name could outlive a crash that its bytes did
  // not.
  auto written = file->write_all(std::as_bytes(std::span(bytes)));
  if (written) written = file->flush();
  if (written) written = file->rename_without_replacing(name);
  if (!written) {
    // Best effort: a staged file that stays is never read as a journal file.
    static_cast<void>(file->remove());
    return written;
  }
  // The new name is part of the journal too.
  return folder->flush();
}

// Call this only while no other run can be writing the journal: a staged name looks the same
// whether its writer is alive or was killed. Failing to reach the folder is no error here.
void NativeTransactionFiles::remove_abandoned_staged_files() {
  auto path = platform::file_path_of(below(kTransactionFolderName));
  if (!path) return;
  auto folder = open_folder(below(kTransactionFolderName));
  if (!folder) return;
  std::vector<platform::FolderHandle> held;
  held.push_back(std::move(*folder));
  // A staged file that cannot be removed now stays for the next run; it is never read as a journal file.
  downloads::remove_abandoned_files(downloads::HeldDirectoryChain(std::move(*path), std::move(held)), is_staged_name);
}

Result<std::string> NativeTransactionFiles::read_at_most(std::string_view name, std::size_t limit) {
  std::string path = below(kTransactionFolderName);
  path += '\\';
  path += name;
  auto checked = broker::check_trusted_boundary(path, program_files_, false);
  if (!checked) return std::unexpected(checked.error());
  // Reads through the handle that the check left open rather than opening the path again, so the
  // bytes come from the object that was checked.
  return platform::read_up_to(checked->held.back().handle(), limit);
}

Result<void> NativeTransactionFiles::rename_without_replacing(std::string_view from, std::string_view to) {
  auto folder = open_folder(below(kTransactionFolderName));
  if (!folder) return std::unexpected(folder.error());
  auto file = platform::ExclusiveFile::open(*folder, from, {.write = false, .remove = false}, false);
  if (!file) return std::unexpected(file.error());
  // The folder is flushed after the rename, so an error from that flush can arrive when the file
  // already has its new name.
  if (auto renamed = file->rename_without_replacing(to); !renamed) return renamed;
  return folder->flush();
}

// Anything at the path counts, whatever its kind, and a link is looked at rather than followed. A
// failed look is an error and must not be read as absence.
Result<bool> NativeTransactionFiles::present(std::string_view below_program_files) {
  auto path = platform::file_path_of(below(below_program_files));
  if (!path) return std::unexpected(path.error());
  auto kind = platform::look_without_following(*path);
  if (!kind) return std::unexpected(kind.error());
  return kind->has_value();
}

// Both paths are converted before the move, so a bad destination is reported with the source still
// in place.
Result<void> NativeTransactionFiles::move_below(std::string_view from, std::string_view to) {
  auto source = platform::file_path_of(below(from));
  if (!source) return std::unexpected(source.error());
  auto destination = platform::file_path_of(below(to));
  if (!destination) return std::unexpected(destination.error());
  return platform::move_without_replacing(*source, *destination);
}

Result<void> NativeTransactionFiles::delete_below(std::string_view path) {
  auto file = platform::file_path_of(below(path));
  if (!file) return std::unexpected(file.error());
  return platform::delete_file(*file);
}

// Takes an empty folder, so the files inside must be gone first.
Result<void> NativeTransactionFiles::remove_folder_below(std::string_view path) {
  auto folder = platform::file_path_of(below(path));
  if (!folder) return std::unexpected(folder.error());
  return platform::remove_empty_folder(*folder);
}

}  // namespace quillet::upgrade
