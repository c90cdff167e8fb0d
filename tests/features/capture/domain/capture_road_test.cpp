// Floating capture on a real X server: copies by another client (xclip) travel through the host's
// clipboard watch, the monitor and the capture service to the popup's channel, where a stand-in
// plays the popup (and, in the last suites, the popup's own screen, clicked from outside); its
// calls come back as side effects carried out by the main window's handlers. Notices go to a
// stand-in notification server.

#include "app/host/child_window_registry.h"
#include "app/host/desktop/clipboard_monitor_plugin.h"
#include "app/host/desktop/desktop_channels.h"
#include "app/host/desktop/stand_in_notification_server.h"
#include "app/host/main_window.h"
#include "app/shell/route_interfaces.h"
#include "app/di/app_container.h"
#include "app/wiring/capture_download_coordinator.h"
#include "app/wiring/capture_runtime.h"
#include "app/wiring/download_starter_ports.h"
#include "core/config/brand_config.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/tools/binary_manager.h"
#include "core/desktop/host_channel.h"
#include "core/desktop/notification_service.h"
#include "core/process/one_shot.h"
#include "core/process/process_work_admission_gate.h"
#include "features/capture/domain/capture_lifecycle.h"
#include "features/capture/domain/capture_preferences.h"
#include "features/capture/domain/capture_requests.h"
#include "features/capture/domain/capture_service.h"
#include "features/capture/ui/popup/popup_controller.h"
#include "features/capture/ui/popup/popup_screen.h"
#include "features/capture/ui/popup_placement.h"
#include "features/clipboard/public/clipboard_monitor.h"
#include "features/intake/public/capture_popup.h"
#include "features/downloads/data/download_repository_impl.h"
#include "features/downloads/public/queue/downloads_notifier.h"
#include "features/downloads/public/queue/downloads_queue_services.h"
#include "features/downloads/records/download_entity.h"
#include "features/settings/public/ui/settings_notifier.h"
#include "features/settings/settings_test_support.h"
#include "features/intake/road_test_support.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/processes.h"
#include "support/quiet_stand_ins.h"
#include "support/temp_dir.h"
#include "l10n/app_localizations.h"
#include "widgets/desktop/window_service.h"

#include <QCoro/QCoroTask>
#include <QtCore/QElapsedTimer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace app::capture {
namespace {

using namespace std::chrono_literals;
using settings::testing::finish;

void copyWithXclip(const QString& text) {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
  ASSERT_TRUE(xclip.waitForStarted(10000));
  xclip.write(text.toUtf8());
  xclip.closeWriteChannel();
  ASSERT_TRUE(xclip.waitForFinished(10000));
  ASSERT_EQ(xclip.exitCode(), 0);
}

// The popup's side of the channel: answers as a mounted popup does and notes every command.
struct PopupStandIn {
  QPointer<desktop::MethodChannel> channel;
  QList<QPair<QString, QVariant>> commands;
  // "isPopupReady" calls answered with nothing, as a popup whose screen is still mounting does.
  int unreadyAnswers = 0;

  void attach(desktop::MethodChannel& on) {
    channel = &on;
    on.setHostHandler([this](const QString& method, const QVariant& arguments, desktop::MethodResult result) {
      commands.append({method, arguments});
      if (method == QLatin1String("isPopupReady") && unreadyAnswers > 0) {
        --unreadyAnswers;
        result(desktop::MethodReply::success());
        return;
      }
      result(desktop::MethodReply::success(method == QLatin1String("isPopupReady") ? QVariant(true) : QVariant()));
    });
    on.invokeOnLibrary(QStringLiteral("popupReady"));
  }
  int count(const char* method) const {
    return static_cast<int>(std::count_if(commands.begin(), commands.end(),
                                          [&](const auto& c) { return c.first == QLatin1String(method); }));
  }
  QVariantMap last(const char* method) const {
    for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
      if (it->first == QLatin1String(method)) return it->second.toMap();
    }
    return {};
  }
  void send(const QString& method, const QVariantMap& arguments) { channel->invokeOnLibrary(method, arguments); }
};

// One desktop for the suite: the main window with its channels, the child windows, the clipboard
// watch and a notification server, and a capture runtime over a real preference file.
struct CaptureDesktop {
  testing::TempDir dir;
  host::MainWindow mainWindow;
  desktop::HostMessenger messenger;
  host::ChildWindowRegistry registry{&mainWindow};
  std::unique_ptr<clipboard::NativeClipboardSource> source;
  std::unique_ptr<clipboard::ClipboardMonitorService> monitor;
  testing::StandInNotificationServer notices;
  desktop::NotificationService notifications;
  shell::CapturePendingRequests pending;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  std::shared_ptr<settings::testing::ScriptedDisk> disk = std::make_shared<settings::testing::ScriptedDisk>();
  std::unique_ptr<CaptureRuntime> runtime;
  PopupStandIn popup;
  // The popup's own screen instead of the stand-in.
  bool realPopup = false;
  // Jumps on top of the real time: the cooldowns and snoozes without waiting minutes.
  qint64 skewSeconds = 0;
  QList<QString> resolved;
  // Every clipboard text the monitor saw, and the dedup notices the service gave.
  QStringList texts;
  int dedupNotices = 0;

  CaptureDesktop() {
    mainWindow.setChildChannelRegistrant(&desktop::registerChildWindowChannels);
    desktop::registerMainWindowChannels(messenger, mainWindow);
    QObject::connect(&registry, &host::ChildWindowRegistry::windowCreated,
                     [this](qint64 id, QWidget*, const QString&) {
                       if (!realPopup) popup.attach(*registry.channel(id, floatingCaptureChannel()));
                     });
    source = std::make_unique<clipboard::NativeClipboardSource>(
        &messenger.channel(desktop::ClipboardMonitorPlugin::methodChannelName()),
        &messenger.channel(desktop::ClipboardMonitorPlugin::eventChannelName()));
    monitor = std::make_unique<clipboard::ClipboardMonitorService>(source.get(), [this] { return now(); });
    QObject::connect(monitor.get(), &clipboard::ClipboardMonitorService::textChanged,
                     [this](const QString& text) { texts.append(text); });
    finish(notifications.initialize(nullptr));
    openRuntime();
  }
  ~CaptureDesktop() {
    if (runtime) finish(runtime->dispose());
    QGuiApplication::clipboard()->setText(QStringLiteral("end"));
  }

  QDateTime now() const { return QDateTime::currentDateTime().addSecs(skewSeconds); }

  void useRealPopup() {
    realPopup = true;
    attachCapturePopups(registry, preferences);
  }

  // A runtime as start-up builds it, over the preference file (opened afresh, as after a restart).
  void openRuntime() {
    if (runtime) finish(runtime->dispose());
    runtime.reset();
    preferences = settings::testing::openStore(dir.filePath(QStringLiteral("preferences.json")), disk);
    CaptureRuntime::Inputs inputs;
    inputs.monitor = monitor.get();
    inputs.resolvePreview = [this](QString url) -> QCoro::Task<downloads::VideoPreview> {
      resolved.append(url);
      downloads::VideoPreview preview;
      preview.rawUrl = url;
      preview.urlType = downloads::UrlType::video;
      preview.title = QStringLiteral("Loopback clip");
      preview.hasFetchedMetadata = true;
      co_return preview;
    };
    inputs.preferences = preferences;
    inputs.childWindows = &registry;
    inputs.mainWindow = &mainWindow;
    inputs.focusQuery = [this]() -> QCoro::Task<bool> { co_return mainWindow.isActiveWindow(); };
    inputs.clock = [this] { return now(); };
    inputs.localeCode = QStringLiteral("de");
    MainWindowCaptureInputs handlers;
    handlers.pending = &pending;
    handlers.showMainWindow = []() -> QCoro::Task<void> { co_return; };
    desktop::NotificationService* service = &notifications;
    handlers.notify = [service](QString title, QString body) { return service->show(std::move(title), std::move(body)); };
    runtime = std::make_unique<CaptureRuntime>(std::move(inputs));
    FloatingWindow* window = &runtime->floatingWindow();
    runtime->useHandlers(mainWindowCaptureHandlers(std::move(handlers), [window] { return window; }));
    QObject::connect(&runtime->service(), &CaptureService::sideEffect, [this](const CaptureSideEffect& effect) {
      if (std::holds_alternative<NotifyUrlDeduplicated>(effect)) ++dedupNotices;
    });
  }

  // Copies the text and waits until the monitor has seen it and capture has done with it.
  bool copyAndSettle(const QString& text) {
    const qsizetype seen = texts.count(text);
    copyWithXclip(text);
    return testing::runUntil([&] { return texts.count(text) > seen && runtime->service().queuedCount() == 0; }, 60s);
  }
};

// openbox on the test's X server for the suites that want a window manager.
class WindowManager {
 public:
  WindowManager() {
    marker_ = std::make_unique<QTemporaryDir>();
    const QString started = marker_->filePath(QStringLiteral("started"));
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                                              QStringLiteral("touch ") + started});
    running_ = process_.waitForStarted() && testing::runUntil([&] { return QFileInfo::exists(started); }, 30s);
  }
  ~WindowManager() {
    process_.terminate();
    process_.waitForFinished(10000);
  }
  bool running() const { return running_; }

 private:
  std::unique_ptr<QTemporaryDir> marker_;
  QProcess process_;
  bool running_ = false;
};

template <bool kWindowManager>
class CaptureRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (kWindowManager) manager_ = new WindowManager;
    desktop_ = new CaptureDesktop;
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
    delete manager_;
    manager_ = nullptr;
  }
  void SetUp() override {
    if (kWindowManager) ASSERT_TRUE(manager_->running());
    ASSERT_TRUE(d().notices.registered());
    finish(d().runtime->bootFromPreferences());
    ASSERT_TRUE(d().runtime->lifecycle().isRunning());
  }
  void TearDown() override {
    d().runtime->service().resetCooldowns();
    d().popup.commands.clear();
  }
  static CaptureDesktop& d() { return *desktop_; }

  static QString link(const char* name) { return QStringLiteral("http://127.0.0.1:8099/%1.mp4?sig=secret").arg(QLatin1String(name)); }
  static bool waitFor(const std::function<bool()>& condition) { return testing::runUntil(condition, 60s); }

  // A saved place off every screen gives way to the bottom right, clear of the picture-in-picture
  // window; the restore's own move is not saved, the user's next one is.
  void checkPlacement() {
    QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.resize(300, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    auto store = std::make_shared<SharedPreferencesWindowPositionStore>(d().preferences);
    finish(store->write({5000, -3000}));
    PopupPlacement placement(&window, store);
    const QRectF area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRectF pip(area.right() - 400, area.bottom() - 300, 380, 280);
    finish(placement.restoreSavedPosition({pip}));
    const QPoint expected = placement.placementFor(std::nullopt, {pip})->toPoint();
    ASSERT_TRUE(waitFor([&] { return window.pos() == expected; })) << window.pos().x() << "," << window.pos().y();
    const QRectF placed(window.pos(), QSizeF(300, 420));
    EXPECT_TRUE(area.contains(placed));
    EXPECT_FALSE(placed.intersects(pip));
    ASSERT_TRUE(waitFor([&] { return !placement.suppressingMoves(); }));
    EXPECT_EQ(finish(store->read()), (WindowPosition{5000, -3000}));
    window.move(window.pos() - QPoint(40, 40));
    ASSERT_TRUE(waitFor([&] { return finish(store->read()) != WindowPosition{5000, -3000}; }));
  }

  static inline CaptureDesktop* desktop_ = nullptr;
  static inline WindowManager* manager_ = nullptr;
};

using CaptureRoadTest = CaptureRoad<false>;
using CaptureRoadUnderWindowManagerTest = CaptureRoad<true>;

TEST_F(CaptureRoadTest, ACopiedLinkReachesThePopupAndItsDownloadComesBackAsOneResult) {
  QElapsedTimer copied;
  copied.start();
  copyWithXclip(link("first"));
  ASSERT_TRUE(waitFor([] { return d().runtime->floatingWindow().isVisible(); }));
  std::cout << "[ info ] copy to popup: " << copied.elapsed() << " ms\n";
  EXPECT_EQ(d().registry.windows().size(), 1);
  // The first preview travelled in the launch arguments; "showPreview" carries later ones.
  const QVariantMap launch = parseFloatingWindowLaunchArgs(d().registry.windows().front().arguments).value_or(QVariantMap());
  EXPECT_EQ(launch.value(QStringLiteral("localeCode")).toString(), QStringLiteral("de"));
  EXPECT_EQ(launch.value(QStringLiteral("initialPreview")).toMap().value(QStringLiteral("rawUrl")).toString(), link("first"));

  copyWithXclip(link("second"));
  ASSERT_TRUE(waitFor([] { return d().popup.count("pushQueue") >= 1; }));
  EXPECT_EQ(d().popup.last("pushQueue").value(QStringLiteral("title")).toString(), QStringLiteral("Loopback clip"));

  int requests = 0;
  const QMetaObject::Connection counting =
      QObject::connect(&d().pending, &shell::CapturePendingRequests::downloadChanged, &d().pending, [&] { ++requests; });
  d().popup.send(QStringLiteral("onDownloadClicked"),
                 {{"url", link("second")}, {"operationId", "1767000000000000-1"}, {"directDownload", true}});
  ASSERT_TRUE(waitFor([] { return d().pending.download().has_value(); }));
  EXPECT_EQ(requests, 1);
  QObject::disconnect(counting);
  const std::optional<work::CaptureDownloadRequest> request = d().pending.takeDownload();
  EXPECT_EQ(request->sourceUrl, link("second"));
  EXPECT_TRUE(request->directDownload);
  // A direct download keeps the popup in front for the links that follow.
  EXPECT_TRUE(d().runtime->floatingWindow().isVisible());

  CaptureOperationTracker tracker;
  tracker.registerDownload(41, request->operationId, request->sourceUrl);
  downloads::DownloadEntity done;
  done.id = 41;
  done.filename = QStringLiteral("second.mp4");
  done.savePath = d().dir.path();
  done.status = downloads::DownloadStatus::completed;
  const QList<PopupActionResult> results = tracker.update({}, {done}, QStringLiteral("Cancelled"), QStringLiteral("Not started"), {});
  ASSERT_EQ(results.size(), 1);
  finish(d().runtime->floatingWindow().setActionResult(results.front()));
  ASSERT_TRUE(waitFor([] { return d().popup.count("setActionResult") == 1; }));
  EXPECT_EQ(d().popup.last("setActionResult").value(QStringLiteral("type")).toString(), QStringLiteral("completed"));

  // Only the path this side reported as saved may be played.
  d().popup.send(QStringLiteral("onPlayFile"), {{"path", QStringLiteral("/etc/shadow")}});
  d().popup.send(QStringLiteral("onPlayFile"), {{"path", d().dir.filePath(QStringLiteral("second.mp4"))}});
  ASSERT_TRUE(waitFor([] { return d().pending.playSavedFile().has_value(); }));
  EXPECT_EQ(d().pending.takePlaySavedFile(), d().dir.filePath(QStringLiteral("second.mp4")));
}

// Downloads home started for popup requests: the popup hears once how each ended, and a failed
// one's link may be copied again.
TEST_F(CaptureRoadTest, HomesDownloadsForThePopupReportHowTheyEnded) {
  copyWithXclip(link("home-flow"));
  ASSERT_TRUE(waitFor([] { return d().runtime->floatingWindow().isVisible(); }));
  const std::shared_ptr<intake::CapturePopup> popup = d().runtime->homePopup();
  popup->trackDownload(51, QStringLiteral("1767000000000000-2"), link("home-flow"));
  popup->trackDownload(52, QStringLiteral("1767000000000000-3"), link("home-other"));
  const auto entity = [](qint64 id, downloads::DownloadStatus status) {
    downloads::DownloadEntity made;
    made.id = id;
    made.filename = QStringLiteral("clip.mp4");
    made.savePath = d().dir.path();
    made.status = status;
    return made;
  };
  const QList<downloads::DownloadEntity> running{entity(51, downloads::DownloadStatus::downloading),
                                                 entity(52, downloads::DownloadStatus::downloading)};
  const QList<downloads::DownloadEntity> ended{entity(51, downloads::DownloadStatus::completed),
                                               entity(52, downloads::DownloadStatus::failed)};
  d().runtime->homeDownloadsChanged({}, running, {});
  d().runtime->homeDownloadsChanged(running, ended, {});
  d().runtime->homeDownloadsChanged(ended, ended, {});
  ASSERT_TRUE(waitFor([] { return d().popup.count("setActionResult") == 2; }));
  QStringList types;
  for (const auto& command : d().popup.commands) {
    if (command.first == QLatin1String("setActionResult")) types.append(command.second.toMap().value(QStringLiteral("type")).toString());
  }
  EXPECT_EQ(types, (QStringList{QStringLiteral("completed"), QStringLiteral("failed")}));
  EXPECT_TRUE(d().runtime->floatingWindow().sentSavedPath(d().dir.filePath(QStringLiteral("clip.mp4"))));
}

// A language switch reaches the open popup once (a repeat sends nothing).
TEST_F(CaptureRoadTest, ALanguageSwitchReachesTheOpenPopup) {
  copyWithXclip(link("language"));
  ASSERT_TRUE(waitFor([] { return d().runtime->floatingWindow().isVisible(); }));
  d().runtime->floatingWindow().setLocaleCode(QStringLiteral("fr"));
  d().runtime->floatingWindow().setLocaleCode(QStringLiteral("fr"));
  ASSERT_TRUE(waitFor([] { return d().popup.count("setLocaleCode") == 1; }));
  EXPECT_EQ(d().popup.last("setLocaleCode").value(QStringLiteral("localeCode")).toString(), QStringLiteral("fr"));
  d().runtime->floatingWindow().setLocaleCode(QStringLiteral("de"));
  ASSERT_TRUE(waitFor([] { return d().popup.count("setLocaleCode") == 2; }));
}

TEST_F(CaptureRoadTest, RepeatsGiveOneItemAndOneNotice) {
  const int noticesBefore = d().notices.notices().size();
  copyWithXclip(link("repeat"));
  ASSERT_TRUE(waitFor([] { return d().resolved.contains(link("repeat")); }));
  ASSERT_TRUE(waitFor([] { return d().popup.count("showPreview") + d().popup.count("pushQueue") + d().registry.windows().size() >= 1; }));
  d().popup.send(QStringLiteral("onPopupDismissed"), {{"url", link("repeat")}});
  ASSERT_TRUE(waitFor([] { return !d().runtime->floatingWindow().isVisible(); }));
  const int resolvedOnce = static_cast<int>(d().resolved.count(link("repeat")));

  // Past the monitor's own 60 s, still within the capture cooldown: dropped, with one notice.
  d().skewSeconds += 61;
  copyWithXclip(link("repeat"));
  ASSERT_TRUE(waitFor([&] { return d().notices.notices().size() == noticesBefore + 1; }));
  const int dedups = d().dedupNotices;
  d().skewSeconds += 1;
  ASSERT_TRUE(d().copyAndSettle(link("repeat")));
  EXPECT_EQ(d().dedupNotices, dedups);
  EXPECT_EQ(d().notices.notices().size(), noticesBefore + 1);
  EXPECT_EQ(d().notices.notices().last().second, l10n::AppLocalizations::captureNotifyDeduplicatedBody());
  EXPECT_TRUE(d().notices.notices().last().first.endsWith(l10n::AppLocalizations::captureNotifySnoozedTitle()));
  EXPECT_EQ(d().resolved.count(link("repeat")), resolvedOnce);
  EXPECT_LE(d().runtime->service().cooldowns().noticeMapSize(), 1);

}

TEST_F(CaptureRoadUnderWindowManagerTest, ALinkCopiedWhileTheMainWindowIsInFrontIsDropped) {
  d().mainWindow.show();
  d().mainWindow.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&d().mainWindow, 30000));
  const qsizetype before = d().resolved.size();
  ASSERT_TRUE(d().copyAndSettle(link("focused")));
  EXPECT_EQ(d().resolved.size(), before);
  EXPECT_FALSE(d().runtime->floatingWindow().holdsPopup());
  EXPECT_EQ(d().popup.commands.size(), 0);
  // Behind another window it is taken again.
  QWidget other;
  other.resize(200, 200);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 30000));
  copyWithXclip(link("behind"));
  ASSERT_TRUE(waitFor([] { return d().resolved.contains(link("behind")) && d().runtime->floatingWindow().isVisible(); }));
  d().mainWindow.hide();
}

TEST_F(CaptureRoadUnderWindowManagerTest, ASavedPlaceOffEveryScreenGivesWayToTheBottomRight) { checkPlacement(); }

TEST_F(CaptureRoadTest, ASnoozeHoldsAcrossARestartUntilItEnds) {
  finish(d().runtime->service().snoozeFor(SnoozeDuration::thirtyMinutes));
  const std::optional<QDateTime> endsAt = d().runtime->service().snoozeState().endsAt;
  ASSERT_TRUE(endsAt);
  // A new runtime over the same file, as after quitting and starting again.
  d().openRuntime();
  finish(d().runtime->bootFromPreferences());
  EXPECT_EQ(d().runtime->service().snoozeState(), (SnoozeState{endsAt, SnoozeDuration::thirtyMinutes}));
  const int before = static_cast<int>(d().resolved.size());
  ASSERT_TRUE(d().copyAndSettle(link("snoozed")));
  EXPECT_EQ(d().resolved.size(), before);

  d().skewSeconds += 31 * 60;
  copyWithXclip(link("after-snooze"));
  ASSERT_TRUE(waitFor([] { return d().resolved.contains(link("after-snooze")); }));
}

TEST_F(CaptureRoadTest, ANewWindowHandleAdoptsThePopupThatIsStillThere) {
  copyWithXclip(link("before-rebuild"));
  ASSERT_TRUE(waitFor([] { return d().resolved.contains(link("before-rebuild")) && d().registry.windows().size() == 1; }));
  ASSERT_TRUE(waitFor([] { return d().runtime->floatingWindow().holdsPopup(); }));
  // A rebuilt container: the old handle goes without closing the popup.
  QObject* old = &d().runtime->floatingWindow();
  d().runtime->floatingWindow().setParent(nullptr);
  delete old;
  d().runtime.reset();
  d().openRuntime();
  finish(d().runtime->bootFromPreferences());
  d().popup.commands.clear();
  d().popup.unreadyAnswers = 3;
  copyWithXclip(link("after-rebuild"));
  ASSERT_TRUE(waitFor([] { return d().popup.count("showPreview") == 1; }));
  EXPECT_EQ(d().registry.windows().size(), 1);
  EXPECT_EQ(d().popup.count("isPopupReady"), 4);
  EXPECT_EQ(d().popup.last("showPreview").value(QStringLiteral("rawUrl")).toString(), link("after-rebuild"));
  // The summary comes before the preview.
  const auto summaryAt = std::find_if(d().popup.commands.begin(), d().popup.commands.end(),
                                      [](const auto& c) { return c.first == QLatin1String("setOutputSummary") || c.first == QLatin1String("showPreview"); });
  ASSERT_NE(summaryAt, d().popup.commands.end());
}

TEST_F(CaptureRoadTest, WhileThePopupShowsOnlyTheLastOfQuickCopiesArrives) {
  Q_EMIT d().source->changed(link("showing"));
  ASSERT_TRUE(waitFor([] { return d().resolved.contains(link("showing")) && d().runtime->floatingWindow().isVisible(); }));
  d().popup.commands.clear();
  Q_EMIT d().source->changed(link("quick-a"));
  Q_EMIT d().source->changed(link("quick-b"));
  ASSERT_TRUE(waitFor([] { return d().resolved.contains(link("quick-b")) && d().popup.count("pushQueue") == 1; }));
  EXPECT_FALSE(d().resolved.contains(link("quick-a")));
  EXPECT_EQ(d().popup.last("pushQueue").value(QStringLiteral("rawUrl")).toString(), link("quick-b"));
}

TEST_F(CaptureRoadTest, ASnoozeThePreferenceFileRefusesHoldsForTheSessionAndSaysSo) {
  const qsizetype noticesBefore = d().notices.notices().size();
  d().disk->refuseAll(true);
  Q_EMIT d().source->changed(link("before-snooze"));
  ASSERT_TRUE(waitFor([] { return d().runtime->floatingWindow().isVisible(); }));
  d().popup.send(QStringLiteral("onSnoozeSelected"), {{"duration", "untilManuallyResumed"}});
  ASSERT_TRUE(waitFor([&] { return d().notices.notices().size() == noticesBefore + 1; }));
  EXPECT_EQ(d().notices.notices().last().second, l10n::AppLocalizations::floatingCapturePreferenceSessionOnly());
  EXPECT_TRUE(d().runtime->service().snoozeState().isActive(d().now()));
  EXPECT_FALSE(d().runtime->floatingWindow().isVisible());
  ASSERT_TRUE(d().copyAndSettle(link("while-snoozed")));
  EXPECT_FALSE(d().resolved.contains(link("while-snoozed")));
  d().disk->refuseAll(false);
  finish(d().runtime->service().resumeFromSnooze());
  EXPECT_FALSE(d().runtime->service().snoozeState().isActive(d().now()));
}

TEST_F(CaptureRoadTest, ASavedPlaceOffEveryScreenGivesWayToTheBottomRight) { checkPlacement(); }

// The real popup: it appears at the bottom right, a click on "Download now" from outside
// (xdotool) reaches the main window as a direct download, its result shows, and disposing the
// runtime closes the window.
template <bool kWindowManager>
class CapturePopupRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (kWindowManager) manager_ = new WindowManager;
    desktop_ = new CaptureDesktop;
    desktop_->useRealPopup();
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
    delete manager_;
    manager_ = nullptr;
  }
  static bool waitFor(const std::function<bool()>& condition) { return testing::runUntil(condition, 60s); }

  void run(const char* shotName) {
    if (kWindowManager) ASSERT_TRUE(manager_->running());
    CaptureDesktop& d = *desktop_;
    finish(d.runtime->bootFromPreferences());
    ASSERT_TRUE(d.runtime->lifecycle().isRunning());
    const QString link = QStringLiteral("http://127.0.0.1:8099/clip-%1.mp4").arg(QLatin1String(shotName));
    copyWithXclip(link);
    ASSERT_TRUE(waitFor([&] {
      const QList<MultiWindowFacility::WindowInfo> windows = d.registry.windows();
      QWidget* window = windows.isEmpty() ? nullptr : d.registry.window(windows.front().id);
      return window && window->isVisible() && window->findChild<FloatingCaptureHome*>() && d.runtime->floatingWindow().isVisible();
    }));
    QWidget* window = d.registry.window(d.registry.windows().front().id);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
    const QRect area = window->screen()->availableGeometry();
    ASSERT_TRUE(waitFor([&] { return window->frameGeometry().right() > area.center().x() && window->y() > area.center().y(); }))
        << window->x() << "," << window->y();
    EXPECT_TRUE(area.contains(window->geometry()));
    const QString folder = QDir::temp().filePath(QStringLiteral("capture_popup_shots"));
    QDir().mkpath(folder);
    window->grab().save(QDir(folder).filePath(QStringLiteral("road_%1_preview.png").arg(QLatin1String(shotName))));

    auto* primary = window->findChild<QPushButton*>(QStringLiteral("popup-primary"));
    ASSERT_NE(primary, nullptr);
    const QPoint centre = primary->mapToGlobal(primary->rect().center());
    QProcess click;
    click.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
                                            QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(click.waitForFinished(30000));
    ASSERT_TRUE(waitFor([&] { return d.pending.download().has_value(); }));
    const std::optional<work::CaptureDownloadRequest> request = d.pending.takeDownload();
    EXPECT_EQ(request->sourceUrl, link);
    EXPECT_TRUE(request->directDownload);
    auto* state = window->findChild<FloatingCaptureHomeState*>();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->phase(), PopupPhase::pending);
    EXPECT_TRUE(window->isVisible());

    PopupActionResult completed;
    completed.operationId = request->operationId;
    completed.sourceUrl = request->sourceUrl;
    const QString saved = d.dir.filePath(QStringLiteral("clip.mp4"));
    completed.value = PopupActionCompleted{QStringLiteral("clip.mp4"), saved};
    finish(d.runtime->floatingWindow().setActionResult(completed));
    ASSERT_TRUE(waitFor([&] { return state->phase() == PopupPhase::resultCompleted; }));
    ASSERT_TRUE(waitFor([&] { return window->findChild<QPushButton*>(QStringLiteral("popup-open-folder")) != nullptr; }));
    EXPECT_TRUE(d.runtime->floatingWindow().sentSavedPath(saved));
    window->grab().save(QDir(folder).filePath(QStringLiteral("road_%1_completed.png").arg(QLatin1String(shotName))));

    // The container's teardown closes the popup window.
    finish(d.runtime->dispose());
    ASSERT_TRUE(waitFor([&] { return d.registry.windows().isEmpty(); }));
    d.openRuntime();
  }

  static inline CaptureDesktop* desktop_ = nullptr;
  static inline WindowManager* manager_ = nullptr;
};

// The application's download road for the popup's one-click downloads: the container's start
// use case over a real database file and the system's yt-dlp, into a folder of the test.
struct CaptureDownloadRoad {
  testing::TempDir dir;
  QString folder = dir.filePath(QStringLiteral("Downloads"));
  std::unique_ptr<core::AppContainer> container;
  std::shared_ptr<CaptureDownloadCoordinator> coordinator;
  downloads::DownloadsState last;
  std::string error;

  explicit CaptureDownloadRoad(CaptureDesktop& desktop)
      : CaptureDownloadRoad(
            QPointer<FloatingWindow>(&desktop.runtime->floatingWindow()),
            [service = QPointer<DefaultCaptureService>(&desktop.runtime->service())](const QString& link) {
              if (service) service->allowDownloadRetry(link);
            }) {}
  // `tools`: the folder the tools come from; empty: the system's. `moreSettings`: further saved
  // settings, as JSON members.
  // `adjustDoor`: what the popup's front door puts on its starter, changed by the test.
  CaptureDownloadRoad(QPointer<FloatingWindow> window, std::function<void(const QString&)> allowRetry,
                      const QString& tools = QString(), const QByteArray& moreSettings = {},
                      std::function<void(intake::FrontDoorStarts&)> adjustDoor = {}) {
    QDir().mkpath(folder);
    const QString preferences = dir.filePath(QStringLiteral("preferences.json"));
    // No automatic retries: a failure stays the failure the test sees.
    settings::testing::writeFile(preferences, R"({"settings_auto_retry_enabled": false, "settings_download_path": ")" +
                                                  folder.toUtf8() + "\"" +
                                                  (moreSettings.isEmpty() ? QByteArray() : ", " + moreSettings) + "}");
    core::AppContainer::Inputs inputs;
    inputs.preferences = settings::testing::openStore(preferences);
    inputs.telemetryPolicy = std::make_shared<testing::QuietTelemetryPolicy>();
    inputs.telemetryStore = std::make_shared<testing::QuietTelemetryStore>();
    inputs.proxySink = std::make_shared<testing::IgnoringProxySink>();
    core::AppContainer::Overrides overrides;
    overrides.databaseExecutor =
        database::LazyExecutor::forFile(dir.filePath(QStringLiteral("app.db")), database::holdWalIndexInProcess);
    overrides.secureStorage = std::make_shared<core::InMemorySecureStorage>();
    const QString engineRoot = dir.filePath(QStringLiteral("engine"));
    overrides.adjustDownloads = [engineRoot](downloads::DownloadsQueueInputs& road) {
      road.runs.ytDlpWorkspaceRoot = engineRoot;
    };
    if (!tools.isEmpty()) {
      core::BinaryManager::Options toolOptions;
      toolOptions.dataFolder = dir.filePath(QStringLiteral("tool-data"));
      toolOptions.systemTools = core::SystemToolSearch{{tools}, false};
      overrides.binaryManager = std::make_shared<core::BinaryManager>(std::move(toolOptions));
    }
    auto created = core::AppContainer::create(inputs, overrides);
    if (created.isFailure()) {
      error = created.toString().toStdString();
      return;
    }
    container = std::move(created).dataOrThrow();
    settings::SettingsNotifier* notifier = &container->settings().notifier();
    settings::testing::waitUntil([notifier] { return notifier->isLoaded(); });
    static_cast<void>(testing::awaitTask(container->tools().binaryManager().initialize()));
    coordinator =
        buildCaptureDownloadCoordinator(*container, std::move(window), std::move(allowRetry), {}, std::move(adjustDoor));
    // As the shell does: every change of the download list, with the state before it.
    const std::shared_ptr<downloads::DownloadsNotifier> list = container->downloads().road().notifier();
    QObject::connect(list.get(), &downloads::DownloadsNotifier::changed, list.get(),
                     [this, weak = std::weak_ptr<downloads::DownloadsNotifier>(list)] {
      const std::shared_ptr<downloads::DownloadsNotifier> held = weak.lock();
      if (!held || !coordinator) return;
      const downloads::DownloadsState previous = std::exchange(last, held->state());
      coordinator->handleDownloadsStateChange(previous, last);
    });
  }
  ~CaptureDownloadRoad() {
    if (!container) return;
    // A completed download gets its thumbnail made afterwards; that work on the file ends before
    // the road goes. (The engine's analysis worker lives as long as the container.)
    const QByteArray files = folder.toUtf8();
    testing::runUntil([&] { return testing::processesWith(files).isEmpty(); }, 30s);
    testing::runFor(300ms);
    coordinator.reset();
    static_cast<void>(testing::awaitTask(container->database().close()));
    container.reset();
    // The worker's stop ends once its process is reaped and the stop has heard of it.
    testing::runUntil([] { return !testing::hasDescendants(true); }, 30s);
    testing::runFor(500ms);
  }
  QList<downloads::DownloadEntity> rows() {
    return testing::awaitTask(container->downloads().road().repository()->rows()->getAllDownloads()).dataOrThrow();
  }
  std::optional<downloads::DownloadEntity> rowOf(const QString& link) {
    for (const downloads::DownloadEntity& row : rows()) {
      if (row.url == link) return row;
    }
    return std::nullopt;
  }
  // Two clicks in a row on direct downloads of these links, as the shell hands them on: both wait
  // their turn in the coordinator; true when both starts answered yes.
  bool clickTwice(const QString& firstLink, const QString& secondLink) {
    work::CaptureDownloadRequest first;
    first.operationId = QStringLiteral("1767000000000000-1");
    first.sourceUrl = firstLink;
    first.directDownload = true;
    work::CaptureDownloadRequest second = first;
    second.operationId = QStringLiteral("1767000000000000-2");
    second.sourceUrl = secondLink;
    QCoro::Task<bool> firstStart = coordinator->tryStartDirectDownload(first, {});
    QCoro::Task<bool> secondStart = coordinator->tryStartDirectDownload(second, {});
    const bool firstStarted = finish(std::move(firstStart), 120s);
    return finish(std::move(secondStart), 120s) && firstStarted;
  }
};

using CapturePopupRoadTest = CapturePopupRoad<false>;
using CapturePopupRoadUnderWindowManagerTest = CapturePopupRoad<true>;

TEST_F(CapturePopupRoadTest, TheRealPopupShowsTakesTheClickAndCloses) { run("nowm"); }

// One click on "Download now" downloads the copied clip in the background: the system's yt-dlp
// fetches it from loopback, its row is stored and the popup shows where it went.
// The yt-dlp processes this process started ahead of need (the tool run by its interpreter's "-c"
// starter), however deep below it.
int ytDlpsStartedAhead() {
  int count = 0;
  for (const qint64 pid : testing::processesWith(QByteArray("\0-c\0", 4))) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains("yt-dlp")) continue;
    qint64 parent = pid;
    for (int depth = 0; depth < 8 && parent > 1; ++depth) {
      parent = testing::procStatField(parent, 4).toLongLong();
      if (parent == QCoreApplication::applicationPid()) {
        ++count;
        break;
      }
    }
  }
  return count;
}

TEST_F(CapturePopupRoadTest, DownloadNowFetchesTheClipInTheBackgroundAndThePopupSaysWhere) {
  if (QStandardPaths::findExecutable(QStringLiteral("yt-dlp")).isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  testing::LoopbackHttpServer server(clips.folder);
  CaptureDesktop& d = *desktop_;
  CaptureDownloadRoad road(d);
  ASSERT_TRUE(road.container) << road.error;
  finish(d.runtime->bootFromPreferences());
  ASSERT_TRUE(d.runtime->lifecycle().isRunning());

  const QString link = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  EXPECT_EQ(ytDlpsStartedAhead(), 0);
  copyWithXclip(link);
  ASSERT_TRUE(waitFor([&] {
    const QList<MultiWindowFacility::WindowInfo> windows = d.registry.windows();
    QWidget* window = windows.isEmpty() ? nullptr : d.registry.window(windows.front().id);
    return window && window->isVisible() && window->findChild<FloatingCaptureHome*>() && d.runtime->floatingWindow().isVisible();
  }));
  QWidget* window = d.registry.window(d.registry.windows().front().id);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
  // While the popup shows the link, yt-dlp gets ready for its analysis.
  EXPECT_TRUE(waitFor([] { return ytDlpsStartedAhead() > 0; }));
  auto* primary = window->findChild<QPushButton*>(QStringLiteral("popup-primary"));
  ASSERT_NE(primary, nullptr);
  const QPoint centre = primary->mapToGlobal(primary->rect().center());
  QProcess click;
  click.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
                                          QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(click.waitForFinished(30000));
  ASSERT_TRUE(waitFor([&] { return d.pending.download().has_value(); }));
  const std::optional<work::CaptureDownloadRequest> request = d.pending.takeDownload();
  ASSERT_TRUE(request->directDownload);

  // The shell's road: the coordinator takes it without the main window.
  QElapsedTimer clicked;
  clicked.start();
  EXPECT_TRUE(finish(road.coordinator->tryStartDirectDownload(*request, {}), 120s));
  std::cout << "[ info ] download now to started: " << clicked.elapsed() << " ms\n";
  auto* state = window->findChild<FloatingCaptureHomeState*>();
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(testing::runUntil([&] { return state->phase() == PopupPhase::resultCompleted || state->phase() == PopupPhase::resultFailed; }, 120s))
      << static_cast<int>(state->phase());
  ASSERT_EQ(state->phase(), PopupPhase::resultCompleted);
  std::cout << "[ info ] download now to completed: " << clicked.elapsed() << " ms\n";
  const QList<downloads::DownloadEntity> rows = road.rows();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(downloads::name(rows.front().status), QStringLiteral("completed"));
  const QString saved = QDir(rows.front().savePath).filePath(rows.front().filename);
  EXPECT_TRUE(QDir::cleanPath(saved).startsWith(QDir::cleanPath(road.folder))) << saved.toStdString();
  EXPECT_GT(testing::probedVideoHeight(saved), 0) << saved.toStdString();
  // The popup may act on that path, and on no other.
  EXPECT_TRUE(d.runtime->floatingWindow().sentSavedPath(saved));
  EXPECT_EQ(road.coordinator->trackedOperations(), 0);
  ASSERT_TRUE(waitFor([&] { return window->findChild<QPushButton*>(QStringLiteral("popup-open-folder")) != nullptr; }));
  const QString shots = QDir::temp().filePath(QStringLiteral("capture_popup_shots"));
  QDir().mkpath(shots);
  window->grab().save(QDir(shots).filePath(QStringLiteral("road_download_now_completed.png")));
  finish(d.runtime->dispose());
  ASSERT_TRUE(waitFor([&] { return d.registry.windows().isEmpty(); }));
  d.openRuntime();
}
TEST_F(CapturePopupRoadUnderWindowManagerTest, TheRealPopupShowsTakesTheClickAndCloses) { run("openbox"); }

// The system's yt-dlp behind a Python script that first notes its arguments, one run a line; being
// a Python script like the system's, the engine may start it ahead as it would the real one.
QString writeCountingYtDlp(const QString& folder, const QString& log) {
  const QString script = folder + QStringLiteral("/yt-dlp");
  QFile file(script);
  if (!file.open(QIODevice::WriteOnly)) return {};
  const QByteArray logged = "with open('" + log.toUtf8() + "', 'a') as log:\n";
  file.write("#!/usr/bin/python3\nimport sys\n" + logged +
             "    log.write('\\t'.join(sys.argv[1:]) + '\\n')\n"
             "from yt_dlp import main\n"
             "sys.exit(main())\n");
  file.close();
  QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    QFile::link(QStringLiteral("/usr/bin/") + QLatin1String(tool), folder + QLatin1Char('/') + QLatin1String(tool));
  }
  return script;
}

// One click reads the link once: the popup's start analyses it and the download then runs from
// that analysis, so yt-dlp extracts the link one time in all, as a bare yt-dlp download would.
TEST(CaptureDownloadReuseTest, TheDownloadRunsFromTheAnalysisTheStartMade) {
  if (!QFileInfo::exists(QStringLiteral("/usr/bin/yt-dlp")) || !QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg"))) {
    GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
  }
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  testing::LoopbackHttpServer server(clips.folder);
  testing::TempDir tools;
  const QString log = tools.filePath(QStringLiteral("runs.log"));
  ASSERT_FALSE(writeCountingYtDlp(tools.path(), log).isEmpty());
  CaptureDownloadRoad road({}, {}, tools.path());
  ASSERT_TRUE(road.container) << road.error;

  const QString link = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  work::CaptureDownloadRequest request;
  request.operationId = QStringLiteral("1767000000000000-1");
  request.sourceUrl = link;
  request.directDownload = true;
  EXPECT_TRUE(finish(road.coordinator->tryStartDirectDownload(request, {}), 120s));
  ASSERT_TRUE(testing::runUntil(
      [&] {
        const QList<downloads::DownloadEntity> rows = road.rows();
        return rows.size() == 1 && (rows.front().status == downloads::DownloadStatus::completed ||
                                    rows.front().status == downloads::DownloadStatus::failed);
      },
      120s));
  const downloads::DownloadEntity row = road.rows().front();
  ASSERT_EQ(row.status, downloads::DownloadStatus::completed) << row.errorMessage.value_or(QString()).toStdString();
  EXPECT_GT(testing::probedVideoHeight(QDir(row.savePath).filePath(row.filename)), 0);

  // Runs for the link (the tool's version and help reads set aside); a run from an analysis names
  // the analysis' file instead of the link.
  QFile runs(log);
  ASSERT_TRUE(runs.open(QIODevice::ReadOnly));
  QStringList forLink;
  for (const QString& line : QString::fromUtf8(runs.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (line.contains(link) || line.contains(QLatin1String("--load-info-json"))) forLink.append(line);
  }
  ASSERT_EQ(forLink.size(), 2) << forLink.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(forLink[0].contains(QLatin1String("--dump-single-json"))) << forLink[0].toStdString();
  EXPECT_TRUE(forLink[1].contains(QLatin1String("--load-info-json"))) << forLink[1].toStdString();
  EXPECT_FALSE(forLink[1].contains(QLatin1String("--dump-single-json"))) << forLink[1].toStdString();
}

// A click's start goes through the intake's starter, which puts its questions to the popup's front
// door: under a brand that files into the library, the Library Root question, here answered by the
// test. Yes: the clip is downloaded into the library under the download folder; no: the start
// ends with no row.
TEST(CaptureIntakeRoadTest, TheFrontDoorsAnswerToTheLibraryRootQuestionDecidesTheStart) {
  if (!QFileInfo::exists(QStringLiteral("/usr/bin/yt-dlp")) || !QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg"))) {
    GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
  }
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  testing::LoopbackHttpServer server(clips.folder);
  const QString link = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  for (const bool confirmed : {true, false}) {
    SCOPED_TRACE(confirmed ? "confirmed" : "refused");
    auto questions = std::make_shared<intake::road_testing::AnsweringQuestions>();
    int asked = 0;
    questions->libraryRoot = [&asked, confirmed]() -> QCoro::Task<bool> {
      ++asked;
      co_return confirmed;
    };
    CaptureDownloadRoad road({}, {}, {}, {}, [questions](intake::FrontDoorStarts& door) {
      door.questions = questions;
      door.brand = &core::BrandConfig::resolve(core::Brand::pelmor);
    });
    ASSERT_TRUE(road.container) << road.error;
    work::CaptureDownloadRequest request;
    request.operationId = QStringLiteral("1767000000000000-1");
    request.sourceUrl = link;
    request.directDownload = true;
    // Taken either way: the popup hears how it ended.
    EXPECT_TRUE(finish(road.coordinator->tryStartDirectDownload(request, {}), 120s));
    EXPECT_EQ(asked, 1);
    if (!confirmed) {
      EXPECT_TRUE(road.rows().isEmpty());
      continue;
    }
    ASSERT_TRUE(testing::runUntil(
        [&] {
          const QList<downloads::DownloadEntity> rows = road.rows();
          return rows.size() == 1 && (rows.front().status == downloads::DownloadStatus::completed ||
                                      rows.front().status == downloads::DownloadStatus::failed);
        },
        120s));
    const downloads::DownloadEntity row = road.rows().front();
    ASSERT_EQ(row.status, downloads::DownloadStatus::completed) << row.errorMessage.value_or(QString()).toStdString();
    const QString saved = QDir(row.savePath).filePath(row.filename);
    EXPECT_TRUE(QDir::cleanPath(saved).startsWith(QDir::cleanPath(road.folder) + QLatin1Char('/'))) << saved.toStdString();
    EXPECT_GT(testing::probedVideoHeight(saved), 0) << saved.toStdString();
  }
}

// Two clicks in a row, the first on a link whose server misbehaves: it sends the head and the
// first kilobyte and then nothing (`answersNothing` false), or takes the connection and never
// answers at all. The second click still gets its row and its file, and the first download ends
// as the socket time-out and the retries of the settings say, with nothing left tracked.
void checkQuietServer(bool answersNothing) {
  if (!QFileInfo::exists(QStringLiteral("/usr/bin/yt-dlp")) || !QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg"))) {
    GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
  }
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  testing::LoopbackHttpServer server(clips.folder);
  const QString quiet = QLatin1Char('/') + clips.relativePath(clips.mp4);
  if (answersNothing) {
    server.setDelay(quiet, 10min);
  } else {
    server.setStall(quiet, 1024, 10min);
  }
  QStringList released;
  CaptureDownloadRoad road(
      {}, [&released](const QString& link) { released.append(link); }, QString(),
      R"("settings_socket_timeout": 8, "settings_max_retries": 1)");
  ASSERT_TRUE(road.container) << road.error;

  const QString firstLink = server.url(quiet);
  const QString secondLink = server.url(QLatin1Char('/') + clips.relativePath(clips.webm));
  EXPECT_TRUE(road.clickTwice(firstLink, secondLink));
  const auto rowOf = [&road](const QString& link) { return road.rowOf(link); };
  ASSERT_TRUE(testing::runUntil(
      [&] {
        const std::optional<downloads::DownloadEntity> row = rowOf(secondLink);
        return row && row->status == downloads::DownloadStatus::completed;
      },
      60s));
  if (!answersNothing) {
    // The quiet transfer was still under way when the second finished.
    const std::optional<downloads::DownloadEntity> hanging = rowOf(firstLink);
    ASSERT_TRUE(hanging.has_value());
    EXPECT_EQ(hanging->status, downloads::DownloadStatus::downloading);
    ASSERT_TRUE(testing::runUntil(
        [&] {
          const std::optional<downloads::DownloadEntity> row = rowOf(firstLink);
          return row && row->status == downloads::DownloadStatus::failed;
        },
        90s));
    EXPECT_TRUE(rowOf(firstLink)->errorMessage.value_or(QString()).contains(QLatin1String("timed out")))
        << rowOf(firstLink)->errorMessage.value_or(QString()).toStdString();
  } else {
    // The analysis itself ran out of time: the popup heard so, and no row was made.
    EXPECT_FALSE(rowOf(firstLink).has_value());
  }
  ASSERT_TRUE(testing::runUntil([&] { return road.coordinator->trackedOperations() == 0; }, 30s));
  // A failure lets the capture service offer the link again.
  EXPECT_EQ(released, QStringList{firstLink});
}

TEST(CaptureDownloadStallTest, ATransferWhoseServerGoesQuietEndsAndTheNextClickStillDownloads) {
  checkQuietServer(false);
}

TEST(CaptureDownloadStallTest, AServerThatNeverAnswersHoldsTheNextClickOnlyUntilTheAnalysisGivesUp) {
  checkQuietServer(true);
}

// Another download's output pass holds the one permit to write a download's media: two clicks
// still get their rows and their answers meanwhile, as the popup's start never waits for such a
// permit, and both downloads end once it is given back.
TEST(CaptureDownloadStallTest, TwoClicksStartWhileAnotherDownloadHoldsTheOutputPermit) {
  if (!QFileInfo::exists(QStringLiteral("/usr/bin/yt-dlp")) || !QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg"))) {
    GTEST_SKIP() << "yt-dlp or ffmpeg is not installed";
  }
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  testing::LoopbackHttpServer server(clips.folder);
  CaptureDownloadRoad road({}, {});
  ASSERT_TRUE(road.container) << road.error;
  core::ProcessWorkAdmissionGate& gate = road.container->tools().workAdmissionGate();
  const core::Result<core::ProcessAdmissionLeasePtr> permit = finish(gate.acquireOutputPermit({}, true), 10s);
  ASSERT_TRUE(permit.isSuccess()) << permit.toString().toStdString();

  const QString firstLink = server.url(QLatin1Char('/') + clips.relativePath(clips.mp4));
  const QString secondLink = server.url(QLatin1Char('/') + clips.relativePath(clips.webm));
  EXPECT_TRUE(road.clickTwice(firstLink, secondLink));
  const auto rowOf = [&road](const QString& link) { return road.rowOf(link); };
  EXPECT_TRUE(rowOf(firstLink).has_value());
  EXPECT_TRUE(rowOf(secondLink).has_value());
  EXPECT_FALSE(permit.dataOrThrow()->isReleased());

  permit.dataOrThrow()->release();
  for (const QString& link : {firstLink, secondLink}) {
    ASSERT_TRUE(testing::runUntil(
        [&] {
          const std::optional<downloads::DownloadEntity> row = rowOf(link);
          return row && (row->status == downloads::DownloadStatus::completed ||
                         row->status == downloads::DownloadStatus::failed);
        },
        120s))
        << link.toStdString();
    EXPECT_EQ(rowOf(link)->status, downloads::DownloadStatus::completed)
        << rowOf(link)->errorMessage.value_or(QString()).toStdString();
  }
  ASSERT_TRUE(testing::runUntil([&] { return road.coordinator->trackedOperations() == 0; }, 30s));
}

}  // namespace
}  // namespace app::capture
