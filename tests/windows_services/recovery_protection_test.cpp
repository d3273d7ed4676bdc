/*
 * Drives protect_recovery_target against a file-backed machine root and checks its receipt, the
 * driver copy on disk and its refusal texts. The fixture constructor lays out the registry, the
 * security lists, one INF and two prepared restorations before a test body starts. A test then
 * puts the wanted state into restore-points.json and asks for protection. A restoration that
 * already has its backup is refused a second time, so the table of restore-point ages gives each
 * case its own restoration.
 */
#include "windows_services/recovery_protection.h"

#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "base/digest.h"
#include "counting_coordination.h"
#include "json/record.h"
#include "windows_services/machine_fixture.h"

namespace quillet::windows_services {
namespace {

// Lower case matters here: the identity test passes the same digits in upper case and expects them
// to be refused.
constexpr std::string_view kSourceOperation = "9b2d5a3e-1f4c-4e8a-9c3d-2a1b0c9d8e7f";
constexpr std::string_view kFirstRestoration = "3d6f8a1c-5b2e-4f7a-8e9d-0c1b2a3f4e5d";
constexpr std::string_view kSecondRestoration = "5e7a9c2d-4b6f-4a1e-9d8c-7b6a5f4e3d2c";

class RecoveryProtectionTest : public test::MachineFixture {
 protected:
  RecoveryProtectionTest() {
    platform::RegistryStore registry;
    // This value names the folder under which the two security entries below are placed, so the
    // three paths have to change together.
    registry.keys["HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"]
                 ["Common AppData"] = platform::RegistryValue{"String", "C:\\ProgramData", std::nullopt, std::nullopt};
    EXPECT_TRUE(root_.write_registry(registry));
    // The store's two folders carry their own list; everything below inherits it.
    platform::ObjectSecurityStore security = platform::default_object_security();
    security.objects["C:\\ProgramData\\Velmora"] = test::protected_store_security();
    security.objects["C:\\ProgramData\\Velmora\\Harnel"] = test::protected_store_security();
    EXPECT_TRUE(root_.write_object_security(security));
    test::write_file(root_.inf_directory() / "oem5.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n");
    prepare_restoration(kFirstRestoration);
    prepare_restoration(kSecondRestoration);
  }

  // Layout is store, source operation, "recovery", restoration. The copied driver files later
  // appear in a "backup" folder beneath it.
  std::filesystem::path restoration_folder(std::string_view restoration) const {
    return protected_store() / std::string(kSourceOperation) / "recovery" / std::string(restoration);
  }

  // The record repeats both identifiers that make up its folder path, and its INF is the one
  // protect() passes. Change one of these without the others and the record no longer describes
  // the call under test.
  void prepare_restoration(std::string_view restoration) {
    std::filesystem::create_directories(restoration_folder(restoration));
    test::write_file(restoration_folder(restoration) / "prepared.json",
                     nlohmann::json{{"operationId", restoration},
                                    {"sourceOperationId", kSourceOperation},
                                    {"beforeState", {{"inf", "oem5.inf"}}},
                                    {"outcome", "prepared"}}
                         .dump());
  }

  // The refuseCreation key is left out entirely when creation is allowed, rather than written with
  // an empty value.
  void write_points(const nlohmann::json& points, bool frequency_refused) {
    nlohmann::json state = {{"points", points}};
    if (frequency_refused) state["refuseCreation"] = "frequency";
    test::write_file(root_.file("restore-points.json"), state.dump());
  }

  // The description carries the source operation's identifier, which ties the point to that
  // install. Points made by protection itself read "Harnel Recovery" and carry the restoration's
  // identifier instead.
  static nlohmann::json source_point(int sequence, std::time_t created) {
    return {{"sequenceNumber", sequence},
            {"creationTime", test::dmtf_time(created)},
            {"description", "Harnel " + std::string(kSourceOperation)},
            {"restorePointType", 10}};
  }

  Result<model::ProtectionResult> protect(std::string_view restoration, std::optional<std::uint32_t> source_point) {
    return protect_recovery_target(kSourceOperation, restoration, "oem5.inf", source_point, coordination_);
  }

  test::CountingCoordination coordination_;
};

TEST_F(RecoveryProtectionTest, ExportsTheCurrentDriverAndCreatesARestorePointOnce) {
  write_points(nlohmann::json::array(), false);
  auto receipt = protect(kFirstRestoration, std::nullopt);
  ASSERT_TRUE(receipt) << receipt.error().text;
  EXPECT_EQ(receipt->operation_id, kFirstRestoration);
  EXPECT_EQ(receipt->restore_point_id, 1u);
  const std::string inf = test::read_file(root_.inf_directory() / "oem5.inf");
  // The receipt names the copy with Windows separators, while the next check reaches the same copy
  // through path parts of the host. Size and digest are taken from the source INF, so an altered
  // copy cannot match.
  EXPECT_EQ(receipt->backups,
            (std::vector<model::BackupFile>{{"backup\\oem5\\oem5.inf", inf.size(), base::sha256_hex(inf)}}));
  EXPECT_EQ(test::read_file(restoration_folder(kFirstRestoration) / "backup" / "oem5" / "oem5.inf"), inf);
  const auto points = nlohmann::json::parse(test::read_file(root_.file("restore-points.json")))["points"];
  EXPECT_EQ(points.at(0)["description"], "Harnel Recovery " + std::string(kFirstRestoration));
  EXPECT_EQ(coordination_.acquired, 1);

  auto replay = protect(kFirstRestoration, std::nullopt);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().text, std::string(kDriverServiceFailedPrefix) +
                                     "This operation already created its protection backup. Do not replay it.");
}

TEST_F(RecoveryProtectionTest, ARefusedPointFallsBackOnlyToTheInstallsRecentPoint) {
  // One clock reading serves both rows, giving ages of 3,600 and 90,000 seconds. The first is
  // accepted and the second refused, so the age limit must lie between them.
  const std::time_t now = std::time(nullptr);
  const struct {
    const char* name;
    std::string_view restoration;
    std::time_t source_created;
    bool accepted;
  } cases[] = {
      {"the install's point an hour old", kFirstRestoration, now - 3'600, true},
      {"the install's point 25 hours old", kSecondRestoration, now - 25 * 3'600, false},
  };
  for (const auto& each : cases) {
    // Sequence number 3 matches the source point given to protect() below, so age is what
    // separates the two rows.
    write_points(nlohmann::json::array({source_point(3, each.source_created)}), true);
    auto receipt = protect(each.restoration, 3u);
    ASSERT_EQ(receipt.has_value(), each.accepted) << each.name;
    if (receipt) {
      EXPECT_EQ(receipt->restore_point_id, 3u) << each.name;
    } else {
      EXPECT_EQ(receipt.error().text,
                std::string(kDriverServiceFailedPrefix) +
                    "Windows did not create a new restore point. No driver restoration was started; current protection "
                    "policy was preserved.")
          << each.name;
    }
  }
}

// The rows break one identity each: an upper-case source, an INF name without its number, and one
// without the "oem" prefix. The empty call log at the end shows that PowerShell was not started
// for them.
TEST_F(RecoveryProtectionTest, RefusesIdentitiesBeforeAnyScriptRuns) {
  const struct {
    std::string_view source;
    std::string_view inf;
    std::string_view text;
  } cases[] = {
      {"9B2D5A3E-1F4C-4E8A-9C3D-2A1B0C9D8E7F", "oem5.inf", kInvalidProtectionIdentityText},
      {kSourceOperation, "oem.inf", kInvalidProtectionInfText},
      {kSourceOperation, "driver5.inf", kInvalidProtectionInfText},
  };
  for (const auto& each : cases) {
    auto refused = protect_recovery_target(each.source, kFirstRestoration, each.inf, std::nullopt, coordination_);
    ASSERT_FALSE(refused) << each.inf;
    EXPECT_EQ(refused.error().text, each.text) << each.inf;
  }
  EXPECT_TRUE(logged_calls().empty());
}

}  // namespace
}  // namespace quillet::windows_services
