/*
 * Turns stored feed entries into a redacted record, asks the user for a destination and writes the
 * record there as indented JSON. Building checks the input limits first, then reduces each entry
 * through the redaction functions and totals the redacted fields. Choosing and saving both take
 * the finished record and encode it again, so neither depends on text kept by the other. The
 * exporter class at the end wraps these free functions for the engine: it hands out the record as
 * JSON text, and parses that text again on each later step. Expected order is build, choose, save;
 * a cancelled choice still goes to save, which reports it without writing.
 */
#include "commands/activity_export.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/application_version.h"
#include "commands/activity_redaction.h"
#include "downloads/export_file.h"
#include "json/writer.h"

namespace quillet::commands {
namespace {

constexpr std::string_view kActivityExportApplication = "Quillet Driver";
// This text and the two below are copied into each document, so a change to the feed order, the
// entries included or the redaction rules needs the matching text changed too.
constexpr std::string_view kActivityExportOrdering =
    "Current feed order: most recently recorded first. Timestamps may move backwards when the system clock changes.";
constexpr std::string_view kActivityExportScope =
    "All entries retained in the current Activity feed at the snapshot time. Cleared/expired entries, recovery "
    "records and authoritative installation receipts are not included. This file is not an installation "
    "authorization or proof of complete lifetime history.";
constexpr std::string_view kActivityExportRedaction =
    "Recognized paths, URLs, email addresses, device/network identifiers, credential and identity assignments, "
    "token-like values and unsupported IDs are redacted. Titles, details, canonical event/labelled operation UUIDs, "
    "explicit SHA-256 values and validated result codes are retained where safe. Automated redaction may miss "
    "personal information in free-form text: review before sharing. No file is uploaded by the app.";

// The words a reader of the export may rely on; anything else the engine records is told only as its class.
constexpr std::array<std::string_view, 25> kExportedKinds{"scan",
                                                          "queue",
                                                          "search",
                                                          "review",
                                                          "export",
                                                          "prepare",
                                                          "inspect",
                                                          "install",
                                                          "restore",
                                                          "catalog",
                                                          "offline",
                                                          "cleanup",
                                                          "restart",
                                                          "download",
                                                          "recovery",
                                                          "settings",
                                                          "schedule",
                                                          "diagnostics",
                                                          "restore-point",
                                                          "offline-review",
                                                          "verify-download",
                                                          "recovery-review",
                                                          "catalog-refresh",
                                                          "queue-reconcile",
                                                          "windows-download"};
// Matching is exact, case included: "notStarted" is kept, while "notstarted" would be exported as
// "unknown".
constexpr std::array<std::string_view, 20> kExportedOutcomes{
    "error",      "failed",      "success",      "partial",        "pending",
    "skipped",    "created",     "blocked",      "prepared",       "completed",
    "uncertain",  "cancelled",   "installed",    "available",      "notStarted",
    "downloaded", "unavailable", "notAttempted", "pendingRestart", "verificationRequired"};
constexpr std::string_view kOtherKind = "other";
constexpr std::string_view kUnknownOutcome = "unknown";
// These two categories are added by export_entry itself; the others come from
// sanitize_activity_text.
constexpr std::string_view kIdentifierCategory = "identifier";
constexpr std::string_view kInvalidTimestampCategory = "invalid-timestamp";

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kActivityDialogTitles{{
    {"en", "Export Activity — choose a new local JSON file"},
    {"it", "Esporta attività — scegli un nuovo file JSON locale"},
    {"fr", "Exporter l’activité — choisir un nouveau fichier JSON local"},
    {"es", "Exportar actividad — elige un nuevo archivo JSON local"},
    {"de", "Aktivität exportieren — neue lokale JSON-Datei wählen"},
    {"pt", "Exportar atividade — escolha um novo ficheiro JSON local"},
}};
// The extension is spelled in several forms: with a wildcard here, without a dot in the suffix,
// with a dot in the suggested name and inside kActivityExportFilterName. They have to change
// together.
constexpr std::string_view kActivityExportPattern = "*.json";
constexpr std::string_view kActivityExportSuffix = "json";
// The suggested name carries this much of a fresh UUID, so two exports in one second differ.
constexpr std::size_t kActivityNameUuidChars = 8;

// The result is a view of either `value` or `otherwise`, not a copy, so the caller must store it
// as a string before the source text goes away.
template <std::size_t N>
std::string_view listed_or(const std::array<std::string_view, N>& listed, std::string_view value,
                           std::string_view otherwise) {
  return std::ranges::find(listed, value) != listed.end() ? value : otherwise;
}

// Neither vector needs to be sorted beforehand: `more` is appended, then the whole of `into` is
// sorted and stripped of repeats. That lets export_entry call it repeatedly on one list, and the
// order of the calls does not affect the result.
void merge_sorted(std::vector<std::string>& into, const std::vector<std::string>& more) {
  into.insert(into.end(), more.begin(), more.end());
  std::ranges::sort(into);
  into.erase(std::unique(into.begin(), into.end()), into.end());
}

// Each output field is either the stored value or a reduced one, and a later comparison with the
// stored entry decides whether the field is named in redacted_fields. The entry itself is left
// untouched because the identifier extraction at the end needs its original texts.
ActivityEntry export_entry(const model::HistoryEntry& entry, std::uint64_t sequence) {
  ActivityEntry out{.sequence = sequence};
  out.kind = listed_or(kExportedKinds, entry.kind, kOtherKind);
  out.outcome = listed_or(kExportedOutcomes, entry.outcome, kUnknownOutcome);
  SanitizedText title = sanitize_activity_text(entry.title);
  SanitizedText detail = sanitize_activity_text(entry.detail);
  out.title = std::move(title.text);
  out.detail = std::move(detail.text);
  // Title and detail categories are pooled here with repeats; merge_sorted removes them below. A
  // path in both texts therefore gives a single "path".
  std::vector<std::string> categories = std::move(title.categories);
  categories.insert(categories.end(), detail.categories.begin(), detail.categories.end());

  out.id = canonical_uuid_text(entry.id);
  // An entry stored without an id gets a null id but is not reported as redacted, since nothing
  // was taken out. Only a non-empty id that canonical_uuid_text refuses counts.
  if (!out.id && !entry.id.empty()) {
    out.redacted_fields.emplace_back("id");
    categories.emplace_back(kIdentifierCategory);
  }
  // Comparing with the source, rather than noting that the fallback was used, keeps the report
  // exact: a stored kind "foo" becomes "other" and is listed, while a stored kind that already
  // reads "other" is unchanged and is not.
  if (out.kind != entry.kind) out.redacted_fields.emplace_back("kind");
  if (out.outcome != entry.outcome) out.redacted_fields.emplace_back("outcome");
  if (out.title != entry.title) out.redacted_fields.emplace_back("title");
  // A text that lost only control characters also differs from the stored one, so it is listed
  // even when no pattern matched.
  if (out.detail != entry.detail) out.redacted_fields.emplace_back("detail");
  // The limit is exclusive: 253402300799 is exported, 253402300800 leaves `time` null and is
  // reported.
  if (entry.time < kFirstUnshownActivityTime) {
    out.time = entry.time;
  } else {
    out.redacted_fields.emplace_back("time");
    categories.emplace_back(kInvalidTimestampCategory);
  }
  merge_sorted(out.redaction_categories, categories);

  // From the texts as stored: the redaction would have taken the very values listed here.
  const ExtractedIdentifiers from_title = extract_activity_identifiers(entry.title);
  const ExtractedIdentifiers from_detail = extract_activity_identifiers(entry.detail);
  // An operation named in both title and detail is listed once. The extraction still applies the
  // rules placed before the identifier rule, so a UUID inside a URL or a path is not listed.
  merge_sorted(out.operation_ids, from_title.operation_ids);
  merge_sorted(out.operation_ids, from_detail.operation_ids);
  merge_sorted(out.result_codes, from_title.result_codes);
  merge_sorted(out.result_codes, from_detail.result_codes);
  merge_sorted(out.package_sha256, from_title.package_sha256);
  merge_sorted(out.package_sha256, from_detail.package_sha256);
  // Built from the reduced kind and outcome, so it must follow their assignment and cannot bring
  // back a word they dropped. An example is "install: success".
  out.summary = out.kind + ": " + out.outcome;
  return out;
}

}  // namespace

// The names in quotes are those of the JSON document and differ from the members, as with
// "operationIds" for operation_ids. Renaming one changes the exported format, whereas renaming a
// member does not.
const json::RecordTable<ActivityEntry> ActivityEntry::json_table{
    "ActivityEntry",
    json::Strict,
    json::field("sequence", &ActivityEntry::sequence),
    json::field("id", &ActivityEntry::id),
    json::field("time", &ActivityEntry::time),
    json::field("kind", &ActivityEntry::kind),
    json::field("outcome", &ActivityEntry::outcome),
    json::field("summary", &ActivityEntry::summary),
    json::field("title", &ActivityEntry::title),
    json::field("detail", &ActivityEntry::detail),
    json::field("operationIds", &ActivityEntry::operation_ids),
    json::field("resultCodes", &ActivityEntry::result_codes),
    json::field("packageSha256", &ActivityEntry::package_sha256),
    json::field("redactedFields", &ActivityEntry::redacted_fields),
    json::field("redactionCategories", &ActivityEntry::redaction_categories)};

const json::RecordTable<ActivityExport> ActivityExport::json_table{
    "ActivityExport",
    json::Strict,
    json::field("schemaVersion", &ActivityExport::schema_version),
    json::field("application", &ActivityExport::application),
    json::field("applicationVersion", &ActivityExport::application_version),
    json::field("exportedAt", &ActivityExport::exported_at),
    json::field("entryCount", &ActivityExport::entry_count),
    json::field("retentionLimit", &ActivityExport::retention_limit),
    json::field("ordering", &ActivityExport::ordering),
    json::field("scope", &ActivityExport::scope),
    json::field("redaction", &ActivityExport::redaction),
    json::field("redactedFieldCount", &ActivityExport::redacted_field_count),
    json::field("entries", &ActivityExport::entries)};

const json::RecordTable<ActivityExportResult> ActivityExportResult::json_table{
    "ActivityExportResult",
    json::Strict,
    json::field("status", &ActivityExportResult::status),
    json::field("path", &ActivityExportResult::path),
    json::field("entryCount", &ActivityExportResult::entry_count),
    json::field("exportedAt", &ActivityExportResult::exported_at),
    json::field("bytes", &ActivityExportResult::bytes),
    json::field("redactedFieldCount", &ActivityExportResult::redacted_field_count)};

// Cheap checks on counts and sizes come before any pattern runs, so oversized input is refused
// without redaction work. An empty feed is valid and gives a document with no entries, provided
// feed_limit is at least 1.
Result<ActivityExport> build_activity_export(const std::vector<model::HistoryEntry>& entries, std::size_t feed_limit,
                                             std::uint64_t exported_at) {
  // Both bounds are inclusive: a limit of 1000 with 1000 entries passes, while 51 entries against
  // a limit of 50 fail.
  if (feed_limit < 1 || feed_limit > kMaxActivityFeedLimit || entries.size() > feed_limit) {
    return fail(kActivityFeedLimitText);
  }
  std::size_t source_bytes = 0;
  for (const model::HistoryEntry& entry : entries) {
    for (const std::string* text : {&entry.id, &entry.kind, &entry.outcome, &entry.title, &entry.detail}) {
      // Comparing with the room left, instead of adding first, keeps the unsigned sum from
      // wrapping round to a small number that would pass the limit below.
      if (text->size() > std::numeric_limits<std::size_t>::max() - source_bytes) return fail(kActivitySourceSizeText);
      source_bytes += text->size();
    }
  }
  // This bounds the stored texts only. Field names, indentation, escapes and the fixed texts can
  // make the document larger, so write_activity_export_document measures its output again.
  if (source_bytes > kMaxActivityExportBytes) return fail(kActivityExportTooLargeText);

  // schema_version keeps its default of 1, and redacted_field_count starts at 0 for the loop to
  // add to.
  ActivityExport exported{.application = std::string(kActivityExportApplication),
                          .application_version = std::string(base::kApplicationVersion),
                          .exported_at = exported_at,
                          .entry_count = entries.size(),
                          .retention_limit = feed_limit,
                          .ordering = std::string(kActivityExportOrdering),
                          .scope = std::string(kActivityExportScope),
                          .redaction = std::string(kActivityExportRedaction)};
  exported.entries.reserve(entries.size());
  for (std::size_t index = 0; index < entries.size(); ++index) {
    // Sequence numbers start at 1, and with the newest entry first, 1 is the most recent.
    exported.entries.push_back(export_entry(entries[index], index + 1));
    // Counts fields, not matches: a title holding three URLs adds 1. One entry can add at most 6.
    exported.redacted_field_count += exported.entries.back().redacted_fields.size();
  }
  return exported;
}

// Both choose_activity_export_file and save_activity_export go through here, so the encoding check
// and the size limit apply equally before the dialog and before the file is created.
Result<std::string> write_activity_export_document(const ActivityExport& exported) {
  std::string out;
  json::Writer writer(out, json::Layout::Indented);
  json::Codec<ActivityExport>::write(writer, exported);
  // Asked before the text is measured or returned, so a failed encoding never leaves here as a
  // document.
  if (!writer.check()) return fail(kActivityExportNotEncodedText);
  if (out.size() > kMaxActivityExportBytes) return fail(kActivityExportTooLargeText);
  return out;
}

// Codes are compared exactly, so "en-US" or "EN" finds nothing. The returned view points at
// constant text and stays valid for the life of the program.
std::optional<std::string_view> activity_export_dialog_title(std::string_view language) {
  for (const auto& [code, title] : kActivityDialogTitles) {
    if (code == language) return title;
  }
  return std::nullopt;
}

// Everything that can fail without the user, namely the document, the title and the UUID, is
// settled before the dialog opens. The encoded text is dropped afterwards; only the path is
// returned, and no file is created here.
Result<std::optional<std::filesystem::path>> choose_activity_export_file(const ActivityExport& exported,
                                                                         std::string_view language,
                                                                         FileDialogs& dialogs,
                                                                         base::UuidSource& uuids) {
  // A document that cannot be written is refused before the user is asked where to save it.
  if (auto document = write_activity_export_document(exported); !document) {
    return std::unexpected(std::move(document.error()));
  }
  const std::optional<std::string_view> title = activity_export_dialog_title(language);
  if (!title) return fail(ErrorKind::unavailable, kActivityPickerUnavailableText);
  auto uuid = uuids.next_v4();
  if (!uuid) return std::unexpected(std::move(uuid.error()));
  // With exported_at 1700000000 and a UUID starting 1a2b3c4d, the suggested name is
  // "quillet-driver-activity-1700000000-1a2b3c4d.json".
  const DialogAnswer answer = dialogs.save_file({.title = std::string(*title),
                                                 .filter_name = std::string(kActivityExportFilterName),
                                                 .filter_pattern = std::string(kActivityExportPattern),
                                                 .suggested_name = std::string(kActivityExportNamePrefix) +
                                                                   std::to_string(exported.exported_at) + "-" +
                                                                   uuid->substr(0, kActivityNameUuidChars) + ".json",
                                                 .default_suffix = std::string(kActivityExportSuffix)});
  switch (answer.outcome) {
    // Cancelling is a success holding no path, which keeps it apart from the errors below and lets
    // save_activity_export report it.
    case DialogOutcome::cancelled: return std::nullopt;
    case DialogOutcome::failed: return fail(ErrorKind::unavailable, kActivityPickerUnavailableText);
    case DialogOutcome::invalid: return fail(kActivityDestinationInvalidText);
    case DialogOutcome::chosen: break;
  }
  // An empty path would still count as a destination in save_activity_export, which tests only
  // whether one is present, so it is refused here.
  if (answer.path.empty()) return fail(kActivityDestinationInvalidText);
  return std::filesystem::path(answer.path);
}

Result<ActivityExportResult> save_activity_export(const ActivityExport& exported,
                                                  const std::optional<std::filesystem::path>& destination,
                                                  base::UuidSource& uuids) {
  // Starts as the complete answer for a cancelled export, with path null and bytes 0. Status, path
  // and bytes change only once the file has been created, so an error never comes with a "saved"
  // result.
  ActivityExportResult result{.status = "cancelled",
                              .entry_count = exported.entry_count,
                              .exported_at = exported.exported_at,
                              .redacted_field_count = exported.redacted_field_count};
  if (!destination) return result;
  auto document = write_activity_export_document(exported);
  if (!document) return std::unexpected(std::move(document.error()));
  if (auto created = downloads::create_new_export_file(*destination, *document, uuids); !created) {
    return std::unexpected(std::move(created.error()));
  }
  result.status = "saved";
  result.path = destination->string();
  // The size of the indented document handed to the file, not of the compact text the engine
  // carries.
  result.bytes = document->size();
  return result;
}

std::string serialize_activity_export_result(const ActivityExportResult& result) { return json::write(result); }

Result<json::WrittenJson> DialogActivityExporter::build_activity_export(const std::vector<model::HistoryEntry>& entries,
                                                                        std::size_t feed_limit, std::uint64_t now) {
  // The namespace is required: inside the class the bare name finds this member, which takes the
  // same arguments and would call itself without end.
  auto exported = commands::build_activity_export(entries, feed_limit, now);
  if (!exported) return std::unexpected(std::move(exported.error()));
  // Only encoding is dealt with here; the limit on the written document is applied when choosing
  // and saving, on its indented form.
  auto written = json::write_checked(*exported);
  if (!written) return fail(kActivityExportNotEncodedText);
  return json::WrittenJson::from_text(std::move(*written));
}

// The engine passes back only text, so the record is parsed again to get the export time for the
// suggested name and to test the encoding. dialogs_ and uuids_ are references, so both objects
// must outlive this exporter.
Result<std::optional<std::filesystem::path>> DialogActivityExporter::choose_activity_export(
    const json::WrittenJson& document, std::string_view language) {
  auto exported = json::read<ActivityExport>(document.text());
  if (!exported) return fail(kActivityExportNotEncodedText);
  return choose_activity_export_file(*exported, language, dialogs_, uuids_);
}

// Without a destination the answer is still a success, the JSON of a "cancelled" result, but the
// document must parse even then because its counts and time are copied into that result.
Result<std::string> DialogActivityExporter::save_activity_export(
    const json::WrittenJson& document, const std::optional<std::filesystem::path>& destination) {
  auto exported = json::read<ActivityExport>(document.text());
  if (!exported) return fail(kActivityExportNotEncodedText);
  auto saved = commands::save_activity_export(*exported, destination, uuids_);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return serialize_activity_export_result(*saved);
}

}  // namespace quillet::commands
