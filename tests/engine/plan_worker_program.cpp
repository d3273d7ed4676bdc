// The elevated download worker as the plan road's test starts it: the real
// worker entry and the real lifecycle script under the PowerShell stand-in,
// over the test's machine root and its listed installation. Its failure text
// goes to a file, since an elevated worker has no console of its caller's.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "broker/broker_fakes.h"
#include "broker/broker_handoff.h"
#include "engine/driver_service_lifecycle.h"
#include "windows_services/counting_coordination.h"
#include "windows_services/lifecycle_request.h"

namespace {

class OpenChangeGate final : public quillet::windows_services::DriverChangeGate {
 public:
  quillet::Result<void> check_driver_change() override { return {}; }
};

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fakes = quillet::broker::test_fakes;
  if (argc != 3 || std::string_view(argv[1]) != "--broker") return 2;
  fakes::ListedInstallation installation(std::filesystem::read_symlink("/proc/self/exe"),
                                         fakes::split_images(variable(fakes::kInstalledImagesVariable)));
  quillet::base::SystemWallClock wall;
  quillet::base::SystemMonotonicClock monotonic;
  quillet::base::ThreadSleeper sleeper;
  quillet::broker::BrokerHost host{
      .installation = installation, .wall_clock = wall, .monotonic_clock = monotonic, .sleeper = sleeper};
  quillet::test::CountingCoordination coordination;
  OpenChangeGate gate;
  quillet::engine::DriverServiceLifecycleRunner lifecycle({coordination, gate});
  quillet::broker::DownloadWorkerServices services{.host = host, .coordination = coordination, .lifecycle = lifecycle};
  auto outcome = quillet::broker::run_broker_handoff(argv[2], services);
  if (!outcome) {
    std::ofstream(std::filesystem::path(variable(fakes::kWorkerFolderVariable)) / fakes::kWorkerErrorName)
        << outcome.error().text;
    return 1;
  }
  return 0;
}
