/*
 * Builds the list of per-source commands, pairing each name with a closure that takes a request
 * and gives back text or an error. One group comes from the registration table, and the others are
 * spelled out per vendor. Apart from the download pairs, a closure takes the engine from the
 * request, wraps it in a source host for that one call, runs a vendor operation and writes its
 * answer with one of the encoders here. The closures keep raw operation pointers, so the
 * operations must outlive the list. A null pointer still leaves its names registered, and its
 * absence is answered when the command runs.
 */
#include "app/source_command_wiring.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/source_registrations.h"
#include "commands/command_answers.h"
#include "commands/source_download_commands.h"
#include "engine/engine_source_host.h"
#include "json/record.h"
#include "model/catalog/package_library_results.h"
#include "model/scan/update_search.h"
#include "vendors/amd/amd_chipset_download.h"
#include "vendors/common/library_operations.h"
#include "vendors/msi/lan_install_operations.h"
#include "vendors/msi/msi_download_operations.h"
#include "vendors/oem/pack_operations.h"

namespace quillet::app {
namespace {

// The keys of the user's consent to a reviewed download, a licence accepted or a plain confirmation.
constexpr std::string_view kAcceptEulaKey = "acceptEula";
// Which of the two keys an execute command reads is fixed when it is registered, so a request
// cannot choose between them.
constexpr std::string_view kConfirmedKey = "confirmed";

// Licence acceptance gives "acceptEula", and every other consent value gives "confirmed". The
// result views a constant, so a closure can hold it for as long as it likes.
std::string_view consent_key(vendors::DownloadConsent consent) {
  return consent == vendors::DownloadConsent::AcceptLicence ? kAcceptEulaKey : kConfirmedKey;
}

// The review of several offers at once of the source `source`: the chipset source's, when it is built.
commands::SeveralOffersReview several_offers_review(std::string_view source,
                                                    const SourceCommandOperations& operations) {
  vendors::amd::AmdChipsetDownloadOperations* chipset = operations.amd_chipset;
  // An empty function stands for no review. The prepare command is registered either way and
  // passes the empty function on to prepare_offers_download when it runs.
  if (source != model::update_source::kAmdChipsetOfficial || chipset == nullptr) return {};
  // Captures the pointer by value, not the operations struct it came from, because that struct
  // need not live beyond the building of the list.
  return [chipset](sources::SourceHost& host, std::span<const std::string> ids) {
    return chipset->review_amd_chipset_download(host, ids);
  };
}

// Each registered source's reviewed download pair, answered by the source its offers carry.
void add_download_pairs(std::vector<commands::SourceCommand>& commands, const SourceCommandOperations& operations) {
  for (const vendors::SourceRegistration& registered : product_source_registrations()) {
    // A source without a download pair adds nothing here.
    if (!registered.download_commands) continue;
    const vendors::DownloadCommandNames& names = *registered.download_commands;
    // A copy of the view, so the closures below do not refer to a loop variable that is gone once
    // the loop ends. The registration table is static and keeps what they use alive.
    const std::string_view source = registered.id;
    if (names.reviews_several_offers) {
      // The review is chosen once, at registration, and stored in the closure. Later requests do
      // not look at the source or the operations struct again.
      commands.push_back(
          {names.prepare, [review = several_offers_review(source, operations)](commands::CommandRequest& request) {
             return commands::prepare_offers_download(request, review);
           }});
    } else {
      // A pair that reviews one offer at a time needs only the source identifier, with no
      // operation pointer: the source is found by that identifier when the command runs.
      commands.push_back({names.prepare, [source](commands::CommandRequest& request) {
                            return commands::prepare_source_download(request, source);
                          }});
    }
    // Both kinds of prepare share this execute form. The consent key is worked out now: a source
    // whose consent is AcceptLicence has its execute command read "acceptEula".
    commands.push_back(
        {names.execute, [source, consent = consent_key(names.consent)](commands::CommandRequest& request) {
           return commands::execute_source_download(request, source, consent);
         }});
  }
}

// The encoders are plain functions that take the answer by const reference, so that they can be
// passed as function pointers to the code that unwraps a result. They see successful answers only.
Result<std::string> encode_receipt_checks(const std::vector<vendors::msi::MsiReceiptCheck>& checks) {
  return json::write_checked(checks);
}
Result<std::string> encode_removal_plan(const vendors::msi::MsiRemovalPlan& plan) { return json::write_checked(plan); }
Result<std::string> encode_removal_result(const vendors::msi::MsiRemovalResult& result) {
  return json::write_checked(result);
}

// Registers the listing and a two-step removal. The review takes a file name, while the removal
// takes a plan id and a confirmation, so the second step never receives a file name from the page.
void add_msi_library(std::vector<commands::SourceCommand>& commands, vendors::msi::MsiDownloadOperations* msi) {
  using vendors::msi::MsiDownloadOperations;
  // The return type is spelled out because the returns below have different types, from which a
  // lambda cannot deduce one.
  commands.push_back({"msi_download_library", [msi](commands::CommandRequest& request) -> Result<std::string> {
                        auto engine = request.take_engine();
                        // The engine's own error comes first, so it is what the caller sees even
                        // when the operation is missing too.
                        if (!engine) return std::unexpected(std::move(engine.error()));
                        // Must stay ahead of the call below, which dereferences the pointer.
                        if (msi == nullptr) return fail(ErrorKind::unavailable, commands::not_built_text(request.name));
                        // The first star unwraps the result and the second reaches the engine. The
                        // host lives on the stack for this request only.
                        engine::EngineSourceHost host(**engine);
                        return commands::answer_with(msi->list_msi_downloads(host), encode_receipt_checks);
                      }});
  commands.push_back({"prepare_msi_removal", [msi](commands::CommandRequest& request) {
                        // The pointer goes to the helper unchecked. The callback takes a
                        // reference, so it can run only once the helper has found an operation
                        // there.
                        return commands::run_entry_command(
                            request, msi, "fileName",
                            [](MsiDownloadOperations& downloads, engine::Engine& engine, const std::string& file_name) {
                              engine::EngineSourceHost host(engine);
                              return downloads.review_msi_removal(host, file_name);
                            },
                            encode_removal_plan);
                      }});
  commands.push_back(
      {"remove_msi_download", [msi](commands::CommandRequest& request) {
         // The callback passes the confirmation on as it came, false included, and does not decide
         // here what a refusal means.
         return commands::run_confirmed_command(
             request, msi,
             [](MsiDownloadOperations& downloads, engine::Engine& engine, const std::string& plan_id, bool confirmed) {
               engine::EngineSourceHost host(engine);
               return downloads.remove_reviewed_msi_download(host, plan_id, confirmed);
             },
             encode_removal_result);
       }});
}

Result<std::string> encode_install_review(const vendors::msi::MsiInstallReview& review) {
  return json::write_checked(review);
}
Result<std::string> encode_install_result(const vendors::msi::InstallResult& result) {
  return json::write_checked(result);
}

// Follows the same review and confirm steps as the removal above but hangs on its own pointer, so
// a build can have the download library and still answer that the installation is not built, or
// the other way round.
void add_lan_install(std::vector<commands::SourceCommand>& commands, vendors::msi::MsiLanInstallOperations* install) {
  using vendors::msi::MsiLanInstallOperations;
  commands.push_back({"prepare_msi_install", [install](commands::CommandRequest& request) {
                        return commands::run_entry_command(
                            request, install, "fileName",
                            [](MsiLanInstallOperations& lan, engine::Engine& engine, const std::string& file_name) {
                              engine::EngineSourceHost host(engine);
                              return lan.begin_msi_lan_install_review(host, file_name);
                            },
                            encode_install_review);
                      }});
  commands.push_back(
      {"execute_msi_install", [install](commands::CommandRequest& request) {
         return commands::run_confirmed_command(
             request, install,
             [](MsiLanInstallOperations& lan, engine::Engine& engine, const std::string& plan_id, bool confirmed) {
               engine::EngineSourceHost host(engine);
               return lan.install_msi_lan_package(host, plan_id, confirmed);
             },
             encode_install_result);
       }});
}

// Every pack command reads the engine first and its `id`, when it takes one, second.
template <typename Answer, typename Operation>
Result<std::string> run_pack_command(commands::CommandRequest& request, vendors::oem::PackOperations* packs,
                                     bool takes_id, Operation operation, Result<std::string> (*write)(const Answer&)) {
  // The order of the checks decides which error wins: engine, then id, then missing operation. A
  // stage_provider_pack request whose id cannot be read gets the id's error even when packs is
  // null.
  auto engine = request.take_engine();
  if (!engine) return std::unexpected(std::move(engine.error()));
  // Stays empty for commands that take no id. Their callbacks leave the parameter unnamed, so the
  // empty text is not used as an identifier.
  std::string id;
  if (takes_id) {
    auto given = request.arguments.text("id");
    if (!given) return std::unexpected(std::move(given.error()));
    id = std::move(*given);
  }
  if (packs == nullptr) return fail(ErrorKind::unavailable, commands::not_built_text(request.name));
  // Answer is deduced from the encoder alone, so the encoder has to be a real function taking a
  // const reference. A lambda in its place would not compile without naming Answer.
  return commands::answer_with(operation(*packs, **engine, id), write);
}

Result<std::string> encode_pending_downloads(const std::vector<vendors::oem::DownloadProgress>& pending) {
  return json::write_checked(pending);
}
// Free text needs the JSON writer for its quotes and escapes, unlike the flag and the count below,
// whose plain text is already valid JSON.
Result<std::string> encode_pack_message(const std::string& message) { return json::write_checked(message); }
// Takes a bool by reference only to fit the encoder shape that run_pack_command deduces from.
Result<std::string> encode_discarded(const bool& discarded) { return std::string(discarded ? "true" : "false"); }
// A count of 3 is answered as the bare number 3, without quotes.
Result<std::string> encode_removed_count(const std::uint64_t& removed) { return std::to_string(removed); }

// The flag given to run_pack_command must agree with the callback: the two commands that pass true
// use the id, and the two that pass false ignore it. Passing false to one that uses it would hand
// the operation an empty id.
void add_provider_packs(std::vector<commands::SourceCommand>& commands, vendors::oem::PackOperations* packs) {
  using vendors::oem::PackOperations;
  commands.push_back({"get_pending_downloads", [packs](commands::CommandRequest& request) {
                        return run_pack_command(
                            request, packs, false,
                            [](PackOperations& pack, engine::Engine& engine, const std::string&) {
                              engine::EngineSourceHost host(engine);
                              return pack.list_pending_downloads(host);
                            },
                            encode_pending_downloads);
                      }});
  commands.push_back({"stage_provider_pack", [packs](commands::CommandRequest& request) {
                        return run_pack_command(
                            request, packs, true,
                            [](PackOperations& pack, engine::Engine& engine, const std::string& id) {
                              engine::EngineSourceHost host(engine);
                              return pack.download_manufacturer_pack(host, id);
                            },
                            encode_pack_message);
                      }});
  commands.push_back({"discard_download", [packs](commands::CommandRequest& request) {
                        return run_pack_command(
                            request, packs, true,
                            [](PackOperations& pack, engine::Engine& engine, const std::string& id) {
                              engine::EngineSourceHost host(engine);
                              return pack.discard_download(host, id);
                            },
                            encode_discarded);
                      }});
  // Works on the whole set of pending downloads, so it reads no id and answers with a count where
  // discard_download answers with a flag.
  commands.push_back({"discard_all_downloads", [packs](commands::CommandRequest& request) {
                        return run_pack_command(
                            request, packs, false,
                            [](PackOperations& pack, engine::Engine& engine, const std::string&) {
                              engine::EngineSourceHost host(engine);
                              return pack.discard_all_downloads(host);
                            },
                            encode_removed_count);
                      }});
}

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

// Registers a listing, two checks and a two-step removal. The listing takes no argument, so it
// does its engine and null checks itself, while the others leave them to the shared helpers.
void add_package_library(std::vector<commands::SourceCommand>& commands, vendors::PackageLibraryOperations* library) {
  using vendors::PackageLibraryOperations;
  commands.push_back({"download_library", [library](commands::CommandRequest& request) -> Result<std::string> {
                        auto engine = request.take_engine();
                        if (!engine) return std::unexpected(std::move(engine.error()));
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
  // Differs from the check above only in the operation it calls. Both give a PackageVerification,
  // so they share one encoder.
  commands.push_back({"verify_nvidia_driver_files", [library](commands::CommandRequest& request) {
                        return commands::run_entry_command(
                            request, library, "id",
                            [](PackageLibraryOperations& packages, engine::Engine& engine, const std::string& id) {
                              engine::EngineSourceHost host(engine);
                              return packages.verify_driver_files(host, id);
                            },
                            encode_package_verification);
                      }});
  commands.push_back({"prepare_package_removal", [library](commands::CommandRequest& request) {
                        return commands::run_entry_command(
                            request, library, "id",
                            [](PackageLibraryOperations& packages, engine::Engine& engine, const std::string& id) {
                              engine::EngineSourceHost host(engine);
                              return packages.review_package_removal(host, id);
                            },
                            encode_package_removal_plan);
                      }});
  // Takes the plan id, not the package id that the review took, so the page has to go through the
  // review to have something to send.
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

// The struct is read only during this call, but the operations it points to are used by later
// requests. The set of names is the same whichever pointers are null. Names are not checked for
// duplicates here, so a new command needs one that no group uses.
std::vector<commands::SourceCommand> source_commands(const SourceCommandOperations& operations) {
  std::vector<commands::SourceCommand> commands;
  add_download_pairs(commands, operations);
  add_msi_library(commands, operations.msi_downloads);
  add_lan_install(commands, operations.msi_lan_install);
  add_provider_packs(commands, operations.oem_pack_operations);
  add_package_library(commands, operations.package_library);
  return commands;
}

}  // namespace quillet::app
