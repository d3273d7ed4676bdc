/*
 * Keeps the update-identifier grammars and reported status ids in constant tables and hands them
 * to the model before the first test. A static initializer registers a GoogleTest environment
 * whose SetUp passes the rows over, so a test binary needs no call of its own. A test can also ask
 * for the same rows directly.
 */
#include "support/driver_source_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace quillet::test_support {
namespace {

namespace source = model::update_source;

// The closing colon keeps the two apart: an id that starts with "vendor:intel-ethernet:" does not
// start with "vendor:intel:".
constexpr std::array<std::string_view, 2> kIntelPrefixes{"vendor:intel:", "vendor:intel-ethernet:"};
constexpr std::array<std::string_view, 1> kNvidiaPrefixes{"vendor:nvidia:"};
constexpr std::array<std::string_view, 1> kAmdGraphicsPrefixes{"vendor:amd-graphics:"};
constexpr std::array<std::string_view, 1> kAmdChipsetPrefixes{"amdchipset:"};
constexpr std::array<std::string_view, 6> kAmdChipsetComponents{"psp", "ppm", "gpio2", "smbus", "vcache", "pt-gpio"};
constexpr std::array<std::string_view, 2> kMsiRealtekPrefixes{"msi-realtek:audio:", "msi-realtek:lan:"};
// Only the VersionedComponent row lists components.
constexpr auto kDriverSources = std::to_array<source::UpdateIdGrammar>({
    {"nvidia-official", source::UpdateIdForm::DigestAfterPrefix, kNvidiaPrefixes},
    {"amd-chipset-official", source::UpdateIdForm::VersionedComponent, kAmdChipsetPrefixes, kAmdChipsetComponents},
    {"msi-realtek-official", source::UpdateIdForm::DigestAfterPrefix, kMsiRealtekPrefixes},
    {"amd-graphics-official", source::UpdateIdForm::DigestAfterPrefix, kAmdGraphicsPrefixes},
    {"intel-official", source::UpdateIdForm::DigestAfterPrefix, kIntelPrefixes},
});
constexpr std::array<std::string_view, 4> kReportedStatusIds{"dell-deployment", "hp-deployment", "lenovo-deployment",
                                                             "oem-deployment"};

// Hands the rows over before the first case, as the process entry does before it chooses a mode.
class DriverSourceRowsEnvironment final : public ::testing::Environment {
 public:
  // A refused hand-over is a fatal failure, after which GoogleTest runs no tests.
  void SetUp() override { ASSERT_TRUE(source::hand_over_source_rows(driver_source_rows())); }
};

// GoogleTest owns and deletes the environment; the pointer exists only to make the registration
// run during static initialization.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DriverSourceRowsEnvironment);

}  // namespace

model::update_source::SourceRows driver_source_rows() { return {kDriverSources, kReportedStatusIds}; }

}  // namespace quillet::test_support
