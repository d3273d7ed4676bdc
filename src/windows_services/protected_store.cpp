#include "windows_services/protected_store.h"

#include <system_error>
#include <vector>

#include "base/utf16.h"
#include "json/value_tree.h"
#include "platform/object_security.h"
#include "platform/registry_values.h"
#include "platform/state_file.h"

namespace quillet::windows_services {

namespace {

constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::string_view kMsiPreparedRecord = "msi-prepared.json";
constexpr std::string_view kProtectedJournalRecord = "journal.json";
constexpr std::string_view kMsiUpdatePrefix = "msi-realtek:";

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
  std::uint32_t status = platform::get_registry_value(platform::RegistryRoot::local_machine,
                                                      platform::RegistryView::native, kShellFoldersKey,
                                                      kCommonAppDataValue, platform::kRegistrySz, {}, size);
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

// Every part of the path below its drive's root that exists is a real folder
// or file, never a link.
Result<void> check_plain_path(const std::filesystem::path& path, const std::filesystem::path& drive_root) {
  for (std::filesystem::path part = path; part != drive_root && part != part.parent_path(); part = part.parent_path()) {
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(part, error))) return fail(kLinkedStorageText);
  }
  return {};
}

// A journal of a Micro-Star LAN installation names its update "msi-realtek:" and more.
Result<bool> journal_names_msi_update(const std::filesystem::path& journal) {
  auto text = platform::read_state_file(journal, kMaxProtectedJournalBytes);
  if (!text) return std::unexpected(text.error());
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
  if (document.is_discarded()) return fail("Protected driver journal is malformed; review recovery evidence");
  if (!document.is_object() || !document.contains("updates") || !document["updates"].is_array()) return false;
  for (const nlohmann::json& update : document["updates"]) {
    if (!update.is_object() || !update.contains("id") || !update["id"].is_string()) continue;
    const std::string& id = update["id"].get_ref<const std::string&>();
    if (id.size() > kMsiUpdatePrefix.size() && id.starts_with(kMsiUpdatePrefix)) return true;
  }
  return false;
}

Result<bool> is_msi_lan_operation(const std::filesystem::path& folder) {
  std::error_code error;
  const bool prepared = std::filesystem::exists(folder / kMsiPreparedRecord, error);
  if (error) return fail(ErrorKind::io, "MSI prepared record availability is unknown", error.value());
  const bool journaled = std::filesystem::exists(folder / kProtectedJournalRecord, error);
  if (error) return fail(ErrorKind::io, "MSI journal availability is unknown", error.value());
  if (!journaled) return prepared;
  auto named = journal_names_msi_update(folder / kProtectedJournalRecord);
  if (!named) return std::unexpected(named.error());
  return prepared || *named;
}

}  // namespace

Result<std::string> common_application_data() {
  auto value = read_common_app_data_value();
  if (!value) return value;
  const std::string& path = *value;
  if (path.size() < 3 || !is_drive_letter(path[0]) || path[1] != ':' || path[2] != '\\' ||
      path.find('%') != std::string::npos) {
    return fail(kNonLocalAppDataText);
  }
  return value;
}

Result<std::optional<std::filesystem::path>> find_protected_store() {
  auto common = common_application_data();
  if (!common) return std::unexpected(common.error());
  std::string windows = *common;
  if (windows.back() != '\\') windows += '\\';
  windows += std::string(kProtectedStoreMaker) + "\\" + std::string(kProtectedStoreProgram);
  auto store = platform::host_path_of(windows);
  if (!store) return std::unexpected(store.error());
  auto drive_root = platform::host_path_of(windows.substr(0, 3));
  if (!drive_root) return std::unexpected(drive_root.error());
  if (auto plain = check_plain_path(*store, *drive_root); !plain) return std::unexpected(plain.error());
  std::error_code error;
  if (!std::filesystem::is_directory(*store, error)) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(*store);
}

Result<void> ProtectedMsiLanGate::check_msi_lan_gate() {
  auto store = find_protected_store();
  if (!store) return fail(store.error());
  if (!*store) return {};
  std::error_code error;
  std::filesystem::directory_iterator entries(**store, error);
  if (error) return fail(ErrorKind::io, "Cannot enumerate protected MSI history", error.value());
  std::size_t seen = 0;
  bool unconfirmed = false;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return fail(ErrorKind::io, "Protected MSI history enumeration was incomplete", error.value());
    if (seen++ == kMaxProtectedHistoryEntries) return fail("Protected MSI history census exceeds its bound");
    const auto status = entries->symlink_status(error);
    if (error) return fail(ErrorKind::io, "Protected MSI history enumeration was incomplete", error.value());
    if (std::filesystem::is_symlink(status)) return fail("Protected MSI history contains an unsupported link");
    if (!std::filesystem::is_directory(status)) continue;
    auto msi = is_msi_lan_operation(entries->path());
    if (!msi) return fail(msi.error());
    unconfirmed = unconfirmed || *msi;
  }
  if (error) return fail(ErrorKind::io, "Protected MSI history enumeration was incomplete", error.value());
  if (unconfirmed) return fail(kMsiLanUnconfirmedText);
  return {};
}

}  // namespace quillet::windows_services
