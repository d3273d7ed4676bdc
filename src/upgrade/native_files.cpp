#include "upgrade/native_files.h"

#include <span>

#include "broker/install_location.h"
#include "platform/cache_files.h"
#include "platform/file_reads.h"
#include "platform/windows_paths.h"

namespace quillet::upgrade {
namespace {

Result<platform::FolderHandle> open_folder(const std::string& windows_path) {
  auto path = platform::file_path_of(windows_path);
  if (!path) return std::unexpected(path.error());
  auto opened = platform::FolderHandle::open(*path);
  if (!opened) return std::unexpected(opened.error());
  if (!opened->folder) return fail(ErrorKind::invalid, "The upgrade transaction folder is not a folder.");
  return std::move(*opened->folder);
}

}  // namespace

std::string NativeTransactionFiles::below(std::string_view relative) const {
  std::string path = program_files_;
  if (!path.empty() && path.back() != '\\') path += '\\';
  path += relative;
  return path;
}

Result<void> NativeTransactionFiles::create_flushed(std::string_view name, std::string_view bytes) {
  auto folder = open_folder(below(kTransactionFolderName));
  if (!folder) return std::unexpected(folder.error());
  auto file = platform::ExclusiveFile::open(*folder, name, {.write = true, .remove = false}, true);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write_all(std::as_bytes(std::span(bytes))); !written) return written;
  if (auto flushed = file->flush(); !flushed) return flushed;
  // The new name is part of the journal too.
  return folder->flush();
}

Result<std::string> NativeTransactionFiles::read_at_most(std::string_view name, std::size_t limit) {
  std::string path = below(kTransactionFolderName);
  path += '\\';
  path += name;
  auto checked = broker::check_trusted_boundary(path, program_files_, false);
  if (!checked) return std::unexpected(checked.error());
  return platform::read_up_to(checked->held.back().descriptor(), limit);
}

Result<void> NativeTransactionFiles::rename_without_replacing(std::string_view from, std::string_view to) {
  auto folder = open_folder(below(kTransactionFolderName));
  if (!folder) return std::unexpected(folder.error());
  auto file = platform::ExclusiveFile::open(*folder, from, {.write = false, .remove = false}, false);
  if (!file) return std::unexpected(file.error());
  if (auto renamed = file->rename_without_replacing(to); !renamed) return renamed;
  return folder->flush();
}

Result<bool> NativeTransactionFiles::present(std::string_view below_program_files) {
  auto path = platform::file_path_of(below(below_program_files));
  if (!path) return std::unexpected(path.error());
  auto kind = platform::look_without_following(*path);
  if (!kind) return std::unexpected(kind.error());
  return kind->has_value();
}

}  // namespace quillet::upgrade
