#pragma once

// The words with which every driver source, and the catalog packages, report
// that Windows refused a driver INF as a member of its signed catalog; the
// membership check follows them with its result as eight upper-case hexadecimal
// digits and ")". They name the board source the check was first written for,
// and every source reports the same.

#include <string_view>

namespace quillet::vendors {

inline constexpr std::string_view kInfMembershipRefusedPrefix =
    "MSI INF catalog membership failed current Windows driver policy (0x";

}  // namespace quillet::vendors
