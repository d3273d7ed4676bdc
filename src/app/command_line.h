#pragma once

// The process entry: one mode chosen from the command line, run once, and its
// outcome turned into the exit code. Nothing else parses the command line.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillet::app {

// The line a refusal ends with; --help prints it above the list of every mode.
inline constexpr std::string_view kUsageLine =
    "With no argument the program opens the desktop window. Read-only diagnostics: --scan, --search, --recovery, "
    "--providers, --verify-self, --network. --help lists every mode.";
// The list of every mode is these lines around the elevated workers' line, which names the
// application's own workers and each registered source's protected installation worker (see
// mode_list).
inline constexpr std::string_view kModeListStart =
    "Modes:\n"
    "  (no argument)           Open the desktop window.\n"
    "  --scan                  Print this PC's devices and their installed drivers as JSON.\n"
    "  --search                Print what Windows Update offers this PC as JSON.\n"
    "  --network               Print the network adapters and connection checks as JSON.\n"
    "  --recovery              Print the recovery records of protected operations as JSON.\n"
    "  --providers             Print what the PC maker's deployment catalogs list for this PC as JSON.\n"
    "  --verify-self           Print the publisher check of this program file as JSON.\n"
    "  --scheduled-scan        Run the background scan that the scheduled task starts; prints nothing.\n"
    "  --from-pc-morrowby-v1   Open the desktop window as started from PC Morrowby.\n"
    "  --verify-installation, --register-companion, --unregister-companion, --upgrade-install, --upgrade-recover\n"
    "                          Steps of the signed installer. They need the protected installation under Program\n"
    "                          Files, started elevated by the installer.\n";
inline constexpr std::string_view kWorkerLineStart = "  --broker, --recovery-broker, ";
inline constexpr std::string_view kWorkerLineEnd = "--restore-point-broker VALUE\n";
inline constexpr std::string_view kModeListEnd =
    "                          Elevated workers. The desktop window starts them after administrator approval,\n"
    "                          with the request as VALUE; they are not run by hand.\n"
    "  --help                  Print this text.";
// What an installer step or an elevated worker needs, said after its refusal.
inline constexpr std::string_view kInstallerStepNeeds =
    "This step needs the protected installation under Program Files, started elevated by the signed installer.";
inline constexpr std::string_view kWorkerNeeds =
    "This worker needs the protected installation and is started by the desktop window after administrator "
    "approval; it is not run by hand.";
inline constexpr std::string_view kHelpSwitch = "--help";
inline constexpr std::string_view kDllRestrictionText = "Cannot restrict the DLL search path of this operation.";
// An argument is shown in a refusal up to this many characters.
inline constexpr std::size_t kMaxShownArgumentCharacters = 200;

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// A printing mode's answer: the document for standard output and, where the document alone
// says too little to a person (an empty list), one sentence for standard error beside it.
struct ConsoleAnswer {
  std::string document;
  std::string remark{};
};

// What each mode runs; every member is set. A printing mode answers its whole
// document, a silent mode or worker answers nothing; either answers its failure text.
struct Modes {
  // Answers the process exit code itself; true when the sibling application started it.
  std::function<int(bool from_companion)> desktop;
  std::function<Result<ConsoleAnswer>()> scan;
  std::function<Result<ConsoleAnswer>()> search;
  std::function<Result<ConsoleAnswer>()> network;
  std::function<Result<ConsoleAnswer>()> recovery;
  std::function<Result<ConsoleAnswer>()> providers;
  std::function<Result<ConsoleAnswer>()> verify_self;
  std::function<Result<void>()> scheduled_scan;
  // The installer steps, each printing what it answers.
  std::function<Result<std::string>(std::string_view step)> installer_step;
  // The elevated worker roles, given the role's switch and its value.
  std::function<Result<void>(std::string_view role, std::string_view value)> worker;
  std::function<Result<void>()> restrict_library_search;
};

// The process's standard streams.
class ConsoleStreams {
 public:
  virtual ~ConsoleStreams() = default;
  virtual Result<void> write_output(std::string_view text) = 0;
  virtual void write_error(std::string_view text) = 0;
};

// Whether the first argument is one of the ten switches of the privileged roles.
bool is_privileged_switch(std::span<const std::string_view> arguments);

// Every mode with what it does or needs, the registered sources' installation workers among the
// elevated workers.
std::string mode_list();

// The --help document: the usage line, then mode_list().
std::string help_text();

// The one line written for a command line that no mode takes, naming the
// argument that was not understood, then the usage text.
std::string refusal_line(std::span<const std::string_view> arguments, std::string_view usage);

// Chooses and runs the mode; answers the exit code.
int program_main(std::span<const std::string_view> arguments, const Modes& modes, ConsoleStreams& streams);

}  // namespace quillet::app
