#pragma once

// The frame every per-source operation (reviews and downloads of the vendor
// sources) runs in, over the host's running-operation frame: exclusive with
// every other operation, shown in the status with its own label and cancel
// flag, refused after a restart request, every failure answered as a text, kept
// as the last error and recorded as a failed activity entry. A download that
// has happened stays a success even when its success entry cannot be saved.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "downloads/verified_download.h"
#include "sources/source_host.h"

namespace quillet::vendors {

inline constexpr std::string_view kActivityNotSavedSuffix =
    " The verified download was retained, but activity could not be saved.";

// One row of the operations table.
struct SourceOperationRow {
  std::string_view kind{};
  std::string_view label{};
  bool can_cancel = false;
  // Empty for operations that record nothing when they succeed.
  std::string_view success_title{};
};

// The reviewed removal of one downloaded file, the same pair of rows for every
// download library, and the answer when its review is not the one kept.
inline constexpr SourceOperationRow kReviewDownloadRemoval{
    .kind = "review", .label = "Reviewing download removal", .can_cancel = false, .success_title = ""};
inline constexpr SourceOperationRow kRemoveReviewedDownload{.kind = "cleanup",
                                                            .label = "Removing the reviewed download",
                                                            .can_cancel = false,
                                                            .success_title = "Download library updated"};
inline constexpr std::string_view kRemovalReviewUnavailableText =
    "This removal review is unavailable. Review the current file again.";
// Follows a removal's message when its success entry could not be saved.
inline constexpr std::string_view kRemovalActivityNotSavedSuffix = " Activity could not be saved.";

// The running frame; finish() settles it once.
Result<sources::RunningSourceOperation> begin_source_operation(sources::SourceHost& host,
                                                               const SourceOperationRow& row);

// What the success entry left of the answer: its outcome and message.
struct RecordedSuccess {
  std::string outcome{};
  std::string message{};
};

// Appends the row's success entry while the operation is still current. The
// action already happened, so a history that cannot take the entry leaves the
// operation successful: the outcome becomes "partial" and the message says
// that the activity was not saved.
RecordedSuccess record_source_success(sources::SourceHost& host, const SourceOperationRow& row, std::string message);
// The same, for a source whose entry carries more than its answer (`detail_tail`
// follows the message in the entry alone) and which words the unsaved entry its own way.
RecordedSuccess record_source_success(sources::SourceHost& host, const SourceOperationRow& row, std::string message,
                                      std::string_view detail_tail, std::string_view not_saved_suffix);

// update_vendor_download_progress: the running operation's bytes so far and
// the announced total (0 when unknown). A broken state lock changes nothing; a
// report never fails and never stops a transfer.
void update_vendor_download_progress(sources::SourceHost& host, std::uint64_t completed, std::uint64_t total);

// The vendor transfer's monitor over the host: its cancel request and its
// progress through update_vendor_download_progress.
class VendorDownloadMonitor final : public downloads::DownloadMonitor {
 public:
  explicit VendorDownloadMonitor(sources::SourceHost& host) : host_(host) {}
  bool cancel_requested() const override { return host_.cancel_token().cancelled(); }
  const std::atomic<bool>* cancel_flag() const override { return &host_.cancel_token().flag(); }
  void report_progress(std::uint64_t completed_bytes) override;
  void report_total(std::uint64_t total_bytes) override;

 private:
  sources::SourceHost& host_;
  std::uint64_t total_ = 0;
};

// Adds the offer to the identifiers downloaded while the application runs; the
// status revision changes only when it was not there yet.
Result<void> add_staged_id(sources::SourceHost& host, std::string_view offer_id);

}  // namespace quillet::vendors
