// The whole install of an update with real processes and real files: a prefix of real install trees
// whose program is a small stand-in for the app (it is also its tree's host, so the old folder runs
// the installer), the app's own staging and hand-off, the installer ended by SIGKILL at each step
// around the switch, a second copy started during the switch, and a prefix on a read-only mount;
// and the same for a copy run as an AppImage, whose release is one file replaced by rename.

#include "core/config/brand_config.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/install_tree.h"
#include "core/update/update_install_failure.h"
#include "support/build_paths.h"
#include "support/update_trees.h"

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace app::host {
namespace {

using testing::InstallTree;
using testing::TreeEntry;

QByteArray killTestRead(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits for `done`; every step waited on takes well under a second, the limit is for a fault.
bool killTestEventually(const std::function<bool()>& done, int limitMs = 60'000) {
  QDeadlineTimer limit(limitMs);
  while (!done()) {
    if (limit.hasExpired()) return false;
    QThread::msleep(10);
  }
  return true;
}

// The state letter of a process ('T' stopped, 'Z' ended and not yet reaped), or 0 when it is gone.
char processState(qint64 pid) {
  const QByteArray line = killTestRead(QStringLiteral("/proc/%1/stat").arg(pid));
  const qsizetype close = line.lastIndexOf(')');
  return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : 0;
}

bool processGone(qint64 pid) {
  const char state = processState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// The pids of live processes (but this one) whose command line and executable `matches` accepts.
QList<qint64> processesWith(const std::function<bool(const QList<QByteArray>&, const QString&)>& matches) {
  QList<qint64> found;
  for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = name.toLongLong(&number);
    if (!number || pid == ::getpid() || processGone(pid)) continue;
    const QList<QByteArray> words = killTestRead(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
    if (matches(words, QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget())) found.append(pid);
  }
  return found;
}

class UpdateInstallKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    base_ = QFileInfo(dir_.path()).canonicalFilePath();
    prepare(QStringLiteral("first"));
  }
  // A fresh root of its own: the prefix with the old tree as "current", the support folder and
  // the new version's archive.
  void prepare(const QString& name) {
    root_ = base_ + QLatin1Char('/') + name;
    prefix_ = root_ + QStringLiteral("/opt");
    support_ = root_ + QStringLiteral("/support");
    log_ = root_ + QStringLiteral("/probe.log");
    archive_ = root_ + QStringLiteral("/update.tar.zst");
    brand_ = core::BrandConfig::current().brandWord();
    bundle_ = core::BrandConfig::current().bundleIdentifier();
    probe_ = killTestRead(testing::testProgram(QStringLiteral("update_install_probe")));
    ASSERT_FALSE(probe_.isEmpty());
    ASSERT_TRUE(QDir().mkpath(prefix_) && QDir().mkpath(support_));
    ASSERT_TRUE(testing::writeTreeFolder(folderOf(QStringLiteral("1.0.0")), tree(QStringLiteral("1.0.0")).withManifest()));
    ASSERT_EQ(::symlink(QFile::encodeName(brand_ + QStringLiteral("-1.0.0")).constData(),
                        QFile::encodeName(prefix_ + QStringLiteral("/current")).constData()),
              0);
    ASSERT_TRUE(testing::writeTreeArchive(archive_, tree(QStringLiteral("2.0.0")).withManifest()));
  }
  void TearDown() override {
    // Nothing started here outlives the test.
    for (const qint64 pid : processesWith([this](const QList<QByteArray>&, const QString& exe) {
           return exe.startsWith(base_ + QLatin1Char('/'));
         }))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  QString folderOf(const QString& version) const { return prefix_ + QLatin1Char('/') + brand_ + QLatin1Char('-') + version; }
  // The probe as the tree's program, after a megabyte of noise that makes the archive slow to
  // compress away: a staging fed half of it stops inside that file.
  InstallTree tree(const QString& version) const {
    InstallTree tree = InstallTree::sample(bundle_, version, probe_);
    QByteArray noise(1 << 20, '\0');
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    tree.entries.prepend({QStringLiteral("filler.bin"), TreeEntry::Kind::file, noise, {}, 0644});
    return tree;
  }
  QProcessEnvironment environment(const QString& pauseAt = {}, const QString& hold = {}, const QString& fail = {}) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PROBE_LOG"), log_);
    environment.insert(QStringLiteral("PROBE_SUPPORT"), support_);
    environment.remove(QStringLiteral("PROBE_HOLD"));
    environment.remove(QStringLiteral("PROBE_FAIL"));
    if (!hold.isEmpty()) environment.insert(QStringLiteral("PROBE_HOLD"), hold);
    if (!fail.isEmpty()) environment.insert(QStringLiteral("PROBE_FAIL"), fail);
    const QString pause = brand_.toUpper() + QStringLiteral("_UPDATE_PAUSE_AT");
    environment.remove(pause);
    if (!pauseAt.isEmpty()) environment.insert(pause, pauseAt);
    return environment;
  }
  // Starts the program "current" leads to, as the desktop entry does.
  void startCurrent(QProcess& process, const QStringList& arguments, const QProcessEnvironment& environment) const {
    process.setProcessEnvironment(environment);
    process.start(prefix_ + QStringLiteral("/current/bin/app"), arguments);
    ASSERT_TRUE(process.waitForStarted());
  }
  // A start of whatever "current" leads to, to its end.
  int startOnce() const {
    QProcess start;
    startCurrent(start, {}, environment());
    EXPECT_TRUE(start.waitForFinished(60'000));
    return start.exitStatus() == QProcess::NormalExit ? start.exitCode() : -1;
  }
  QList<qint64> installers() const {
    return processesWith([this](const QList<QByteArray>& words, const QString&) {
      return words.size() > 4 && words.at(1) == "--update-install" && words.at(4) == prefix_.toUtf8();
    });
  }
  // The one installer, once it has stopped itself at its pause.
  qint64 pausedInstaller() const {
    qint64 found = 0;
    killTestEventually([this, &found] {
      const QList<qint64> running = installers();
      found = running.size() == 1 && processState(running.front()) == 'T' ? running.front() : 0;
      return found != 0;
    });
    return found;
  }
  QStringList lines() const { return QString::fromUtf8(killTestRead(log_)).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
  QString current() const { return QFile::symLinkTarget(prefix_ + QStringLiteral("/current")).section(QLatin1Char('/'), -1); }
  QStringList prefixEntries() const {
    return QDir(prefix_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  }
  QStringList receipts() const {
    return QDir(support_ + QStringLiteral("/update_cleanup")).entryList(QDir::Files | QDir::Hidden | QDir::System);
  }
  // The tree "current" leads to holds exactly its manifest's files.
  void expectWholeCurrent(const QString& version) const {
    EXPECT_EQ(current(), brand_ + QLatin1Char('-') + version);
    std::string error;
    const auto manifest = core::install_tree::readManifest(folderOf(version).toStdString(), &error);
    ASSERT_TRUE(manifest) << error;
    EXPECT_EQ(core::install_tree::checkTree(folderOf(version).toStdString(), *manifest), "");
  }

  QTemporaryDir dir_;
  QString base_, root_, prefix_, support_, log_, archive_, brand_, bundle_;
  QByteArray probe_;
};

TEST_F(UpdateInstallKillTest, AnUpdateInstallsThroughTheAppsOwnHandOffAndTheOldFolderGoesOnlyAfterTheNewStart) {
  QProcess old;
  startCurrent(old, {QStringLiteral("install"), archive_, QStringLiteral("2.0.0")}, environment());
  ASSERT_TRUE(old.waitForFinished(60'000));
  EXPECT_EQ(old.exitCode(), 0) << lines().join(QLatin1Char('|')).toStdString();
  ASSERT_TRUE(killTestEventually([this] { return lines().contains(QStringLiteral("confirmed 2.0.0")) && installers().isEmpty(); }))
      << lines().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(lines(), (QStringList{QStringLiteral("ended"), QStringLiteral("run 2.0.0 whole"), QStringLiteral("confirmed 2.0.0")}));
  expectWholeCurrent(QStringLiteral("2.0.0"));
  EXPECT_EQ(prefixEntries(), (QStringList{QStringLiteral("current"), brand_ + QStringLiteral("-2.0.0")}));
  EXPECT_TRUE(killTestRead(support_ + QStringLiteral("/update_handoff_status")).startsWith("ready_confirmed "));
  // The image was unpacked and checked: it is gone with the attempt.
  EXPECT_FALSE(QFileInfo::exists(archive_));
}

TEST_F(UpdateInstallKillTest, ANewVersionThatFailsBeforeItsGateIsRolledBackAndTheOldVersionsStartDropsItsTree) {
  QProcess old;
  startCurrent(old, {QStringLiteral("install"), archive_, QStringLiteral("2.0.0")},
               environment({}, {}, QStringLiteral("2.0.0")));
  ASSERT_TRUE(old.waitForFinished(60'000));
  // The installer starts the old version again itself, and that start finishes the rollback.
  ASSERT_TRUE(killTestEventually([this] { return lines().contains(QStringLiteral("confirmed 1.0.0")) && installers().isEmpty(); }))
      << lines().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(lines(), (QStringList{QStringLiteral("ended"), QStringLiteral("run 2.0.0 whole"), QStringLiteral("run 1.0.0 whole"),
                                  QStringLiteral("confirmed 1.0.0")}));
  EXPECT_TRUE(killTestRead(support_ + QStringLiteral("/update_handoff_status")).startsWith("relaunch_failed "));
  expectWholeCurrent(QStringLiteral("1.0.0"));
  EXPECT_EQ(prefixEntries(), (QStringList{QStringLiteral("current"), brand_ + QStringLiteral("-1.0.0")}))
      << prefixEntries().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(receipts(), QStringList()) << receipts().join(QLatin1Char(' ')).toStdString();
}

TEST_F(UpdateInstallKillTest, AfterAKillAtAnyStepTheNextStartRunsAWholeVersionAndFinishesOrDropsTheAttempt) {
  struct Case {
    const char* name;
    // Where the installer stops itself; empty: it is ended while the new version starts.
    QString pauseAt;
    QString runs;
  };
  const QList<Case> cases = {
      {"with the staged tree checked while the app ends", QStringLiteral("hashed"), QStringLiteral("1.0.0")},
      {"before the switch", QStringLiteral("checked"), QStringLiteral("1.0.0")},
      {"with the new link made, before its rename", QStringLiteral("linked"), QStringLiteral("1.0.0")},
      {"right after the rename", QStringLiteral("switched"), QStringLiteral("2.0.0")},
      {"while the new version starts, before its ready receipt", {}, QStringLiteral("2.0.0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(QString::number(&c - cases.data()));
    QProcess old;
    startCurrent(old, {QStringLiteral("install"), archive_, QStringLiteral("2.0.0")},
                 environment(c.pauseAt, c.pauseAt.isEmpty() ? QStringLiteral("2.0.0") : QString()));
    ASSERT_TRUE(old.waitForFinished(60'000));
    ASSERT_EQ(old.exitCode(), 0) << lines().join(QLatin1Char('|')).toStdString();
    qint64 installer = 0;
    if (c.pauseAt.isEmpty()) {
      // The new version holds before its gate; the installer waits for its receipt.
      ASSERT_TRUE(killTestEventually([this] { return lines().contains(QStringLiteral("run 2.0.0 whole")); }));
      const QList<qint64> running = installers();
      ASSERT_EQ(running.size(), 1);
      installer = running.front();
    } else {
      installer = pausedInstaller();
      ASSERT_NE(installer, 0);
    }
    ::kill(static_cast<pid_t>(installer), SIGKILL);
    ASSERT_TRUE(killTestEventually([installer] { return processGone(installer); }));
    // The held new version goes too, as if the user had closed it.
    for (const qint64 pid : processesWith([this](const QList<QByteArray>&, const QString& exe) {
           return exe.startsWith(prefix_ + QLatin1Char('/'));
         }))
      ::kill(static_cast<pid_t>(pid), SIGKILL);

    EXPECT_EQ(startOnce(), 0) << lines().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines().contains(QStringLiteral("run ") + c.runs + QStringLiteral(" whole")));
    EXPECT_EQ(lines().last(), QStringLiteral("confirmed ") + c.runs);
    expectWholeCurrent(c.runs);
    // Only the version that runs is left: nothing half made, no other tree, no records.
    EXPECT_EQ(prefixEntries(), (QStringList{QStringLiteral("current"), brand_ + QLatin1Char('-') + c.runs}))
        << prefixEntries().join(QLatin1Char(' ')).toStdString();
    if (c.runs == QStringLiteral("1.0.0"))
      EXPECT_EQ(receipts(), QStringList()) << receipts().join(QLatin1Char(' ')).toStdString();
  }
}

// The installer checks the staged tree while the app ends; what changes after that check and
// before the switch is caught, and only a change of content stops the switch.
TEST_F(UpdateInstallKillTest, ATreeChangedAfterItsCheckWhileTheAppEndsIsReadAgainBeforeTheSwitch) {
  struct Case {
    const char* name;
    std::function<void(const QString& tree)> change;
    bool installs;
  };
  const auto writeAt = [](const QString& path, QIODevice::OpenMode mode, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(mode));
    ASSERT_EQ(file.write(bytes), bytes.size());
  };
  const QList<Case> cases = {
      {"a file grown", [&](const QString& tree) { writeAt(tree + QStringLiteral("/filler.bin"), QIODevice::Append, "!"); }, false},
      {"a file overwritten in place, its size kept",
       [&](const QString& tree) { writeAt(tree + QStringLiteral("/filler.bin"), QIODevice::ReadWrite, "changed"); }, false},
      {"a file added", [&](const QString& tree) { writeAt(tree + QStringLiteral("/bin/extra"), QIODevice::WriteOnly, "x"); }, false},
      {"a file touched, its content kept",
       [](const QString& tree) { ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(tree + QStringLiteral("/filler.bin")).constData(), nullptr, 0), 0); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(QStringLiteral("changed-") + QString::number(&c - cases.data()));
    QProcess old;
    startCurrent(old, {QStringLiteral("install"), archive_, QStringLiteral("2.0.0")}, environment(QStringLiteral("hashed")));
    ASSERT_TRUE(old.waitForFinished(60'000));
    const qint64 installer = pausedInstaller();
    ASSERT_NE(installer, 0);
    c.change(folderOf(QStringLiteral("2.0.0")));
    ASSERT_FALSE(HasFatalFailure());
    ::kill(static_cast<pid_t>(installer), SIGCONT);
    ASSERT_TRUE(killTestEventually([installer] { return processGone(installer); }));
    const QByteArray status = killTestRead(support_ + QStringLiteral("/update_handoff_status"));
    if (c.installs) {
      EXPECT_TRUE(status.startsWith("ready_confirmed ")) << status.toStdString();
      EXPECT_EQ(current(), brand_ + QStringLiteral("-2.0.0"));
    } else {
      EXPECT_TRUE(status.startsWith("stage_failed ")) << status.toStdString();
      expectWholeCurrent(QStringLiteral("1.0.0"));
    }
  }
}

// The app ends only once the installer has found the staged tree whole: a tree damaged after the
// app staged it, or an installer ended while it checks, leaves the old app running with the
// failure, nothing switched and the image kept for another try.
TEST_F(UpdateInstallKillTest, AStagedTreeTheInstallerDoesNotFindWholeLeavesTheOldAppRunningWithTheFailure) {
  struct Case {
    const char* name;
    std::function<void(const QString& tree, qint64 installer)> happen;
    QByteArray status;
  };
  const QList<Case> cases = {
      {"a staged file changed before the check",
       [](const QString& tree, qint64 installer) {
         QFile file(tree + QStringLiteral("/filler.bin"));
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         ASSERT_EQ(file.write("changed"), 7);
         file.close();
         ::kill(static_cast<pid_t>(installer), SIGCONT);
       },
       "stage_failed "},
      {"the installer killed while it checks",
       [](const QString&, qint64 installer) { ::kill(static_cast<pid_t>(installer), SIGKILL); }, "started "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(QStringLiteral("unverified-") + QString::number(&c - cases.data()));
    QProcess old;
    startCurrent(old, {QStringLiteral("install"), archive_, QStringLiteral("2.0.0")}, environment(QStringLiteral("verifying")));
    const qint64 installer = pausedInstaller();
    ASSERT_NE(installer, 0);
    // The app waits for the verdict: it has not begun to end.
    EXPECT_EQ(old.state(), QProcess::Running);
    c.happen(folderOf(QStringLiteral("2.0.0")), installer);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(old.waitForFinished(60'000));
    ASSERT_TRUE(killTestEventually([installer] { return processGone(installer); }));
    // A miss says how the old app ended and what it wrote (a sanitizer's report goes to its errors).
    EXPECT_EQ(old.exitStatus() == QProcess::NormalExit ? old.exitCode() : -old.exitCode(), 3)
        << old.readAllStandardError().right(4000).toStdString();
    ASSERT_EQ(lines().size(), 1) << lines().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines().front().startsWith(QStringLiteral("refused ")) &&
                lines().front().endsWith(QString::fromLatin1(core::kUpdateInstallNotVerified)))
        << lines().front().toStdString();
    EXPECT_TRUE(killTestRead(support_ + QStringLiteral("/update_handoff_status")).startsWith(c.status));
    expectWholeCurrent(QStringLiteral("1.0.0"));
    EXPECT_EQ(prefixEntries(), (QStringList{QStringLiteral("current"), brand_ + QStringLiteral("-1.0.0")}))
        << prefixEntries().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QFileInfo::exists(archive_));
    // Nothing started either version meanwhile; the next start runs the old one and clears the attempt.
    EXPECT_EQ(startOnce(), 0);
    EXPECT_EQ(lines().mid(1), (QStringList{QStringLiteral("run 1.0.0 whole"), QStringLiteral("confirmed 1.0.0")}));
    EXPECT_EQ(receipts(), QStringList()) << receipts().join(QLatin1Char(' ')).toStdString();
  }
}

// The app hashes the staged tree on a worker of the shared pool; Qt lets the app's end go on
// before such a worker has wholly ended, so it may end after libcrypto's exit cleanup, which no
// longer frees what that thread held. The worker ending as late as it can, the old app that keeps
// running after the refusal still ends clean, with nothing of libcrypto's left unfreed.
TEST_F(UpdateInstallKillTest, AWorkerThatHashedTheStagedTreeAndEndsAfterTheAppsExitLeavesNothingUnfreed) {
  prepare(QStringLiteral("late-worker"));
  QProcess old;
  QProcessEnvironment late = environment(QStringLiteral("verifying"));
  late.insert(QStringLiteral("PROBE_WORKER_ENDS_LATE"), QStringLiteral("1"));
  startCurrent(old, {QStringLiteral("install"), archive_, QStringLiteral("2.0.0")}, late);
  const qint64 installer = pausedInstaller();
  ASSERT_NE(installer, 0);
  QFile file(folderOf(QStringLiteral("2.0.0")) + QStringLiteral("/filler.bin"));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_EQ(file.write("changed"), 7);
  file.close();
  ::kill(static_cast<pid_t>(installer), SIGCONT);
  ASSERT_TRUE(old.waitForFinished(60'000));
  ASSERT_TRUE(killTestEventually([installer] { return processGone(installer); }));
  const QByteArray errors = old.readAllStandardError();
  EXPECT_FALSE(errors.contains("LeakSanitizer")) << errors.right(4000).toStdString();
  EXPECT_EQ(old.exitStatus() == QProcess::NormalExit ? old.exitCode() : -old.exitCode(), 3);
  ASSERT_EQ(lines().size(), 1) << lines().join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(lines().front().startsWith(QStringLiteral("refused "))) << lines().front().toStdString();
}

// An app killed after it started the installer but before it heard the verdict did not end for
// the switch: the installer, finding nobody to hear it, ends without switching or starting anything.
TEST_F(UpdateInstallKillTest, AnAppKilledWhileItWaitsForTheVerdictLeavesItsVersionAndTheNextStartClearsTheAttempt) {
  QProcess old;
  startCurrent(old, {QStringLiteral("install"), archive_, QStringLiteral("2.0.0")}, environment(QStringLiteral("verifying")));
  const qint64 installer = pausedInstaller();
  ASSERT_NE(installer, 0);
  old.kill();
  ASSERT_TRUE(old.waitForFinished());
  ::kill(static_cast<pid_t>(installer), SIGCONT);
  ASSERT_TRUE(killTestEventually([installer] { return processGone(installer); }));
  EXPECT_EQ(lines(), QStringList());
  EXPECT_TRUE(killTestRead(support_ + QStringLiteral("/update_handoff_status")).startsWith("started "));
  expectWholeCurrent(QStringLiteral("1.0.0"));

  EXPECT_EQ(startOnce(), 0);
  EXPECT_EQ(lines(), (QStringList{QStringLiteral("run 1.0.0 whole"), QStringLiteral("confirmed 1.0.0")}));
  EXPECT_EQ(prefixEntries(), (QStringList{QStringLiteral("current"), brand_ + QStringLiteral("-1.0.0")}))
      << prefixEntries().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(receipts(), QStringList()) << receipts().join(QLatin1Char(' ')).toStdString();
}

TEST_F(UpdateInstallKillTest, AnAppEndedWhileItStagesLeavesItsVersionAndTheNextStartClearsTheStage) {
  // The archive comes through a pipe that the test feeds by halves: the staging stops inside it.
  const QByteArray bytes = killTestRead(archive_);
  const QString pipe = root_ + QStringLiteral("/update-pipe.tar.zst");
  ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
  const int fd = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  QProcess old;
  startCurrent(old, {QStringLiteral("install"), pipe, QStringLiteral("2.0.0")}, environment());
  qsizetype sent = 0;
  const auto staged = [this] {
    QDirIterator it(prefix_, {QStringLiteral(".staging-*")}, QDir::Dirs | QDir::Hidden);
    return it.hasNext() && QFileInfo::exists(it.next() + QStringLiteral("/filler.bin"));
  };
  EXPECT_TRUE(killTestEventually([&] {
    if (sent < bytes.size() / 2) {
      const ssize_t wrote = ::write(fd, bytes.constData() + sent, size_t(std::min<qsizetype>(bytes.size() / 2 - sent, 1 << 16)));
      if (wrote > 0) sent += wrote;
    }
    return staged();
  }));
  old.kill();
  ASSERT_TRUE(old.waitForFinished());
  ::close(fd);
  ASSERT_EQ(current(), brand_ + QStringLiteral("-1.0.0"));
  EXPECT_FALSE(QStringList(prefixEntries()).filter(QStringLiteral(".staging-")).isEmpty());

  EXPECT_EQ(startOnce(), 0);
  EXPECT_EQ(lines(), (QStringList{QStringLiteral("run 1.0.0 whole"), QStringLiteral("confirmed 1.0.0")}));
  expectWholeCurrent(QStringLiteral("1.0.0"));
  EXPECT_EQ(prefixEntries(), (QStringList{QStringLiteral("current"), brand_ + QStringLiteral("-1.0.0")}))
      << prefixEntries().join(QLatin1Char(' ')).toStdString();
}

TEST_F(UpdateInstallKillTest, ASecondCopyStartedDuringTheSwitchLeavesAndTheInstallGoesOn) {
  for (const QString& pauseAt : {QStringLiteral("checked"), QStringLiteral("linked"), QStringLiteral("switched")}) {
    SCOPED_TRACE(pauseAt.toStdString());
    prepare(pauseAt);
    QProcess old;
    startCurrent(old, {QStringLiteral("install"), archive_, QStringLiteral("2.0.0")}, environment(pauseAt));
    ASSERT_TRUE(old.waitForFinished(60'000));
    const qint64 installer = pausedInstaller();
    ASSERT_NE(installer, 0);
    const QString during = current();
    EXPECT_EQ(startOnce(), 0);
    // It ran nothing of either tree: it left before its start went further.
    EXPECT_EQ(lines().last(), QStringLiteral("left ") + (during == brand_ + QStringLiteral("-1.0.0") ? QStringLiteral("1.0.0")
                                                                                                  : QStringLiteral("2.0.0")));
    ::kill(static_cast<pid_t>(installer), SIGCONT);
    ASSERT_TRUE(killTestEventually([this, installer] {
      return processGone(installer) && lines().contains(QStringLiteral("confirmed 2.0.0"));
    })) << lines().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(killTestRead(support_ + QStringLiteral("/update_handoff_status")).startsWith("ready_confirmed "));
    expectWholeCurrent(QStringLiteral("2.0.0"));
    EXPECT_EQ(prefixEntries(), (QStringList{QStringLiteral("current"), brand_ + QStringLiteral("-2.0.0")}));
  }
}

TEST_F(UpdateInstallKillTest, APrefixOnAReadOnlyMountRefusesTheInstallAndLeavesTheOldTreeAsItWas) {
  QProcess check;
  check.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")});
  if (!check.waitForFinished() || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0)
    GTEST_SKIP() << "this system lets no user namespace mount a read-only prefix (unshare -rm refused)";
  const QStringList before = prefixEntries();
  QProcess install;
  install.setProcessEnvironment(environment());
  // The prefix bound read-only onto itself, in a mount namespace of the install's own.
  install.start(QStringLiteral("unshare"),
                {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$1/current/bin/app\" install \"$2\" 2.0.0"),
                 QStringLiteral("sh"), prefix_, archive_});
  ASSERT_TRUE(install.waitForFinished(60'000));
  EXPECT_EQ(install.exitCode(), 3) << install.readAllStandardError().toStdString();
  ASSERT_EQ(lines().size(), 1) << lines().join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(lines().front().startsWith(QStringLiteral("refused ")) &&
              lines().front().endsWith(QString::fromLatin1(core::AutoUpdateNotifier::kMoveToApplicationsError)))
      << lines().front().toStdString();
  EXPECT_EQ(prefixEntries(), before);
  expectWholeCurrent(QStringLiteral("1.0.0"));
  EXPECT_TRUE(QFileInfo::exists(archive_));
  EXPECT_EQ(receipts(), QStringList());
  EXPECT_FALSE(QFileInfo::exists(support_ + QStringLiteral("/update_handoff_status")));
}

// An app run as an AppImage. There is no AppImage runtime here: a stand-in AppImage is a small
// launcher script that sets APPIMAGE to its own canonical path and runs the probe from an install
// tree of its version. The release is then one such file, which the install copies beside the
// running one and puts in its place by rename.
class UpdateInstallAppImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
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
    const QByteArray probe = killTestRead(testing::testProgram(QStringLiteral("update_install_probe")));
    ASSERT_FALSE(probe.isEmpty());
    ASSERT_TRUE(QDir().mkpath(apps_) && QDir().mkpath(support_));
    for (const QString& version : {QStringLiteral("1.0.0"), QStringLiteral("2.0.0")})
      ASSERT_TRUE(testing::writeTreeFolder(treeOf(version), testing::InstallTree::sample(bundle, version, probe).withManifest()));
    write(appImage_, launcher(QStringLiteral("1.0.0")), 0755);
    write(artifact_, launcher(QStringLiteral("2.0.0")), 0644);
  }
  void TearDown() override {
    for (const qint64 pid : processesWith([this](const QList<QByteArray>&, const QString& exe) {
           return exe.startsWith(base_ + QLatin1Char('/'));
         }))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  QString treeOf(const QString& version) const { return trees_ + QStringLiteral("/app-") + version; }
  QByteArray launcher(const QString& version) const {
    return "#!/bin/sh\nAPPIMAGE=\"$(readlink -f \"$0\")\"\nexport APPIMAGE\nexec '" + treeOf(version).toUtf8() +
           "/bin/app' \"$@\"\n";
  }
  static void write(const QString& path, const QByteArray& bytes, int mode) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
  }
  QProcessEnvironment environment(const QString& pauseAt = {}, const QString& hold = {}, const QString& fail = {}) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PROBE_LOG"), log_);
    environment.insert(QStringLiteral("PROBE_SUPPORT"), support_);
    for (const char* name : {"PROBE_HOLD", "PROBE_FAIL", "APPIMAGE"}) environment.remove(QString::fromLatin1(name));
    if (!hold.isEmpty()) environment.insert(QStringLiteral("PROBE_HOLD"), hold);
    if (!fail.isEmpty()) environment.insert(QStringLiteral("PROBE_FAIL"), fail);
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
    startAppImage(start, {}, environment());
    EXPECT_TRUE(start.waitForFinished(60'000));
    return start.exitStatus() == QProcess::NormalExit ? start.exitCode() : -1;
  }
  QList<qint64> installers() const {
    return processesWith([this](const QList<QByteArray>& words, const QString&) {
      return words.size() > 4 && words.at(1) == "--update-install" && words.at(4) == apps_.toUtf8();
    });
  }
  qint64 pausedInstaller() const {
    qint64 found = 0;
    killTestEventually([this, &found] {
      const QList<qint64> running = installers();
      found = running.size() == 1 && processState(running.front()) == 'T' ? running.front() : 0;
      return found != 0;
    });
    return found;
  }
  QStringList lines() const {
    return QString::fromUtf8(killTestRead(log_)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  QString linesText() const { return lines().join(QLatin1Char('|')); }
  QStringList appEntries() const {
    return QDir(apps_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  }
  QStringList receipts() const {
    return QDir(support_ + QStringLiteral("/update_cleanup")).entryList(QDir::Files | QDir::Hidden | QDir::System);
  }
  QByteArray status() const { return killTestRead(support_ + QStringLiteral("/update_handoff_status")); }
  // The AppImage's path holds exactly the launcher of `version`, runnable, and nothing else is
  // left beside it.
  void expectOnly(const QString& version) const {
    EXPECT_EQ(killTestRead(appImage_), launcher(version));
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
  ASSERT_TRUE(killTestEventually([this] { return lines().contains(QStringLiteral("confirmed 2.0.0")) && installers().isEmpty(); }))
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
  install(old, environment({}, {}, QStringLiteral("2.0.0")));
  ASSERT_TRUE(old.waitForFinished(60'000));
  ASSERT_TRUE(killTestEventually([this] { return lines().contains(QStringLiteral("confirmed 1.0.0")) && installers().isEmpty(); }))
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
  const QList<Case> cases = {
      {"with the staged file checked while the app ends", QStringLiteral("hashed"), QStringLiteral("1.0.0")},
      {"before the backup is made", QStringLiteral("checked"), QStringLiteral("1.0.0")},
      {"with the backup made, before the rename", QStringLiteral("linked"), QStringLiteral("1.0.0")},
      {"right after the rename", QStringLiteral("switched"), QStringLiteral("2.0.0")},
      {"while the new version starts, before its ready receipt", {}, QStringLiteral("2.0.0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(QString::number(&c - cases.data()));
    QProcess old;
    install(old, environment(c.pauseAt, c.pauseAt.isEmpty() ? QStringLiteral("2.0.0") : QString()));
    ASSERT_TRUE(old.waitForFinished(60'000));
    ASSERT_EQ(old.exitCode(), 0) << linesText().toStdString();
    qint64 installer = 0;
    if (c.pauseAt.isEmpty()) {
      ASSERT_TRUE(killTestEventually([this] { return lines().contains(QStringLiteral("run 2.0.0 whole")); }));
      const QList<qint64> running = installers();
      ASSERT_EQ(running.size(), 1);
      installer = running.front();
      // Unconfirmed, the new file has the old one beside it as its backup.
      EXPECT_EQ(appEntries().filter(QStringLiteral(".backup-")).size(), 1) << appEntries().join(QLatin1Char(' ')).toStdString();
    } else {
      installer = pausedInstaller();
      // What a miss saw: each installer of this test with its state, the status and the log.
      QStringList seen;
      for (const qint64 pid : installers()) seen.append(QStringLiteral("%1:%2").arg(pid).arg(QLatin1Char(processState(pid))));
      ASSERT_NE(installer, 0) << "installers " << seen.join(u' ').toStdString() << "; status " << status().toStdString()
                              << "; log " << linesText().toStdString();
    }
    ::kill(static_cast<pid_t>(installer), SIGKILL);
    ASSERT_TRUE(killTestEventually([installer] { return processGone(installer); }));
    for (const qint64 pid : processesWith([this](const QList<QByteArray>&, const QString& exe) {
           return exe.startsWith(trees_ + QLatin1Char('/'));
         }))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Whatever the kill left, the AppImage's path runs a whole version.
    EXPECT_EQ(killTestRead(appImage_), launcher(c.runs));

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
  const bool userNamespaces = check.waitForFinished() && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsUserNamespace && !userNamespaces) {
      std::cout << "skipped: this system lets no user namespace mount a read-only folder (unshare -rm refused)\n";
      continue;
    }
    QFile::remove(log_);
    QProcess refused;
    refused.setProcessEnvironment(environment());
    refused.start(c.program, c.arguments);
    ASSERT_TRUE(refused.waitForFinished(60'000));
    EXPECT_EQ(refused.exitCode(), 3) << refused.readAllStandardError().toStdString();
    ASSERT_EQ(lines().size(), 1) << linesText().toStdString();
    EXPECT_TRUE(lines().front().startsWith(QStringLiteral("refused ")) &&
                lines().front().endsWith(QString::fromLatin1(core::AutoUpdateNotifier::kMoveToApplicationsError)))
        << lines().front().toStdString();
    expectOnly(QStringLiteral("1.0.0"));
    EXPECT_TRUE(QFileInfo::exists(artifact_));
    EXPECT_EQ(receipts(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(support_ + QStringLiteral("/update_handoff_status")));
  }
}

}  // namespace
}  // namespace app::host
