/*
 * Looks for a pending restart in order: Windows Update's own state, two registry keys, then the
 * list of pending file renames. The first sign or unreadable answer ends the check with a refusal.
 */
#include "recovery/restart_markers.h"

#include <cstdint>

#include "platform/registry_values.h"
#include "windows_services/restart_status.h"

namespace quillet::recovery {
namespace {

Result<void> require_key_absent(std::string_view subkey) {
  auto key = platform::open_registry_key(platform::RegistryRoot::local_machine, platform::RegistryView::native, subkey);
  // The key's existence is the marker, so its contents are not read. Only "not found" counts as
  // absent; another error, such as denied access, refuses.
  if (key) return fail(kServicingPendingText);
  if (key.error() != platform::kRegistryFileNotFound) {
    return fail(ErrorKind::io, kServicingUnknownText, static_cast<int>(key.error()));
  }
  return {};
}

}  // namespace

Result<void> require_no_pending_restart(base::WallClock& clock) {
  auto update = windows_services::observe_windows_update_restart(clock);
  if (!update) return fail(update.error());
  if (update->state != model::RestartState::NotRequired || update->installer_busy != false) {
    return fail(kUpdatesPendingText);
  }
  for (std::string_view subkey : {kComponentServicingKey, kWindowsUpdateRebootKey}) {
    if (auto absent = require_key_absent(subkey); !absent) return absent;
  }
  std::uint32_t size = 0;
  // The empty buffer asks for the size alone, so "more data" is an expected answer.
  const std::uint32_t status =
      platform::get_registry_value(platform::RegistryRoot::local_machine, platform::RegistryView::native,
                                   kSessionManagerKey, kPendingFileRenamesValue, platform::kRegistryMultiSz, {}, size);
  if (status == platform::kRegistryFileNotFound) return {};
  // A 4-byte value passes; one of 6 bytes falls through and refuses, even with a status of 0.
  if ((status == 0 || status == platform::kRegistryMoreData) && size < kMinPendingRenameBytes) return {};
  return fail(ErrorKind::io, kFileRenamesText, static_cast<int>(status));
}

}  // namespace quillet::recovery
