// The catalog package and signed catalog feed commands.

#include <optional>

#include "app/catalog_package_services.h"
#include "app/command_bodies.h"
#include "engine/catalog_feed_operations.h"
#include "json/record.h"

namespace quillet::app {
namespace {

// The engine is taken before the package service is looked for, so an engine failure is answered
// ahead of the not-built text. On success the pointer is the address of a referenced object: never
// null, and not the caller's to delete.
Result<catalog::CatalogPackageOperations*> package_operations(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  if (request.services.catalog_packages == nullptr) return fail(not_built_text(request.name));
  return &request.services.catalog_packages->operations(**engine);
}

}  // namespace

// Arguments are read only after the engine and the service are in hand, so a request with bad
// selections in a build without the service still gets the not-built text.
Result<std::string> prepare_catalog_packages_command(CommandRequest& request) {
  auto operations = package_operations(request);
  if (!operations) return std::unexpected(std::move(operations.error()));
  auto selections = request.arguments.selections("selections");
  if (!selections) return std::unexpected(std::move(selections.error()));
  auto review = (*operations)->review_catalog_packages(*selections);
  if (!review) return std::unexpected(std::move(review.error()));
  return json::write_checked(*review);
}

// A confirmation of false is not refused here; it goes on to the download operation as it was
// given.
Result<std::string> execute_catalog_packages_command(CommandRequest& request) {
  auto operations = package_operations(request);
  if (!operations) return std::unexpected(std::move(operations.error()));
  auto review_id = request.arguments.text("reviewId");
  if (!review_id) return std::unexpected(std::move(review_id.error()));
  auto confirmed = request.arguments.required_bool("confirmed");
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  // The last argument is fixed at false, and no request argument can change it.
  auto results = (*operations)->run_catalog_package_downloads(*review_id, *confirmed, false);
  if (!results) return std::unexpected(std::move(results.error()));
  return json::write_checked(*results);
}

Result<std::string> catalog_package_results_command(CommandRequest& request) {
  auto operations = package_operations(request);
  if (!operations) return std::unexpected(std::move(operations.error()));
  auto results = (*operations)->get_catalog_package_results();
  if (!results) return std::unexpected(std::move(results.error()));
  return json::write_checked(*results);
}

// Needs no package service, so it also answers where catalog_packages is null.
Result<std::string> get_catalog_status_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  return encode_catalog_feed_status(engine::build_catalog_status(**engine));
}

// A failed refresh answers its error alone, with no status beside it.
Result<std::string> refresh_catalog_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto status = engine::refresh_signed_catalog(**engine);
  if (!status) return std::unexpected(std::move(status.error()));
  return encode_catalog_feed_status(*status);
}

Result<std::string> import_catalog_command(CommandRequest& request) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // A missing package service does not end the command here, as it does in package_operations; the
  // import runs with unavailable_json_file_picker instead. One branch makes a temporary, so the
  // conditional yields a temporary either way, and binding it to the const reference keeps it
  // alive until the function returns.
  const engine::JsonFilePicker& picker = request.services.catalog_packages == nullptr
                                             ? engine::JsonFilePicker(unavailable_json_file_picker)
                                             : request.services.catalog_packages->json_file_picker();
  auto status = engine::import_signed_catalog(**engine, picker);
  if (!status) return std::unexpected(std::move(status.error()));
  return encode_catalog_feed_status(*status);
}

}  // namespace quillet::app
