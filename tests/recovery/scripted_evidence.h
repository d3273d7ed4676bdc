/*
 * Replaces the restart interfaces with objects whose public fields are the answers. The overrides
 * read those fields at the time of the call, so a test can change an answer between two calls on
 * the same object. ScriptedEvidence also hands out its own `source` as the single restart check,
 * while ScriptedRestartControl covers the steps of a restart request: the signature check, the
 * lease and the request itself.
 */
#pragma once

// Restart evidence whose every answer a test sets; Windows Update's
// observation is dated by the test's clock when it is asked for.

#include <array>
#include <optional>
#include <span>
#include <string>

#include "base/clock.h"
#include "recovery/restart_check.h"
#include "recovery/restart_request.h"
#include "recovery/restart_state.h"
#include "windows_services/restart_status.h"

namespace quillet::recovery::test_support {

// A source's own words, as a source hands them in with its restart check.
inline constexpr RestartCheckTexts kScriptedSourceTexts{
    .evidence_prefix = "Source restart evidence could not be verified. ",
    .unconfirmed = "A source operation has an unconfirmed protected result.",
    .restart_required = "A recorded source installation still requires a restart.",
    .change_waits_for_restart = "A recorded source installation still needs a restart before another driver change."};

// A source's restart check whose answer a test sets.
class ScriptedRestartCheck final : public RestartCheck {
 public:
  Result<UnsettledInstallations> read_unsettled() override { return unsettled; }
  const RestartCheckTexts& texts() const override { return kScriptedSourceTexts; }

  Result<UnsettledInstallations> unsettled = UnsettledInstallations{};
};

class ScriptedEvidence final : public RestartEvidence {
 public:
  // Kept by reference, so the clock has to outlive this object; advancing it changes the date of
  // the next observation.
  explicit ScriptedEvidence(base::WallClock& clock) : clock_(clock) {}

  Result<model::RestartStatus> observe_windows_update_restart() override {
    // Comes first, so while a failure is set the state and the busy flag have no effect.
    if (observation_failure) return fail(*observation_failure);
    // The message follows the state: Required gets the restart text, and any other state gets the
    // text for no restart.
    model::RestartStatus status{.state = windows_update,
                                .checked_at = clock_.now_unix_seconds(),
                                .message = std::string(windows_update == model::RestartState::Required
                                                           ? windows_services::kRestartRequiredMessage
                                                           : windows_services::kNoRestartMessage),
                                .operation_ids = {"from-the-observation"},
                                .installer_busy = installer_busy};
    return status;
  }
  Result<model::PendingOperations> census_protected_operations() override { return census; }
  Result<void> reconcile_protected_restoration(engine::Engine&) override { return settlement; }
  std::span<RestartCheck* const> restart_checks() override { return checks_; }

  model::RestartState windows_update = model::RestartState::Required;
  bool installer_busy = false;
  std::optional<std::string> observation_failure;
  Result<model::PendingOperations> census = model::PendingOperations{};
  Result<void> settlement{};
  ScriptedRestartCheck source;

 private:
  base::WallClock& clock_;
  // Points at this object's own `source`, so an unsettled answer set there is what a reader of
  // restart_checks() gets.
  std::array<RestartCheck*, 1> checks_{&source};
};

// Records what the request asked of Windows instead of asking it.
class ScriptedRestartControl final : public RestartControl {
 public:
  Result<void> check_signed_installation() override {
    if (unsigned_build) return fail(*unsigned_build);
    return {};
  }
  Result<std::shared_ptr<void>> acquire_system_mutation_lease() override {
    if (lease_busy) return fail(ErrorKind::busy, *lease_busy);
    // Locks nothing: the int merely makes the pointer non-null, and a second call gets a lease of
    // its own while the first is still held.
    return std::make_shared<int>(0);
  }
  Result<void> request_windows_restart() override {
    // Counted before the refusal is looked at, so a refused request counts as well.
    ++requests;
    if (windows_refusal) return fail(*windows_refusal);
    return {};
  }

  std::optional<std::string> unsigned_build;
  std::optional<std::string> lease_busy;
  std::optional<std::string> windows_refusal;
  int requests = 0;
};

}  // namespace quillet::recovery::test_support
