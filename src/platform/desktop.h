#pragma once

// The signed-in user's desktop as the program reaches it: the top-level windows
// and which one is in front, the image a process runs, and the shell's opening
// of a link in the user's default handler.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/elevation.h"

namespace quillet::platform {

using WindowHandle = std::uint64_t;

// EnumWindows: the top-level windows, top first.
Result<std::vector<WindowHandle>> top_level_windows();
// GetWindow with GW_OWNER: whether the window has an owner window.
bool window_has_owner(WindowHandle window);
// GetWindowTextW into a buffer of `buffer_units` UTF-16 units: at most
// `buffer_units` - 1 units of the title, as UTF-8; empty for a window that is gone.
std::string window_text(WindowHandle window, std::size_t buffer_units);
// GetWindowThreadProcessId: 0 for a window that is gone.
std::int64_t window_process_id(WindowHandle window);
// IsIconic and IsWindowVisible.
bool window_is_minimized(WindowHandle window);
bool window_is_visible(WindowHandle window);
// ShowWindowAsync with SW_RESTORE.
void restore_window(WindowHandle window);
// SetForegroundWindow: false when Windows refuses the change.
bool set_foreground_window(WindowHandle window);

// QueryFullProcessImageNameW in its Win32 form.
Result<std::string> process_image_name(const ProcessHandle& process);

// ShellExecuteW with no owner window, the verb "open", the target, no
// parameters, no directory and SW_SHOWNORMAL: Windows' answer, above 32 on success.
// The program it starts runs with this process's token.
std::uint32_t shell_open(std::string_view target);
// The same opening asked of the signed-in user's desktop shell (ShellExecute of
// the IShellDispatch2 behind the shell view of the desktop window), which runs
// as the user: the program it starts never gets an elevated token of this
// process. False when there is no desktop shell to ask or it fails the opening.
bool shell_open_as_user(std::string_view target);

}  // namespace quillet::platform
