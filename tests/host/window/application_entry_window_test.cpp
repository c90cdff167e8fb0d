// The host executable started for real, with the native core of another build beside the
// application library: the window must show the failure screen, and quitting from it must end
// the process with 0 and leave the session stamped "bridge".

#include "bridge/native_bridge.h"
#include "core/startup/session_marker.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/child_runs.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QSet>
#include <QtCore/QStandardPaths>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>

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

// Standard output of a short xdotool command; nothing when it failed.
std::optional<QString> xdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class ApplicationEntryWindowTest : public testing::TempDirTest {
 protected:
  void TearDown() override {
    if (host_.state() != QProcess::NotRunning) {
      host_.kill();
      host_.waitForFinished(10000);
    }
  }

  // The host with a library folder in front of its run path: the application library and, beside
  // it where the bridge looks, the native core given.
  void startHostWithNativeCore(const QString& nativeLibrary) {
    const QString libraries = tempDir().filePath(QStringLiteral("lib"));
    ASSERT_TRUE(QDir().mkpath(libraries));
    const QString appLibrary = applicationLibraryFile();
    ASSERT_FALSE(appLibrary.isEmpty());
    ASSERT_TRUE(QFile::link(appLibrary, QDir(libraries).filePath(QFileInfo(appLibrary).fileName())));
    ASSERT_TRUE(QFile::link(nativeLibrary, QDir(libraries).filePath(bridge::NativeBridge::libraryFileName())));

    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), libraries);
    environment.insert(QStringLiteral("HOME"), tempDir().path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    host_.setProcessEnvironment(environment);
    host_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host_.start(testing::hostExecutable(), {});
    ASSERT_TRUE(host_.waitForStarted(30000));
  }

  QString dataHome() const { return tempDir().filePath(QStringLiteral("data")); }

  // The host's visible top-level window, once it is mapped.
  QString waitForWindow() {
    QString window;
    testing::runUntil(
        [&] {
          const QStringList found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(host_.processId())})
                                        .value_or(QString())
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
          if (!found.isEmpty()) window = found.last();
          return !window.isEmpty() || host_.state() == QProcess::NotRunning;
        },
        120s);
    return window;
  }

  // The window's picture once start-up has put a page with content into it and painting settled.
  QImage waitForSettledPicture(const QString& window) {
    QImage previous;
    QImage settled;
    testing::runUntil(
        [&] {
          const QImage picture = QGuiApplication::primaryScreen()->grabWindow(window.toULongLong()).toImage();
          if (!picture.isNull() && picture == previous && distinctColours(picture) > 8) settled = picture;
          previous = picture;
          return !settled.isNull() || host_.state() == QProcess::NotRunning;
        },
        120s);
    return settled;
  }

  static int distinctColours(const QImage& picture) {
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 4) {
      for (int x = 0; x < picture.width(); x += 4) colours.insert(picture.pixel(x, y));
    }
    return static_cast<int>(colours.size());
  }

  QProcess host_;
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
  const QString sessionFile = QDir(dataHome()).filePath(QStringLiteral("tarnu/session.json"));
  const std::optional<core::SessionRecord> running = core::SessionMarker::readRecord(sessionFile);
  ASSERT_TRUE(running.has_value()) << sessionFile.toStdString();
  EXPECT_EQ(running->state, QStringLiteral("running"));
  EXPECT_EQ(running->pid, host_.processId());

  // Quit from the keyboard, as a user without a mouse would.
  ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).has_value());
  ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}).has_value());
  ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 60s)) << "the host did not quit";
  EXPECT_EQ(host_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host_.exitCode(), 0);

  const std::optional<core::SessionRecord> ended = core::SessionMarker::readRecord(sessionFile);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->state, QStringLiteral("ended"));
  EXPECT_EQ(ended->reason, QStringLiteral("bridge"));
  EXPECT_EQ(ended->pid, running->pid);
  EXPECT_TRUE(ended->endedAt.has_value());
}

}  // namespace
}  // namespace app::host
