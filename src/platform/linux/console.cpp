#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <utility>

#include "platform/linux/atomic_file.h"
#include "platform/linux/standin/machine_root.h"
#include "platform/linux/system_error.h"

namespace quillet::platform {
namespace {

constexpr std::string_view kCannotWriteOutputPrefix = "Cannot write the result to standard output: ";

// A reader that closed the pipe must show as EPIPE, so the entry can say so
// instead of being ended by the signal without a word.
void ignore_broken_pipes() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

Result<void> write_standard_output(std::string_view text) {
  ignore_broken_pipes();
  auto written = write_all(STDOUT_FILENO, text);
  if (!written) return std::unexpected(with_context(kCannotWriteOutputPrefix, written.error()));
  return {};
}

void write_standard_error(std::string_view text) {
  ignore_broken_pipes();
  // Standard error is the last place a failure can be told.
  (void)write_all(STDERR_FILENO, text);
}

// Linux loads no library from the working folder unless asked to, so there is
// nothing to narrow.
Result<void> restrict_library_search() { return {}; }

Result<std::filesystem::path> current_executable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail_system(error.value());
  return running_image_file(path);
}

Result<std::vector<std::string>> command_line_arguments() {
  // The kernel keeps the arguments one after the other, each ended by a zero byte.
  std::ifstream command_line("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> arguments;
  for (std::string each; std::getline(command_line, each, '\0');) arguments.push_back(std::move(each));
  if (arguments.empty()) return fail("The process's command line cannot be read.");
  arguments.erase(arguments.begin());
  return arguments;
}

}  // namespace quillet::platform
