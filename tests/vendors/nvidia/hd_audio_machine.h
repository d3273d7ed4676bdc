#pragma once

// A machine whose device tree holds the NVIDIA HD Audio function, whose trust
// store trusts the test authority, and whose temporary folder is the test's own.

#include <stdlib.h>

#include "model/scan/inventory.h"
#include "native_devices/native_machine.h"
#include "support/temp_folder.h"
#include "support/trust_fixtures.h"
#include "vendors/nvidia/audio_bundle_fixtures.h"

namespace quillet::vendors::nvidia::testing_support {

class HdAudioMachine : public native_devices::testing_support::NativeMachine {
 protected:
  HdAudioMachine() {
    test::install_trust_store(root_.folder(), test::TestPki::shared());
    const model::Device device = hd_audio_device();
    platform::DeviceNode node;
    node.id = device.id;
    node.name = device.name;
    node.device_class = device.device_class;
    node.manufacturer = device.manufacturer;
    node.hardware_ids = device.hardware_ids;
    node.compatible_ids = device.compatible_ids;
    node.present = true;
    node.class_guid = "{4d36e96c-e325-11ce-bfc1-08002be10318}";
    node.driver = platform::DriverNode{.version = "1.4.6.5", .provider = "NVIDIA Corporation", .inf = "oem7.inf"};
    tree_.devices.push_back(node);
    save();
  }
  // Set once the test's own folders exist, so that none of them is made inside it.
  void SetUp() override { ::setenv("TMPDIR", temporary_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  test::TempFolder temporary_;
};

}  // namespace quillet::vendors::nvidia::testing_support
