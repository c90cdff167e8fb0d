// The Linux install end to end: a real archive staged beside a real prefix, the real host started
// in installer mode, the "old app" (a real process) ended by the hand-off, the new version's
// program confirming its start, and the next start's cleanup deleting the old folder.

#include "core/update/linux_update_install.h"

#include "core/update/install_tree.h"
#include "core/update/update_cleanup.h"
#include "core/update/update_install_failure.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/update_trees.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace app::core {
namespace {

using testing::awaitTask;
using testing::InstallTree;

// Both the 1.0.0 and the 2.0.0 sample trees carry this bundle, and dependencies() passes it on, so
// the two count as one app.
constexpr char kHandedOffBundle[] = "com.tarnu.app";

// A file that cannot be opened reads as empty, so a poll may start before the file exists.
QByteArray readHandOffFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Polls every 10 ms for up to 30 seconds, because the status file reaches its last state only
// after the install task has returned. The condition is tested before the deadline, so one that
// already holds returns true without a sleep.
bool handOffEventually(const std::function<bool()>& done) {
  QDeadlineTimer limit(30'000);
  while (!done()) {
    if (limit.hasExpired()) return false;
    QThread::msleep(10);
  }
  return true;
}

// Lays out a temporary root: "opt" with the 1.0.0 folder and a "current" link, "support" for
// status and receipts, "updates" for the 2.0.0 archive. A sleep process plays the running app, so
// the hand-off can end a real process without ending the test itself.
class LinuxUpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Resolved before the other paths are built from it; a temporary directory reached through a
    // symlink would otherwise give the prefix a second spelling.
    root_ = QFileInfo(dir_.path()).canonicalFilePath();
    prefix_ = root_ + QStringLiteral("/opt");
    support_ = root_ + QStringLiteral("/support");
    log_ = root_ + QStringLiteral("/started.log");
    // Has to be the folder the tests later give to UpdateCleanup, since the new version's script
    // looks for its .installed records here.
    const QByteArray receipts = (support_ + QStringLiteral("/update_cleanup")).toUtf8();
    ASSERT_TRUE(testing::writeTreeFolder(prefix_ + QStringLiteral("/tarnu-1.0.0"),
                                         InstallTree::sample(kHandedOffBundle, QStringLiteral("1.0.0"),
                                                             "#!/bin/sh\necho old >> '" + log_.toUtf8() + "'\n")
                                             .withManifest()));
    // The link holds a bare folder name, so it is resolved relative to the prefix.
    ASSERT_EQ(::symlink("tarnu-1.0.0", QFile::encodeName(prefix_ + QStringLiteral("/current")).constData()), 0);
    // The new version confirms its start the way the app does once its gate has passed.
    const QByteArray confirm = "#!/bin/sh\necho new >> '" + log_.toUtf8() + "'\nfor f in '" + receipts +
                               "'/*.installed; do n=$(basename \"$f\" .installed); printf 'ready %s\\n' \"$n\" > '" +
                               receipts + "/r.tmp' && mv '" + receipts + "/r.tmp' '" + receipts + "'/\"$n\".ready; done\n";
    archive_ = root_ + QStringLiteral("/updates/tarnu_update_2.0.0.tar.zst");
    ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/updates")));
    ASSERT_TRUE(testing::writeTreeArchive(archive_, InstallTree::sample(kHandedOffBundle, QStringLiteral("2.0.0"), confirm).withManifest()));
    oldApp_.start(QStringLiteral("sleep"), {QStringLiteral("1000")});
    // The process id is read in dependencies(), and it is 0 until the process has started.
    ASSERT_TRUE(oldApp_.waitForStarted());
  }
  // Also runs after the hand-off has already ended the process; both calls then have nothing to
  // do.
  void TearDown() override {
    oldApp_.kill();
    oldApp_.waitForFinished();
  }

  // The callbacks capture the fixture, so the returned set must not outlive the test that asked
  // for it.
  LinuxUpdateInstallDependencies dependencies() {
    LinuxUpdateInstallDependencies d;
    // Goes through the "current" link rather than naming tarnu-1.0.0, so the install has to work
    // out the real folder itself.
    d.executablePath = prefix_ + QStringLiteral("/current/bin/app");
    d.installerProgram = testing::hostExecutable();
    d.userPrefix = prefix_;
    d.supportDirectory = support_;
    d.bundle = QString::fromLatin1(kHandedOffBundle);
    d.brandWord = QStringLiteral("tarnu");
    d.runningVersion = QStringLiteral("1.0.0");
    d.ownPid = oldApp_.processId();
    // Joins both arguments into one string, here "2.0.0|banner_click". An empty marked_ therefore
    // means the callback did not run.
    d.markHandoff = [this](QString target, QString source) -> QCoro::Task<void> {
      marked_ = target + QLatin1Char('|') + source;
      co_return;
    };
    // Only counts the call and drops the callback it is given, so no timeout can fire during the
    // test.
    d.armWatchdog = [this](std::function<void()>) { ++watchdogs_; };
    // Ends the sleep process in place of the caller. Waiting also reaps it: a child that has
    // exited but was not waited for keeps its process id and would still look alive to whoever
    // watches ownPid.
    d.endProcess = [this] {
      ++ends_;
      oldApp_.terminate();
      oldApp_.waitForFinished();
    };
    return d;
  }
  UpdateState ready() const {
    UpdateState state{UpdateStatus::readyToInstall, QStringLiteral("2.0.0"), {}, {}};
    state.filePath = archive_;
    state.source = QStringLiteral("banner_click");
    return state;
  }
  // symLinkTarget returns an absolute path, so only the last segment is kept:
  // ".../opt/tarnu-1.0.0" gives "tarnu-1.0.0".
  QString current() const { return QFile::symLinkTarget(prefix_ + QStringLiteral("/current")).section(QLatin1Char('/'), -1); }

  QTemporaryDir dir_;
  QString root_, prefix_, support_, log_, archive_;
  QProcess oldApp_;
  QString marked_;
  int watchdogs_ = 0;
  int ends_ = 0;
};

TEST_F(LinuxUpdateInstallTest, TheOldAppEndsTheNewVersionConfirmsAndTheNextStartDeletesTheOldFolder) {
  // The task is done once the old process has been ended; the new version's confirmation comes
  // later and is waited for separately below.
  const Result<void> handedOff = awaitTask(installLinuxUpdate(dependencies(), ready()));
  ASSERT_TRUE(handedOff.isSuccess()) << handedOff.toString().toStdString();
  EXPECT_EQ(ends_, 1);
  EXPECT_EQ(watchdogs_, 1);
  EXPECT_EQ(marked_, QStringLiteral("2.0.0|banner_click"));
  EXPECT_FALSE(QFileInfo::exists(archive_)) << "the image stays after it was unpacked";

  const QString status = support_ + QStringLiteral("/update_handoff_status");
  // Only the start of the file is compared, so text after the keyword does not matter. On a
  // timeout the last status is printed, which shows how far the hand-off came.
  ASSERT_TRUE(handOffEventually([&] { return readHandOffFile(status).startsWith("ready_confirmed"); })) << readHandOffFile(status).toStdString();
  EXPECT_EQ(current(), QStringLiteral("tarnu-2.0.0"));
  // The whole log is compared: the new program ran exactly once and the old one, which would have
  // written "old", was not started again.
  EXPECT_EQ(readHandOffFile(log_), "new\n");
  const QStringList receipts = QDir(support_ + QStringLiteral("/update_cleanup")).entryList(QDir::Files);
  ASSERT_EQ(receipts.size(), 3) << receipts.join(QLatin1Char(' ')).toStdString();

  // The next start: the new version runs from "current".
  const RunningInstall running = locateRunningInstall(prefix_ + QStringLiteral("/current/bin/app"), prefix_);
  ASSERT_TRUE(running.updatable);
  // Not while the native bridge failed, and not for another running version.
  awaitTask(UpdateCleanup::reconcileOnStartup(running, QString::fromLatin1(kHandedOffBundle), QStringLiteral("2.0.0"),
                                              support_ + QStringLiteral("/update_cleanup"), false,
                                              testing::hostExecutable(), UpdateCleanup::processRunner()));
  awaitTask(UpdateCleanup::reconcileOnStartup(running, QString::fromLatin1(kHandedOffBundle), QStringLiteral("2.0.1"),
                                              support_ + QStringLiteral("/update_cleanup"), true,
                                              testing::hostExecutable(), UpdateCleanup::processRunner()));
  // Checked after both refusals, because the next call deletes the folder. That call pairs version
  // 2.0.0 with true, while each refusal changed just one of the two, so each condition is shown to
  // be needed.
  EXPECT_TRUE(QFileInfo(prefix_ + QStringLiteral("/tarnu-1.0.0")).isDir());
  awaitTask(UpdateCleanup::reconcileOnStartup(running, QString::fromLatin1(kHandedOffBundle), QStringLiteral("2.0.0"),
                                              support_ + QStringLiteral("/update_cleanup"), true,
                                              testing::hostExecutable(), UpdateCleanup::processRunner()));
  EXPECT_FALSE(QFileInfo::exists(prefix_ + QStringLiteral("/tarnu-1.0.0")));
  const QStringList left = QDir(support_ + QStringLiteral("/update_cleanup")).entryList(QDir::Files);
  EXPECT_EQ(left.filter(QStringLiteral(".json")).size(), 0);
  // The total is the same three as before the cleanup, so the count alone would not show a change;
  // the .json filter above does.
  EXPECT_EQ(left.size(), 3) << "the installed, ready and cleanup records stay";
}

// Runs no install: the leftovers are made by hand. Entries with the first nonce have the kind an
// install makes and must go; those with the second have the right name but the wrong kind and must
// stay.
TEST_F(LinuxUpdateInstallTest, AStartClearsOnlyWhatAnInterruptedInstallLeftInThePrefix) {
  const QString nonce = QStringLiteral("0123456789abcdef0123456789abcdef");
  const QString other = QStringLiteral("fedcba9876543210fedcba9876543210");
  // A failed ASSERT inside the lambda returns from the lambda only, so the test itself would go
  // on.
  const auto makeFile = [](const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  };
  const QString outside = root_ + QStringLiteral("/outside");
  // Target of the .staging- link made below; a recursive delete that followed the link would take
  // this file with it.
  makeFile(outside + QStringLiteral("/keep.txt"));
  // What this system's install leaves when it is ended midway.
  makeFile(prefix_ + QStringLiteral("/.staging-") + nonce + QStringLiteral("/lib/libapp.so.1"));
  makeFile(prefix_ + QStringLiteral("/.discard-") + nonce + QStringLiteral("/bin/app"));
  ASSERT_TRUE(QFile::link(QStringLiteral("tarnu-2.0.0"), prefix_ + QStringLiteral("/.current-") + nonce));
  // What it never makes: left alone, and nothing is followed through a link.
  ASSERT_TRUE(QFile::link(outside, prefix_ + QStringLiteral("/.staging-") + other));
  // A plain file where the install makes a link, so the matching name is not enough to have it
  // deleted.
  makeFile(prefix_ + QStringLiteral("/.current-") + other);
  // "mine" is not a nonce of 32 hex digits, so this folder is not taken for a staging folder.
  makeFile(prefix_ + QStringLiteral("/.staging-mine/notes.txt"));
  // An attempt from another folder, and a tree of another brand under the failed target's name.
  ASSERT_TRUE(testing::writeTreeFolder(prefix_ + QStringLiteral("/tarnu-3.0.0"),
                                       InstallTree::sample(QStringLiteral("com.dorvick.app"), QStringLiteral("3.0.0"), "#!/bin/sh\n")
                                           .withManifest()));
  const QString receipts = support_ + QStringLiteral("/update_cleanup");
  // Two attempts at the same target 3.0.0, one from 0.9.0 and one from 1.0.0. The running copy is
  // 1.0.0, so only the second concerns it.
  ASSERT_TRUE(UpdateCleanup::prepare(prefix_, QStringLiteral("tarnu-0.9.0"), QString::fromLatin1(kHandedOffBundle), receipts,
                                     QStringLiteral("0.9.0"), QStringLiteral("3.0.0"), oldApp_.processId())
                  .isSuccess());
  ASSERT_TRUE(UpdateCleanup::prepare(prefix_, QStringLiteral("tarnu-1.0.0"), QString::fromLatin1(kHandedOffBundle), receipts,
                                     QStringLiteral("1.0.0"), QStringLiteral("3.0.0"), oldApp_.processId())
                  .isSuccess());

  // "current" still points to tarnu-1.0.0, as it does when an install ends before the switch.
  const RunningInstall running = locateRunningInstall(prefix_ + QStringLiteral("/current/bin/app"), prefix_);
  ASSERT_TRUE(running.updatable);
  awaitTask(UpdateCleanup::reconcileOnStartup(running, QString::fromLatin1(kHandedOffBundle), QStringLiteral("1.0.0"), receipts,
                                              true, testing::hostExecutable(), UpdateCleanup::processRunner()));
  // The listing is compared whole, so a leftover that stayed and an entry wrongly deleted both
  // fail. Hidden is needed for the dot names and System for links whose target does not exist,
  // such as the .current- link to tarnu-2.0.0. The 3.0.0 folder stays because its bundle is
  // another one.
  EXPECT_EQ(QDir(prefix_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            (QStringList{QStringLiteral(".current-") + other, QStringLiteral(".staging-") + other,
                         QStringLiteral(".staging-mine"), QStringLiteral("current"), QStringLiteral("tarnu-1.0.0"),
                         QStringLiteral("tarnu-3.0.0")}))
      << QDir(prefix_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
  // The listing shows only that the folder is there, so its content is checked separately.
  EXPECT_TRUE(QFileInfo::exists(prefix_ + QStringLiteral("/.staging-mine/notes.txt")));
  // The attempt that replaced this very copy is over and its records go; the other attempt's stay.
  EXPECT_EQ(QDir(receipts).entryList(QDir::Files).size(), 1);
}

TEST_F(LinuxUpdateInstallTest, AnArchiveThatCouldWriteOutsideFailsBeforeAnythingIsHandedOver) {
  // SetUp has already put a good archive at this path; the bad one has to take its place.
  QFile::remove(archive_);
  QList<testing::TreeEntry> entries = InstallTree::sample(kHandedOffBundle, QStringLiteral("2.0.0"), "app").withManifest();
  // Appended after withManifest(), so the manifest does not list it, and its name climbs one level
  // above the unpacked tree.
  entries.append({QStringLiteral("../escaped"), testing::TreeEntry::Kind::file, "x"});
  ASSERT_TRUE(testing::writeTreeArchive(archive_, entries));
  const Result<void> handedOff = awaitTask(installLinuxUpdate(dependencies(), ready()));
  ASSERT_TRUE(handedOff.isFailure());
  // No value means this failure has no message of its own, unlike the wrong location in the next
  // test.
  EXPECT_EQ(classifyInstallFailure(*handedOff.exceptionOrNull()), std::nullopt);
  EXPECT_EQ(ends_, 0);
  EXPECT_TRUE(marked_.isEmpty());
  EXPECT_EQ(current(), QStringLiteral("tarnu-1.0.0"));
  // Just "current" and tarnu-1.0.0: whatever was unpacked before the bad entry is gone as well.
  EXPECT_EQ(QDir(prefix_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(), 2);
  // Not even the receipts folder exists, so the failure came before any cleanup record was
  // prepared.
  EXPECT_FALSE(QFileInfo::exists(support_ + QStringLiteral("/update_cleanup")));
  // Unlike after a successful unpacking, the archive is kept.
  EXPECT_TRUE(QFileInfo::exists(archive_));
}

TEST_F(LinuxUpdateInstallTest, ACopyOutsideItsOwnLayoutIsNotUpdatedInPlace) {
  LinuxUpdateInstallDependencies d = dependencies();
  // An existing program outside the prefix. All the other dependencies stay valid, so the path
  // alone causes the failure.
  d.executablePath = QStringLiteral("/usr/bin/env");
  const Result<void> handedOff = awaitTask(installLinuxUpdate(d, ready()));
  ASSERT_TRUE(handedOff.isFailure());
  EXPECT_EQ(classifyInstallFailure(*handedOff.exceptionOrNull()),
            QString::fromLatin1(AutoUpdateNotifier::kMoveToApplicationsError));
  EXPECT_EQ(ends_, 0);
}

}  // namespace
}  // namespace app::core
