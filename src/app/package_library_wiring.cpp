/*
 * Builds the package library's operations from the checks that the source registrations bring, and
 * supplies the observations of this PC. The constructor turns registrations into runtimes, keeps
 * those in checks_, and gives the operations what each runtime's checks() returns. The
 * observations pass failures back as errors and leave the verdict to their caller.
 */
#include "app/package_library_wiring.h"

#include <utility>
#include <vector>

#include "app/source_registrations.h"
#include "trust/publisher.h"
#include "windows_services/device_inventory.h"

namespace quillet::app {
namespace {

// Every registration's checks that brings any, in report order, each over every registration's
// content checks.
std::vector<std::unique_ptr<vendors::LibraryChecksRuntime>> registered_library_checks(
    vendors::MachineObservations& machine) {
  // The content-check closure captures nothing and walks the registrations when called, so a copy
  // of it stays usable after this local is gone.
  vendors::LibraryCheckServices services{
      .machine = machine,
      .sources = product_package_sources(),
      .add_other_content_checks = [](package_library::PackageInspections& inspections,
                                     const formats::sevenzip::MemberReadingTexts& texts,
                                     const std::atomic<bool>& cancel, base::MonotonicClock& clock) {
        for (const vendors::SourceRegistration& source : product_source_registrations()) {
          // Each source's content checks are added whichever source's runtime asks, so a package
          // is not limited to the checks of one source.
          if (source.add_content_checks) source.add_content_checks(inspections, texts, cancel, clock);
        }
      }};
  std::vector<std::unique_ptr<vendors::LibraryChecksRuntime>> checks;
  for (const vendors::SourceRegistration& source : product_source_registrations()) {
    // A registration without this function is skipped and the order kept: of three where the
    // second has none, the first and third give two runtimes.
    if (source.make_library_checks) checks.push_back(source.make_library_checks(services));
  }
  return checks;
}

// What the library runs of those runtimes.
std::vector<vendors::SourceLibraryChecks> library_checks(
    const std::vector<std::unique_ptr<vendors::LibraryChecksRuntime>>& runtimes) {
  std::vector<vendors::SourceLibraryChecks> checks;
  // The runtimes stay owned by the caller's vector; the result has one entry for each, in the same
  // order.
  for (const std::unique_ptr<vendors::LibraryChecksRuntime>& runtime : runtimes) checks.push_back(runtime->checks());
  return checks;
}

}  // namespace

// The same thumbprint serves the installation check and the publisher check. restart_ takes its
// checks from restart_checks_, which must therefore be declared, and so constructed, before it.
ProtectedMachineObservations::ProtectedMachineObservations(std::string_view pinned_package_sha256)
    : installation_(installation_thumbprint()),
      pinned_thumbprint_(installation_thumbprint()),
      restart_checks_(boundary_, pinned_package_sha256),
      restart_(wall_, observer_, restart_checks_.checks()) {}

Result<std::filesystem::path> ProtectedMachineObservations::running_executable() {
  return installation_.current_executable();
}

Result<void> ProtectedMachineObservations::require_protected_installation(const std::filesystem::path& executable) {
  // Only the outcome is evidence: nothing is run from the installation, so it need not stay held.
  auto held = installation_.require_protected_installation(executable);
  if (!held) return fail(held.error());
  return {};
}

Result<model::PublisherIdentity> ProtectedMachineObservations::verify_publisher(
    const std::filesystem::path& executable) {
  auto verified = trust::verify_publisher(executable, pinned_thumbprint_, {}, true);
  if (!verified) return fail(verified.error());
  // Only the identity leaves; the verification, with its folder and file locks, ends on return.
  return verified->identity();
}

Result<model::PendingOperations> ProtectedMachineObservations::census_protected_operations() {
  return restart_.census_protected_operations();
}

Result<model::RestartStatus> ProtectedMachineObservations::observe_windows_update_restart() {
  return restart_.observe_windows_update_restart();
}

Result<model::Inventory> ProtectedMachineObservations::collect_device_inventory() {
  // A null cancel flag means that the caller cannot stop a collection once it has begun.
  return windows_services::collect_device_inventory(nullptr);
}

// Each initializer uses the one before: the runtimes observe through machine_, and the operations
// take their checks from checks_. The members must be declared in that order, because C++
// initializes them by declaration and not by this list.
PackageLibraryWiring::PackageLibraryWiring(engine::WindowsScanServices& windows)
    : checks_(registered_library_checks(machine_)),
      operations_(vendors::LibraryOperationServices{
          .sources = product_package_sources(),
          .collect_inventory = [&windows] { return windows.collect_device_inventory(nullptr); },
          .checks = library_checks(checks_)}) {}

}  // namespace quillet::app
