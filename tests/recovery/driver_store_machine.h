#pragma once

// A machine root with a trusted test publisher, signed monitor packages in its
// Driver Store and the protected data folder registered where the scripts make
// it, for the checks that read them natively.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "native_devices/native_machine.h"
#include "platform/linux/standin/object_security_store.h"
#include "support/trust_fixtures.h"
#include "windows_services/machine_fixture.h"
#include "windows_services/protected_store.h"

namespace quillet::recovery::test_support {

inline constexpr std::string_view kSignerName = "Velmora Test Publisher";

inline std::string monitor_inf(std::string_view version) {
  return "[Version]\nSignature = \"$WINDOWS NT$\"\nClass = Monitor\nClassGuid = "
         "{4d36e96e-e325-11ce-bfc1-08002be10318}\nProvider = %Vendor%\nDriverVer = 03/01/2024," +
         std::string(version) +
         "\nCatalogFile = vel2701.cat\n\n[Manufacturer]\n%Vendor% = Vendor, NTamd64\n\n[Vendor.NTamd64]\n"
         "%Desc% = VEL2701.Install, MONITOR\\VEL2701\n\n[VEL2701.Install]\nDriverVer = 03/01/2024," +
         std::string(version) + "\n\n[Strings]\nVendor = \"Velmora\"\nDesc = \"Velmora 27 Monitor\"\n";
}

inline const test::Signer& package_signer() {
  static const test::Signer signer = test::TestPki::shared().publisher({std::string(kSignerName), "Velmora"});
  return signer;
}

class DriverStoreMachine : public native_devices::testing_support::NativeMachine {
 protected:
  DriverStoreMachine() {
    test::install_trust_store(root_.folder(), test::TestPki::shared());
    registry_.keys["HKEY_LOCAL_MACHINE\\" + std::string(windows_services::kShellFoldersKey)]
                  [std::string(windows_services::kCommonAppDataValue)] =
        platform::RegistryValue{"String", "C:\\ProgramData", std::nullopt, std::nullopt};
    platform::ObjectSecurityStore security = platform::default_object_security();
    security.objects["C:\\ProgramData\\Velmora"] = test::protected_store_security();
    security.objects["C:\\ProgramData\\Velmora\\Harnel"] = test::protected_store_security();
    EXPECT_TRUE(root_.write_object_security(security));
  }

  // A monitor package of `version` in `folder`, published as `published` and signed.
  std::filesystem::path stage_monitor_package(const std::string& folder, const std::string& published,
                                              std::string_view version) {
    const auto inf = stage_package(folder, "vel2701.inf", published, monitor_inf(version));
    sign_package(inf.parent_path(), {"vel2701.inf"});
    return inf;
  }

  // The package's catalog, listing the named files of the package folder.
  static void sign_package(const std::filesystem::path& package, const std::vector<std::string>& members) {
    std::vector<test::CatalogEntry> entries;
    for (const std::string& member : members) {
      entries.push_back(test::catalog_entry_for(test::read_file(package / member)));
    }
    test::write_file(package / "vel2701.cat", test::make_catalog(entries, package_signer(), std::time(nullptr) - 60));
  }
};

}  // namespace quillet::recovery::test_support
