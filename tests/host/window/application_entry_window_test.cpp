// The host executable started for real under the test's display: the ordered start-up with its
// trace, the first screen it chooses, the session record of each way out, links handed over by a
// second launch, the failure screen when the native core belongs to another build, and a keyring
// that start-up leaves alone.

#include "app/startup/session_marker.h"
#include "bridge/native_bridge.h"
#include "host/window/host_window_fixture.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/child_runs.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/secret_service.h"

#include <QtCore/QDirIterator>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <optional>

namespace app::host {
namespace {

using namespace std::chrono_literals;

// Where the application library of this build was loaded from.
QString applicationLibraryFile() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&bridge::NativeBridge::defaultLibraryPath), &info) == 0) return {};
  return QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath();
}

using testing::xdotool;

// The file names of the shared libraries mapped into process `pid`.
QStringList mappedLibraries(qint64 pid) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  if (!maps.open(QIODevice::ReadOnly)) return {};
  QStringList names;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const qsizetype slash = line.indexOf('/');
    if (slash < 0 || !line.contains(".so")) continue;
    const QString name = QFileInfo(QString::fromUtf8(line.mid(slash))).fileName();
    if (!names.contains(name)) names.append(name);
  }
  return names;
}

class ApplicationEntryWindowTest : public testing::HostWindowTest {
 protected:
  // The host with a library folder in front of its run path: the application library and, beside
  // it where the bridge looks, the native core given.
  void startHostWithNativeCore(const QString& nativeLibrary) {
    const QString libraries = tempDir().filePath(QStringLiteral("lib"));
    ASSERT_TRUE(QDir().mkpath(libraries));
    const QString appLibrary = applicationLibraryFile();
    ASSERT_FALSE(appLibrary.isEmpty());
    ASSERT_TRUE(QFile::link(appLibrary, QDir(libraries).filePath(QFileInfo(appLibrary).fileName())));
    ASSERT_TRUE(QFile::link(nativeLibrary, QDir(libraries).filePath(bridge::NativeBridge::libraryFileName())));

    QProcessEnvironment environment = launchEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries);
    startHost(environment);
  }

  // The marks of the last finished start-up trace, in the order recorded.
  QStringList backgroundMarks() const {
    const QString prefix = QStringLiteral("[Startup] cold_start background: ");
    const QString text = logText();
    const qsizetype at = text.lastIndexOf(prefix);
    if (at < 0) return {};
    const QString line = text.mid(at + prefix.size()).section(QLatin1Char('\n'), 0, 0);
    QStringList names;
    for (const QString& entry : line.split(QStringLiteral(" | "))) names.append(entry.section(QLatin1Char(' '), 0, 0));
    return names;
  }
};

TEST_F(ApplicationEntryWindowTest, ANativeCoreOfAnotherBuildShowsTheFailureScreenAndQuitStampsBridge) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) << "./dev installs xdotool";
  const QString foreignBuild = QFileInfo(bridge::NativeBridge::defaultLibraryPath()).absolutePath() +
                               QStringLiteral("/native-fixtures/foreign-build/") +
                               bridge::NativeBridge::libraryFileName();
  ASSERT_TRUE(QFileInfo::exists(foreignBuild)) << foreignBuild.toStdString();
  startHostWithNativeCore(foreignBuild);

  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty()) << "the host showed no window";
  const QImage picture = waitForSettledPicture(window);
  ASSERT_FALSE(picture.isNull()) << "the window never showed a page";
  EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("native-bridge-failure-window.png"))));

  // The page is running: the launch is on record and has not ended.
  const QString sessionFile = this->sessionFile();
  const std::optional<core::SessionRecord> running = core::SessionMarker::readRecord(sessionFile);
  ASSERT_TRUE(running.has_value()) << sessionFile.toStdString();
  EXPECT_EQ(running->state, QStringLiteral("running"));
  EXPECT_EQ(running->pid, host_.processId());

  EXPECT_TRUE(waitForLog(QStringLiteral("[Startup] First screen: bridge_failure")));

  // Quit from the keyboard, as a user without a mouse would.
  quitWithCtrlQ(window);

  const std::optional<core::SessionRecord> ended = core::SessionMarker::readRecord(sessionFile);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->state, QStringLiteral("ended"));
  EXPECT_EQ(ended->reason, QStringLiteral("bridge"));
  EXPECT_EQ(ended->pid, running->pid);
  EXPECT_TRUE(ended->endedAt.has_value());
}

TEST_F(ApplicationEntryWindowTest, AStartRunsItsStepsInOrderShowsTheHomePageWithoutThePlayerOrBrowserEngineAndCtrlQEndsItInOrder) {
  // The desktop's proxy settings come from a child process, read once the window is up: a stand-in
  // on the search path notes whether the host's window was already on the screen when it ran.
  const QString tools = tempDir().filePath(QStringLiteral("tools"));
  ASSERT_TRUE(QDir().mkpath(tools));
  const QString proxyReads = tempDir().filePath(QStringLiteral("proxy-reads"));
  {
    QFile stand(QDir(tools).filePath(QStringLiteral("gsettings")));
    ASSERT_TRUE(stand.open(QIODevice::WriteOnly));
    stand.write("#!/bin/sh\n"
                "if xdotool search --onlyvisible --pid \"$PPID\" >/dev/null 2>&1; then seen=shown; else seen=hidden; fi\n"
                "echo \"$seen\" >> '" + proxyReads.toUtf8() + "'\n"
                "echo \"org.gnome.system.proxy mode 'none'\"\n");
    stand.close();
    ASSERT_TRUE(stand.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  QProcessEnvironment environment = launchEnvironment();
  environment.insert(QStringLiteral("PATH"), tools + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
  startHost(environment);
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty()) << "the host showed no window";
  ASSERT_TRUE(testing::runUntil([&] { return QFileInfo(proxyReads).size() > 0 || host_.state() != QProcess::Running; }, 120s))
      << "the proxy settings were never read";
  QFile reads(proxyReads);
  ASSERT_TRUE(reads.open(QIODevice::ReadOnly));
  EXPECT_EQ(reads.readAll().toStdString(), "shown\n") << "the settings are read once, with the window up";
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] cold_start background:"))) << logText().toStdString();
  EXPECT_TRUE(waitForLog(QStringLiteral("[Startup] First screen: home")));
  const QImage picture = waitForSettledPicture(window);
  ASSERT_FALSE(picture.isNull()) << "the window never showed a page";
  EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("app-start-home.png"))));

  // Before the first frame the steps run strictly in order; the window service and the native
  // core start together, so either may come first. The stored settings are brought up to date
  // while the window is still empty, before any screen reads them.
  const QStringList marks = backgroundMarks();
  QStringList early = marks.mid(0, 12);
  if (early.size() == 12 && early.at(4) == QStringLiteral("native_ready")) early.swapItemsAt(4, 5);
  EXPECT_EQ(early.join(QLatin1Char(' ')), (QStringList{QStringLiteral("binding_ready"), QStringLiteral("brand_ready"),
                                QStringLiteral("app_constants_ready"), QStringLiteral("bootstrap_io_ready"),
                                QStringLiteral("desktop_shell_ready"), QStringLiteral("native_ready"),
                                QStringLiteral("critical_boot_ready"), QStringLiteral("v2_format_preset_migration_done"),
                                QStringLiteral("v2_savedpref_import_done"), QStringLiteral("run_app_dispatched"),
                                QStringLiteral("first_frame_presented"), QStringLiteral("extraction_cache_kicked")})
                                               .join(QLatin1Char(' ')))
      << marks.join(QLatin1Char(' ')).toStdString();
  // After it the background phases, the desktop integrations and the permission request overlap.
  const qsizetype launchChecked = marks.indexOf(QStringLiteral("launch_uri_checked"));
  ASSERT_EQ(launchChecked, 12) << marks.join(QLatin1Char(' ')).toStdString();
  for (const char* later : {"app_components_ready", "backend_startup_ready", "user_files_checked",
                            "desktop_integrations_ready", "notification_permission_ready"}) {
    EXPECT_GT(marks.indexOf(QLatin1String(later)), launchChecked) << later;
  }
  // The first screen follows the start gate's own tool check, which may end after the background
  // summary: then it is written on its own as it comes.
  EXPECT_TRUE(marks.indexOf(QStringLiteral("first_screen")) > launchChecked ||
              logText().contains(QStringLiteral("[Startup] cold_start first_screen: +")))
      << marks.join(QLatin1Char(' ')).toStdString();
  EXPECT_LT(marks.indexOf(QStringLiteral("app_components_ready")), marks.indexOf(QStringLiteral("user_files_checked")));

  // The player's and the browser's engines come with their first use: the started home page,
  // its background start-up done, has mapped none of them, nor the GL driver they draw with.
  const QStringList libraries = mappedLibraries(host_.processId());
  ASSERT_FALSE(libraries.filter(QStringLiteral("libQt6Widgets.so")).isEmpty()) << libraries.join(QLatin1Char(' ')).toStdString();
  for (const char* engine : {"libmpv.so", "libavcodec.so", "libavformat.so", "libQt6WebEngineCore.so", "_dri.so"}) {
    EXPECT_TRUE(libraries.filter(QLatin1String(engine)).isEmpty()) << engine;
  }
  // Nor the relay's HTTP server, which comes with the first relay and brings the TLS library, nor
  // libarchive, which comes with the first archive unpacked.
  for (const char* later : {"libapp_relay.so", "libcpp-httplib.so", "libarchive.so"}) {
    EXPECT_TRUE(libraries.filter(QLatin1String(later)).isEmpty()) << later;
  }

  const std::optional<core::SessionRecord> running = core::SessionMarker::readRecord(sessionFile());
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->state, QStringLiteral("running"));
  EXPECT_TRUE(running->bootAt.has_value());

  quitWithCtrlQ(window);
  const std::optional<core::SessionRecord> ended = core::SessionMarker::readRecord(sessionFile());
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->state, QStringLiteral("ended"));
  EXPECT_EQ(ended->reason, QStringLiteral("quit:cmd_q"));
  // The database was closed: its last connection folded the write-ahead log back in.
  EXPECT_TRUE(QFileInfo::exists(QDir(appFolder()).filePath(QStringLiteral("tarnu.db"))));
  EXPECT_FALSE(QFileInfo::exists(QDir(appFolder()).filePath(QStringLiteral("tarnu.db-wal"))));
  const QString text = logText();
  EXPECT_LT(text.indexOf(QStringLiteral("Quit: closing database")), text.indexOf(QStringLiteral("Quit: flush complete")));
}

TEST_F(ApplicationEntryWindowTest, TheStoredThemeChoiceIsTheWindowsLook) {
  writePreferences(R"("settings_theme_mode": "dark")");
  startHost(launchEnvironment());
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] First screen: home")));
  const QImage picture = waitForSettledPicture(window);
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("app-start-home-dark.png"))));
  EXPECT_LT(meanLightness(picture), 80) << "the window is not dark";
  quitWithCtrlQ(window);
}

TEST_F(ApplicationEntryWindowTest, AKilledLaunchIsHandedToTheNextStartForEvaluation) {
  const QProcessEnvironment environment = launchEnvironment();
  startHost(environment);
  ASSERT_FALSE(waitForWindow().isEmpty());
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] cold_start background:")));
  const qint64 killed = host_.processId();
  host_.kill();
  ASSERT_TRUE(host_.waitForFinished(30000));

  startHost(environment);
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  // A kill leaves no crash report: the launch ended badly and stays to be judged while the late
  // searches for a report run.
  EXPECT_TRUE(waitForLog(QStringLiteral("[Startup] Previous session: ended_badly")));
  QFile pending(QDir(appFolder()).filePath(QStringLiteral("sessions_to_evaluate.json")));
  ASSERT_TRUE(pending.open(QIODevice::ReadOnly));
  const QJsonArray records = QJsonDocument::fromJson(pending.readAll()).array();
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(records.at(0).toObject().value(QStringLiteral("pid")).toInteger(), killed);
  EXPECT_EQ(records.at(0).toObject().value(QStringLiteral("state")).toString(), QStringLiteral("running"));
  quitWithCtrlQ(window);
}

TEST_F(ApplicationEntryWindowTest, WithoutFfmpegTheToolSetupComesFirstAndClosingItStampsSetup) {
  startWindowManager();
  startHostWithoutSystemProgram(launchEnvironment(), QStringLiteral("ffmpeg"));
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] First screen: tool_setup"))) << logText().toStdString();
  const QImage picture = waitForSettledPicture(window);
  ASSERT_FALSE(picture.isNull());
  EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("app-start-tool-setup.png"))));

  // The window manager's close request, as the title bar's button sends it.
  ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}).has_value());
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")}).has_value());
  ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 60s)) << "the host did not quit";
  EXPECT_EQ(host_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host_.exitCode(), 0);
  const std::optional<core::SessionRecord> ended = core::SessionMarker::readRecord(sessionFile());
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->reason, QStringLiteral("setup"));
}

// A fresh account outside GNOME: the Secret Service has no collection, so whatever writes to it
// makes the desktop ask for a new keyring's password, which takes the keyboard from the window.
// Neither the first start nor a later one, a day after an older version's failed keyring check,
// says anything to it.
TEST_F(ApplicationEntryWindowTest, AFreshAccountsStartsLeaveAKeyringWithoutCollectionsAlone) {
  testing::KeyringDaemon keyring;
  const QString refused = keyring.start(tempDir().filePath(QStringLiteral("keyring")));
  if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
  const std::optional<QStringList> collections = testing::secretCollections();
  ASSERT_TRUE(collections.has_value());
  testing::SecretServiceWatch watch;
  ASSERT_TRUE(watch.start(tempDir().path())) << "dbus-monitor did not hear the keyring";

  const QProcessEnvironment environment = launchEnvironment();
  const QString summary = QStringLiteral("[Startup] cold_start background:");
  for (int launch = 1; launch <= 2; ++launch) {
    if (launch == 2) {
      QFile file(QDir(appFolder()).filePath(QStringLiteral("preferences.json")));
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
      file.close();
      ASSERT_FALSE(stored.isEmpty());
      stored.insert(QStringLiteral("secure_storage_unavailable_until"), 1);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(QJsonDocument(stored).toJson());
      file.close();
    }
    startHost(environment);
    const QString window = waitForWindow();
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(testing::runUntil([&] { return logText().count(summary) >= launch || host_.state() != QProcess::Running; },
                                  120s));
    ASSERT_EQ(logText().count(summary), launch) << logText().toStdString();
    quitWithCtrlQ(window);
  }
  EXPECT_EQ(watch.secretMessages().join(QLatin1Char(' ')).toStdString(), "") << watch.text().toStdString();
  EXPECT_EQ(watch.promptPaths().join(QLatin1Char(' ')).toStdString(), "");
  EXPECT_EQ(testing::secretCollections(), collections);
}

TEST_F(ApplicationEntryWindowTest, ALinkOfASecondLaunchReachesTheFirstOnceAndTheLaunchEnds) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  testing::LoopbackHttpServer server(clips.folder);
  const QString clip = QLatin1Char('/') + clips.relativePath(clips.mp4);
  const QProcessEnvironment environment = launchEnvironment();
  startHost(environment);
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] cold_start background:")));
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] First screen: home")));

  const QString link = QStringLiteral("tarnu://download?url=") +
                       QString::fromUtf8(QUrl::toPercentEncoding(server.url(clip))) + QStringLiteral("&quality=720p");
  for (int launch = 0; launch < 2; ++launch) {
    QProcess second;
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(testing::hostExecutable(), {link});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
  }
  // The shell routes the link to home, which asks once (the repeat inside 3 s was dropped) and on
  // yes analyses and downloads it: one file arrives in the downloads folder and no second follows.
  answerYesToTheDownloadQuestion(window);
  const auto savedClips = [this] {
    QStringList found;
    QDirIterator it(tempDir().filePath(QStringLiteral("Downloads")), {QStringLiteral("*.mp4")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
  };
  ASSERT_TRUE(testing::runUntil([&] { return !savedClips().isEmpty() || host_.state() != QProcess::Running; }, 120s))
      << logText().toStdString();
  ASSERT_FALSE(savedClips().isEmpty()) << logText().toStdString();
  testing::runFor(3s);
  EXPECT_EQ(savedClips().size(), 1) << savedClips().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(host_.state(), QProcess::Running);
  quitWithCtrlQ(window);
}

}  // namespace
}  // namespace app::host
