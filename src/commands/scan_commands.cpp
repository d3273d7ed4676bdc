// The scan, search, last-scan and status commands.

#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/command_bodies.h"
#include "engine/last_scan_store.h"
#include "engine/scan_operations.h"
#include "engine/status_snapshot.h"
#include "json/record.h"
#include "model/scan/inventory.h"
#include "model/scan/saved_scan.h"
#include "model/scan/status_snapshot.h"
#include "model/scan/update_search.h"

namespace quillet::commands {
namespace {

// The answers the front-end reads, each under the name it knows its writer by: the record's compact form.
Result<std::string> serialize_inventory(const model::Inventory& inventory) { return json::write_checked(inventory); }
// Writing can fail, so the caller gets a Result and passes it on unchanged as the command's own
// outcome.
Result<std::string> serialize_update_search(const model::UpdateSearch& search) { return json::write_checked(search); }
// The short form only for a caller that already holds the current revision.
std::string encode_engine_status(const model::EngineStatus& status, std::optional<std::uint64_t> known_revision) {
  // The choice between the full and the short form is left to the model's writer, and an empty
  // revision stands for a caller that holds none yet.
  return model::write_status_answer(status, known_revision);
}
// Shared by the save command and the summary command, so the page reads the same shape whether the
// scan was just stored or found later.
Result<std::string> encode_last_scan_summary(const model::Summary& summary) { return json::write_checked(summary); }
Result<std::string> encode_last_scan_restore(const model::LastScanRestore& restore) {
  return json::write_checked(restore);
}

}  // namespace
namespace {

// This is plain text and not yet JSON. The command that answers with it sends it through the JSON
// writer, which adds the quotes.
constexpr std::string_view kFullScanReadyText = "Ready for a full scan.";
// This one is already JSON and is returned as it stands; sent through the writer as a string it
// would become the quoted word instead of a null.
constexpr std::string_view kNothingSavedAnswer = "null";

// Both words are complete JSON values, so nothing needs escaping and no failure is possible; that
// is why this returns a plain string and not a Result.
std::string boolean_answer(bool value) { return value ? "true" : "false"; }

// The status is read in full before the revision is considered. A known revision therefore
// shortens only the answer, not the work of reading the status.
Result<std::string> read_engine_status(engine::Engine& engine, std::optional<std::uint64_t> known_revision) {
  auto status = engine::current_status(engine);
  if (!status) return std::unexpected(std::move(status.error()));
  return encode_engine_status(*status, known_revision);
}

// The four searches the two catalog commands choose between: all sources with the catalog beside
// them, asking Windows Update afresh or reusing its recent answer, or the catalog alone, for this
// PC's components or for every device.
enum class HardwareCatalogSearchScope { SourcesFreshDatabase, SourcesRecentDatabase, ThisPcHardware, AllDevices };

// Turns the named scope into the three flags the engine takes. The confirmation is copied as it
// came, so a search the user has not confirmed still reaches the engine, which decides what to do
// with it.
engine::HardwareCatalogRequest catalog_search_request(HardwareCatalogSearchScope scope, bool confirmed) {
  using enum HardwareCatalogSearchScope;
  // ThisPcHardware leaves all three scope flags false, and AllDevices sets only all_devices.
  // SourcesFreshDatabase sets all_devices and include_sources, and SourcesRecentDatabase sets all
  // three. Searching the sources thus always goes with the catalog for every device, never with
  // this PC's components alone.
  return {.confirmed = confirmed,
          .all_devices = scope != ThisPcHardware,
          .include_sources = scope == SourcesFreshDatabase || scope == SourcesRecentDatabase,
          .use_recent_database = scope == SourcesRecentDatabase};
}

// The search step of both catalog search commands; `confirmed` is the operation's to judge.
Result<std::string> run_catalog_search_command(engine::Engine& engine, CommandRequest& request,
                                               HardwareCatalogSearchScope scope, bool confirmed) {
  // The engine gets the whole set of scan services here, where the device scan is given only the
  // Windows part.
  auto state =
      engine::search_catalog_for_hardware(engine, request.services.scan, catalog_search_request(scope, confirmed));
  if (!state) return std::unexpected(std::move(state.error()));
  return json::write_checked(*state);
}

}  // namespace

// Takes no arguments. The inventory is what the engine returns from this scan, and a failed scan
// answers with its error, not with an empty inventory.
Result<std::string> scan_devices_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto inventory = engine::scan_device_inventory(**engine, request.services.scan.windows);
  if (!inventory) return std::unexpected(std::move(inventory.error()));
  return serialize_inventory(*inventory);
}

Result<std::string> search_updates_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The flag is read before the search begins, so a value that cannot be read costs no search.
  auto recent = request.arguments.optional_bool("useRecentDatabase");
  if (!recent) return std::unexpected(std::move(recent.error()));
  auto search = engine::run_update_search(**engine, request.services.scan, *recent);
  if (!search) return std::unexpected(std::move(search.error()));
  return serialize_update_search(*search);
}

// The page gets true or false from the engine's own answer. A false is still a successful command;
// a failure to resume travels separately as an error.
Result<std::string> resume_scan_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto resumed = engine::resume_search(**engine, request.services.scan);
  if (!resumed) return std::unexpected(std::move(resumed.error()));
  return boolean_answer(*resumed);
}

Result<std::string> search_hardware_catalog_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The confirmation is required, so leaving it out is an error of the arguments. Sending false is
  // not: it is passed on for the engine to judge.
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  return run_catalog_search_command(**engine, request, HardwareCatalogSearchScope::ThisPcHardware, *confirmed);
}

// Reads three flags and reduces the last two to one scope. All three are read before any is used,
// so an unreadable useRecentDatabase fails the command even when includeSources is false and its
// value would not have counted.
Result<std::string> search_hardware_catalog_all_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  auto include_sources = request.arguments.optional_bool("includeSources");
  if (!include_sources) return std::unexpected(std::move(include_sources.error()));
  auto recent = request.arguments.optional_bool("useRecentDatabase");
  if (!recent) return std::unexpected(std::move(recent.error()));
  // The recent database only matters when the update sources are searched beside the catalog.
  using enum HardwareCatalogSearchScope;
  // includeSources is tested first: false with useRecentDatabase true still gives AllDevices. With
  // includeSources true, a true useRecentDatabase gives SourcesRecentDatabase and a false one
  // SourcesFreshDatabase.
  const HardwareCatalogSearchScope scope = !*include_sources ? AllDevices
                                           : *recent         ? SourcesRecentDatabase
                                                             : SourcesFreshDatabase;
  return run_catalog_search_command(**engine, request, scope, *confirmed);
}

Result<std::string> begin_full_scan_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // Only success or failure matters here. The scan itself is not run by this command; the page
  // gets a fixed sentence once the engine's state is ready.
  if (auto ready = engine::begin_full_scan_state(**engine); !ready) return std::unexpected(std::move(ready.error()));
  return json::write_checked(std::string(kFullScanReadyText));
}

Result<std::string> cancel_operation_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto scan_only = request.arguments.optional_bool("scanOnly");
  if (!scan_only) return std::unexpected(std::move(scan_only.error()));
  // The flag goes to the engine together with the request, so the engine decides whether the
  // running operation is covered. The boolean that comes back is answered as it is, and false is
  // not a failure.
  auto requested = engine::cancel_running_operation(**engine, *scan_only);
  if (!requested) return std::unexpected(std::move(requested.error()));
  return boolean_answer(*requested);
}

Result<std::string> save_last_scan_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The caller must state this explicitly: with the flag missing, the command fails before
  // anything is stored.
  auto includes_catalog = request.arguments.required_bool("includesCatalog");
  if (!includes_catalog) return std::unexpected(std::move(includes_catalog.error()));
  return answer_with(
      engine::store_last_scan(**engine, request.services.last_scan, request.services.scan.catalog, *includes_catalog),
      encode_last_scan_summary);
}

// Nothing saved answers null, not a failure.
Result<std::string> last_scan_summary_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // Only the presence of a value is tested, so whatever leaves the summary empty reads as null to
  // the page. The errors this command can report come from taking the engine and from encoding.
  const auto summary = engine::summarize_saved_last_scan(**engine, request.services.last_scan);
  if (!summary) return std::string(kNothingSavedAnswer);
  return encode_last_scan_summary(*summary);
}

// Reads through the same last-scan service as the summary, but answers with the record needed to
// restore the scan. The page must expect null here too.
Result<std::string> restore_last_scan_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  const auto restore = engine::read_saved_last_scan(**engine, request.services.last_scan);
  if (!restore) return std::string(kNothingSavedAnswer);
  return encode_last_scan_restore(*restore);
}

Result<std::string> get_status_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // Two layers come back: the outer result fails on an unreadable number, while the inner optional
  // is empty when the page sent none. An empty one is valid and is passed on as it is.
  auto known = request.arguments.optional_unsigned("knownRevision");
  if (!known) return std::unexpected(std::move(known.error()));
  return read_engine_status(**engine, *known);
}

}  // namespace quillet::commands
