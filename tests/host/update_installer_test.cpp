// The host executable in installer mode, switching a real prefix of two install trees whose
// programs are scripts that confirm their start, fail before it or hang.

#include "core/config/brand_config.h"
#include "core/update/update_install_ack.h"
#include "support/build_paths.h"
#include "support/update_trees.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace app::host {
namespace {

using testing::InstallTree;

// Forms the receipt names (nonce plus .json, .ready, .installed or .cleanup) and is repeated
// inside their text. The refused case "short nonce" passes only 4 characters in place of these 32.
constexpr char kNonce[] = "0123456789abcdef0123456789abcdef";
constexpr char kBundle[] = "com.tarnu.app";

// A file that cannot be opened reads the same as an empty one, so polls may call this before the
// installer has written anything. Where absence itself matters, the tests check for existence
// separately.
QByteArray readInstallerFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits for `done` up to a generous limit: the installer's steps take well under a second.
bool installerEventually(const std::function<bool()>& done) {
  QDeadlineTimer limit(20'000);
  // The condition is tried before the deadline, so it runs at least once, and one that turns true
  // during the last sleep still counts.
  while (!done()) {
    if (limit.hasExpired()) return false;
    QThread::msleep(10);
  }
  return true;
}

// Gives each test its own prefix with an old and a new tree, a current link on the old one, a
// receipt folder and a sleeping process that plays the running old app. The trees' programs append
// "old" or "new" to one log, so its text shows which version the installer started, and in what
// order.
class UpdateInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The installer refuses a prefix reached through a link, as a case below checks, so a
    // temporary folder that itself lies behind one is resolved first.
    root_ = QFileInfo(dir_.path()).canonicalFilePath();
    prefix_ = root_ + QStringLiteral("/opt");
    receipts_ = root_ + QStringLiteral("/support/update_cleanup");
    status_ = root_ + QStringLiteral("/support/update_handoff_status");
    log_ = root_ + QStringLiteral("/started.log");
    ASSERT_TRUE(QDir().mkpath(prefix_) && QDir().mkpath(receipts_));
    // This program only logs and never confirms. The app that "runs" is the sleep process, so
    // "old" appears in the log only when the installer starts the old version again.
    writeTree(QStringLiteral("1.0.0"), "echo old >> '" + log_.toUtf8() + "'\n");
    writeTree(QStringLiteral("2.0.0"), confirming());
    ASSERT_EQ(::symlink("tarnu-1.0.0", QFile::encodeName(prefix_ + QStringLiteral("/current")).constData()), 0);
    QFile receipt(receipts_ + QStringLiteral("/") + QLatin1String(kNonce) + QStringLiteral(".json"));
    // The installer ends with 2 when this receipt is absent, so it must exist before a run that is
    // meant to switch.
    ASSERT_TRUE(receipt.open(QIODevice::WriteOnly));
    receipt.write("{}");
    receipt.close();
    startOldApp();
  }
  void startOldApp() {
    // Sleeps longer than the waits in these tests, so it ends only when a test or TearDown stops
    // it.
    oldApp_.start(QStringLiteral("sleep"), {QStringLiteral("1000")});
    ASSERT_TRUE(oldApp_.waitForStarted());
    oldPid_ = oldApp_.processId();
  }
  void TearDown() override {
    oldApp_.kill();
    oldApp_.waitForFinished();
  }

  QByteArray confirming() const {
    const QByteArray ready = (receipts_ + QStringLiteral("/") + QLatin1String(kNonce) + QStringLiteral(".ready")).toUtf8();
    // The ready line is written beside its final name and then renamed, so whoever polls for the
    // file sees either nothing or the full line. Uses log_ and receipts_, so SetUp has to fill
    // those first.
    return "echo new >> '" + log_.toUtf8() + "'\nprintf 'ready " + kNonce + "\\n' > '" + ready + ".t' && mv '" + ready +
           ".t' '" + ready + "'\n";
  }
  void writeTree(const QString& version, const QByteArray& body) {
    const InstallTree tree = InstallTree::sample(kBundle, version, "#!/bin/sh\n" + body);
    // An assertion that fails here leaves only this helper; the calling test goes on with the
    // failure recorded.
    ASSERT_TRUE(testing::writeTreeFolder(prefix_ + QStringLiteral("/tarnu-") + version, tree.withManifest()));
  }
  QStringList installArguments() const {
    // The refusal cases change these by index: 1 pid, 2 start time of that process, 3 prefix, 4
    // and 5 old and new folder, 6 bundle, 7 and 8 old and new version, 9 status file, 10 nonce, 11
    // receipt folder. Moving one means changing those cases too. With "0" as start time, a live
    // process with the pid holds the switch.
    return {QStringLiteral("--update-install"), QString::number(oldPid_), QStringLiteral("0"), prefix_,
            QStringLiteral("tarnu-1.0.0"), QStringLiteral("tarnu-2.0.0"), QString::fromLatin1(kBundle),
            QStringLiteral("1.0.0"), QStringLiteral("2.0.0"), status_, QString::fromLatin1(kNonce), receipts_};
  }
  // Starts the installer; the old app ends once the installer has taken its lock.
  int runInstaller(QStringList arguments, bool endOldApp = true) {
    QProcess installer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString brand = core::BrandConfig::current().brandWord().toUpper();
    // The tick limits are read from the members at this point, so a test has to lower them before
    // it calls this method.
    environment.insert(brand + QStringLiteral("_UPDATE_WAIT_TICKS"), QString::number(waitTicks_));
    environment.insert(brand + QStringLiteral("_UPDATE_READY_TICKS"), QString::number(readyTicks_));
    installer.setProcessEnvironment(environment);
    installer.start(testing::hostExecutable(), arguments);
    EXPECT_TRUE(installer.waitForStarted());
    if (endOldApp) {
      // The status turns to "started" once the lock is taken, so the pid file can be read right
      // after. If that never comes, the expectation fails and the old app is ended all the same,
      // so the installer is not left waiting for it.
      if (installerEventually([this] { return readInstallerFile(status_).startsWith("started "); })) {
        // Nothing is switched while the old app runs.
        EXPECT_EQ(current(), QStringLiteral("tarnu-1.0.0"));
        EXPECT_EQ(readInstallerFile(status_ + QStringLiteral(".pid")).trimmed().toLongLong(), installer.processId());
        // A copy started now leaves at once.
        EXPECT_TRUE(core::UpdateInstallAckService::handoffScriptRunning(status_));
      }
      oldApp_.terminate();
      oldApp_.waitForFinished();
    }
    EXPECT_TRUE(installer.waitForFinished(60'000));
    // A crash gives -1, which cannot be mistaken for the expected codes: 0 switched, 1 gave up
    // after starting, 2 refused before starting.
    return installer.exitStatus() == QProcess::NormalExit ? installer.exitCode() : -1;
  }
  QString current() const { return QFile::symLinkTarget(prefix_ + QStringLiteral("/current")).section(QLatin1Char('/'), -1); }
  // Keeps the status up to its first space: "ready_confirmed other" gives "ready_confirmed". A
  // missing file gives an empty string.
  QString step() const { return QString::fromUtf8(readInstallerFile(status_)).section(QLatin1Char(' '), 0, 0); }
  QString receipt(const char* suffix) const {
    return receipts_ + QStringLiteral("/") + QLatin1String(kNonce) + QLatin1String(suffix);
  }

  QTemporaryDir dir_;
  QString root_, prefix_, receipts_, status_, log_;
  QProcess oldApp_;
  qint64 oldPid_ = 0;
  int waitTicks_ = 60;
  int readyTicks_ = 120;
};

TEST_F(UpdateInstallerTest, SwitchesOnceTheOldAppHasEndedAndKeepsTheOldFolderUntilTheCleanup) {
  ASSERT_EQ(runInstaller(installArguments()), 0);
  EXPECT_EQ(current(), QStringLiteral("tarnu-2.0.0"));
  EXPECT_EQ(readInstallerFile(status_), "ready_confirmed other\n");
  EXPECT_FALSE(QFileInfo::exists(status_ + QStringLiteral(".pid")));
  EXPECT_EQ(readInstallerFile(receipt(".installed")), QByteArray("installed ") + kNonce + " " +
                                                QByteArray::number(oldPid_) + "\n");
  // The whole log is compared, so a second start of the new version, or a start of the old one,
  // would fail here.
  EXPECT_EQ(readInstallerFile(log_), "new\n");
  EXPECT_TRUE(QFileInfo(prefix_ + QStringLiteral("/tarnu-1.0.0")).isDir());
  // Hidden and system entries are listed too (a dangling link counts as one), so a temporary link
  // or folder left behind by the switch would show up.
  EXPECT_EQ(QDir(prefix_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            (QStringList{QStringLiteral("current"), QStringLiteral("tarnu-1.0.0"), QStringLiteral("tarnu-2.0.0")}));

  const auto cleanup = [this](const QString& folder) {
    QProcess run;
    run.start(testing::hostExecutable(),
              {QStringLiteral("--update-cleanup"), prefix_, QString::fromLatin1(kBundle), QStringLiteral("2.0.0"),
               QStringLiteral("1.0.0"), QString::fromLatin1(kNonce), receipts_, QString::number(oldPid_),
               folder});
    EXPECT_TRUE(run.waitForFinished(60'000));
    return run.exitCode();
  };
  // The running version is never the one deleted.
  EXPECT_EQ(cleanup(QStringLiteral("tarnu-2.0.0")), 2);
  // A pin naming another folder refuses the deletion.
  QFile pin(receipt(".cleanup"));
  ASSERT_TRUE(pin.open(QIODevice::WriteOnly));
  pin.write(QByteArray("cleanup ") + kNonce + " 1:1\n");
  pin.close();
  EXPECT_EQ(cleanup(QStringLiteral("tarnu-1.0.0")), 2);
  EXPECT_TRUE(QFileInfo(prefix_ + QStringLiteral("/tarnu-1.0.0")).isDir());
  // With the foreign pin gone the same call succeeds, which shows that the pin alone had stopped
  // it. The cleanup then leaves a pin of its own, and a repeated run that finds that pin but no
  // folder still ends with 0.
  ASSERT_TRUE(QFile::remove(receipt(".cleanup")));
  EXPECT_EQ(cleanup(QStringLiteral("tarnu-1.0.0")), 0);
  EXPECT_FALSE(QFileInfo::exists(prefix_ + QStringLiteral("/tarnu-1.0.0")));
  EXPECT_TRUE(readInstallerFile(receipt(".cleanup")).startsWith(QByteArray("cleanup ") + kNonce + " "));
  EXPECT_EQ(cleanup(QStringLiteral("tarnu-1.0.0")), 0);  // nothing left to delete
}

TEST_F(UpdateInstallerTest, ANewVersionThatDoesNotConfirmItsStartIsRolledBack) {
  struct Case {
    const char* name;
    QByteArray body;
    const char* step;
  };
  // The first program exits at once, so its end is noticed. The second stays alive without
  // confirming, so only the ready limit can end the wait; exec turns the shell itself into the
  // sleep, so no child of it is left over.
  const QList<Case> cases = {
      {"fails before its gate", "echo new >> '" + log_.toUtf8() + "'\nexit 1\n", "relaunch_failed"},
      {"hangs", "echo new >> '" + log_.toUtf8() + "'\nexec sleep 1000\n", "ready_timed_out"},
  };
  // The hanging case waits out this limit in full, hence 2 ticks in place of 120.
  readyTicks_ = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back what the previous round changed: the log is compared as a whole, the new tree
    // needs this case's program, and the old app was ended by the last run. The current link needs
    // no reset, as the rollback has returned it.
    QFile::remove(log_);
    QFile::remove(receipt(".installed"));
    QDir(prefix_ + QStringLiteral("/tarnu-2.0.0")).removeRecursively();
    writeTree(QStringLiteral("2.0.0"), c.body);
    if (oldApp_.state() == QProcess::NotRunning) startOldApp();
    EXPECT_EQ(runInstaller(installArguments()), 1);
    EXPECT_EQ(step(), QString::fromLatin1(c.step));
    EXPECT_EQ(current(), QStringLiteral("tarnu-1.0.0"));
    EXPECT_FALSE(QFileInfo::exists(receipt(".installed")));
    // The old version is started again, after the new one.
    EXPECT_TRUE(installerEventually([this] { return readInstallerFile(log_) == "new\nold\n"; })) << readInstallerFile(log_).toStdString();
  }
}

TEST_F(UpdateInstallerTest, AnythingThatDoesNotHoldChangesNothing) {
  struct Case {
    const char* name;
    // Receives the valid argument list and returns it with at most one entry changed, so a case
    // differs from a working call in one point.
    std::function<QStringList(QStringList)> arguments;
    std::function<void()> prepare;
  };
  const auto same = [](QStringList a) { return a; };
  const QList<Case> cases = {
      {"short nonce", [](QStringList a) { a[10] = QStringLiteral("0123"); return a; }, [] {}},
      {"no receipt", same, [this] { QFile::remove(receipt(".json")); }},
      {"another target", [](QStringList a) { a[8] = QStringLiteral("2.0.1"); return a; }, [] {}},
      {"another brand", [](QStringList a) { a[6] = QStringLiteral("com.dorvick.app"); return a; }, [] {}},
      {"prefix through a link", [this](QStringList a) { a[3] = root_ + QStringLiteral("/linked"); return a; },
       [this] { QFile::link(prefix_, root_ + QStringLiteral("/linked")); }},
      {"folder out of the prefix", [](QStringList a) { a[5] = QStringLiteral("../opt/tarnu-2.0.0"); return a; }, [] {}},
      {"own pid", [](QStringList a) { a[1] = QStringLiteral("1"); return a; }, [] {}},
      {"ready already there", same, [this] {
         QFile ready(receipt(".ready"));
         ready.open(QIODevice::WriteOnly);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // The old app stays alive through the cases. A refusal comes before the installer waits for
    // it, so there is no "started" status to look for.
    EXPECT_EQ(runInstaller(c.arguments(installArguments()), false), 2);
    // No status file means the installer stopped before its first step; code 1, by contrast, comes
    // with a step written there.
    EXPECT_FALSE(QFileInfo::exists(status_));
    EXPECT_EQ(current(), QStringLiteral("tarnu-1.0.0"));
    EXPECT_FALSE(QFileInfo::exists(log_));
    // Undoes what a case prepared, so the next one does not fail for the previous reason. The
    // extra link may stay, since later cases pass the real prefix.
    QFile::remove(receipt(".ready"));
    QFile receiptFile(receipt(".json"));
    receiptFile.open(QIODevice::WriteOnly);
  }
}

TEST_F(UpdateInstallerTest, AStagedFileChangedBeforeTheSwitchStopsIt) {
  QFile changed(prefix_ + QStringLiteral("/tarnu-2.0.0/lib/libapp.so.1"));
  ASSERT_TRUE(changed.open(QIODevice::Append));
  // One byte more than when the manifest was written is enough for the staged tree to no longer
  // match it.
  changed.write("!");
  changed.close();
  EXPECT_EQ(runInstaller(installArguments()), 1);
  EXPECT_EQ(step(), QStringLiteral("stage_failed"));
  EXPECT_EQ(current(), QStringLiteral("tarnu-1.0.0"));
  // The app had ended for the install: its old version is started again, the new one never.
  EXPECT_TRUE(installerEventually([this] { return readInstallerFile(log_) == "old\n"; })) << readInstallerFile(log_).toStdString();
  EXPECT_FALSE(QFileInfo::exists(status_ + QStringLiteral(".pid")));
}

TEST_F(UpdateInstallerTest, AnOldAppThatDoesNotEndKeepsItsVersion) {
  waitTicks_ = 1;
  EXPECT_EQ(runInstaller(installArguments(), false), 1);
  EXPECT_EQ(step(), QStringLiteral("app_still_running"));
  EXPECT_EQ(current(), QStringLiteral("tarnu-1.0.0"));
  EXPECT_FALSE(QFileInfo::exists(status_ + QStringLiteral(".pid")));
}

// The lock is this installer's only while it holds its pid: one that another installer took over
// meanwhile stays with that one when this installer ends.
TEST_F(UpdateInstallerTest, AnInstallerLeavesALockThatIsNoLongerItsOwn) {
  waitTicks_ = 4;
  // Started by hand because the lock has to change hands while the installer is still waiting for
  // the old app, and runInstaller returns only after its end.
  QProcess installer;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(core::BrandConfig::current().brandWord().toUpper() + QStringLiteral("_UPDATE_WAIT_TICKS"),
                     QString::number(waitTicks_));
  installer.setProcessEnvironment(environment);
  installer.start(testing::hostExecutable(), installArguments());
  ASSERT_TRUE(installer.waitForStarted());
  ASSERT_TRUE(installerEventually([this] { return readInstallerFile(status_).startsWith("started "); }));
  const QString lock = status_ + QStringLiteral(".pid");
  const QString taken = lock + QStringLiteral(".taken");
  {
    QFile other(taken);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(QByteArray::number(oldPid_) + '\n');
  }
  // The rename replaces the lock in one step, so the installer never finds it missing or half
  // written.
  ASSERT_EQ(::rename(QFile::encodeName(taken).constData(), QFile::encodeName(lock).constData()), 0);
  ASSERT_TRUE(installer.waitForFinished(60'000));
  EXPECT_EQ(installer.exitCode(), 1);
  EXPECT_EQ(step(), QStringLiteral("app_still_running"));
  // In the other tests the lock is gone once the installer ends; here it must survive with the
  // other pid in it.
  EXPECT_EQ(readInstallerFile(lock), QByteArray::number(oldPid_) + '\n');
}

TEST_F(UpdateInstallerTest, AnOldAppThatEndedButWasNotCollectedByItsParentDoesNotHoldTheSwitch) {
  // The old app's parent (here this test) has not waited for it: it stays a zombie until then.
  const pid_t old = ::fork();
  ASSERT_GE(old, 0);
  // The child leaves through _exit, so it does not run the exit handlers or test teardown copied
  // from the parent.
  if (old == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_EQ(::kill(old, SIGKILL), 0);
  // The state follows the name in brackets in the stat line, as in "123 (name) Z 1". Waiting for
  // it makes sure the process is already a zombie when the installer looks. A zombie still answers
  // a probe with signal 0, so its pid alone would seem alive.
  ASSERT_TRUE(installerEventually([old] {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(old));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
  }));
  // installArguments reads oldPid_, so the zombie's pid takes its place for this run. The sleep
  // process keeps running and is still ended through oldApp_.
  const qint64 sleeper = oldPid_;
  oldPid_ = old;
  // Far less than the wait it would otherwise take before giving up.
  waitTicks_ = 6;
  const int code = runInstaller(installArguments(), false);
  // The zombie is collected only after the installer has ended, so it stayed one for the whole
  // run.
  oldPid_ = sleeper;
  ::waitpid(old, nullptr, 0);
  EXPECT_EQ(code, 0) << readInstallerFile(status_).toStdString();
  EXPECT_EQ(current(), QStringLiteral("tarnu-2.0.0"));
}

TEST_F(UpdateInstallerTest, AnOldPidTakenByAnotherProcessDoesNotHoldTheSwitch) {
  // The running process's start time is not the one the app gave: that app has gone.
  QStringList arguments = installArguments();
  // The pid still belongs to the live sleep process, so only the differing start time can let the
  // switch go ahead. With "0" here the same run would wait for it.
  arguments[2] = QStringLiteral("12345");
  EXPECT_EQ(runInstaller(arguments, false), 0);
  EXPECT_EQ(current(), QStringLiteral("tarnu-2.0.0"));
}

}  // namespace
}  // namespace app::host
