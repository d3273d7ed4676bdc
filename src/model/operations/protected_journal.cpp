/*
 * Decides whether stored operation records may be used. accept_install_journal is the strictest
 * path: it parses the journal and the receipt, bounds both, ties them to one operation id and
 * requires equal update lists. read_stored_result and read_stored_journal each check a single
 * record, and check_protection_owner ties a safeguard to its restoration. Refusals use fixed
 * texts, so the JSON reader's own errors do not reach the caller.
 */
#include "model/operations/protected_journal.h"

#include "base/utf8.h"
#include "json/record.h"
#include "model/scan/inventory.h"

namespace quillet::model {
namespace {

constexpr std::string_view kUnsupportedJournal = "The recovery journal schema is unsupported.";
constexpr std::string_view kInvalidReceipt = "The protected installation receipt is invalid.";
constexpr std::string_view kUnboundedJournal =
    "Only a bounded protected driver installation journal can supply restoration targets.";
constexpr std::string_view kJournalDisagrees =
    "The protected journal and final installation receipt do not agree. Inspect the uncertain operation before "
    "restoration.";
constexpr std::string_view kForeignSafeguard = "The recovery safeguard belongs to another operation.";

constexpr std::string_view kInstallAction = "install";

// Both records must name the requested operation and an install. The journal's action is text and
// is compared as a word, while the receipt's has already been read into the enum.
bool within_bounds(std::string_view operation_id, const InstallJournal& recorded) {
  const SourceJournal& journal = recorded.journal;
  if (journal.schema != kJournalSchema || journal.operation_id != operation_id || journal.action != kInstallAction ||
      journal.updates.size() < kMinJournalUpdates || journal.updates.size() > kMaxJournalUpdates ||
      journal.backups.size() > kMaxJournalBackupFiles) {
    return false;
  }
  // The limit applies to the total over all updates, not to each one: updates with 2, 0 and 3
  // before-states count as 5. The loop is short because the number of updates was checked above.
  std::size_t before_states = 0;
  for (const LifecycleUpdate& update : journal.updates) {
    before_states += update.before_state.size();
  }
  return before_states <= kMaxJournalBeforeStates && recorded.result.operation_id == operation_id &&
         recorded.result.action == LifecycleAction::Install;
}

// Compares position by position, so the same updates in another order count as a disagreement.
// Writing both sides to JSON limits the comparison to the fields in LifecycleUpdate::json_table.
// The size check comes first because the loop indexes both lists with one counter.
bool same_updates(const std::vector<LifecycleUpdate>& left, const std::vector<LifecycleUpdate>& right) {
  if (left.size() != right.size()) {
    return false;
  }
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (json::write(left[i]) != json::write(right[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

const json::RecordTable<BackupFile> BackupFile::json_table{
    "BackupFile", json::Strict, json::field("relativePath", &BackupFile::relative_path),
    json::field("sizeBytes", &BackupFile::size_bytes), json::field("sha256", &BackupFile::sha256)};

// The schema is read as an ordinary value. A journal with another schema number but the same
// fields still parses, and the functions below refuse it by comparing the number.
const json::RecordTable<SourceJournal> SourceJournal::json_table{
    "SourceJournal",
    json::Strict,
    json::field("schema", &SourceJournal::schema),
    json::field("operationId", &SourceJournal::operation_id),
    json::field("createdAt", &SourceJournal::created_at),
    json::field("action", &SourceJournal::action),
    json::field("status", &SourceJournal::status),
    json::field("message", &SourceJournal::message),
    json::field("updates", &SourceJournal::updates),
    json::field("deviceNames", &SourceJournal::device_names),
    json::field("backups", &SourceJournal::backups),
    json::field("restorePointId", &SourceJournal::restore_point_id),
    json::field("rebootRequired", &SourceJournal::reboot_required)};

const json::RecordTable<ProtectionResult> ProtectionResult::json_table{
    "ProtectionResult", json::Strict, json::field("operationId", &ProtectionResult::operation_id),
    json::field("restorePointId", &ProtectionResult::restore_point_id),
    json::field("backups", &ProtectionResult::backups)};

// The journal is parsed before the receipt, so when both are unreadable the caller hears about the
// journal.
Result<InstallJournal> accept_install_journal(std::string_view operation_id, std::string_view journal_text,
                                              std::string_view result_text) {
  InstallJournal recorded;
  auto journal = json::read<SourceJournal>(journal_text);
  if (!journal) {
    return fail(std::string(kUnsupportedJournal));
  }
  recorded.journal = std::move(*journal);
  auto result = json::read<LifecycleResponse>(result_text);
  if (!result) {
    return fail(std::string(kInvalidReceipt));
  }
  recorded.result = std::move(*result);
  // Needs both records in place, since it checks the receipt as well as the journal. Running it
  // before same_updates also keeps the number of updates written out for comparison within the
  // journal limit.
  if (!within_bounds(operation_id, recorded)) {
    return fail(std::string(kUnboundedJournal));
  }
  if (!same_updates(recorded.journal.updates, recorded.result.updates)) {
    return fail(std::string(kJournalDisagrees));
  }
  return recorded;
}

Result<LifecycleResponse> read_stored_result(std::string_view operation_id, std::string_view text) {
  // Text that is not UTF-8 gets the mismatch message, not the invalid-answer one, and never
  // reaches the JSON reader.
  if (!base::is_valid_utf8(text)) {
    return fail(std::string(kStoredResultMismatchText));
  }
  // A byte order mark is not part of JSON, so leading marks come off before the text is read.
  auto result = json::read<LifecycleResponse>(strip_byte_order_marks(text));
  if (!result) {
    return fail(std::string(kInvalidLifecycleAnswer));
  }
  // Only downloads and installs count as stored results. A record that names Prepare, RecoveryList
  // or ReadResult is refused even when its operation id matches.
  if (result->operation_id != operation_id ||
      (result->action != LifecycleAction::Download && result->action != LifecycleAction::Install)) {
    return fail(std::string(kStoredResultMismatchText));
  }
  return result;
}

// One message covers an unreadable journal, another schema and another operation. The parse test
// must stay first, because the later tests look inside the journal. The action is not tested, so
// this accepts more than installs, unlike within_bounds.
Result<SourceJournal> read_stored_journal(std::string_view operation_id, std::string_view text) {
  auto journal = json::read<SourceJournal>(text);
  if (!journal || journal->schema != kJournalSchema || journal->operation_id != operation_id) {
    return fail(std::string(kStoredRecordIdentityText));
  }
  return journal;
}

// The ids are compared as exact text, so another spelling of the same UUID counts as another
// operation.
Result<void> check_protection_owner(const ProtectionResult& protection, std::string_view restoration_id) {
  if (protection.operation_id != restoration_id) {
    return fail(std::string(kForeignSafeguard));
  }
  return {};
}

}  // namespace quillet::model
