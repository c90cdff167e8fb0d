// The host's start as a user meets it: a running copy (the host's start with a library stand-in)
// and later launches of the real executable, signals, and the desktop entry used by xdg-open.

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
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

#include <gtest/gtest.h>

#include <csignal>

#include <chrono>
#include <memory>
#include <optional>

namespace app::host {
namespace {

using namespace std::chrono_literals;

struct Finished {
  QProcess::ExitStatus status;
  int code;
};

class HostSpineTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    const QString runtime = tempDir().filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    // mkpath leaves whatever the umask allows, while the XDG rules ask for a runtime folder open
    // to its owner alone (0700), which Qt checks too.
    ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    environment_ = testing::childTestEnvironment();
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment_.insert(QStringLiteral("HOME"), tempDir().path());
    environment_.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    // An inherited value could turn the later launches into copies of their own; the tests that
    // want the variable insert it themselves.
    environment_.remove(QStringLiteral("PELMOR_ALLOW_MULTIPLE_INSTANCES"));
    // Left to itself, Qt picks the platform plugin of the session. A forced one such as offscreen
    // keeps its clipboard inside one process, and the selection test needs a clipboard shared with
    // this one.
    environment_.remove(QStringLiteral("QT_QPA_PLATFORM"));
  }

  void TearDown() override {
    // Both are killed while lines_ still exists, because the output handler captures this and
    // appends to it. A process that has already ended, as after the signal tests, is passed over.
    for (QProcess* process : {&standIn_, &other_}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->kill();
      process->waitForFinished(10000);
    }
  }

  QString dataHome() const { return tempDir().filePath(QStringLiteral("data")); }
  QString sessionFile() const { return QDir(dataHome()).filePath(QStringLiteral("tarnu/session.json")); }
  static QString standInExecutable() {
    return QFileInfo(testing::hostExecutable()).dir().filePath(QStringLiteral("host_stand_in"));
  }

  void startStandIn() {
    standIn_.setProcessEnvironment(environment_);
    standIn_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Connected before the start so that no output is missed. One signal may bring several lines
    // or a part of one: the loop takes the whole lines and leaves the rest buffered for the next
    // signal.
    QObject::connect(&standIn_, &QProcess::readyReadStandardOutput, [this] {
      while (standIn_.canReadLine()) lines_.append(QString::fromUtf8(standIn_.readLine()).trimmed());
    });
    standIn_.start(standInExecutable(), {});
    ASSERT_TRUE(standIn_.waitForStarted(30000));
    ASSERT_TRUE(waitForLine(QStringLiteral("driving %1").arg(standIn_.processId()))) << lines_.join('\n').toStdString();
  }

  bool waitForLine(const QString& line, int count = 1) {
    return testing::runUntil(
        [&] { return lines_.count(line) >= count || standIn_.state() == QProcess::NotRunning; }, 60s) &&
           lines_.count(line) >= count;
  }

  void drive(const QString& command) {
    standIn_.write((command + QLatin1Char('\n')).toUtf8());
    if (command.startsWith(QLatin1String("quitReply"))) return;
    // The count is taken before the event loop runs again, so an earlier reply to the same command
    // cannot pass for this one: with one "replied ready" in lines_, the wait asks for two.
    ASSERT_TRUE(waitForLine(QStringLiteral("replied ") + command, lines_.count(QStringLiteral("replied ") + command) + 1));
  }

  // A round trip through the stand-in's event loop: what was pending before has been handled.
  void roundTrip() {
    // Static, so each echo text is new and an echo from an earlier round cannot end the wait.
    static int round = 0;
    const QString line = QStringLiteral("echo %1").arg(++round);
    standIn_.write((line + QLatin1Char('\n')).toUtf8());
    ASSERT_TRUE(waitForLine(line));
  }

  // Runs a later launch to its end, with the event loop going (this process may own the selection).
  std::optional<Finished> launch(const QString& program, const QStringList& arguments,
                                 const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    // No value stands both for a program that did not start and for one killed after 60 s, so
    // callers check for a value before they read the exit code.
    if (!process.waitForStarted(30000)) return std::nullopt;
    if (!testing::runUntil([&] { return process.state() == QProcess::NotRunning; }, 60s)) {
      process.kill();
      process.waitForFinished(10000);
      return std::nullopt;
    }
    return Finished{process.exitStatus(), process.exitCode()};
  }

  void expectHandedOver(const QStringList& arguments, const QProcessEnvironment& environment) {
    const std::optional<Finished> finished = launch(testing::hostExecutable(), arguments, environment);
    ASSERT_TRUE(finished) << arguments.join(' ').toStdString() << ": the later copy kept running";
    EXPECT_EQ(finished->status, QProcess::NormalExit);
    EXPECT_EQ(finished->code, 0);
  }

  QStringList handled() const { return lines_.filter(QRegularExpression(QStringLiteral("^handleUri "))); }

  void writeRunningRecord() {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(sessionFile()).absolutePath()));
    QFile file(sessionFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral(R"({"state":"running","pid":%1,"version":"1.0","build":"3","started_at":"2025-01-31T08:15:02.123Z","activity":"idle"})")
                   .arg(standIn_.processId())
                   .toUtf8());
  }

  // Empty while the file does not exist, so a polling test may call it before the first write.
  QByteArray readRecord() const {
    QFile file(sessionFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QProcessEnvironment environment_;
  QProcess standIn_;
  QProcess other_;
  QStringList lines_;
};

TEST_F(HostSpineTest, LaterLaunchesHandTheirLinksOverAndTheyReachTheLibraryInOrder) {
  startStandIn();
  QProcessEnvironment notOne = environment_;
  // Being set is not enough to allow a second copy: with "true" the launch still hands over, while
  // "1" is the value another test uses to allow one.
  notOne.insert(QStringLiteral("PELMOR_ALLOW_MULTIPLE_INSTANCES"), QStringLiteral("true"));
  expectHandedOver({QStringLiteral("tarnu://download?url=1")}, environment_);
  expectHandedOver({QStringLiteral("tarnu://download?url=2")}, notOne);
  // The outer spaces are dropped and the rest is percent-encoded into a link: " a b/c?d=1 "
  // arrives as a%20b%2Fc%3Fd%3D1.
  expectHandedOver({QStringLiteral("--download"), QStringLiteral(" a b/c?d=1 ")}, environment_);
  roundTrip();
  EXPECT_TRUE(handled().isEmpty()) << "nothing before the library's handler is ready";

  drive(QStringLiteral("uriHandlerReady"));
  expectHandedOver({QStringLiteral("tarnu://download?url=4")}, environment_);
  ASSERT_TRUE(testing::runUntil([&] { return handled().size() >= 4; }, 30s)) << lines_.join('\n').toStdString();
  EXPECT_EQ(handled(), (QStringList{QStringLiteral("handleUri tarnu://download?url=1"),
                                    QStringLiteral("handleUri tarnu://download?url=2"),
                                    QStringLiteral("handleUri tarnu://download?url=a%20b%2Fc%3Fd%3D1"),
                                    QStringLiteral("handleUri tarnu://download?url=4")}));
}

TEST_F(HostSpineTest, TheDownloadSelectionActionSendsTheSelectedText) {
  startStandIn();
  drive(QStringLiteral("uriHandlerReady"));
  // The clipboard gets a different text, so a launch that read it instead of the selection would
  // fail the comparison.
  QGuiApplication::clipboard()->setText(QStringLiteral("https://copied.test/"), QClipboard::Clipboard);
  QGuiApplication::clipboard()->setText(QStringLiteral("  https://x.test/v?a=1 \n"), QClipboard::Selection);
  expectHandedOver({QStringLiteral("--download-selection")}, environment_);
  ASSERT_TRUE(testing::runUntil([&] { return !handled().isEmpty(); }, 30s));
  EXPECT_EQ(handled(), QStringList{QStringLiteral("handleUri tarnu://download?url=https%3A%2F%2Fx.test%2Fv%3Fa%3D1")});
}

TEST_F(HostSpineTest, AllowingMultipleCopiesRunsASecondOne) {
  startStandIn();
  QProcessEnvironment allowed = environment_;
  allowed.insert(QStringLiteral("PELMOR_ALLOW_MULTIPLE_INSTANCES"), QStringLiteral("1"));
  other_.setProcessEnvironment(allowed);
  other_.start(testing::hostExecutable(), {QStringLiteral("tarnu://download?url=own")});
  ASSERT_TRUE(other_.waitForStarted(30000));
  // The second copy starts a launch of its own: its record appears with its pid.
  ASSERT_TRUE(testing::runUntil(
      [&] { return readRecord().contains(QStringLiteral(R"("pid":%1)").arg(other_.processId()).toUtf8()); }, 60s))
      << readRecord().constData();
  EXPECT_EQ(other_.state(), QProcess::Running);
  drive(QStringLiteral("uriHandlerReady"));
  roundTrip();
  EXPECT_TRUE(handled().isEmpty());
}

TEST_F(HostSpineTest, ASignalBeforeReadyStampsTheLaunchAndKillsTheProcess) {
  startStandIn();
  writeRunningRecord();
  ASSERT_EQ(::kill(static_cast<pid_t>(standIn_.processId()), SIGTERM), 0);
  ASSERT_TRUE(testing::runUntil([&] { return standIn_.state() == QProcess::NotRunning; }, 60s));
  EXPECT_EQ(standIn_.exitStatus(), QProcess::CrashExit);
  // For a CrashExit on Unix, QProcess gives the signal's number as the exit code. SIGKILL where
  // SIGTERM was sent means the signal was handled first, which is how the record came to be
  // stamped.
  EXPECT_EQ(standIn_.exitCode(), SIGKILL);
  EXPECT_FALSE(lines_.contains(QStringLiteral("requestQuit")));
  const QByteArray record = readRecord();
  EXPECT_TRUE(record.startsWith(R"({"state":"ended","pid":)")) << record.constData();
  EXPECT_TRUE(record.contains(R"("activity":"idle","reason":"early_quit","ended_at":")")) << record.constData();
}

TEST_F(HostSpineTest, AfterReadySignalsAskTheLibraryOnceAndAnErrorReplyEndsTheLaunch) {
  startStandIn();
  writeRunningRecord();
  drive(QStringLiteral("ready"));
  ASSERT_EQ(::kill(static_cast<pid_t>(standIn_.processId()), SIGTERM), 0);
  ASSERT_TRUE(waitForLine(QStringLiteral("requestQuit")));
  ASSERT_EQ(::kill(static_cast<pid_t>(standIn_.processId()), SIGINT), 0);
  roundTrip();
  roundTrip();
  EXPECT_EQ(lines_.count(QStringLiteral("requestQuit")), 1);
  EXPECT_EQ(standIn_.state(), QProcess::Running);
  EXPECT_TRUE(readRecord().contains(R"("state":"running")"));

  drive(QStringLiteral("quitReply error"));
  drive(QStringLiteral("cancelTermination"));
  ASSERT_EQ(::kill(static_cast<pid_t>(standIn_.processId()), SIGTERM), 0);
  ASSERT_TRUE(testing::runUntil([&] { return standIn_.state() == QProcess::NotRunning; }, 60s));
  EXPECT_EQ(lines_.count(QStringLiteral("requestQuit")), 2);
  EXPECT_EQ(standIn_.exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(standIn_.exitCode(), SIGKILL);
  EXPECT_TRUE(readRecord().contains(R"("state":"ended")")) << readRecord().constData();
  EXPECT_TRUE(readRecord().contains(R"("reason":"early_quit")"));
}

TEST_F(HostSpineTest, XdgOpenOfASchemeLinkReachesTheRunningCopy) {
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  ASSERT_FALSE(xdgOpen.isEmpty()) << "./dev installs xdg-utils";
  startStandIn();
  const QString entry = QDir(dataHome()).filePath(QStringLiteral("applications/com.tarnu.app.desktop"));
  // The entry and the desktop database it refreshes, written at start-up.
  ASSERT_TRUE(testing::runUntil(
      [&] { return QFile::exists(QFileInfo(entry).dir().filePath(QStringLiteral("mimeinfo.cache"))); }, 60s));
  drive(QStringLiteral("uriHandlerReady"));

  QProcessEnvironment desktop = environment_;
  // Without a desktop named, xdg-open takes its generic way through the desktop entries instead of
  // calling a desktop's own opener. The data folders below then leave only the test's entry to be
  // found.
  desktop.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
  desktop.remove(QStringLiteral("DESKTOP_SESSION"));
  desktop.insert(QStringLiteral("XDG_DATA_DIRS"), dataHome());
  const std::optional<Finished> opened = launch(xdgOpen, {QStringLiteral("tarnu://download?url=from-xdg-open")}, desktop);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->code, 0);
  ASSERT_TRUE(testing::runUntil([&] { return !handled().isEmpty(); }, 30s)) << lines_.join('\n').toStdString();
  EXPECT_EQ(handled(), QStringList{QStringLiteral("handleUri tarnu://download?url=from-xdg-open")});
}

}  // namespace
}  // namespace app::host
