/*
 * Records in memory what a source asks of its host and answers from values the test sets.
 * Beginning an operation appends a record and returns a hold on it; settling that hold writes the
 * outcome back, sets the last error and, on failure, adds an activity entry. Until then the newest
 * record counts as running and a second operation is refused as busy.
 */
#include "support/fake_source_host.h"

namespace quillet::test {

// The hold of the newest operation; settling it twice keeps the first outcome.
class FakeOperationHold final : public sources::OperationHold {
 public:
  // Expects the operation to be appended already. An index stays good when the vector grows and
  // moves its elements.
  explicit FakeOperationHold(FakeSourceHost& host) : host_(host), index_(host.operations_.size() - 1) {}
  ~FakeOperationHold() override {
    // Letting go of the hold without settling counts as a failure, so the host never stays busy.
    if (!host_.operations_[index_].settled) {
      const Error dropped{"The operation was dropped unsettled.", ErrorKind::invalid, 0};
      settle(&dropped);
    }
  }
  void settle(const Error* failure) override {
    FakeSourceHost::Operation& operation = host_.operations_[index_];
    if (operation.settled) return;
    operation.settled = true;
    host_.last_error = failure ? std::optional<std::string>(failure->text) : std::nullopt;
    if (failure == nullptr) return;
    // The failure stays on the record even when fail_activity makes the entry below fail.
    operation.failure = *failure;
    (void)host_.append_activity(operation.kind, operation.label, failure->text, "failed");
  }

 private:
  FakeSourceHost& host_;
  std::size_t index_;
};

Result<sources::RunningSourceOperation> FakeSourceHost::begin_operation(std::string_view kind, std::string_view label,
                                                                        bool can_cancel) {
  if (running()) return fail(ErrorKind::busy, kBusyText);
  // Cleared only after the busy check, so a refused call leaves the running operation's cancel
  // request in place.
  cancel_ = false;
  operations_.push_back({.kind = std::string(kind), .label = std::string(label), .can_cancel = can_cancel});
  return sources::RunningSourceOperation(std::make_unique<FakeOperationHold>(*this));
}

Result<void> FakeSourceHost::check_no_operation_running() {
  if (running()) return fail(ErrorKind::busy, kBusyText);
  return {};
}

void FakeSourceHost::relabel_operation(std::string label) {
  // The operation keeps its first label, which a failure entry then uses.
  if (running()) relabels_.push_back(std::move(label));
}

void FakeSourceHost::report_progress(std::uint64_t completed, std::uint64_t total) {
  progress_.emplace_back(completed, total);
}

Result<model::Settings> FakeSourceHost::settings() { return settings_value; }

Result<std::uint64_t> FakeSourceHost::scan_results_generation() { return generation; }

Result<std::vector<model::VendorOffer>> FakeSourceHost::provider_offers() { return offers; }

Result<void> FakeSourceHost::edit_staged_ids(const std::function<bool(std::vector<std::string>& staged)>& edit) {
  // The callback edits the stored list itself; its return value alone decides whether a change is
  // counted.
  if (edit(staged_ids)) ++staged_changes;
  return {};
}

Result<void> FakeSourceHost::append_activity(std::string_view kind, std::string_view title, std::string_view detail,
                                             std::string_view outcome) {
  if (fail_activity) return fail(ErrorKind::io, kUnavailableText);
  activity_.push_back({.kind = std::string(kind),
                       .title = std::string(title),
                       .detail = std::string(detail),
                       .outcome = std::string(outcome)});
  return {};
}

}  // namespace quillet::test
