// The mandatory update in the host executable started for real: the loopback backend offers a
// newer version whose artifact a loopback https release host serves, signed with a key pair made
// in the test (which only a test build can be told to trust). The gate closes over the window,
// nothing behind it takes a press or a key, the download starts by itself and is verified; a
// signature that does not verify is refused and nothing of the download is kept.

#include "core/network/test_certificate_trust.h"
#include "app/host/test_tree_version.h"
#include "core/config/brand_config.h"
#include "core/update/test_release_keys.h"
#include "host/window/host_window_fixture.h"
#include "support/loopback_backend.h"
#include "support/loopback_http_server.h"
#include "support/minisign_key.h"
#include "support/test_certificates.h"
#include "support/built_host_tree.h"
#include "support/update_trees.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDirIterator>
#include <QtCore/QRandomGenerator>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace app::host {
namespace {

using namespace std::chrono_literals;

constexpr char kGateArtifactPath[] = "/releases/app-99.0.0.tar.zst";

struct GateLook {
  const char* theme;
  const char* language;
};

// The loopback backend and release host, the test's release key and what the tests see of the app.
class UpdateWindowTestBase : public testing::HostWindowTest {
 protected:
  void SetUp() override {
    testing::HostWindowTest::SetUp();
    if (!core::testCertificateTrustBuiltIn() || !core::testReleaseKeysBuiltIn()) {
      GTEST_SKIP() << "only a test build trusts the loopback hosts and the test's release key";
    }
    const auto& certificates = testing::TestCertificates::shared();
    ASSERT_TRUE(certificates.ok()) << certificates.error;
    releases_ = std::make_unique<testing::LoopbackHttpServer>(
        testing::LoopbackTls{certificates.certificateFile, certificates.keyFile});
    QDir().mkpath(tempDir().filePath(QStringLiteral("keys")));
    key_ = std::make_unique<testing::MinisignKey>(tempDir().filePath(QStringLiteral("keys")), QStringLiteral("release"));
    backend_.setData(QStringLiteral("/announcements"), nlohmann::ordered_json::array());
    backend_.setData(QStringLiteral("/config/flags"), nlohmann::ordered_json::array());
    offer(artifact_, "99.0.0");
  }

  void TearDown() override {
    testing::HostWindowTest::TearDown();
    if (releases_) releases_->stop();
  }

  // The backend's answer to every check: a mandatory update to `version` whose artifact is `body`.
  void offer(const QByteArray& body, const char* version) {
    backend_.setData(QStringLiteral("/updates/check"),
                     nlohmann::ordered_json{
                         {"update_available", true},
                         {"authoritative", true},
                         {"latest_version", version},
                         {"is_mandatory", true},
                         {"release_notes", "Faster starts."},
                         {"download_url", releases_->url(QString::fromLatin1(kGateArtifactPath)).toStdString()},
                         {"file_size", body.size()},
                         {"checksum", QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().toStdString()}});
  }

  // The artifact served in pieces, so that the download shows for a while, with this signature.
  void publish(const QByteArray& signature) { publish(artifact_, signature); }
  void publish(const QByteArray& body, const QByteArray& signature) {
    testing::HttpBehavior slow;
    slow.body = body;
    slow.contentType = "application/zstd";
    slow.throttleBytes = std::max<qint64>(256 * 1024, body.size() / 16);
    slow.throttlePause = 40ms;
    releases_->setBehavior(QString::fromLatin1(kGateArtifactPath), slow);
    releases_->addBody(QString::fromLatin1(kGateArtifactPath) + QStringLiteral(".minisig"), signature);
  }

  // Set for every start that follows.
  QHash<QString, QString> extraEnvironment_;

  // The host with the look's theme and language, the backend and the release host on loopback.
  QString startGated(const GateLook& look, const QString& program = {}, bool freshPreferences = true) {
    if (freshPreferences) writePreferences("\"settings_theme_mode\": \"" + QByteArray(look.theme) + "\", \"locale\": \"" +
                     QByteArray(look.language) + "\", \"backend_endpoint_root\": \"" + backend_.origin().toUtf8() +
                     "\", \"release_endpoint_root\": \"" + releases_->baseUrl().toUtf8() + "\"");
    QProcessEnvironment environment = launchEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), tempDir().filePath(QStringLiteral("cache")));
    environment.insert(QString::fromLatin1(core::kTestTrustedCaVariable), testing::TestCertificates::shared().caFile);
    environment.insert(QString::fromLatin1(core::kTestReleaseKeysVariable),
                       tempDir().filePath(QStringLiteral("keys/release.pub")));
    for (auto it = extraEnvironment_.cbegin(); it != extraEnvironment_.cend(); ++it) environment.insert(it.key(), it.value());
    if (program.isEmpty()) {
      startHost(environment);
    } else {
      host_.setProcessEnvironment(environment);
      host_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      host_.start(program);
      if (!host_.waitForStarted(30000)) return {};
    }
    return waitForWindow();
  }

  bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 120s) {
    return testing::runUntil([&] { return condition() || host_.state() == QProcess::NotRunning; }, limit) &&
           condition();
  }

  QString updateFolder() const {
    return tempDir().filePath(QStringLiteral("cache/") + brandWord() + QStringLiteral("/updates"));
  }

  // Every file under the app's update folder in the cache.
  QStringList updateFiles() const {
    QStringList files;
    QDirIterator it(updateFolder(),
                    QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    return files;
  }

  void savePicture(const QImage& picture, const QString& name) const {
    QDir().mkpath(testing::screenshotDirectory() + QStringLiteral("/host/update_gate"));
    EXPECT_TRUE(picture.save(testing::screenshotDirectory() + QStringLiteral("/host/update_gate/") + name +
                             QStringLiteral(".png")));
  }

  static QString lookName(const GateLook& look) {
    return QString::fromLatin1(look.theme) + QLatin1Char('-') + QString::fromLatin1(look.language);
  }

  // The events the backend received, each as its type and, when it has one, its error code.
  QStringList trackedEvents() const {
    QStringList events;
    for (const testing::RecordedRequest& request : backend_.requestsFor(QStringLiteral("/analytics/events"))) {
      const nlohmann::ordered_json body = nlohmann::ordered_json::parse(request.body.toStdString(), nullptr, false);
      if (!body.is_object() || !body["events"].is_array()) continue;
      for (const nlohmann::ordered_json& event : body["events"]) {
        QString line = QString::fromStdString(event.value("event_type", std::string()));
        const nlohmann::ordered_json data =
            nlohmann::ordered_json::parse(event.value("event_data", std::string("{}")), nullptr, false);
        if (data.is_object() && data.contains("error_code") && data["error_code"].is_string()) {
          line += QLatin1Char(' ') + QString::fromStdString(data["error_code"].get<std::string>());
        }
        events << line;
      }
    }
    return events;
  }

  // The pointer at the window's bottom edge, on the barrier, so that no hover shows.
  void parkPointer(const QString& window) {
    const QImage picture = pictureOf(window);
    testing::xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                      QString::number(picture.width() / 2), QString::number(picture.height() - 3)});
  }

  int visibleWindows() {
    return static_cast<int>(testing::xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                              QString::number(host_.processId())})
                                .value_or(QString())
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                .size());
  }

  // Below the top strip, where the tool check's spinner keeps turning behind the barrier.
  static QImage belowTheStrip(const QImage& picture) {
    return picture.copy(0, picture.height() / 10, picture.width(), picture.height() - picture.height() / 10);
  }

  // The app behind the gate: below the top strip, with the window's middle (where the dialog sits,
  // which keeps the keyboard and may show its focus) blanked.
  static QImage behindTheDialog(const QImage& picture) {
    QImage behind = belowTheStrip(picture).convertToFormat(QImage::Format_RGB32);
    const QRect middle(picture.width() / 4, picture.height() / 4 - picture.height() / 10, picture.width() / 2,
                       picture.height() / 2);
    for (int y = middle.top(); y <= middle.bottom() && y < behind.height(); ++y) {
      for (int x = middle.left(); x <= middle.right() && x < behind.width(); ++x) behind.setPixel(x, y, 0);
    }
    return behind;
  }

  // Where two pictures of one size differ, as "x,y wxh" (y from the top of the pictures).
  static std::string changedArea(const QImage& before, const QImage& after) {
    if (before.size() != after.size()) return "a picture of another size";
    QRect changed;
    for (int y = 0; y < before.height(); ++y) {
      for (int x = 0; x < before.width(); ++x) {
        if (before.pixel(x, y) != after.pixel(x, y)) changed |= QRect(x, y, 1, 1);
      }
    }
    return QStringLiteral("%1,%2 %3x%4").arg(changed.x()).arg(changed.y()).arg(changed.width()).arg(changed.height()).toStdString();
  }

  // The window once everything below the top strip stayed still for a second: no progress bar or
  // busy bar runs any more (two equal grabs alone can catch a busy bar at the same place).
  QImage stillPicture(const QString& window) {
    return stillPicture(window, [this] { return host_.state() != QProcess::NotRunning; });
  }
  QImage stillPicture(const QString& window, const std::function<bool()>& alive) {
    QImage last;
    QImage still;
    QDeadlineTimer since(1s);
    testing::runUntil(
        [&] {
          const QImage picture = pictureOf(window);
          if (picture.isNull() || belowTheStrip(picture) != belowTheStrip(last)) {
            last = picture;
            since = QDeadlineTimer(1s);
          } else if (since.hasExpired() && distinctColours(picture) > 8) {
            still = picture;
          }
          return !still.isNull() || !alive();
        },
        120s);
    return still;
  }

  testing::LoopbackBackend backend_;
  std::unique_ptr<testing::LoopbackHttpServer> releases_;
  std::unique_ptr<testing::MinisignKey> key_;
  const QByteArray artifact_ = [] {
    QByteArray bytes(4 * 1024 * 1024 + 11, Qt::Uninitialized);
    QRandomGenerator generator(99);
    for (char& byte : bytes) byte = static_cast<char>(generator.bounded(256));
    return bytes;
  }();
};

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
class UpdateInstallWindowTest : public UpdateWindowTestBase {
 protected:
  void SetUp() override {
    UpdateWindowTestBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!host::testTreeVersionBuiltIn()) GTEST_SKIP() << "only a test build takes its version from its tree";
  }

  void TearDown() override {
    // The versions the installer started are no children of this test.
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool number = false;
      const qint64 pid = name.toLongLong(&number);
      if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().startsWith(prefix() + QLatin1Char('/'))) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
    }
    UpdateWindowTestBase::TearDown();
  }

  QString prefix() const { return tempDir().filePath(QStringLiteral(".local/opt/")) + brandWord(); }
  QString treeOf(const QString& version) const { return prefix() + QLatin1Char('/') + brandWord() + QLatin1Char('-') + version; }

  // The built host and library as an install tree of `version`, each tree loading its own library.
  testing::InstallTree builtTree(const QString& version) {
    QString error;
    testing::InstallTree tree = hostFiles_.tree(core::BrandConfig::current().bundleIdentifier(), brandWord(), version, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return tree;
  }
  static QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // The pid of a process running the program of the tree of `version`, or 0.
  qint64 runningFrom(const QString& version) const {
    const QString program = treeOf(version) + QStringLiteral("/bin/") + brandWord();
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool number = false;
      const qint64 pid = name.toLongLong(&number);
      if (!number) continue;
      const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
      const qsizetype close = stat.lastIndexOf(')');
      if (close < 0 || close + 2 >= stat.size() || stat.at(close + 2) == 'Z') continue;
      if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == program) return pid;
    }
    return 0;
  }

  QString visibleWindowOf(qint64 pid) const {
    const QStringList found = testing::xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                QString::number(pid)})
                                  .value_or(QString())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return found.isEmpty() ? QString() : found.last();
  }

  QString handoffStatus() const { return QString::fromUtf8(readAll(QDir(appFolder()).filePath(QStringLiteral("update_handoff_status")))); }

  // Whether a process in installer mode still runs.
  static bool installerRunning() {
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool number = false;
      name.toLongLong(&number);
      if (!number) continue;
      const QList<QByteArray> words = readAll(QStringLiteral("/proc/%1/cmdline").arg(name)).split('\0');
      if (words.size() > 1 && words.at(1) == "--update-install") return true;
    }
    return false;
  }

  // The prefix with the old tree as "current", the new tree on offer as a signed image, and the old
  // version started, its download verified and its install pressed: it ends for the installer.
  void installFromTheOldVersion(const testing::InstallTree& next) {
  ASSERT_TRUE(QDir().mkpath(prefix()));
  ASSERT_TRUE(testing::writeTreeFolder(treeOf(QStringLiteral("1.0.0")), builtTree(QStringLiteral("1.0.0")).withManifest()));
  ASSERT_EQ(::symlink(QFile::encodeName(brandWord() + QStringLiteral("-1.0.0")).constData(),
                      QFile::encodeName(prefix() + QStringLiteral("/current")).constData()),
            0);
  const QString archive = tempDir().filePath(QStringLiteral("update.tar.zst"));
  ASSERT_TRUE(testing::writeTreeArchive(archive, next.withManifest()));
  hostFiles_.release();
  const QByteArray image = readAll(archive);
  ASSERT_FALSE(image.isEmpty());
  QFile::remove(archive);
  publish(image, key_->sign(image, QStringLiteral("release 2.0.0")));
  offer(image, "2.0.0");

  // The old version, started as the desktop entry starts it.
  const QString window = startGated({"light", "en"}, prefix() + QStringLiteral("/current/bin/") + brandWord());
  ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
  ASSERT_TRUE(waitUntil([&] {
    const QStringList files = updateFiles();
    return files.size() == 1 && QFileInfo(files.front()).size() == image.size();
  }, 300s)) << logText().toStdString();
  pressKeys(window, {QStringLiteral("shift")});
  parkPointer(window);
  const QImage ready = stillPicture(window);
  ASSERT_FALSE(ready.isNull());
  savePicture(ready, QStringLiteral("install-ready"));
  // The dialog's own button, the one with the focus: restart to update.
  pressKeys(window, {QStringLiteral("Return")});
  ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 300s))
      << "the old version did not end for its install" << logText().toStdString();
  EXPECT_EQ(host_.exitCode(), 0);

  }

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

  testing::BuiltHostFiles hostFiles_{testing::hostExecutable()};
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

INSTANTIATE_TEST_SUITE_P(Looks, UpdateGateWindowTest,
                         ::testing::Values(GateLook{"light", "en"}, GateLook{"dark", "en"}, GateLook{"dark", "ar"}),
                         [](const ::testing::TestParamInfo<GateLook>& info) {
                           return std::string(info.param.theme) + "_" + info.param.language;
                         });

}  // namespace
}  // namespace app::host
