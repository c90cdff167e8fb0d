// The install of an update for a copy run as an AppImage, with real processes and real files. There
// is no AppImage runtime here: a stand-in AppImage is a small launcher script that sets APPIMAGE to
// its own canonical path and runs the probe (the stand-in app, also its tree's host and installer)
// from an install tree of its version. The release is then one such file, which the install copies
// beside the running one and puts in its place by rename.

#include "core/config/brand_config.h"
#include "core/update/auto_update_notifier.h"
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
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace app::host {
namespace {

// Drives whole installs from outside the processes involved: a test starts the launcher with the
// install arguments, finds the installer and its state through /proc, and reads the outcome from
// the probe's log, the status file and the folders. The installer outlives the app that started
// it, so its progress is polled rather than awaited through a QProcess. Variables in the child's
// environment make the probe hold or fail, or the installer pause. prepare points the path members
// at a new root, so the helpers speak of the latest one, while TearDown works from base_ and
// reaches them all.
QByteArray appImageTestRead(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The condition is tested before the limit, so it is tried at least once even with a limit of
// zero. No event loop runs here, so a condition has to read files or /proc rather than rely on
// signals.
bool appImageTestEventually(const std::function<bool()>& done, int limitMs = 60'000) {
  QDeadlineTimer limit(limitMs);
  while (!done()) {
    if (limit.hasExpired()) return false;
    QThread::msleep(10);
  }
  return true;
}

char appImageProcessState(qint64 pid) {
  const QByteArray line = appImageTestRead(QStringLiteral("/proc/%1/stat").arg(pid));
  // The name in parentheses may itself hold spaces or parentheses, so the last one is the mark,
  // and the state letter stands two places after it: in "42 (app) T 1" the mark is at 7 and 'T' at
  // 9. An unreadable file, as for a process that is gone, gives 0.
  const qsizetype close = line.lastIndexOf(')');
  return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : 0;
}

bool appImageProcessGone(qint64 pid) {
  // An ended process keeps its entry until its parent reaps it. Counting 'Z' as gone keeps a wait
  // from hanging on a parent that is slow to do so.
  const char state = appImageProcessState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

QList<qint64> appImageProcessesWith(const std::function<bool(const QList<QByteArray>&, const QString&)>& matches) {
  QList<qint64> found;
  for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = name.toLongLong(&number);
    if (!number || pid == ::getpid() || appImageProcessGone(pid)) continue;
    // The arguments are separated by zero bytes. A process may end between the listing and this
    // read, which leaves one empty word, so a matcher checks the size before it reads a position.
    const QList<QByteArray> words = appImageTestRead(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
    if (matches(words, QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget())) found.append(pid);
  }
  return found;
}

class UpdateInstallAppImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The links under /proc name resolved paths, and the launcher resolves its own with readlink
    // -f. A temporary folder reached through a link would match neither if it were kept as given.
    base_ = QFileInfo(dir_.path()).canonicalFilePath();
    prepare(QStringLiteral("first"));
  }
  // A fresh root: the folder of the AppImage with the old version's launcher, the trees both
  // launchers run, the support folder and the new version's file as downloaded.
  void prepare(const QString& name) {
    root_ = base_ + QLatin1Char('/') + name;
    apps_ = root_ + QStringLiteral("/apps");
    trees_ = root_ + QStringLiteral("/trees");
    support_ = root_ + QStringLiteral("/support");
    log_ = root_ + QStringLiteral("/probe.log");
    appImage_ = apps_ + QStringLiteral("/App.AppImage");
    artifact_ = root_ + QStringLiteral("/update.AppImage");
    const QString bundle = core::BrandConfig::current().bundleIdentifier();
    const QByteArray probe = appImageTestRead(testing::testProgram(QStringLiteral("update_install_probe")));
    ASSERT_FALSE(probe.isEmpty());
    ASSERT_TRUE(QDir().mkpath(apps_) && QDir().mkpath(support_));
    for (const QString& version : {QStringLiteral("1.0.0"), QStringLiteral("2.0.0")})
      ASSERT_TRUE(testing::writeTreeFolder(treeOf(version), testing::InstallTree::sample(bundle, version, probe).withManifest()));
    // The running file is executable while the downloaded one is not: the install itself has to
    // turn 0644 into the 0755 that the first test checks.
    write(appImage_, launcher(QStringLiteral("1.0.0")), 0755);
    write(artifact_, launcher(QStringLiteral("2.0.0")), 0644);
  }
  void TearDown() override {
    for (const qint64 pid : appImageProcessesWith([this](const QList<QByteArray>&, const QString& exe) {
           // The closing slash keeps out a neighbouring folder whose name merely begins with this
           // one's.
           return exe.startsWith(base_ + QLatin1Char('/'));
         }))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  QString treeOf(const QString& version) const { return trees_ + QStringLiteral("/app-") + version; }
  QByteArray launcher(const QString& version) const {
    // exec puts the probe in the shell's place under the same pid, so the QProcess follows the
    // probe itself and its /proc link leads into the tree of this version.
    return "#!/bin/sh\nAPPIMAGE=\"$(readlink -f \"$0\")\"\nexport APPIMAGE\nexec '" + treeOf(version).toUtf8() +
           "/bin/app' \"$@\"\n";
  }
  static void write(const QString& path, const QByteArray& bytes, int mode) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    // Set after the write, because the mode of a newly created file depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
  }
  QProcessEnvironment environment(const QString& pauseAt = {}, const QString& hold = {}, const QString& fail = {}) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PROBE_LOG"), log_);
    environment.insert(QStringLiteral("PROBE_SUPPORT"), support_);
    // Values inherited from the test's own surroundings would steer the children. APPIMAGE goes
    // too, since the launcher sets it and one case sets it by hand through env.
    for (const char* name : {"PROBE_HOLD", "PROBE_FAIL", "APPIMAGE"}) environment.remove(QString::fromLatin1(name));
    if (!hold.isEmpty()) environment.insert(QStringLiteral("PROBE_HOLD"), hold);
    if (!fail.isEmpty()) environment.insert(QStringLiteral("PROBE_FAIL"), fail);
    // The variable's name begins with the brand's word in capitals, so it is built from the
    // configuration. An empty argument leaves the variable unset, which means no pause.
    const QString pause = core::BrandConfig::current().brandWord().toUpper() + QStringLiteral("_UPDATE_PAUSE_AT");
    environment.remove(pause);
    if (!pauseAt.isEmpty()) environment.insert(pause, pauseAt);
    return environment;
  }
  // Starts the AppImage as the desktop entry does.
  void startAppImage(QProcess& process, const QStringList& arguments, const QProcessEnvironment& environment) const {
    process.setProcessEnvironment(environment);
    process.start(appImage_, arguments);
    ASSERT_TRUE(process.waitForStarted());
  }
  void install(QProcess& old, const QProcessEnvironment& environment) const {
    startAppImage(old, {QStringLiteral("install"), artifact_, QStringLiteral("2.0.0")}, environment);
  }
  int startOnce() const {
    QProcess start;
    // Uses the plain environment, so nothing holds, fails or pauses, whatever the install before
    // it was given.
    startAppImage(start, {}, environment());
    EXPECT_TRUE(start.waitForFinished(60'000));
    // -1 stands for a crash, whose exit code would otherwise be a signal's number and could be
    // taken for the program's own.
    return start.exitStatus() == QProcess::NormalExit ? start.exitCode() : -1;
  }
  QList<qint64> installers() const {
    return appImageProcessesWith([this](const QList<QByteArray>& words, const QString&) {
      // The fifth word is the AppImage's folder, which ties the match to the current root: an
      // installer of an earlier root or of another test is not counted.
      return words.size() > 4 && words.at(1) == "--update-install" && words.at(4) == apps_.toUtf8();
    });
  }
  qint64 pausedInstaller() const {
    qint64 found = 0;
    appImageTestEventually([this, &found] {
      const QList<qint64> running = installers();
      // Exactly one installer, and stopped ('T'): one still running has not reached its pause, and
      // a signal sent then would hit some other step. After the limit the result is 0, which
      // callers check.
      found = running.size() == 1 && appImageProcessState(running.front()) == 'T' ? running.front() : 0;
      return found != 0;
    });
    return found;
  }
  QStringList lines() const {
    // A log not yet written gives an empty list, and the newline at its end adds no empty line.
    return QString::fromUtf8(appImageTestRead(log_)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  QString linesText() const { return lines().join(QLatin1Char('|')); }
  QStringList appEntries() const {
    // Hidden entries are listed as well, so a leftover with a leading dot still counts as
    // something beside the AppImage.
    return QDir(apps_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  }
  QStringList receipts() const {
    // A folder that does not exist also lists as empty, so an empty result means no receipts and
    // not that the folder is there.
    return QDir(support_ + QStringLiteral("/update_cleanup")).entryList(QDir::Files | QDir::Hidden | QDir::System);
  }
  QByteArray status() const { return appImageTestRead(support_ + QStringLiteral("/update_handoff_status")); }
  // The AppImage's path holds exactly the launcher of `version`, runnable, and nothing else is
  // left beside it.
  void expectOnly(const QString& version) const {
    EXPECT_EQ(appImageTestRead(appImage_), launcher(version));
    EXPECT_TRUE(QFileInfo(appImage_).isExecutable());
    EXPECT_EQ(appEntries(), QStringList{QStringLiteral("App.AppImage")}) << appEntries().join(QLatin1Char(' ')).toStdString();
  }

  QTemporaryDir dir_;
  QString base_, root_, apps_, trees_, support_, log_, appImage_, artifact_;
};

TEST_F(UpdateInstallAppImageTest, TheNewFileReplacesTheAppImageByRenameAndTheBackupGoesAfterItsConfirmedStart) {
  QProcess old;
  install(old, environment());
  ASSERT_TRUE(old.waitForFinished(60'000));
  EXPECT_EQ(old.exitCode(), 0) << linesText().toStdString();
  // The status and the folder are read only once the new version has confirmed and no installer is
  // left that could still change them.
  ASSERT_TRUE(appImageTestEventually([this] { return lines().contains(QStringLiteral("confirmed 2.0.0")) && installers().isEmpty(); }))
      << linesText().toStdString();
  EXPECT_EQ(lines(), (QStringList{QStringLiteral("ended"), QStringLiteral("run 2.0.0 whole"), QStringLiteral("confirmed 2.0.0")}));
  EXPECT_EQ(status(), "ready_confirmed appimage\n");
  expectOnly(QStringLiteral("2.0.0"));
  // Put in place with the mode of a program, without set-id bits.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(appImage_).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_FALSE(QFileInfo::exists(artifact_));
}

TEST_F(UpdateInstallAppImageTest, ANewFileThatFailsBeforeItsGateIsRenamedBackAndTheOldOneStarts) {
  QProcess old;
  // The third argument makes version 2.0.0 fail. It still logs its run, but no "confirmed 2.0.0"
  // follows, and the old version's run comes next in the log.
  install(old, environment({}, {}, QStringLiteral("2.0.0")));
  ASSERT_TRUE(old.waitForFinished(60'000));
  ASSERT_TRUE(appImageTestEventually([this] { return lines().contains(QStringLiteral("confirmed 1.0.0")) && installers().isEmpty(); }))
      << linesText().toStdString();
  EXPECT_EQ(lines(), (QStringList{QStringLiteral("ended"), QStringLiteral("run 2.0.0 whole"), QStringLiteral("run 1.0.0 whole"),
                                  QStringLiteral("confirmed 1.0.0")}));
  EXPECT_EQ(status(), "relaunch_failed appimage\n");
  expectOnly(QStringLiteral("1.0.0"));
  EXPECT_EQ(receipts(), QStringList()) << receipts().join(QLatin1Char(' ')).toStdString();
}

TEST_F(UpdateInstallAppImageTest, AfterAKillOfTheInstallerAtAnyStepTheNextStartRunsAWholeVersionAndFinishesTheAttempt) {
  struct Case {
    const char* name;
    // Where the installer stops itself; empty: it is ended while the new version starts.
    QString pauseAt;
    QString runs;
  };
  // The rename divides the table: a kill at a pause before it must leave 1.0.0 at the AppImage's
  // path, and a kill after it 2.0.0.
  const QList<Case> cases = {
      {"with the staged file checked while the app ends", QStringLiteral("hashed"), QStringLiteral("1.0.0")},
      {"before the backup is made", QStringLiteral("checked"), QStringLiteral("1.0.0")},
      {"with the backup made, before the rename", QStringLiteral("linked"), QStringLiteral("1.0.0")},
      {"right after the rename", QStringLiteral("switched"), QStringLiteral("2.0.0")},
      {"while the new version starts, before its ready receipt", {}, QStringLiteral("2.0.0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index names its root, "0" to "4". The subtraction needs c to be a reference into
    // the list; with a copy, the two addresses would not belong to the same array.
    prepare(QString::number(&c - cases.data()));
    QProcess old;
    // With no pause, the new version is told to hold instead, which keeps it short of confirming
    // and the installer still there to be killed.
    install(old, environment(c.pauseAt, c.pauseAt.isEmpty() ? QStringLiteral("2.0.0") : QString()));
    ASSERT_TRUE(old.waitForFinished(60'000));
    ASSERT_EQ(old.exitCode(), 0) << linesText().toStdString();
    qint64 installer = 0;
    if (c.pauseAt.isEmpty()) {
      ASSERT_TRUE(appImageTestEventually([this] { return lines().contains(QStringLiteral("run 2.0.0 whole")); }));
      const QList<qint64> running = installers();
      // This installer waits but is not stopped, so pausedInstaller would never find it; the new
      // version's run line shows that the switch is behind it.
      ASSERT_EQ(running.size(), 1);
      installer = running.front();
    } else {
      installer = pausedInstaller();
      ASSERT_NE(installer, 0);
    }
    ::kill(static_cast<pid_t>(installer), SIGKILL);
    // kill returns before the process has ended, and the next start must not meet an installer
    // that is still alive.
    ASSERT_TRUE(appImageTestEventually([installer] { return appImageProcessGone(installer); }));
    // The held new version is ended too, so that the start below is a fresh one and the log's last
    // line comes from it.
    for (const qint64 pid : appImageProcessesWith([this](const QList<QByteArray>&, const QString& exe) {
           return exe.startsWith(trees_ + QLatin1Char('/'));
         }))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Whatever the kill left, the AppImage's path runs a whole version.
    EXPECT_EQ(appImageTestRead(appImage_), launcher(c.runs));

    EXPECT_EQ(startOnce(), 0) << linesText().toStdString();
    EXPECT_TRUE(lines().contains(QStringLiteral("run ") + c.runs + QStringLiteral(" whole"))) << linesText().toStdString();
    EXPECT_EQ(lines().last(), QStringLiteral("confirmed ") + c.runs);
    expectOnly(c.runs);
    if (c.runs == QStringLiteral("1.0.0"))
      EXPECT_EQ(receipts(), QStringList()) << receipts().join(QLatin1Char(' ')).toStdString();
  }
}

// A copy that cannot replace its AppImage in place is refused before anything is staged: it offers
// the website.
TEST_F(UpdateInstallAppImageTest, AnAppImageReachedThroughALinkOrOnAReadOnlyMountIsNotUpdatable) {
  struct Case {
    const char* name;
    QString program;
    QStringList arguments;
    bool needsUserNamespace = false;
  };
  const QString link = root_ + QStringLiteral("/linked.AppImage");
  ASSERT_EQ(::symlink(QFile::encodeName(appImage_).constData(), QFile::encodeName(link).constData()), 0);
  // Started directly rather than through the launcher, which would replace the APPIMAGE given here
  // with its resolved path and so undo the case.
  const QString probe = treeOf(QStringLiteral("1.0.0")) + QStringLiteral("/bin/app");
  const QList<Case> cases = {
      // APPIMAGE as the runtime would never give it: through a link.
      {"named through a link", QStringLiteral("env"),
       {QStringLiteral("APPIMAGE=") + link, probe, QStringLiteral("install"), artifact_, QStringLiteral("2.0.0")}},
      {"named with a dot component", QStringLiteral("env"),
       {QStringLiteral("APPIMAGE=") + apps_ + QStringLiteral("/./App.AppImage"), probe, QStringLiteral("install"), artifact_,
        QStringLiteral("2.0.0")}},
      // Its folder bound read-only onto itself, in a mount namespace of the install's own.
      {"on a read-only mount", QStringLiteral("unshare"),
       {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$1/App.AppImage\" install \"$2\" 2.0.0"),
        QStringLiteral("sh"), apps_, artifact_},
       true},
  };
  QProcess check;
  check.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
  // An unshare that is absent or refused gives false here, so the mount case is skipped with a
  // note while the other two still run.
  const bool userNamespaces = check.waitForFinished() && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsUserNamespace && !userNamespaces) {
      std::cout << "skipped: this system lets no user namespace mount a read-only folder (unshare -rm refused)\n";
      continue;
    }
    // Each case expects exactly one line in the log. The root itself is shared by the cases, since
    // a refusal leaves it as it was.
    QFile::remove(log_);
    QProcess refused;
    refused.setProcessEnvironment(environment());
    refused.start(c.program, c.arguments);
    ASSERT_TRUE(refused.waitForFinished(60'000));
    // The probe ends with 3 when the install is refused, and the single log line carries the
    // reason.
    EXPECT_EQ(refused.exitCode(), 3) << refused.readAllStandardError().toStdString();
    ASSERT_EQ(lines().size(), 1) << linesText().toStdString();
    EXPECT_TRUE(lines().front().startsWith(QStringLiteral("refused ")) &&
                lines().front().endsWith(QString::fromLatin1(core::AutoUpdateNotifier::kMoveToApplicationsError)))
        << lines().front().toStdString();
    expectOnly(QStringLiteral("1.0.0"));
    // The download is still there, and neither a receipt nor a status was written: the refusal
    // came before the hand-off had begun.
    EXPECT_TRUE(QFileInfo::exists(artifact_));
    EXPECT_EQ(receipts(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(support_ + QStringLiteral("/update_handoff_status")));
  }
}

}  // namespace
}  // namespace app::host
