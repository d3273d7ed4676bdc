#pragma once

// What the application registers of one driver source, all in one place: the check a scan runs,
// what the scan's coverage reads of its answers, the hosts its packages come from, the form of its
// offers' update keys, the page's name for it, the names of the page's reviewed download commands
// and of its own commands, the operations the window runs, what it brings to the package library's
// checks, its protected installation step and the restart check of the installations it records
// itself. Each source's folder answers its own registration; the application keeps one table of
// them in report order and builds every list of sources from it, so a new source adds one line
// there.
//
// A source that only scans includes this header alone: the operations the window runs, the
// library checks, the installation step and the restart check are named here by declaration only,
// and a source that builds them includes their own headers (its runtime's in
// vendors/common/source_runtime.h).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "candidates/coverage.h"
#include "downloads/network_policy.h"
#include "downloads/package_sources.h"
#include "sources/scan_sources.h"

namespace quillet::broker {
class ProtectedInstallStep;
}  // namespace quillet::broker
namespace quillet::formats::sevenzip {
struct MemberReadingTexts;
}  // namespace quillet::formats::sevenzip
namespace quillet::package_library {
class PackageInspections;
}  // namespace quillet::package_library
namespace quillet::recovery {
class RestartCheck;
}  // namespace quillet::recovery
namespace quillet::windows_services {
class TrustedBoundary;
}  // namespace quillet::windows_services

namespace quillet::vendors {

struct SourceServices;
class SourceRuntime;
struct LibraryCheckServices;
class LibraryChecksRuntime;

// How the user agrees to a reviewed download: by accepting the source's licence terms, or by a
// plain confirmation.
enum class DownloadConsent { AcceptLicence, Confirmation };

// The page's two commands of the source's reviewed download, by the exact names it knows them by.
struct DownloadCommandNames {
  std::string_view prepare;
  std::string_view execute;
  DownloadConsent consent = DownloadConsent::Confirmation;
  // The review takes several of the source's offers at once, through the source's own operations.
  bool reviews_several_offers = false;
  // The user confirms each of its downloads, even in a sequence of downloads that runs the others'
  // reviews that need nothing from the user by themselves.
  bool confirmed_each_time = false;
};

// One command of a group, under the page's word for what it does there.
struct GroupCommand {
  std::string_view word;
  std::string_view name;
};

// Commands of the source's own that the page offers together, under the page's word for what they
// do together: the page shows them only when the window answers every one.
struct CommandGroup {
  std::string_view role;
  std::span<const GroupCommand> commands;
};

// Adds a source's content checks to the inspections of another source's verification whose
// packages are read like its own, reporting the member reader's refusals in `texts`, the other
// source's words.
using ContentChecksAdder = std::function<void(package_library::PackageInspections& inspections,
                                              const formats::sevenzip::MemberReadingTexts& texts,
                                              const std::atomic<bool>& cancel, base::MonotonicClock& clock)>;

struct SourceRegistration {
  // The identifier its offers and reviews carry, and its scan source answers under.
  std::string_view id;
  // The page's name for it in its lists; empty when the page shows its identifier.
  std::string_view label{};
  // The update keys of its offers: one of these prefixes followed by 64 lower-case hexadecimal
  // digits, or, when it has components, the prefix, a bundle version, ':' and one of the components.
  // None when its offers cannot be excluded.
  std::span<const std::string_view> update_key_prefixes{};
  std::span<const std::string_view> update_key_components{};
  // Those of its prefixes whose offers are the archives of its LAN installation review; none when
  // it has no such review.
  std::span<const std::string_view> lan_install_key_prefixes{};
  // The scan's check, reaching the source over `network`, which must outlive it.
  std::function<std::unique_ptr<sources::ScanSource>(const downloads::NetworkPolicy& network)> make_scan_source;
  // What the scan's coverage reads of its answers.
  candidates::SourceCoverage coverage;
  // The identifiers of its answers' status rows that the local exports name as they are; every
  // other row is written there as "other".
  std::span<const std::string_view> reported_status_ids{};
  // The descriptions of the packages it downloads; none when it downloads none.
  std::vector<downloads::PackageSource> package_sources{};
  // None when the page has no reviewed download of its offers.
  std::optional<DownloadCommandNames> download_commands{};
  // The operations the window runs, built over `services`, which must outlive them; none when the
  // window runs none of the source's own.
  std::function<std::unique_ptr<SourceRuntime>(const SourceServices& services)> make_runtime{};
  // The names of the commands its runtime answers besides the download pair, so that the lists read
  // below the sources can be held to them without building a runtime; its runtime's roles register
  // exactly these.
  std::span<const CommandGroup> command_groups{};
  // The package library's verifications of its packages and its driver files check, built over
  // `services`; none when the source brings none. The application takes every registration's, and
  // reads the packages of a source that brings none with the first that does (see
  // vendors::SourceLibraryChecks).
  std::function<std::unique_ptr<LibraryChecksRuntime>(const LibraryCheckServices& services)> make_library_checks{};
  // The page's command of that driver files check, by its exact name.
  std::string_view library_files_command{};
  // The content checks it adds to the library checks of another source; none when it adds none.
  ContentChecksAdder add_content_checks{};
  // The switch the elevated worker of its protected native installation is started with, exactly
  // as the command line and its usage text spell it; empty when it has none. Its step answers
  // this role.
  std::string_view install_worker_role{};
  // The elevated worker of its protected native installation, over the package digest the build
  // pins for it; none when it has none.
  std::function<std::unique_ptr<broker::ProtectedInstallStep>(std::string_view pinned_package_sha256)>
      make_protected_install_step{};
  // The check the restart state and every restart and driver change read of the installations it
  // records itself, over the installation area's boundary check (which must outlive it) and the
  // package digest the build pins for it; none when it records none.
  std::function<std::unique_ptr<recovery::RestartCheck>(windows_services::TrustedBoundary& boundary,
                                                        std::string_view pinned_package_sha256)>
      make_restart_check{};
};

}  // namespace quillet::vendors
