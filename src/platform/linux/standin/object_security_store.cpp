/*
 * Maps the object security model to JSON, builds the access rules a fresh Windows gives drive C:,
 * and changes the stored model of the current machine. Reads and writes first resolve the machine
 * root through current_machine_root, then hand over to its methods, so a failure to find the root
 * comes back before the store is touched. Changing one object is a read, edit and write of the
 * whole model.
 */
#include "platform/linux/standin/object_security_store.h"

#include <initializer_list>
#include <utility>

#include "base/ascii.h"
#include "json/record.h"
#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {

const json::RecordTable<AccessRule> AccessRule::json_table{"AccessRule",
                                                           json::Strict,
                                                           json::field("type", &AccessRule::type),
                                                           json::field("flags", &AccessRule::flags),
                                                           json::field("mask", &AccessRule::mask),
                                                           json::field("sid", &AccessRule::sid)};

// `owner` and `access` are left out when unset, which keeps a descriptor without an access list
// distinct from one whose list is empty.
const json::RecordTable<ObjectSecurity> ObjectSecurity::json_table{
    "ObjectSecurity", json::Strict, json::field("owner", &ObjectSecurity::owner, json::omit_when_absent),
    json::field("access", &ObjectSecurity::access, json::omit_when_absent),
    json::field("protected", &ObjectSecurity::inheritance_protected, json::defaulted)};

const json::RecordTable<ObjectSecurityStore> ObjectSecurityStore::json_table{
    "ObjectSecurityStore", json::Strict, json::field("objects", &ObjectSecurityStore::objects, json::defaulted)};

namespace {

// Gives the nested braces a concrete vector type, which the optional `access` member could not
// deduce from them.
std::vector<AccessRule> rules(std::initializer_list<AccessRule> list) { return list; }

ObjectSecurity trusted_installer_folder() {
  constexpr std::uint32_t inherit = kObjectInheritAce | kContainerInheritAce;
  return ObjectSecurity{
      std::string(kTrustedInstallerSid),
      rules({{kAccessAllowedAce, kContainerInheritAce, kFileAllAccess, std::string(kTrustedInstallerSid)},
             {kAccessAllowedAce, inherit, kFileAllAccess, std::string(kLocalSystemSid)},
             {kAccessAllowedAce, inherit, kFileAllAccess, std::string(kAdministratorsSid)},
             {kAccessAllowedAce, inherit, kFileReadAndExecute, std::string(kUsersSid)},
             {kAccessAllowedAce, inherit | kInheritOnlyAce, kGenericAll, std::string(kCreatorOwnerSid)},
             {kAccessAllowedAce, inherit, kFileReadAndExecute, std::string(kAllApplicationPackagesSid)}})};
}

}  // namespace

ObjectSecurityStore default_object_security() {
  constexpr std::uint32_t inherit = kObjectInheritAce | kContainerInheritAce;
  ObjectSecurityStore store;
  store.objects["C:\\"] = ObjectSecurity{
      std::string(kLocalSystemSid),
      rules({{kAccessAllowedAce, inherit, kFileAllAccess, std::string(kLocalSystemSid)},
             {kAccessAllowedAce, inherit, kFileAllAccess, std::string(kAdministratorsSid)},
             {kAccessAllowedAce, inherit, kFileReadAndExecute, std::string(kUsersSid)},
             {kAccessAllowedAce, 0, kFileAppendData, std::string(kAuthenticatedUsersSid)},
             {kAccessAllowedAce, inherit | kInheritOnlyAce, kFileModify, std::string(kAuthenticatedUsersSid)}})};
  store.objects["C:\\Program Files"] = trusted_installer_folder();
  store.objects["C:\\Program Files (x86)"] = trusted_installer_folder();
  store.objects["C:\\Windows"] = trusted_installer_folder();
  store.objects["C:\\ProgramData"] = ObjectSecurity{
      std::string(kLocalSystemSid),
      rules({{kAccessAllowedAce, inherit, kFileAllAccess, std::string(kLocalSystemSid)},
             {kAccessAllowedAce, inherit, kFileAllAccess, std::string(kAdministratorsSid)},
             {kAccessAllowedAce, inherit, kFileReadAndExecute, std::string(kUsersSid)},
             {kAccessAllowedAce, kContainerInheritAce, kFileWriteData | kFileAppendData, std::string(kUsersSid)}})};
  return store;
}

Result<ObjectSecurityStore> read_object_security_store() {
  auto root = current_machine_root();
  if (!root) {
    return std::unexpected(root.error());
  }
  return root->read_object_security();
}

Result<void> write_object_security_store(const ObjectSecurityStore& store) {
  auto root = current_machine_root();
  if (!root) {
    return std::unexpected(root.error());
  }
  return root->write_object_security(store);
}

Result<void> set_object_security(std::string_view windows_path, const ObjectSecurity& security) {
  auto store = read_object_security_store();
  if (!store) {
    return std::unexpected(store.error());
  }
  // Map keys compare by exact case, so without this step setting "c:\windows" would leave the old
  // "C:\Windows" entry beside the new one.
  std::erase_if(store->objects,
                [&](const auto& entry) { return base::equal_ignore_ascii_case(entry.first, windows_path); });
  store->objects[std::string(windows_path)] = security;
  return write_object_security_store(*store);
}

}  // namespace quillet::platform
