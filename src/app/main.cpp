/*
 * Opens the desktop window when started without arguments; otherwise runs the command line.
 */
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "desktop/desktop_app.h"

int main(int argc, char** argv) {
  // With an argc of 0 there is no program name to skip.
  std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (arguments.empty()) return quillet::desktop::run_desktop_app(argc, argv);
  return quillet::app::run_command_line(arguments, stderr);
}
