#pragma once

// The desktop application: one window showing the embedded front-end, the tray, one instance
// per user, and the commands of the front-end dispatched to the engine.

#include <string>
#include <string_view>

namespace quillet::desktop {

// Builds and runs the application; answers the process's exit code.
int run_desktop_app(int argc, char** argv);

inline constexpr std::string_view kStartupFailurePrefix = "Quillet Driver could not start: ";
inline constexpr std::string_view kStartupFailureHeading = "Quillet Driver could not start.";
inline constexpr std::string_view kStartupFailureCaption = "Quillet Driver";
// The message box shows at most this many characters of the error; standard error gets it whole.
inline constexpr std::size_t kStartupFailureBoxCharacters = 1'200;

// The message box's text: the heading, two line feeds and the error cut to its first characters
// (Unicode scalar values, never half of one).
std::string startup_failure_message(std::string_view error);

}  // namespace quillet::desktop
