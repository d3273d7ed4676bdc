#pragma once

// The host a source's operations see, kept in memory, so that a source's test drives the source
// through its seam and reads back what it asked of the host: the operations it began and how they
// settled, the labels and progress it showed, the staged identifiers it changed and the activity it
// recorded. It keeps the host's side of the contract as the engine does: one operation at a time,
// a failed operation recorded as a "failed" activity entry under its kind and label and kept as
// the last error (a success clears it), and a new operation begun with the cancel request cleared.
// A test can ask for a cancellation and make the activity store fail.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "sources/source_host.h"

namespace quillet::test {

class FakeSourceHost final : public sources::SourceHost {
 public:
  // What the host answers a second operation while one runs.
  static constexpr std::string_view kBusyText = "Another operation is running.";
  // What a store call made to fail answers.
  static constexpr std::string_view kUnavailableText = "The host's state is unavailable.";

  // One operation as the source began it, with how it settled (nothing while it runs).
  struct Operation {
    std::string kind{};
    std::string label{};
    bool can_cancel = false;
    bool settled = false;
    std::optional<Error> failure{};
  };

  // One activity entry as the source recorded it.
  struct Activity {
    std::string kind{};
    std::string title{};
    std::string detail{};
    std::string outcome{};
    // "kind|title|detail|outcome".
    std::string line() const { return kind + "|" + title + "|" + detail + "|" + outcome; }
  };

  FakeSourceHost(std::filesystem::path app_data, base::WallClock& clock, base::UuidSource& uuids)
      : app_data_(std::move(app_data)), clock_(clock), uuids_(uuids) {}

  const std::filesystem::path& app_data_dir() const override { return app_data_; }
  base::WallClock& clock() const override { return clock_; }
  base::UuidSource& uuids() const override { return uuids_; }
  sources::CancelToken cancel_token() const override { return sources::CancelToken(cancel_); }

  Result<sources::RunningSourceOperation> begin_operation(std::string_view kind, std::string_view label,
                                                          bool can_cancel) override;
  Result<void> check_no_operation_running() override;
  void relabel_operation(std::string label) override;
  void report_progress(std::uint64_t completed, std::uint64_t total) override;

  Result<model::Settings> settings() override;
  Result<std::uint64_t> scan_results_generation() override;
  Result<std::vector<model::VendorOffer>> provider_offers() override;
  Result<void> edit_staged_ids(const std::function<bool(std::vector<std::string>& staged)>& edit) override;
  Result<void> append_activity(std::string_view kind, std::string_view title, std::string_view detail,
                               std::string_view outcome) override;

  // Asks the running operation to stop, as the window's cancel does; the next operation begins
  // with the request cleared.
  void request_cancel() { cancel_ = true; }
  bool running() const { return !operations_.empty() && !operations_.back().settled; }
  // The newest activity entry's line; empty when none was recorded.
  std::string newest_activity() const { return activity_.empty() ? std::string() : activity_.back().line(); }

  const std::vector<Operation>& operations() const { return operations_; }
  const std::vector<Activity>& activity() const { return activity_; }
  // The labels the running operations showed after their first, in order.
  const std::vector<std::string>& relabels() const { return relabels_; }
  // Every progress report as (completed, total).
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& progress() const { return progress_; }

  // The failure text of the newest settled operation; nothing after a success.
  std::optional<std::string> last_error{};
  model::Settings settings_value{};
  std::uint64_t generation = 0;
  std::vector<model::VendorOffer> offers{};
  std::vector<std::string> staged_ids{};
  // How many times an edit changed the staged identifiers.
  int staged_changes = 0;
  // Makes append_activity fail, as a history that cannot be saved does.
  bool fail_activity = false;

 private:
  friend class FakeOperationHold;

  std::filesystem::path app_data_;
  base::WallClock& clock_;
  base::UuidSource& uuids_;
  std::atomic<bool> cancel_{false};
  std::vector<Operation> operations_{};
  std::vector<Activity> activity_{};
  std::vector<std::string> relabels_{};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_{};
};

}  // namespace quillet::test
