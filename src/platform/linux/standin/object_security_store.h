#pragma once

// The stand-in's model of what read_object_security answers: the owners and
// access rules of the machine's files and folders, which the machine root keeps
// in one file, "object-security.json", which the PowerShell
// shim reads and writes in the same layout, so that a test can make a folder
// writable by ordinary users and a script's new folders are seen here:
//
//   {"objects": {"C:\\Program Files": {"owner": "S-1-5-80-...", "protected": false,
//     "access": [{"type": 0, "flags": 3, "mask": 2032127, "sid": "S-1-5-18"}]}}}
//
// Keys are Windows paths without "\\?\", matched ignoring ASCII case. An entry
// is an object's whole descriptor: `owner` a SID text, `protected` whether its
// DACL is protected from inheritance (SE_DACL_PROTECTED; false when missing),
// `access` the ACL's entries in order (`type` 0 allowed or 1 denied, `flags`
// the ACE flags, `mask` the access mask, `sid` a SID text). An absent `owner` or
// `access` is a descriptor without it. An object without an entry inherits from its nearest
// ancestor with one, level by level as Windows does (container-inherit rules
// pass to folders, object-inherit rules to files, CREATOR OWNER becomes the
// owner), and takes that ancestor's owner. With no entry on its way up to the
// drive root it has no owner and no ACL. A machine root without the file has
// Windows' defaults (default_object_security).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record_fwd.h"
#include "platform/object_security.h"

namespace quillet::platform {

inline constexpr std::string_view kObjectSecurityFile = "object-security.json";

struct AccessRule {
  std::uint32_t type = kAccessAllowedAce;
  std::uint32_t flags = 0;
  std::uint32_t mask = 0;
  std::string sid{};

  friend bool operator==(const AccessRule&, const AccessRule&) = default;
  static const json::RecordTable<AccessRule> json_table;
};

struct ObjectSecurity {
  std::optional<std::string> owner{};
  std::optional<std::vector<AccessRule>> access{};
  // The "protected" key: the DACL does not take its parent's inheritable entries.
  bool inheritance_protected = false;

  friend bool operator==(const ObjectSecurity&, const ObjectSecurity&) = default;
  static const json::RecordTable<ObjectSecurity> json_table;
};

struct ObjectSecurityStore {
  std::map<std::string, ObjectSecurity> objects{};

  static const json::RecordTable<ObjectSecurityStore> json_table;
};

// Windows' own security of drive C: the root lets authenticated users add
// folders, Program Files, Program Files (x86) and Windows belong to
// TrustedInstaller with read and execute for users, ProgramData lets users add
// files and folders.
ObjectSecurityStore default_object_security();

// The machine's model, and its replacement through the atomic writer.
Result<ObjectSecurityStore> read_object_security_store();
Result<void> write_object_security_store(const ObjectSecurityStore& store);
// Gives one object its own descriptor, keeping the rest of the model.
Result<void> set_object_security(std::string_view windows_path, const ObjectSecurity& security);

}  // namespace quillet::platform
