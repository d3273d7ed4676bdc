/*
 * Connects an embedded web page to the program around it. Requests on the application's scheme are
 * answered from an asset table, and navigation stays within the application's origin. A command
 * from the page enters through invoke, which checks permission, then either answers at once or
 * builds a call for the dispatcher. Such calls are held until open_commands runs and go straight
 * through afterwards. Each result returns to the page as a signal carrying the id the page
 * supplied.
 */
#include "desktop/desktop_shell.h"

#include <QtCore/QBuffer>
#include <QtCore/QUrl>
#include <QtGui/QCloseEvent>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>

#include <algorithm>
#include <string>

#include "desktop/origin_check.h"

namespace quillet::desktop {
namespace {

constexpr std::string_view kCommandNotFoundText = "Command <name> not found";
constexpr std::string_view kNotFoundPlaceholder = "<name>";

std::string to_text(const QString& text) { return text.toStdString(); }

// Puts the name in place of the marker: "foo" gives "Command foo not found".
commands::CommandAnswer command_not_found(std::string_view name) {
  std::string text(kCommandNotFoundText);
  text.replace(text.find(kNotFoundPlaceholder), kNotFoundPlaceholder.size(), name);
  return {.ok = false, .body = std::move(text), .kind = ErrorKind::not_found};
}

// QUrl reports an unset port as -1, which becomes an empty optional here; a null password does
// too, so "absent" stays distinct from "empty".
ParsedUrl parsed_url(const QUrl& url) {
  return {.scheme = to_text(url.scheme()),
          .user_name = to_text(url.userName(QUrl::FullyEncoded)),
          .password = url.password().isNull() ? std::nullopt : std::optional(to_text(url.password())),
          .host = to_text(url.host(QUrl::FullyEncoded)),
          .port = url.port() == -1 ? std::nullopt : std::optional(url.port())};
}

// The page's policy as a meta element, the first thing of its head: the scheme's replies carry
// no headers, and an element after any script would come too late.
std::string with_policy(std::string page, const std::string& policy) {
  const std::string element = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">";
  // Only the exact text "<head>" matches. In "<html><head><title>" it is found at 6, so the
  // element goes in at 12, ahead of the title; a page without it gets the element at its very
  // start.
  const std::size_t head = page.find("<head>");
  if (head == std::string::npos) return element + page;
  page.insert(head + std::string_view("<head>").size(), element);
  return page;
}

}  // namespace

AssetSchemeHandler::AssetSchemeHandler(const context::AssetTable& assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET" || !is_app_origin_url(parsed_url(url))) {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  auto asset = context::serve_asset(assets_, to_text(url.path()));
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  if (!asset->content_security_policy.empty()) {
    asset->bytes = with_policy(std::move(asset->bytes), asset->content_security_policy);
  }
  // The reply is read after this function returns, so the buffer belongs to the job and is deleted
  // with it. setData copies the bytes, so the local asset may go.
  auto* body = new QBuffer(job);
  body->setData(asset->bytes.data(), static_cast<qsizetype>(asset->bytes.size()));
  job->reply(QByteArray(asset->content_type.data(), static_cast<qsizetype>(asset->content_type.size())), body);
}

AppPage::AppPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

// The navigation type and the main-frame flag are ignored, so subframes are held to the same
// origin rule.
bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  return is_app_origin_url(parsed_url(url));
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return nullptr; }

MainWindow::MainWindow(WindowEventHandler handle_window_event) : handle_window_event_(std::move(handle_window_event)) {}

// A true result from the handler keeps the window open; false lets it close. For moves and resizes
// the result is ignored.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (handle_window_event_(WindowEvent::close_requested)) {
    event->ignore();
    return;
  }
  event->accept();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QWebEngineView::moveEvent(event);
  handle_window_event_(WindowEvent::moved);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWebEngineView::resizeEvent(event);
  handle_window_event_(WindowEvent::resized);
}

Bridge::Bridge(const context::PermissionAuthority& permissions, commands::CommandDispatcher& dispatcher,
               FrameworkCommand framework, QWebEnginePage& page)
    : permissions_(permissions), dispatcher_(dispatcher), framework_(std::move(framework)), page_(page) {
  // Denied names are collected along with allowed ones, so a command that is only denied gets the
  // permission error instead of "not found".
  for (const context::Manifest& manifest : permissions.manifests) {
    for (const context::Permission& permission : manifest.permissions) {
      known_commands_.insert(permission.allow.begin(), permission.allow.end());
      known_commands_.insert(permission.deny.begin(), permission.deny.end());
    }
  }
}

// Queued, so the signal is emitted from the event loop of this object's thread, whichever thread
// the caller is on.
void Bridge::emit_event(const QString& name, const QString& payload) {
  QMetaObject::invokeMethod(
      this, [this, name, payload] { emit pushed(name, payload); }, Qt::QueuedConnection);
}

// A successful answer carries an empty kind; the error word is looked up only on failure.
void Bridge::answer(int id, commands::CommandAnswer answer) {
  const std::string_view word = answer.ok ? std::string_view{} : error_kind_word(answer.kind);
  const QString kind = QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()));
  emit answered(id, answer.ok, QString::fromStdString(answer.body), kind);
}

void Bridge::invoke(int id, const QString& command, const QString& arguments) {
  const std::string name = to_text(command);
  const QUrl page_url = page_.url();
  // Both of the front-end's origins are the application's own origin to the permission check.
  const std::string origin =
      is_app_origin_url(parsed_url(page_url))
          ? std::string(context::kAppOrigin)
          : to_text(page_url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString());
  // A name that no permission list knows is no command at all: it is answered as not found.
  const bool listed = known_commands_.contains(name);
  if (auto allowed = context::check_call(permissions_, name, "main", origin); listed && !allowed) {
    answer(id, {.ok = false, .body = allowed.error().text, .kind = allowed.error().kind});
    return;
  }
  // The binary search needs the dispatched names to be sorted. A "plugin:" command outside that
  // list is answered right here, even while other calls are still waiting.
  const bool dispatched = std::ranges::binary_search(commands::dispatched_framework_commands(), name);
  if (command.startsWith("plugin:") && !dispatched) {
    answer(id, listed ? framework_(command) : command_not_found(name));
    return;
  }
  QPointer<Bridge> self(this);
  commands::CommandCall call{
      .name = name,
      .payload = {.bytes = false, .json = to_text(arguments)},
      .reply =
          [self, id](commands::CommandAnswer reply) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, id, reply = std::move(reply)]() mutable {
                  if (self) self->answer(id, std::move(reply));
                },
                Qt::QueuedConnection);
          },
  };
  // Permission has already been checked by now, so a held call is not checked again when it is
  // released.
  if (waiting_) {
    waiting_->push_back({.id = id, .call = std::move(call)});
    return;
  }
  dispatch(id, std::move(call));
}

void Bridge::open_commands() {
  if (!waiting_) return;
  // The list is moved out and waiting_ cleared before the replay, so a call arriving meanwhile is
  // dispatched directly and cannot grow the vector being walked. A second open_commands finds
  // nothing to do.
  std::vector<WaitingCall> waiting = std::move(*waiting_);
  waiting_.reset();
  for (WaitingCall& each : waiting) dispatch(each.id, std::move(each.call));
}

void Bridge::dispatch(int id, commands::CommandCall call) {
  if (!dispatcher_.dispatch_command(call)) answer(id, command_not_found(call.name));
}

}  // namespace quillet::desktop
