#pragma once

// The file dialogs of the desktop shell. An operation asks for one from its
// blocking-pool worker; Qt shows dialogs only on the window's thread, so the
// dialog runs there in its own event loop while the worker waits. The window
// and the other commands go on meanwhile.

#include <QtCore/QString>

#include <memory>
#include <mutex>
#include <vector>

#include "commands/file_dialogs.h"

namespace quillet::desktop {

// Where a dialog opens: the documents folder where it exists, else the home folder.
QString dialog_start_folder(const QString& documents, const QString& home);

class QtFileDialogs final : public commands::FileDialogs {
 public:
  commands::DialogAnswer save_file(const commands::FileDialogRequest& request) override;
  commands::DialogAnswer open_file(const commands::FileDialogRequest& request) override;
  commands::DialogAnswer choose_folder(const commands::FileDialogRequest& request) override;

  // Once the window's event loop has ended no dialog can run: the waiting ones
  // and every later one fail, so that the pool waiting for them can be joined.
  void close();

  struct Waiting;

 private:
  enum class Kind { save, open, folder };
  commands::DialogAnswer show(const commands::FileDialogRequest& request, Kind kind);

  std::mutex mutex_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Waiting>> waiting_;
};

}  // namespace quillet::desktop
