#pragma once

// The host executable started for real under the test's display with a fresh profile, and what
// the window tests do to it from outside: xdotool input, pictures of its window, its log.

#include "core/config/brand_config.h"
#include "host/window/visible_windows.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/child_runs.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace app::testing {

// What a process that does not end is doing: its state and kernel wait, and its stack when gdb
// can read it (a wait for the X server shows as a poll inside the X library, a wait of xdotool's
// own, such as a --sync, as a sleep in its loop).
inline QString stuckProcessState(qint64 pid) {
  const auto proc = [pid](const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
  };
  // The system call it sleeps in comes first in /proc/<pid>/syscall: 7 is poll (a wait for the X
  // server's answer), 230 clock_nanosleep (a wait of its own).
  QString state = QStringLiteral("state %1, waiting in %2, system call %3")
                      .arg(proc("stat").section(QLatin1Char(' '), 2, 2), proc("wchan"),
                           proc("syscall").section(QLatin1Char(' '), 0, 0));
  if (!QStandardPaths::findExecutable(QStringLiteral("gdb")).isEmpty()) {
    QProcess gdb;
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-batch"), QStringLiteral("-p"), QString::number(pid),
                                      QStringLiteral("-ex"), QStringLiteral("bt")});
    if (gdb.waitForFinished(20000)) {
      const QStringList frames = QString::fromUtf8(gdb.readAllStandardOutput()).split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^#\\d")));
      if (!frames.isEmpty()) state += QStringLiteral("; stack:\n") + frames.join(QLatin1Char('\n'));
    } else {
      gdb.kill();
      gdb.waitForFinished(5000);
    }
  }
  return state;
}

// Standard output of a short xdotool command; nothing when it failed (then `failure`, when given,
// says how). The test's event loop runs meanwhile, so nothing xdotool waits for is held up by this
// process. One that has not ended within `limit` is stopped and fails the test, saying what it was
// doing.
inline std::optional<QString> xdotool(const QStringList& arguments, std::string* failure = nullptr,
                                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  QProcess process;
  process.start(QStringLiteral("xdotool"), arguments);
  if (!process.waitForStarted(30000)) {
    ADD_FAILURE() << "xdotool " << arguments.join(QLatin1Char(' ')).toStdString()
                  << " did not start: " << process.errorString().toStdString();
    return std::nullopt;
  }
  if (!runUntil([&process] { return process.state() == QProcess::NotRunning; }, limit)) {
    const QString state = stuckProcessState(process.processId());
    process.kill();
    process.waitForFinished(10000);
    ADD_FAILURE() << "xdotool " << arguments.join(QLatin1Char(' ')).toStdString() << " did not end within "
                  << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s; it was in "
                  << state.toStdString();
    return std::nullopt;
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    if (failure) {
      *failure = QStringLiteral("xdotool %1 ended with %2 %3: %4")
                     .arg(arguments.join(QLatin1Char(' ')),
                          process.exitStatus() == QProcess::NormalExit ? QStringLiteral("code") : QStringLiteral("signal"))
                     .arg(process.exitCode())
                     .arg(QString::fromUtf8(process.readAllStandardError()).trimmed())
                     .toStdString();
    }
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class HostWindowTest : public TempDirTest {
 protected:
  void TearDown() override {
    for (QProcess* process : {&host_, &windowManager_}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->kill();
      process->waitForFinished(10000);
    }
  }

  // Stored preferences of the profile before its first start. Tool releases and the backend always
  // come from a loopback port nobody answers: no test reaches the internet. `more` adds members, e.g.
  // R"("settings_theme_mode": "dark")".
  void writePreferences(const QByteArray& more = {}) {
    QDir().mkpath(appFolder());
    QFile preferences(QDir(appFolder()).filePath(QStringLiteral("preferences.json")));
    ASSERT_TRUE(preferences.open(QIODevice::WriteOnly | QIODevice::Truncate));
    preferences.write(R"({"tool_source_release_api_root": "http://127.0.0.1:9",
                          "tool_source_code_hosting_root": "http://127.0.0.1:9",
                          "backend_endpoint_root": "https://127.0.0.1:9")" +
                      (more.isEmpty() ? QByteArray() : ", " + more) + "}");
  }

  // A fresh profile under the test's folder; the instance socket in a private runtime folder.
  QProcessEnvironment launchEnvironment() {
    QProcessEnvironment environment = childTestEnvironment();
    const QString runtime = tempDir().filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("HOME"), tempDir().path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), tempDir().filePath(QStringLiteral("config")));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!QFileInfo::exists(QDir(appFolder()).filePath(QStringLiteral("preferences.json")))) writePreferences();
    return environment;
  }

  void startHost(const QProcessEnvironment& environment, const QStringList& arguments = {}) {
    host_.setProcessEnvironment(environment);
    host_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host_.start(hostExecutable(), arguments);
    ASSERT_TRUE(host_.waitForStarted(30000));
  }

  // The host in a mount namespace of its own where the system's program `hidden` is not a file.
  // The namespace's own root user maps to the test's user; the process keeps its pid.
  void startHostWithoutSystemProgram(const QProcessEnvironment& environment, const QString& hidden) {
    host_.setProcessEnvironment(environment);
    host_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host_.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount --bind /dev/null \"$1\" && shift && exec \"$@\""), QStringLiteral("sh"),
                 QStringLiteral("/usr/bin/") + hidden, hostExecutable()});
    ASSERT_TRUE(host_.waitForStarted(30000));
  }

  // A window manager: the close request it sends on Alt+F4, window activation.
  void startWindowManager() {
    const QString marker = tempDir().filePath(QStringLiteral("wm-started"));
    windowManager_.setStandardOutputFile(QProcess::nullDevice());
    windowManager_.setStandardErrorFile(QProcess::nullDevice());
    windowManager_.start(QStringLiteral("openbox"),
                         {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("touch ") + marker});
    ASSERT_TRUE(windowManager_.waitForStarted(30000));
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(marker); }, std::chrono::seconds(30)));
  }

  QString dataHome() const { return tempDir().filePath(QStringLiteral("data")); }
  // The host names its folder and its database after the brand it was built for.
  static QString brandWord() { return core::BrandConfig::current().brandWord(); }
  QString appFolder() const { return QDir(dataHome()).filePath(brandWord()); }
  QString sessionFile() const { return QDir(appFolder()).filePath(QStringLiteral("session.json")); }
  QString databasePath() const { return QDir(appFolder()).filePath(brandWord() + QStringLiteral(".db")); }

  // Runs one statement with its text parameters on the quit app's database file; false when it failed,
  // with SQLite's reason on the test's output. The app's own processes may still be closing their
  // connections after its window has gone, so a lock they hold is waited for.
  bool execute(const QByteArray& sql, const QList<QByteArray>& texts) const {
    sqlite3* db = nullptr;
    bool done = sqlite3_open_v2(databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (db) sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt* statement = nullptr;
    done = done && sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK;
    for (int i = 0; done && i < texts.size(); ++i) {
      done = sqlite3_bind_text(statement, i + 1, texts[i].constData(), static_cast<int>(texts[i].size()),
                               SQLITE_TRANSIENT) == SQLITE_OK;
    }
    done = done && sqlite3_step(statement) == SQLITE_DONE;
    if (!done) ADD_FAILURE() << "the statement failed: " << (db ? sqlite3_errmsg(db) : "no database") << "\n" << sql.constData();
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return done;
  }

  // The status of every download row, oldest first, read from the app's database file.
  QStringList downloadStatuses() const {
    QStringList statuses;
    sqlite3* db = nullptr;
    const QByteArray path = databasePath().toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT status FROM downloads ORDER BY id", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
          statuses << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
      }
      sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return statuses;
  }

  // Everything the launches of this test wrote to the application log.
  QString logText() const {
    QString text;
    const QDir logs(QDir(appFolder()).filePath(QStringLiteral("logs")));
    for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
      QFile file(logs.filePath(name));
      if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
    }
    return text;
  }

  bool waitForLog(const QString& needle, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return runUntil([&] { return logText().contains(needle) || host_.state() == QProcess::NotRunning; },
                             limit) &&
           logText().contains(needle);
  }

  void quitWithCtrlQ(const QString& window) {
    ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).has_value());
    std::string failure;
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}, &failure).has_value()) << failure;
    ASSERT_TRUE(runUntil([&] { return host_.state() == QProcess::NotRunning; }, std::chrono::seconds(60)))
        << "the host did not quit";
    EXPECT_EQ(host_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host_.exitCode(), 0);
  }

  // The host's visible top-level window, once it is mapped.
  QString waitForWindow() {
    QString window;
    runUntil(
        [&] {
          const QStringList found = visibleWindowsOfProcess(host_.processId());
          if (!found.isEmpty()) window = found.last();
          return !window.isEmpty() || host_.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(120));
    return window;
  }

  // The host's first visible window other than `main` (a question it asks), or empty.
  QString waitForOtherWindow(const QString& main) {
    QString other;
    runUntil(
        [&] {
          const QStringList found = visibleWindowsOfProcess(host_.processId());
          for (const QString& id : found) {
            if (id != main) other = id;
          }
          return !other.isEmpty() || host_.state() != QProcess::Running;
        },
        std::chrono::seconds(60));
    return other;
  }

  // Keys pressed in `window`, 80 ms apart.
  static void pressKeys(const QString& window, const QStringList& names) {
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")};
    arguments << names;
    std::string failure;
    ASSERT_TRUE(xdotool(arguments, &failure).has_value()) << failure;
  }

  // A download link handed over from outside asks before anything starts: past Cancel (the
  // default) to Download.
  void answerYesToTheDownloadQuestion(const QString& main) {
    const QString question = waitForOtherWindow(main);
    ASSERT_FALSE(question.isEmpty()) << "no question" << logText().toStdString();
    ASSERT_FALSE(waitForSettledPicture(question).isNull());
    pressKeys(question, {QStringLiteral("Tab"), QStringLiteral("Return")});
  }

  static QImage pictureOf(const QString& window) {
    return QGuiApplication::primaryScreen()->grabWindow(window.toULongLong()).toImage();
  }

  // The window's picture once painting settled and `accept` takes it (by default: once start-up
  // has put a page with content into it).
  QImage waitForSettledPicture(const QString& window, std::function<bool(const QImage&)> accept = {}) {
    if (!accept) accept = [](const QImage& picture) { return distinctColours(picture) > 8; };
    return settledPictureOf([&window] { return window; }, accept, std::chrono::seconds(120));
  }

  // The picture of the window `window` names, looked up for every picture (it can be replaced
  // meanwhile), once two pictures `apart` from each other agree and `accept` takes it; null when
  // none did within `limit` or the app ended.
  QImage settledPictureOf(const std::function<QString()>& window, const std::function<bool(const QImage&)>& accept,
                          std::chrono::milliseconds limit, std::chrono::milliseconds apart = {}) {
    QImage previous;
    QImage settled;
    runUntil(
        [&] {
          const QImage picture = pictureOf(window());
          if (!picture.isNull() && picture == previous && accept(picture)) settled = picture;
          previous = picture;
          if (settled.isNull() && apart.count() > 0) runFor(apart);
          return !settled.isNull() || host_.state() == QProcess::NotRunning;
        },
        limit);
    return settled;
  }

  // The mean grey level of a picture, 0 (black) to 255 (white).
  static int meanLightness(const QImage& picture) {
    qint64 lightness = 0;
    qint64 samples = 0;
    for (int y = 0; y < picture.height(); y += 8) {
      for (int x = 0; x < picture.width(); x += 8) {
        lightness += qGray(picture.pixel(x, y));
        ++samples;
      }
    }
    return static_cast<int>(lightness / std::max<qint64>(samples, 1));
  }

  static int distinctColours(const QImage& picture) {
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 4) {
      for (int x = 0; x < picture.width(); x += 4) colours.insert(picture.pixel(x, y));
    }
    return static_cast<int>(colours.size());
  }

  QProcess host_;
  QProcess windowManager_;
};

}  // namespace app::testing
