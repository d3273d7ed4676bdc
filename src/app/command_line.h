#pragma once

#include <cstdio>
#include <span>
#include <string_view>

namespace quillet::app {

inline constexpr std::string_view kUsageLine =
    "Read-only diagnostics: --scan, --search, --recovery, --providers, --verify-self, --network.";

// The process's exit code for the command line; writes the usage line to `error_output` when
// no mode matches.
int run_command_line(std::span<const std::string_view> arguments, std::FILE* error_output);

}  // namespace quillet::app
