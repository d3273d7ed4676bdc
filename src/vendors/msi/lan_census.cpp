#include "vendors/msi/lan_census.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/ascii.h"
#include "base/digest.h"
#include "base/utf8.h"
#include "json/reader.h"
#include "json/record.h"
#include "model/operations/operation_identity.h"
#include "platform/file_system.h"
#include "platform/object_security.h"
#include "platform/state_file.h"
#include "vendors/msi/install_records.h"
#include "windows_services/boot_session.h"
#include "windows_services/device_inventory.h"

namespace quillet::vendors::msi {

namespace {

using windows_services::ProtectedStorePath;
using windows_services::TrustedBoundary;

constexpr std::string_view kMsiPreparedRecord = "msi-prepared.json";
constexpr std::string_view kMsiUpdatePrefix = "msi-realtek:";
// "msi-realtek:" and at least nothing more: longer than 11 bytes.
constexpr std::size_t kMinMsiUpdateIdBytes = 12;

// The journal as the census reads it. The scripts write more, and a member of
// another type than expected is read as absent rather than refused, since the
// census sorts every folder it finds.
struct JournalView {
  // Whether `schema` is the integer 1.
  bool schema_one = false;
  std::optional<std::string> operation_id{};
  std::optional<std::string> status{};
  bool names_msi_update = false;

  static const json::RecordTable<JournalView> json_table;
};

// A text, or nothing for a value of any other type.
Result<void> read_loose_text(json::Reader& reader, std::optional<std::string>& out) {
  out.reset();
  if (reader.peek() != json::ValueKind::String) return reader.skip_value();
  return reader.read_string(out.emplace());
}

Result<void> read_schema_one(json::Reader& reader, bool& out) {
  out = false;
  if (reader.peek() != json::ValueKind::Number) return reader.skip_value();
  auto number = reader.read_number();
  if (!number) return std::unexpected(number.error());
  out = number->integral && number->text == "1";
  return {};
}

bool is_msi_update_id(std::string_view id) {
  return id.size() >= kMinMsiUpdateIdBytes && id.starts_with(kMsiUpdatePrefix);
}

// Whether one of the updates is an object whose `id` is a Micro-Star update's.
Result<void> read_names_msi_update(json::Reader& reader, bool& out) {
  out = false;
  if (reader.peek() != json::ValueKind::Array) return reader.skip_value();
  if (auto opened = reader.begin_array(); !opened) return opened;
  for (;;) {
    auto more = reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (reader.peek() != json::ValueKind::Object) {
      if (auto skipped = reader.skip_value(); !skipped) return skipped;
      continue;
    }
    if (auto opened = reader.begin_object(); !opened) return opened;
    for (;;) {
      auto key = reader.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      if (**key != "id" || reader.peek() != json::ValueKind::String) {
        if (auto skipped = reader.skip_value(); !skipped) return skipped;
        continue;
      }
      auto id = reader.read_string_view();
      if (!id) return std::unexpected(id.error());
      if (is_msi_update_id(*id)) out = true;
    }
  }
}

// Only read.
void write_nothing(json::Writer&, const bool&) {}
void write_no_text(json::Writer&, const std::optional<std::string>&) {}

const json::RecordTable<JournalView> JournalView::json_table{
    "JournalView",
    json::Lenient,
    json::field("schema", &JournalView::schema_one, json::defaulted, json::with_codec(read_schema_one, write_nothing)),
    json::field("operationId", &JournalView::operation_id, json::with_codec(read_loose_text, write_no_text)),
    json::field("status", &JournalView::status, json::with_codec(read_loose_text, write_no_text)),
    json::field("updates", &JournalView::names_msi_update, json::defaulted,
                json::with_codec(read_names_msi_update, write_nothing))};

// The journal's members that the census reads; a journal that is JSON but not
// an object has none of them.
Result<JournalView> read_journal(std::string_view text) {
  json::Reader reader(text);
  if (reader.peek() != json::ValueKind::Object) {
    if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
    if (auto finished = reader.finish(); !finished) return std::unexpected(finished.error());
    return JournalView{};
  }
  return json::read<JournalView>(text);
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
  auto found = platform::read_file_attributes(path);
  if (!found) return fail(ErrorKind::io, found.error().text, found.error().code);
  // A record gone since its folder was read is refused by the reader, with its own text.
  if (*found && (*found)->size > limit) return fail("Protected MSI record exceeds its bound");
  return platform::read_state_file(path, limit);
}

// Whether the journal is the settled record of its own folder: schema 1 as an
// integer and the folder's identity, byte for byte.
bool journal_belongs(const JournalView& journal, std::string_view folder_name) {
  return journal.schema_one && journal.operation_id == folder_name;
}

enum class MsiFolder { other, settled, pending_restart, unconfirmed };

struct MsiFolderRecords {
  bool prepared = false;
  bool journaled = false;
};

// The best-effort inputs of the post-restart proof, each taken at most once
// per census: a failure only withholds the proof and is tried again for the
// next result that needs it.
class RestartProof {
 public:
  explicit RestartProof(const InventoryCollector& collect_inventory) : collect_inventory_(collect_inventory) {}

  // Reads the boot identity and, once a restart is proven, the inventory, for a
  // result that waited for a restart.
  void gather_for(const InstallResult& result) {
    if (result.status != "pendingRestart") return;
    if (!current_boot_) {
      if (auto boot = windows_services::read_boot_session()) current_boot_ = std::move(*boot);
    }
    if (inventory_ || !windows_services::boot_session_changed(result.boot_id, current_boot_)) return;
    if (auto collected = collect_inventory_()) inventory_ = std::move(*collected);
  }

  const std::optional<std::string>& current_boot() const { return current_boot_; }

  // The recorded device as the inventory saw it, when there is an inventory.
  std::optional<model::DriverState> live_state(const InstallResult& result) const {
    if (!inventory_) return std::nullopt;
    const model::Device* device = find_msi_history_entry(result.before_state.device_id, inventory_->devices);
    if (device == nullptr) return std::nullopt;
    return clone_msi_history_entry(*device);
  }

 private:
  const InventoryCollector& collect_inventory_;
  std::optional<std::string> current_boot_{};
  std::optional<model::Inventory> inventory_{};
};

Result<MsiFolder> classify_msi_folder(TrustedBoundary& boundary, const ProtectedStorePath& store,
                                      const std::string& name, MsiFolderRecords records,
                                      std::string_view pinned_archive_sha256, RestartProof& proof) {
  if (!records.journaled) {
    if (!records.prepared) return MsiFolder::other;
    if (auto identity = parse_msi_operation_identity(name); !identity) return std::unexpected(identity.error());
    return MsiFolder::unconfirmed;
  }
  auto text = read_protected_msi_history_file(boundary, store, name, model::kJournalFileName, kMaxMsiJournalBytes);
  if (!text) return std::unexpected(text.error());
  const auto journal = read_journal(*text);
  if (!journal) return fail("Protected driver journal is malformed; review recovery evidence");
  if (!records.prepared && !journal->names_msi_update) return MsiFolder::other;
  if (auto identity = parse_msi_operation_identity(name); !identity) return std::unexpected(identity.error());
  if (!records.prepared || !journal_belongs(*journal, name)) return MsiFolder::unconfirmed;

  const std::filesystem::path result_path = store.host / name / std::string(kMsiResultFileName);
  auto present = platform::state_file_present(result_path);
  if (!present) return fail(ErrorKind::io, "MSI result availability is unknown");
  if (!*present) return MsiFolder::unconfirmed;
  auto result_text = read_protected_msi_history_file(boundary, store, name, kMsiResultFileName, kMaxMsiResultBytes);
  if (!result_text) return std::unexpected(result_text.error());
  auto result = json::read<InstallResult>(*result_text);
  // An empty pin would match a result that names no archive at all.
  if (!result || !base::is_lower_hex(pinned_archive_sha256, base::kSha256HexLength) ||
      !parse_msi_result(*result, name, pinned_archive_sha256)) {
    return MsiFolder::unconfirmed;
  }
  if (journal->status != result->status) return MsiFolder::unconfirmed;
  proof.gather_for(*result);
  switch (
      check_msi_result_receipt(*result, name, pinned_archive_sha256, proof.current_boot(), proof.live_state(*result))) {
    case MsiSettlement::Settled: return MsiFolder::settled;
    case MsiSettlement::AwaitingRestart: return MsiFolder::pending_restart;
    case MsiSettlement::Unresolved: break;
  }
  return MsiFolder::unconfirmed;
}

}  // namespace

Result<model::Inventory> collect_machine_inventory() { return windows_services::collect_device_inventory(nullptr); }

const model::Device* find_msi_history_entry(std::string_view device_id, const std::vector<model::Device>& devices) {
  const auto found = std::ranges::find_if(devices, [&](const model::Device& device) {
    return device.present && device.is_signed == true && base::equal_ignore_ascii_case(device.id, device_id);
  });
  return found == devices.end() ? nullptr : &*found;
}

model::DriverState clone_msi_history_entry(const model::Device& device) {
  return model::DriverState{.device_id = device.id,
                            .inf = device.inf,
                            .version = device.driver_version,
                            .provider = device.provider,
                            .problem_code = device.problem_code};
}

Result<recovery::UnsettledInstallations> read_protected_msi_history(TrustedBoundary& boundary,
                                                                    std::string_view pinned_archive_sha256,
                                                                    const InventoryCollector& collect_inventory) {
  auto found = windows_services::find_protected_store(kMsiHistoryAvailabilityUnknownText);
  if (!found) return std::unexpected(found.error());
  if (!*found) return recovery::UnsettledInstallations{};
  const ProtectedStorePath& store = **found;
  auto store_hold = boundary.hold_inside(store.windows, store.windows, true);
  if (!store_hold) return std::unexpected(store_hold.error());
  auto folder = platform::hold_object(store.windows, true);
  if (!folder) return fail(ErrorKind::io, "Cannot enumerate protected MSI history", folder.error().code);
  // One name past the bound shows that the bound is passed.
  auto listing = platform::list_folder_entries(*folder, kMaxProtectedHistoryEntries + 1);
  if (!listing) return fail(ErrorKind::io, "Cannot enumerate protected MSI history", listing.error().code);
  RestartProof proof(collect_inventory);
  recovery::UnsettledInstallations census;
  std::size_t seen = 0;
  for (const std::string& name : listing->names) {
    if (seen++ == kMaxProtectedHistoryEntries) return fail("Protected MSI history census exceeds its bound");
    const std::filesystem::path entry = store.host / name;
    auto found = platform::read_file_attributes(entry);
    if (!found) return fail(ErrorKind::io, "Protected MSI history enumeration was incomplete", found.error().code);
    if (!*found) return fail(ErrorKind::io, "Protected MSI history enumeration was incomplete");
    if (((*found)->attributes & platform::kFileAttributeReparsePoint) != 0) {
      return fail("Protected MSI history contains an unsupported link");
    }
    if (((*found)->attributes & platform::kFileAttributeDirectory) == 0) continue;
    auto folder_hold = boundary.hold_inside(store.windows + "\\" + name, store.windows, true);
    if (!folder_hold) return std::unexpected(folder_hold.error());
    if (!base::is_valid_utf8(name)) return fail("Invalid protected history name");
    auto prepared = platform::state_file_present(entry / kMsiPreparedRecord);
    if (!prepared) return fail(ErrorKind::io, "MSI prepared record availability is unknown");
    auto journaled = platform::state_file_present(entry / model::kJournalFileName);
    if (!journaled) return fail(ErrorKind::io, "MSI journal availability is unknown");
    auto kind = classify_msi_folder(boundary, store, name, {*prepared, *journaled}, pinned_archive_sha256, proof);
    if (!kind) return std::unexpected(kind.error());
    if (*kind == MsiFolder::pending_restart) census.pending_restart.push_back(name);
    if (*kind == MsiFolder::unconfirmed) census.unconfirmed.push_back(name);
  }
  if (listing->entry_error) {
    return fail(ErrorKind::io, "Protected MSI history enumeration was incomplete", listing->entry_error->code);
  }
  std::ranges::sort(census.pending_restart);
  std::ranges::sort(census.unconfirmed);
  return census;
}

}  // namespace quillet::vendors::msi
