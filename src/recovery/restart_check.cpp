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

}  // namespace quillet::recovery
