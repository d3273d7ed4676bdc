#pragma once

// The process's own standard streams and identity, as the process entry uses them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillet::platform {

// Writes all of `text` to standard output. A closed or full output, or a reader
// that went away, is a failure with the system's error, never a signal that ends
// the process.
Result<void> write_standard_output(std::string_view text);

// Writes all of `text` to standard error; there is nowhere left to report its failure.
void write_standard_error(std::string_view text);

// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) for the privileged roles.
Result<void> restrict_library_search();

// GetModuleFileNameW of the running executable.
Result<std::filesystem::path> current_executable();

// The arguments this process was started with after the program name, as
// CommandLineToArgvW splits GetCommandLineW.
Result<std::vector<std::string>> command_line_arguments();

}  // namespace quillet::platform
