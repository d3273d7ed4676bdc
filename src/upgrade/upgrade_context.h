#pragma once

// What one run of the upgrade helper holds from its checks to its end: native
// Program Files, the transaction folder's files, the maker's pinned publisher,
// the uninstall key once the installation is registered, and the handles that
// keep the installed application from starting while its folder moves.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/object_security.h"
#include "platform/registry_values.h"
#include "upgrade/journal.h"
#include "upgrade/tree_scan.h"

namespace quillet::upgrade {

struct UpgradeContext {
  // Native Program Files as a Windows path, the boundary of every check.
  std::string program_files{};
  TransactionFiles& files;
  // The maker's publisher certificate, as 40 hexadecimal digits.
  std::string thumbprint{};
  PublisherCheck publisher{};
  std::optional<platform::RegistryKey> uninstall_key{};
  std::vector<platform::HeldObject> held{};

  // The Windows path of a path below native Program Files.
  std::string full_path(std::string_view below) const {
    std::string path = program_files;
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += below;
    return path;
  }
  TreeLocation tree_of(UpgradeSlot slot) { return {program_files, full_path(slot_path(files, slot))}; }
  void close_held_handles() { held.clear(); }
};

}  // namespace quillet::upgrade
