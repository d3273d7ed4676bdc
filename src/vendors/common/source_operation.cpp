/*
 * Carries an operation's row, success entry, byte progress and downloaded identifiers to the host,
 * which holds the shared state. A download begins its operation, reports while it transfers, marks
 * its identifiers and then records its success. The monitor keeps the last announced total,
 * because the host takes both numbers with each report.
 */
#include "vendors/common/source_operation.h"

#include <algorithm>
#include <utility>

#include "model/scan/history.h"

namespace quillet::vendors {

Result<sources::RunningSourceOperation> begin_source_operation(sources::SourceHost& host,
                                                               const SourceOperationRow& row) {
  return host.begin_operation(row.kind, row.label, row.can_cancel);
}

RecordedSuccess record_source_success(sources::SourceHost& host, const SourceOperationRow& row, std::string message) {
  return record_source_success(host, row, std::move(message), "", kActivityNotSavedSuffix);
}

RecordedSuccess record_source_success(sources::SourceHost& host, const SourceOperationRow& row, std::string message,
                                      std::string_view detail_tail, std::string_view not_saved_suffix) {
  // The entry is joined in a copy, so the message is still whole when it is moved into the answer
  // below.
  if (host.append_activity(row.kind, row.success_title, message + std::string(detail_tail),
                           model::history_outcome::kSuccess)) {
    return {.outcome = std::string(model::history_outcome::kSuccess), .message = std::move(message)};
  }
  return {.outcome = std::string(model::history_outcome::kPartial),
          .message = std::move(message) + std::string(not_saved_suffix)};
}

void update_vendor_download_progress(sources::SourceHost& host, std::uint64_t completed, std::uint64_t total) {
  host.report_progress(completed, total);
}

// Sends a total of 0 until one is announced; after report_total(1000), 250 completed bytes go out
// as 250 of 1000.
void VendorDownloadMonitor::report_progress(std::uint64_t completed_bytes) {
  update_vendor_download_progress(host_, completed_bytes, total_);
}

void VendorDownloadMonitor::report_total(std::uint64_t total_bytes) {
  total_ = total_bytes;
  update_vendor_download_progress(host_, 0, total_);
}

Result<void> add_staged_id(sources::SourceHost& host, std::string_view offer_id) {
  return host.edit_staged_ids([offer_id](std::vector<std::string>& staged) {
    // Returning false reports an unchanged list, so marking the same offer twice keeps one entry.
    if (std::ranges::find(staged, offer_id) != staged.end()) return false;
    staged.emplace_back(offer_id);
    return true;
  });
}

}  // namespace quillet::vendors
