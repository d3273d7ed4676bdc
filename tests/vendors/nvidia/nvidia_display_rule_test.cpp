#include "vendors/nvidia/geforce_identity.h"

#include <gtest/gtest.h>

#include "hardware_queries/device_builder.h"

namespace quillet::vendors::nvidia {
namespace {

using hardware_queries::testing_support::make_device;

// The one rule of a present NVIDIA display adapter, which the shared device rules leave to this source.
TEST(NvidiaDisplayRuleTest, NeedsDisplayClassOrBasicDriverWithDisplayClassCode) {
  model::Device device = make_device("PCI\\1", "Display", {"PCI\\VEN_10DE&DEV_2684"});
  EXPECT_TRUE(check_gpu_identity(device));
  device.present = false;
  EXPECT_FALSE(check_gpu_identity(device));

  // Without a driver Windows reports no display class; the class code says it.
  model::Device unknown = make_device("PCI\\2", "", {"pci\\ven_10de&dev_2684&cc_030000"});
  unknown.problem_code = 28;
  unknown.driver_version.reset();
  EXPECT_TRUE(check_gpu_identity(unknown));
  unknown.hardware_ids = {"PCI\\VEN_10DE&DEV_2684&CC_040300"};
  EXPECT_FALSE(check_gpu_identity(unknown));
  unknown.provider = "NVIDIA";
  unknown.hardware_ids = {"PCI\\VEN_10DE&DEV_2684&CC_030000"};
  EXPECT_FALSE(check_gpu_identity(unknown));
  EXPECT_FALSE(check_gpu_identity(make_device("PCI\\3", "Display", {"PCI\\VEN_1002&DEV_73BF"})));
}

}  // namespace
}  // namespace quillet::vendors::nvidia
