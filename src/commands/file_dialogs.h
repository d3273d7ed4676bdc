#pragma once

// The file dialogs an operation opens from its blocking-pool worker. The desktop
// shell shows them; the command layer and its tests know only this interface,
// so they need no window system.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "engine/catalog_feed_operations.h"
#include "offline/offline_operations.h"

namespace quillet::commands {

inline constexpr std::string_view kJsonPickerUnavailableText =
    "File selection cancelled or the picker was unavailable.";
inline constexpr std::string_view kInvalidFileSelectionText = "Invalid file selection";
inline constexpr std::string_view kJsonFileFilterName = "JSON file (*.json)";
inline constexpr std::string_view kJsonFilePattern = "*.json";

struct FileDialogRequest {
  std::string title{};
  // The one filter entry: its label and its pattern.
  std::string filter_name{};
  std::string filter_pattern{};
  // Save dialogs only: the file name offered, with no folder part, and the extension a bare name gets.
  std::string suggested_name{};
  std::string default_suffix{};
};

enum class DialogOutcome {
  chosen,
  cancelled,
  // The dialog could not be shown.
  failed,
  // A name came back that is not a usable path, such as one that is not valid Unicode.
  invalid,
};

struct DialogAnswer {
  DialogOutcome outcome = DialogOutcome::cancelled;
  // The chosen path in UTF-8, when chosen.
  std::string path{};
};

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Both block the calling thread until the user closes the dialog. The save
  // dialog never asks about replacing a file: the export refuses an existing one.
  virtual DialogAnswer save_file(const FileDialogRequest& request) = 0;
  virtual DialogAnswer open_file(const FileDialogRequest& request) = 0;
  // An existing folder; only the request's title is used. Without a window system it fails to open.
  virtual DialogAnswer choose_folder(const FileDialogRequest&) { return {.outcome = DialogOutcome::failed}; }
};

// Dialogs of a build without a window system: every one fails to open.
class UnavailableFileDialogs final : public FileDialogs {
 public:
  DialogAnswer save_file(const FileDialogRequest&) override { return {.outcome = DialogOutcome::failed}; }
  DialogAnswer open_file(const FileDialogRequest&) override { return {.outcome = DialogOutcome::failed}; }
};

inline constexpr std::string_view kFolderSelectionCancelledText = offline::kFolderCancelledText;
inline constexpr std::string_view kFolderPickerFailedText = "The native folder picker could not initialize.";
inline constexpr std::string_view kLocalFolderText = "Choose an ordinary local filesystem folder.";
inline constexpr std::string_view kInvalidFolderSelectionText = "Invalid folder selection";

// The folder picker of the operations that save into a folder the user chooses.
using FolderPicker = offline::FolderPicker;
FolderPicker folder_picker(FileDialogs& dialogs);

// The save dialog of the offline inventory export, which names a new .json file.
offline::InventoryExportPicker inventory_export_picker(FileDialogs& dialogs);

// The JSON file picker of the operations that read a file the user chooses.
// Cancelling and a dialog that would not open give the same text.
engine::JsonFilePicker json_file_picker(FileDialogs& dialogs);

}  // namespace quillet::commands
