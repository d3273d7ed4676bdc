// The elevated worker as the broker's tests start it: the real worker entries
// over the test's installation and lifecycle stand-ins. What it was told to do
// wrong comes from its environment; its failure text goes to a file, since an
// elevated worker has no console of its caller's.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

#include "broker/broker_handoff.h"
#include "broker/recovery_workers.h"
#include "broker_fakes.h"
#include "platform/linux/test_seams.h"

namespace {

using quillet::broker::test_fakes::kInstalledImagesVariable;
using quillet::broker::test_fakes::kWorkerBehaviourVariable;
using quillet::broker::test_fakes::kWorkerFolderVariable;
using quillet::broker::test_fakes::kWorkerStatusVariable;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

class SkewedClock final : public quillet::base::WallClock {
 public:
  explicit SkewedClock(std::uint64_t skew) : skew_(skew) {}
  std::uint64_t now_unix_seconds() override { return system_.now_unix_seconds() + skew_; }

 private:
  std::uint64_t skew_;
  quillet::base::SystemWallClock system_;
};

}  // namespace

int main(int argc, char** argv) {
  namespace fakes = quillet::broker::test_fakes;
  if (argc != 3) return 2;
  const std::filesystem::path folder = variable(kWorkerFolderVariable);
  std::ofstream(folder / fakes::kWorkerPidName) << ::getpid();
  const std::string behaviour = variable(kWorkerBehaviourVariable);
  if (behaviour == "hang") std::this_thread::sleep_for(std::chrono::seconds(60));
  if (behaviour == "late") std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // A pipe end that will not take message mode, which nothing here can make happen.
  std::optional<quillet::platform::test_seam::PipeCallHook> pipe_mode_fails;
  if (behaviour == "pipe-mode-fails") {
    pipe_mode_fails.emplace([](std::string_view call) { return call == "SetNamedPipeHandleState" ? 87U : 0U; });
  }

  const std::string handoff = variable(fakes::kWorkerHandoffVariable);
  const long handoff_ms = handoff.empty() ? 5000 : std::stol(handoff);
  fakes::ListedInstallation installation(std::filesystem::read_symlink("/proc/self/exe"),
                                         fakes::split_images(variable(kInstalledImagesVariable)));
  // A worker whose clock runs ahead sees a review that expired on the way.
  const std::string skew = variable(fakes::kWorkerClockSkewVariable);
  SkewedClock wall(skew.empty() ? 0 : std::stoull(skew));
  quillet::base::SystemMonotonicClock monotonic;
  quillet::base::ThreadSleeper sleeper;
  quillet::broker::BrokerHost host{.installation = installation,
                                   .wall_clock = wall,
                                   .monotonic_clock = monotonic,
                                   .sleeper = sleeper,
                                   .timings = {.handoff_limit = std::chrono::milliseconds(handoff_ms),
                                               .connect_limit = std::chrono::milliseconds(400)}};
  fakes::UnregisteredSibling sibling;
  quillet::broker::LeaseCoordination coordination(sibling);
  const std::string status = variable(kWorkerStatusVariable);
  fakes::FolderLifecycle lifecycle(folder, status.empty() ? "succeeded" : status);

  fakes::FolderRecoveryWork recovery(folder, status.empty() ? "restored" : status, behaviour == "fail-after-receipt");
  const std::string_view role = argv[1];
  quillet::Result<void> outcome = quillet::fail("Unknown worker role.");
  if (role == "--broker") {
    quillet::broker::DownloadWorkerServices services{
        .host = host, .coordination = coordination, .lifecycle = lifecycle};
    outcome = quillet::broker::run_broker_handoff(argv[2], services);
  }
  quillet::broker::RecoveryWorkerServices recovery_services{.host = host, .work = recovery};
  if (role == quillet::broker::kRecoveryBrokerSwitch) {
    outcome = quillet::broker::run_recovery_broker(argv[2], recovery_services);
  }
  if (role == quillet::broker::kRestorePointBrokerSwitch) {
    outcome = quillet::broker::run_restore_point_broker(argv[2], recovery_services);
  }
  if (!outcome) {
    std::ofstream(folder / fakes::kWorkerErrorName) << outcome.error().text;
    return 1;
  }
  return behaviour == "exit-3" ? 3 : 0;
}
