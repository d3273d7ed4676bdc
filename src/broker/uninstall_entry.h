#pragma once

// The per-machine uninstall entry is the self-upgrade's authority on which
// installation exists, where it lives and which version it is. Here it is
// opened, read, compared with this product's two program folders, written,
// and restored for the one early build that was installed without it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/registry_values.h"

namespace quillet::broker {

inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora.Harnel";
inline constexpr std::string_view kProductDisplayName = "Quillet Driver";
inline constexpr std::string_view kProductPublisher = "Velmora";
inline constexpr std::string_view kProgramFolderName = "Quillet Driver";
inline constexpr std::string_view kLegacyProgramFolderName = "Harnel";
inline constexpr std::string_view kLegacyExecutableName = "harnel.exe";
inline constexpr std::string_view kLegacyVersion = "0.1.1";
inline constexpr std::size_t kUninstallValueBufferBytes = 65'536;

inline constexpr std::string_view kNoRegisteredInstallationText =
    "An existing registered installation is required for upgrade.";
inline constexpr std::string_view kCannotRestoreSafelyText = "Cannot safely restore missing installer metadata.";
// The first comparison, made before any other value is read.
inline constexpr std::string_view kUnexpectedInstallLocationText =
    "Unexpected existing uninstall metadata: InstallLocation.";
inline constexpr std::string_view kRestoredVersionDiffersText = "Restored installer version differs.";

// The entry as compared: its version as read and the program folder it names.
struct UninstallEntry {
  std::string display_version{};
  std::string installation_folder{};
};

// One file of the existing program folder with its SHA-256 as hexadecimal text.
struct InstalledFileDigest {
  std::string name{};
  std::string sha256{};
};

// The key, nothing when there is no entry, or the failure.
Result<std::optional<platform::RegistryKey>> open_uninstall_key();
Result<std::string> read_uninstall_value(const platform::RegistryKey& key, std::string_view name);
Result<void> write_uninstall_value(const platform::RegistryKey& key, std::string_view name, std::string_view text);
// `installation_root` is the Windows folder that holds the program folders.
Result<UninstallEntry> compare_uninstall_entry(const platform::RegistryKey& key, std::string_view installation_root);
// The SHA-256 of the early build's executable, the one build installed without an entry: a
// setting of the build, empty when this build was given none.
std::string_view legacy_executable_sha256();
// "0.1.1" when the folder's "harnel.exe" has the pinned digest; an empty pin recognises nothing.
std::optional<std::string> identify_legacy_build(std::span<const InstalledFileDigest> installed_files,
                                                 std::string_view pinned_sha256 = legacy_executable_sha256());
// Either the complete, flushed and compared entry exists afterwards, or none does.
Result<platform::RegistryKey> restore_uninstall_entry(std::string_view installation_folder, std::string_view version);
Result<void> check_restored_uninstall_entry(const UninstallEntry& entry, std::string_view installation_folder,
                                            std::string_view version);

}  // namespace quillet::broker
