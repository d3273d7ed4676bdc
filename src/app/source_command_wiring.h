#pragma once

// The commands that the page sends per source, by the exact names it knows them by. The command
// layer names no source: this composition root maps each name to the source that answers it and
// registers the commands with the dispatcher.

#include <vector>

#include "commands/dispatch_command.h"

namespace quillet::vendors {
class PackageLibraryOperations;
}  // namespace quillet::vendors

namespace quillet::vendors::amd {
class AmdChipsetDownloadOperations;
}  // namespace quillet::vendors::amd

namespace quillet::vendors::msi {
class MsiDownloadOperations;
class MsiLanInstallOperations;
}  // namespace quillet::vendors::msi

namespace quillet::vendors::oem {
class PackOperations;
}  // namespace quillet::vendors::oem

namespace quillet::app {

// The operations behind the per-source commands other than the reviewed download pairs, which
// reach their source through the dispatcher's registered source downloads. Each must outlive the
// dispatcher; none: that operation's commands answer that they are not built.
struct SourceCommandOperations {
  // The chipset source's review takes several offers at once.
  vendors::amd::AmdChipsetDownloadOperations* amd_chipset = nullptr;
  // The Micro-Star download library's listing and reviewed removal.
  vendors::msi::MsiDownloadOperations* msi_downloads = nullptr;
  // The Realtek LAN installation pair.
  vendors::msi::MsiLanInstallOperations* msi_lan_install = nullptr;
  // The manufacturer pack download and its interrupted downloads.
  vendors::oem::PackOperations* oem_pack_operations = nullptr;
  // The vendor package library's listing, verification and reviewed removal.
  vendors::PackageLibraryOperations* package_library = nullptr;
};

// Every per-source command, whatever this build has: a command whose operation is missing answers
// that it is not built, after its arguments, as the dispatcher's own commands do.
std::vector<commands::SourceCommand> source_commands(const SourceCommandOperations& operations);

}  // namespace quillet::app
