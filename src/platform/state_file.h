#pragma once

// The bounded reader and the atomic writer of the application's state files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/uuid.h"

namespace quillet::platform {

// The bounded reader of every JSON state file. Links, hard-linked files, anything
// but a plain file, and files above the bound are refused before a byte is read;
// a file that grows past the bound while it is read is refused too. Every failure,
// a missing file included, answers its own text.
Result<std::string> read_state_file(const std::filesystem::path& path, std::uint64_t bound);

// The reader as the state-file callers use it: a missing file answers no bytes (the
// caller's defaults), any other failure of the first look at the path answers
// look_failure_prefix followed by the system's text, and later refusals answer the
// reader's own texts.
Result<std::optional<std::string>> read_state_file_if_present(const std::filesystem::path& path, std::uint64_t bound,
                                                              std::string_view look_failure_prefix);

// Whether anything has the name, without following a link; the failure of the
// look itself answers the system's text.
Result<bool> state_file_present(const std::filesystem::path& path);

// A write that replaced its target. The rename commits it: from then on the file
// holds the new bytes, whatever the flush of the folder's entries after it says.
struct StateFileWritten {
  // That flush's failure: the new bytes are in place, but a power cut before the
  // folder reaches the disk could still bring the old file back.
  std::optional<Error> folder_not_flushed;
};

// Begins the text of a committed write whose folder flush failed.
inline constexpr std::string_view kSavedNotFlushedPrefix =
    "The new data was saved, but a power cut could still undo it because its folder could not be flushed to disk: ";

// The atomic writer: checks and creates folder with the application-data folder
// rule, writes bytes to a new UUID-named ".tmp" file there and renames it over
// folder/file_name, so readers see the old file or the new one, never a part.
// flush makes the new file and the rename durable before the call returns. On a
// failure the target is unchanged and the temporary file removed.
Result<StateFileWritten> write_state_file(const std::filesystem::path& folder, std::string_view file_name,
                                          std::string_view bytes, bool flush,
                                          base::UuidSource& uuids = base::system_uuid_source());

// The write as one outcome, for a caller whose state already follows the file:
// its failure, or the failed folder flush of a committed write.
Result<void> durable_outcome(const Result<StateFileWritten>& written);

}  // namespace quillet::platform
