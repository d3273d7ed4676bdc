#pragma once

// Nothing elevated runs, and no executable of the suite is trusted, unless it is
// installed where an ordinary user cannot change it: inside the native Program
// Files folder, reached through real folders only, owned by a privileged
// principal and writable by nobody else, with the same for the DLLs beside it.
// The same guarantees serve any other protected object inside a caller-named
// trusted folder (the boundary check). Every folder and file a check vouched for
// stays held, so it cannot be moved, deleted or written, until the caller drops
// the result.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
// kProtectedInstallationRequiredPrefix, shared with the workers that require the check.
#include "broker/broker_host.h"
#include "platform/object_security.h"

namespace quillet::broker {

// How much of an installation folder the check looks at and keeps open.
inline constexpr std::size_t kMaxInstallationEntries = 4'096;
inline constexpr std::size_t kMaxInstalledDlls = 256;
// How deep a protected object may lie below its drive root.
inline constexpr std::size_t kMaxProtectedAncestors = 64;
// What a security descriptor's owner and DACL may measure.
inline constexpr std::size_t kMinSidBytes = 8;
inline constexpr std::size_t kMaxSidBytes = 68;
inline constexpr std::size_t kMinAclBytes = 8;

// The rights an unprivileged principal must not hold on a checked object: the
// strict set, and the lenient one for the folders above the trusted folder,
// which lets users add entries but not delete or replace existing ones.
inline constexpr std::uint32_t kStrictForbiddenRights = 0x000D0156;
inline constexpr std::uint32_t kLenientForbiddenRights = 0x000D0150;
// The rights a file's access rule may hold once generic rights are mapped.
inline constexpr std::uint32_t kFileRights = 0x001F01FF;

// The proof that an executable is installed where an ordinary user cannot
// change it: its path as Windows resolves it, and the held Program Files
// folder, ancestors, executable and DLLs, in the order taken.
struct ProtectedInstallation {
  std::string path{};
  std::vector<platform::HeldObject> held{};
};

// The held ancestors of a protected object, root first, then the object.
struct ProtectedObject {
  std::vector<platform::HeldObject> held{};
};

Result<ProtectedInstallation> check_protected_installation(std::string_view executable_path);
// The same check, its failure behind kProtectedInstallationRequiredPrefix.
Result<ProtectedInstallation> require_protected_installation(std::string_view executable_path);
Result<ProtectedObject> check_trusted_boundary(std::string_view object_path, std::string_view boundary_path,
                                               bool object_is_folder);

// The building blocks, each also used on its own.
Result<std::string> check_canonical_local_path(std::string_view text);
bool is_strictly_inside(std::string_view path, std::string_view folder);
Result<platform::HeldObject> lock_installation_object(std::string_view path, bool folder);
Result<std::string> resolve_locked_object(const platform::HeldObject& object);
Result<platform::ObjectIdentity> identify_locked_object(const platform::HeldObject& object);

// The owner and DACL of a held object must keep every unprivileged principal
// from changing it or replacing its protected children.
Result<void> read_installation_security(const platform::HeldObject& object, bool strict);
Result<void> check_installation_acl(std::span<const std::uint8_t> owner, std::span<const std::uint8_t> dacl,
                                    bool strict);
// Whether a SID is LocalSystem, Administrators or TrustedInstaller.
Result<bool> parse_trusted_sid(std::span<const std::uint8_t> sid);
// Generic rights replaced by the file rights they stand for.
Result<std::uint32_t> map_file_access_rights(std::uint32_t mask);

}  // namespace quillet::broker
