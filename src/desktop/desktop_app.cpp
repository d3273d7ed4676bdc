#include "desktop/desktop_app.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtCore/QtGlobal>
#include <QtGui/QAction>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QIcon>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtQuick/QQuickWindow>
#include <QtQuick/QSGRendererInterface>
#include <QtWebChannel/QWebChannel>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineScript>
#include <QtWebEngineCore/QWebEngineScriptCollection>
#include <QtWebEngineCore/QWebEngineSettings>
#include <QtWebEngineCore/QWebEngineUrlScheme>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QSystemTrayIcon>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/application_services.h"
#include "app/source_registrations.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "commands/blocking_pool.h"
#include "commands/dispatch_command.h"
#include "context/context.h"
#include "desktop/desktop_shell.h"
#include "desktop/file_dialogs.h"
#include "desktop/origin_check.h"
#include "desktop/tray_texts.h"
#include "desktop/window_placement.h"
#include "engine/engine.h"
#include "engine/schedule_services.h"
#include "json/record.h"
#include "platform/data_protection.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/named_event.h"
#include "platform/process_identity.h"
#include "platform/socket_folder.h"
#include "platform/state_file.h"
#include "platform/system_paths.h"

namespace quillet::desktop {
namespace {

constexpr std::string_view kMainLabel = "main";
constexpr std::string_view kBackgroundMarker = "background-mode-disabled";
constexpr std::string_view kNoticeMarker = "tray-notice-seen";
constexpr std::string_view kTrayOpen = "tray-open";
constexpr std::string_view kTrayBackground = "tray-background";
constexpr std::string_view kTrayExit = "tray-exit";
constexpr std::string_view kInstanceSocket = "desktop.sock";
constexpr std::string_view kMissingWindowText = "Missing main window configuration";
// The page's application-update card follows a download through these events.
constexpr std::string_view kUpdateDownloadEvent = "update-download";
// The stand-in for Windows' per-user data protection keeps its key beside the application's data.
constexpr std::string_view kProtectionKeyFile = "data-protection.key";
constexpr std::string_view kNoTrayText =
    "The desktop offers no notification area, so Quillet Driver has no tray icon and closing its window ends it.";
constexpr std::string_view kNoDisplayText =
    "Quillet Driver needs a graphical desktop for its window. Run it inside a desktop session, or under xvfb-run for "
    "a virtual display; the console diagnostics (--scan and the others) work without one.";
constexpr int kSecondStartWaitMilliseconds = 2'000;
constexpr std::string_view kRestartFailedText = "Quillet Driver ended but could not start again. Start it once more.";
// Test builds only: the DevTools endpoint that lets a test drive the page, on the loopback address.
constexpr std::string_view kRemoteDebuggingVariable = "QTWEBENGINE_REMOTE_DEBUGGING";
constexpr std::string_view kLoopbackPrefix = "127.0.0.1:";
constexpr int kTrayIconPixels = 32;
constexpr std::string_view kChromiumFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr std::string_view kNoZygoteFlag = "--no-zygote";
constexpr std::string_view kXcbGlVariable = "QT_XCB_GL_INTEGRATION";
// Set (to anything), Qt's and the web engine's own diagnostics reach the terminal.
constexpr std::string_view kEngineDiagnosticsVariable = "QUILLET_WEB_ENGINE_DIAGNOSTICS";

QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The folder of one per-user known folder that belongs to this application.
Result<std::filesystem::path> data_folder(Result<std::filesystem::path> known_folder) {
  if (!known_folder) return std::unexpected(std::move(known_folder.error()));
  return *known_folder / context::configuration().identifier;
}

void show_startup_failure(const Error& error) {
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(kStartupFailurePrefix.size()), kStartupFailurePrefix.data(),
               error.text.c_str());
  std::fflush(stderr);
  QMessageBox::critical(nullptr, qt_text(kStartupFailureCaption),
                        QString::fromStdString(startup_failure_message(error.text)));
}

// Not modal, and gone when dismissed: the notice never holds up the window's thread.
void show_tray_notice(std::string_view title, std::string_view body) {
  auto* notice = new QMessageBox(QMessageBox::Information, qt_text(title), qt_text(body), QMessageBox::Ok);
  notice->setAttribute(Qt::WA_DeleteOnClose);
  notice->show();
}

// The window-less tray icon's picture when the configuration names none: the product's initial.
QIcon tray_icon() {
  QPixmap picture(kTrayIconPixels, kTrayIconPixels);
  picture.fill(QColor(21, 23, 24));
  QPainter painter(&picture);
  painter.setPen(QColor(240, 240, 240));
  QFont font = painter.font();
  font.setPixelSize(kTrayIconPixels * 3 / 4);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(picture.rect(), Qt::AlignCenter, "Q");
  return QIcon(picture);
}

// The page's event target as the engine's first-finding notice reaches it: the notice holds it
// only weakly, so a notice after shutdown has begun finds nothing and does nothing.
struct FindingWindow {
  std::atomic<Bridge*> bridge = nullptr;
};

void emit_update_download(const std::weak_ptr<FindingWindow>& window, const std::string& payload) {
  const std::shared_ptr<FindingWindow> target = window.lock();
  if (Bridge* bridge = target ? target->bridge.load() : nullptr) {
    bridge->emit_event(qt_text(kUpdateDownloadEvent), QString::fromStdString(payload));
  }
}

void emit_scan_first_finding(const std::weak_ptr<FindingWindow>& window) {
  const std::shared_ptr<FindingWindow> target = window.lock();
  if (Bridge* bridge = target ? target->bridge.load() : nullptr) bridge->emit_event("scan-first-finding", "null");
}

// Called by the engine once per search, on the thread of the search.
struct FirstFindingNotifier {
  std::weak_ptr<FindingWindow> window;
  void operator()() const { emit_scan_first_finding(window); }
};

struct BackgroundState {
  QAction* open = nullptr;
  QAction* background = nullptr;
  QAction* exit = nullptr;
  std::mutex language_mutex;
  std::string language = "en";
  bool enabled = true;
  std::atomic<bool> notice_shown{false};
  std::filesystem::path roaming_folder;
};

// Everything the running application holds, in the order it is built and the reverse order it
// goes. First the pool ends (answering the calls that never started), then the engine, whose end
// joins the schedule thread: both while the window they may still notify is there.
class DesktopApp {
 public:
  DesktopApp(const context::ApplicationContext& context, std::atomic<bool>& startup_failed)
      : context_(context), startup_failed_(startup_failed) {}
  ~DesktopApp() {
    if (engine_opener_.joinable()) engine_opener_.join();
    // An operation still running, the window's or the schedule's, would hold up the exit while
    // the pool and the schedule thread are joined: it is asked to stop at its next check.
    if (const std::shared_ptr<engine::Engine> engine = state_.engine()) engine->request_cancel();
    file_dialogs_.close();
    pool_.reset();
    state_.manage_engine(nullptr);
  }

  void setup_app();
  void on_second_instance();
  // Set when the page asked for the application to start again once it has ended. Once the update
  // installer runs, the installer starts the new version itself: this one must not come back.
  bool restart_requested() const { return restart_requested_ && !installer_started_.load(); }
  void reopen_main_window();

 private:
  void finish_setup();
  Result<void> open_engine();
  Result<void> create_main_window();
  void restore_main_window_placement();
  void save_main_window_placement();
  Result<void> create_tray();
  bool handle_window_event(WindowEvent event);
  bool handle_main_window_close();
  void handle_tray_menu_event(const std::filesystem::path& marker, std::string_view id);
  void handle_tray_icon_event(QSystemTrayIcon::ActivationReason reason);
  void toggle_background_mode(const std::filesystem::path& marker);
  void relabel_tray_menu(std::string_view language);
  commands::CommandAnswer framework_command(const QString& command);
  void fail_setup(const Error& error);
  // Called from the updater's worker thread once the update installer has started.
  void end_for_installer();

  const context::ApplicationContext& context_;
  std::atomic<bool>& startup_failed_;
  base::SystemWallClock wall_clock_;
  base::SystemMonotonicClock monotonic_clock_;
  QtFileDialogs file_dialogs_;
  // Everything the commands and the schedule reach, every source's operations among them.
  app::ApplicationServices services_{file_dialogs_};
  std::unique_ptr<platform::DataProtection> protection_;
  engine::InterruptibleWaiter schedule_waiter_;
  commands::ManagedState state_;
  std::filesystem::path local_folder_;
  bool restart_requested_ = false;
  std::atomic<bool> installer_started_ = false;
  std::unique_ptr<commands::CommandDispatcher> dispatcher_;
  std::unique_ptr<QWebChannel> channel_;
  std::unique_ptr<Bridge> bridge_;
  // Goes before the channel and the bridge it uses, taking its page with it.
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<PlacementState> placement_;
  std::unique_ptr<BackgroundState> background_;
  std::unique_ptr<QMenu> tray_menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::shared_ptr<FindingWindow> finding_window_;
  std::unique_ptr<commands::BlockingPool> pool_ = std::make_unique<commands::BlockingPool>();
  // The engine's state loads on its own thread while the web view starts; the rest of the set-up
  // waits for it on the window's thread, through the receiver, which drops it if the application
  // goes first.
  std::optional<Result<std::shared_ptr<engine::Engine>>> opened_engine_;
  Result<void> window_created_;
  // A second start before then finds no window to bring back yet.
  bool setup_finished_ = false;
  QObject setup_receiver_;
  std::jthread engine_opener_;
};

void DesktopApp::fail_setup(const Error& error) {
  startup_failed_.store(true);
  show_startup_failure(error);
  QCoreApplication::exit(1);
}

void DesktopApp::end_for_installer() {
  installer_started_.store(true);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void DesktopApp::setup_app() {
  auto local = data_folder(platform::local_app_data_directory());
  if (!local) return fail_setup(local.error());
  local_folder_ = *local;
  auto user = platform::current_user_sid();
  if (!user) return fail_setup(user.error());
  protection_ = platform::user_data_protection(local_folder_ / kProtectionKeyFile);
  finding_window_ = std::make_shared<FindingWindow>();
  services_.make_updater(
      local_folder_,
      [window = std::weak_ptr<FindingWindow>(finding_window_)](std::string payload) {
        emit_update_download(window, payload);
      },
      [this] { end_for_installer(); });
  dispatcher_ =
      std::make_unique<commands::CommandDispatcher>(state_, *pool_, services_.command_services(*protection_, *user),
                                                    [this](std::string_view language) { relabel_tray_menu(language); });
  engine_opener_ = std::jthread([this] {
    opened_engine_ =
        engine::load_engine_state(local_folder_, wall_clock_, base::system_uuid_source(), services_.probe());
    QMetaObject::invokeMethod(
        &setup_receiver_, [this] { finish_setup(); }, Qt::QueuedConnection);
  });
  // The page loads hidden meanwhile: the window shows only once the engine is open, so that an
  // engine that cannot open still ends the start with no window, as the failure report says.
  window_created_ = create_main_window();
}

void DesktopApp::finish_setup() {
  engine_opener_.join();
  if (auto opened = open_engine(); !opened) return fail_setup(opened.error());
  if (!window_created_) return fail_setup(window_created_.error());
  restore_main_window_placement();
  window_->show();
  setup_finished_ = true;
  if (auto tray = create_tray(); !tray) return fail_setup(tray.error());
  engine::start_schedule_thread(state_.engine(), services_.schedule_runner(), schedule_waiter_);
  bridge_->open_commands();
}

Result<void> DesktopApp::open_engine() {
  Result<std::shared_ptr<engine::Engine>> engine = std::move(*opened_engine_);
  if (!engine) return std::unexpected(std::move(engine.error()));
  (*engine)->first_finding_notifier = FirstFindingNotifier{finding_window_};
  state_.manage_engine(std::move(*engine));
  return {};
}

Result<void> DesktopApp::create_main_window() {
  const auto& windows = context_.configuration->windows;
  if (windows.empty()) return fail(std::string(kMissingWindowText));
  const context::WindowConfig& config = windows.front();

  auto* profile = new QWebEngineProfile(qt_text(context_.configuration->identifier), qApp);
  profile->setPersistentStoragePath(QString::fromStdString((local_folder_ / "webview").string()));
  // Every page is embedded and served by the scheme handler: a disk cache would only be made
  // at each start, never read.
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->installUrlSchemeHandler(QByteArray(kAppScheme.data(), static_cast<qsizetype>(kAppScheme.size())),
                                   new AssetSchemeHandler(*context_.assets, profile));

  // The channel's client, the host marker and the commands this build has go in before any script
  // of the page runs; scripts the shell injects are not the page's, so its policy does not apply
  // to them. The page asks for no command outside that list.
  QFile client(":/qtwebchannel/qwebchannel.js");
  if (!client.open(QIODevice::ReadOnly)) return fail("The web channel's client script is missing from Qt.");
  QWebEngineScript script;
  script.setName("quillet-host");
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  std::vector<std::string> built;
  for (std::string_view name : dispatcher_->built_command_names()) built.emplace_back(name);
  script.setSourceCode(QString::fromUtf8(client.readAll()) + "\nglobalThis.__QUILLET_HOST__ = true;\n" +
                       "globalThis.__QUILLET_COMMANDS__ = Object.freeze(" + qt_text(json::write(built)) + ");\n");
  profile->scripts()->insert(script);

  window_ = std::make_unique<MainWindow>([this](WindowEvent event) { return handle_window_event(event); });
  auto* page = new AppPage(profile, window_.get());
  const context::Rgba background = config.background_color;
  page->setBackgroundColor(QColor(background.red, background.green, background.blue, background.alpha));
  window_->setPage(page);
  window_->setWindowTitle(qt_text(config.title));
  window_->setMinimumSize(config.min_size.width, config.min_size.height);
  window_->resize(config.size.width, config.size.height);
  if (!config.decorations) window_->setWindowFlag(Qt::FramelessWindowHint);
  window_->setWindowIcon(tray_icon());

  bridge_ = std::make_unique<Bridge>(
      context_.permissions, *dispatcher_, [this](const QString& command) { return framework_command(command); }, *page);
  finding_window_->bridge.store(bridge_.get());
  channel_ = std::make_unique<QWebChannel>();
  channel_->registerObject("bridge", bridge_.get());
  page->setWebChannel(channel_.get());
  page->load(
      QUrl(qt_text(std::string(kAppScheme) + "://" + std::string(kAppSchemeHost) + "/" + std::string(config.url))));
  return {};
}

commands::CommandAnswer DesktopApp::framework_command(const QString& command) {
  const commands::CommandAnswer done{.ok = true, .body = "null"};
  if (command == "plugin:event|listen" || command == "plugin:event|unlisten") return done;
  if (command == "plugin:window|minimize") {
    window_->showMinimized();
    return done;
  }
  if (command == "plugin:window|toggle_maximize" || command == "plugin:window|internal_toggle_maximize") {
    window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
    return done;
  }
  if (command == "plugin:window|close") {
    // After the answer, so that a close that ends the application still answers the page.
    QTimer::singleShot(0, window_.get(), [this] { window_->close(); });
    return done;
  }
  if (command == "plugin:window|start_dragging") {
    if (QWindow* handle = window_->windowHandle()) handle->startSystemMove();
    return done;
  }
  if (command == "plugin:process|restart") {
    // The new instance starts only once this one has ended and let go of its instance lock and
    // its second-start socket; started earlier, it would hand itself over to this one and end.
    restart_requested_ = true;
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    return done;
  }
  if (command == "plugin:app|version") {
    return {.ok = true, .body = "\"" + std::string(context_.configuration->version) + "\""};
  }
  return {.ok = false, .body = commands::not_built_text(command.toStdString()), .kind = ErrorKind::unavailable};
}

std::optional<WorkArea> read_work_area() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  // Qt gives logical pixels already.
  const QRect area = screen->availableGeometry();
  return WorkArea{.left = static_cast<double>(area.left()),
                  .top = static_cast<double>(area.top()),
                  .width = static_cast<double>(area.width()),
                  .height = static_cast<double>(area.height())};
}

void DesktopApp::restore_main_window_placement() {
  const std::optional<WorkArea> area = read_work_area();
  if (!area) return;
  const std::optional<Placement> saved = load_window_placement(local_folder_);
  if (saved && placement_fits_work_area(*saved, *area)) {
    window_->resize(static_cast<int>(saved->w), static_cast<int>(saved->h));
    window_->move(static_cast<int>(saved->x), static_cast<int>(saved->y));
  } else {
    const WindowSize size = default_window_size(area->width, area->height);
    window_->resize(static_cast<int>(size.width), static_cast<int>(size.height));
    window_->move(static_cast<int>(area->left + (area->width - size.width) / 2),
                  static_cast<int>(area->top + (area->height - size.height) / 2));
  }
  placement_ = std::make_unique<PlacementState>(local_folder_, monotonic_clock_);
}

void DesktopApp::save_main_window_placement() {
  if (!placement_ || !window_ || !window_->isVisible()) return;
  if (window_->isMaximized() || window_->isMinimized() || window_->isFullScreen()) return;
  const QRect frame = window_->frameGeometry();
  (void)placement_->save({.w = static_cast<double>(window_->width()),
                          .h = static_cast<double>(window_->height()),
                          .x = static_cast<double>(frame.x()),
                          .y = static_cast<double>(frame.y())},
                         read_work_area());
}

Result<void> DesktopApp::create_tray() {
  auto roaming = data_folder(platform::roaming_app_data_directory());
  if (!roaming) return std::unexpected(std::move(roaming.error()));
  background_ = std::make_unique<BackgroundState>();
  background_->roaming_folder = *roaming;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Without a tray a hidden window could never come back: closing it ends the application.
    background_->enabled = false;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kNoTrayText.size()), kNoTrayText.data());
    return {};
  }
  auto disabled = platform::state_file_present(*roaming / kBackgroundMarker);
  if (!disabled) return std::unexpected(std::move(disabled.error()));
  background_->enabled = !*disabled;
  auto seen = platform::state_file_present(*roaming / kNoticeMarker);
  background_->notice_shown.store(seen && *seen);

  const TrayTexts texts = tray_menu_texts("en");
  tray_menu_ = std::make_unique<QMenu>();
  background_->open = tray_menu_->addAction(qt_text(texts.open));
  background_->background = tray_menu_->addAction(qt_text(texts.background));
  background_->background->setCheckable(true);
  background_->background->setChecked(background_->enabled);
  background_->exit = tray_menu_->addAction(qt_text(texts.exit));
  const std::filesystem::path marker = *roaming / kBackgroundMarker;
  for (auto [item, id] : {std::pair{background_->open, kTrayOpen}, std::pair{background_->background, kTrayBackground},
                          std::pair{background_->exit, kTrayExit}}) {
    item->setObjectName(qt_text(id));
    QObject::connect(item, &QAction::triggered, [this, marker, id] { handle_tray_menu_event(marker, id); });
  }

  tray_ = std::make_unique<QSystemTrayIcon>(tray_icon());
  tray_->setToolTip("Quillet Driver");
  tray_->setContextMenu(tray_menu_.get());
  QObject::connect(tray_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) { handle_tray_icon_event(reason); });
  tray_->show();
  return {};
}

bool DesktopApp::handle_window_event(WindowEvent event) {
  if (event == WindowEvent::close_requested) return handle_main_window_close();
  save_main_window_placement();
  return false;
}

bool DesktopApp::handle_main_window_close() {
  if (!background_ || !background_->enabled) return false;
  window_->hide();
  if (background_->notice_shown.exchange(true)) return true;
  std::string language;
  {
    const std::lock_guard lock(background_->language_mutex);
    language = background_->language;
  }
  const TrayTexts texts = tray_menu_texts(language);
  show_tray_notice(texts.title, texts.body);
  // A notice whose marker could not be written shows again at the next start.
  (void)platform::write_state_file(background_->roaming_folder, kNoticeMarker, "seen", true);
  return true;
}

void DesktopApp::handle_tray_menu_event(const std::filesystem::path& marker, std::string_view id) {
  if (id == kTrayOpen) {
    reopen_main_window();
  } else if (id == kTrayExit) {
    QCoreApplication::exit(0);
  } else if (id == kTrayBackground) {
    toggle_background_mode(marker);
  }
}

// Only a left click, reported when the button is released, brings the window back.
void DesktopApp::handle_tray_icon_event(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) reopen_main_window();
}

void DesktopApp::toggle_background_mode(const std::filesystem::path& marker) {
  if (background_->enabled) {
    if (platform::write_state_file(marker.parent_path(), kBackgroundMarker, "disabled", true)) {
      background_->enabled = false;
    }
  } else {
    if (platform::delete_file(marker)) background_->enabled = true;
  }
  // Also takes back the mark of a toggle that could not be saved.
  background_->background->setChecked(background_->enabled);
}

void DesktopApp::relabel_tray_menu(std::string_view language) {
  if (!background_) return;
  const TrayTexts texts = tray_menu_texts(language);
  if (background_->open != nullptr) {
    background_->open->setText(qt_text(texts.open));
    background_->background->setText(qt_text(texts.background));
    background_->exit->setText(qt_text(texts.exit));
  }
  const std::lock_guard lock(background_->language_mutex);
  background_->language = std::string(language);
}

// What a second start sends is not read: it only asks for the window.
void DesktopApp::on_second_instance() { reopen_main_window(); }

void DesktopApp::reopen_main_window() {
  if (!window_ || !setup_finished_) return;
  const bool was_hidden = !window_->isVisible();
  window_->show();
  window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->raise();
  window_->activateWindow();
  if (was_hidden && window_->isVisible() && bridge_) bridge_->emit_event("app-reopened", "null");
}

// The remote debugging switch stays only in test builds, and only on the loopback address.
void keep_remote_debugging_for_tests() {
  const std::optional<std::string> value = platform::environment_variable(kRemoteDebuggingVariable);
#ifdef QUILLET_DESKTOP_TEST_BUILD
  if (value && value->starts_with(kLoopbackPrefix)) return;
#endif
  if (value) qunsetenv(kRemoteDebuggingVariable.data());
}

// This program writes nothing through Qt's log; what arrives there is Qt's and the web engine's
// account of their own start (some 26 lines each time, the last "No suitable graphics backend
// found", which reads like an error although the window draws in software by choice). Only a
// critical or fatal message still reaches the terminal, unless all of them were asked for.
void quiet_engine_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtCriticalMsg && type != QtFatalMsg) return;
  std::fprintf(stderr, "%s\n", qUtf8Printable(qFormatLogMessage(type, context, text)));
}

void quiet_engine_diagnostics() {
  if (!platform::environment_variable(kEngineDiagnosticsVariable)) qInstallMessageHandler(quiet_engine_message);
}

bool has_display() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

}  // namespace

std::string startup_failure_message(std::string_view error) {
  return std::string(kStartupFailureHeading) + "\n\n" +
         std::string(base::cut_at_scalar_values(error, kStartupFailureBoxCharacters));
}

int run_desktop_app(int argc, char** argv) {
  quiet_engine_diagnostics();
  std::atomic<bool> startup_failed{false};
  if (!has_display()) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kNoDisplayText.size()), kNoDisplayText.data());
    return 1;
  }
  // The web view's sandbox cannot start under root; anywhere else it stays on.
  if (platform::process_is_superuser()) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Unsandboxed, the zygote serves no purpose for the window's one renderer, yet its two
    // processes start before the first page can load.
    QByteArray flags = qgetenv(kChromiumFlagsVariable.data());
    if (!flags.isEmpty()) flags += ' ';
    qputenv(kChromiumFlagsVariable.data(),
            flags + QByteArray(kNoZygoteFlag.data(), static_cast<qsizetype>(kNoZygoteFlag.size())));
  }
  // The window shows one still page that needs no GPU; drawn in software, neither Qt nor the web
  // engine sets up OpenGL, which under a software GL cost more of the start than the page itself.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // Nothing else of the window draws with OpenGL either, so the X platform does not load it.
  if (!qEnvironmentVariableIsSet(kXcbGlVariable.data())) qputenv(kXcbGlVariable.data(), "none");
  keep_remote_debugging_for_tests();

  QWebEngineUrlScheme scheme(QByteArray(kAppScheme.data(), static_cast<qsizetype>(kAppScheme.size())));
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);

  auto context = context::build_context_on_own_thread(context::embedded_assets(), app::source_command_names());
  QApplication application(argc, argv);
  if (!context) {
    show_startup_failure(context.error());
    return 1;
  }

  // One instance per user: a second start hands over to the first, before any engine is opened.
  auto local = data_folder(platform::local_app_data_directory());
  if (!local) {
    show_startup_failure(local.error());
    return 1;
  }
  // A folder that cannot be made is reported by the hold just after.
  static_cast<void>(platform::create_folders(*local));
  auto socket_folder = platform::SocketFolder::hold(*local);
  if (!socket_folder) {
    show_startup_failure(with_context("Cannot prepare the check for a running instance: ", socket_folder.error()));
    return 1;
  }
  const QString socket_path = QString::fromStdString(socket_folder->path_of(kInstanceSocket).string());
  {
    QLocalSocket running;
    running.connectToServer(socket_path);
    if (running.waitForConnected(kSecondStartWaitMilliseconds)) {
      running.write("reopen\n");
      running.waitForBytesWritten(kSecondStartWaitMilliseconds);
      running.disconnectFromServer();
      return 0;
    }
  }
  // The folder is the user's own, so the socket needs no access rule of its own.
  QLocalServer instance_server;
  QLocalServer::removeServer(socket_path);
  if (!instance_server.listen(socket_path)) {
    show_startup_failure(fail("Cannot wait for a second start in " + local->string() + ": " +
                              instance_server.errorString().toStdString())
                             .error());
    return 1;
  }

  int code = 0;
  bool restart = false;
  {
    DesktopApp desktop(*context, startup_failed);
    QObject::connect(&instance_server, &QLocalServer::newConnection, [&] {
      while (QLocalSocket* second = instance_server.nextPendingConnection()) {
        QObject::connect(second, &QLocalSocket::disconnected, second, &QObject::deleteLater);
        desktop.on_second_instance();
      }
    });
    QTimer::singleShot(0, [&] { desktop.setup_app(); });
    code = application.exec();
    restart = desktop.restart_requested();
    // No second start may reach the application once it is gone.
    instance_server.close();
  }
  if (startup_failed.load()) return 1;
  if (restart && code == 0) {
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(), {})) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(kRestartFailedText.size()), kRestartFailedText.data());
      return 1;
    }
  }
  return code;
}

}  // namespace quillet::desktop
