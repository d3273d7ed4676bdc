#include "app/broker_roles.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/standin/object_security_store.h"
#include "vendors/msi/lan_census.h"
#include "windows_services/machine_fixture.h"

namespace quillet::app {
namespace {

constexpr std::string_view kWiredOperationId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kWiredMsiOperationId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

class LifecycleWiringTest : public test::MachineFixture {
 protected:
  LifecycleWiringTest() {
    register_program_data();
    // The lease's events are made for the signed-in user.
    auto facts = root_.read_machine();
    EXPECT_TRUE(facts);
    facts->user_sid = "S-1-5-21-1000-1000-1000-1001";
    EXPECT_TRUE(root_.write_machine(*facts));
  }

  LifecycleWiring wiring_;
};

TEST_F(LifecycleWiringTest, TheApplicationsRunnerAsksTheScriptAndHoldsInstallsBehindTheGate) {
  // A stored result is read by the lifecycle script itself, which finds no store on this machine.
  auto stored = wiring_.runner().run_lifecycle_request(model::LifecycleRequest{
      .operation_id = std::string(kWiredOperationId), .action = model::LifecycleAction::ReadResult});
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text, windows_services::kNoOperationStoreText);
  ASSERT_EQ(logged_calls().size(), 1u);

  // An unconfirmed Micro-Star LAN installation in a store the scripts protected holds every install.
  const std::filesystem::path store = protected_store();
  std::filesystem::create_directories(store / std::string(kWiredMsiOperationId));
  test::write_file(store / std::string(kWiredMsiOperationId) / "msi-prepared.json", "{}");
  platform::ObjectSecurityStore security = platform::default_object_security();
  for (const char* folder : {"C:\\ProgramData\\Velmora", "C:\\ProgramData\\Velmora\\Harnel"}) {
    security.objects[folder] = test::protected_store_security();
  }
  ASSERT_TRUE(root_.write_object_security(security));
  const model::LifecycleRequest install{.operation_id = std::string(kWiredOperationId),
                                        .action = model::LifecycleAction::Install,
                                        .update_ids = {"wu:3f2504e0-4f89-41d3-9a0c-0305e82c3301:200"},
                                        .accept_eula = false,
                                        .expected_binding_hash = std::string(64, 'a')};
  auto held = wiring_.runner().run_lifecycle_request(install);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().text, vendors::msi::kMsiLanUnconfirmedText);

  // A store folder that ordinary users may change is outside the installation area's boundary.
  security.objects.erase("C:\\ProgramData\\Velmora\\Harnel");
  security.objects.erase("C:\\ProgramData\\Velmora");
  ASSERT_TRUE(root_.write_object_security(security));
  auto unprotected = wiring_.runner().run_lifecycle_request(install);
  ASSERT_FALSE(unprotected);
  EXPECT_EQ(unprotected.error().text,
            "An unprivileged principal can modify the installation object or replace one of its protected children.");
  EXPECT_EQ(logged_calls().size(), 1u) << "an install the gate holds never starts PowerShell";
}

}  // namespace
}  // namespace quillet::app
