/*
 * Ties the Micro-Star source into the application: what it scans, which update keys belong to it,
 * which commands it answers and which objects take part in an installation. The registration
 * carries factories, so the scan source, runtime, install step and restart check are built only
 * when those are called. A runtime owns the download and LAN installation operations; its command
 * handlers pass the host and arguments to them and turn the outcome into JSON. Command names are
 * spelled once in the group tables and again in the handlers, so a rename must touch both places.
 */
#include "vendors/msi/msi_registration.h"

#include <array>
#include <string_view>

#include "json/record.h"
#include "vendors/common/source_runtime.h"
#include "vendors/msi/lan_census.h"
#include "vendors/msi/lan_install_review.h"
#include "vendors/msi/lan_install_step.h"
#include "vendors/msi/lan_preflight.h"
#include "vendors/msi/msi_board_source.h"
#include "vendors/msi/msi_coverage.h"

namespace quillet::vendors::msi {
namespace {

// Audio keys count as updates of this source but do not appear among the install prefixes below,
// which hold the LAN prefix alone.
constexpr std::array<std::string_view, 2> kUpdateKeyPrefixes{"msi-realtek:audio:", kMsiLanOfferIdPrefix};
constexpr std::array<std::string_view, 1> kLanInstallKeyPrefixes{kMsiLanOfferIdPrefix};
constexpr std::array<GroupCommand, 3> kLibraryCommands{
    GroupCommand{.word = "list", .name = "msi_download_library"},
    GroupCommand{.word = "prepareRemoval", .name = "prepare_msi_removal"},
    GroupCommand{.word = "remove", .name = "remove_msi_download"}};
constexpr std::array<GroupCommand, 2> kLanInstallCommands{
    GroupCommand{.word = "prepare", .name = "prepare_msi_install"},
    GroupCommand{.word = "execute", .name = "execute_msi_install"}};
constexpr std::array<CommandGroup, 2> kCommandGroups{
    CommandGroup{.role = "library", .commands = kLibraryCommands},
    CommandGroup{.role = "lanInstall", .commands = kLanInstallCommands}};

// The download library and the Realtek LAN installation review as the window runs them: the board
// archives over the lent network, the installation's read-only preflight script under the
// application's lease coordination.
class MsiRuntime final : public SourceRuntime {
 public:
  // The preflight lambda holds the coordination by reference and both operations are given a
  // pointer to the network, so these must outlive the runtime.
  explicit MsiRuntime(const SourceServices& services)
      : downloads_(MsiDownloadServices{.network = &services.network, .collect_inventory = services.collect_inventory}),
        lan_install_(
            MsiLanInstallServices{.network = &services.network,
                                  .collect_inventory = services.collect_inventory,
                                  .run_preflight = [&coordination = services.coordination](std::string_view request) {
                                    return run_msi_install_preflight(request, coordination);
                                  }}) {}

  // Starts with the download roles, which bring three library commands, and moves in the two LAN
  // handlers, making five. The handlers capture references to members of this object, so the roles
  // must not be used after the runtime is gone.
  SourceRoles roles() override {
    SourceRoles roles = msi_download_roles(downloads_);
    for (SourceCommandHandler& command : msi_lan_install_commands(lan_install_)) {
      roles.commands.push_back(std::move(command));
    }
    return roles;
  }

 private:
  // Command handlers refer to these members by address, so a runtime has to stay where it was
  // built; make_runtime puts it on the heap.
  MsiDownloadOperations downloads_;
  MsiLanInstallOperations lan_install_;
};

// A failed outcome keeps its error and skips serialization; a successful one is returned as
// write_checked renders it.
template <class T>
Result<std::string> encode(Result<T> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return json::write_checked(*outcome);
}

}  // namespace

// The download goes into its own role, while listing and removal are commands. Removal takes two
// calls: a review made for the archive named under "fileName", then a call with the plan id and
// the confirmation. Neither value is tested here; both are handed to remove_reviewed_msi_download.
SourceRoles msi_download_roles(MsiDownloadOperations& downloads) {
  return {.download = msi_source_download(downloads),
          .commands = {
              {.name = "msi_download_library",
               .run = [&downloads](sources::SourceHost& host,
                                   const CommandArguments&) { return encode(downloads.list_msi_downloads(host)); }},
              {.name = "prepare_msi_removal",
               .input = CommandInput::entry,
               .entry_key = "fileName",
               .run =
                   [&downloads](sources::SourceHost& host, const CommandArguments& arguments) {
                     return encode(downloads.review_msi_removal(host, arguments.entry));
                   }},
              {.name = "remove_msi_download",
               .input = CommandInput::confirmed_plan,
               .run = [&downloads](sources::SourceHost& host, const CommandArguments& arguments) {
                 return encode(downloads.remove_reviewed_msi_download(host, arguments.plan_id, arguments.confirmed));
               }}}};
}

// Installation follows the same two steps as removal: a review begun for one entry, then a call
// carrying its plan id and confirmation. The operations object must outlive the returned handlers.
std::vector<SourceCommandHandler> msi_lan_install_commands(MsiLanInstallOperations& install) {
  return {{.name = "prepare_msi_install",
           .input = CommandInput::entry,
           .entry_key = "fileName",
           .run =
               [&install](sources::SourceHost& host, const CommandArguments& arguments) {
                 return encode(install.begin_msi_lan_install_review(host, arguments.entry));
               }},
          {.name = "execute_msi_install",
           .input = CommandInput::confirmed_plan,
           .run = [&install](sources::SourceHost& host, const CommandArguments& arguments) {
             return encode(install.install_msi_lan_package(host, arguments.plan_id, arguments.confirmed));
           }}};
}

SourceRegistration msi_registration() {
  return SourceRegistration{
      .id = kMsiSourceId,
      .label = "MSI official",
      .update_key_prefixes = kUpdateKeyPrefixes,
      .lan_install_key_prefixes = kLanInstallKeyPrefixes,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<MsiScanSource>(network);
      },
      .coverage = msi_coverage(),
      .download_commands = DownloadCommandNames{.prepare = "prepare_msi_download",
                                                .execute = "execute_msi_download",
                                                .consent = DownloadConsent::Confirmation,
                                                .confirmed_each_time = true},
      .make_runtime = [](const SourceServices& services) -> std::unique_ptr<SourceRuntime> {
        return std::make_unique<MsiRuntime>(services);
      },
      .command_groups = kCommandGroups,
      .install_worker_role = kMsiLanInstallRole,
      .make_protected_install_step =
          [](std::string_view pinned_package_sha256) -> std::unique_ptr<broker::ProtectedInstallStep> {
        // The hash arrives as a view, so the step is given a string of its own and does not depend
        // on the caller's buffer.
        return std::make_unique<MsiLanInstallStep>(std::string(pinned_package_sha256));
      },
      .make_restart_check = [](windows_services::TrustedBoundary& boundary,
                               std::string_view pinned_package_sha256) -> std::unique_ptr<recovery::RestartCheck> {
        return std::make_unique<MsiLanRestartCheck>(boundary, std::string(pinned_package_sha256));
      }};
}

}  // namespace quillet::vendors::msi
