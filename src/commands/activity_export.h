#pragma once

// The activity export: the current feed turned into one redacted JSON document
// the user can share, saved through a save dialog titled in the user's language
// into a new file that never replaces an existing one.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/uuid.h"
#include "commands/file_dialogs.h"
#include "engine/activity_exporter.h"
#include "json/record.h"
#include "model/scan/history.h"

namespace quillet::commands {

inline constexpr std::size_t kMaxActivityFeedLimit = 1'000;
// Both the summed entry texts and the written document.
inline constexpr std::size_t kMaxActivityExportBytes = 2'097'152;
// The first second of the year 10000: later times are not dates a reader can show.
inline constexpr std::uint64_t kFirstUnshownActivityTime = 253'402'300'800;

inline constexpr std::string_view kActivityFeedLimitText =
    "The activity export exceeds the current feed limit. Refresh and try again.";
inline constexpr std::string_view kActivitySourceSizeText = "The activity export source size is invalid.";
inline constexpr std::string_view kActivityExportTooLargeText = "The activity export exceeds its supported size limit.";
inline constexpr std::string_view kActivityExportNotEncodedText = "The activity export could not be encoded.";
inline constexpr std::string_view kActivityPickerUnavailableText = "The activity export file picker is unavailable.";
inline constexpr std::string_view kActivityDestinationInvalidText = "The activity export destination is invalid.";

inline constexpr std::string_view kActivityExportFilterName = "JSON (*.json)";
inline constexpr std::string_view kActivityExportNamePrefix = "quillet-driver-activity-";

struct ActivityEntry {
  std::uint64_t sequence = 0;
  std::optional<std::string> id{};
  std::optional<std::uint64_t> time{};
  std::string kind{};
  std::string outcome{};
  std::string summary{};
  std::string title{};
  std::string detail{};
  std::vector<std::string> operation_ids{};
  std::vector<std::string> result_codes{};
  std::vector<std::string> package_sha256{};
  std::vector<std::string> redacted_fields{};
  std::vector<std::string> redaction_categories{};
  friend bool operator==(const ActivityEntry&, const ActivityEntry&) = default;
  static const json::RecordTable<ActivityEntry> json_table;
};

struct ActivityExport {
  std::uint32_t schema_version = 1;
  std::string application{};
  std::string application_version{};
  std::uint64_t exported_at = 0;
  std::uint64_t entry_count = 0;
  std::uint64_t retention_limit = 0;
  std::string ordering{};
  std::string scope{};
  std::string redaction{};
  std::uint64_t redacted_field_count = 0;
  std::vector<ActivityEntry> entries{};
  friend bool operator==(const ActivityExport&, const ActivityExport&) = default;
  static const json::RecordTable<ActivityExport> json_table;
};

struct ActivityExportResult {
  // "saved" or "cancelled".
  std::string status{};
  // Null when cancelled.
  std::optional<std::string> path{};
  std::uint64_t entry_count = 0;
  std::uint64_t exported_at = 0;
  std::uint64_t bytes = 0;
  std::uint64_t redacted_field_count = 0;
  friend bool operator==(const ActivityExportResult&, const ActivityExportResult&) = default;
  static const json::RecordTable<ActivityExportResult> json_table;
};

// `entries` newest first, as the feed holds them.
Result<ActivityExport> build_activity_export(const std::vector<model::HistoryEntry>& entries, std::size_t feed_limit,
                                             std::uint64_t exported_at);
Result<std::string> write_activity_export_document(const ActivityExport& exported);
// The dialog's title in `language`, one of en, it, fr, es, de, pt; nothing for any other text.
std::optional<std::string_view> activity_export_dialog_title(std::string_view language);
// The new file named in the save dialog, or nothing when the user cancelled.
Result<std::optional<std::filesystem::path>> choose_activity_export_file(const ActivityExport& exported,
                                                                         std::string_view language,
                                                                         FileDialogs& dialogs, base::UuidSource& uuids);
// Written into `destination` as a new file, or, without one, the answer of a cancelled export.
Result<ActivityExportResult> save_activity_export(const ActivityExport& exported,
                                                  const std::optional<std::filesystem::path>& destination,
                                                  base::UuidSource& uuids);
std::string serialize_activity_export_result(const ActivityExportResult& result);

// The engine's export through these dialogs. The document crosses the engine as
// its compact written form and is read back here to be saved.
class DialogActivityExporter final : public engine::ActivityExporter {
 public:
  DialogActivityExporter(FileDialogs& dialogs, base::UuidSource& uuids) : dialogs_(dialogs), uuids_(uuids) {}
  Result<json::WrittenJson> build_activity_export(const std::vector<model::HistoryEntry>& entries,
                                                  std::size_t feed_limit, std::uint64_t now) override;
  Result<std::optional<std::filesystem::path>> choose_activity_export(const json::WrittenJson& document,
                                                                      std::string_view language) override;
  Result<std::string> save_activity_export(const json::WrittenJson& document,
                                           const std::optional<std::filesystem::path>& destination) override;

 private:
  FileDialogs& dialogs_;
  base::UuidSource& uuids_;
};

}  // namespace quillet::commands
