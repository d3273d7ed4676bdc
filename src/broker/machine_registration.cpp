/*
 * Writes and removes the machine-wide App Paths entry that announces this installation, with its
 * path as the default value and the protocol version beside it. Both installer switches first
 * require an elevated token and a verified installation, then change the key inside one registry
 * transaction. An entry that is already there is read and compared in full, and one that differs
 * is refused and left as it was. Success is answered after the commit, and an early return drops
 * the transaction with whatever was done in it.
 */
#include "broker/machine_registration.h"

#include <array>
#include <utility>
#include <vector>

#include "base/byte_view.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "broker/companion_registration.h"
#include "broker/installation_verification.h"
#include "json/record.h"
#include "platform/elevation.h"
#include "platform/file_system.h"
#include "platform/windows_paths.h"

namespace quillet::broker {
namespace {

using platform::RegistryRoot;
using platform::RegistryView;

// Counts as an absent key, just as kRegistryFileNotFound does; another status is a failure.
inline constexpr std::uint32_t kRegistrationPathNotFound = 3;

std::string app_paths_subkey(std::string_view name) { return std::string(kAppPathsKey) + "\\" + std::string(name); }

// Every way out before the commit drops the transaction, which rolls it back.
using RegistrationTransaction = platform::RegistryTransaction;

Result<RegistrationTransaction> begin_registry_transaction() {
  auto begun = RegistrationTransaction::begin(kRegistrationTransactionTimeout, kTransactionDescription);
  if (!begun) {
    return fail("Cannot start atomic companion registration (Windows error " + std::to_string(begun.error()) + ").");
  }
  return std::move(*begun);
}

// A failed commit has rolled everything back.
Result<void> finish_registry_transaction(RegistrationTransaction& transaction) {
  if (const std::uint32_t status = transaction.commit(); status != 0) {
    return fail("Companion registration could not commit; no partial change is accepted (Windows error " +
                std::to_string(status) + ").");
  }
  return {};
}

// Opened outside the transaction, as a first test that the App Paths key is there and can be
// opened. The callers keep the handle until they return.
Result<platform::RegistryKey> open_app_paths_parent() {
  auto parent = platform::open_registry_key(RegistryRoot::local_machine, RegistryView::native, kAppPathsKey);
  if (!parent) return fail(check_registry_result(parent.error(), "open the companion registration parent").error());
  return std::move(*parent);
}

// The subkey, nothing when it is absent, or the failure.
Result<std::optional<platform::RegistryKey>> open_companion_key(std::string_view name,
                                                                const RegistrationTransaction& transaction) {
  auto key = platform::open_registry_key(RegistryRoot::local_machine, RegistryView::native, app_paths_subkey(name),
                                         &transaction);
  if (key) return std::optional<platform::RegistryKey>(std::move(*key));
  if (key.error() == platform::kRegistryFileNotFound || key.error() == kRegistrationPathNotFound) {
    return std::optional<platform::RegistryKey>();
  }
  return fail(check_registry_result(key.error(), "open the machine-wide companion registration").error());
}

// Serves for a key found at the start, a key that appeared during creation and the key just
// written, so that one rule decides in the three cases what counts as our registration.
Result<void> check_existing_registration(const platform::RegistryKey& key, std::string_view executable_path) {
  auto read = read_companion_key(key);
  if (!read) return fail(read.error());
  return compare_app_paths_entry(*read, executable_path);
}

// A registry string is stored as UTF-16LE with its terminator: "ab" becomes the six bytes 61 00 62
// 00 00 00. read_companion_key insists on that closing zero.
std::vector<std::uint8_t> registry_string(std::string_view text) {
  const std::string units = base::encode_utf16le(text) + std::string(2, '\0');
  return {units.begin(), units.end()};
}

// A registration the legacy build left behind for an executable that is gone
// goes in the same commit; anything uncertain leaves it where it is.
void remove_stale_legacy_registration(std::string_view executable_path, const RegistrationTransaction& transaction) {
  const std::size_t folder_end = executable_path.rfind('\\');
  if (folder_end == std::string_view::npos) return;
  const std::string_view folder = executable_path.substr(0, folder_end);
  const std::size_t root_end = folder.rfind('\\');
  if (root_end == std::string_view::npos) return;
  // The legacy folder is looked for beside the present one: `C:\Apps\New\x.exe` leads to
  // `C:\Apps\Harnel\harnel.exe`.
  const std::string legacy_executable = std::string(folder.substr(0, root_end)) + "\\" +
                                        std::string(kLegacyFolderName) + "\\" + std::string(kLegacyRegistrationSubkey);
  auto host = platform::file_path_of(legacy_executable);
  if (!host) return;
  auto found = platform::read_file_attributes(*host);
  // Goes on only when the lookup worked and found no file. A failed lookup proves nothing about
  // the executable, so it ends the cleanup just as an existing file does.
  if (!found || *found) return;
  auto key = open_companion_key(kLegacyRegistrationSubkey, transaction);
  if (!key || !key->has_value()) return;
  // The entry must name the legacy path exactly and have the expected protocol and counts;
  // otherwise it may belong to someone else and stays.
  if (!check_existing_registration(**key, legacy_executable)) return;
  // A stale registration left behind is harmless and is tried again on the next registration.
  static_cast<void>(platform::delete_registry_key(RegistryRoot::local_machine, RegistryView::native,
                                                  app_paths_subkey(kLegacyRegistrationSubkey), &transaction));
}

Result<void> require_unicode_path(std::string_view executable_path) {
  if (!base::is_valid_utf8(executable_path)) return fail("The installation path is not valid Unicode.");
  return {};
}

// The success message is built after the commit has gone through. An unchanged registration comes
// this way too, because the transaction may still carry the removal of the legacy key.
Result<BrokerStatus> answer_after_commit(RegistrationTransaction& transaction, std::string_view executable_path,
                                         std::string_view status, std::string_view message) {
  if (auto finished = finish_registry_transaction(transaction); !finished) return fail(finished.error());
  return make_installation_status(executable_path, status, message);
}

}  // namespace

const json::RecordTable<BrokerStatus> BrokerStatus::json_table{
    "BrokerStatus",
    json::Strict,
    json::field("protocolVersion", &BrokerStatus::protocol_version),
    json::field("status", &BrokerStatus::status),
    json::field("path", &BrokerStatus::path),
    json::field("message", &BrokerStatus::message)};

// The path is turned into valid UTF-8 because the status is meant for JSON output.
BrokerStatus make_installation_status(std::string_view path, std::string_view status, std::string_view message) {
  return BrokerStatus{1, std::string(status), base::to_valid_utf8(path), std::string(message)};
}

// Several callers take `.error()` straight from the answer, which is valid only for a status other
// than 0, so they must have established the failure first. The status is also kept as the error's
// code.
Result<void> check_registry_result(std::uint32_t status, std::string_view action) {
  if (status == 0) return {};
  return fail(ErrorKind::io, "Cannot " + std::string(action) + " (Windows error " + std::to_string(status) + ").",
              static_cast<int>(status));
}

// A token that cannot be read is refused as well, with a text of its own, so the work goes on only
// when elevation is known.
Result<void> check_installer_token() {
  auto elevated = platform::process_token_elevated();
  if (!elevated) return fail("Cannot verify the installer token.");
  if (!*elevated) return fail(kElevationRequiredText);
  return {};
}

// Judges the form of the two values and leaves their meaning to compare_app_paths_entry. The
// counts of values and subkeys are handed along, so that the comparison also notices additions
// that are not read here.
Result<CompanionKey> read_companion_key(const platform::RegistryKey& key) {
  auto info = key.query_info();
  if (!info) {
    return fail(check_registry_result(info.error(), "inspect companion registration").error());
  }
  std::vector<std::uint8_t> buffer(kRegistrationBufferBytes, 0);
  std::uint32_t size = 0;
  if (const std::uint32_t status = key.get_value("", platform::kRegistrySz, buffer, size); status != 0) {
    return fail(check_registry_result(status, "read the registered executable").error());
  }
  const std::size_t units = size / 2;
  // The data must hold at least the terminator, fit the buffer and consist of whole 16-bit units.
  // When it does not, the view below is made empty, so that no span longer than the buffer is
  // formed.
  bool malformed = size < 2 || size > kRegistrationBufferBytes || size % 2 != 0;
  const base::ByteView value(std::span<const std::uint8_t>(buffer).first(malformed ? 0 : size));
  const auto unit_at = [&](std::size_t index) { return value.u16(2 * index); };
  // A zero must stand in the last unit and nowhere else. For "ab" the size is 6 and there are 3
  // units: units 0 and 1 must be non-zero and unit 2 zero. A missing terminator or a zero inside
  // the text ends the loop as malformed.
  for (std::size_t index = 0; !malformed && index < units; ++index) {
    malformed = (unit_at(index) == 0) != (index + 1 == units);
  }
  if (malformed) return fail("The registered path is malformed.");
  // The terminator's two bytes are left out. The size is at least 2 here, so the subtraction
  // cannot wrap, and a size of exactly 2 gives an empty path.
  auto path = base::decode_utf16le(std::string_view(reinterpret_cast<const char*>(buffer.data()), size - 2));
  if (!path) return fail("The registered path is not valid Unicode.");
  std::array<std::uint8_t, 4> protocol{};
  std::uint32_t protocol_size = 0;
  if (const std::uint32_t status = key.get_value(kProtocolValueName, platform::kRegistryDword, protocol, protocol_size);
      status != 0) {
    return fail(check_registry_result(status, "read the registered protocol").error());
  }
  const auto version = base::ByteView(std::span<const std::uint8_t>(protocol)).u32(0);
  // A shorter value would leave some of the array's initial zeros in place and still decode to a
  // number, so the reported size is checked as well.
  if (protocol_size != protocol.size() || !version) return fail("The registered protocol is malformed.");
  return CompanionKey{std::move(*path), *version, info->values, info->subkeys};
}

// The path is compared byte for byte, so a difference in letter case alone already makes the entry
// foreign. An extra value or a subkey does the same, since removing the key would otherwise take
// content that this product did not write.
Result<void> compare_app_paths_entry(const CompanionKey& key, std::string_view expected_path) {
  if (key.path != expected_path || key.protocol != kSuiteProtocolVersion || key.values != kRegistrationValueCount ||
      key.subkeys != 0) {
    return fail(kForeignRegistrationText);
  }
  return {};
}

// Ends in one of three ways: the key already says the same, it is created and written, or a
// failure drops the transaction. An existing entry is not overwritten, even if it names an older
// location of this product.
Result<BrokerStatus> create_companion_registration(std::string_view executable_path) {
  if (auto unicode = require_unicode_path(executable_path); !unicode) return fail(unicode.error());
  auto parent = open_app_paths_parent();
  if (!parent) return fail(parent.error());
  auto transaction = begin_registry_transaction();
  if (!transaction) return fail(transaction.error());
  // Done before the own key is looked at, so that the cleanup is part of the commit whether or not
  // that key already exists. If a later step fails, the cleanup is rolled back with the rest.
  remove_stale_legacy_registration(executable_path, *transaction);

  auto existing = open_companion_key(kOwnRegistrationSubkey, *transaction);
  if (!existing) return fail(existing.error());
  if (existing->has_value()) {
    if (auto same = check_existing_registration(**existing, executable_path); !same) return fail(same.error());
    return answer_after_commit(*transaction, executable_path, "registered", kAlreadyRegisteredText);
  }

  auto created = platform::create_registry_key(RegistryRoot::local_machine, RegistryView::native,
                                               app_paths_subkey(kOwnRegistrationSubkey), &*transaction);
  if (!created) return fail(check_registry_result(created.error(), "create companion registration").error());
  if (!created->created) {
    // Someone else made it meanwhile: it is ours only if it already says exactly this.
    if (auto same = check_existing_registration(created->key, executable_path); !same) return fail(same.error());
    return answer_after_commit(*transaction, executable_path, "registered", kAlreadyRegisteredText);
  }
  const std::vector<std::uint8_t> path_value = registry_string(executable_path);
  if (auto written = check_registry_result(created->key.set_value("", platform::kRegistrySz, path_value),
                                           "write the verified installation path");
      !written) {
    return fail(written.error());
  }
  // The number is stored lowest byte first, so version 1 is written as 01 00 00 00. The cast keeps
  // eight bits, which limits this form to versions up to 255.
  const std::array<std::uint8_t, 4> protocol{static_cast<std::uint8_t>(kSuiteProtocolVersion), 0, 0, 0};
  if (auto written =
          check_registry_result(created->key.set_value(kProtocolValueName, platform::kRegistryDword, protocol),
                                "write the companion protocol");
      !written) {
    return fail(written.error());
  }
  // Reads the new key back through the check that later runs will apply to it. A mismatch returns
  // before the commit, so the new key disappears with the transaction.
  if (auto same = check_existing_registration(created->key, executable_path); !same) return fail(same.error());
  return answer_after_commit(*transaction, executable_path, "registered", kRegisteredText);
}

// Removes the key only after it has been found to describe exactly this installation. Absence is a
// success with its own status, so a repeated removal does not fail.
Result<BrokerStatus> remove_companion_registration(std::string_view executable_path) {
  if (auto unicode = require_unicode_path(executable_path); !unicode) return fail(unicode.error());
  auto parent = open_app_paths_parent();
  if (!parent) return fail(parent.error());
  auto transaction = begin_registry_transaction();
  if (!transaction) return fail(transaction.error());
  auto existing = open_companion_key(kOwnRegistrationSubkey, *transaction);
  if (!existing) return fail(existing.error());
  // Nothing was changed, so the transaction is dropped without a commit.
  if (!existing->has_value())
    return make_installation_status(executable_path, "not-registered", kNothingRegisteredText);
  if (auto same = check_existing_registration(**existing, executable_path); !same) return fail(same.error());
  // Closes our handle first, because Windows keeps a deleted key until the last handle to it is
  // closed.
  existing->reset();
  if (auto removed =
          check_registry_result(platform::delete_registry_key(RegistryRoot::local_machine, RegistryView::native,
                                                              app_paths_subkey(kOwnRegistrationSubkey), &*transaction),
                                "remove the exact own companion key");
      !removed) {
    return fail(removed.error());
  }
  return answer_after_commit(*transaction, executable_path, "unregistered", kUnregisteredText);
}

// The token is checked first, so a process without elevation is turned away before the files are
// examined. `verified` stays in scope until the change has returned, which keeps both files held
// and the path's text alive during it.
Result<BrokerStatus> register_companion() {
  if (auto token = check_installer_token(); !token) return fail(token.error());
  auto verified = verify_running_installation();
  if (!verified) return fail(verified.error());
  return create_companion_registration(verified->path);
}

// Removal asks for the same proofs as registration, so an installation that no longer verifies
// cannot remove its entry this way.
Result<BrokerStatus> unregister_companion() {
  if (auto token = check_installer_token(); !token) return fail(token.error());
  auto verified = verify_running_installation();
  if (!verified) return fail(verified.error());
  return remove_companion_registration(verified->path);
}

}  // namespace quillet::broker
