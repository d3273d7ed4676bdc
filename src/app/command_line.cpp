#include "app/command_line.h"

#include <atomic>

#include "model/scan/inventory.h"
#include "windows_services/device_inventory.h"

namespace quillet::app {

namespace {

// The inventory document of this machine on standard output.
int run_scan(std::FILE* error_output) {
  const std::atomic<bool> never_stopped{false};
  auto inventory = windows_services::collect_device_inventory(&never_stopped);
  if (!inventory) {
    std::fprintf(error_output, "%s\n", inventory.error().text.c_str());
    return 1;
  }
  const std::string document = json::write(*inventory);
  std::fprintf(stdout, "%s\n", document.c_str());
  return 0;
}

}  // namespace

int run_command_line(std::span<const std::string_view> arguments, std::FILE* error_output) {
  if (arguments.size() == 1 && arguments[0] == "--scan") {
    return run_scan(error_output);
  }
  std::fprintf(error_output, "%.*s\n", static_cast<int>(kUsageLine.size()), kUsageLine.data());
  return 1;
}

}  // namespace quillet::app
