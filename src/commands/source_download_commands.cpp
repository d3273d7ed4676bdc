/*
 * Runs the review and the download of an offer for whichever source the caller names. The
 * single-offer functions take the engine, read their arguments, look the source up among the
 * registered downloads and call the function stored there, handing it a host built around the
 * engine. The review of several offers follows the same order but gets its function from the
 * caller. Nothing is kept here between a review and its download: the plan id sent by the page is
 * what connects them.
 */
#include "commands/source_download_commands.h"

#include <memory>
#include <vector>

#include "commands/command_answers.h"
#include "engine/engine_source_host.h"
#include "sources/source_downloads.h"

namespace quillet::commands {
namespace {

// No registry at all and no entry for the source both end as null, so callers have one case to
// handle. The pointer refers to the registry's own entry and is not the caller's to free.
const sources::SourceDownload* registered(const CommandRequest& request, std::string_view source) {
  if (request.services.source_downloads == nullptr) return nullptr;
  return request.services.source_downloads->find(source);
}

}  // namespace

Result<std::string> prepare_source_download(CommandRequest& request, std::string_view source) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto offer_id = request.arguments.text("id");
  if (!offer_id) return std::unexpected(std::move(offer_id.error()));
  const sources::SourceDownload* download = registered(request, source);
  // An entry may exist without a review function, and calling an empty one must be avoided, so
  // both are tested before the host is built.
  if (download == nullptr || !download->review) return fail(ErrorKind::unavailable, not_built_text(request.name));
  engine::EngineSourceHost host(**engine);
  return answer_record(download->review(host, *offer_id));
}

Result<std::string> execute_source_download(CommandRequest& request, std::string_view source,
                                            std::string_view consent_key) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto plan_id = request.arguments.text("planId");
  if (!plan_id) return std::unexpected(std::move(plan_id.error()));
  // A false consent is a valid argument and is passed on; only a missing or unreadable one stops
  // here.
  auto consent = request.arguments.required_bool(consent_key);
  if (!consent) return std::unexpected(std::move(consent.error()));
  const sources::SourceDownload* download = registered(request, source);
  if (download == nullptr || !download->download) return fail(ErrorKind::unavailable, not_built_text(request.name));
  engine::EngineSourceHost host(**engine);
  // The page asks one question per source, so its one answer stands for both.
  return answer_record(download->download(host, *plan_id, {.confirmed = *consent, .licence_accepted = *consent}));
}

Result<std::string> prepare_offers_download(CommandRequest& request, const sources::SeveralOffersReview& review) {
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  auto ids = request.arguments.text_list("ids");
  if (!ids) return std::unexpected(std::move(ids.error()));
  // Tested after the ids, so an unreadable list is reported first even when no review was
  // supplied.
  if (!review) return fail(ErrorKind::unavailable, not_built_text(request.name));
  engine::EngineSourceHost host(**engine);
  return answer_record(review(host, *ids));
}

}  // namespace quillet::commands
