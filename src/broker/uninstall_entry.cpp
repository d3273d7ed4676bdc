/*
 * Reads, checks and restores the product's uninstall entry in the machine-wide registry, and
 * recognizes a legacy build by its executable's digest. Strings pass through one reader and one
 * writer, which agree on null-terminated UTF-16 text. A restoration creates the key, writes its
 * values, flushes them and then reads the entry back through the same comparison used for existing
 * entries. If any step after the creation fails, the new key is deleted again where possible.
 */
#include "broker/uninstall_entry.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf16.h"
#include "base/utf8.h"

namespace quillet::broker {
namespace {

using platform::RegistryRoot;
using platform::RegistryView;

// A missing parent key is reported with this code, so it counts as not registered, like a missing
// key.
inline constexpr std::uint32_t kUninstallErrorPathNotFound = 3;

std::string joined_folder(std::string_view root, std::string_view name) {
  std::string path(root);
  if (!path.ends_with('\\')) path += '\\';
  return path + std::string(name);
}

bool same_text_ignoring_case(std::string_view read, std::string_view expected) {
  return read.size() == expected.size() && base::equal_ignore_ascii_case(read, expected);
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  while (!path.empty()) {
    const std::size_t end = path.find('\\');
    if (end != 0) components.push_back(path.substr(0, end));
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return components;
}

std::string unexpected_value_text(std::string_view name) {
  return "Unexpected existing uninstall metadata: " + std::string(name) + ".";
}

std::string restore_failure_text(std::string_view name) {
  return "Cannot restore installer metadata: " + std::string(name) + ".";
}

// Reads the value and checks it against what it must say.
Result<void> expect_value(const platform::RegistryKey& key, std::string_view name, std::string_view expected) {
  auto read = read_uninstall_value(key, name);
  if (!read) return fail(read.error());
  if (!same_text_ignoring_case(*read, expected)) return fail(unexpected_value_text(name));
  return {};
}

// The quotes keep a folder with spaces together as one program path. The comparison builds its
// expected value here too, so a change would make existing entries fail.
std::string uninstall_command(std::string_view installation_folder) {
  return "\"" + std::string(installation_folder) + "\\uninstall.exe\"";
}

// Steps 2 to 6 of a restoration, on the key just created.
Result<void> fill_restored_entry(const platform::RegistryKey& key, std::string_view folder, std::string_view version) {
  // Checked before anything is written, because the folder goes into two values that are converted
  // to UTF-16.
  if (!base::is_valid_utf8(folder)) return fail("Invalid installation path");
  const std::array<std::pair<std::string_view, std::string>, 5> texts{{
      {"DisplayName", std::string(kProductDisplayName)},
      {"DisplayVersion", std::string(version)},
      {"Publisher", std::string(kProductPublisher)},
      {"InstallLocation", std::string(folder)},
      {"UninstallString", uninstall_command(folder)},
  }};
  for (const auto& [name, text] : texts) {
    if (auto written = write_uninstall_value(key, name, text); !written) return fail(written.error());
  }
  // The number 1 as a registry DWORD, least significant byte first.
  const std::array<std::uint8_t, 4> one{1, 0, 0, 0};
  for (const std::string_view name : {std::string_view("NoModify"), std::string_view("NoRepair")}) {
    if (key.set_value(name, platform::kRegistryDword, one) != 0) return fail(restore_failure_text(name));
  }
  // Flushed before the check, so that the values compared below have already been sent to disk.
  if (key.flush() != 0) return fail("Cannot persist restored installer metadata.");
  // The comparison expects the folder above the installation: C:\Apps\Tool gives C:\Apps. It then
  // adds the known program folder names itself, so a folder with another name fails even though it
  // was just written.
  const std::size_t parent_end = folder.rfind('\\');
  if (parent_end == std::string_view::npos || parent_end == 0) return fail("Invalid installation path");
  auto entry = compare_uninstall_entry(key, folder.substr(0, parent_end));
  if (!entry) return fail(entry.error());
  return check_restored_uninstall_entry(*entry, folder, version);
}

}  // namespace

// Gives three answers: the open key, an empty optional when there is none, and an error when the
// key could not be opened for another reason, so that a denied access is not taken for a missing
// installation.
Result<std::optional<platform::RegistryKey>> open_uninstall_key() {
  auto key = platform::open_registry_key(RegistryRoot::local_machine, RegistryView::native, kUninstallKey);
  if (key) return std::optional<platform::RegistryKey>(std::move(*key));
  if (key.error() == platform::kRegistryFileNotFound || key.error() == kUninstallErrorPathNotFound) {
    return std::optional<platform::RegistryKey>();
  }
  return fail(kNoRegisteredInstallationText);
}

Result<std::string> read_uninstall_value(const platform::RegistryKey& key, std::string_view name) {
  std::vector<std::uint8_t> buffer(kUninstallValueBufferBytes, 0);
  std::uint32_t size = 0;
  const std::uint32_t status = key.get_value(name, platform::kRegistrySz, buffer, size);
  // The size counts bytes, including the two of the terminator: "1.0" takes 8, of which 6 are
  // decoded. The range tests must come before the terminator tests, which would otherwise index
  // outside the buffer. An empty string has size 2 and is accepted.
  if (status != 0 || size < 2 || size > kUninstallValueBufferBytes || size % 2 != 0 || buffer[size - 2] != 0 ||
      buffer[size - 1] != 0) {
    return fail("Cannot validate installer metadata: " + std::string(name) + ".");
  }
  auto text = base::decode_utf16le(std::string_view(reinterpret_cast<const char*>(buffer.data()), size - 2));
  if (!text) return fail("invalid utf-16: lone surrogate found");
  // A null inside the text would let other readers see a shorter value than the one compared here.
  if (text->find('\0') != std::string::npos) return fail("Embedded null in installer metadata.");
  return std::move(*text);
}

Result<void> write_uninstall_value(const platform::RegistryKey& key, std::string_view name, std::string_view text) {
  // Adds the two zero bytes that read_uninstall_value insists on; without them the value could not
  // be read back.
  const std::string units = base::encode_utf16le(text) + std::string(2, '\0');
  const std::vector<std::uint8_t> bytes(units.begin(), units.end());
  if (key.set_value(name, platform::kRegistrySz, bytes) != 0) return fail(restore_failure_text(name));
  return {};
}

// Accepts an entry only if its location is one of the two known folders under the root and its
// name, publisher and uninstall command agree, ignoring ASCII case. The version is returned
// without being judged, and that is left to the caller.
Result<UninstallEntry> compare_uninstall_entry(const platform::RegistryKey& key, std::string_view installation_root) {
  auto location = read_uninstall_value(key, "InstallLocation");
  if (!location) return fail(location.error());
  std::optional<std::string> folder;
  for (const std::string_view name : {kProgramFolderName, kLegacyProgramFolderName}) {
    std::string candidate = joined_folder(installation_root, name);
    // The first match wins, and the folder is returned as built from the root and the known name,
    // not as the registry spells it.
    if (!folder && same_text_ignoring_case(*location, candidate)) folder = std::move(candidate);
  }
  if (!folder) return fail(kUnexpectedInstallLocationText);
  if (auto name = expect_value(key, "DisplayName", kProductDisplayName); !name) return fail(name.error());
  if (auto publisher = expect_value(key, "Publisher", kProductPublisher); !publisher) return fail(publisher.error());
  if (auto command = expect_value(key, "UninstallString", uninstall_command(*location)); !command) {
    return fail(command.error());
  }
  auto version = read_uninstall_value(key, "DisplayVersion");
  if (!version) return fail(version.error());
  return UninstallEntry{std::move(*version), std::move(*folder)};
}

std::string_view legacy_executable_sha256() { return QUILLET_LEGACY_EXECUTABLE_SHA256; }

// The first file with the legacy name decides: a different digest ends the search with no answer
// and does not move on to later files.
std::optional<std::string> identify_legacy_build(std::span<const InstalledFileDigest> installed_files,
                                                 std::string_view pinned_sha256) {
  for (const InstalledFileDigest& file : installed_files) {
    if (!same_text_ignoring_case(file.name, kLegacyExecutableName)) continue;
    // Both digests must have full length, so a missing or shortened pin can never match.
    if (file.sha256.size() != base::kSha256HexLength || pinned_sha256.size() != base::kSha256HexLength ||
        !base::equal_ignore_ascii_case(file.sha256, pinned_sha256)) {
      return std::nullopt;
    }
    return std::string(kLegacyVersion);
  }
  return std::nullopt;
}

Result<platform::RegistryKey> restore_uninstall_entry(std::string_view installation_folder, std::string_view version) {
  auto created = platform::create_registry_key(RegistryRoot::local_machine, RegistryView::native, kUninstallKey);
  // An existing key is refused, not overwritten. This also ensures that the deletion below can
  // only concern a key that this call created.
  if (!created || !created->created) return fail(kCannotRestoreSafelyText);
  if (auto filled = fill_restored_entry(created->key, installation_folder, version); !filled) {
    // The half-written key goes if it can; the fill's own failure is what the caller must hear.
    static_cast<void>(platform::delete_registry_key(RegistryRoot::local_machine, RegistryView::native, kUninstallKey));
    return fail(filled.error());
  }
  return std::move(created->key);
}

Result<void> check_restored_uninstall_entry(const UninstallEntry& entry, std::string_view installation_folder,
                                            std::string_view version) {
  // The version must match exactly. The folder may differ in doubled or trailing backslashes, but
  // not in case, although the registry comparison before it ignores case.
  if (entry.display_version != version ||
      (entry.installation_folder != installation_folder &&
       path_components(entry.installation_folder) != path_components(installation_folder))) {
    return fail(kRestoredVersionDiffersText);
  }
  return {};
}

}  // namespace quillet::broker
