#pragma once

// Files and folders as Windows shows them to the installation checks: opened
// without following reparse points and held with sharing that forbids deleting
// or renaming them (and writing a file) while held, with their attributes,
// final path, identity, folder entries and security descriptor (owner and
// discretionary ACL, as the bytes GetSecurityInfo gives). Paths here are
// Windows paths ("C:\Program Files\...").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/file_handle.h"
#include "platform/file_system.h"

namespace quillet::platform {

// The well-known principals, as SID texts.
inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
inline constexpr std::string_view kTrustedInstallerSid =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
inline constexpr std::string_view kUsersSid = "S-1-5-32-545";
inline constexpr std::string_view kAuthenticatedUsersSid = "S-1-5-11";
inline constexpr std::string_view kEveryoneSid = "S-1-1-0";
inline constexpr std::string_view kCreatorOwnerSid = "S-1-3-0";
inline constexpr std::string_view kAllApplicationPackagesSid = "S-1-15-2-1";

// ACE types and flags, and the access masks the defaults use.
inline constexpr std::uint32_t kAccessAllowedAce = 0;
inline constexpr std::uint32_t kAccessDeniedAce = 1;
inline constexpr std::uint32_t kObjectInheritAce = 0x01;
inline constexpr std::uint32_t kContainerInheritAce = 0x02;
inline constexpr std::uint32_t kNoPropagateInheritAce = 0x04;
inline constexpr std::uint32_t kInheritOnlyAce = 0x08;
inline constexpr std::uint32_t kInheritedAce = 0x10;
inline constexpr std::uint32_t kFileAllAccess = 0x001F01FF;
inline constexpr std::uint32_t kFileReadAndExecute = 0x001200A9;
inline constexpr std::uint32_t kFileModify = 0x001301BF;
inline constexpr std::uint32_t kFileAppendData = 0x00000004;
inline constexpr std::uint32_t kFileWriteData = 0x00000002;
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;

// GetSecurityInfo's answer for a descriptor naming a SID it cannot read.
inline constexpr std::uint32_t kErrorInvalidSid = 1337;

// SHGetKnownFolderPath(FOLDERID_ProgramFiles): the native Program Files folder.
Result<std::string> program_files_folder();

// GetFileInformationByHandle's identity numbers.
struct ObjectIdentity {
  std::uint32_t volume = 0;
  std::uint32_t index_high = 0;
  std::uint32_t index_low = 0;

  friend bool operator==(const ObjectIdentity&, const ObjectIdentity&) = default;
};

// GetSecurityInfo's answer: a non-zero Windows error, or the owner SID and the
// DACL as Windows lays them out, each absent when the descriptor has none, and
// the DACL's protection from inheritance.
struct SecurityDescriptorBytes {
  std::uint32_t status = 0;
  std::optional<std::vector<std::uint8_t>> owner{};
  std::optional<std::vector<std::uint8_t>> dacl{};
  // SE_DACL_PROTECTED of the descriptor's control: the DACL takes nothing from its parent.
  bool dacl_protected = false;
};

// An object opened with FILE_FLAG_OPEN_REPARSE_POINT, shared for reading (and,
// for a folder, for writing its entries) but never for deleting or renaming;
// closing it ends the protection.
class HeldObject {
 public:
  HeldObject() = default;
  explicit HeldObject(FileHandle file) : file_(std::move(file)) {}

  // The open object, for reads such as the publisher check of a held file.
  const FileHandle& handle() const { return file_; }

 private:
  FileHandle file_{};
};

// CreateFileW, open existing. A failure carries the system error text alone.
Result<HeldObject> hold_object(std::string_view windows_path, bool folder);
// CreateFileW of an existing file for reading and writing, sharing only
// deletion, without following a link: while held, nobody else can open the
// file to read, write or run it, and it can still be renamed.
Result<HeldObject> hold_file_for_move(std::string_view windows_path);
// GetFileInformationByHandle's attributes (directory, reparse point).
Result<std::uint32_t> read_object_attributes(const HeldObject& object);
// GetFinalPathNameByHandleW (normalized, DOS volume name): "\\?\C:\...".
Result<std::string> final_object_path(const HeldObject& object);
Result<ObjectIdentity> identify_object(const HeldObject& object);
SecurityDescriptorBytes read_object_security(const HeldObject& object);
// The names of a held folder's entries without "." and "..", in listing order,
// up to `stop_after` names; an entry that could not be read ends the listing
// with its failure beside the names read before it.
struct FolderListing {
  std::vector<std::string> names{};
  std::optional<Error> entry_error{};
};
// Fails only when the listing cannot start.
Result<FolderListing> list_folder_entries(const HeldObject& folder, std::size_t stop_after);

// The descriptor bytes of one SID text ("S-1-5-18"); nothing for a malformed text.
std::optional<std::vector<std::uint8_t>> sid_bytes(std::string_view sid_text);

}  // namespace quillet::platform
