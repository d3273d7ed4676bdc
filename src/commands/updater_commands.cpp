// The application-update card's commands: check for a newer signed release, download and verify
// it, and hand it to the self-upgrade. Their answers and download events keep the framework
// updater's shapes, which the card reads.

#include <string>

#include "commands/command_bodies.h"
#include "commands/updater_commands.h"
#include "json/writer.h"
#include "updater/app_updater.h"

namespace quillet::commands {
namespace {

// The keys are shared by all the commands that read these arguments, so check, download and
// install agree on their spelling.
constexpr std::string_view kTimeoutKey = "timeout";
constexpr std::string_view kRidKey = "rid";

// An absent timeout is not an error: the empty optional goes to the updater together with the
// fallback. Each caller supplies its own fallback, since a check and a download have different
// defaults.
Result<std::chrono::milliseconds> timeout_argument(CommandRequest& request, std::chrono::milliseconds fallback) {
  auto timeout = request.arguments.optional_unsigned(kTimeoutKey);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  return updater::timeout_or(*timeout, fallback);
}

Result<std::uint64_t> rid_argument(CommandRequest& request) {
  auto rid = request.arguments.optional_unsigned(kRidKey);
  if (!rid) return std::unexpected(std::move(rid.error()));
  // The reader treats the number as optional, but these commands cannot work without it. A missing
  // one therefore fails with the updater's text for an unknown update.
  if (!*rid) return fail(updater::kNoSuchUpdateText);
  return **rid;
}

// No offer is a normal outcome and is written as null. Otherwise the object carries the rid, which
// the page must send back to download or install this release.
std::string offer_answer(const std::optional<updater::UpdateOffer>& offer) {
  std::string out;
  json::Writer writer(out);
  if (!offer) {
    writer.null();
    return out;
  }
  writer.begin_object();
  writer.key("rid");
  writer.unsigned_integer(offer->rid);
  writer.key("currentVersion");
  writer.string(offer->current_version);
  writer.key("version");
  writer.string(offer->version);
  writer.key("date");
  writer.string(offer->date);
  writer.key("body");
  writer.string(offer->notes);
  writer.end_object();
  return out;
}

// A start with a known length of 1000 becomes {"event":"Started","data":{"contentLength":1000}},
// and a chunk of 200 becomes {"event":"Progress","data":{"chunkLength":200}}. The page tells the
// events apart by these exact words.
std::string event_payload(const updater::DownloadEvent& event) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("event");
  switch (event.kind) {
    case updater::DownloadEvent::Kind::started:
      writer.string("Started");
      writer.key("data");
      writer.begin_object();
      writer.key("contentLength");
      // The length may be unknown when a transfer starts. The key is still written, with null, so
      // the page need not handle a missing one.
      if (event.content_length) {
        writer.unsigned_integer(*event.content_length);
      } else {
        writer.null();
      }
      writer.end_object();
      break;
    case updater::DownloadEvent::Kind::progress:
      writer.string("Progress");
      writer.key("data");
      writer.begin_object();
      writer.key("chunkLength");
      writer.unsigned_integer(event.chunk_length);
      writer.end_object();
      break;
    // The last event has no data key at all, so its whole payload is {"event":"Finished"}.
    case updater::DownloadEvent::Kind::finished: writer.string("Finished"); break;
  }
  writer.end_object();
  return out;
}

// Without a publisher the result is an empty handler, and the download runs without reporting.
// Otherwise the handler holds a reference to the services, which must therefore outlive it; the
// callers pass the object the request points to, not a local copy.
updater::DownloadEvents page_events(UpdaterCommandServices& services) {
  if (!services.publish_download_event) return {};
  return [&services](const updater::DownloadEvent& event) { services.publish_download_event(event_payload(event)); };
}

// The release a download names and how long its transfer may take.
struct DownloadArguments {
  std::uint64_t rid = 0;
  std::chrono::milliseconds timeout{};
};

// The rid is read first, so a request with neither a rid nor a readable timeout is told about the
// rid.
Result<DownloadArguments> download_arguments(CommandRequest& request) {
  auto rid = rid_argument(request);
  if (!rid) return std::unexpected(std::move(rid.error()));
  auto timeout = timeout_argument(request, updater::kDefaultDownloadTimeout);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  return DownloadArguments{.rid = *rid, .timeout = *timeout};
}

// A success without a value still needs a JSON answer, which is null; an error passes through
// unchanged.
Result<std::string> null_answer(Result<void> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::string("null");
}

}  // namespace

Result<std::string> updater_check_command(CommandRequest& request) {
  // The updater is tested before any argument, so a build without one gives the same answer
  // whatever the page sent. These commands never take the engine.
  if (request.services.updater == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  auto timeout = timeout_argument(request, updater::kDefaultCheckTimeout);
  if (!timeout) return std::unexpected(std::move(timeout.error()));
  auto offer = request.services.updater->updater.check(*timeout);
  if (!offer) return std::unexpected(std::move(offer.error()));
  return offer_answer(*offer);
}

Result<std::string> updater_download_command(CommandRequest& request) {
  if (request.services.updater == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  auto arguments = download_arguments(request);
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  UpdaterCommandServices& services = *request.services.updater;
  // The answer is returned only when the download call has returned; progress reaches the page
  // through the event handler, not through this result.
  return null_answer(services.updater.download(arguments->rid, arguments->timeout, page_events(services)));
}

// Needs only the rid. No timeout is read, so one sent by the page has no effect.
Result<std::string> updater_install_command(CommandRequest& request) {
  if (request.services.updater == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  auto rid = rid_argument(request);
  if (!rid) return std::unexpected(std::move(rid.error()));
  return null_answer(request.services.updater->updater.install(*rid));
}

// Takes the same arguments and events as the plain download but makes a single call to the
// updater, so the page gets one answer covering both steps.
Result<std::string> updater_download_and_install_command(CommandRequest& request) {
  if (request.services.updater == nullptr) return fail(ErrorKind::unavailable, not_built_text(request.name));
  auto arguments = download_arguments(request);
  if (!arguments) return std::unexpected(std::move(arguments.error()));
  UpdaterCommandServices& services = *request.services.updater;
  return null_answer(services.updater.download_and_install(arguments->rid, arguments->timeout, page_events(services)));
}

}  // namespace quillet::commands
