/*
 * Turns a source's unsettled installations into a pass or a refusal in that source's words. A
 * driver change is judged as a restart first, so an unconfirmed installation decides the text even
 * if another awaits its restart. Checks behind a refusal are not read.
 */
#include "recovery/restart_check.h"

namespace quillet::recovery {

Result<void> judge_change(const UnsettledInstallations& unsettled, const RestartCheckTexts& texts) {
  if (auto restart = judge_restart(unsettled, texts); !restart) return restart;
  if (!unsettled.pending_restart.empty()) return fail(texts.change_waits_for_restart);
  return {};
}

Result<void> judge_restart(const UnsettledInstallations& unsettled, const RestartCheckTexts& texts) {
  if (!unsettled.unconfirmed.empty()) return fail(texts.unconfirmed);
  return {};
}

Result<void> judge_changes(std::span<RestartCheck* const> checks) {
  for (RestartCheck* check : checks) {
    auto unsettled = check->read_unsettled();
    if (!unsettled) return fail(unsettled.error());
    if (auto judged = judge_change(*unsettled, check->texts()); !judged) return judged;
  }
  return {};
}

}  // namespace quillet::recovery
