// This PC's read-only diagnostics. They take no managed state, so they answer even while an
// engine operation runs.

#include "commands/command_bodies.h"
#include "windows_services/audio_diagnostics.h"
#include "windows_services/display_diagnostics.h"
#include "windows_services/network_diagnostics.h"

namespace quillet::app {

Result<std::string> network_diagnostics_command(CommandRequest&) {
  return answer_record(windows_services::collect_network_diagnostics());
}

Result<std::string> audio_diagnostics_command(CommandRequest&) {
  return answer_record(windows_services::collect_audio_diagnostics());
}

Result<std::string> display_diagnostics_command(CommandRequest&) {
  return answer_record(windows_services::collect_display_diagnostics());
}

}  // namespace quillet::app
