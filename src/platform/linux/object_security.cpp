#include "platform/object_security.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "platform/linux/native_file.h"
#include "platform/linux/standin/machine_drives.h"
#include "platform/linux/standin/object_security_store.h"
#include "platform/linux/system_error.h"
#include "platform/linux/unique_fd.h"

namespace quillet::platform {

namespace {

// A SID has at most this many sub-authorities, and an authority fits 48 bits.
inline constexpr std::size_t kMaxSubAuthorities = 15;
inline constexpr std::uint64_t kMaxIdentifierAuthority = 0xFFFF'FFFF'FFFFULL;
inline constexpr std::uint8_t kAclRevision = 2;
inline constexpr std::size_t kAclHeaderBytes = 8;
inline constexpr std::size_t kAceHeaderBytes = 8;
// GetSecurityInfo's answer for an object it cannot place on a volume.
inline constexpr std::uint32_t kErrorInvalidFunction = 1;
// The ACL size field is 16 bits.
inline constexpr std::size_t kMaxAclBytes = 0xFFFF;

inline constexpr std::string_view kExtendedPrefix = "\\\\?\\";
inline constexpr std::string_view kProgramFilesPath = "C:\\Program Files";

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

// The entry of `path` in the model, matched ignoring ASCII case.
const ObjectSecurity* find_entry(const ObjectSecurityStore& store, std::string_view path) {
  for (const auto& [key, security] : store.objects) {
    std::string_view name = key;
    if (name.starts_with(kExtendedPrefix)) {
      name.remove_prefix(kExtendedPrefix.size());
    }
    if (base::equal_ignore_ascii_case(name, path)) {
      return &security;
    }
  }
  return nullptr;
}

// What a child of an object with `parent` takes from it when it is made.
ObjectSecurity inherit_security(const ObjectSecurity& parent, bool child_is_folder) {
  ObjectSecurity child{parent.owner, std::vector<AccessRule>{}};
  if (!parent.access) {
    return child;
  }
  const auto effective_sid = [&](const AccessRule& rule) {
    return rule.sid == kCreatorOwnerSid && parent.owner ? *parent.owner : rule.sid;
  };
  for (const AccessRule& rule : *parent.access) {
    const bool propagates = (rule.flags & kNoPropagateInheritAce) == 0;
    if (!child_is_folder) {
      if ((rule.flags & kObjectInheritAce) != 0) {
        child.access->push_back({rule.type, kInheritedAce, rule.mask, effective_sid(rule)});
      }
      continue;
    }
    const std::uint32_t passed_on = propagates ? rule.flags & (kObjectInheritAce | kContainerInheritAce) : 0;
    if ((rule.flags & kContainerInheritAce) != 0) {
      if (rule.sid == kCreatorOwnerSid) {
        // The creator's copy applies to the child alone; the rule itself passes on unchanged.
        child.access->push_back({rule.type, kInheritedAce, rule.mask, effective_sid(rule)});
        if (passed_on != 0) {
          child.access->push_back({rule.type, passed_on | kInheritOnlyAce | kInheritedAce, rule.mask, rule.sid});
        }
      } else {
        child.access->push_back({rule.type, passed_on | kInheritedAce, rule.mask, rule.sid});
      }
    } else if (passed_on != 0) {
      // An object-inherit rule passes through a folder to the files below without applying to it.
      child.access->push_back({rule.type, passed_on | kInheritOnlyAce | kInheritedAce, rule.mask, rule.sid});
    }
  }
  return child;
}

// The prefixes of a Windows path from its drive root down: "C:\", "C:\A", "C:\A\B".
std::vector<std::string> path_levels(std::string_view path) {
  std::vector<std::string> levels{std::string(path.substr(0, 3))};
  for (std::size_t at = 3; at < path.size();) {
    std::size_t next = path.find('\\', at);
    if (next == std::string_view::npos) {
      next = path.size();
    }
    levels.emplace_back(path.substr(0, next));
    at = next + 1;
  }
  return levels;
}

SecurityDescriptorBytes descriptor_bytes(const ObjectSecurity& security) {
  SecurityDescriptorBytes out;
  out.dacl_protected = security.inheritance_protected;
  if (security.owner) {
    out.owner = sid_bytes(*security.owner);
    if (!out.owner) {
      return SecurityDescriptorBytes{kErrorInvalidSid, {}, {}};
    }
  }
  if (security.access) {
    std::vector<std::uint8_t> acl(kAclHeaderBytes, 0);
    acl[0] = kAclRevision;
    for (const AccessRule& rule : *security.access) {
      auto sid = sid_bytes(rule.sid);
      if (!sid) {
        return SecurityDescriptorBytes{kErrorInvalidSid, {}, {}};
      }
      const std::size_t start = acl.size();
      acl.push_back(static_cast<std::uint8_t>(rule.type));
      acl.push_back(static_cast<std::uint8_t>(rule.flags));
      acl.resize(acl.size() + 2);
      put_u16(acl, start + 2, static_cast<std::uint32_t>(kAceHeaderBytes + sid->size()));
      append_u32(acl, rule.mask);
      acl.insert(acl.end(), sid->begin(), sid->end());
    }
    if (acl.size() > kMaxAclBytes) {
      return SecurityDescriptorBytes{kErrorInvalidSid, {}, {}};
    }
    put_u16(acl, 2, static_cast<std::uint32_t>(acl.size()));
    put_u16(acl, 4, static_cast<std::uint32_t>(security.access->size()));
    out.dacl = std::move(acl);
  }
  return out;
}

Result<struct stat> stat_object(const HeldObject& object) {
  struct stat status {};
  if (::fstat(NativeFile::descriptor(object.handle()), &status) != 0) {
    return fail_system(errno);
  }
  return status;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> sid_bytes(std::string_view text) {
  if (!text.starts_with("S-")) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  std::size_t at = 2;
  while (true) {
    std::uint64_t value = 0;
    const char* begin = text.data() + at;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(begin, end, value);
    if (error != std::errc{} || next == begin) {
      return std::nullopt;
    }
    numbers.push_back(value);
    at = static_cast<std::size_t>(next - text.data());
    if (at == text.size()) {
      break;
    }
    if (text[at] != '-') {
      return std::nullopt;
    }
    ++at;
  }
  if (numbers.size() < 2 || numbers[0] != 1 || numbers[1] > kMaxIdentifierAuthority ||
      numbers.size() - 2 > kMaxSubAuthorities) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out{1, static_cast<std::uint8_t>(numbers.size() - 2)};
  for (int shift = 40; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>((numbers[1] >> shift) & 0xFF));
  }
  for (std::size_t i = 2; i < numbers.size(); ++i) {
    if (numbers[i] > 0xFFFF'FFFFULL) {
      return std::nullopt;
    }
    append_u32(out, static_cast<std::uint32_t>(numbers[i]));
  }
  return out;
}

Result<std::string> program_files_folder() { return std::string(kProgramFilesPath); }

Result<HeldObject> hold_object(std::string_view windows_path, bool folder) {
  auto host = host_path_of(windows_path);
  if (!host) {
    return std::unexpected(host.error());
  }
  // The last component is opened as itself, never followed, like FILE_FLAG_OPEN_REPARSE_POINT.
  UniqueFd path(::open(host->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!path.valid()) {
    return fail_system(errno);
  }
  struct stat status {};
  if (::fstat(path.get(), &status) != 0) {
    return fail_system(errno);
  }
  if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) {
    // A link is handed back as it is, so its attributes tell the caller what it is.
    return HeldObject(NativeFile::adopt(std::move(path)));
  }
  const std::string reopen = "/proc/self/fd/" + std::to_string(path.get());
  const int mode = O_RDONLY | O_CLOEXEC | O_NOCTTY | (S_ISDIR(status.st_mode) ? O_DIRECTORY : 0);
  UniqueFd held(::open(reopen.c_str(), mode));
  if (!held.valid()) {
    return fail_system(errno);
  }
  // Whoever deletes, renames or writes a held object takes this lock exclusively first, so a
  // shared hold is the sharing mode without FILE_SHARE_DELETE (and, for a file, FILE_SHARE_WRITE).
  static_cast<void>(folder);
  if (::flock(held.get(), LOCK_SH | LOCK_NB) != 0) {
    return fail_system(errno);
  }
  return HeldObject(NativeFile::adopt(std::move(held)));
}

Result<HeldObject> hold_file_for_move(std::string_view windows_path) {
  auto host = host_path_of(windows_path);
  if (!host) {
    return std::unexpected(host.error());
  }
  UniqueFd held(::open(host->c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!held.valid()) {
    return fail_system(errno);
  }
  // The exclusive lock refuses every shared holder (a running copy, a check in
  // progress); a rename does not take it, as FILE_SHARE_DELETE allows one.
  if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
    return fail_system(errno);
  }
  return HeldObject(NativeFile::adopt(std::move(held)));
}

Result<std::uint32_t> read_object_attributes(const HeldObject& object) {
  auto status = stat_object(object);
  if (!status) {
    return std::unexpected(status.error());
  }
  if (S_ISDIR(status->st_mode)) {
    return kFileAttributeDirectory;
  }
  // FILE_ATTRIBUTE_ARCHIVE for a file; anything that is neither file nor folder stands for a
  // reparse point, the only other kind of object Windows would show here.
  return S_ISREG(status->st_mode) ? std::uint32_t{0x20} : kFileAttributeReparsePoint;
}

Result<std::string> final_object_path(const HeldObject& object) {
  std::error_code error;
  const auto target =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(NativeFile::descriptor(object.handle())), error);
  if (error) {
    return fail_system(error.value());
  }
  auto windows = windows_path_of(target);
  if (!windows) {
    return std::unexpected(windows.error());
  }
  return std::string(kExtendedPrefix) + *windows;
}

Result<ObjectIdentity> identify_object(const HeldObject& object) {
  auto status = stat_object(object);
  if (!status) {
    return std::unexpected(status.error());
  }
  const auto index = static_cast<std::uint64_t>(status->st_ino);
  return ObjectIdentity{static_cast<std::uint32_t>(status->st_dev), static_cast<std::uint32_t>(index >> 32),
                        static_cast<std::uint32_t>(index & 0xFFFF'FFFFULL)};
}

SecurityDescriptorBytes read_object_security(const HeldObject& object) {
  auto status = stat_object(object);
  auto path = final_object_path(object);
  if (!status || !path) {
    return SecurityDescriptorBytes{kErrorInvalidFunction, {}, {}};
  }
  auto store = read_object_security_store();
  if (!store) {
    return SecurityDescriptorBytes{kErrorInvalidFunction, {}, {}};
  }
  const std::vector<std::string> levels = path_levels(std::string_view(*path).substr(kExtendedPrefix.size()));
  std::size_t level = levels.size();
  const ObjectSecurity* found = nullptr;
  while (found == nullptr && level > 0) {
    --level;
    found = find_entry(*store, levels[level]);
  }
  if (found == nullptr) {
    return SecurityDescriptorBytes{};
  }
  ObjectSecurity security = *found;
  for (++level; level < levels.size(); ++level) {
    const bool is_folder = level + 1 < levels.size() || S_ISDIR(status->st_mode);
    security = inherit_security(security, is_folder);
  }
  return descriptor_bytes(security);
}

Result<FolderListing> list_folder_entries(const HeldObject& folder, std::size_t stop_after) {
  // A descriptor of its own, so the listing leaves the held one as it was.
  UniqueFd listing(::openat(NativeFile::descriptor(folder.handle()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) {
    return fail_system(errno);
  }
  DIR* stream = ::fdopendir(listing.get());
  if (stream == nullptr) {
    return fail_system(errno);
  }
  static_cast<void>(listing.release());
  FolderListing listing_result;
  std::vector<std::string>& names = listing_result.names;
  int failure = 0;
  while (names.size() < stop_after) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      failure = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  ::closedir(stream);
  if (failure != 0) {
    listing_result.entry_error = fail_system(failure).error();
  }
  return listing_result;
}

}  // namespace quillet::platform
