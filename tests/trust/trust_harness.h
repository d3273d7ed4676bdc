#pragma once

// A machine root whose trust store trusts the test authority, a temporary
// folder of the process's own, and a folder for the files under test.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/standin/machine_root.h"
#include "support/temp_folder.h"
#include "support/trust_fixtures.h"

namespace quillet::trust {

class TrustHarness : public ::testing::Test {
 public:
  std::filesystem::path write(const std::string& name, std::string_view bytes) {
    const std::filesystem::path path = files_.path() / name;
    test::write_file(path, bytes);
    return path;
  }

 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kMachineRootVariable).c_str(), machine_.path().c_str(), 1);
    ::setenv("TMPDIR", temporary_.path().c_str(), 1);
    test::install_trust_store(machine_.path(), test::TestPki::shared());
  }
  void TearDown() override {
    ::unsetenv(std::string(platform::kMachineRootVariable).c_str());
    ::unsetenv("TMPDIR");
  }

  // Whatever a check staged in the temporary folder is still there.
  std::vector<std::string> temporary_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temporary_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static const test::Signer& hardware_publisher() {
    static const test::Signer signer = test::TestPki::shared().publisher(
        {"Microsoft Windows Hardware Compatibility Publisher", "Microsoft Corporation"});
    return signer;
  }

  static const test::Signer& nvidia() {
    static const test::Signer signer = test::TestPki::shared().publisher({"NVIDIA Corporation", "NVIDIA Corporation"});
    return signer;
  }

  static std::time_t a_minute_ago() { return std::time(nullptr) - 60; }

  test::TempFolder machine_;
  test::TempFolder temporary_;
  test::TempFolder files_;
};

}  // namespace quillet::trust
