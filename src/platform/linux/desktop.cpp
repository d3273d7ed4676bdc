#include "platform/desktop.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "platform/linux/standin/machine_drives.h"
#include "platform/linux/standin/machine_root.h"

namespace quillet::platform {
namespace {

// ShellExecuteW's answers for a failure it has no better word for, and for a
// target whose kind no program is associated with (SE_ERR_NOASSOC).
inline constexpr std::uint32_t kShellOpenGeneralFailure = 0;
inline constexpr std::uint32_t kShellOpenNoAssociation = 31;
// ShellExecuteW's answers up to this one are failures.
inline constexpr std::uint32_t kLastShellOpenFailure = 32;

// Each call reads the desktop afresh, as each Windows call sees the desktop of its moment.
Result<DesktopSession> read_desktop_session() {
  auto root = current_machine_root();
  if (!root) return fail(root.error());
  return root->read_desktop();
}

std::optional<DesktopWindow> find_window(WindowHandle handle) {
  auto session = read_desktop_session();
  if (!session) return std::nullopt;
  const auto found = std::ranges::find(session->windows, handle, &DesktopWindow::handle);
  if (found == session->windows.end()) return std::nullopt;
  return *found;
}

// Applies `change` to the window and stores the desktop; false when the window is gone.
bool change_window(WindowHandle handle, const std::function<void(DesktopSession&, DesktopWindow&)>& change) {
  auto root = current_machine_root();
  if (!root) return false;
  auto session = root->read_desktop();
  if (!session) return false;
  const auto found = std::ranges::find(session->windows, handle, &DesktopWindow::handle);
  if (found == session->windows.end()) return false;
  change(*session, *found);
  return root->write_desktop(*session).has_value();
}

// The shell's opening of a link with a token that is elevated or not: only the
// link's kind decides whether a program takes it.
std::uint32_t open_in_shell(const MachineRoot& root, const DesktopSession& session, std::string_view target,
                            bool elevated) {
  // The default browser is associated with the web schemes, a mail program (when
  // there is one) with "mailto:", and nothing with anything else.
  const bool web = target.starts_with("https://") || target.starts_with("http://");
  const bool mail = session.mail_program && target.starts_with("mailto:");
  if (!web && !mail) return kShellOpenNoAssociation;
  if (session.shell_open_result <= kLastShellOpenFailure) return session.shell_open_result;
  const std::string line = elevated ? std::string(kElevatedShellOpenMark) + std::string(target) : std::string(target);
  if (!root.append_line(kShellOpenLogFile, line)) return kShellOpenGeneralFailure;
  return session.shell_open_result;
}

}  // namespace

Result<std::vector<WindowHandle>> top_level_windows() {
  auto session = read_desktop_session();
  if (!session) return fail(session.error());
  std::vector<WindowHandle> handles;
  for (const DesktopWindow& window : session->windows) handles.push_back(window.handle);
  return handles;
}

bool window_has_owner(WindowHandle window) {
  const auto found = find_window(window);
  return found && found->owner != 0;
}

std::string window_text(WindowHandle window, std::size_t buffer_units) {
  const auto found = find_window(window);
  if (!found || buffer_units == 0) return {};
  // Whole characters only: a title cut inside a surrogate pair would end in a
  // replacement character, which matches no title either.
  const std::string title = base::to_valid_utf8(found->title);
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < title.size()) {
    const auto lead = static_cast<unsigned char>(title[end]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t width = length == 4 ? 2 : 1;
    if (units + width >= buffer_units) break;
    units += width;
    end += length;
  }
  return title.substr(0, end);
}

std::int64_t window_process_id(WindowHandle window) {
  const auto found = find_window(window);
  return found ? found->process_id : 0;
}

bool window_is_minimized(WindowHandle window) {
  const auto found = find_window(window);
  return found && found->minimized;
}

bool window_is_visible(WindowHandle window) {
  const auto found = find_window(window);
  return found && found->visible;
}

void restore_window(WindowHandle window) {
  // ShowWindowAsync only posts the request; its outcome is not reported.
  (void)change_window(window, [](DesktopSession&, DesktopWindow& each) {
    each.minimized = false;
    each.visible = true;
  });
}

bool set_foreground_window(WindowHandle window) {
  bool allowed = false;
  const bool found = change_window(window, [&](DesktopSession& session, DesktopWindow& each) {
    allowed = !session.foreground_locked;
    if (allowed) session.foreground = each.handle;
  });
  return found && allowed;
}

Result<std::string> process_image_name(const ProcessHandle& process) {
  auto session = read_desktop_session();
  if (!session) return fail(session.error());
  auto started = process_start_ticks(process.id());
  if (!started) return fail(started.error());
  for (const ImageProcess& each : session->processes) {
    if (each.process_id == process.id() && each.start_ticks == *started) return each.image;
  }
  // A process of this machine's own programs: its host image, where the drive has it.
  auto image = process.image_path();
  if (!image) return fail(image.error());
  return windows_path_of(*image);
}

std::uint32_t shell_open(std::string_view target) {
  auto root = current_machine_root();
  if (!root) return kShellOpenGeneralFailure;
  auto session = root->read_desktop();
  if (!session) return kShellOpenGeneralFailure;
  const auto elevated = process_token_elevated();
  return open_in_shell(*root, *session, target, !elevated || *elevated);
}

bool shell_open_as_user(std::string_view target) {
  auto root = current_machine_root();
  if (!root) return false;
  auto session = root->read_desktop();
  if (!session || !session->desktop_shell) return false;
  return open_in_shell(*root, *session, target, false) > kLastShellOpenFailure;
}

}  // namespace quillet::platform
