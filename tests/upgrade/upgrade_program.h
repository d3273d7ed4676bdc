#pragma once

// What the upgrade's tests tell the program that stands for the installed
// executable and the helper.

namespace quillet::test {

// The maker's thumbprint the program pins.
inline constexpr const char* kThumbprintVariable = "QUILLET_TEST_UPGRADE_THUMBPRINT";
// The number of durable changes the helper makes before it is killed.
inline constexpr const char* kCutAtVariable = "QUILLET_TEST_UPGRADE_CUT_AT";

}  // namespace quillet::test
