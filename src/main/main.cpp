#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/modes.h"
#include "app/source_registrations.h"
#include "desktop/desktop_app.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The records below the sources read the registered sources' identifier rows in every mode.
  quillet::app::hand_over_product_source_rows();
  quillet::app::Modes modes = quillet::app::production_modes();
  modes.desktop = [&](bool) { return quillet::desktop::run_desktop_app(argc, argv); };
  quillet::app::ProcessStreams streams;
  return quillet::app::program_main(arguments, modes, streams);
}
