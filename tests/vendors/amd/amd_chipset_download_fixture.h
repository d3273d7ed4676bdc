#pragma once

// The AMD chipset operations over a Windows 11 Ryzen 7000 PC, for the source's tests and the
// engine's road to it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vendors/amd/amd_chipset_download.h"
#include "vendors/amd/amd_chipset_pages.h"
#include "vendors/common/source_frame.h"

namespace quillet::vendors::amd {

inline constexpr std::string_view kSmbusOffer = "amdchipset:7.01.08.129:smbus";
inline constexpr std::string_view kPspOffer = "amdchipset:7.01.08.129:psp";

inline model::Device amd_device(std::string id, std::string name, std::string device_class, std::string hardware_id,
                                std::string version) {
  return model::Device{.id = std::move(id),
                       .name = std::move(name),
                       .device_class = std::move(device_class),
                       .hardware_ids = {std::move(hardware_id)},
                       .driver_version = std::move(version),
                       .provider = "AMD",
                       .is_signed = true};
}

// Two older SMBus devices (one of them twice at the same version) and an older
// PSP on a Windows 11 Ryzen 7000 PC.
inline model::Inventory download_pc() {
  return model::Inventory{
      .machine = {.os = "Microsoft Windows 11 Home", .build = 22631, .architecture = "x64"},
      .devices = {model::Device{.id = "ACPI\\CPU\\0",
                                .name = "AMD Ryzen 5 7600X 6-Core Processor",
                                .device_class = "Processor",
                                .hardware_ids = {"ACPI\\AuthenticAMD_-_AMD64_Family_25_Model_97"}},
                  amd_device("PCI\\SMBUS\\A", "SMBus A", "System", "PCI\\VEN_1022&DEV_790B", "5.12.0.38"),
                  amd_device("PCI\\SMBUS\\B", "SMBus B", "System", "PCI\\VEN_1022&DEV_780B", "5.12.0.4"),
                  amd_device("PCI\\SMBUS\\C", "SMBus C", "System", "PCI\\VEN_1022&DEV_780B&REV_51", "5.12.0.38"),
                  amd_device("PCI\\PSP\\0", "PSP", "SecurityDevices", "PCI\\VEN_1022&DEV_1649", "5.38.0.0")}};
}

// The AMD chipset operations through their seam, AMD's pages and bundle
// answered by the local server, the bundle signed by the test authority for AMD.
class AmdChipsetDownload : public test_support::SourceDownloadFrame {
 public:
  void SetUp() override {
    SourceDownloadFrame::SetUp();
    serve(testing_support::kSupportPath, testing_support::support_page());
    serve(testing_support::kNotesPath, testing_support::release_notes());
    serve(testing_support::kLicencePath, testing_support::licence_page());
    server_.script(std::string(kPackagePath), {.body = package()});
  }

  static constexpr std::string_view kPackagePath = "/drivers/AMD_Chipset_Software_7.01.08.129.exe";
  static const std::string& package() { return signed_package("Advanced Micro Devices", "chipset"); }

  Result<model::UpdatePlan> review(std::vector<std::string> ids = {std::string(kSmbusOffer), std::string(kPspOffer)}) {
    return operations_.review_amd_chipset_download(host(), ids);
  }
  Result<model::OperationResult> download(const std::string& plan_id, bool accept = true) {
    return operations_.download_amd_chipset_bundle(host(), plan_id, accept);
  }

  std::size_t package_requests() const { return requests_for(kPackagePath); }

  model::Inventory inventory_ = download_pc();
  AmdChipsetDownloadOperations operations_{
      {.collect_inventory = [this]() -> Result<model::Inventory> { return inventory_; },
       .network = &network_,
       .vendor = &vendor_}};
};

}  // namespace quillet::vendors::amd
