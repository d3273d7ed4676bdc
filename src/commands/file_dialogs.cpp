/*
 * Turns the answers of the desktop's file dialogs into a path or a typed failure for the
 * operations that need one. Each factory returns a closure that builds the request, blocks on the
 * dialog and translates its outcome; the two file pickers share chosen_file, while the folder
 * picker has its own rules. The closures hold the dialogs by reference, so the FileDialogs object
 * must outlive every picker made from it.
 */
#include "commands/file_dialogs.h"

#include <string>

namespace quillet::commands {
namespace {

// A file dialog's answer; cancelling and a dialog that would not open read the same sentence, yet
// only the user's own cancel is of the cancelled kind, which the page shows as no failure.
Result<std::filesystem::path> chosen_file(const DialogAnswer& answer, std::string_view cancelled_text) {
  switch (answer.outcome) {
    case DialogOutcome::chosen:
      // An empty path would otherwise pass as a successful choice and reach the operation as a
      // file name.
      if (answer.path.empty()) return fail(std::string(kInvalidFileSelectionText));
      return std::filesystem::path(answer.path);
    case DialogOutcome::invalid: return fail(std::string(kInvalidFileSelectionText));
    case DialogOutcome::cancelled: return fail(ErrorKind::cancelled, cancelled_text);
    case DialogOutcome::failed: break;
  }
  // Only a dialog that could not be shown is meant to get here; the unavailable kind sets it apart
  // from a cancel with the same words.
  return fail(ErrorKind::unavailable, cancelled_text);
}

}  // namespace

engine::JsonFilePicker json_file_picker(FileDialogs& dialogs) {
  return [&dialogs](std::string_view title) -> Result<std::filesystem::path> {
    const DialogAnswer answer = dialogs.open_file({.title = std::string(title),
                                                   .filter_name = std::string(kJsonFileFilterName),
                                                   .filter_pattern = std::string(kJsonFilePattern)});
    return chosen_file(answer, kJsonPickerUnavailableText);
  };
}

// The suffix completes a bare name, so "inventory" is saved as "inventory.json". Whether the file
// already exists is not checked here.
offline::InventoryExportPicker inventory_export_picker(FileDialogs& dialogs) {
  return [&dialogs](std::string_view suggested_name) -> Result<std::filesystem::path> {
    const DialogAnswer answer = dialogs.save_file({.title = std::string(offline::kInventoryExportTitle),
                                                   .filter_name = std::string(offline::kInventoryExportFilterName),
                                                   .filter_pattern = std::string(kJsonFilePattern),
                                                   .suggested_name = std::string(suggested_name),
                                                   .default_suffix = "json"});
    return chosen_file(answer, offline::kInventoryExportPickerText);
  };
}

FolderPicker folder_picker(FileDialogs& dialogs) {
  return [&dialogs](std::string_view title) -> Result<std::filesystem::path> {
    const DialogAnswer answer = dialogs.choose_folder({.title = std::string(title)});
    // Not routed through chosen_file, because a folder has to be absolute and because cancelling
    // and a failed dialog have different texts here.
    switch (answer.outcome) {
      case DialogOutcome::chosen: {
        const std::filesystem::path folder(answer.path);
        // Also catches an empty path, which is not absolute. On Windows "C:\Kits" passes, while
        // "Kits" and "C:Kits" are refused because they depend on a current directory.
        if (!folder.is_absolute()) return fail(kLocalFolderText);
        return folder;
      }
      case DialogOutcome::invalid: return fail(kInvalidFolderSelectionText);
      case DialogOutcome::cancelled: return fail(ErrorKind::cancelled, kFolderSelectionCancelledText);
      case DialogOutcome::failed: break;
    }
    return fail(ErrorKind::unavailable, kFolderPickerFailedText);
  };
}

}  // namespace quillet::commands
