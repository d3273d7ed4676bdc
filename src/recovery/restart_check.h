#pragma once

// What a source that installs drivers through protected records of its own
// brings to the restart state and to the gates every restart, restore point and
// driver change passes: its installations that are not settled, and the texts
// its refusals speak. The source implements the check in its own folder and
// the composition root hands it in, so this area names no source.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "windows_services/lifecycle_request.h"

namespace quillet::recovery {

// A source's installations that are not settled, by operation identifier, each
// list in ascending byte order.
struct UnsettledInstallations {
  std::vector<std::string> pending_restart{};
  std::vector<std::string> unconfirmed{};
};

// The source's own words, exact as it owns them.
struct RestartCheckTexts {
  // Put before the reason when its records cannot be read.
  std::string_view evidence_prefix;
  // The restart state's message, and every gate's refusal, while an
  // installation's result is unconfirmed.
  std::string_view unconfirmed;
  // The restart state's message while an installation waits for its restart.
  std::string_view restart_required;
  // A new driver change's refusal while an installation waits for its restart.
  std::string_view change_waits_for_restart;
};

class RestartCheck {
 public:
  virtual ~RestartCheck() = default;
  // Read afresh at every call, outside the engine's state lock.
  virtual Result<UnsettledInstallations> read_unsettled() = 0;
  virtual const RestartCheckTexts& texts() const = 0;
};

// A new driver change waits while an installation is unconfirmed or waits for
// its restart; a restart waits only for an unconfirmed one, since it is what a
// pending installation needs.
Result<void> judge_change(const UnsettledInstallations& unsettled, const RestartCheckTexts& texts);
Result<void> judge_restart(const UnsettledInstallations& unsettled, const RestartCheckTexts& texts);

// Each check read and judged for a new driver change in turn: the first
// unreadable record or refusal, else nothing.
Result<void> judge_changes(std::span<RestartCheck* const> checks);

// The gate every Windows Update install and restoration passes: the sources'
// restart checks, which must outlive it, joined in their order.
class RestartCheckGate final : public windows_services::DriverChangeGate {
 public:
  explicit RestartCheckGate(std::vector<RestartCheck*> checks) : checks_(std::move(checks)) {}
  Result<void> check_driver_change() override { return judge_changes(checks_); }

 private:
  std::vector<RestartCheck*> checks_;
};

}  // namespace quillet::recovery
