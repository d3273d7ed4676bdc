#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/uuid.h"

namespace quillet::engine {

// The bounded reader of every JSON state file. Links, hard-linked files, anything
// but a plain file, and files above the bound are refused before a byte is read;
// a file that grows past the bound while it is read is refused too. Every failure,
// a missing file included, answers its own text.
Result<std::string> read_state_file(const std::filesystem::path& path, std::uint64_t bound);

// The reader as the state-file callers use it: a missing file answers no bytes (the
// caller's defaults), any other failure of the first look at the path answers
// look_failure_prefix followed by the system's text, and later refusals answer the
// reader's own texts.
Result<std::optional<std::string>> read_state_file_if_present(const std::filesystem::path& path,
                                                               std::uint64_t bound,
                                                               std::string_view look_failure_prefix);

// The atomic writer: checks and creates folder with the application-data folder
// rule, writes bytes to a new UUID-named ".tmp" file there and renames it over
// folder/file_name, so readers see the old file or the new one, never a part.
// flush makes the new file and the rename durable before the call returns. On a
// failure the target is unchanged and the temporary file removed.
Result<void> write_state_file(const std::filesystem::path& folder, std::string_view file_name,
                              std::string_view bytes, bool flush,
                              base::UuidSource& uuids = base::system_uuid_source());

namespace test_seam {

// read_state_file with after_look run between the look at the path and its open,
// so a test can change the file inside that window.
Result<std::string> read_state_file_changed_after_look(const std::filesystem::path& path,
                                                       std::uint64_t bound,
                                                       const std::function<void()>& after_look);

}  // namespace test_seam

}  // namespace quillet::engine
