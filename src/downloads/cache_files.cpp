#include "downloads/cache_files.h"

#include <string>

#include "base/utf8.h"
#include "downloads/download_store.h"

namespace quillet::downloads {
namespace {

// The path grammar in this system's terms: the machine's paths are POSIX paths,
// whose one drive root is "/". A path that begins with two separators is the
// form POSIX leaves to the system (a remote or special root, as a UNC path is on
// Windows), and is refused with the remote paths. Backslashes split pieces too,
// as on Windows, so that a name cannot smuggle in what a separator would mean.
bool is_separator(char c) { return c == '/' || c == '\\'; }

std::vector<std::string_view> split_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || is_separator(text[at])) {
      pieces.push_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return pieces;
}

Result<void> check_path_grammar(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!path.is_absolute()) return fail(kNotOrdinaryPathText);
  // The first piece is the empty text before the root separator.
  const std::vector<std::string_view> pieces = split_pieces(text);
  for (std::string_view piece : pieces) {
    if (piece == "." || piece == "..") return fail(kNotOrdinaryPathText);
  }
  if (!base::is_valid_utf8(text)) return fail(kNotUnicodePathText);
  if (text.size() >= 2 && is_separator(text[1])) return fail(kRemoteOrAliasPathText);
  for (std::string_view piece : pieces) {
    // A colon names an alternate data stream; a final space or period is
    // dropped by Windows, which would then reach another name.
    if (piece.find(':') != std::string_view::npos) return fail(kRemoteOrAliasPathText);
    if (!piece.empty() && (piece.back() == ' ' || piece.back() == '.')) return fail(kRemoteOrAliasPathText);
  }
  return {};
}

// The path itself, its parent and so on, listed from the root down; a final
// separator names the same folder.
std::vector<std::filesystem::path> ancestors_from_root(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> ancestors;
  std::filesystem::path current = path;
  if (!current.has_filename()) current = current.parent_path();
  for (;;) {
    ancestors.push_back(current);
    if (current == current.root_path()) break;
    current = current.parent_path();
  }
  return {ancestors.rbegin(), ancestors.rend()};
}

Result<platform::FolderHandle> hold_ancestor(const std::filesystem::path& ancestor, bool create_missing) {
  auto looked = platform::look_without_following(ancestor);
  if (!looked) return fail(with_context(kCannotInspectFolderPrefix, looked.error()));
  if (!looked->has_value()) {
    if (!create_missing) return fail(ErrorKind::not_found, kFolderUnavailableText);
    // One level at a time: the levels above were created and held before this one.
    if (auto created = platform::create_one_folder(ancestor); !created) {
      return fail(with_context(kCannotCreateFolderPrefix, created.error()));
    }
  }
  auto opened = platform::FolderHandle::open(ancestor);
  if (!opened) return fail(format_cache_error(ancestor, opened.error()));
  if (!opened->folder) return fail(kLinkOrNonDirectoryText);
  // The second look by path catches a name that was pointed elsewhere after the open.
  auto again = platform::look_without_following(ancestor);
  if (!again) return fail(with_context(kCannotInspectFolderPrefix, again.error()));
  if (!again->has_value()) return fail(ErrorKind::not_found, kFolderUnavailableText);
  switch (**again) {
    case platform::ObjectKind::directory: break;
    case platform::ObjectKind::special: return fail(kReparsePointFolderText);
    case platform::ObjectKind::regular_file:
    case platform::ObjectKind::name_surrogate: return fail(kLinkOrNonDirectoryText);
  }
  return std::move(*opened->folder);
}

bool is_valid_publication_name(const std::filesystem::path& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return false;
  for (const char c : name) {
    if (is_separator(c)) return false;
  }
  const std::string full = (folder / std::string(name)).native();
  return base::is_valid_utf8(full) && base::count_utf16_units(full) <= kMaxPublicationPathUnits;
}

}  // namespace

Result<HeldDirectoryChain> open_cache_directory(const std::filesystem::path& path, bool create_missing) {
  if (auto grammar = check_path_grammar(path); !grammar) return fail(grammar.error());
  std::vector<platform::FolderHandle> handles;
  for (const std::filesystem::path& ancestor : ancestors_from_root(path)) {
    auto held = hold_ancestor(ancestor, create_missing);
    if (!held) return fail(held.error());
    handles.push_back(std::move(*held));
  }
  return HeldDirectoryChain(path, std::move(handles));
}

Error format_cache_error(const std::filesystem::path& path, const Error& io) {
  return with_context("Cannot lock cache directory " + path.string() + ": ", io);
}

Result<void> require_regular_file(const platform::ExclusiveFile& file) { return require_regular_facts(file.facts()); }

Result<void> require_regular_file(const platform::SharedReadFile& file) { return require_regular_facts(file.facts()); }

Result<void> require_regular_facts(const Result<platform::FileFacts>& facts) {
  if (!facts) return fail(facts.error());
  switch (facts->kind) {
    case platform::ObjectKind::directory:
    case platform::ObjectKind::name_surrogate: return fail(kNotRegularFileText);
    case platform::ObjectKind::special: return fail(kLinkedFileText);
    case platform::ObjectKind::regular_file: break;
  }
  if (facts->link_count != 1) return fail(kLinkedFileText);
  return {};
}

Result<platform::ExclusiveFile> open_cache_file_exclusive(const HeldDirectoryChain& folder, std::string_view name,
                                                          bool write, bool create_new) {
  auto opened = platform::ExclusiveFile::open(folder.folder(), name, {.write = write, .remove = false}, create_new);
  if (!opened) return fail(opened.error().kind, kCannotOpenExclusiveText, opened.error().code);
  if (auto regular = require_regular_file(*opened); !regular) return fail(regular.error());
  return opened;
}

Result<platform::ExclusiveFile> hold_file_for_removal(const HeldDirectoryChain& folder, std::string_view name) {
  auto opened = platform::ExclusiveFile::open(folder.folder(), name, {.write = false, .remove = true}, false);
  if (!opened) return fail(opened.error().kind, kCannotLockForRemovalText, opened.error().code);
  if (auto regular = require_regular_file(*opened); !regular) return fail(regular.error());
  return opened;
}

Result<void> remove_held_file(platform::ExclusiveFile& file) {
  if (auto removed = file.remove(); !removed) {
    return fail(removed.error().kind, kRemovalRefusedText, removed.error().code);
  }
  return {};
}

Result<void> remove_incomplete_file(const HeldDirectoryChain& folder, std::string_view name) {
  auto held = hold_file_for_removal(folder, name);
  if (!held) return fail(held.error());
  return remove_held_file(*held);
}

void remove_abandoned_files(const HeldDirectoryChain& folder,
                            const std::function<bool(std::string_view name)>& abandoned) {
  auto entries = folder.folder().list();
  if (entries) remove_abandoned_entries(folder, *entries, abandoned);
}

Result<OperationLock> create_operation_lock(const HeldDirectoryChain& folder, std::string_view name) {
  auto created = platform::ExclusiveFile::open(folder.folder(), name, {.write = true, .remove = true}, true);
  if (!created) return fail(created.error().kind, kCannotOpenExclusiveText, created.error().code);
  return OperationLock(std::move(*created));
}

bool operation_lock_released(const HeldDirectoryChain& folder, std::string_view name) {
  auto present = platform::look_without_following(folder.path() / std::string(name));
  if (!present) return false;
  return !*present || open_cache_file_exclusive(folder, name, false, false).has_value();
}

PackageFile::~PackageFile() {
  if (file_ && !keep_) {
    // Nothing better can be done with a failure here: the failure that let the
    // file go is the one reported, and the handle closes either way.
    (void)file_->remove();
  }
}

Result<PackageFile> create_exclusive_package_file(const HeldDirectoryChain& folder, std::string_view name) {
  auto created = platform::ExclusiveFile::open(folder.folder(), name, {.write = true, .remove = true}, true);
  if (!created) return fail(created.error().kind, kCannotCreatePackageText, created.error().code);
  PackageFile file(folder.path(), std::move(*created));
  if (auto regular = require_regular_file(file.file()); !regular) return fail(regular.error());
  return file;
}

Result<std::filesystem::path> rename_by_handle(PackageFile file, std::string_view final_name) {
  if (auto regular = require_regular_file(file.file()); !regular) return fail(regular.error());
  if (!is_valid_publication_name(file.folder_, final_name)) return fail(kInvalidPublicationPathText);
  if (auto renamed = file.file().rename_without_replacing(final_name); !renamed) {
    return fail(renamed.error().kind, kNotPublishedText, renamed.error().code);
  }
  std::filesystem::path published = file.path();
  file.file_.reset();
  return published;
}

Result<void> check_staging_cache_quota(const HeldDirectoryChain& folder, std::uint64_t new_size) {
  auto entries = folder.folder().list();
  if (!entries) return fail(entries.error());
  StoreUse use({.max_bytes = kStagingCacheMaxBytes,
                .max_files = kStagingCacheMaxEntries,
                .overflow_text = kCacheSizeOverflowText,
                .full_text = kStagingCacheFullText,
                .full_kind = ErrorKind::busy});
  // The new file alone must fit too: an empty folder is no reason to accept any size.
  if (auto room = use.check_room(new_size); !room) return room;
  if (auto added = use.add(new_size, false); !added) return added;
  for (const platform::ListedEntry& entry : *entries) {
    if (auto added = use.add(entry.size); !added) return added;
    if (auto fits = use.check(); !fits) return fits;
  }
  return {};
}

}  // namespace quillet::downloads
