#pragma once

// The Linux install of a downloaded update: staged beside the running copy, a receipt for the
// attempt, the host started detached in installer mode (from the old folder, which stays in place
// until the new version has proved it runs) and then the end of this process within bounded time,
// so that the installer can switch. A hand-off that succeeds never comes back in the app.

#include "core/errors/result.h"
#include "core/update/auto_update_notifier.h"
#include "core/update/update_install_staging.h"
#include "core/utils/task_forward.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>

namespace app::core {

struct LinuxUpdateInstallDependencies {
  // The running host executable, resolved; it is also the installer.
  QString executablePath;
  // None: the executable.
  QString installerProgram;
  // "~/.local/opt/<brand>"
  QString userPrefix;
  QString supportDirectory;
  QString bundle;
  QString brandWord;
  QString runningVersion;
  // The process that ends for the switch; 0: this one.
  qint64 ownPid = 0;
  UpdateTreeLimits limits;
  // Stores the pending-install marker; errors ignored.
  std::function<QCoro::Task<void>(QString targetVersion, QString source)> markHandoff;
  // How long the installer's check of the staged tree is waited for before the app stays.
  std::chrono::milliseconds verdictLimit = std::chrono::seconds(60);
  // Sent once the installer has found the staged tree whole and the process is about to end.
  std::function<void()> handoffStarted;
  // Flushes analytics, closes the database and stamps the session as ended for the update.
  std::function<QCoro::Task<void>()> prepareForExit;
  // Starts a worker that calls `end` after 5 s, whatever the main thread does.
  std::function<void(std::function<void()> end)> armWatchdog;
  // Ends the process at once (hardExit); tests record it.
  std::function<void()> endProcess;
};

// Fails before the hand-off as AutoUpdateNotifier::Installer describes; succeeds only after
// `endProcess` returned (never in the app). The process ends only once the installer has checked
// the staged tree in full: a damaged tree (or no verdict in time) fails with
// "update_install_not_verified", the staged tree removed and the downloaded file kept, and the
// app goes on running its version.
QCoro::Task<Result<void>> installLinuxUpdate(LinuxUpdateInstallDependencies dependencies, UpdateState ready);

// The start time of a process in clock ticks since boot, 0 when unknown.
unsigned long long processStartTicks(qint64 pid);

// Starts `program` as the leader of a session of its own, with standard input on /dev/null and no
// other descriptor of this process (the single-instance lock stays with the app); -1 on failure.
// A `passed` descriptor reaches it as descriptor 3, named by the variable `passedName` ("NAME=3"
// added to its environment).
qint64 startDetachedSession(const QString& program, const QStringList& arguments, int passed = -1,
                            const QByteArray& passedName = {});

// How the installer judged the staged tree before this process ends for it.
enum class StagedTreeVerdict { whole, damaged, unheard };
// Waits at most `limit` on the read end of the installer's verdict pipe, then closes it: a
// damaged tree, or an installer that ended without a verdict, is `damaged`; no word in time is
// `unheard`. Blocking.
StagedTreeVerdict awaitStagedTreeVerdict(int readEnd, std::chrono::milliseconds limit);

// A worker that ends the process 5 s after it starts.
void armExitWatchdog(std::function<void()> end);

}  // namespace app::core
