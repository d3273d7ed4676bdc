/*
 * Decides whether an executable or another object lies where unprivileged users cannot change it,
 * and keeps a handle on what it checked. Paths are first brought to one drive-letter spelling as
 * text. The walk then goes from the drive root down, holding an object before its attributes,
 * resolved path, owner and DACL are read through that same handle. Folders above the boundary face
 * the lenient set of forbidden rights, the boundary and what lies below it the strict one. The
 * handles gather in the result's list, whose order the DLL step relies on.
 */
#include "broker/install_location.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/ascii.h"
#include "base/byte_view.h"
#include "base/utf8.h"
#include "platform/acl_entries.h"

namespace quillet::broker {
namespace {

inline constexpr std::string_view kExtendedPathPrefix = "\\\\?\\";
inline constexpr std::string_view kExecutableExtension = ".exe";
inline constexpr std::string_view kDllExtension = "dll";

inline constexpr std::string_view kNotCanonicalText = "Only canonical local drive paths are accepted.";
inline constexpr std::string_view kAliasText =
    "Installation paths cannot contain aliases, traversal or alternate data streams.";
inline constexpr std::string_view kLinkText =
    "Installation objects cannot be links, reparse points or unexpected file types.";
inline constexpr std::string_view kMalformedSidText =
    "An owner or access rule contains a malformed security identifier.";
inline constexpr std::string_view kUnsupportedRightsText = "An access rule contains unsupported file permissions.";

// The privileged principals: authority 5 (NT AUTHORITY) and their sub-authorities.
inline constexpr std::uint64_t kNtAuthority = 5;
inline constexpr std::array<std::uint32_t, 1> kLocalSystemSubAuthorities{18};
inline constexpr std::array<std::uint32_t, 2> kAdministratorsSubAuthorities{32, 544};
inline constexpr std::array<std::uint32_t, 6> kTrustedInstallerSubAuthorities{80,         956008885,  3418522649,
                                                                              1831038044, 1853292631, 2271478464};
// A SID with 15 sub-authorities measures 8 + 4 * 15 = 68 bytes, which is also the limit
// kMaxSidBytes sets for an owner.
inline constexpr std::size_t kMaxSubAuthorities = 15;
inline constexpr std::size_t kSidHeaderBytes = 8;

// ACL layout.
inline constexpr std::size_t kMinAceBytes = 16;
inline constexpr std::uint8_t kAllowedAceType = 0;
inline constexpr std::uint8_t kDeniedAceType = 1;
inline constexpr std::uint8_t kAceFlagBits = 0x1F;
// An entry with this flag does not apply to the object that carries it. It is only handed down to
// children, and those are judged by their own ACL when they are checked.
inline constexpr std::uint8_t kInheritOnlyFlag = 0x08;

// Generic rights and the file rights each stands for.
inline constexpr std::uint32_t kSpecificAndStandardBits = 0x0FFF'FFFF;
inline constexpr std::uint32_t kGenericAllBit = 1U << 28;
inline constexpr std::uint32_t kGenericExecuteBit = 1U << 29;
inline constexpr std::uint32_t kGenericWriteBit = 1U << 30;
inline constexpr std::uint32_t kGenericReadBit = 1U << 31;
// Read and execute share no bit with the strict forbidden set, so ordinary users may hold both.
// Write does: 0x00120116 & 0x000D0156 leaves 0x0116.
inline constexpr std::uint32_t kFileGenericExecute = 0x001200A0;
inline constexpr std::uint32_t kFileGenericWrite = 0x00120116;
inline constexpr std::uint32_t kFileGenericRead = 0x00120089;

// An ACL's header, as Windows lays it out.
struct AclHeader {
  static constexpr std::size_t kBytes = platform::kAclHeaderBytes;
  static constexpr base::RecordField<kBytes, std::uint8_t> revision{0};
  static constexpr base::RecordField<kBytes, std::uint8_t> padding{1};
  static constexpr base::RecordField<kBytes, std::uint16_t> size{2};
  static constexpr base::RecordField<kBytes, std::uint16_t> count{4};
  static constexpr base::RecordField<kBytes, std::uint16_t> trailing_padding{6};
};

// Letters beyond ASCII must match exactly, so two spellings that differ in the case of such a
// letter count as different paths.
bool same_path(std::string_view left, std::string_view right) { return base::equal_ignore_ascii_case(left, right); }

Error policy_error(std::string_view text) { return Error{std::string(text), ErrorKind::invalid, 0}; }

// The folders above a canonical path, from the volume root ("C:\") down to its parent.
std::vector<std::string> ancestors_of(std::string_view path) {
  std::vector<std::string> ancestors;
  for (std::size_t at = 2; at < path.size(); ++at) {
    if (path[at] == '\\') {
      ancestors.emplace_back(path.substr(0, at == 2 ? 3 : at));
    }
  }
  return ancestors;
}

// Whether an entry name is a DLL: its extension (after the last ".", where a name whose only
// "." leads has none) is "dll" in any ASCII case.
bool is_dll_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // The last dot decides, so a.b.DLL counts as a DLL, while a file named just .dll does not.
  if (dot == std::string_view::npos || dot == 0) {
    return false;
  }
  const std::string_view extension = name.substr(dot + 1);
  return base::is_valid_utf8(extension) && same_path(extension, kDllExtension);
}

// Locks a folder or file, reads its security and requires it to resolve to its own path.
Result<platform::HeldObject> lock_checked(std::string_view path, bool folder, bool strict,
                                          std::string_view alias_text) {
  auto object = lock_installation_object(path, folder);
  if (!object) {
    return object;
  }
  // The object is already held here, so the path and the security read next belong to the object
  // that is returned, not to whatever the name might lead to later.
  auto resolved = resolve_locked_object(*object);
  if (!resolved) {
    return fail(resolved.error());
  }
  if (!same_path(*resolved, path)) {
    return fail(policy_error(alias_text));
  }
  if (auto secure = read_installation_security(*object, strict); !secure) {
    return fail(secure.error());
  }
  return object;
}

}  // namespace

// Works on the text alone and does not look at the disk. \\?\C:/Apps/q.exe becomes C:\Apps\q.exe,
// while \\server\share and \\?\UNC\server\share fail because no drive letter and colon stand in
// front. Letter case stays as given, so results must be compared with same_path.
Result<std::string> check_canonical_local_path(std::string_view text) {
  if (text.size() >= kExtendedPathPrefix.size() && text.starts_with(kExtendedPathPrefix)) {
    text.remove_prefix(kExtendedPathPrefix.size());
  }
  std::string path(text);
  std::ranges::replace(path, '/', '\\');
  const bool letter = !path.empty() && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  // The length test comes before the indexing, so empty or short text is refused without reading
  // past its end. An embedded NUL is refused because an API that takes C strings would stop there
  // and see a different path.
  if (path.size() < 3 || !letter || path[1] != ':' || path[2] != '\\' || path.find('\0') != std::string::npos) {
    return fail(kNotCanonicalText);
  }
  // A bare root has no components. The loop below would take its empty rest for an empty component
  // and refuse it.
  if (path.size() == 3) {
    return path;
  }
  std::string_view rest = std::string_view(path).substr(3);
  while (true) {
    const std::size_t end = rest.find('\\');
    const std::string_view component = rest.substr(0, end);
    if (component.empty() || component == "." || component == ".." || component.back() == ' ' ||
        component.back() == '.' || component.find(':') != std::string_view::npos) {
      return fail(kAliasText);
    }
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  return path;
}

// The two extra characters are the separator and at least one character of a name. With the 16
// characters of C:\Program Files as the folder, C:\Program Files\a passes, while C:\Program Files
// (x86)\a fails because a space stands at index 16. A plain prefix test would accept both.
bool is_strictly_inside(std::string_view path, std::string_view folder) {
  return path.size() >= folder.size() + 2 && same_path(path.substr(0, folder.size()), folder) &&
         path[folder.size()] == '\\';
}

Result<platform::HeldObject> lock_installation_object(std::string_view path, bool folder) {
  auto object = platform::hold_object(path, folder);
  if (!object) {
    return fail(with_context("Cannot lock an installation object: ", object.error()));
  }
  auto attributes = platform::read_object_attributes(*object);
  if (!attributes) {
    return fail(attributes.error());
  }
  const bool is_folder = (*attributes & platform::kFileAttributeDirectory) != 0;
  // A link is refused wherever it points. The folder bit must agree with what the caller asked
  // for, so a folder named q.exe does not pass as an executable.
  if ((*attributes & platform::kFileAttributeReparsePoint) != 0 || is_folder != folder) {
    return fail(kLinkText);
  }
  return object;
}

Result<std::string> resolve_locked_object(const platform::HeldObject& object) {
  auto path = platform::final_object_path(object);
  if (!path) {
    return fail(with_context("Cannot resolve the locked installation object: ", path.error()));
  }
  if (!base::is_valid_utf8(*path)) {
    return fail("The installation path contains invalid UTF-16.");
  }
  return check_canonical_local_path(*path);
}

Result<platform::ObjectIdentity> identify_locked_object(const platform::HeldObject& object) {
  auto identity = platform::identify_object(object);
  if (!identity) {
    return fail(with_context("Cannot identify the locked installation object: ", identity.error()));
  }
  return identity;
}

// Lets the ACL check compare plain file rights: 0x40000000 becomes 0x00120116. Bits 0 to 27 are
// carried over unchanged, so one outside kFileRights, such as 0x01000000, makes the call fail
// instead of being dropped unnoticed.
Result<std::uint32_t> map_file_access_rights(std::uint32_t mask) {
  std::uint32_t mapped = mask & kSpecificAndStandardBits;
  if ((mask & kGenericAllBit) != 0) {
    mapped |= kFileRights;
  }
  if ((mask & kGenericExecuteBit) != 0) {
    mapped |= kFileGenericExecute;
  }
  if ((mask & kGenericWriteBit) != 0) {
    mapped |= kFileGenericWrite;
  }
  if ((mask & kGenericReadBit) != 0) {
    mapped |= kFileGenericRead;
  }
  if ((mapped & ~kFileRights) != 0) {
    return fail(kUnsupportedRightsText);
  }
  return mapped;
}

// Answers false for a well-formed SID of any other principal and an error for a malformed one, so
// callers test the error before the value. The size must fit exactly: S-1-5-32-544 has two
// sub-authorities and takes 8 + 4 * 2 = 16 bytes.
Result<bool> parse_trusted_sid(std::span<const std::uint8_t> sid) {
  if (sid.size() < kSidHeaderBytes || sid[0] != 1 || sid[1] > kMaxSubAuthorities ||
      sid.size() != kSidHeaderBytes + 4 * static_cast<std::size_t>(sid[1])) {
    return fail(kMalformedSidText);
  }
  std::uint64_t authority = 0;
  // The authority is stored with its highest byte first, so the bytes 00 00 00 00 00 05 give 5.
  for (std::size_t i = 2; i < kSidHeaderBytes; ++i) {
    authority = authority << 8 | sid[i];
  }
  const base::ByteView bytes(sid);
  std::vector<std::uint32_t> sub_authorities;
  for (std::size_t at = kSidHeaderBytes; at < sid.size(); at += 4) {
    const auto sub_authority = bytes.u32(at);
    if (!sub_authority) return fail(kMalformedSidText);
    sub_authorities.push_back(*sub_authority);
  }
  // Compares the length along with the values, so 18 followed by further sub-authorities is not
  // taken for LocalSystem.
  const auto is = [&](std::span<const std::uint32_t> expected) {
    return std::ranges::equal(sub_authorities, expected);
  };
  return authority == kNtAuthority &&
         (is(kLocalSystemSubAuthorities) || is(kAdministratorsSubAuthorities) || is(kTrustedInstallerSubAuthorities));
}

// Requires a privileged owner first, since an owner can rewrite the DACL whatever its entries say.
// It then walks the entries and fails at the first one that gives an unprivileged principal a
// forbidden right. An ACL with no entries passes, because it grants nothing to anyone.
Result<void> check_installation_acl(std::span<const std::uint8_t> owner, std::span<const std::uint8_t> dacl,
                                    bool strict) {
  auto trusted_owner = parse_trusted_sid(owner);
  if (!trusted_owner) {
    return fail(trusted_owner.error());
  }
  if (!*trusted_owner) {
    return fail("The installation object is not owned by SYSTEM, Administrators or TrustedInstaller.");
  }
  const base::ByteView acl(dacl);
  const auto header = base::FixedRecord<AclHeader::kBytes>::at(acl);
  if (!header || ((*header)[AclHeader::revision] != 2 && (*header)[AclHeader::revision] != 4) ||
      (*header)[AclHeader::padding] != 0 || (*header)[AclHeader::trailing_padding] != 0) {
    return fail("The installation object has an unsupported or missing discretionary ACL.");
  }
  const std::uint32_t forbidden = strict ? kStrictForbiddenRights : kLenientForbiddenRights;
  platform::AclEntries rules(dacl, (*header)[AclHeader::count]);
  for (;;) {
    const auto rule = rules.next();
    if (!rule && rule.error() == platform::AclEntryFault::truncated) {
      return fail("The installation ACL is truncated.");
    }
    // The error is tested before the entry is touched, and an empty entry, which marks the end,
    // falls through to the return below. The smallest entry is 16 bytes: a 4-byte header, a 4-byte
    // mask and a SID without sub-authorities of 8.
    if (!rule ||
        (*rule && (((*rule)->type != kAllowedAceType && (*rule)->type != kDeniedAceType) || (*rule)->size % 4 != 0 ||
                   (*rule)->size < kMinAceBytes || ((*rule)->flags & ~kAceFlagBits) != 0))) {
      return fail("The installation ACL contains an unsupported or malformed access rule.");
    }
    if (!*rule) return {};
    const platform::AclEntry& ace = **rule;
    // The mask and the SID are validated for deny and inherit-only entries too, so a malformed one
    // fails the whole ACL even though it grants nothing on this object.
    auto mask = map_file_access_rights(ace.mask);
    if (!mask) {
      return fail(mask.error());
    }
    auto trusted = parse_trusted_sid(ace.sid);
    if (!trusted) {
      return fail(trusted.error());
    }
    // Each allow entry is judged alone. A deny entry for the same principal does not offset it,
    // which can refuse an ACL that Windows would enforce more tightly but does not depend on the
    // order of entries or on group membership.
    if (ace.type == kAllowedAceType && (ace.flags & kInheritOnlyFlag) == 0 && !*trusted && (*mask & forbidden) != 0) {
      return fail(
          "An unprivileged principal can modify the installation object or replace one of its protected children.");
    }
  }
}

Result<void> read_installation_security(const platform::HeldObject& object, bool strict) {
  const platform::SecurityDescriptorBytes security = platform::read_object_security(object);
  if (security.status != 0) {
    return fail(ErrorKind::io,
                "Cannot inspect installation security (Windows error " + std::to_string(security.status) + ").",
                static_cast<int>(security.status));
  }
  // The ACL states its own size in its header, and the buffer around it may be longer. A missing
  // DACL, which Windows treats as full access for everyone, yields no size here and is refused
  // below.
  const auto declared_acl_size =
      security.dacl ? base::ByteView(*security.dacl).read<std::uint16_t>(AclHeader::size.at) : std::nullopt;
  if (!security.owner || !declared_acl_size) {
    return fail("The installation object has missing or invalid security metadata.");
  }
  const std::size_t acl_size = *declared_acl_size;
  // The upper bound must hold before first(acl_size) is called, because a span may not be cut
  // beyond its own length.
  if (security.owner->size() < kMinSidBytes || security.owner->size() > kMaxSidBytes || acl_size < kMinAclBytes ||
      acl_size > security.dacl->size()) {
    return fail("The installation security metadata exceeds its limits.");
  }
  return check_installation_acl(*security.owner, std::span(*security.dacl).first(acl_size), strict);
}

namespace {

// The executable's canonical path and the native Program Files folder it lies strictly inside.
struct InstallationLocation {
  std::string executable{};
  std::string program_files{};
};

Result<InstallationLocation> check_installation_location(std::string_view executable_path) {
  if (!base::is_valid_utf8(executable_path)) {
    return fail("The installation path is not valid Unicode.");
  }
  auto executable = check_canonical_local_path(executable_path);
  if (!executable) {
    return fail(executable.error());
  }
  if (executable->size() < kExecutableExtension.size() ||
      !same_path(std::string_view(*executable).substr(executable->size() - kExecutableExtension.size()),
                 kExecutableExtension)) {
    return fail("The protected action requires a Windows executable.");
  }
  auto program_files_text = platform::program_files_folder();
  if (!program_files_text) {
    return fail(ErrorKind::unavailable, "Windows could not resolve its native Program Files directory.");
  }
  if (!base::is_valid_utf8(*program_files_text)) {
    return fail(ErrorKind::unavailable, "Windows returned an invalid Program Files path.");
  }
  auto program_files = check_canonical_local_path(*program_files_text);
  if (!program_files) {
    return fail(program_files.error());
  }
  if (!is_strictly_inside(*executable, *program_files)) {
    return fail("Per-user, portable, network and development locations cannot launch this action.");
  }
  return InstallationLocation{std::move(*executable), std::move(*program_files)};
}

// Holds Program Files itself and answers its identity, which the walk down must meet again.
Result<platform::ObjectIdentity> hold_program_files(const std::string& program_files,
                                                    ProtectedInstallation& installation) {
  auto program_files_object = lock_installation_object(program_files, true);
  if (!program_files_object) {
    return fail(program_files_object.error());
  }
  auto resolved_program_files = resolve_locked_object(*program_files_object);
  if (!resolved_program_files) {
    return fail(resolved_program_files.error());
  }
  if (!same_path(*resolved_program_files, program_files)) {
    return fail("The Program Files location is not canonical.");
  }
  auto program_files_identity = identify_locked_object(*program_files_object);
  if (!program_files_identity) {
    return fail(program_files_identity.error());
  }
  // Keeping this handle stops the folder from being swapped before the walk reaches it. The walk
  // opens and holds it again, so a complete result lists Program Files twice.
  installation.held.push_back(std::move(*program_files_object));
  return program_files_identity;
}

// Holds every folder from the root down to the executable's, each judged by its owner and
// DACL, strictly from Program Files on.
Result<void> hold_installation_ancestors(const InstallationLocation& location,
                                         const platform::ObjectIdentity& program_files_identity,
                                         ProtectedInstallation& installation) {
  bool traversed = false;
  for (const std::string& ancestor : ancestors_of(location.executable)) {
    auto folder = lock_installation_object(ancestor, true);
    if (!folder) {
      return fail(folder.error());
    }
    auto resolved = resolve_locked_object(*folder);
    if (!resolved) {
      return fail(resolved.error());
    }
    if (!same_path(*resolved, ancestor)) {
      return fail("An installation ancestor resolves through a path alias.");
    }
    if (same_path(ancestor, location.program_files)) {
      auto identity = identify_locked_object(*folder);
      if (!identity) {
        return fail(identity.error());
      }
      // Equal text is not enough: the folder met on the way down must be the very object that
      // hold_program_files has already locked.
      if (*identity != program_files_identity) {
        return fail("The installation does not traverse the native Program Files object.");
      }
      traversed = true;
    }
    if (auto secure = read_installation_security(*folder, traversed); !secure) {
      return fail(secure.error());
    }
    installation.held.push_back(std::move(*folder));
  }
  return {};
}

// Records the path resolved from the handle, not the caller's text. The file must join the list
// directly after its folder, because the DLL step finds that folder by counting back from the end.
Result<void> hold_installed_executable(const std::string& executable, ProtectedInstallation& installation) {
  auto file = lock_installation_object(executable, false);
  if (!file) {
    return fail(file.error());
  }
  if (auto secure = read_installation_security(*file, true); !secure) {
    return fail(secure.error());
  }
  auto resolved_executable = resolve_locked_object(*file);
  if (!resolved_executable) {
    return fail(resolved_executable.error());
  }
  if (!same_path(*resolved_executable, executable)) {
    return fail("The executable resolves outside its canonical protected location.");
  }
  installation.path = std::move(*resolved_executable);
  installation.held.push_back(std::move(*file));
  return {};
}

// Holds every DLL beside the executable, each as strictly judged as the executable.
Result<void> hold_installed_dlls(const std::string& executable, ProtectedInstallation& installation) {
  // The installation folder is the last ancestor held; it is listed through that handle.
  const platform::HeldObject& installation_folder = installation.held[installation.held.size() - 2];
  // Asking for one entry above the limit tells a folder with exactly 4096 entries, which passes,
  // from a larger one. The folder reference points into the held list, and the push_back calls
  // below may move that list's storage, so it must not be used after this call.
  auto entries = platform::list_folder_entries(installation_folder, kMaxInstallationEntries + 1);
  if (!entries) {
    return fail(with_context("Cannot inspect installed DLL files: ", entries.error()));
  }
  if (entries->names.size() > kMaxInstallationEntries) {
    return fail("The installation directory exceeds its supported entry limit.");
  }
  if (entries->entry_error) {
    return fail(with_context("Cannot inspect an installation entry: ", *entries->entry_error));
  }
  // Program Files lies above the executable, so its folder is never a volume root.
  const std::string folder_path = executable.substr(0, executable.rfind('\\'));
  std::size_t dlls = 0;
  for (const std::string& name : entries->names) {
    if (!is_dll_name(name)) {
      continue;
    }
    // Tested before the next DLL is locked, so 256 pass and a 257th fails. Other files do not
    // count here, only toward the entry limit.
    if (dlls == kMaxInstalledDlls) {
      return fail("The installation directory exceeds its supported DLL limit.");
    }
    const std::string dll_path = folder_path + "\\" + name;
    if (!base::is_valid_utf8(dll_path)) {
      return fail("An installed DLL path is not valid Unicode.");
    }
    auto canonical = check_canonical_local_path(dll_path);
    if (!canonical) {
      return fail(canonical.error());
    }
    auto dll = lock_installation_object(*canonical, false);
    if (!dll) {
      return fail(dll.error());
    }
    if (auto secure = read_installation_security(*dll, true); !secure) {
      return fail(secure.error());
    }
    auto resolved = resolve_locked_object(*dll);
    if (!resolved) {
      return fail(resolved.error());
    }
    if (!same_path(*resolved, *canonical)) {
      return fail("An installed DLL resolves through a path alias.");
    }
    installation.held.push_back(std::move(*dll));
    ++dlls;
  }
  return {};
}

}  // namespace

// The order of the steps matters: the walk needs the identity of Program Files, and the DLL step
// needs the folder and the executable as the last two handles in the list. On a failure the local
// result is destroyed with the handles gathered so far, so a caller gets the full set or none.
Result<ProtectedInstallation> check_protected_installation(std::string_view executable_path) {
  auto location = check_installation_location(executable_path);
  if (!location) {
    return fail(location.error());
  }
  ProtectedInstallation installation;
  auto program_files_identity = hold_program_files(location->program_files, installation);
  if (!program_files_identity) {
    return fail(program_files_identity.error());
  }
  if (auto held = hold_installation_ancestors(*location, *program_files_identity, installation); !held) {
    return fail(held.error());
  }
  if (auto held = hold_installed_executable(location->executable, installation); !held) {
    return fail(held.error());
  }
  if (auto held = hold_installed_dlls(location->executable, installation); !held) {
    return fail(held.error());
  }
  return installation;
}

Result<ProtectedInstallation> require_protected_installation(std::string_view executable_path) {
  auto installation = check_protected_installation(executable_path);
  if (!installation) {
    return fail(with_context(kProtectedInstallationRequiredPrefix, installation.error()));
  }
  return installation;
}

// Does for any object what the installation check does for an executable, but looks at no
// neighbouring files. A file must lie strictly inside the boundary, while a folder may also be the
// boundary itself.
Result<ProtectedObject> check_trusted_boundary(std::string_view object_path, std::string_view boundary_path,
                                               bool object_is_folder) {
  if (!base::is_valid_utf8(object_path)) {
    return fail("Invalid protected path");
  }
  auto object = check_canonical_local_path(object_path);
  if (!object) {
    return fail(object.error());
  }
  if (!base::is_valid_utf8(boundary_path)) {
    return fail("Invalid protected boundary");
  }
  auto boundary = check_canonical_local_path(boundary_path);
  if (!boundary) {
    return fail(boundary.error());
  }
  if (!is_strictly_inside(*object, *boundary) && !(object_is_folder && same_path(*object, *boundary))) {
    return fail("The protected object is outside its trusted boundary.");
  }
  const std::vector<std::string> ancestors = ancestors_of(*object);
  // The root counts as an ancestor, so up to 63 folders may lie between it and the object. The
  // limit is applied before the first folder is opened.
  if (ancestors.size() > kMaxProtectedAncestors) {
    return fail("The protected path exceeds its ancestor limit.");
  }
  ProtectedObject protected_object;
  bool reached = false;
  for (const std::string& ancestor : ancestors) {
    reached = reached || same_path(ancestor, *boundary);
    auto folder = lock_checked(ancestor, true, reached, "A protected ancestor resolves through a path alias.");
    if (!folder) {
      return fail(folder.error());
    }
    protected_object.held.push_back(std::move(*folder));
  }
  auto held = lock_checked(*object, object_is_folder, true, "The protected object resolves through a path alias.");
  if (!held) {
    return fail(held.error());
  }
  protected_object.held.push_back(std::move(*held));
  return protected_object;
}

}  // namespace quillet::broker
