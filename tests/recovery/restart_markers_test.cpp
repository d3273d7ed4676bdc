/*
 * A table of machine states is run through the check for pending restarts. A row sets the update
 * state, the registry contents and an optional failure for opening keys, then names the expected
 * refusal text or none. The check passes on a quiet machine and refuses when a marker is present
 * or cannot be read.
 */
#include "recovery/restart_markers.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/linux/test_seams.h"
#include "platform/registry_values.h"
#include "windows_services/machine_fixture.h"

namespace quillet::recovery {
namespace {

class RestartMarkersTest : public quillet::test::MachineFixture {};

std::string machine_key(std::string_view subkey) { return "HKEY_LOCAL_MACHINE\\" + std::string(subkey); }

// The two optional fields stay empty, so the check has just the value's type and its raw bytes to
// go by.
platform::RegistryValue raw(std::string kind, std::string hex) {
  return platform::RegistryValue{std::move(kind), std::nullopt, std::nullopt, std::move(hex)};
}

TEST_F(RestartMarkersTest, AnyPendingOrUnreadableMarkerRefusesAndOnlyAQuietMachinePasses) {
  struct Case {
    std::string label;
    platform::RestartState update;
    platform::RegistryStore registry;
    std::uint32_t open_failure = 0;
    std::string_view error;  // empty when the check passes
  };
  // The key is stored without values, because its existence alone is the marker.
  const auto with_key = [](std::string_view subkey) {
    platform::RegistryStore store;
    store.keys[machine_key(subkey)] = {};
    return store;
  };
  const auto with_renames = [](platform::RegistryValue value) {
    platform::RegistryStore store;
    store.keys[machine_key(kSessionManagerKey)][std::string(kPendingFileRenamesValue)] = std::move(value);
    return store;
  };
  // A MultiString of two zero bytes is an empty list and passes, whereas a Binary value of one
  // zero byte is refused: an unexpected type is not read as empty. Denied access gets its own
  // text, since a key that cannot be opened is not known to be absent.
  const Case cases[] = {
      {"nothing pending", {}, {}, 0, ""},
      {"an empty rename list", {}, with_renames(raw("MultiString", "0000")), 0, ""},
      {"a restart for Windows Update", {.reboot_required = true}, {}, 0, kUpdatesPendingText},
      {"a busy installer", {.installer_busy = true}, {}, 0, kUpdatesPendingText},
      {"component servicing", {}, with_key(kComponentServicingKey), 0, kServicingPendingText},
      {"the Windows Update marker", {}, with_key(kWindowsUpdateRebootKey), 0, kServicingPendingText},
      {"a servicing key that cannot be opened", {}, {}, platform::kRegistryAccessDenied, kServicingUnknownText},
      {"one pending rename", {}, with_renames(raw("MultiString", "610000000000")), 0, kFileRenamesText},
      {"renames of another type", {}, with_renames(raw("Binary", "00")), 0, kFileRenamesText},
  };
  base::ManualClock clock(1'700'000'000);
  for (const Case& each : cases) {
    // Both parts of the machine are written in every round, including the empty ones, so a marker
    // from the previous row cannot decide this one.
    ASSERT_TRUE(root_.write_restart(each.update));
    ASSERT_TRUE(root_.write_registry(each.registry));
    // The hook lives for one round and fails key opening alone; a result of 0 injects no failure.
    platform::test_seam::RegistryCallHook hook(
        [&](std::string_view call) -> std::uint32_t { return call == "RegOpenKeyExW" ? each.open_failure : 0; });
    auto checked = require_no_pending_restart(clock);
    if (each.error.empty()) {
      EXPECT_TRUE(checked) << each.label << ": " << checked.error().text;
    } else {
      ASSERT_FALSE(checked) << each.label;
      EXPECT_EQ(checked.error().text, each.error) << each.label;
    }
  }
}

}  // namespace
}  // namespace quillet::recovery
