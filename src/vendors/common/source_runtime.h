#pragma once

// The operations a registered source's runtime hands the window, and the package-library checks it
// lends the application: what a source that runs more than its scan builds (see
// source_registration.h).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "broker/protected_install_step.h"
#include "downloads/package_sources.h"
#include "formats/sevenzip/member_reading.h"
#include "package_library/package_inspections.h"
#include "recovery/restart_check.h"
#include "sources/source_downloads.h"
#include "sources/source_host.h"
#include "vendors/common/library_operations.h"
#include "vendors/common/offline_kit.h"
#include "vendors/common/source_registration.h"
#include "vendors/common/source_services.h"
#include "windows_services/protected_store.h"

namespace quillet::vendors {

// What a command of the source's own reads of the page's arguments, after the engine.
enum class CommandInput {
  none,
  // One text argument, named by the command's `entry_key`.
  entry,
  // A timed review's `planId` and the user's `confirmed`.
  confirmed_plan,
};

// The arguments a command read, as its input asks.
struct CommandArguments {
  std::string entry{};
  std::string plan_id{};
  bool confirmed = false;
};

// One of the source's own commands by the exact name the page sends it: the application reads the
// engine and then the input, so that an argument that does not decode runs nothing, and hands the
// source a host over the engine. `run` answers JSON text.
struct SourceCommandHandler {
  std::string_view name;
  CommandInput input = CommandInput::none;
  std::string_view entry_key{};
  std::function<Result<std::string>(sources::SourceHost& host, const CommandArguments& arguments)> run;
};

// What the window reaches of a source's operations, which must outlive it.
struct SourceRoles {
  // The reviewed download that its download pair and a restored last scan's offers reach.
  std::optional<sources::SourceDownload> download{};
  // For a download pair that reviews several offers at once.
  sources::SeveralOffersReview review_several_offers{};
  std::vector<SourceCommandHandler> commands{};
  // The kit for a PC without a network that the window's kit commands run; none when the source
  // has none.
  OfflineKitOperations* offline_kit = nullptr;
};

// A source's operations as the window holds them while it runs.
class SourceRuntime {
 public:
  virtual ~SourceRuntime() = default;
  virtual SourceRoles roles() = 0;
};

// What the application lends a source's package-library checks, which must outlive them.
struct LibraryCheckServices {
  MachineObservations& machine;
  // The descriptions of the packages every registered source downloads.
  const downloads::PackageSources& sources;
  // Every other registered source's content checks.
  ContentChecksAdder add_other_content_checks;
};

// A source's checks of the package library's packages as the window holds them while it runs,
// under the identifier it registers by (which its files command answers under) and for the
// manufacturers of its packages.
class LibraryChecksRuntime {
 public:
  virtual ~LibraryChecksRuntime() = default;
  virtual SourceLibraryChecks checks() const = 0;
};

}  // namespace quillet::vendors
