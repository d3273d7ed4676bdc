/*
 * Checks how a boot is identified and how two identities are compared. read_boot_session() turns
 * the boot environment written to the machine root into a canonical GUID text or an error, and
 * boot_session_changed() takes a recorded and a current text to decide whether a restart is
 * proven.
 */
#include "windows_services/boot_session.h"

#include <string>

#include <gtest/gtest.h>

#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

class BootSessionTest : public test::MachineFixture {};

TEST_F(BootSessionTest, TheKernelsBootIdentifierIsReadAsACanonicalGuidOnlyWhenTheAnswerIsWhole) {
  // Starts from the default environment, which on its own reads as a successful UEFI boot, so each
  // case shows the effect of one change.
  const auto with = [](auto change) {
    platform::BootEnvironment environment;
    change(environment);
    return environment;
  };
  struct Case {
    std::string label;
    platform::BootEnvironment environment;
    // One of identity and error is empty in each case; the loop turns the absent side of the
    // result into an empty string to compare both.
    std::string identity;
    std::string error;
  };
  // The expected text begins 3c2d1e0f-5a4b-7869, so the stored bytes begin 0f 1e 2d 3c, 4b 5a, 69
  // 78; the last eight bytes keep their order.
  const Case cases[] = {
      // The GUID's first three fields are stored least significant byte first.
      {"a UEFI boot", platform::BootEnvironment{}, "3c2d1e0f-5a4b-7869-8796-a5b4c3d2e1f0", ""},
      {"a BIOS boot", with([](auto& e) { e.firmware_type = 1; }), "3c2d1e0f-5a4b-7869-8796-a5b4c3d2e1f0", ""},
      {"no ntdll loaded", with([](auto& e) { e.ntdll_loaded = false; }), "", std::string(kBootSessionUnavailableText)},
      {"no query exported", with([](auto& e) { e.query_exported = false; }), "",
       std::string(kBootQueryUnavailableText)},
      {"a failed call", with([](auto& e) { e.status = -1073741822; }), "", std::string(kBootSessionUnsupportedText)},
      {"a short answer", with([](auto& e) { e.returned_length = 24; }), "", std::string(kBootSessionUnsupportedText)},
      {"unknown firmware", with([](auto& e) { e.firmware_type = 3; }), "", std::string(kBootSessionUnsupportedText)},
      {"an empty identifier", with([](auto& e) { e.boot_identifier = std::string(32, '0'); }), "",
       std::string(kBootSessionEmptyText)},
  };
  for (const Case& each : cases) {
    ASSERT_TRUE(root_.write_boot_environment(each.environment)) << each.label;
    auto identity = read_boot_session();
    EXPECT_EQ(identity ? *identity : "", each.identity) << each.label;
    EXPECT_EQ(identity ? "" : identity.error().text, each.error) << each.label;
  }
}

// False means that a restart isn't proven, not that the boot is the same.
TEST(BootSessionChanged, OnlyTwoDifferentCanonicalIdentitiesProveARestart) {
  // The two differ only in the last digit, so the whole text has to be compared.
  const std::optional<std::string> first = "3c2d1e0f-5a4b-7869-8796-a5b4c3d2e1f0";
  const std::optional<std::string> second = "3c2d1e0f-5a4b-7869-8796-a5b4c3d2e1f1";
  struct Case {
    const char* label;
    std::optional<std::string> recorded;
    std::optional<std::string> current;
    bool changed;
  };
  // The upper-case, braced and nil texts also differ in value from the current one. Their false
  // answers therefore come from the form being refused, not from a match.
  const Case cases[] = {
      {"another boot", first, second, true},
      {"the same boot", first, first, false},
      {"nothing recorded", std::nullopt, second, false},
      {"nothing read now", first, std::nullopt, false},
      {"upper case", "3C2D1E0F-5A4B-7869-8796-A5B4C3D2E1F0", second, false},
      {"braces", "{3c2d1e0f-5a4b-7869-8796-a5b4c3d2e1f0}", second, false},
      {"nil", "00000000-0000-0000-0000-000000000000", second, false},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(boot_session_changed(each.recorded, each.current), each.changed) << each.label;
  }
}

}  // namespace
}  // namespace quillet::windows_services
