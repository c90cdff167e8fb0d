#pragma once

// What the update window tests share: the loopback backend and https release host, a release key
// pair made in the test (which only a test build can be told to trust), the app's update folder
// and events; and two install trees of the built host in a temporary prefix.

#include "app/host/test_tree_version.h"
#include "core/config/brand_config.h"
#include "core/network/test_certificate_trust.h"
#include "core/update/test_release_keys.h"
#include "host/window/host_window_fixture.h"
#include "support/built_host_tree.h"
#include "support/loopback_backend.h"
#include "support/loopback_http_server.h"
#include "support/minisign_key.h"
#include "support/test_certificates.h"
#include "support/update_trees.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDirIterator>
#include <QtCore/QRandomGenerator>

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <memory>

namespace app::host {

using namespace std::chrono_literals;

inline constexpr char kGateArtifactPath[] = "/releases/app-99.0.0.tar.zst";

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
    backend_.setData(QStringLiteral("/updates/check"), offerOf(body, version));
  }
  // That answer for the artifact at `path` on the release host.
  nlohmann::ordered_json offerOf(const QByteArray& body, const char* version,
                                 const QString& path = QString::fromLatin1(kGateArtifactPath)) const {
    return nlohmann::ordered_json{
        {"update_available", true},
        {"authoritative", true},
        {"latest_version", version},
        {"is_mandatory", true},
        {"release_notes", "Faster starts."},
        {"download_url", releases_->url(path).toStdString()},
        {"file_size", body.size()},
        {"checksum", QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex().toStdString()}};
  }

  // The artifact served in pieces, so that the download shows for a while, with this signature.
  void publish(const QByteArray& signature) { publish(artifact_, signature); }
  void publish(const QByteArray& body, const QByteArray& signature,
               const QString& path = QString::fromLatin1(kGateArtifactPath)) {
    testing::HttpBehavior slow;
    slow.body = body;
    slow.contentType = "application/zstd";
    slow.throttleBytes = std::max<qint64>(256 * 1024, body.size() / 16);
    slow.throttlePause = 40ms;
    releases_->setBehavior(path, slow);
    releases_->addBody(path + QStringLiteral(".minisig"), signature);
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

// Two install trees of the built host and library in the user's own prefix, the old one started
// through "current" and the new one offered by the loopback hosts as a signed image.
class UpdateTreesWindowTestBase : public UpdateWindowTestBase {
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

  // The pid of this test's installer, when `stopped` only once it has stopped itself at the step
  // the environment names; 0 without one. An installer names its prefix on its command line, so
  // the installers of tests that run beside this one are never taken for its own.
  qint64 ownInstaller(bool stopped = false) const {
    const QByteArray own = QFile::encodeName(installerPrefix());
    const QByteArray canonical = QFile::encodeName(QFileInfo(installerPrefix()).canonicalFilePath());
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool number = false;
      const qint64 pid = name.toLongLong(&number);
      if (!number) continue;
      const QList<QByteArray> words = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
      if (words.size() < 5 || words.at(1) != "--update-install" || (words.at(4) != own && words.at(4) != canonical)) continue;
      if (!stopped) return pid;
      const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
      const qsizetype close = stat.lastIndexOf(')');
      if (close >= 0 && close + 2 < stat.size() && stat.at(close + 2) == 'T') return pid;
    }
    return 0;
  }
  bool installerRunning() const { return ownInstaller() != 0; }
  // The folder the installer replaces in: the prefix of the install trees, or an AppImage's folder.
  virtual QString installerPrefix() const { return prefix(); }

  // The prefix with the old tree as "current" and the new tree `next` on offer as a signed image.
  void offerTheNewTree(const testing::InstallTree& next) {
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
    offeredSize_ = image.size();
  }

  // The version "current" names, started as the desktop entry starts it: its window.
  QString startCurrent(bool freshPreferences = true) {
    return startGated({"light", "en"}, prefix() + QStringLiteral("/current/bin/") + brandWord(), freshPreferences);
  }

  // Once the offered update is downloaded, the required-offer dialog ready and still in `window`.
  void waitUntilReadyToInstall(const QString& window) {
    ASSERT_TRUE(waitUntil([&] {
      const QStringList files = updateFiles();
      return files.size() == 1 && QFileInfo(files.front()).size() == offeredSize_;
    }, 300s)) << logText().toStdString();
    pressKeys(window, {QStringLiteral("shift")});
    parkPointer(window);
    const QImage ready = stillPicture(window);
    ASSERT_FALSE(ready.isNull());
    savePicture(ready, QStringLiteral("install-ready"));
  }

  // The dialog's own button, the one with the focus: restart to update.
  void pressRestartToUpdate(const QString& window) { pressKeys(window, {QStringLiteral("Return")}); }

  // The new tree on offer, the old version started and its download verified: `window` is the old
  // version's window, ready for its install to be pressed.
  void startReadyToInstall(const testing::InstallTree& next, QString& window) {
    offerTheNewTree(next);
    ASSERT_FALSE(HasFatalFailure());
    window = startCurrent();
    ASSERT_FALSE(window.isEmpty()) << logText().toStdString();
    waitUntilReadyToInstall(window);
  }

  // The new tree on offer, the old version started, its download verified and its install pressed:
  // it ends for the installer.
  void installFromTheOldVersion(const testing::InstallTree& next) {
    QString window;
    startReadyToInstall(next, window);
    ASSERT_FALSE(HasFatalFailure());
    pressRestartToUpdate(window);
    ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 300s))
        << "the old version did not end for its install" << logText().toStdString();
    EXPECT_EQ(host_.exitCode(), 0);
  }

  testing::BuiltHostFiles hostFiles_{testing::hostExecutable()};
  qint64 offeredSize_ = 0;
};

}  // namespace app::host
