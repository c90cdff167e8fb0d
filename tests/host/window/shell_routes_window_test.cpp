// The routes into the main window in the host started for real: shortcuts typed by another X
// client reach their destinations, and a website link handed over by a second launch is routed
// towards home.

#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/child_runs.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QUrl>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>

#include <gtest/gtest.h>

#include <optional>

namespace app::host {
namespace {

using namespace std::chrono_literals;

std::optional<QString> shellWindowXdotool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The share of pixels that differ between two pictures of one size (1 when the sizes differ).
double shellWindowDifference(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 1.0;
  qint64 differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  }
  return static_cast<double>(differing) / (static_cast<double>(a.width()) * a.height());
}

class ShellRoutesWindowTest : public testing::TempDirTest {
 protected:
  void TearDown() override {
    if (host_.state() == QProcess::NotRunning) return;
    host_.kill();
    host_.waitForFinished(10000);
  }

  // A fresh profile; tool releases from a loopback port nobody answers.
  QProcessEnvironment environment() {
    QProcessEnvironment env = testing::childTestEnvironment();
    const QString runtime = tempDir().filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("HOME"), tempDir().path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), tempDir().filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tempDir().filePath(QStringLiteral("config")));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QDir().mkpath(appFolder());
    QFile preferences(QDir(appFolder()).filePath(QStringLiteral("preferences.json")));
    if (!preferences.exists() && preferences.open(QIODevice::WriteOnly)) {
      preferences.write(R"({"tool_source_release_api_root": "http://127.0.0.1:9",
                            "tool_source_code_hosting_root": "http://127.0.0.1:9"})");
    }
    return env;
  }

  QString appFolder() const { return tempDir().filePath(QStringLiteral("data/tarnu")); }

  QString logText() const {
    QString text;
    const QDir logs(QDir(appFolder()).filePath(QStringLiteral("logs")));
    for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
      QFile file(logs.filePath(name));
      if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
    }
    return text;
  }

  bool waitForLog(const QString& needle) {
    return testing::runUntil([&] { return logText().contains(needle) || host_.state() == QProcess::NotRunning; }, 120s) &&
           logText().contains(needle);
  }

  QString waitForWindow() {
    QString window;
    testing::runUntil(
        [&] {
          const QStringList found = shellWindowXdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                        QStringLiteral("--pid"), QString::number(host_.processId())})
                                        .value_or(QString())
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
          if (!found.isEmpty()) window = found.last();
          return !window.isEmpty() || host_.state() == QProcess::NotRunning;
        },
        120s);
    return window;
  }

  // The window's picture once it stayed the same over two looks and `accept` takes it.
  QImage waitForSettledPicture(const QString& window, const std::function<bool(const QImage&)>& accept) {
    QImage previous;
    QImage settled;
    testing::runUntil(
        [&] {
          const QImage picture = QGuiApplication::primaryScreen()->grabWindow(window.toULongLong()).toImage();
          if (!picture.isNull() && picture == previous && accept(picture)) settled = picture;
          previous = picture;
          return !settled.isNull() || host_.state() == QProcess::NotRunning;
        },
        60s);
    return settled;
  }

  void key(const QString& window, const QString& keys) {
    ASSERT_TRUE(shellWindowXdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).has_value());
    ASSERT_TRUE(shellWindowXdotool({QStringLiteral("key"), keys}).has_value());
  }

  void save(const QImage& picture, const QString& name) {
    EXPECT_TRUE(picture.save(QDir(testing::screenshotDirectory()).filePath(name)));
  }

  QProcess host_;
};

TEST_F(ShellRoutesWindowTest, CtrlCommaOpensSettingsCtrlNComesHomeAndAHandedOverLinkIsRoutedToHome) {
  const QProcessEnvironment env = environment();
  host_.setProcessEnvironment(env);
  host_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  host_.start(testing::hostExecutable(), {});
  ASSERT_TRUE(host_.waitForStarted(30000));
  const QString window = waitForWindow();
  ASSERT_FALSE(window.isEmpty()) << "the host showed no window";
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] First screen: home"))) << logText().toStdString();
  // The routes start one turn after the shell; the background start-up ends well after that.
  ASSERT_TRUE(waitForLog(QStringLiteral("[Startup] cold_start background:")));

  const QImage home = waitForSettledPicture(window, [](const QImage&) { return true; });
  ASSERT_FALSE(home.isNull());
  save(home, QStringLiteral("shell-routes-home.png"));

  key(window, QStringLiteral("ctrl+comma"));
  const QImage settings = waitForSettledPicture(window, [&](const QImage& p) { return shellWindowDifference(p, home) > 0.001; });
  ASSERT_FALSE(settings.isNull()) << "Ctrl+, changed nothing";
  save(settings, QStringLiteral("shell-routes-settings.png"));

  key(window, QStringLiteral("ctrl+n"));
  const QImage back = waitForSettledPicture(window, [&](const QImage& p) { return shellWindowDifference(p, settings) > 0.001; });
  ASSERT_FALSE(back.isNull()) << "Ctrl+N changed nothing";
  save(back, QStringLiteral("shell-routes-home-again.png"));
  // Home again: the page is home's; only the focus may have moved.
  EXPECT_LT(shellWindowDifference(back, home), 0.01);

  // From settings, a website link of a second launch brings the window home, where the home
  // screen (not built yet) would take it.
  key(window, QStringLiteral("ctrl+comma"));
  ASSERT_FALSE(waitForSettledPicture(window, [&](const QImage& p) { return shellWindowDifference(p, home) > 0.001; }).isNull());
  QProcess second;
  second.setProcessEnvironment(env);
  second.setProcessChannelMode(QProcess::ForwardedChannels);
  second.start(testing::hostExecutable(),
               {QStringLiteral("tarnu://download?url=") + QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("http://127.0.0.1:9/v.mp4")))});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_EQ(second.exitCode(), 0);
  ASSERT_TRUE(waitForLog(QStringLiteral("[Website handoff] HomeScreen not mounted for download request"))) << logText().toStdString();
  const QImage routed = waitForSettledPicture(window, [&](const QImage& p) { return shellWindowDifference(p, home) < 0.01; });
  EXPECT_FALSE(routed.isNull()) << "the link did not bring the window home";

  key(window, QStringLiteral("ctrl+q"));
  ASSERT_TRUE(testing::runUntil([&] { return host_.state() == QProcess::NotRunning; }, 60s));
  EXPECT_EQ(host_.exitCode(), 0);
}

}  // namespace
}  // namespace app::host
