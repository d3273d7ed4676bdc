#pragma once

// The modes of this build, wired to the services that run them.

#include "app/command_line.h"

namespace quillet::app {

// Written beside the empty list that `--search` prints when Windows Update offers nothing.
inline constexpr std::string_view kNoOffersRemark = "Windows Update offers no driver update for this PC.";

// The start of the name of the folder, new for each run, where `--providers`
// checks the catalog cabinets it fetches.
inline constexpr std::string_view kProvidersMetadataFolder = "harnel-metadata-diagnostic";

Modes production_modes();

// The process's real standard streams.
class ProcessStreams final : public ConsoleStreams {
 public:
  Result<void> write_output(std::string_view text) override;
  void write_error(std::string_view text) override;
};

}  // namespace quillet::app
