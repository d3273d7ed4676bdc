/*
 * Registers the deployment-catalog source: how to make its scan source, which status rows and
 * package hosts belong to it, and the runtime behind its pack commands. The runtime owns the
 * clocks, the UUID source and the pack operations; its command handlers call those operations, and
 * the encoders turn each result into JSON text or pass its error on. Handlers refer to the
 * operations without owning them, so the runtime has to outlive them.
 */
#include "vendors/oem/oem_registration.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/uuid.h"
#include "json/record.h"
#include "vendors/common/source_runtime.h"
#include "vendors/oem/oem_coverage.h"
#include "vendors/oem/oem_discovery.h"
#include "vendors/oem/oem_hosts.h"
#include "vendors/oem/oem_scan_source.h"
#include "vendors/oem/pack_checkpoint.h"

namespace quillet::vendors::oem {
namespace {

// The listing, resuming a download, discarding one and discarding all.
constexpr std::array<GroupCommand, 4> kPackCommands{
    GroupCommand{.word = "list", .name = "get_pending_downloads"},
    GroupCommand{.word = "stage", .name = "stage_provider_pack"},
    GroupCommand{.word = "discard", .name = "discard_download"},
    GroupCommand{.word = "discardAll", .name = "discard_all_downloads"}};
// The four command names are the ones pack_commands gives its handlers, so a rename has to be made
// in both places.
constexpr std::array<CommandGroup, 1> kCommandGroups{CommandGroup{.role = "packs", .commands = kPackCommands}};

// The manufacturer pack download as the window runs it: the OEM address rules over the lent
// network, and the catalogs rechecked through the discovery.
class PackRuntime final : public SourceRuntime {
 public:
  // The operations keep the address of the network and of this object's clock, and the discovery
  // callback captures `this`. The network must therefore outlive the runtime, and the runtime must
  // stay where it was built.
  explicit PackRuntime(const SourceServices& services)
      : operations_(PackOperationServices{
            .policy = {},
            .network = &services.network,
            .monotonic = &monotonic_,
            .collect_inventory = services.collect_inventory,
            .discover_oem_catalogs = [this, &network = services.network](const model::Inventory& inventory,
                                                                         const std::filesystem::path& metadata_folder)
                -> Result<std::vector<model::VendorOffer>> {
              // Only the offers are passed on. The status row with its message is dropped, so a
              // discovery that failed shows up here as a list without offers, not as an error.
              return discover_oem_catalogs(inventory.machine, metadata_folder,
                                           {.network = network, .clock = wall_, .uuids = uuids_})
                  .offers;
            }}) {}

  SourceRoles roles() override { return {.commands = pack_commands(operations_)}; }

 private:
  // The clocks and the UUID source are declared before the operations that use them: members are
  // built in this order and destroyed in reverse, so they exist for the operations' whole life.
  base::SystemMonotonicClock monotonic_{};
  base::SystemWallClock wall_{};
  base::RandomUuidSource uuids_{};
  PackOperations operations_;
};

Result<std::string> encode_pending_downloads(Result<std::vector<DownloadProgress>> pending) {
  if (!pending) return std::unexpected(std::move(pending.error()));
  return json::write_checked(*pending);
}
Result<std::string> encode_pack_message(Result<std::string> message) {
  if (!message) return std::unexpected(std::move(message.error()));
  return json::write_checked(*message);
}
// A bare true or false is already valid JSON, so no writer is needed; a successful false is an
// answer, distinct from an error.
Result<std::string> encode_discarded(Result<bool> discarded) {
  if (!discarded) return std::unexpected(std::move(discarded.error()));
  return std::string(*discarded ? "true" : "false");
}
// The decimal digits form a JSON number as they stand: three removed downloads give 3, none gives
// 0.
Result<std::string> encode_removed_count(Result<std::uint64_t> removed) {
  if (!removed) return std::unexpected(std::move(removed.error()));
  return std::to_string(*removed);
}

}  // namespace

// Staging and discarding one download take an entry under the key "id"; listing and discarding all
// ignore their arguments. `packs` is captured by reference and must outlive the returned handlers.
std::vector<SourceCommandHandler> pack_commands(PackOperations& packs) {
  return {{.name = "get_pending_downloads",
           .run =
               [&packs](sources::SourceHost& host, const CommandArguments&) {
                 return encode_pending_downloads(packs.list_pending_downloads(host));
               }},
          {.name = "stage_provider_pack",
           .input = CommandInput::entry,
           .entry_key = "id",
           .run =
               [&packs](sources::SourceHost& host, const CommandArguments& arguments) {
                 return encode_pack_message(packs.download_manufacturer_pack(host, arguments.entry));
               }},
          {.name = "discard_download",
           .input = CommandInput::entry,
           .entry_key = "id",
           .run =
               [&packs](sources::SourceHost& host, const CommandArguments& arguments) {
                 return encode_discarded(packs.discard_download(host, arguments.entry));
               }},
          {.name = "discard_all_downloads", .run = [&packs](sources::SourceHost& host, const CommandArguments&) {
             return encode_removed_count(packs.discard_all_downloads(host));
           }}};
}

// The source has one id but claims four status rows, one per maker and a general one. The
// factories capture nothing and make a new object on each call, which borrows the network it is
// given.
SourceRegistration deployment_catalog_registration() {
  return SourceRegistration{
      .id = kOemSourceId,
      .make_scan_source = [](const downloads::NetworkPolicy& network) -> std::unique_ptr<sources::ScanSource> {
        return std::make_unique<OemScanSource>(network);
      },
      .coverage = deployment_catalog_coverage(),
      .reported_status_ids = kDeploymentCatalogRows,
      .package_sources = {dell_package_source(), lenovo_package_source(), hp_package_source()},
      .make_runtime = [](const SourceServices& services) -> std::unique_ptr<SourceRuntime> {
        return std::make_unique<PackRuntime>(services);
      },
      .command_groups = kCommandGroups};
}

}  // namespace quillet::vendors::oem
