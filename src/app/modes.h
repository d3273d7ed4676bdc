#pragma once

// The modes of this build, wired to the services that run them.

#include "app/command_line.h"

namespace quillet::app {

inline constexpr std::string_view kModeUnavailableText = "This mode is not available in this build.";

Modes production_modes();

// The process's real standard streams.
class ProcessStreams final : public ConsoleStreams {
 public:
  Result<void> write_output(std::string_view text) override;
  void write_error(std::string_view text) override;
};

}  // namespace quillet::app
