#pragma once

// What the front-end shows of the sibling application: whether a verified
// instance runs, whether its registered installation is the maker's and
// protected, or why not; and opening it, by bringing its running instance
// forward or starting its verified installation, or opening the maker's website
// instead. Nothing here changes drivers, settings or the registry.

#include <chrono>
#include <cstddef>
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
inline constexpr std::string_view kCompanionBroughtForwardText =
    "PC Morrowby is open. No driver operation was started.";
inline constexpr std::string_view kCompanionLaunchRequestedText =
    "Companion launch requested. No driver operation was started.";
inline constexpr std::string_view kCompanionForegroundRefusedText =
    "PC Morrowby is running, but Windows did not allow bringing it forward. Select its taskbar icon.";
inline constexpr std::string_view kLaunchTokenText = "Cannot verify the companion launch security token.";
inline constexpr std::string_view kLaunchElevatedText =
    "Open the application without administrator elevation before launching a companion.";
inline constexpr std::string_view kNoSignedCompanionText = "No registered signed companion installation was found.";
inline constexpr std::string_view kLaunchSystemDirectoryText = "Cannot resolve the Windows system directory.";
inline constexpr std::string_view kCompanionStartFailedPrefix = "Cannot open the verified companion: ";
inline constexpr std::string_view kWebsiteOpenedText = "Official PC Morrowby website opened.";
inline constexpr std::string_view kWebsiteFailedText =
    "Could not open the official website. Check your default browser and try again.";

// The maker's own web origin, the only one the shell is asked to open, and the
// pages on it: the sibling's, this product's and its terms.
inline constexpr std::string_view kOfficialWebOrigin = "https://www.velmora.com/";
inline constexpr std::string_view kSiblingWebsite = "https://www.velmora.com/pc-morrowby/";
inline constexpr std::string_view kProductPage = "https://www.velmora.com/quillet-driver/";
inline constexpr std::string_view kTermsPage = "https://www.velmora.com/quillet-driver/terms/";
// A support request to the maker's mailbox for this product, prefilled with this
// version and the questions a report answers; the one link the shell may hand
// to a mail program.
inline constexpr std::string_view kSupportMailLink =
    "mailto:quillet-support@velmora.com"
    "?subject=Quillet%20Driver%20issue&body=App%20version%3A%202.0.4%0A%0ASteps%20to%20reproduce%3A%0A%0AExpected%"
    "20result%3A%0A%0AActual%20result%3A%0A";

// Titles are read into a buffer of this many UTF-16 units.
inline constexpr std::size_t kWindowTitleUnits = 256;
// The search for a running instance looks at no more matching windows than this.
inline constexpr std::size_t kMaxCompanionWindows = 16;
// Image paths are read into a buffer of this many UTF-16 units.
inline constexpr std::size_t kImageNameUnits = 32'768;
// The system directory is read into a buffer of this many UTF-16 units.
inline constexpr std::size_t kSystemDirectoryUnits = 32'768;
// How long the waiter of a launched instance sleeps between its looks.
inline constexpr std::chrono::milliseconds kLaunchedInstanceWaitSlice{1'000};

struct CompanionStatusServices {
  // Whether a verified instance of the app runs, found by its main window; brings it forward when asked
  // (focus_companion_app outside tests).
  std::function<Result<bool>(CompanionApp app, bool bring_forward)> focus;
  // The maker's publisher certificate the app's executable must carry.
  std::string pinned_thumbprint{};
  // This process's arguments after the program name.
  std::span<const std::string> arguments{};
};

// True when a running instance of the app passed every check (and, when asked,
// was brought forward), false when none did, or the refusal to bring it forward.
Result<bool> focus_companion_app(CompanionApp app, bool bring_forward, std::string_view pinned_thumbprint);

// The status of `app` with this word and message; its entry route follows from how this
// process was started (`arguments`).
model::CompanionStatus launched_by_companion(CompanionApp app, std::string_view status, std::string_view message,
                                             std::span<const std::string> arguments);
// Never fails: every failure becomes a status word with its text.
model::CompanionStatus companion_status(CompanionApp app, const CompanionStatusServices& services);
// Brings a running verified instance forward, or else starts the registered,
// verified installation as this user and keeps it locked until that instance ends.
Result<model::CompanionStatus> launch_companion(CompanionApp app, const CompanionStatusServices& services);
// The shell's opening of a link on the maker's own web origin, or of the
// support request, always as the signed-in user: an elevated process asks the
// user's desktop shell and opens nothing itself.
Result<void> open_official_website(std::string_view link);

}  // namespace quillet::broker
