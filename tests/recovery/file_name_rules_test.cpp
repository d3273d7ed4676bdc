// Every check in the program that judges a file name against one table of the
// spellings Windows takes for a device: each must refuse all of them, since a
// name that one check lets through opens the console, a port or the null device
// in place of a file. The checks that judge names only inside a reader (archive
// members, INF catalog names, upgrade files) ask the same shared rule.

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "base/device_names.h"
#include "formats/cabinet.h"
#include "native_devices/recorded_states.h"
#include "recovery/package_assessment.h"
#include "vendors/nvidia/nvidia_installer_manifest.h"

namespace quillet {
namespace {

constexpr std::string_view kDeviceSpellings[] = {
    "CON",        "con",        "Con.json", "CON .json",   "CON   .json", "nul  .inf", "NUL. .inf",   "AUX",
    "AUX.tar.gz", "prn.txt",    "COM0",     "COM0.inf",    "com1",        "COM1 .cab", "Com5.cab",    "COM9.inf",
    "LPT0",       "LPT0.inf",   "lpt1.sys", "Lpt9.inf",    "LPT9 .cat",   "COM\u00B9", "COM\u00B2.x", "lpt\u00B3",
    "CONIN$",     "conin$.log", "CONOUT$",  "ConOut$.txt", "CLOCK$.dat",
};

// Names close to a device name that are files on Windows.
constexpr std::string_view kFileSpellings[] = {"CONSOLE.inf", "COM10.cab",   "LPT.inf",  "Comx.inf",
                                               "NULL.json",   "con-fig.txt", "AUX1.cat", "xCON.inf"};

struct NameCheck {
  std::string_view name;
  std::function<bool(std::string_view)> accepts;
};

const NameCheck kChecks[] = {
    {"the shared rule", [](std::string_view name) { return !base::is_reserved_device_name(name); }},
    {"recovery backup names", native_devices::is_portable_file_name},
    {"Driver Store package files", recovery::is_package_file_name},
    {"NVIDIA literal file names", vendors::nvidia::is_literal_file_name},
    {"cabinet member names", formats::is_safe_cab_member_name},
};

TEST(FileNameRules, EveryNameCheckRefusesEveryDeviceSpelling) {
  for (const NameCheck& check : kChecks) {
    for (std::string_view name : kDeviceSpellings) EXPECT_FALSE(check.accepts(name)) << check.name << ": " << name;
    for (std::string_view name : kFileSpellings) EXPECT_TRUE(check.accepts(name)) << check.name << ": " << name;
  }
}

}  // namespace
}  // namespace quillet
