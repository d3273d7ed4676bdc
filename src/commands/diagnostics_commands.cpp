// This PC's read-only diagnostics. They take no managed state, so they answer even while an
// engine operation runs.

#include "commands/command_bodies.h"
#include "windows_services/audio_diagnostics.h"
#include "windows_services/display_diagnostics.h"
#include "windows_services/network_diagnostics.h"

namespace quillet::commands {
namespace {

// The snapshots go to the page unchanged, each through the writer the page reads it by.
Result<std::string> write_network_diagnostics(const windows_services::NetworkDiagnostics& diagnostics) {
  return json::write_checked(diagnostics);
}
Result<std::string> encode_audio_diagnostics(const model::AudioDiagnostics& diagnostics) {
  return json::write_checked(diagnostics);
}
Result<std::string> encode_display_diagnostics(const model::DisplayDiagnostics& diagnostics) {
  return json::write_checked(diagnostics);
}

}  // namespace

Result<std::string> network_diagnostics_command(CommandRequest&) {
  return answer_with(windows_services::collect_network_diagnostics(), write_network_diagnostics);
}

Result<std::string> audio_diagnostics_command(CommandRequest&) {
  return answer_with(windows_services::collect_audio_diagnostics(), encode_audio_diagnostics);
}

Result<std::string> display_diagnostics_command(CommandRequest&) {
  return answer_with(windows_services::collect_display_diagnostics(), encode_display_diagnostics);
}

}  // namespace quillet::commands
