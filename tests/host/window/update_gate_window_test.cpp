// The mandatory update in the host executable started for real: the loopback backend offers a
// newer version whose artifact a loopback https release host serves, signed with a key pair made
// in the test (which only a test build can be told to trust). The gate closes over the window,
// nothing behind it takes a press or a key, the download starts by itself and is verified; a
// signature that does not verify is refused and nothing of the download is kept.

#include "core/backend/backend_service.h"
#include "core/update/install_tree.h"
#include "app/host/test_tree_version.h"
#include "app/startup/test_update_verdict_wait.h"
#include "core/update/update_install_failure.h"
#include "host/window/update_window_fixture.h"

#include <QtCore/QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

namespace app::host {
namespace {

class UpdateGateWindowTest : public UpdateWindowTestBase, public ::testing::WithParamInterface<GateLook> {};

TEST_P(UpdateGateWindowTest, TheGateBlocksTheWindowDownloadsAndVerifiesByItselfAndOnlyQuitGetsOut) {
  const GateLook look = GetParam();
  publish(key_->sign(artifact_, QStringLiteral("release 99.0.0")));
  const QString window = startGated(look);
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  ASSERT_TRUE(waitUntil([&] { return backend_.requestCount(QStringLiteral("/updates/check")) > 0; }))
      << logText().toStdString();
  // The download starts by itself: nobody pressed anything.
  ASSERT_TRUE(waitUntil([&] { return releases_->requestCount(QString::fromLatin1(kGateArtifactPath)) > 0; }))
      << logText().toStdString();
  savePicture(pictureOf(window), QStringLiteral("gate-%1-downloading").arg(lookName(look)));
  ASSERT_TRUE(waitUntil([&] {
    const QStringList files = updateFiles();
    return files.size() == 1 && QFileInfo(files.front()).size() == artifact_.size();
  })) << updateFiles().join(u' ').toStdString() << logText().toStdString();
  const QStringList kept = updateFiles();
  ASSERT_EQ(kept.size(), 1) << kept.join(u' ').toStdString();
  QFile file(kept.front());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll() == artifact_) << "the kept update is not the served one";
  EXPECT_EQ(QFileInfo(QFileInfo(kept.front()).path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());

  // The ready state: the required-offer dialog over the darkened app, with the pointer off both.
  // Focused, and with a key already pressed, so that the focus ring shows before the presses too.
  pressKeys(window, {QStringLiteral("shift")});
  parkPointer(window);
  const QImage ready = stillPicture(window);
  ASSERT_FALSE(ready.isNull());
  savePicture(ready, QStringLiteral("gate-%1-ready").arg(lookName(look)));

  // Behind the gate nothing takes a press or a key: a click on the rail, the settings and new
  // download keys and Escape leave the window as it was, and the app keeps running.
  const int railX = QString::fromLatin1(look.language) == QLatin1String("ar") ? ready.width() - 30 : 30;
  ASSERT_TRUE(testing::xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(railX),
                                QString::number(ready.height() / 3), QStringLiteral("click"), QStringLiteral("1")})
                  .has_value());
  pressKeys(window, {QStringLiteral("ctrl+comma"), QStringLiteral("ctrl+n"), QStringLiteral("Escape")});
  // Whatever a press would open has had its turn once the app answers a later key.
  testing::runFor(1500ms);
  parkPointer(window);
  const QImage after = stillPicture(window);
  EXPECT_EQ(host_.state(), QProcess::Running);
  EXPECT_EQ(visibleWindows(), 1) << "a window opened behind the gate";
  savePicture(after, QStringLiteral("gate-%1-after-presses").arg(lookName(look)));
  EXPECT_TRUE(behindTheDialog(after) == behindTheDialog(ready))
      << "the window changed behind the gate, within " << changedArea(behindTheDialog(ready), behindTheDialog(after));

  // The quit key still reaches the window.
  quitWithCtrlQ(window);
  // The verified download stays for the install; the backend heard of the gate and the check.
  EXPECT_EQ(updateFiles().size(), 1);
  const QStringList events = trackedEvents();
  for (const char* expected : {"update_gate_shown", "update_download_verified"})
    EXPECT_TRUE(events.contains(QLatin1String(expected))) << expected << " not in " << events.join(u' ').toStdString();
  EXPECT_FALSE(events.contains(QStringLiteral("update_download_failed"))) << events.join(u' ').toStdString();
}

TEST_P(UpdateGateWindowTest, AnArtifactWhoseSignatureDoesNotVerifyIsRefusedAndNotKept) {
  const GateLook look = GetParam();
  // Signed, but over other bytes: one flipped.
  QByteArray other = artifact_;
  other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 0x01);
  publish(key_->sign(other, QStringLiteral("release 99.0.0")));
  const QString window = startGated(look);
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  ASSERT_TRUE(waitForLog(QStringLiteral("[Update] The update's signature does not verify"))) << logText().toStdString();
  EXPECT_FALSE(logText().contains(QStringLiteral("Update downloaded and verified")));
  ASSERT_TRUE(QFileInfo(updateFolder()).isDir()) << "the download went elsewhere";
  ASSERT_TRUE(waitUntil([&] { return updateFiles().isEmpty(); })) << updateFiles().join(u' ').toStdString();
  // The gate still blocks, showing the failure.
  const QImage refused = stillPicture(window);
  ASSERT_FALSE(refused.isNull());
  savePicture(refused, QStringLiteral("gate-%1-refused").arg(lookName(look)));
  EXPECT_EQ(host_.state(), QProcess::Running);
  quitWithCtrlQ(window);
  EXPECT_TRUE(updateFiles().isEmpty()) << updateFiles().join(u' ').toStdString();
  const QStringList events = trackedEvents();
  EXPECT_TRUE(events.contains(QStringLiteral("update_download_failed signature_invalid"))) << events.join(u' ').toStdString();
  EXPECT_FALSE(events.contains(QStringLiteral("update_download_verified"))) << events.join(u' ').toStdString();
}

// Two install trees of the built host and library in the user's prefix: the old one runs, offers
// the new one, downloads, verifies and installs it on the press of its button; the installer
// switches "current", the new version's window appears and confirms its start, and the next start
// reports the install done to the backend once while the old tree is gone.
class UpdateInstallWindowTest : public UpdateTreesWindowTestBase {
 protected:
  // What the backend received of each event of `type`: its data, as sent.
  QStringList eventData(const char* type) const {
    QStringList found;
    for (const testing::RecordedRequest& request : backend_.requestsFor(QStringLiteral("/analytics/events"))) {
      const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body.toStdString(), nullptr, false);
      if (!body.is_object() || !body["events"].is_array()) continue;
      for (const nlohmann::ordered_json& event : body["events"]) {
        if (event.value("event_type", std::string()) == type) found << QString::fromStdString(event.value("event_data", std::string()));
      }
    }
    return found;
  }

  // Ctrl+Q in the window of `pid`, a process this test did not start, and its end, sockets and all.
  void quitProcess(qint64 pid, const QString& window) {
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}).has_value());
    // Gone for good: ended and unmapped is not yet closed, so its end is its state (or its absence).
    ASSERT_TRUE(testing::runUntil([&] {
      const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
      const qsizetype close = stat.lastIndexOf(')');
      return stat.isEmpty() || (close >= 0 && close + 2 < stat.size() && (stat.at(close + 2) == 'Z' || stat.at(close + 2) == 'X'));
    }, 120s)) << "the version did not quit";
    // Its other threads keep the instance socket listening a little longer; a start meanwhile would
    // hand itself over to the ending copy.
    ASSERT_TRUE(testing::runUntil([&] { return !readAll(QStringLiteral("/proc/net/unix")).contains(QFile::encodeName(tempDir().path())); }, 120s))
        << "the instance socket stayed";
  }

  // The new tree holds `marker`, so that its start ends or hangs before its gate: the installer
  // switches back and starts the old version, whose next start reports the attempt once with the
  // installer's last step and drops the failed tree.
  void expectRolledBack(const QString& marker, const QString& step, const QString& logged) {
    testing::InstallTree failing = builtTree(QStringLiteral("2.0.0"));
    failing.entries.append({marker, testing::TreeEntry::Kind::file, "1", {}, 0644});
    installFromTheOldVersion(failing);
    ASSERT_FALSE(HasFatalFailure());
    // Nothing more on offer once the old version is back.
    backend_.setData(QStringLiteral("/updates/check"),
                     nlohmann::ordered_json{{"update_available", false}, {"authoritative", true}, {"latest_version", "1.0.0"}});

    qint64 back = 0;
    QString window;
    ASSERT_TRUE(testing::runUntil([&] {
      back = runningFrom(QStringLiteral("1.0.0"));
      window = back != 0 ? visibleWindowOf(back) : QString();
      return !window.isEmpty();
    }, 180s)) << handoffStatus().toStdString() << logText().toStdString();
    EXPECT_EQ(QFile::symLinkTarget(prefix() + QStringLiteral("/current")), treeOf(QStringLiteral("1.0.0")));
    // The old version's start takes in the installer's last step and removes its record, so the
    // record says that step or is gone; the report below names the step either way.
    const QString status = handoffStatus();
    EXPECT_TRUE(status.isEmpty() || status.startsWith(step + QLatin1Char(' '))) << status.toStdString();
    EXPECT_TRUE(logText().contains(logged)) << logText().toStdString();
    // Nothing of the new tree runs on.
    EXPECT_EQ(runningFrom(QStringLiteral("2.0.0")), 0);
    const QImage restored = stillPicture(window, [&] { return runningFrom(QStringLiteral("1.0.0")) != 0; });
    savePicture(restored, QStringLiteral("install-rolled-back-window-") + step);
    EXPECT_FALSE(restored.isNull());
    quitProcess(back, window);
    ASSERT_FALSE(HasFatalFailure());

    // A start after that runs the old version, reports nothing again and the failed tree is gone.
    const QString again = startGated({"light", "en"}, prefix() + QStringLiteral("/current/bin/") + brandWord(), false);
    ASSERT_FALSE(again.isEmpty()) << "the next start ended with " << host_.exitCode() << logText().toStdString();
    ASSERT_FALSE(waitForSettledPicture(again).isNull());
    quitWithCtrlQ(again);
    const QStringList notApplied = eventData("update_install_not_applied");
    ASSERT_EQ(notApplied.size(), 1) << trackedEvents().join(u' ').toStdString();
    EXPECT_TRUE(notApplied.front().contains(step)) << notApplied.front().toStdString();
    EXPECT_TRUE(eventData("update_install_completed").isEmpty());
    EXPECT_EQ(QDir(prefix()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("current"), brandWord() + QStringLiteral("-1.0.0")}));
  }


  void stopInstallerAt(const QString& step) {
    extraEnvironment_.insert(brandWord().toUpper() + QStringLiteral("_UPDATE_PAUSE_AT"), step);
  }


  QStringList prefixEntries() const {
    return QDir(prefix()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  }
};

TEST_F(UpdateInstallWindowTest, TheOldVersionInstallsTheNewOneWhoseWindowConfirmsItsStartAndTheOldTreeGoes) {
  installFromTheOldVersion(builtTree(QStringLiteral("2.0.0")));
  ASSERT_FALSE(HasFatalFailure());

  // The installer switched and started the new version, whose window appears.
  qint64 next = 0;
  ASSERT_TRUE(testing::runUntil([&] { return (next = runningFrom(QStringLiteral("2.0.0"))) != 0; }, 180s))
      << handoffStatus().toStdString() << logText().toStdString();
  EXPECT_EQ(QFile::symLinkTarget(prefix() + QStringLiteral("/current")), treeOf(QStringLiteral("2.0.0")));
  QString newWindow;
  ASSERT_TRUE(testing::runUntil([&] { return !(newWindow = visibleWindowOf(next)).isEmpty(); }, 180s))
      << logText().toStdString();
  // The installer marks the new start confirmed once its receipt comes; the new version's own
  // start reads that mark soon after and removes it, so the mark may be gone before it is seen.
  // An installer that has ended with the new tree still current and its process still running
  // confirmed it too: a rollback switches back, and a timeout ends that process first.
  ASSERT_TRUE(testing::runUntil([&] {
    if (handoffStatus().startsWith(QStringLiteral("ready_confirmed"))) return true;
    return !installerRunning() && handoffStatus().isEmpty() &&
           QFile::symLinkTarget(prefix() + QStringLiteral("/current")) == treeOf(QStringLiteral("2.0.0")) &&
           runningFrom(QStringLiteral("2.0.0")) == next;
  }, 180s)) << handoffStatus().toStdString() << logText().toStdString();
  // The backend now says it is current; the cleanup drops the old tree once the start confirmed.
  backend_.setData(QStringLiteral("/updates/check"),
                   nlohmann::ordered_json{{"update_available", false}, {"authoritative", true}, {"latest_version", "2.0.0"}});
  ASSERT_TRUE(testing::runUntil([&] { return !QFileInfo::exists(treeOf(QStringLiteral("1.0.0"))); }, 180s))
      << QDir(prefix()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(u' ').toStdString();
  const QImage started = stillPicture(newWindow, [&] { return runningFrom(QStringLiteral("2.0.0")) != 0; });
  savePicture(started, QStringLiteral("install-new-version-window"));
  EXPECT_FALSE(started.isNull());
  quitProcess(next, newWindow);
  ASSERT_FALSE(HasFatalFailure());

  // The next start runs the new version and reports the install once.
  const QString again = startGated({"light", "en"}, prefix() + QStringLiteral("/current/bin/") + brandWord(), false);
  ASSERT_FALSE(again.isEmpty()) << "the next start ended with " << host_.exitCode() << logText().toStdString();
  ASSERT_FALSE(waitForSettledPicture(again).isNull());
  quitWithCtrlQ(again);
  const QStringList events = trackedEvents();
  EXPECT_EQ(events.count(QStringLiteral("update_install_completed")), 1) << events.join(u' ').toStdString();
  EXPECT_FALSE(events.contains(QStringLiteral("update_install_not_applied"))) << events.join(u' ').toStdString();
  EXPECT_EQ(QDir(prefix()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{QStringLiteral("current"), brandWord() + QStringLiteral("-2.0.0")}));
}

TEST_F(UpdateInstallWindowTest, ANewVersionThatFailsItsStartIsRolledBackAndTheOldOneSaysSoOnce) {
  expectRolledBack(QStringLiteral("test-fail-start"), QStringLiteral("relaunch_failed"),
                   QStringLiteral("[Host] this test tree fails its start"));
}

TEST_F(UpdateInstallWindowTest, ANewVersionThatHangsAtItsStartIsEndedAndRolledBackWhenItsTimeRunsOut) {
  // Ten seconds for the new version's ready receipt instead of sixty.
  extraEnvironment_.insert(brandWord().toUpper() + QStringLiteral("_UPDATE_READY_TICKS"), QStringLiteral("20"));
  expectRolledBack(QStringLiteral("test-hang-start"), QStringLiteral("ready_timed_out"),
                   QStringLiteral("[Host] this test tree hangs its start"));
}

// Where the installer is killed with the app already gone for the install: its own stop at a
// step, or (none) while the new version it started is held before its gate, so that it never
// confirmed. What the kill leaves in the prefix, the version the next start runs and the event
// that start reports once.
struct InstallerKillPoint {
  const char* name;
  const char* stopAt;
  const char* leftover;
  const char* runs;
  const char* reported;
};

void PrintTo(const InstallerKillPoint& point, std::ostream* out) { *out << point.name; }

class UpdateInstallKillPointWindowTest : public UpdateInstallWindowTest,
                                         public ::testing::WithParamInterface<InstallerKillPoint> {};

// After the kill nothing watches the install any more: the next start runs one whole version,
// clears what the installer left, finishes the attempt (the old tree goes after a confirmed
// start, the new one when the old version runs again) and reports it once.
TEST_P(UpdateInstallKillPointWindowTest, TheNextStartRunsAWholeVersionAndFinishesTheAttemptOnce) {
  const InstallerKillPoint& point = GetParam();
  const QString runs = QString::fromLatin1(point.runs);
  const QString other = runs == QLatin1String("1.0.0") ? QStringLiteral("2.0.0") : QStringLiteral("1.0.0");
  const bool heldStart = point.stopAt == nullptr;
  const QString hold = tempDir().filePath(QStringLiteral("hold-start"));
  if (heldStart) {
    extraEnvironment_.insert(QString::fromLatin1(kTestHoldStartVariable), hold);
  } else {
    stopInstallerAt(QString::fromLatin1(point.stopAt));
  }
  QString window;
  startReadyToInstall(builtTree(QStringLiteral("2.0.0")), window);
  ASSERT_FALSE(HasFatalFailure());
  // Only the version the installer starts finds the marker: the old one is up already.
  if (heldStart) ASSERT_TRUE(QFile(hold).open(QIODevice::WriteOnly));
  pressRestartToUpdate(window);
  ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 300s))
      << "the old version did not end for its install" << logText().toStdString();
  EXPECT_EQ(host_.exitCode(), 0);

  qint64 installer = 0;
  ASSERT_TRUE(testing::runUntil([&] {
    if (heldStart) {
      return runningFrom(QStringLiteral("2.0.0")) != 0 && logText().contains(QStringLiteral("[Host] this start is held")) &&
             (installer = ownInstaller()) != 0;
    }
    return (installer = ownInstaller(true)) != 0;
  }, 180s)) << handoffStatus().toStdString() << logText().toStdString();
  ASSERT_EQ(::kill(static_cast<pid_t>(installer), SIGKILL), 0);
  ASSERT_TRUE(testing::runUntil([&] { return !installerRunning(); }, 60s));
  const QString receipts = QDir(appFolder()).filePath(QStringLiteral("update_cleanup"));
  EXPECT_TRUE(QDir(receipts).entryList({QStringLiteral("*.ready")}, QDir::Files | QDir::Hidden).isEmpty())
      << "the kill came after the new version confirmed";
  if (point.leftover) {
    EXPECT_EQ(QDir(prefix()).entryList({QString::fromLatin1(point.leftover)}, QDir::AllEntries | QDir::Hidden | QDir::System).size(), 1)
        << prefixEntries().join(u' ').toStdString();
  }
  EXPECT_EQ(runningFrom(QStringLiteral("1.0.0")), 0);
  extraEnvironment_.clear();
  backend_.setData(QStringLiteral("/updates/check"),
                   nlohmann::ordered_json{{"update_available", false}, {"authoritative", true}, {"latest_version", point.runs}});

  // The next start: the held one going on by itself, or one started anew.
  qint64 pid = 0;
  if (heldStart) {
    QFile::remove(hold);
    ASSERT_TRUE(testing::runUntil([&] { return (pid = runningFrom(runs)) != 0 && !(window = visibleWindowOf(pid)).isEmpty(); }, 180s))
        << logText().toStdString();
  } else {
    EXPECT_EQ(runningFrom(QStringLiteral("2.0.0")), 0) << "a version started after the kill";
    window = startGated({"light", "en"}, prefix() + QStringLiteral("/current/bin/") + brandWord(), false);
    ASSERT_FALSE(window.isEmpty()) << "the next start ended with " << host_.exitCode() << logText().toStdString();
    pid = host_.processId();
  }
  EXPECT_EQ(QFile::symLinkTarget(prefix() + QStringLiteral("/current")), treeOf(runs));
  EXPECT_EQ(runningFrom(runs), pid);
  EXPECT_EQ(runningFrom(other), 0);
  std::string error;
  const auto manifest = core::install_tree::readManifest(treeOf(runs).toStdString(), &error);
  ASSERT_TRUE(manifest) << error;
  EXPECT_EQ(core::install_tree::checkTree(treeOf(runs).toStdString(), *manifest), "");
  ASSERT_TRUE(testing::runUntil([&] {
    return prefixEntries() == QStringList{QStringLiteral("current"), brandWord() + QLatin1Char('-') + runs};
  }, 180s)) << prefixEntries().join(u' ').toStdString();
  if (heldStart) {
    ASSERT_FALSE(stillPicture(window, [&] { return runningFrom(runs) != 0; }).isNull());
    quitProcess(pid, window);
    ASSERT_FALSE(HasFatalFailure());
  } else {
    ASSERT_FALSE(waitForSettledPicture(window).isNull());
    quitWithCtrlQ(window);
  }

  // A start after that runs the same version and reports the attempt no more.
  const QString again = startGated({"light", "en"}, prefix() + QStringLiteral("/current/bin/") + brandWord(), false);
  ASSERT_FALSE(again.isEmpty()) << "the start after ended with " << host_.exitCode() << logText().toStdString();
  EXPECT_NE(runningFrom(runs), 0);
  ASSERT_FALSE(waitForSettledPicture(again).isNull());
  quitWithCtrlQ(again);
  const QStringList events = trackedEvents();
  const QString reported = QString::fromLatin1(point.reported);
  const QString notReported = reported == QLatin1String("update_install_completed") ? QStringLiteral("update_install_not_applied")
                                                                                     : QStringLiteral("update_install_completed");
  EXPECT_EQ(eventData(point.reported).size(), 1) << events.join(u' ').toStdString();
  EXPECT_TRUE(eventData(notReported.toLatin1().constData()).isEmpty()) << events.join(u' ').toStdString();
  EXPECT_EQ(prefixEntries(), (QStringList{QStringLiteral("current"), brandWord() + QLatin1Char('-') + runs}));
}

INSTANTIATE_TEST_SUITE_P(
    Kills, UpdateInstallKillPointWindowTest,
    ::testing::Values(
        // With the new tree checked, before anything is switched.
        InstallerKillPoint{"BeforeTheSwitch", "checked", nullptr, "1.0.0", "update_install_not_applied"},
        // With the new link made under its temporary name, before its rename.
        InstallerKillPoint{"BeforeTheNewLinksRename", "linked", ".current-*", "1.0.0", "update_install_not_applied"},
        InstallerKillPoint{"RightAfterTheSwitch", "switched", nullptr, "2.0.0", "update_install_completed"},
        // With the new version started and held before its gate.
        InstallerKillPoint{"BeforeTheNewVersionConfirms", nullptr, nullptr, "2.0.0", "update_install_completed"}),
    [](const ::testing::TestParamInfo<InstallerKillPoint>& info) { return std::string(info.param.name); });

// A copy run as an AppImage. There is no AppImage runtime here: the AppImage is a small launcher
// script in a folder of its own that sets APPIMAGE to its own path and runs the built host from an
// install tree of its version. The backend offers each form its own artifact; the old version asks
// for the AppImage's, downloads the new launcher, and on its button the installer renames it over
// the AppImage and starts it; its window confirms the start and the old file's backup goes.
class UpdateInstallAppImageWindowTest : public UpdateInstallWindowTest {
 protected:
  static constexpr char kAppImageArtifactPath[] = "/releases/app-2.0.0-x86_64.AppImage";

  QString installerPrefix() const override { return appsFolder(); }
  QString appsFolder() const { return QFileInfo(tempDir().path()).canonicalFilePath() + QStringLiteral("/Applications"); }
  QString appImage() const { return appsFolder() + QLatin1Char('/') + brandWord() + QStringLiteral(".AppImage"); }
  QByteArray launcher(const QString& version) const {
    return "#!/bin/sh\nAPPIMAGE=\"$(readlink -f \"$0\")\"\nexport APPIMAGE\nexec '" +
           QFile::encodeName(treeOf(version) + QStringLiteral("/bin/") + brandWord()) + "' \"$@\"\n";
  }
  static ino_t inodeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
  }
  QStringList appsEntries() const {
    return QDir(appsFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  }

  // Both versions' trees, the old launcher as the AppImage, and the new launcher on offer to the
  // AppImage form only: the install folder's form is offered an archive the release host lacks.
  void offerTheNewAppImage() {
    ASSERT_TRUE(QDir().mkpath(prefix()) && QDir().mkpath(appsFolder()));
    for (const QString& version : {QStringLiteral("1.0.0"), QStringLiteral("2.0.0")})
      ASSERT_TRUE(testing::writeTreeFolder(treeOf(version), builtTree(version).withManifest()));
    hostFiles_.release();
    QFile old(appImage());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    ASSERT_EQ(old.write(launcher(QStringLiteral("1.0.0"))), launcher(QStringLiteral("1.0.0")).size());
    old.close();
    ASSERT_TRUE(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                   QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    const QByteArray image = launcher(QStringLiteral("2.0.0"));
    publish(image, key_->sign(image, QStringLiteral("release 2.0.0")), QString::fromLatin1(kAppImageArtifactPath));
    backend_.setData(QStringLiteral("/updates/check"),
                     offerOf(image, "2.0.0", QStringLiteral("/releases/app-2.0.0.tar.zst")));
    backend_.setUpdateAnswer(QString::fromLatin1(backend::kAppImageUpdatePlatform),
                             offerOf(image, "2.0.0", QString::fromLatin1(kAppImageArtifactPath)));
    offeredSize_ = image.size();
  }

  // The required-offer dialog's own button pressed with the pointer: the strong red in the window's
  // middle (the banner's button lies beside it, outside).
  void clickRestartToUpdate(const QString& window) {
    const QImage picture = pictureOf(window);
    ASSERT_FALSE(picture.isNull());
    const QRect middle(picture.width() / 4, picture.height() / 4, picture.width() / 2, picture.height() / 2);
    QRect button;
    for (int y = middle.top(); y <= middle.bottom(); ++y) {
      for (int x = middle.left(); x <= middle.right(); ++x) {
        const QColor colour = picture.pixelColor(x, y);
        if (colour.red() > 110 && colour.green() < 50 && colour.blue() < 70) button |= QRect(x, y, 1, 1);
      }
    }
    ASSERT_GT(button.width(), 40) << "no button in the dialog";
    ASSERT_TRUE(testing::xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                                  QString::number(button.center().x()), QString::number(button.center().y()),
                                  QStringLiteral("click"), QStringLiteral("1")})
                    .has_value());
  }

  QString startAppImage(bool freshPreferences = true) { return startGated({"light", "en"}, appImage(), freshPreferences); }

  // The platform of every update check the backend heard.
  QStringList checkedPlatforms() const {
    QStringList platforms;
    for (const testing::RecordedRequest& request : backend_.requestsFor(QStringLiteral("/updates/check")))
      platforms << QUrlQuery(QUrl(QString::fromUtf8(request.target)).query()).queryItemValue(QStringLiteral("platform"));
    return platforms;
  }
};

TEST_F(UpdateInstallAppImageWindowTest, TheOldAppImageInstallsTheNewOneByRenameWhoseWindowConfirmsItsStartAndTheBackupGoes) {
  offerTheNewAppImage();
  ASSERT_FALSE(HasFatalFailure());
  const QString window = startAppImage();
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  waitUntilReadyToInstall(window);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(releases_->requestCount(QStringLiteral("/releases/app-2.0.0.tar.zst")), 0) << "the install folder's artifact was fetched";
  EXPECT_TRUE(checkedPlatforms().contains(QString::fromLatin1(backend::kAppImageUpdatePlatform)))
      << checkedPlatforms().join(u' ').toStdString();
  EXPECT_FALSE(checkedPlatforms().contains(QStringLiteral("linux"))) << checkedPlatforms().join(u' ').toStdString();
  const ino_t oldFile = inodeOf(appImage());
  clickRestartToUpdate(window);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 300s))
      << "the old version did not end for its install" << logText().toStdString();
  EXPECT_EQ(host_.exitCode(), 0);

  // The installer renamed the new file over the AppImage and started it; its window appears.
  qint64 next = 0;
  ASSERT_TRUE(testing::runUntil([&] { return (next = runningFrom(QStringLiteral("2.0.0"))) != 0; }, 180s))
      << handoffStatus().toStdString() << logText().toStdString();
  EXPECT_EQ(readAll(appImage()), launcher(QStringLiteral("2.0.0")));
  EXPECT_NE(inodeOf(appImage()), oldFile) << "the AppImage was written over, not replaced";
  EXPECT_TRUE(QFileInfo(appImage()).isExecutable());
  QString newWindow;
  ASSERT_TRUE(testing::runUntil([&] { return !(newWindow = visibleWindowOf(next)).isEmpty(); }, 180s))
      << logText().toStdString();
  // Confirmed: the installer's mark, or (the new start having read and removed it) an installer
  // that ended with the new file in place and its process running.
  ASSERT_TRUE(testing::runUntil([&] {
    if (handoffStatus().startsWith(QStringLiteral("ready_confirmed appimage"))) return true;
    return !installerRunning() && handoffStatus().isEmpty() && readAll(appImage()) == launcher(QStringLiteral("2.0.0")) &&
           runningFrom(QStringLiteral("2.0.0")) == next;
  }, 180s)) << handoffStatus().toStdString() << logText().toStdString();
  // The backend now says it is current; the cleanup drops the old file's backup once the start
  // confirmed, leaving the AppImage alone in its folder.
  const nlohmann::ordered_json current{{"update_available", false}, {"authoritative", true}, {"latest_version", "2.0.0"}};
  backend_.setData(QStringLiteral("/updates/check"), current);
  backend_.setUpdateAnswer(QString::fromLatin1(backend::kAppImageUpdatePlatform), current);
  ASSERT_TRUE(testing::runUntil([&] { return appsEntries() == QStringList{brandWord() + QStringLiteral(".AppImage")}; }, 180s))
      << appsEntries().join(u' ').toStdString();
  const QImage started = stillPicture(newWindow, [&] { return runningFrom(QStringLiteral("2.0.0")) != 0; });
  savePicture(started, QStringLiteral("install-appimage-new-version-window"));
  EXPECT_FALSE(started.isNull());
  quitProcess(next, newWindow);
  ASSERT_FALSE(HasFatalFailure());

  // The next start runs the new version from the AppImage and reports the install once.
  const QString again = startAppImage(false);
  ASSERT_FALSE(again.isEmpty()) << "the next start ended with " << host_.exitCode() << logText().toStdString();
  EXPECT_NE(runningFrom(QStringLiteral("2.0.0")), 0);
  ASSERT_FALSE(waitForSettledPicture(again).isNull());
  quitWithCtrlQ(again);
  const QStringList events = trackedEvents();
  EXPECT_EQ(events.count(QStringLiteral("update_install_completed")), 1) << events.join(u' ').toStdString();
  EXPECT_FALSE(events.contains(QStringLiteral("update_install_not_applied"))) << events.join(u' ').toStdString();
  EXPECT_EQ(appsEntries(), QStringList{brandWord() + QStringLiteral(".AppImage")});
  EXPECT_EQ(readAll(appImage()), launcher(QStringLiteral("2.0.0")));
}

// The app ends only once the installer has found the staged tree whole: a tree damaged after the
// app staged it leaves the old version running with the failure, nothing switched.
TEST_F(UpdateInstallWindowTest, AStagedTreeDamagedBeforeTheInstallersCheckLeavesTheOldVersionRunningWithTheFailure) {
  stopInstallerAt(QStringLiteral("verifying"));
  QString window;
  startReadyToInstall(builtTree(QStringLiteral("2.0.0")), window);
  ASSERT_FALSE(HasFatalFailure());
  pressRestartToUpdate(window);
  qint64 installer = 0;
  ASSERT_TRUE(testing::runUntil([&] { return (installer = ownInstaller(true)) != 0; }, 180s))
      << handoffStatus().toStdString() << logText().toStdString();
  {
    QFile program(treeOf(QStringLiteral("2.0.0")) + QStringLiteral("/bin/") + brandWord());
    ASSERT_TRUE(program.open(QIODevice::Append));
    ASSERT_EQ(program.write("!"), 1);
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(installer), SIGCONT), 0);
  ASSERT_TRUE(testing::runUntil([&] {
    return logText().contains(QString::fromLatin1(core::kUpdateInstallNotVerified)) || host_.state() == QProcess::NotRunning;
  }, 180s)) << logText().toStdString();
  ASSERT_TRUE(testing::runUntil([&] { return !installerRunning(); }, 60s));
  EXPECT_EQ(host_.state(), QProcess::Running) << "the old version ended for a tree that did not verify";
  EXPECT_TRUE(handoffStatus().startsWith(QStringLiteral("stage_failed "))) << handoffStatus().toStdString();
  EXPECT_EQ(QFile::symLinkTarget(prefix() + QStringLiteral("/current")), treeOf(QStringLiteral("1.0.0")));
  EXPECT_FALSE(QFileInfo::exists(treeOf(QStringLiteral("2.0.0"))));
  EXPECT_EQ(runningFrom(QStringLiteral("2.0.0")), 0);
  // The dialog says the install failed; the downloaded image stays for another try.
  const QImage failed = stillPicture(window);
  savePicture(failed, QStringLiteral("install-not-verified"));
  EXPECT_FALSE(failed.isNull());
  EXPECT_EQ(updateFiles().size(), 1);
  quitWithCtrlQ(window);
}

// The app waits for the installer's verdict a bounded time (made short here): an installer that
// never answers, held at its check, leaves the old version running with the failure, nothing
// switched; once it goes on it finds that the app stopped waiting, and the status says the app
// did not end for the install.
TEST_F(UpdateInstallWindowTest, AnInstallerWhoseVerdictNeverComesLeavesTheOldVersionRunningWithTheFailure) {
  stopInstallerAt(QStringLiteral("verifying"));
  extraEnvironment_.insert(QString::fromLatin1(core::kTestUpdateVerdictWaitVariable), QStringLiteral("3000"));
  QString window;
  startReadyToInstall(builtTree(QStringLiteral("2.0.0")), window);
  ASSERT_FALSE(HasFatalFailure());
  pressRestartToUpdate(window);
  qint64 installer = 0;
  ASSERT_TRUE(testing::runUntil([&] { return (installer = ownInstaller(true)) != 0; }, 180s))
      << handoffStatus().toStdString() << logText().toStdString();
  ASSERT_TRUE(testing::runUntil([&] {
    return logText().contains(QString::fromLatin1(core::kUpdateInstallNotVerified)) || host_.state() == QProcess::NotRunning;
  }, 180s)) << logText().toStdString();
  EXPECT_EQ(host_.state(), QProcess::Running) << "the old version ended without the installer's verdict";
  EXPECT_TRUE(logText().contains(QStringLiteral("(no answer)"))) << logText().toStdString();
  // The installer, held, has said no more than that it started.
  EXPECT_TRUE(handoffStatus().startsWith(QStringLiteral("started "))) << handoffStatus().toStdString();
  const QImage failed = stillPicture(window);
  savePicture(failed, QStringLiteral("install-verdict-never-came"));
  EXPECT_FALSE(failed.isNull());

  ASSERT_EQ(::kill(static_cast<pid_t>(installer), SIGCONT), 0);
  ASSERT_TRUE(testing::runUntil([&] { return !installerRunning(); }, 60s));
  EXPECT_EQ(handoffStatus().toStdString(), "app_still_running user_prefix\n");
  EXPECT_EQ(host_.state(), QProcess::Running);
  EXPECT_EQ(QFile::symLinkTarget(prefix() + QStringLiteral("/current")), treeOf(QStringLiteral("1.0.0")));
  EXPECT_FALSE(QFileInfo::exists(treeOf(QStringLiteral("2.0.0"))));
  EXPECT_EQ(runningFrom(QStringLiteral("2.0.0")), 0);
  // The downloaded image stays for another try.
  EXPECT_EQ(updateFiles().size(), 1);
  quitWithCtrlQ(window);
}

INSTANTIATE_TEST_SUITE_P(Looks, UpdateGateWindowTest,
                         ::testing::Values(GateLook{"light", "en"}, GateLook{"dark", "en"}, GateLook{"dark", "ar"}),
                         [](const ::testing::TestParamInfo<GateLook>& info) {
                           return std::string(info.param.theme) + "_" + info.param.language;
                         });

}  // namespace
}  // namespace app::host
