#pragma once

// What a driver source's operations reach of the running application, in place
// of the engine: the application-data folder, the clock and identifiers, the
// operation frame with its cancel request and progress, the settings, the last
// scan's results it reads, the downloaded offers it marks and the activity it
// records. The engine answers it over its own state, which no source sees.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/uuid.h"
#include "model/scan/settings.h"
#include "model/scan/vendor_offer.h"
#include "sources/cancel_token.h"

namespace quillet::sources {

// The host's side of one running operation: settled once, with its failure or
// none. One dropped unsettled settles as a failure of its own.
class OperationHold {
 public:
  virtual ~OperationHold() = default;
  virtual void settle(const Error* failure) = 0;
};

// A running operation as a source holds it; finish() settles it with the outcome.
class RunningSourceOperation {
 public:
  explicit RunningSourceOperation(std::unique_ptr<OperationHold> hold) : hold_(std::move(hold)) {}

  template <class T>
  Result<T> finish(Result<T> outcome) {
    if (hold_ != nullptr) {
      hold_->settle(outcome ? nullptr : &outcome.error());
      hold_.reset();
    }
    return outcome;
  }

 private:
  std::unique_ptr<OperationHold> hold_;
};

class SourceHost {
 public:
  virtual ~SourceHost() = default;

  virtual const std::filesystem::path& app_data_dir() const = 0;
  virtual base::WallClock& clock() const = 0;
  virtual base::UuidSource& uuids() const = 0;
  // The running operation's cancel request.
  virtual CancelToken cancel_token() const = 0;

  // Begins a state-changing operation shown as `label`, exclusive with every
  // other one; `can_cancel` shows it as one a cancel request can stop.
  virtual Result<RunningSourceOperation> begin_operation(std::string_view kind, std::string_view label,
                                                         bool can_cancel) = 0;
  // Whether an operation may open a dialog now: never while another one runs.
  virtual Result<void> check_no_operation_running() = 0;
  // The running operation's label; nothing when none is shown or the state is unavailable.
  virtual void relabel_operation(std::string label) = 0;
  // The running operation's bytes so far and the announced total (0 when
  // unknown). A report never fails and never stops a transfer.
  virtual void report_progress(std::uint64_t completed, std::uint64_t total) = 0;

  virtual Result<model::Settings> settings() = 0;
  // How many times the scan results were cleared, which tags what a source keeps of them.
  virtual Result<std::uint64_t> scan_results_generation() = 0;
  // The manufacturer packs the last scan showed.
  virtual Result<std::vector<model::VendorOffer>> provider_offers() = 0;
  // Changes the identifiers downloaded while the application runs; `edit`
  // answers whether it changed them, which the status then shows.
  virtual Result<void> edit_staged_ids(const std::function<bool(std::vector<std::string>& staged)>& edit) = 0;

  // Appends one activity entry.
  virtual Result<void> append_activity(std::string_view kind, std::string_view title, std::string_view detail,
                                       std::string_view outcome) = 0;
};

}  // namespace quillet::sources
