#pragma once

// The handle operations under the download caches: folders held open without
// following links, files opened with no sharing, and names removed or given
// through the open file rather than through a path someone could swap.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/file_handle.h"

namespace quillet::platform {

// What a look at an object, by path without following a link or through its
// handle, shows in the terms of the cache rules.
enum class ObjectKind {
  directory,
  regular_file,
  // A name that points at another name: a symbolic link (on Windows a reparse
  // point with the name-surrogate bit: symbolic links, junctions, mount points).
  name_surrogate,
  // An object whose reads and writes go somewhere else than a file's data: a
  // device, a pipe or a socket (on Windows a reparse point of another kind).
  special,
};

// Looks at a path without following a final link; nothing when no object has the name.
Result<std::optional<ObjectKind>> look_without_following(const std::filesystem::path& path);

// Creates this one folder (private to the user), not its parents; false when
// the folder already existed.
Result<bool> create_one_folder(const std::filesystem::path& path);

// One entry of a folder listing: its name and the size the listing reports.
struct ListedEntry {
  std::string name{};
  std::uint64_t size = 0;
};

// An open handle on a folder, taken without following a link; the folder's
// other operations go through it, never through its path again.
class FolderHandle {
 public:
  // Opens the object itself, a link included, so that its kind can be read
  // through the handle; only a directory is kept open.
  struct Opened;
  static Result<Opened> open(const std::filesystem::path& path);

  FolderHandle(FolderHandle&&) noexcept;
  FolderHandle& operator=(FolderHandle&&) noexcept;
  ~FolderHandle();

  // A second handle on the same folder, for an owner that outlives this one.
  Result<FolderHandle> duplicate() const;

  // Every entry of the folder but "." and "..", in listing order.
  Result<std::vector<ListedEntry>> list() const;

  // Makes the folder's entries (a new or renamed name) durable.
  Result<void> flush() const;

  // The bytes the caller may still write on the folder's volume (GetDiskFreeSpaceExW).
  Result<std::uint64_t> available_bytes() const;

  // Removes the empty folder `name` in this folder, only while that name still
  // names the folder `child` holds; `child` is closed first, as Windows needs
  // before RemoveDirectoryW. A link at the name is never followed.
  Result<void> remove_empty_child(std::string_view name, FolderHandle child) const;

 private:
  friend class ExclusiveFile;
  struct Held;
  explicit FolderHandle(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// What FolderHandle::open found: the kind read through the object's own handle,
// and the folder handle when that kind is a directory.
struct FolderHandle::Opened {
  ObjectKind kind;
  std::optional<FolderHandle> folder;
};

// What the handle of an open file shows.
struct FileFacts {
  ObjectKind kind = ObjectKind::regular_file;
  std::uint64_t link_count = 0;
  std::uint64_t size = 0;
};

struct ExclusiveAccess {
  bool write = false;
  // Whether the file may be removed through its handle.
  bool remove = false;
};

// A file in a held folder, opened so that nobody else can open it at the same
// time: another opener is refused at once, never made to wait. Removal and
// renaming go through the open file and act only while its name still names it.
class ExclusiveFile {
 public:
  // Opens `name` (one plain component) in the folder without following a link,
  // as a new file when create_new is set (failing when the name exists).
  static Result<ExclusiveFile> open(const FolderHandle& folder, std::string_view name, ExclusiveAccess access,
                                    bool create_new);

  ExclusiveFile(ExclusiveFile&&) noexcept;
  ExclusiveFile& operator=(ExclusiveFile&&) noexcept;
  // Closes the handle; the file stays under its name.
  ~ExclusiveFile();

  const std::string& name() const;
  Result<FileFacts> facts() const;
  Result<void> write_all(std::span<const std::byte> bytes);
  // Makes the file's bytes durable (FlushFileBuffers).
  Result<void> flush();
  // Removes the file's name (SetFileInformationByHandle with FileDispositionInfo);
  // later calls on the handle only close it.
  Result<void> remove();
  // Gives the file `new_name` in its folder; a name that already exists is
  // never replaced, and then the file keeps its old name.
  Result<void> rename_without_replacing(std::string_view new_name);
  // Gives the file a second name, `new_name`, in its folder (CreateHardLinkW);
  // a name that already exists is never replaced. The handle keeps acting on
  // the first name.
  Result<void> add_name_without_replacing(std::string_view new_name);
  // Gives the file `new_name` in its folder in one step, replacing a file of
  // that name, so readers of the name see the old file or this one
  // (SetFileInformationByHandle with FileRenameInfo, replace-if-exists set).
  Result<void> rename_replacing(std::string_view new_name);
  // The open file, for reading the very file that was checked.
  const FileHandle& handle() const;

 private:
  struct Held;
  explicit ExclusiveFile(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace quillet::platform
