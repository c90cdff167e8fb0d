#pragma once

// The shell's routes over a real scaffold with stand-ins for home and the other subsystems, shared
// by the routes, tray and shortcut tests.

#include "app/shell/shell_routes.h"
#include "core/config/brand_config.h"
#include "core/links/pending_website_download_request.h"
#include "core/tools/ytdlp_update_coordinator.h"
#include "support/await_task.h"
#include "support/temp_dir.h"
#include "widgets/desktop/tray_service.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/home_screen_state.h"
#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTimer>
#include <QCoro/QCoroTask>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace app::shell::shelltest {

using namespace std::chrono_literals;
using core::Brand;

// Opens once; every waiter goes on then.
class ShellTestGate final {
 public:
  // Polls through a 1 ms timer, so the event loop must be running for a waiter to notice the
  // change. If the gate is already open, the loop body is skipped and the coroutine finishes
  // without suspending.
  QCoro::Task<void> wait() {
    while (!open_) co_await QCoro::sleepFor(1ms);
  }
  // Nothing sets the flag back, so a test that needs a second pause needs a second gate.
  void open() { open_ = true; }

 private:
  bool open_ = false;
};

// A home screen that records what the routes asked of it.
class ShellTestHome final : public QWidget, public navigation::HomeScreenState {
 public:
  explicit ShellTestHome(QWidget* parent) : QWidget(parent) {
    auto* box = new QVBoxLayout(this);
    field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("home_link_field"));
    box->addWidget(field);
    box->addStretch(1);
  }
  QCoro::Task<void> setUrlAndStart(QString) override { co_return; }
  QCoro::Task<void> pasteUrlAndStart() override {
    ++pastes;
    co_return;
  }
  void resetDownloadManagerNavigation() override { ++resets; }
  void focusUrl() override { field->setFocus(Qt::OtherFocusReason); }
  void focusSearch() override { ++searches; }
  QCoro::Task<void> checkClipboard() override {
    ++clipboardChecks;
    co_return;
  }
  QCoro::Task<void> showBatchImport(QString) override { co_return; }
  void handleClipboardHistoryItem(const downloads::VideoInfo&) override {}
  // The request is recorded before the gate is awaited, so a test can see which captures have
  // arrived while they are still held. With a closed gate, two overlapping calls raise running to
  // 2 and maxRunning stays at 2 afterwards; if the second call starts only once the first has
  // ended, maxRunning stays at 1.
  QCoro::Task<void> handleCaptureDownloadRequest(work::CaptureDownloadRequest request, core::ProxyRouteSnapshot route) override {
    captures.push_back({request, route});
    ++running;
    maxRunning = std::max(maxRunning, running);
    if (gate) co_await gate->wait();
    --running;
  }
  void selectAllDownloadsTab() override { ++allTabSelections; }
  void handleCapturePlaylistOpen(const QString& url) override { playlists.push_back(url); }
  void handleWebsiteDownloadDeepLink(const core::WebsiteDownloadDeepLinkRequest& request) override {
    websiteLinks.push_back(request);
  }
  void resumePlaylistExecutions() override {}
  QCoro::Task<void> runPlaylistExecution(QString) override { co_return; }

  QLineEdit* field = nullptr;
  std::vector<std::pair<work::CaptureDownloadRequest, core::ProxyRouteSnapshot>> captures;
  std::vector<core::WebsiteDownloadDeepLinkRequest> websiteLinks;
  std::vector<QString> playlists;
  // Not owned. Null lets captures finish at once; a gate set here must outlive every capture still
  // waiting on it.
  ShellTestGate* gate = nullptr;
  int running = 0;
  int maxRunning = 0;
  int pastes = 0;
  int resets = 0;
  int searches = 0;
  int clipboardChecks = 0;
  int allTabSelections = 0;
};

class ShellTestPip final : public DesktopPictureInPicture {
 public:
  bool isActive() const override { return active; }
  // Clears active before completing, so a caller that awaits this and then asks isActive() gets
  // false.
  QCoro::Task<void> requestTerminal() override {
    ++terminalRequests;
    active = false;
    co_return;
  }
  QCoro::Task<void> toggle() override {
    ++toggles;
    co_return;
  }
  bool active = false;
  int terminalRequests = 0;
  int toggles = 0;
};

class ShellTestCaptureWindow final : public CaptureWindow {
 public:
  QCoro::Task<void> hide() override {
    ++hides;
    co_return;
  }
  void setOutputSummary(const QVariantMap& summary) override { summaries.push_back(summary); }
  void setActionFailed(const PopupActionFailed& result) override { failures.push_back(result); }
  int hides = 0;
  std::vector<QVariantMap> summaries;
  std::vector<PopupActionFailed> failures;
};

class ShellTestCoordinator final : public CaptureDownloadCoordinator {
 public:
  // The operation id is recorded whatever the answer, so tried also lists the requests that were
  // turned down.
  QCoro::Task<bool> tryStartDirectDownload(work::CaptureDownloadRequest request, core::ProxyRouteSnapshot) override {
    tried.push_back(request.operationId);
    co_return startsDirectly;
  }
  // Keeps just the sizes of the two lists: going from one download to two is stored as (1, 2).
  void handleDownloadsStateChange(const downloads::DownloadsState& previous, const downloads::DownloadsState& next) override {
    changes.emplace_back(previous.downloads.size(), next.downloads.size());
  }
  // A case-sensitive substring test on the whole link, not a parsed query: "watch?v=a&list=b"
  // matches, and so does "playlist=b".
  bool opensPlaylistPickerFromCapture(const QString& link) const override { return link.contains(QLatin1String("list=")); }
  bool startsDirectly = false;
  std::vector<QString> tried;
  std::vector<std::pair<qsizetype, qsizetype>> changes;
};

class ShellTestPlayers final : public PlayerScreens {
 public:
  void openExpandedPlayer(const downloads::DownloadEntity& download) override { opened.push_back(download.id); }
  std::vector<qint64> opened;
};

class ShellTestMessages final : public MessagesPanelControl {
 public:
  void open() override { ++opens; }
  int opens = 0;
};

class ShellTestConversions final : public ConversionQueueActivity {
 public:
  int activeJobCount() const override { return count; }
  // Stores the count before emitting, so a slot that reads activeJobCount() sees the new value.
  // The signal is emitted even when the value has not changed.
  void set(int value) {
    count = value;
    Q_EMIT activeJobCountChanged();
  }
  int count = 0;
};

// Fields not set here keep the defaults of DownloadEntity.
inline downloads::DownloadEntity shellTestDownload(qint64 id, QString savePath, QString filename,
                                            downloads::DownloadStatus status = downloads::DownloadStatus::completed) {
  downloads::DownloadEntity download;
  download.id = id;
  download.savePath = std::move(savePath);
  download.filename = std::move(filename);
  download.status = status;
  return download;
}

class ShellRoutesTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp at once, and GoogleTest then skips the test body.
    ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
  }
  void TearDown() override {
    // The routes hold a raw pointer to the scaffold, so they go first. Both are reset here instead
    // of being left to the destructor, because members are destroyed in reverse order of
    // declaration: tray_, website_ and the recording vectors would be gone before the routes that
    // point to them.
    routes_.reset();
    scaffold_.reset();
    // Runs the event loop briefly so that work still queued can finish while the fixture's members
    // exist.
    app::testing::runFor(20ms);
  }

  // The scaffold (with the test home unless `withHome` is false) and the routes over it, started.
  void make(bool withHome = true, Brand brand = Brand::tarnu) {
    navigation::AppScaffoldDependencies scaffold;
    scaffold.brand = brand;
    if (withHome) {
      scaffold.createHome = [this](const navigation::HomeScreenHooks&, QWidget* parent) {
        // Without a home this factory is not set and home_ stays null, so such tests must not
        // dereference it.
        home_ = new ShellTestHome(parent);
        return home_;
      };
    }
    if (browserDestination_) scaffold.destinations[navigation::AppDestination::browser] = browserDestination_;
    scaffold.logWarning = [this](const QString& line) { warnings_.push_back(line); };
    scaffold.ytdlpUpdateProgress = std::make_shared<core::YtdlpUpdateProgress>();
    scaffold_ = std::make_unique<navigation::AppScaffold>(std::move(scaffold));
    // Separate from width_, which is what the routes are told: changing width_ does not resize the
    // scaffold.
    scaffold_->resize(1400, 900);

    ShellRoutesDependencies routes;
    routes.scaffold = scaffold_.get();
    routes.window.show = [this]() -> QCoro::Task<void> {
      ++shows_;
      // Thrown inside a coroutine, so the exception reaches whoever awaits the task. The attempt
      // has already been counted in shows_.
      if (failShow_) throw std::runtime_error("no window");
      co_return;
    };
    routes.window.toggle = [this]() -> QCoro::Task<void> {
      ++toggles_;
      co_return;
    };
    routes.window.minimize = [this] { ++minimizes_; };
    routes.window.width = [this] { return width_; };
    routes.downloads.state = [this] { return downloads_; };
    routes.downloads.revalidateFile = [this](qint64 id, const QString&, const QString&) { revalidated_.push_back(id); };
    routes.downloads.showDetail = [this](const downloads::DownloadEntity& download) {
      details_.push_back(download.id);
    };
    routes.downloads.clearBatchSelection = [this] { ++selectionClears_; };
    routes.context.autoClipboardDetection = [this] { return autoClipboard_; };
    routes.context.proxyRoute = [this] { return core::ProxyRouteSnapshot{proxy_}; };
    routes.context.activePreset = [this]() -> std::optional<work::CapturePresetSnapshot> {
      return work::CapturePresetSnapshot{nullptr, manualMode_};
    };
    routes.context.playlistSheetOpenCount = [this] { return playlistSheets_; };
    // While browserAnswers_ is false the && stops early, so the call returns false and is not
    // counted. Once it is true, the first call raises the counter from 0 to 1 and returns true
    // because 1 > 0.
    routes.context.browserFindInPage = [this] { return browserAnswers_ && ++browserFinds_ > 0; };
    routes.context.browserCloseActiveTab = [this] { return browserAnswers_ && ++browserCloses_ > 0; };
    routes.subsystems.capture = capture_;
    routes.subsystems.captureWindow = captureWindow_;
    routes.subsystems.captureCoordinator = coordinator_;
    routes.subsystems.pictureInPicture = pip_;
    // The conversion gives both branches the same pointer type. With realPlayers_ set, the routes
    // do not get players_, so its opened list stays empty.
    routes.subsystems.players = realPlayers_ ? realPlayers_ : std::shared_ptr<PlayerScreens>(players_);
    routes.subsystems.messages = messages_;
    routes.tray.conversions = conversions_;
    routes.tray.lanTransfer = lanTransfer_;
    // Raw pointers to fixture members, here and for the tray service below.
    routes.subsystems.websiteRequests = &website_;
    routes.tray.service = &tray_;
    routes.logWarning = [this](const QString& line) { warnings_.push_back(line); };
    // Copied now, so setting measure_ after make() has no effect; when it is empty the dependency
    // keeps its default.
    if (measure_) routes.tray.measureActiveWork = measure_;
    routes.tray.refreshUpdateReadySurfaces = [this](const core::ActiveWorkActivity& activity) {
      surfaces_.push_back(activity);
    };
    routes_ = std::make_unique<ShellRoutes>(std::move(routes));
    routes_->start();
    // Gives work queued by start() a chance to run before the test goes on.
    app::testing::runFor(20ms);
  }

  int destination() const { return scaffold_->navigation().state(); }
  // Matches the start of a line. The scaffold and the routes log into the same list, so a match
  // does not tell which of them wrote it.
  bool warned(const QString& prefix) const {
    return std::any_of(warnings_.begin(), warnings_.end(), [&](const QString& line) { return line.startsWith(prefix); });
  }

  std::unique_ptr<navigation::AppScaffold> scaffold_;
  std::unique_ptr<ShellRoutes> routes_;
  // Set by the home factory and not owned: the widget belongs to its Qt parent, so do not use this
  // after TearDown has reset the scaffold.
  ShellTestHome* home_ = nullptr;
  std::shared_ptr<CapturePendingRequests> capture_ = std::make_shared<CapturePendingRequests>();
  std::shared_ptr<ShellTestCaptureWindow> captureWindow_ = std::make_shared<ShellTestCaptureWindow>();
  std::shared_ptr<ShellTestCoordinator> coordinator_ = std::make_shared<ShellTestCoordinator>();
  std::shared_ptr<ShellTestPip> pip_ = std::make_shared<ShellTestPip>();
  std::shared_ptr<ShellTestPlayers> players_ = std::make_shared<ShellTestPlayers>();
  // The browser destination's screen, when a test sets it before make().
  navigation::DestinationFactory browserDestination_;
  // The application's own players in place of the stand-in, when a test sets them before make().
  std::shared_ptr<PlayerScreens> realPlayers_;
  std::shared_ptr<ShellTestMessages> messages_ = std::make_shared<ShellTestMessages>();
  std::shared_ptr<ShellTestConversions> conversions_ = std::make_shared<ShellTestConversions>();
  core::PendingWebsiteDownloadRequest website_;
  desktop::TrayService tray_;
  // Must be set before make(), like lanTransfer_ below.
  std::function<QCoro::Task<core::Result<core::ActiveWorkActivity>>()> measure_;
  library::LanTransferProviders* lanTransfer_ = nullptr;
  downloads::DownloadsState downloads_;
  // Read on each call, as are the proxy, the flags and the downloads state below, so changes made
  // after make() reach the routes. An empty optional reports no width.
  std::optional<int> width_ = 1300;
  std::optional<QString> proxy_;
  bool manualMode_ = false;
  bool autoClipboard_ = true;
  bool failShow_ = false;
  bool browserAnswers_ = false;
  int playlistSheets_ = 0;
  int shows_ = 0;
  int toggles_ = 0;
  int minimizes_ = 0;
  int selectionClears_ = 0;
  int browserFinds_ = 0;
  int browserCloses_ = 0;
  std::vector<qint64> revalidated_;
  std::vector<qint64> details_;
  std::vector<QString> warnings_;
  std::vector<core::ActiveWorkActivity> surfaces_;
};

}  // namespace app::shell::shelltest
