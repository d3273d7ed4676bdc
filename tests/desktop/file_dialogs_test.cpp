#include "desktop/file_dialogs.h"

#include <gtest/gtest.h>
#include <QtCore/QCoreApplication>

#include <chrono>
#include <filesystem>
#include <future>

#include "support/temp_folder.h"

namespace quillet::desktop {
namespace {

// The exit path of the window: a worker waiting for a dialog that the ended event loop will never
// show must be answered, or the pool that is joined after the loop would wait for it for good.
TEST(QtFileDialogs, AWaitingDialogFailsOnceTheWindowLoopHasEnded) {
  int argc = 1;
  char name[] = "desktop_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  QtFileDialogs dialogs;

  std::future<commands::DialogAnswer> waiting =
      std::async(std::launch::async, [&] { return dialogs.save_file({.title = "Export"}); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
      << "the worker waits for the window's thread";
  dialogs.close();
  EXPECT_EQ(waiting.get().outcome, commands::DialogOutcome::failed);
  EXPECT_EQ(dialogs.open_file({.title = "Import"}).outcome, commands::DialogOutcome::failed)
      << "and so does every later one";

  // The queued dialog, should the loop run once more, shows nothing and answers no one.
  QCoreApplication::processEvents();
}

// A dialog opens in the user's documents; without that folder, in the home folder, never in the
// folder the program was started from.
TEST(QtFileDialogs, StartInTheDocumentsFolderOrElseAtHome) {
  const test::TempFolder home;
  const QString home_path = QString::fromStdString(home.path().string());
  const std::filesystem::path documents = home.path() / "Documents";
  const QString documents_path = QString::fromStdString(documents.string());
  EXPECT_EQ(dialog_start_folder(documents_path, home_path), home_path) << "missing";
  EXPECT_EQ(dialog_start_folder(QString(), home_path), home_path) << "not known";
  std::filesystem::create_directory(documents);
  EXPECT_EQ(dialog_start_folder(documents_path, home_path), documents_path);
}

}  // namespace
}  // namespace quillet::desktop
