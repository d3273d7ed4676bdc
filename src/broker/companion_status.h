#pragma once

// What the front-end shows of the sibling application: whether a verified
// instance runs, whether its registered installation is the maker's and
// protected, or why not. Nothing here changes drivers, settings or the registry.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "broker/companion_registration.h"
#include "model/operations/diagnostics_answers.h"

namespace quillet::broker {

inline constexpr std::string_view kCompanionRunningText =
    "The publisher-verified app is already running. Open brings its window forward without starting another "
    "process.";
inline constexpr std::string_view kCompanionVerifiedText =
    "Signed companion and protected installation verified. Opening it does not change drivers or settings.";
inline constexpr std::string_view kCompanionNotInstalledText =
    "No registered companion installation was found. A signed, protected Program Files installation is required.";
inline constexpr std::string_view kCompanionEntryRoute = "drivers";

struct CompanionStatusServices {
  // Whether a verified instance of the app runs, found by its main window; brings it forward when asked.
  std::function<Result<bool>(CompanionApp app, bool bring_forward)> focus;
  // The maker's publisher certificate the app's executable must carry.
  std::string pinned_thumbprint{};
  // This process's arguments after the program name.
  std::span<const std::string> arguments{};
};

model::CompanionStatus make_companion_status(CompanionApp app, std::string_view status, std::string_view message,
                                             std::span<const std::string> arguments);
// Never fails: every failure becomes a status word with its text.
model::CompanionStatus companion_status(CompanionApp app, const CompanionStatusServices& services);

}  // namespace quillet::broker
