#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "app/broker_roles.h"
#include "app/source_registrations.h"
#include "base/utf8.h"
#include "json/writer.h"

namespace quillet::app {
namespace {

constexpr std::string_view kCompanionSwitch = "--from-pc-morrowby-v1";
constexpr std::string_view kScheduledScanSwitch = "--scheduled-scan";

// The application's own workers; each source's protected installation worker comes with its
// registration.
constexpr std::array<std::string_view, 3> kWorkerSwitches{"--broker", "--recovery-broker", "--restore-point-broker"};
constexpr std::array<std::string_view, 5> kInstallerSwitches{"--upgrade-install", "--upgrade-recover",
                                                             "--register-companion", "--unregister-companion",
                                                             "--verify-installation"};
constexpr std::array<std::string_view, 6> kDiagnosticSwitches{"--scan",     "--search",    "--network",
                                                              "--recovery", "--providers", "--verify-self"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& switches, std::string_view argument) {
  return std::find(switches.begin(), switches.end(), argument) != switches.end();
}

bool is_worker_switch(std::string_view argument) {
  return is_one_of(kWorkerSwitches, argument) || is_protected_install_role(argument);
}

// How many arguments the switch takes in all, or 0 for an unknown switch.
std::size_t expected_count(std::string_view first) {
  if (is_worker_switch(first)) return 2;
  if (is_one_of(kInstallerSwitches, first) || is_one_of(kDiagnosticSwitches, first) || first == kCompanionSwitch ||
      first == kScheduledScanSwitch || first == kHelpSwitch) {
    return 1;
  }
  return 0;
}

// Quoted as a JSON string, so that an argument with a line break or bytes that
// are not UTF-8 still makes one readable line.
std::string shown_argument(std::string_view argument) {
  const std::string valid = base::to_valid_utf8(argument);
  const std::string_view cut = base::cut_at_scalar_values(valid, kMaxShownArgumentCharacters);
  std::string shown;
  json::append_quoted(shown, cut);
  if (cut.size() < valid.size()) shown.insert(shown.size() - 1, "...");
  return shown;
}

// Writes a printing mode's document, then its remark; a failed write is the mode's failure.
int print_document(const Result<ConsoleAnswer>& answer, ConsoleStreams& streams) {
  if (!answer) {
    streams.write_error(answer.error().text + "\n");
    return kExitFailure;
  }
  if (auto written = streams.write_output(answer->document + "\n"); !written) {
    streams.write_error(written.error().text + "\n");
    return kExitFailure;
  }
  if (!answer->remark.empty()) streams.write_error(answer->remark + "\n");
  return kExitSuccess;
}

// The text steps and the help answer a plain document.
Result<ConsoleAnswer> plain(Result<std::string> document) {
  if (!document) return std::unexpected(std::move(document.error()));
  return ConsoleAnswer{.document = std::move(*document)};
}

int finish_silent(const Result<void>& outcome, ConsoleStreams& streams) {
  if (!outcome) {
    streams.write_error(outcome.error().text + "\n");
    return kExitFailure;
  }
  return kExitSuccess;
}

const std::function<Result<ConsoleAnswer>()>& diagnostic_of(std::string_view name, const Modes& modes) {
  if (name == "--scan") return modes.scan;
  if (name == "--search") return modes.search;
  if (name == "--network") return modes.network;
  if (name == "--recovery") return modes.recovery;
  if (name == "--providers") return modes.providers;
  return modes.verify_self;
}

Result<ConsoleAnswer> run_diagnostic(std::string_view name, const Modes& modes) { return diagnostic_of(name, modes)(); }

// A refusal of an installer step or a worker, run by hand more often than not, says which mode
// refused and what that mode needs.
template <typename T>
Result<T> refused_as(std::string_view mode, std::string_view needs, Result<T> outcome) {
  if (outcome) return outcome;
  Error error = std::move(outcome.error());
  // Some refusals are exact texts that end without a full stop; the line joins them to the next
  // sentence, so each must end as one.
  if (!error.text.empty() && !error.text.ends_with('.')) error.text += '.';
  error.text = std::string(mode) + ": " + error.text + " " + std::string(needs);
  return fail(std::move(error));
}

}  // namespace

bool is_privileged_switch(std::span<const std::string_view> arguments) {
  return !arguments.empty() &&
         (is_worker_switch(arguments.front()) || is_one_of(kInstallerSwitches, arguments.front()));
}

std::string mode_list() {
  std::string list = std::string(kModeListStart) + std::string(kWorkerLineStart);
  std::vector<std::string_view> roles = protected_install_roles();
  // In descending order of their switches, the order the help has always listed them in.
  std::ranges::sort(roles, std::greater<>{});
  for (const std::string_view role : roles) list += std::string(role) + ", ";
  return list + std::string(kWorkerLineEnd) + std::string(kModeListEnd);
}

std::string help_text() { return std::string(kUsageLine) + "\n" + mode_list(); }

std::string refusal_line(std::span<const std::string_view> arguments, std::string_view usage) {
  if (arguments.empty()) return std::string(usage);
  std::string line;
  const std::size_t expected = expected_count(arguments.front());
  if (expected == 0) {
    line = "The argument " + shown_argument(arguments.front()) + " was not understood. ";
  } else if (arguments.size() < expected) {
    line = "The argument " + shown_argument(arguments.front()) + " needs a value. ";
  } else {
    line = "The argument " + shown_argument(arguments[expected]) + " was not understood after " +
           shown_argument(arguments.front()) + ". ";
  }
  return line + std::string(usage);
}

int program_main(std::span<const std::string_view> arguments, const Modes& modes, ConsoleStreams& streams) {
  if (is_privileged_switch(arguments)) {
    if (auto restricted = modes.restrict_library_search(); !restricted) {
      streams.write_error(std::string(kDllRestrictionText) + "\n");
      return kExitFailure;
    }
  }
  if (arguments.empty()) return modes.desktop(false);
  const std::string_view first = arguments.front();
  if (arguments.size() != expected_count(first)) {
    streams.write_error(refusal_line(arguments, kUsageLine) + "\n");
    return kExitFailure;
  }
  if (first == kHelpSwitch) return print_document(plain(help_text()), streams);
  if (first == kCompanionSwitch) return modes.desktop(true);
  if (first == kScheduledScanSwitch) return finish_silent(modes.scheduled_scan(), streams);
  if (is_one_of(kDiagnosticSwitches, first)) return print_document(run_diagnostic(first, modes), streams);
  if (is_one_of(kInstallerSwitches, first)) {
    return print_document(plain(refused_as(first, kInstallerStepNeeds, modes.installer_step(first))), streams);
  }
  return finish_silent(refused_as(first, kWorkerNeeds, modes.worker(first, arguments[1])), streams);
}

}  // namespace quillet::app
