#pragma once

// The Qt objects of the desktop shell. Only src/desktop/ sees Qt.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>
#include <QtWebEngineWidgets/QWebEngineView>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/dispatch_command.h"
#include "context/context.h"
#include "desktop/window_placement.h"

namespace quillet::desktop {

// Serves the embedded front-end under the application's own scheme, each page with the
// production content-security policy.
class AssetSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  AssetSchemeHandler(const context::AssetTable& assets, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const context::AssetTable& assets_;
};

// Keeps the page on the front-end's own origins and opens no other window.
class AppPage final : public QWebEnginePage {
 public:
  AppPage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
};

enum class WindowEvent { moved, resized, close_requested };

// Every event of the window goes to the one handler; for a close request it answers true when
// the close was turned into hiding the window.
using WindowEventHandler = std::function<bool(WindowEvent event)>;

class MainWindow final : public QWebEngineView {
 public:
  explicit MainWindow(WindowEventHandler handle_window_event);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  WindowEventHandler handle_window_event_;
};

// The page's end of the channel: one call carries a number, a command name and its arguments as
// JSON text; its one answer comes back on `answered` with the same number: the JSON answer, or the
// failure's text and its kind's word (empty on success).
class Bridge final : public QObject {
  Q_OBJECT

 public:
  // Commands of the framework itself that the window's capability may grant.
  using FrameworkCommand = std::function<commands::CommandAnswer(const QString& command)>;

  Bridge(const context::PermissionAuthority& permissions, commands::CommandDispatcher& dispatcher,
         FrameworkCommand framework, QWebEnginePage& page);

  // From any thread: the event reaches the page on the window's thread.
  void emit_event(const QString& event, const QString& payload);

  // The page loads while the engine opens: until then its commands wait here, in their order,
  // and this hands them to the dispatcher. Calls after it go straight through.
  void open_commands();

 public slots:
  void invoke(int id, const QString& command, const QString& arguments);

 signals:
  void answered(int id, bool ok, const QString& body, const QString& kind);
  void pushed(const QString& name, const QString& payload);

 private:
  struct WaitingCall {
    int id;
    commands::CommandCall call;
  };

  void answer(int id, commands::CommandAnswer answer);
  void dispatch(int id, commands::CommandCall call);

  const context::PermissionAuthority& permissions_;
  commands::CommandDispatcher& dispatcher_;
  FrameworkCommand framework_;
  QWebEnginePage& page_;
  // Every command name that some permission list allows or denies.
  std::set<std::string, std::less<>> known_commands_;
  // None once the commands are open.
  std::optional<std::vector<WaitingCall>> waiting_ = std::vector<WaitingCall>{};
};

}  // namespace quillet::desktop
