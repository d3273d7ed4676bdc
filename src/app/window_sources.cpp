/*
 * Builds the named commands the window dispatches, together with the downloads by source and the
 * offline kit, out of the registrations and the roles of their sources. Both constructors end in
 * add(), which appends the download pairs, then the sources' own commands, then those of the
 * package library. The handlers run later, when a request arrives, so they capture what they need
 * by value: a source identifier, a review, a source's handler or the library pointer. A failing
 * step ends a handler with that step's error.
 */
#include "app/window_sources.h"

#include <string>
#include <string_view>

#include "app/source_registrations.h"
#include "commands/command_answers.h"
#include "commands/source_download_commands.h"
#include "engine/engine_source_host.h"
#include "json/record.h"
#include "model/catalog/package_library_results.h"
#include "vendors/common/library_operations.h"

namespace quillet::app {
namespace {

// The keys of the user's consent to a reviewed download, a licence accepted or a plain confirmation.
constexpr std::string_view kAcceptEulaKey = "acceptEula";
constexpr std::string_view kConfirmedKey = "confirmed";

// AcceptLicence selects "acceptEula"; every other consent value falls back to "confirmed".
std::string_view consent_key(vendors::DownloadConsent consent) {
  return consent == vendors::DownloadConsent::AcceptLicence ? kAcceptEulaKey : kConfirmedKey;
}

// The first entry with the identifier wins, and null means that the source has no roles here. The
// pointer reaches into the caller's span, so it must not be kept beyond that storage.
const vendors::SourceRoles* roles_of(std::span<const RegisteredRoles> roles, std::string_view source) {
  for (const RegisteredRoles& each : roles) {
    if (each.source == source) return &each.roles;
  }
  return nullptr;
}

// Each registered source's reviewed download pair, answered by the source its offers carry.
void add_download_pairs(std::vector<commands::SourceCommand>& commands, std::span<const RegisteredRoles> roles) {
  for (const vendors::SourceRegistration& registered : product_source_registrations()) {
    if (!registered.download_commands) continue;
    const vendors::DownloadCommandNames& names = *registered.download_commands;
    // The handlers below capture this view, not a copy of the text, so the registration's
    // identifier must outlive the commands.
    const std::string_view source = registered.id;
    if (names.reviews_several_offers) {
      // The review is looked up now and copied into the handler, because the roles do not outlive
      // add(). A source without roles gets an empty review, and its command is registered all the
      // same.
      const vendors::SourceRoles* found = roles_of(roles, source);
      commands.push_back(
          {names.prepare,
           [review = found ? found->review_several_offers : sources::SeveralOffersReview{}](
               commands::CommandRequest& request) { return commands::prepare_offers_download(request, review); }});
    } else {
      commands.push_back({names.prepare, [source](commands::CommandRequest& request) {
                            return commands::prepare_source_download(request, source);
                          }});
    }
    // Both kinds of pair share this execute command. The consent key is settled here, at
    // registration, from the pair's consent kind.
    commands.push_back(
        {names.execute, [source, consent = consent_key(names.consent)](commands::CommandRequest& request) {
           return commands::execute_source_download(request, source, consent);
         }});
  }
}

// A source's own command: the engine first, then its input, then the source's operation.
commands::SourceCommand source_command(vendors::SourceCommandHandler handler) {
  // Read before the handler is moved into the lambda.
  const std::string_view name = handler.name;
  return {name, [handler = std::move(handler)](commands::CommandRequest& request) -> Result<std::string> {
            // Taking the engine comes first, so a request that has neither an engine nor valid
            // arguments is answered with the engine's error.
            auto engine = request.take_engine();
            if (!engine) return std::unexpected(std::move(engine.error()));
            vendors::CommandArguments arguments;
            // An input kind other than these two reads nothing from the request, and the operation
            // receives default arguments.
            if (handler.input == vendors::CommandInput::entry) {
              auto entry = request.arguments.text(handler.entry_key);
              if (!entry) return std::unexpected(std::move(entry.error()));
              arguments.entry = std::move(*entry);
            } else if (handler.input == vendors::CommandInput::confirmed_plan) {
              auto plan_id = request.arguments.text("planId");
              if (!plan_id) return std::unexpected(std::move(plan_id.error()));
              // The flag must be present, but its value is not judged here: false is passed on,
              // and the operation decides what it means.
              auto confirmed = request.arguments.required_bool("confirmed");
              if (!confirmed) return std::unexpected(std::move(confirmed.error()));
              arguments.plan_id = std::move(*plan_id);
              arguments.confirmed = *confirmed;
            }
            // The host lives only for this call, so the operation must not keep a reference to it.
            engine::EngineSourceHost host(**engine);
            return handler.run(host, arguments);
          }};
}

// These four encoders differ only in the model they take; each is handed to a command helper as
// the step that turns a successful result into JSON.
Result<std::string> encode_download_library(const model::DownloadLibrary& library) {
  return json::write_checked(library);
}
Result<std::string> encode_package_verification(const model::PackageVerification& verification) {
  return json::write_checked(verification);
}
Result<std::string> encode_package_removal_plan(const model::PackageRemovalPlan& plan) {
  return json::write_checked(plan);
}
Result<std::string> encode_package_removal_result(const model::PackageRemovalResult& result) {
  return json::write_checked(result);
}

// The commands are registered even when the library is null, so the page's names stay known. The
// handlers capture the bare pointer, so a library that is given must outlive them.
void add_package_library(std::vector<commands::SourceCommand>& commands, vendors::PackageLibraryOperations* library) {
  using vendors::PackageLibraryOperations;
  commands.push_back({"download_library", [library](commands::CommandRequest& request) -> Result<std::string> {
                        auto engine = request.take_engine();
                        if (!engine) return std::unexpected(std::move(engine.error()));
                        // This command calls the library itself and so tests for null here; the
                        // others pass the pointer on to their run helper. The test follows the
                        // engine's, so an engine error is reported first.
                        if (library == nullptr)
                          return fail(ErrorKind::unavailable, commands::not_built_text(request.name));
                        engine::EngineSourceHost host(**engine);
                        return commands::answer_with(library->list_vendor_downloads(host), encode_download_library);
                      }});
  commands.push_back({"verify_downloaded_package", [library](commands::CommandRequest& request) {
                        return commands::run_entry_command(
                            request, library, "id",
                            [](PackageLibraryOperations& packages, engine::Engine& engine, const std::string& id) {
                              engine::EngineSourceHost host(engine);
                              return packages.verify_vendor_download(host, id);
                            },
                            encode_package_verification);
                      }});
  // Each driver files check under the name of the source that brings it with its library checks.
  for (const vendors::SourceRegistration& registered : product_source_registrations()) {
    // Both the checks and a command name are needed; a registration with only one of them adds no
    // command.
    if (!registered.make_library_checks || registered.library_files_command.empty()) continue;
    commands.push_back(
        {registered.library_files_command, [library, source = registered.id](commands::CommandRequest& request) {
           // One library serves the files check of every such source; the captured identifier
           // tells verify_driver_files which source's checks are meant.
           return commands::run_entry_command(
               request, library, "id",
               [source](PackageLibraryOperations& packages, engine::Engine& engine, const std::string& id) {
                 engine::EngineSourceHost host(engine);
                 return packages.verify_driver_files(host, source, id);
               },
               encode_package_verification);
         }});
  }
  commands.push_back({"prepare_package_removal", [library](commands::CommandRequest& request) {
                        return commands::run_entry_command(
                            request, library, "id",
                            [](PackageLibraryOperations& packages, engine::Engine& engine, const std::string& id) {
                              engine::EngineSourceHost host(engine);
                              return packages.review_package_removal(host, id);
                            },
                            encode_package_removal_plan);
                      }});
  // Second step of a removal: it takes the plan's identifier and the confirmation instead of a
  // package "id", and hands both to the library.
  commands.push_back({"remove_downloaded_package", [library](commands::CommandRequest& request) {
                        return commands::run_confirmed_command(
                            request, library,
                            [](PackageLibraryOperations& packages, engine::Engine& engine, const std::string& plan_id,
                               bool confirmed) {
                              engine::EngineSourceHost host(engine);
                              return packages.remove_vendor_download(host, plan_id, confirmed);
                            },
                            encode_package_removal_result);
                      }});
}

}  // namespace

WindowSources::WindowSources(const vendors::SourceServices& services, vendors::PackageLibraryOperations* library) {
  std::vector<RegisteredRoles> roles;
  for (const vendors::SourceRegistration& registered : product_source_registrations()) {
    // A registration without a runtime contributes no roles, yet add_download_pairs still
    // registers its download pair if it names one.
    if (!registered.make_runtime) continue;
    runtimes_.push_back(registered.make_runtime(services));
    // The runtime is stored before its roles are asked for, so runtimes_ owns the operations for
    // as long as the commands built from them exist.
    roles.push_back({registered.id, runtimes_.back()->roles()});
  }
  add(std::move(roles), library);
}

// runtimes_ stays empty on this path, as the caller owns the operations.
WindowSources::WindowSources(std::vector<RegisteredRoles> roles, vendors::PackageLibraryOperations* library) {
  add(std::move(roles), library);
}

void WindowSources::add(std::vector<RegisteredRoles> roles, vendors::PackageLibraryOperations* library) {
  // Reads the roles before the loop below moves the downloads and handlers out of them.
  add_download_pairs(commands_, roles);
  for (RegisteredRoles& each : roles) {
    if (each.roles.download) downloads_.add(each.source, std::move(*each.roles.download));
    // Keeps the first kit that is not null: with none, A and B in that order, A stays and B is
    // ignored.
    if (offline_kit_ == nullptr) offline_kit_ = each.roles.offline_kit;
    for (vendors::SourceCommandHandler& command : each.roles.commands) {
      commands_.push_back(source_command(std::move(command)));
    }
  }
  add_package_library(commands_, library);
}

}  // namespace quillet::app
