// The catalog search state, candidate resolution, catalog package and signed catalog feed commands.

#include <memory>
#include <optional>

#include "catalog_readers/catalog_resolution_state.h"
#include "catalog_web/engine_search_host.h"
#include "commands/catalog_package_services.h"
#include "commands/command_bodies.h"
#include "engine/catalog_feed_operations.h"
#include "json/record.h"
#include "model/catalog/catalog_feed_status.h"

namespace quillet::commands {
namespace {

// Shared by the status, refresh and import commands, so that all three answer with the same
// record.
Result<std::string> encode_catalog_feed_status(const model::CatalogFeedStatus& status) {
  return json::write_checked(status);
}

}  // namespace
namespace {

// The engine is taken before the services are looked at, so an engine failure is answered first.
// The pointer is borrowed: the services own the operations and keep them between commands, which
// is how a review prepared by one command can be carried out by a later one.
Result<catalog_packages::CatalogPackageOperations*> package_operations(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (request.services.catalog_packages == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  return &request.services.catalog_packages->operations(**engine);
}

// The catalog search bound to the managed engine; not built without the catalog services.
struct BoundCatalog {
  // Held for the length of the command, because the search and the resolution are asked for by
  // engine on each use.
  std::shared_ptr<engine::Engine> engine;
  // Borrowed from the services and never null in a successful result, since bound_catalog takes
  // the address of a reference.
  catalog_web::ScanCatalogSearch* catalog;
};

// Checks in the same order as package_operations, but hands the engine on as well, because the
// callers need it to reach the search or the resolution.
Result<BoundCatalog> bound_catalog(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (request.services.catalog_packages == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  return BoundCatalog{.engine = std::move(*engine), .catalog = &request.services.catalog_packages->catalog()};
}

}  // namespace

// Two layers are unwrapped: a failed read passes its error on, while a successful read without a
// state is an ordinary answer.
Result<std::string> hardware_catalog_state_command(CommandRequest& request) {
  auto bound = bound_catalog(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto state = bound->catalog->search(*bound->engine).get_hardware_catalog_state();
  if (!state) return std::unexpected(std::move(state.error()));
  // Null until a device inventory exists.
  if (!*state) return std::string("null");
  return json::write_checked(**state);
}

Result<std::string> catalog_resolution_state_command(CommandRequest& request) {
  auto bound = bound_catalog(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto state = bound->catalog->resolution(*bound->engine).get_catalog_resolution_state();
  if (!state) return std::unexpected(std::move(state.error()));
  // Success without a state is answered as the JSON text null, not as an error, so the page must
  // accept both shapes.
  if (!*state) return std::string("null");
  return catalog_readers::write_resolution_status(**state);
}

Result<std::string> resolve_catalog_candidates_command(CommandRequest& request) {
  auto bound = bound_catalog(request);
  if (!bound) return std::unexpected(std::move(bound.error()));
  // Only the presence and type of the flag are settled here. Its value goes on to the operation,
  // so a false is not turned away by this command.
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  return catalog_web::resolve_catalog_candidates_op(*bound->engine, bound->catalog->resolution(*bound->engine),
                                                    *confirmed);
}

Result<std::string> prepare_catalog_packages_command(CommandRequest& request) {
  auto operations = package_operations(request);
  if (!operations) return std::unexpected(std::move(operations.error()));
  // Read after the operations are found: a call with bad selections in a build without catalog
  // services is answered as not built.
  auto selections = request.arguments.selections("selections");
  if (!selections) return std::unexpected(std::move(selections.error()));
  auto review = (*operations)->review_catalog_packages(*selections);
  if (!review) return std::unexpected(std::move(review.error()));
  return json::write_checked(*review);
}

Result<std::string> execute_catalog_packages_command(CommandRequest& request) {
  auto operations = package_operations(request);
  if (!operations) return std::unexpected(std::move(operations.error()));
  // The arguments are read in a fixed order and the first failure is the whole answer: with both
  // reviewId and confirmed missing, the text names reviewId.
  auto review_id = request.arguments.text("reviewId");
  if (!review_id) return std::unexpected(std::move(review_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  auto results = (*operations)->run_catalog_package_downloads(*review_id, *confirmed, false);
  if (!results) return std::unexpected(std::move(results.error()));
  return json::write_checked(*results);
}

Result<std::string> catalog_package_results_command(CommandRequest& request) {
  auto operations = package_operations(request);
  if (!operations) return std::unexpected(std::move(operations.error()));
  // Read from the same operations object that executes the packages. That object is replaced when
  // another engine is named, so results kept in the old one are then no longer found.
  auto results = (*operations)->get_catalog_package_results();
  if (!results) return std::unexpected(std::move(results.error()));
  return json::write_checked(*results);
}

Result<std::string> get_catalog_status_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // Building the status has no failure path of its own here; the command can fail only in taking
  // the engine or in writing the record.
  return encode_catalog_feed_status(engine::build_catalog_status(**engine));
}

Result<std::string> refresh_catalog_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // The refreshed status is itself the answer, so the page needs no second call to learn the
  // outcome.
  auto status = engine::refresh_signed_catalog(**engine);
  if (!status) return std::unexpected(std::move(status.error()));
  return encode_catalog_feed_status(*status);
}

Result<std::string> import_catalog_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // A missing catalog service does not end this command: a picker that always fails stands in for
  // the real one. As one branch creates a new picker, the whole expression yields a temporary,
  // copied from the services' picker in the other branch, and the const reference keeps it alive
  // until the function returns.
  const engine::JsonFilePicker& picker = request.services.catalog_packages == nullptr
                                             ? engine::JsonFilePicker(unavailable_json_file_picker)
                                             : request.services.catalog_packages->json_file_picker();
  auto status = engine::import_signed_catalog(**engine, picker);
  if (!status) return std::unexpected(std::move(status.error()));
  return encode_catalog_feed_status(*status);
}

}  // namespace quillet::commands
