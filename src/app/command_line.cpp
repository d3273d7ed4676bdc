#include "app/command_line.h"

namespace quillet::app {

int run_command_line(std::span<const std::string_view> arguments, std::FILE* error_output) {
  // No mode is available yet: every command line, the desktop start included, answers the usage line.
  (void)arguments;
  std::fprintf(error_output, "%.*s\n", static_cast<int>(kUsageLine.size()), kUsageLine.data());
  return 1;
}

}  // namespace quillet::app
