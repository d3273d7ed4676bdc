// The elevated recovery worker as the restoration road's test starts it: the
// real worker entry, executor, safeguard script and the registered sources'
// change gate over the test's machine root and its listed installation. A
// worker told to die at a device call stops there without a word, as a killed
// process would; its failure text otherwise goes to a file, since an elevated
// worker has no console of its caller's.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/broker_roles.h"
#include "broker/broker_fakes.h"
#include "broker/recovery_work.h"
#include "broker/recovery_workers.h"
#include "platform/linux/test_seams.h"
#include "recovery/package_assessment.h"
#include "recovery/restoration_executor.h"
#include "windows_services/counting_coordination.h"
#include "windows_services/recovery_protection.h"

namespace {

// The device call at which the worker dies, when set.
constexpr const char* kDieAtVariable = "QUILLET_RECOVERY_WORKER_DIES_AT";
// The exit code of a process ended by SIGKILL, as a shell reports it.
constexpr int kKilledExitCode = 137;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fakes = quillet::broker::test_fakes;
  if (argc != 3 || std::string_view(argv[1]) != quillet::broker::kRecoveryBrokerSwitch) return 2;
  fakes::ListedInstallation installation(std::filesystem::read_symlink("/proc/self/exe"),
                                         fakes::split_images(variable(fakes::kInstalledImagesVariable)));
  quillet::base::SystemWallClock wall;
  quillet::base::SystemMonotonicClock monotonic;
  quillet::base::ThreadSleeper sleeper;
  quillet::broker::BrokerHost host{
      .installation = installation, .wall_clock = wall, .monotonic_clock = monotonic, .sleeper = sleeper};
  quillet::test::CountingCoordination coordination;
  quillet::app::InstallationBoundary boundary;
  quillet::app::RegisteredRestartChecks restart_checks(boundary, "");
  quillet::recovery::RestartCheckGate gate(restart_checks.checks());
  quillet::broker::ProtectedRecoveryWork store(host, coordination);
  const quillet::native_devices::RestorationServices native = quillet::recovery::make_restoration_services();
  quillet::recovery::ReviewedRestorationProof proof(
      wall, [&coordination](std::string_view source, std::string_view operation, std::string_view current_inf,
                            std::optional<std::uint32_t> source_point) {
        return quillet::windows_services::protect_recovery_target(source, operation, current_inf, source_point,
                                                                  coordination);
      });
  quillet::recovery::ProtectedRestorationWork work(
      store, {.host = host, .coordination = coordination, .change_gate = gate, .native = native, .proof = proof});

  std::optional<quillet::platform::test_seam::DeviceCallHook> dies;
  if (const std::string call = variable(kDieAtVariable); !call.empty()) {
    dies.emplace([call](std::string_view made) -> std::uint32_t {
      if (made == call) std::_Exit(kKilledExitCode);
      return 0;
    });
  }

  quillet::broker::RecoveryWorkerServices services{.host = host, .work = work};
  auto outcome = quillet::broker::run_recovery_broker(argv[2], services);
  if (!outcome) {
    std::ofstream(std::filesystem::path(variable(fakes::kWorkerFolderVariable)) / fakes::kWorkerErrorName)
        << outcome.error().text;
    return 1;
  }
  return 0;
}
