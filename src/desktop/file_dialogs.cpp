#include "desktop/file_dialogs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringView>
#include <QtCore/QThread>
#include <QtWidgets/QFileDialog>

#include <algorithm>
#include <atomic>
#include <future>
#include <string_view>

namespace quillet::desktop {

struct QtFileDialogs::Waiting {
  std::promise<commands::DialogAnswer> answer;
  std::atomic<bool> settled{false};

  // The first answer counts: the dialog's own, or the failure of a shell that is closing.
  bool settle(commands::DialogAnswer given) {
    if (settled.exchange(true)) return false;
    answer.set_value(std::move(given));
    return true;
  }
};

namespace {

QString dialog_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString dialog_start_folder(const QString& documents, const QString& home) {
  return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : home;
}

namespace {

// No owner window: the dialog belongs to no page, as the operation that opens it does not. It
// opens in the user's documents, never in whatever folder the program was started from.
commands::DialogAnswer run_dialog(const commands::FileDialogRequest& request, bool save, bool folder) {
  QFileDialog dialog(nullptr, dialog_text(request.title));
  dialog.setDirectory(
      dialog_start_folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath()));
  if (folder) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
  } else {
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Qt reads the pattern from the label's parentheses, which the label always carries.
    dialog.setNameFilter(dialog_text(request.filter_name));
  }
  if (save) {
    // An existing file is refused by the export itself, never replaced, so there is nothing to confirm.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(dialog_text(request.default_suffix));
    dialog.selectFile(dialog_text(request.suggested_name));
  }
  if (dialog.exec() != QDialog::Accepted) return {.outcome = commands::DialogOutcome::cancelled};
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.size() != 1 || chosen.front().isEmpty() || !QStringView(chosen.front()).isValidUtf16()) {
    return {.outcome = commands::DialogOutcome::invalid};
  }
  return {.outcome = commands::DialogOutcome::chosen, .path = chosen.front().toStdString()};
}

}  // namespace

commands::DialogAnswer QtFileDialogs::save_file(const commands::FileDialogRequest& request) {
  return show(request, Kind::save);
}

commands::DialogAnswer QtFileDialogs::open_file(const commands::FileDialogRequest& request) {
  return show(request, Kind::open);
}

commands::DialogAnswer QtFileDialogs::choose_folder(const commands::FileDialogRequest& request) {
  return show(request, Kind::folder);
}

commands::DialogAnswer QtFileDialogs::show(const commands::FileDialogRequest& request, Kind kind) {
  const bool save = kind == Kind::save;
  const bool folder = kind == Kind::folder;
  QCoreApplication* application = QCoreApplication::instance();
  auto waiting = std::make_shared<Waiting>();
  std::future<commands::DialogAnswer> answer = waiting->answer.get_future();
  {
    const std::lock_guard lock(mutex_);
    if (closed_ || application == nullptr) return {.outcome = commands::DialogOutcome::failed};
    if (QThread::currentThread() != application->thread()) waiting_.push_back(waiting);
  }
  if (QThread::currentThread() == application->thread()) return run_dialog(request, save, folder);
  const bool queued = QMetaObject::invokeMethod(
      application,
      [waiting, request, save, folder] {
        // Already failed by a closing shell: the dialog would answer no one.
        if (waiting->settled.load()) return;
        commands::DialogAnswer given = run_dialog(request, save, folder);
        waiting->settle(std::move(given));
      },
      Qt::QueuedConnection);
  if (!queued) waiting->settle({.outcome = commands::DialogOutcome::failed});
  commands::DialogAnswer given = answer.get();
  const std::lock_guard lock(mutex_);
  std::erase(waiting_, waiting);
  return given;
}

void QtFileDialogs::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  for (const std::shared_ptr<Waiting>& waiting : waiting_)
    waiting->settle({.outcome = commands::DialogOutcome::failed});
}

}  // namespace quillet::desktop
