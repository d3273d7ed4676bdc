#pragma once

// What the window gets of the driver sources: the reviewed downloads that the page's download
// pairs and a restored last scan's offers reach by the source identifier, and every per-source
// command by the exact name the page sends it. The command layer names no source: this
// composition root builds each registered source's operations, maps each name to the source that
// answers it and hands the commands to the dispatcher.

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "commands/dispatch_command.h"
#include "sources/source_downloads.h"
#include "vendors/common/source_registration.h"
#include "vendors/common/source_runtime.h"

namespace quillet::vendors {
class PackageLibraryOperations;
}  // namespace quillet::vendors

namespace quillet::app {

// One source's roles, under the identifier its offers carry.
struct RegisteredRoles {
  std::string_view source;
  vendors::SourceRoles roles;
};

class WindowSources {
 public:
  // Every registered source's operations, built over `services`, which must outlive them. The
  // package library's commands reach `library`; none: they answer that they are not built.
  WindowSources(const vendors::SourceServices& services, vendors::PackageLibraryOperations* library);
  // Over operations the caller holds, each of which must outlive this. A registered download pair
  // whose source has no roles here answers that it is not built.
  WindowSources(std::vector<RegisteredRoles> roles, vendors::PackageLibraryOperations* library);
  WindowSources(const WindowSources&) = delete;
  WindowSources& operator=(const WindowSources&) = delete;

  const sources::SourceDownloads& downloads() const { return downloads_; }
  std::span<const commands::SourceCommand> commands() const { return commands_; }
  // The kit for a PC without a network of the first source that brings one; none when none does.
  vendors::OfflineKitOperations* offline_kit() const { return offline_kit_; }

 private:
  void add(std::vector<RegisteredRoles> roles, vendors::PackageLibraryOperations* library);

  std::vector<std::unique_ptr<vendors::SourceRuntime>> runtimes_;
  sources::SourceDownloads downloads_;
  std::vector<commands::SourceCommand> commands_;
  vendors::OfflineKitOperations* offline_kit_ = nullptr;
};

}  // namespace quillet::app
