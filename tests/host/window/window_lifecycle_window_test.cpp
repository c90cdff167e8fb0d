// The main window's close and quit in the host executable started for real: with and without a
// tray host, the background notice, SIGTERM while a download runs (the confirm dialog in four
// looks, quitting anyway, declining, a second SIGTERM), and the end stamp and database it leaves.

#include "app/host/desktop/stand_in_notification_server.h"
#include "app/startup/session_marker.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "host/window/host_window_fixture.h"
#include "support/loopback_http_server.h"

#include "support/fake_desktop_portal.h"

#include <QtCore/QElapsedTimer>
#include <QtWidgets/QSystemTrayIcon>

#include <sqlite3.h>

#include <csignal>

namespace app::host {
namespace {

using testing::xdotool;

class WindowLifecycleWindowTest : public testing::HostWindowTest {
 protected:
  void TearDown() override {
    if (trayer_.state() != QProcess::NotRunning) {
      trayer_.kill();
      trayer_.waitForFinished(10000);
    }
    HostWindowTest::TearDown();
  }

  // The profile's preferences: loopback tool sources and backend plus `extra` members (JSON text).
  void writePreferences(const QString& extra) {
    QDir().mkpath(appFolder());
    QFile preferences(QDir(appFolder()).filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly | QIODevice::Truncate));
    preferences.write(QStringLiteral(R"({"tool_source_release_api_root": "http://127.0.0.1:9",
                                         "tool_source_code_hosting_root": "http://127.0.0.1:9",
                                         "backend_endpoint_root": "https://127.0.0.1:9"%1})")
                          .arg(extra.isEmpty() ? QString() : QStringLiteral(", ") + extra)
                          .toUtf8());
  }

  QString databaseFile() const { return QDir(appFolder()).filePath(QStringLiteral("tarnu.db")); }

  // A queued download of a clip the server sends a little of and then holds: once the app has
  // started it, it stays running until the test ends.
  void queueThrottledDownload() {
    server_.setBehavior(QStringLiteral("/clip.mp4"), [] {
      testing::HttpBehavior behavior;
      behavior.body = QByteArray(8 * 1024 * 1024, 'x');
      behavior.contentType = "video/mp4";
      behavior.stall = testing::HttpStall{256 * 1024, std::chrono::minutes(10)};
      return behavior;
    }());
    server_.clearRequests();
    QDir().mkpath(appFolder());
    const QString saveFolder = tempDir().filePath(QStringLiteral("saved"));
    QDir().mkpath(saveFolder);
    database::AppDatabase db(database::LazyExecutor::forFile(databaseFile(), database::holdWalIndexInProcess));
    const auto inserted = testing::awaitTask(db.customStatement(
        QStringLiteral("INSERT INTO downloads (url, filename, save_path, status, source_url, download_method) VALUES (?1, 'clip.mp4', ?2, "
                       "'queued', ?1, 'native')"),
        database::sqlArgs(server_.url(QStringLiteral("/clip.mp4")), saveFolder)));
    ASSERT_TRUE(inserted.isSuccess()) << inserted.exceptionOrNull()->toString().toStdString();
    ASSERT_TRUE(testing::awaitTask(db.close()).isSuccess());
  }

  bool waitForDownloadRunning() {
    return testing::runUntil(
        [&] { return server_.requestCount(QStringLiteral("/clip.mp4")) >= 1 || host_.state() == QProcess::NotRunning; },
        40s) &&
           host_.state() == QProcess::Running;
  }

  void startTrayer() {
    trayer_.setStandardOutputFile(QProcess::nullDevice());
    trayer_.setStandardErrorFile(QProcess::nullDevice());
    trayer_.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                                             QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                                             QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
    ASSERT_TRUE(trayer_.waitForStarted(30000));
    // A started trayer takes the tray's selection a moment later; a host started before that
    // finds no tray, and its close minimizes instead of hiding.
    ASSERT_TRUE(testing::runUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 30s))
        << "trayer did not take the tray";
  }

  // "IsViewable", "IsUnMapped" or "IsUnviewable".
  static QString mapState(const QString& window) {
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    if (!info.waitForFinished(30000)) return {};
    const QString text = QString::fromUtf8(info.readAllStandardOutput());
    const qsizetype at = text.indexOf(QStringLiteral("Map State: "));
    return at < 0 ? QString() : text.mid(at + 11).section(QLatin1Char('\n'), 0, 0).trimmed();
  }

  static bool isIconic(const QString& window) {
    QProcess property;
    property.start(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("WM_STATE")});
    return property.waitForFinished(30000) &&
           QString::fromUtf8(property.readAllStandardOutput()).contains(QStringLiteral("Iconic"));
  }

  // The host's visible windows other than `main`: the confirm dialog is one of its own.
  QStringList otherVisibleWindows(const QString& main) {
    QStringList found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                 QString::number(host_.processId())})
                            .value_or(QString())
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    found.removeAll(main);
    // The tray icon is the host's too: only windows of some size count.
    QStringList large;
    for (const QString& window : found) {
      const QString geometry =
          xdotool({QStringLiteral("getwindowgeometry"), window}).value_or(QString()).section(QStringLiteral("Geometry: "), 1);
      if (geometry.section(QLatin1Char('x'), 0, 0).toInt() > 200) large.append(window);
    }
    return large;
  }

  // The host's tray icon once the tray has docked it: a small visible window of its own. Until
  // then the host cannot know that a tray shows it, and a close minimizes instead of hiding.
  QString dockedTrayIcon(const QString& main) {
    const QStringList found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                       QString::number(host_.processId())})
                                  .value_or(QString())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& window : found) {
      if (window == main) continue;
      const QString geometry =
          xdotool({QStringLiteral("getwindowgeometry"), window}).value_or(QString()).section(QStringLiteral("Geometry: "), 1);
      const int width = geometry.section(QLatin1Char('x'), 0, 0).toInt();
      if (width > 0 && width <= 200) return window;
    }
    return {};
  }

  // What stands between the host and a docked icon: trayer alive or not, the tray's selection
  // held or not, each of the host's windows with its size and map state, and the host's tray lines.
  QString trayDiagnosis() {
    QStringList lines;
    lines << QStringLiteral("trayer %1").arg(trayer_.state() == QProcess::Running ? QStringLiteral("running")
                                                                                : QStringLiteral("not running"))
          << QStringLiteral("tray selection %1").arg(QSystemTrayIcon::isSystemTrayAvailable() ? QStringLiteral("held")
                                                                                              : QStringLiteral("free"));
    const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--pid"), QString::number(host_.processId())})
                                    .value_or(QString())
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& window : windows) {
      const QString geometry =
          xdotool({QStringLiteral("getwindowgeometry"), window}).value_or(QString()).section(QStringLiteral("Geometry: "), 1);
      lines << QStringLiteral("window %1: %2 %3").arg(window, geometry.trimmed(), mapState(window));
    }
    for (const QString& line : logText().split(QLatin1Char('\n'))) {
      if (line.contains(QStringLiteral("tray"), Qt::CaseInsensitive)) lines << line;
    }
    return lines.join(QLatin1Char('\n'));
  }

  QString waitForDialog(const QString& main) {
    QString dialog;
    testing::runUntil(
        [&] {
          const QStringList found = otherVisibleWindows(main);
          if (!found.isEmpty()) dialog = found.last();
          return !dialog.isEmpty() || host_.state() == QProcess::NotRunning;
        },
        60s);
    return dialog;
  }

  void saveShot(const QImage& picture, const QString& name) {
    ASSERT_FALSE(picture.isNull());
    const QDir shots(testing::screenshotDirectory());
    QDir().mkpath(shots.filePath(QStringLiteral("lifecycle")));
    EXPECT_TRUE(picture.save(shots.filePath(QStringLiteral("lifecycle/") + name)));
  }

  bool waitForExit(std::chrono::milliseconds limit = 60s) {
    return testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, limit);
  }

  void sendSignal(int signalNumber) { ASSERT_EQ(::kill(static_cast<pid_t>(host_.processId()), signalNumber), 0); }

  // "ok" from a fresh connection's integrity check of the database the app left.
  QString integrityCheck() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databaseFile().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return QStringLiteral("cannot open");
    }
    sqlite3_stmt* statement = nullptr;
    QString result;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
  }

  // The window manager's close request, as the title bar's button sends it.
  void closeFromWindowManager(const QString& window) {
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}).has_value());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")}).has_value());
  }

  // Closes until `done` holds: under a loaded X server a key press can be lost on its way to the
  // window manager, and one more close of a window that stayed is what a user would do too.
  bool closeUntil(const QString& window, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      closeFromWindowManager(window);
      if (testing::runUntil(done, 20s)) return true;
    }
    return false;
  }

  // The host ended with 0, its session stamped ended with `reason`, its database sound.
  void expectEndedWith(const QString& reason) {
    EXPECT_EQ(host_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host_.exitCode(), 0);
    const std::optional<core::SessionRecord> ended = core::SessionMarker::readRecord(sessionFile());
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->state, QStringLiteral("ended"));
    EXPECT_EQ(ended->reason, reason);
    EXPECT_EQ(integrityCheck(), QStringLiteral("ok"));
  }

  int logCount(const QString& needle) const { return static_cast<int>(logText().count(needle)); }

  testing::LoopbackHttpServer server_;
  QProcess trayer_;
};

TEST_F(WindowLifecycleWindowTest, AnIdleCloseWithMinimizeToTrayOffEndsTheLaunchStampedWindow) {
  writePreferences(QStringLiteral(R"("minimize_to_tray": false)"));
  startWindowManager();
  startHost(launchEnvironment());
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] First screen: home")));
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] cold_start background:")));

  closeFromWindowManager(window);
  ASSERT_TRUE(waitForExit()) << "the host did not quit";
  expectEndedWith(QStringLiteral("quit:window"));
  const QString text = logText();
  EXPECT_LT(text.indexOf(QStringLiteral("Quit: stopping native Download Engine")),
            text.indexOf(QStringLiteral("Quit: closing database")));
  EXPECT_LT(text.indexOf(QStringLiteral("Quit: closing database")), text.indexOf(QStringLiteral("Quit: flush complete")));
}

TEST_F(WindowLifecycleWindowTest, ClosingWithATrayHostHidesTheWindowAndTellsOnceThatTheDownloadGoesOn) {
  testing::StandInNotificationServer notifications;
  ASSERT_TRUE(notifications.registered());
  writePreferences({});
  queueThrottledDownload();
  startWindowManager();
  startTrayer();
  startHost(launchEnvironment());
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] cold_start background:")));
  ASSERT_TRUE(waitForDownloadRunning()) << logText().toStdString();
  QString icon;
  ASSERT_TRUE(testing::runUntil([&] { return !(icon = dockedTrayIcon(window)).isEmpty(); }, 60s))
      << "the tray did not dock the icon\n" << trayDiagnosis().toStdString();

  for (int close = 0; close < 2; ++close) {
    ASSERT_TRUE(closeUntil(window, [&] { return mapState(window) == QStringLiteral("IsUnMapped"); }))
        << "close " << close << ": " << mapState(window).toStdString() << logText().toStdString();
    // Brought back as a user would, from a second launch.
    if (close == 0) {
      testing::runUntil([&] { return !notifications.notices().isEmpty(); }, 30s);
      QProcess second;
      second.setProcessEnvironment(launchEnvironment());
      second.start(testing::hostExecutable(), {});
      ASSERT_TRUE(second.waitForFinished(30000));
      ASSERT_TRUE(testing::runUntil([&] { return mapState(window) == QStringLiteral("IsViewable"); }, 60s));
    }
  }
  EXPECT_EQ(host_.state(), QProcess::Running);
  testing::runFor(1s);
  ASSERT_EQ(notifications.notices().size(), 1);
  EXPECT_TRUE(notifications.notices().front().second.contains(QLatin1Char('1')))
      << notifications.notices().front().second.toStdString();

  // The tray icon's tooltip, hovered.
  ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("8"),
                       QStringLiteral("8")}).has_value());
  testing::runFor(2500ms);
  saveShot(QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(1000, 0, 600, 160),
           QStringLiteral("tray-tooltip.png"));
}

TEST_F(WindowLifecycleWindowTest, ClosingWithoutATrayHostWhileADownloadRunsMinimizes) {
  writePreferences({});
  queueThrottledDownload();
  startWindowManager();
  startHost(launchEnvironment());
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] cold_start background:")));
  ASSERT_TRUE(waitForDownloadRunning()) << logText().toStdString();

  ASSERT_TRUE(closeUntil(window, [&] { return isIconic(window); }));
  EXPECT_EQ(host_.state(), QProcess::Running);
  EXPECT_EQ(logCount(QStringLiteral("Quit: close requested")), 0);
}

// SIGTERM while a download runs, in each look: the question comes up once (a second SIGTERM adds
// none), declining keeps the app and tells the host once, and "Quit anyway" ends it stamped.
TEST_F(WindowLifecycleWindowTest, SigtermWhileDownloadingAsksOnceAndQuitAnywayEndsTheLaunch) {
  struct Look {
    const char* name;
    const char* preferences;
    bool highContrast;
  };
  const QList<Look> looks{{"light", R"("settings_theme_mode": "light")", false},
                          {"dark", R"("settings_theme_mode": "dark")", false},
                          {"high-contrast", R"("settings_theme_mode": "light")", true},
                          {"arabic", R"("settings_theme_mode": "light", "locale": "ar")", false}};
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    std::unique_ptr<testing::FakeDesktopPortal> portal;
    if (look.highContrast) {
      portal = std::make_unique<testing::FakeDesktopPortal>();
      portal->set(QStringLiteral("org.gnome.desktop.a11y.interface"), QStringLiteral("high-contrast"), true, false);
      ASSERT_TRUE(portal->start());
    }
    QDir(dataHome()).removeRecursively();
    writePreferences(QString::fromLatin1(look.preferences));
    queueThrottledDownload();
    if (windowManager_.state() == QProcess::NotRunning) startWindowManager();
    startHost(launchEnvironment());
    const QString window = waitForWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] cold_start background:")));
    ASSERT_TRUE(waitForDownloadRunning()) << logText().toStdString();
    ASSERT_FALSE(waitForSettledPicture(window).isNull());

    sendSignal(SIGTERM);
    QString dialog = waitForDialog(window);
    ASSERT_FALSE(dialog.isEmpty()) << "no confirm dialog";
    testing::runFor(1s);
    saveShot(QGuiApplication::primaryScreen()->grabWindow(dialog.toULongLong()).toImage(),
             QStringLiteral("quit-confirm-%1.png").arg(QLatin1String(look.name)));

    // A second SIGTERM meanwhile joins the same question.
    sendSignal(SIGTERM);
    testing::runFor(1500ms);
    EXPECT_EQ(otherVisibleWindows(window).size(), 1);

    // Declined: the app runs on and the host hears of it once.
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog}).has_value());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}).has_value());
    ASSERT_TRUE(testing::runUntil([&] { return otherVisibleWindows(window).isEmpty(); }, 30s));
    testing::runFor(1s);
    EXPECT_EQ(host_.state(), QProcess::Running);
    EXPECT_EQ(logCount(QStringLiteral("Quit: declined, the host cancels its termination")), 1);

    // Asked again, "Quit anyway" from the keyboard: Tab from Cancel to it, then Enter.
    sendSignal(SIGTERM);
    dialog = waitForDialog(window);
    ASSERT_FALSE(dialog.isEmpty());
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog}).has_value());
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab")}).has_value());
    QElapsedTimer sinceAnswer;
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}).has_value());
    sinceAnswer.start();
    ASSERT_TRUE(waitForExit()) << "the host did not quit";
    const qint64 tookMs = sinceAnswer.elapsed();
    RecordProperty(std::string("quit_after_answer_ms_") + look.name, static_cast<int>(tookMs));
    std::printf("[ %s ] exit %lld ms after \"Quit anyway\"\n", look.name, static_cast<long long>(tookMs));
    expectEndedWith(QStringLiteral("quit:sigterm"));
  }
}

// The database close hangs (a disk that stops answering): the process still ends about 3 s after
// the flush began, with the quit's own end stamp.
TEST_F(WindowLifecycleWindowTest, AQuitWhoseDatabaseCloseHangsEndsAtTheFlushLimitStamped) {
  writePreferences(QStringLiteral(R"("minimize_to_tray": false)"));
  QProcessEnvironment environment = launchEnvironment();
  const QString stallFlag = tempDir().filePath(QStringLiteral("stall-database-close"));
  environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(APP_DATABASE_CLOSE_STALL_LIBRARY));
  environment.insert(QStringLiteral("APP_TEST_DB_CLOSE_STALL_FLAG"), stallFlag);
  environment.insert(QStringLiteral("APP_TEST_DB_CLOSE_STALL_FILE"), QFileInfo(databaseFile()).absoluteFilePath());
  startHost(environment);
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] cold_start background:")));
  testing::runFor(2s);

  QFile flag(stallFlag);
  ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
  flag.close();
  QElapsedTimer sinceSignal;
  sinceSignal.start();
  sendSignal(SIGTERM);
  ASSERT_TRUE(waitForExit()) << "the host did not quit";
  const qint64 tookMs = sinceSignal.elapsed();
  RecordProperty("quit_with_hanging_close_ms", static_cast<int>(tookMs));
  std::printf("[ hanging close ] exit %lld ms after SIGTERM\n", static_cast<long long>(tookMs));
  // Left unclosed, the database still opens sound.
  expectEndedWith(QStringLiteral("quit:sigterm"));
  const QString text = logText();
  EXPECT_TRUE(text.contains(QStringLiteral("Quit: closing database")));
  EXPECT_TRUE(text.contains(QStringLiteral("Quit: flush did not finish cleanly")));
  EXPECT_FALSE(text.contains(QStringLiteral("Quit: flush complete")));
}

// A start while the running copy quits (its database close hangs, so its quit lasts until the
// flush limit) is not handed to the ending copy, which would drop it: it becomes the running
// copy and shows its own window.
TEST_F(WindowLifecycleWindowTest, AStartWhileTheRunningCopyQuitsBecomesTheRunningCopy) {
  writePreferences(QStringLiteral(R"("minimize_to_tray": false)"));
  const QProcessEnvironment plain = launchEnvironment();
  QProcessEnvironment environment = plain;
  const QString stallFlag = tempDir().filePath(QStringLiteral("stall-database-close"));
  environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(APP_DATABASE_CLOSE_STALL_LIBRARY));
  environment.insert(QStringLiteral("APP_TEST_DB_CLOSE_STALL_FLAG"), stallFlag);
  environment.insert(QStringLiteral("APP_TEST_DB_CLOSE_STALL_FILE"), QFileInfo(databaseFile()).absoluteFilePath());
  startHost(environment);
  ASSERT_FALSE(waitForWindow().isEmpty());
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] cold_start background:")));
  QFile flag(stallFlag);
  ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
  flag.close();
  sendSignal(SIGTERM);
  ASSERT_TRUE(waitForLog(QStringLiteral("Quit: closing database")));
  ASSERT_EQ(host_.state(), QProcess::Running) << "the quit did not last";

  QProcess next;
  next.setProcessEnvironment(plain);
  next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  next.start(testing::hostExecutable());
  ASSERT_TRUE(next.waitForStarted(30000));
  QString nextWindow;
  testing::runUntil([&] {
    const QStringList found = testing::xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                QString::number(next.processId())})
                                  .value_or(QString())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!found.isEmpty()) nextWindow = found.last();
    return !nextWindow.isEmpty() || next.state() == QProcess::NotRunning;
  }, 120s);
  EXPECT_FALSE(nextWindow.isEmpty()) << "the start ended with " << next.exitCode() << " and showed nothing"
                                     << logText().toStdString();
  EXPECT_EQ(next.state(), QProcess::Running);
  ASSERT_TRUE(waitForExit()) << "the quitting copy did not end";
  // (The session record is the running copy's now.)
  EXPECT_EQ(host_.exitCode(), 0);
  EXPECT_EQ(next.state(), QProcess::Running) << "the new copy went with the old one";
  if (next.state() == QProcess::Running) {
    ::kill(static_cast<pid_t>(next.processId()), SIGTERM);
    EXPECT_TRUE(next.waitForFinished(60000));
  }
}

}  // namespace
}  // namespace app::host
