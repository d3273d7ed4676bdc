#include "windows_services/protected_store.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "json/record.h"
#include "json/value_tree.h"
#include "model/operations/msi_amd_install_records.h"
#include "model/operations/operation_identity.h"
#include "model/scan/inventory.h"
#include "native_devices/recorded_device.h"
#include "platform/object_security.h"
#include "platform/registry_values.h"
#include "platform/state_file.h"
#include "windows_services/boot_session.h"

namespace quillet::windows_services {

namespace {

constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::string_view kMsiPreparedRecord = "msi-prepared.json";
constexpr std::string_view kMsiUpdatePrefix = "msi-realtek:";
// "msi-realtek:" and at least nothing more: longer than 11 bytes.
constexpr std::size_t kMinMsiUpdateIdBytes = 12;

// Access rights as the scripts weigh them.
constexpr std::uint32_t kFullControl = 0x001F01FF;
constexpr std::uint32_t kReadAndExecuteAndSynchronize = 0x001200A9;
// Delete subfolders and files, change permissions, take ownership.
constexpr std::uint32_t kReplacementRights = 0x40 | 0x40000 | 0x80000;

// The DACL's layout as GetSecurityInfo gives it.
constexpr std::size_t kAclHeaderBytes = 8;
constexpr std::size_t kAceHeaderBytes = 8;

Result<std::string> read_common_app_data_value() {
  const auto missing = [](std::uint32_t status) {
    return status == platform::kRegistryFileNotFound || status == kErrorPathNotFound;
  };
  const auto refusal = [&](std::uint32_t status) {
    if (status == platform::kRegistryUnsupportedType) return fail(kExpandableAppDataText);
    if (missing(status)) return fail(kMissingAppDataConfigurationText);
    return fail(ErrorKind::io, kMissingAppDataConfigurationText, static_cast<int>(status));
  };
  // The size first, then the value into a buffer of that size: a value that
  // grows between the two calls is refused rather than cut.
  std::uint32_t size = 0;
  std::uint32_t status =
      platform::get_registry_value(platform::RegistryRoot::local_machine, platform::RegistryView::native,
                                   kShellFoldersKey, kCommonAppDataValue, platform::kRegistrySz, {}, size);
  if (status != 0 && status != platform::kRegistryMoreData) return refusal(status);
  if (size < 2 || size > kMaxCommonAppDataBytes || size % 2 != 0) return fail(kNonLocalAppDataText);
  std::vector<std::uint8_t> buffer(size, 0);
  std::uint32_t read = 0;
  status = platform::get_registry_value(platform::RegistryRoot::local_machine, platform::RegistryView::native,
                                        kShellFoldersKey, kCommonAppDataValue, platform::kRegistrySz, buffer, read);
  if (status != 0) return refusal(status);
  if (read < 2 || read > size || read % 2 != 0 || buffer[read - 1] != 0 || buffer[read - 2] != 0) {
    return fail(kNonLocalAppDataText);
  }
  auto text = base::decode_utf16le(std::string_view(reinterpret_cast<const char*>(buffer.data()), read - 2));
  if (!text || text->find('\0') != std::string::npos) return fail(kNonLocalAppDataText);
  return std::move(*text);
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_drive_path(std::string_view path) {
  return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && path[2] == '\\';
}

// A rooted local path whose every existing part, below its drive's root, is a
// real folder or file, never a link.
Result<std::filesystem::path> check_plain_path(std::string_view windows_path) {
  if (!is_drive_path(windows_path)) return fail(kLocalStoragePathText);
  auto host = platform::host_path_of(windows_path);
  if (!host) return std::unexpected(host.error());
  auto drive_root = platform::host_path_of(windows_path.substr(0, 3));
  if (!drive_root) return std::unexpected(drive_root.error());
  for (std::filesystem::path part = *host; part != *drive_root && part != part.parent_path();
       part = part.parent_path()) {
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(part, error))) return fail(kLinkedStorageText);
  }
  return host;
}

std::uint32_t read_u16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8;
}

std::uint32_t read_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return read_u16(bytes, at) | read_u16(bytes, at + 2) << 16;
}

struct AllowRule {
  std::string_view sid_text;
  std::uint32_t flags = 0;
  std::uint32_t mask = 0;
};

// The allow rules of a DACL, each trustee named when it is SYSTEM,
// Administrators or Users and "other" otherwise; nothing for a malformed DACL.
std::optional<std::vector<AllowRule>> allow_rules(const std::vector<std::uint8_t>& dacl) {
  static const std::vector<std::pair<std::string_view, std::vector<std::uint8_t>>> known = [] {
    std::vector<std::pair<std::string_view, std::vector<std::uint8_t>>> sids;
    for (std::string_view sid : {platform::kLocalSystemSid, platform::kAdministratorsSid, platform::kUsersSid}) {
      sids.emplace_back(sid, *platform::sid_bytes(sid));
    }
    return sids;
  }();
  if (dacl.size() < kAclHeaderBytes) return std::nullopt;
  const std::size_t size = std::min<std::size_t>(read_u16(dacl, 2), dacl.size());
  const std::uint32_t count = read_u16(dacl, 4);
  std::vector<AllowRule> rules;
  std::size_t at = kAclHeaderBytes;
  for (std::uint32_t index = 0; index < count; ++index) {
    if (size < at + kAceHeaderBytes) return std::nullopt;
    const std::size_t ace_size = read_u16(dacl, at + 2);
    if (ace_size < kAceHeaderBytes + 4 || ace_size > size - at) return std::nullopt;
    if (dacl[at] == platform::kAccessAllowedAce) {
      const std::vector<std::uint8_t> sid(dacl.begin() + static_cast<std::ptrdiff_t>(at + kAceHeaderBytes),
                                          dacl.begin() + static_cast<std::ptrdiff_t>(at + ace_size));
      AllowRule rule{"other", dacl[at + 1], read_u32(dacl, at + 4)};
      for (const auto& [text, bytes] : known) {
        if (bytes == sid) rule.sid_text = text;
      }
      rules.push_back(rule);
    }
    at += ace_size;
  }
  return rules;
}

bool is_trusted_owner(const std::optional<std::vector<std::uint8_t>>& owner) {
  return owner && (*owner == platform::sid_bytes(platform::kLocalSystemSid) ||
                   *owner == platform::sid_bytes(platform::kAdministratorsSid));
}

bool is_privileged(std::string_view sid) {
  return sid == platform::kLocalSystemSid || sid == platform::kAdministratorsSid;
}

// Others may add folders to the common folder, but never remove a protected
// child of it or take it over.
Result<void> check_common_folder(std::string_view windows_path) {
  if (auto plain = check_plain_path(windows_path); !plain) return std::unexpected(plain.error());
  auto held = platform::hold_object(windows_path, true);
  if (!held) return std::unexpected(held.error());
  const platform::SecurityDescriptorBytes security = platform::read_object_security(*held);
  if (security.status != 0 || !is_trusted_owner(security.owner)) return fail(kUntrustedCommonOwnerText);
  const auto rules = security.dacl ? allow_rules(*security.dacl) : std::nullopt;
  if (!rules) return fail(kCommonReplacementText);
  for (const AllowRule& rule : *rules) {
    if (is_privileged(rule.sid_text) || (rule.flags & platform::kInheritOnlyAce) != 0) continue;
    if ((rule.mask & kReplacementRights) != 0) return fail(kCommonReplacementText);
  }
  return {};
}

// The store's folder of one operation, after its protected folder check.
Result<ProtectedStorePath> checked_operation_folder(std::string_view operation_id) {
  if (!model::is_canonical_operation_identity(operation_id)) return fail(model::kInvalidOperationIdentity);
  auto store = open_protected_store();
  if (!store) return std::unexpected(store.error());
  if (!*store) return fail(kNoOperationStoreText);
  const std::string windows = (*store)->windows + "\\" + std::string(operation_id);
  if (auto checked = check_protected_folder(windows); !checked) return std::unexpected(checked.error());
  return ProtectedStorePath{windows, (*store)->host / std::string(operation_id)};
}

// One record of an operation folder, or nothing when it does not exist.
Result<std::optional<std::string>> read_operation_record(const std::filesystem::path& path,
                                                         std::string_view too_large_text) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error && error != std::errc::no_such_file_or_directory)
    return fail(ErrorKind::io, error.message(), error.value());
  if (!std::filesystem::exists(status)) return std::optional<std::string>();
  if (std::filesystem::is_symlink(status)) return fail(kLinkedStorageText);
  if (std::filesystem::is_regular_file(status)) {
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return fail(ErrorKind::io, error.message(), error.value());
    if (size > kMaxProtectedRecordBytes) return fail(too_large_text);
  }
  auto text = platform::read_state_file(path, kMaxProtectedRecordBytes);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// One record of the MSI LAN history, read while it and its folders up to the
// store are held.
Result<std::string> read_protected_msi_history_file(TrustedBoundary& boundary, const ProtectedStorePath& store,
                                                    std::string_view folder_name, std::string_view record,
                                                    std::size_t limit) {
  const std::string windows = store.windows + "\\" + std::string(folder_name) + "\\" + std::string(record);
  auto hold = boundary.hold_inside(windows, store.windows, false);
  if (!hold) return std::unexpected(hold.error());
  const std::filesystem::path path = store.host / std::string(folder_name) / std::string(record);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return fail(ErrorKind::io, error.message(), error.value());
  if (size > limit) return fail("Protected MSI record exceeds its bound");
  return platform::read_state_file(path, limit);
}

bool names_msi_update(const nlohmann::json& journal) {
  if (!journal.is_object() || !journal.contains("updates") || !journal["updates"].is_array()) return false;
  for (const nlohmann::json& update : journal["updates"]) {
    if (!update.is_object() || !update.contains("id") || !update["id"].is_string()) continue;
    const std::string& id = update["id"].get_ref<const std::string&>();
    if (id.size() >= kMinMsiUpdateIdBytes && id.starts_with(kMsiUpdatePrefix)) return true;
  }
  return false;
}

// Whether the journal is the settled record of its own folder: schema 1 as an
// integer and the folder's identity, byte for byte.
bool journal_belongs(const nlohmann::json& journal, std::string_view folder_name) {
  if (!journal.is_object()) return false;
  const auto schema = journal.find("schema");
  const auto operation = journal.find("operationId");
  return schema != journal.end() && schema->is_number_integer() && *schema == 1 && operation != journal.end() &&
         operation->is_string() && operation->get_ref<const std::string&>() == folder_name;
}

enum class MsiFolder { other, settled, pending_restart, unconfirmed };

struct MsiFolderRecords {
  bool prepared = false;
  bool journaled = false;
};

// A result that waited for a restart is settled by the device as it is now,
// once Windows has proven a new boot; before that there is nothing to observe.
std::optional<model::DriverState> restarted_device_state(const model::InstallResult& result,
                                                         const std::optional<std::string>& current_boot) {
  if (result.status != "pendingRestart" || !boot_session_changed(result.boot_id, current_boot)) return std::nullopt;
  auto live = hardware_queries::observe_recorded_device(result.before_state.device_id);
  if (!live) return std::nullopt;
  return std::move(*live);
}

Result<MsiFolder> classify_msi_folder(TrustedBoundary& boundary, const ProtectedStorePath& store,
                                      const std::string& name, MsiFolderRecords records,
                                      std::string_view pinned_archive_sha256,
                                      const std::optional<std::string>& current_boot) {
  if (!records.journaled) {
    if (!records.prepared) return MsiFolder::other;
    if (auto identity = model::parse_msi_operation_identity(name); !identity) return std::unexpected(identity.error());
    return MsiFolder::unconfirmed;
  }
  auto text = read_protected_msi_history_file(boundary, store, name, model::kJournalFileName, kMaxMsiJournalBytes);
  if (!text) return std::unexpected(text.error());
  const nlohmann::json journal = nlohmann::json::parse(*text, nullptr, false);
  if (journal.is_discarded()) return fail("Protected driver journal is malformed; review recovery evidence");
  if (!records.prepared && !names_msi_update(journal)) return MsiFolder::other;
  if (auto identity = model::parse_msi_operation_identity(name); !identity) return std::unexpected(identity.error());
  if (!records.prepared || !journal_belongs(journal, name)) return MsiFolder::unconfirmed;

  const std::filesystem::path result_path = store.host / name / std::string(model::kMsiResultFileName);
  auto present = platform::state_file_present(result_path);
  if (!present) return fail(ErrorKind::io, "MSI result availability is unknown");
  if (!*present) return MsiFolder::unconfirmed;
  auto result_text =
      read_protected_msi_history_file(boundary, store, name, model::kMsiResultFileName, kMaxMsiResultBytes);
  if (!result_text) return std::unexpected(result_text.error());
  auto result = json::read<model::InstallResult>(*result_text);
  // An empty pin would match a result that names no archive at all.
  if (!result || !base::is_lower_hex(pinned_archive_sha256, base::kSha256HexLength) ||
      !model::parse_msi_result(*result, name, pinned_archive_sha256)) {
    return MsiFolder::unconfirmed;
  }
  const auto status = journal.find("status");
  if (status == journal.end() || !status->is_string() || status->get_ref<const std::string&>() != result->status) {
    return MsiFolder::unconfirmed;
  }
  switch (model::check_msi_result_receipt(*result, name, pinned_archive_sha256, current_boot,
                                          restarted_device_state(*result, current_boot))) {
    case model::MsiSettlement::Settled: return MsiFolder::settled;
    case model::MsiSettlement::AwaitingRestart: return MsiFolder::pending_restart;
    case model::MsiSettlement::Unresolved: break;
  }
  return MsiFolder::unconfirmed;
}

}  // namespace

Result<std::string> common_application_data() {
  auto value = read_common_app_data_value();
  if (!value) return value;
  if (!is_drive_path(*value) || value->find('%') != std::string::npos) return fail(kNonLocalAppDataText);
  return value;
}

Result<std::optional<ProtectedStorePath>> find_protected_store() {
  auto common = common_application_data();
  if (!common) return std::unexpected(common.error());
  std::string windows = *common;
  if (windows.back() != '\\') windows += '\\';
  windows += std::string(kProtectedStoreMaker) + "\\" + std::string(kProtectedStoreProgram);
  auto store = check_plain_path(windows);
  if (!store) return std::unexpected(store.error());
  std::error_code error;
  const auto status = std::filesystem::status(*store, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return fail(ErrorKind::io, kStoreAvailabilityUnknownText, error.value());
  }
  if (!std::filesystem::is_directory(status)) return std::optional<ProtectedStorePath>();
  return std::optional<ProtectedStorePath>(ProtectedStorePath{std::move(windows), std::move(*store)});
}

Result<std::optional<ProtectedStorePath>> open_protected_store() {
  auto common = common_application_data();
  if (!common) return std::unexpected(common.error());
  std::string windows = *common;
  if (windows.size() > 3 && windows.back() == '\\') windows.pop_back();
  if (auto checked = check_common_folder(windows); !checked) return std::unexpected(checked.error());
  for (std::string_view folder : {kProtectedStoreMaker, kProtectedStoreProgram}) {
    if (windows.back() != '\\') windows += '\\';
    windows += folder;
    auto host = platform::host_path_of(windows);
    if (!host) return std::unexpected(host.error());
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(*host, error))) {
      return std::optional<ProtectedStorePath>();
    }
    if (auto checked = check_protected_folder(windows); !checked) return std::unexpected(checked.error());
  }
  auto host = platform::host_path_of(windows);
  if (!host) return std::unexpected(host.error());
  return std::optional<ProtectedStorePath>(ProtectedStorePath{std::move(windows), std::move(*host)});
}

Result<void> check_protected_folder(std::string_view windows_path) {
  auto host = check_plain_path(windows_path);
  if (!host) return std::unexpected(host.error());
  std::error_code error;
  if (!std::filesystem::is_directory(*host, error)) return fail(kStoreUnavailableText);
  auto held = platform::hold_object(windows_path, true);
  if (!held) return fail(kStoreUnavailableText);
  const platform::SecurityDescriptorBytes security = platform::read_object_security(*held);
  if (security.status != 0 || !is_trusted_owner(security.owner) || !security.dacl_protected) {
    return fail(kStoreInheritedText);
  }
  const auto rules = security.dacl ? allow_rules(*security.dacl) : std::nullopt;
  if (!rules) return fail(kStoreWriteAccessText);
  bool system_full = false;
  bool administrators_full = false;
  for (const AllowRule& rule : *rules) {
    const bool full = (rule.mask & kFullControl) == kFullControl;
    if (rule.sid_text == platform::kLocalSystemSid) {
      system_full = system_full || full;
    } else if (rule.sid_text == platform::kAdministratorsSid) {
      administrators_full = administrators_full || full;
    } else if (rule.sid_text != platform::kUsersSid || (rule.mask & ~kReadAndExecuteAndSynchronize) != 0) {
      return fail(kStoreWriteAccessText);
    }
  }
  if (!system_full || !administrators_full) return fail(kStoreAdministratorsText);
  return {};
}

Result<model::LifecycleResponse> read_stored_operation_result(std::string_view operation_id) {
  auto folder = checked_operation_folder(operation_id);
  if (!folder) return std::unexpected(folder.error());
  auto text = read_operation_record(folder->host / std::string(kStoredResultRecord), kResultTooLargeText);
  if (!text) return std::unexpected(text.error());
  if (!*text) return fail(kNoFinalResultText);
  return model::read_stored_result(operation_id, **text);
}

Result<model::SourceJournal> read_stored_operation_journal(std::string_view operation_id) {
  auto folder = checked_operation_folder(operation_id);
  if (!folder) return std::unexpected(folder.error());
  auto text = read_operation_record(folder->host / std::string(model::kJournalFileName), kRecordTooLargeText);
  if (!text) return std::unexpected(text.error());
  if (!*text) return fail(kNoJournalText);
  return model::read_stored_journal(operation_id, **text);
}

Result<MsiLanCensus> read_protected_msi_history(TrustedBoundary& boundary, std::string_view pinned_archive_sha256) {
  auto found = find_protected_store();
  if (!found) return std::unexpected(found.error());
  if (!*found) return MsiLanCensus{};
  const ProtectedStorePath& store = **found;
  auto store_hold = boundary.hold_inside(store.windows, store.windows, true);
  if (!store_hold) return std::unexpected(store_hold.error());
  std::error_code error;
  std::filesystem::directory_iterator entries(store.host, error);
  if (error) return fail(ErrorKind::io, "Cannot enumerate protected MSI history", error.value());
  // An identity that cannot be read proves no restart, so it is simply absent.
  auto boot = read_boot_session();
  const std::optional<std::string> current_boot = boot ? std::optional<std::string>(std::move(*boot)) : std::nullopt;
  MsiLanCensus census;
  std::size_t seen = 0;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return fail(ErrorKind::io, "Protected MSI history enumeration was incomplete", error.value());
    if (seen++ == kMaxProtectedHistoryEntries) return fail("Protected MSI history census exceeds its bound");
    const auto status = entries->symlink_status(error);
    if (error) return fail(ErrorKind::io, "Protected MSI history enumeration was incomplete", error.value());
    if (std::filesystem::is_symlink(status)) return fail("Protected MSI history contains an unsupported link");
    if (!std::filesystem::is_directory(status)) continue;
    const std::string name = entries->path().filename().string();
    auto folder_hold = boundary.hold_inside(store.windows + "\\" + name, store.windows, true);
    if (!folder_hold) return std::unexpected(folder_hold.error());
    if (!base::is_valid_utf8(name)) return fail("Invalid protected history name");
    auto prepared = platform::state_file_present(entries->path() / kMsiPreparedRecord);
    if (!prepared) return fail(ErrorKind::io, "MSI prepared record availability is unknown");
    auto journaled = platform::state_file_present(entries->path() / model::kJournalFileName);
    if (!journaled) return fail(ErrorKind::io, "MSI journal availability is unknown");
    auto kind =
        classify_msi_folder(boundary, store, name, {*prepared, *journaled}, pinned_archive_sha256, current_boot);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == MsiFolder::pending_restart) census.pending_restart.push_back(name);
    if (*kind == MsiFolder::unconfirmed) census.unconfirmed.push_back(name);
  }
  if (error) return fail(ErrorKind::io, "Protected MSI history enumeration was incomplete", error.value());
  std::ranges::sort(census.pending_restart);
  std::ranges::sort(census.unconfirmed);
  return census;
}

Result<void> ProtectedMsiLanGate::check_msi_lan_gate() {
  auto census = read_protected_msi_history(boundary_, pinned_archive_sha256_);
  if (!census) return std::unexpected(census.error());
  if (!census->unconfirmed.empty()) return fail(kMsiLanUnconfirmedText);
  if (!census->pending_restart.empty()) return fail(kMsiLanRestartText);
  return {};
}

}  // namespace quillet::windows_services
