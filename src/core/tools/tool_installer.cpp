// Installing, repairing and safely replacing the registry's tools.

#include "core/tools/tool_installer.h"

#include "core/tools/binary_manager.h"

#include "core/logging/app_logger.h"
#include "core/network/tool_http_client.h"
#include "core/preferences/preference_store.h"
#include "core/tools/tool_layout.h"
#include "core/tools/tool_versions.h"

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace app::core {

namespace {

using namespace std::chrono_literals;

// Three failed repairs in a row stop further attempts: with streaks 0, 1 and 2 a repair still
// runs, at 3 it is refused until the cooldown has passed.
constexpr int kRepairExhaustedStreak = 3;
// Compared with > against milliseconds times 1000: 299,999 ms gives 299,999,000 and still waits,
// while 300,000 ms gives 300,000,000 and passes, so the wait is five minutes.
constexpr qint64 kRepairCooldownMicros = 299'999'999;

// Counts what a stream delivered, for callers that act on its end.
struct InstallOutcome {
  bool completed = false;
  // Set even when the error carries no text, so callers test whether it is present, not whether it
  // is empty.
  std::optional<QString> error;
};

}  // namespace

ToolInstaller::ToolInstaller(BinaryManager& manager) : manager_(manager) {}

ToolInstaller::~ToolInstaller() = default;

// Counts the finished installs of a tool in this object's lifetime, zero before the first. Callers
// read it before they wait for the gate and compare it afterwards, which tells an install
// completed by someone else from one that failed.
int ToolInstaller::installGeneration(BinaryType type) const {
  const auto it = installGenerations_.find(type);
  return it == installGenerations_.end() ? 0 : it->second;
}

// One gate for each tool, created at first use, so that work on one tool does not hold up another.
// The methods ending in Unlocked do not take it; their callers hold the lease for the whole call.
BinaryMutationGate& ToolInstaller::mutationGate(BinaryType type) {
  std::shared_ptr<BinaryMutationGate>& gate = gates_[type];
  if (!gate) gate = BinaryMutationGate::create();
  return *gate;
}

QCoro::Task<void> ToolInstaller::waitForToolProxy() {
  // withTimeLimit needs a task that yields a value, so the wait is wrapped in one that returns
  // true.
  auto ready = []() -> QCoro::Task<bool> {
    co_await toolProxyReady();
    co_return true;
  };
  // Past the limit the install goes on without the proxy settings.
  (void)co_await tools_detail::withTimeLimit(ready(), manager_.options_.proxyWait);
}

// Installs the missing tools one after another and turns each tool's own progress into progress of
// the whole setup. A cancelled run ends without a final event; a failed required tool ends it
// after its error event; a failed optional tool is skipped and the loop goes on.
QCoro::Task<void> ToolInstaller::downloadAllMissing(BinaryManagerSink sink, CancellationSignal cancel) {
  co_await waitForToolProxy();
  const QList<BinaryType> missing = co_await manager_.getMissingBinaries();
  if (cancel.isCompleted()) co_return;
  const int total = static_cast<int>(manager_.requiredBinaries().size());
  if (missing.isEmpty()) {
    sink(BinaryManagerProgress{std::nullopt, total, total, BinaryManagerStatus::completed, std::nullopt, {}});
    co_return;
  }

  // Tools already present count as done: with 4 in the list and 2 missing, progress starts at 2 of
  // 4. If one of the two is then skipped, the last event reports 3 of 3, because skipped tools
  // leave the total.
  int completed = total - static_cast<int>(missing.size());
  QList<BinaryType> skipped;
  for (const BinaryType type : missing) {
    sink(BinaryManagerProgress{BinaryDownloadProgress::starting(), completed, total, BinaryManagerStatus::downloading,
                               std::nullopt, skipped});
    const bool required = !isOptionalBinary(type);
    bool failed = false;
    co_await downloadBinary(
        type,
        [&](const BinaryDownloadProgress& progress) {
          // After the first error the rest of this tool's events are dropped, so the error stays
          // the last thing shown for it.
          if (failed) return;
          // An optional tool's error goes out under the downloading status, so that listeners do
          // not take it for the end of the setup.
          const bool requiredError = progress.isError() && required;
          sink(BinaryManagerProgress{progress, completed, total,
                                     requiredError ? BinaryManagerStatus::error : BinaryManagerStatus::downloading,
                                     requiredError ? progress.error : std::nullopt, skipped});
          if (progress.isCompleted()) ++completed;
          if (progress.isError()) failed = true;
        },
        cancel);
    if (cancel.isCompleted()) co_return;
    if (!failed) continue;
    if (required) co_return;
    skipped.append(type);
    manager_.skipMarks_.mark(type);
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Optional ") + binaryDisplayName(type) +
                      QStringLiteral(" failed to install; continuing without it. It is left out of setup for 7 days."));
  }
  sink(BinaryManagerProgress{std::nullopt, completed, total - static_cast<int>(skipped.size()),
                             BinaryManagerStatus::completed, std::nullopt, skipped});
}

QCoro::Task<void> ToolInstaller::downloadBinary(BinaryType type, BinaryDownloadSink sink, CancellationSignal cancel) {
  co_await waitForToolProxy();
  // Must be read before the wait for the gate. If it goes from 4 to 5 meanwhile, another caller
  // installed the tool and this call reports success without a second download; if it is still 4,
  // no install finished and the download runs.
  const int generation = installGeneration(type);
  BinaryMutationLease lease = co_await mutationGate(type).acquire();
  if (lease.contended() && installGeneration(type) != generation) {
    // Another installation finished while this one waited.
    sink(BinaryDownloadProgress::completed());
    co_return;
  }
  co_await downloadBinaryUnlocked(type, std::move(sink), std::nullopt, std::nullopt, cancel);
}

// Does the install itself, with the gate already held. The caller may name another folder and pass
// in build details it has resolved. Registration comes only after the download and, for yt-dlp,
// the start check, so a failure leaves the earlier registration as it was.
QCoro::Task<void> ToolInstaller::downloadBinaryUnlocked(BinaryType type, BinaryDownloadSink sink,
                                                        std::optional<QString> intoDir,
                                                        std::optional<BinaryInfo> resolved, CancellationSignal cancel) {
  const QString display = binaryDisplayName(type);
  const Result<void> initialized = co_await manager_.ensureInitialized();
  if (initialized.isFailure()) {
    sink(BinaryDownloadProgress::failed(initialized.toString()));
    co_return;
  }
  if (manager_.cachedLocation(type) == BinaryLocationKind::bundled && manager_.verifyCachedOnDisk(type)) {
    appLogger.info(QStringLiteral("📦 [BinaryManager] ") + display +
                   QStringLiteral(" is supplied by the signed app bundle; runtime download skipped"));
    sink(BinaryDownloadProgress::completed());
    co_return;
  }
  appLogger.info(QStringLiteral("⬇️ [BinaryManager] Downloading ") + display + QStringLiteral("..."));

  if (!resolved) {
    BinaryInfoResolution resolution = manager_.resolveBinaryInfo(type);
    if (!resolution.info) {
      sink(BinaryDownloadProgress::failed(QStringLiteral("Could not load the managed ") + display +
                                          QStringLiteral(" manifest: ") + resolution.error));
      co_return;
    }
    resolved = std::move(resolution.info);
  }
  const BinaryInfo info = *resolved;
  const std::optional<QString> shortfall = co_await manager_.toolSpaceShortfall();
  if (shortfall) {
    sink(BinaryDownloadProgress::failed(*shortfall));
    co_return;
  }

  const QString folder = intoDir.value_or(manager_.toolFolder_);
  // The one-folder build is checked inside the install, before it replaces the active build.
  auto startCheck = std::make_shared<std::optional<YtDlpStartCheck>>();
  BinaryDownloader::Validator validator;
  if (type == BinaryType::ytDlp && info.bundleExecutable) {
    // The check is awaited from inside the downloader, and the registry may be gone by then, so
    // the validator holds a guarded pointer.
    QPointer<BinaryManager> self(&manager_);
    validator = [self, startCheck, display](QString path) -> QCoro::Task<std::optional<QString>> {
      if (!self) co_return std::optional<QString>(QStringLiteral("The application is shutting down."));
      // The result is kept for after the download, so the one-folder build is not started a second
      // time just to learn its version.
      const YtDlpStartCheck check = co_await self->checkYtDlpStarts(path, 30s);
      *startCheck = check;
      if (check.error) {
        // runRepairUnlocked looks for the words " does not run (" in this text to choose its
        // failure reason, so the wording here and in the later check must stay in step with it.
        std::optional<QString> refusal =
            QStringLiteral("The downloaded ") + display + QStringLiteral(" does not run (") + *check.error + QStringLiteral(").");
        co_return refusal;
      }
      co_return std::nullopt;
    };
  }

  if (!downloader_) {
    BinaryDownloader::Options downloaderOptions;
    downloaderOptions.sources = manager_.options_.sources;
    downloaderOptions.retryDelays = manager_.options_.downloadRetryDelays;
    downloaderOptions.stallTimeout = manager_.options_.downloadStallTimeout;
    downloader_ = std::make_unique<BinaryDownloader>(std::move(downloaderOptions), manager_.options_.httpClient);
  }
  // Refreshed before each download, because the downloader outlives a single install and would
  // otherwise keep the interpreter it was first given.
  downloader_->options().zipappInterpreter = manager_.python_.zipapp;

  InstallOutcome outcome;
  co_await downloader_->download(
      info, folder, validator,
      [&](const BinaryDownloadProgress& progress) {
        // Completion is held back here, since the program is not yet registered; the sink hears of
        // it at the very end.
        if (progress.isCompleted()) {
          outcome.completed = true;
          return;
        }
        if (progress.isError()) outcome.error = progress.error.value_or(QString());
        sink(progress);
      },
      cancel);
  if (cancel.isCompleted() || !outcome.completed) co_return;

  QString program = QDir(folder).filePath(binaryExecutableName(type));
  if (info.bundleExecutable)
    program = bundleProgram(manager_.toolFolder_, type).value_or(binaryProgramPath(manager_.toolFolder_, type));

  std::optional<QString> version;
  if (type == BinaryType::ytDlp) {
    // A single-file build has no validator, so it is started here, where it already lies in its
    // folder; one that does not run is deleted again before the failure is reported.
    if (!startCheck->has_value()) {
      const YtDlpStartCheck check = co_await manager_.checkYtDlpStarts(program, 30s);
      *startCheck = check;
      if (check.error) {
        QFile::remove(program);
        sink(BinaryDownloadProgress::failed(QStringLiteral("The downloaded ") + display + QStringLiteral(" does not run (") +
                                            *check.error + QStringLiteral(").")));
        co_return;
      }
    }
    version = (*startCheck)->version;
  }

  manager_.registerBinary(type, program, BinaryLocationKind::managed);
  if (!info.bundleExecutable) {
    const QString pointer = bundlePointerPath(manager_.toolFolder_, type);
    if (QFileInfo::exists(pointer)) QFile::remove(pointer);
  }
  // Raised once the program is registered: callers waiting at the gate take a changed count as
  // proof of a finished install.
  installGenerations_[type] = installGeneration(type) + 1;
  repairFailureStreak_[type] = 0;

  // Only yt-dlp has a version from its start check; other tools are asked now. No answer does not
  // fail the install, the version is just not remembered.
  if (!version)
    version = co_await queryToolVersion(type, program, manager_.options_.runner, manager_.options_.versionLimit);
  if (version) {
    manager_.versions_.remember(type, program, version);
    writeVersionNote(program, *version);
  }
  appLogger.info(QStringLiteral("✅ [BinaryManager] ") + display + QStringLiteral(" downloaded: ") + program +
                 QStringLiteral(" (") + version.value_or(QStringLiteral("version unknown")) + u')');
  // Asked now, while nothing waits for it, rather than by the first download.
  if (type == BinaryType::ytDlp) manager_.readYtDlpCapabilitiesAhead();
  sink(BinaryDownloadProgress::completed());
}

// ---- Repair ----

QCoro::Task<bool> ToolInstaller::triggerRepair(BinaryType type) {
  using Outcome = tools_detail::SharedOutcome<bool>;
  // Callers that arrive while a repair of this tool runs share its result, so several requests at
  // once lead to one repair.
  std::shared_ptr<Outcome> outcome;
  if (const auto running = repairInFlight_.find(type); running != repairInFlight_.end()) outcome = running->second;
  if (!outcome) {
    outcome = std::make_shared<Outcome>();
    repairInFlight_[type] = outcome;
    // The registry may close while the repair's checks run; the waiters still get an answer.
    [](QPointer<BinaryManager> self, BinaryType kind, std::shared_ptr<Outcome> target) -> QCoro::Task<> {
      const bool repaired = co_await self->installer().runRepair(kind);
      if (self) {
        std::map<BinaryType, std::shared_ptr<Outcome>>& running = self->installer().repairInFlight_;
        // The entry goes before the waiters resume, so one that asks for another repair starts a
        // new run and does not get this finished answer. The comparison spares an entry that
        // belongs to a different run.
        const auto entry = running.find(kind);
        if (entry != running.end() && entry->second == target) running.erase(entry);
      }
      target->complete(repaired);
    }(&manager_, type, outcome);
  }
  const bool repaired = co_await outcome->wait();
  co_return repaired;
}

QCoro::Task<bool> ToolInstaller::runRepair(BinaryType type) {
  // Start on the next turn of the event loop, so that every caller of this turn joins this run
  // even when it would finish without waiting for anything.
  co_await QCoro::sleepFor(0ms);
  const QPointer<BinaryManager> self(&manager_);
  const int generation = installGeneration(type);
  BinaryMutationLease lease = co_await mutationGate(type).acquire();
  if (!self) co_return false;
  // An install that finished during the wait counts as the repair; the program is not tested again
  // here.
  if (lease.contended() && installGeneration(type) != generation) co_return true;
  const bool repaired = co_await runRepairUnlocked(type);
  co_return repaired;
}

// Runs with the gate held. The tool is tested first, then downloaded again if the failure streak
// allows, and last replaced by the system's package; the answer is true when one of the three gave
// a usable tool. After the waits self is tested, because the registry may close meanwhile and its
// members must not be touched then.
QCoro::Task<bool> ToolInstaller::runRepairUnlocked(BinaryType type) {
  const QString display = binaryDisplayName(type);
  const QString identifier = binaryIdentifier(type);
  const QPointer<BinaryManager> self(&manager_);
  const Result<void> initialized = co_await manager_.ensureInitialized();
  if (!self || initialized.isFailure()) co_return false;

  // Health test of what is registered now.
  bool healthy = false;
  const std::optional<QString> path = manager_.cachedPath(type);
  const std::optional<BinaryLocationKind> location = manager_.cachedLocation(type);
  // A system package and a program from elsewhere have different tests. Without a registered path
  // neither runs, and healthy stays false.
  if (path && location == BinaryLocationKind::system) {
    const SystemToolCheck check =
        co_await verifySystemTool(type, *path, manager_.options_.runner, manager_.options_.versionLimit);
    if (!self) co_return false;
    healthy = check.passed();
  } else if (path) {
    healthy =
        co_await validateManagedProgram(type, *path, manager_.options_.runner, manager_.options_.executionCheckLimit);
    if (!self) co_return false;
  }
  if (healthy && type == BinaryType::ytDlp) {
    const YtDlpStartCheck check = co_await manager_.checkYtDlpStarts(*path, 30s);
    if (!self) co_return false;
    if (check.error) {
      appLogger.warning(QStringLiteral("⚠️ [BinaryManager] yt-dlp does not run (") + *check.error + QStringLiteral(") — repairing"));
      healthy = false;
    }
  }
  if (healthy) {
    appLogger.info(QStringLiteral("✅ [BinaryManager] ") + display + QStringLiteral(" already healthy — repair skipped"));
    repairFailureStreak_[type] = 0;
    manager_.emitTelemetry(
        QStringLiteral("binary_repair_outcome"),
        {{QStringLiteral("binary"), identifier}, {QStringLiteral("outcome"), QStringLiteral("already_healthy")}});
    co_return true;
  }

  // From here on the tool counts as not installed, also when no repair runs.
  manager_.registrations_.erase(type);
  manager_.versions_.forget(type);

  int streak = repairFailureStreak_.count(type) ? repairFailureStreak_[type] : 0;
  const auto last = repairLastFailure_.find(type);
  // Lets one more attempt through five minutes after the last failure by setting the streak to 2.
  // If that attempt fails too, the streak is 3 again and a new wait begins. A program that
  // vanished after its download gets no such attempt from the passing of time.
  if (streak >= kRepairExhaustedStreak && last != repairLastFailure_.end() &&
      last->second.reason != QStringLiteral("vanished_after_download") &&
      last->second.at.msecsTo(manager_.now()) * 1000 > kRepairCooldownMicros) {
    appLogger.info(QStringLiteral("⏳ [BinaryManager] Repair cooldown for ") + display +
                   QStringLiteral(" is over — allowing one more attempt"));
    streak = kRepairExhaustedStreak - 1;
  }
  // A refusal leaves the time of the last failure alone, so asking again and again does not
  // lengthen the wait.
  if (streak >= kRepairExhaustedStreak) {
    appLogger.warning(QStringLiteral("🛑 [BinaryManager] Repair for ") + display + QStringLiteral(" exhausted (") +
                      QString::number(streak) + QStringLiteral(" consecutive failures) — surfacing terminal guidance"));
    manager_.emitTelemetry(QStringLiteral("binary_repair_outcome"),
                           {{QStringLiteral("binary"), identifier},
                            {QStringLiteral("outcome"), QStringLiteral("exhausted")},
                            {QStringLiteral("streak"), QString::number(streak)}});
    co_return false;
  }

  appLogger.info(QStringLiteral("🔧 [BinaryManager] Repairing ") + display + QStringLiteral(" in background..."));
  InstallOutcome outcome;
  // Calls the unlocked form, because runRepair already holds the gate that downloadBinary would
  // ask for. The sink only notes completion and the first error; callers of a repair see no
  // progress.
  co_await downloadBinaryUnlocked(type, [&](const BinaryDownloadProgress& progress) {
    if (progress.isCompleted()) outcome.completed = true;
    if (progress.isError() && !outcome.error) outcome.error = progress.error.value_or(QString());
  });
  if (!self) co_return false;

  QString reason = QStringLiteral("download_error");
  if (outcome.error) {
    appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Repair failed for ") + display + QStringLiteral(": ") + *outcome.error);
    if (outcome.error->contains(QStringLiteral(" does not run ("))) reason = QStringLiteral("does_not_run");
  } else if (outcome.completed) {
    // The install reported success, but the file is looked up once more, since it can disappear
    // right after it was written.
    if (manager_.verifyCachedOnDisk(type)) {
      appLogger.info(QStringLiteral("✅ [BinaryManager] Repair completed for ") + display);
      repairFailureStreak_[type] = 0;
      manager_.emitTelemetry(
          QStringLiteral("binary_repair_outcome"),
          {{QStringLiteral("binary"), identifier}, {QStringLiteral("outcome"), QStringLiteral("repaired")}});
      co_return true;
    }
    appLogger.warning(QStringLiteral("🚨 [BinaryManager] Repaired ") + display +
                      QStringLiteral(" vanished immediately after installation (antivirus quarantine is the likely cause)"));
    reason = QStringLiteral("vanished_after_download");
  }

  // Without a fresh copy of its own, the system's package serves again when it is sound.
  if (reason != QStringLiteral("vanished_after_download")) {
    const bool supplied = co_await manager_.search_.resolveSystemTool(type);
    if (!self) co_return false;
    if (supplied) {
      appLogger.info(QStringLiteral("✅ [BinaryManager] Repair found the system's ") + display);
      repairFailureStreak_[type] = 0;
      manager_.emitTelemetry(
          QStringLiteral("binary_repair_outcome"),
          {{QStringLiteral("binary"), identifier}, {QStringLiteral("outcome"), QStringLiteral("repaired")}});
      co_return true;
    }
  }

  const int failures = streak + 1;
  repairFailureStreak_[type] = failures;
  repairLastFailure_[type] = RepairFailure{manager_.now(), reason};
  manager_.emitTelemetry(QStringLiteral("binary_repair_outcome"),
                         {{QStringLiteral("binary"), identifier},
                          {QStringLiteral("outcome"), QStringLiteral("failed")},
                          {QStringLiteral("reason"), reason},
                          {QStringLiteral("streak"), QString::number(failures)}});
  co_return false;
}

// ---- Safe replacement of yt-dlp ----

QCoro::Task<void> ToolInstaller::updateBinarySafely(BinaryDownloadSink sink, CancellationSignal cancel) {
  const int generation = installGeneration(BinaryType::ytDlp);
  BinaryMutationLease lease = co_await mutationGate(BinaryType::ytDlp).acquire();
  if (lease.contended() && installGeneration(BinaryType::ytDlp) != generation) {
    sink(BinaryDownloadProgress::completed());
    co_return;
  }
  co_await updateBinarySafelyUnlocked(std::move(sink), cancel);
}

// Chooses between three ways. A one-folder build is installed directly, since its start check runs
// before it replaces the active one. An existing single-file copy of ours is left in place while
// the new one goes to a staging folder. Otherwise the download goes straight to the tool folder.
// After a failure, the former program is registered again where it still exists.
QCoro::Task<void> ToolInstaller::updateBinarySafelyUnlocked(BinaryDownloadSink sink, CancellationSignal cancel) {
  constexpr BinaryType kType = BinaryType::ytDlp;
  const Result<void> initialized = co_await manager_.ensureInitialized();
  if (initialized.isFailure()) {
    sink(BinaryDownloadProgress::failed(QStringLiteral("Update failed: ") + initialized.toString()));
    co_return;
  }
  if (manager_.cachedLocation(kType) == BinaryLocationKind::bundled && manager_.verifyCachedOnDisk(kType)) {
    appLogger.info(QStringLiteral("📦 [BinaryManager] yt-dlp update is app-managed; runtime update skipped"));
    sink(BinaryDownloadProgress::completed());
    co_return;
  }

  const std::optional<QString> currentPath = manager_.cachedPath(kType);
  const BinaryLocationKind currentLocation = manager_.cachedLocation(kType).value_or(BinaryLocationKind::managed);
  const bool isBundle = currentPath && isBundleProgram(manager_.toolFolder_, kType, *currentPath);
  const bool isLegacy = currentLocation == BinaryLocationKind::legacyBundled;
  // The system's program is never replaced: the update installs the application's own copy.
  const bool isSystem = currentPath && currentLocation == BinaryLocationKind::system;
  // Only a single file of our own is treated as managed; for one-folder, legacy and system
  // programs this stays empty, and so does the backup path derived from it. For a managed yt-dlp
  // the backup is yt-dlp.bak in the same folder.
  const std::optional<QString> managedPath =
      currentPath && !isBundle && !isLegacy && !isSystem ? currentPath : std::nullopt;
  const std::optional<QString> backupPath =
      managedPath ? std::optional<QString>(*managedPath + QStringLiteral(".bak")) : std::nullopt;
  auto reRegisterCurrent = [&] {
    if (currentPath && QFileInfo::exists(*currentPath)) manager_.registerBinary(kType, *currentPath, currentLocation);
  };

  // An unresolved build is not an error yet: the calls below pass the empty value on, and
  // downloadBinaryUnlocked resolves again and reports the failure.
  const BinaryInfoResolution resolution = manager_.resolveBinaryInfo(kType);
  if (resolution.info && resolution.info->bundleExecutable) {
    InstallOutcome outcome;
    co_await downloadBinaryUnlocked(
        kType,
        [&](const BinaryDownloadProgress& progress) {
          if (progress.isError()) outcome.error = progress.error.value_or(QString());
          sink(progress);
        },
        std::nullopt, resolution.info, cancel);
    if (outcome.error) reRegisterCurrent();
    co_return;
  }

  if (managedPath && QFileInfo::exists(*managedPath)) {
    // The milliseconds in the name give the attempt a folder of its own, apart from the program in
    // use.
    const QString staging =
        QDir(manager_.toolFolder_)
            .filePath(QStringLiteral(".update/") + QString::number(QDateTime::currentMSecsSinceEpoch()));
    if (!QDir().mkpath(staging)) {
      sink(BinaryDownloadProgress::failed(QStringLiteral("Update staging failed: could not create ") + staging));
      co_return;
    }
    InstallOutcome outcome;
    co_await downloadBinaryUnlocked(
        kType,
        [&](const BinaryDownloadProgress& progress) {
          if (progress.isError()) {
            // Held back, so that the sink gets one failure, with the rollback named in it, after
            // the old copy is registered again.
            outcome.error = progress.error.value_or(QString());
            return;
          }
          sink(progress);
        },
        staging, resolution.info, cancel);
    // On success the new copy is registered from the staging folder, so that folder stays.
    if (!outcome.error) co_return;
    manager_.registerBinary(kType, *managedPath, currentLocation);
    QDir(staging).removeRecursively();
    QString text = QStringLiteral("Update failed, rolled back to previous version");
    if (!outcome.error->isEmpty()) text += QStringLiteral(": ") + *outcome.error;
    sink(BinaryDownloadProgress::failed(text));
    co_return;
  }

  // Direct update: nothing of ours to keep beside the download.
  if (backupPath && QFileInfo::exists(*backupPath))
    manager_.registerBinary(kType, *backupPath, BinaryLocationKind::managed);
  InstallOutcome outcome;
  co_await downloadBinaryUnlocked(
      kType,
      [&](const BinaryDownloadProgress& progress) {
        if (progress.isCompleted()) outcome.completed = true;
        if (progress.isError()) {
          if (!outcome.error) outcome.error = progress.error.value_or(QString());
          return;
        }
        sink(progress);
      },
      std::nullopt, resolution.info, cancel);
  if (outcome.completed || cancel.isCompleted()) co_return;

  if (backupPath && QFileInfo::exists(*backupPath)) {
    const QString live = binaryProgramPath(manager_.toolFolder_, kType);
    // QFile::copy does not overwrite, so the target is removed first. The backup is copied rather
    // than moved and stays for another rollback.
    QFile::remove(live);
    if (QFile::copy(*backupPath, live)) {
      manager_.registerBinary(kType, live, BinaryLocationKind::managed);
      appLogger.info(QStringLiteral("♻️ [BinaryManager] Rolled back yt-dlp from backup"));
      (void)co_await manager_.getVersion(kType);
    } else {
      appLogger.warning(QStringLiteral("⚠️ [BinaryManager] Rollback failed: could not copy ") + *backupPath);
      manager_.emitTelemetry(QStringLiteral("binary_rollback_failed"),
                             {{QStringLiteral("binary"), QStringLiteral("yt-dlp")}});
    }
  } else if (isBundle || isLegacy || isSystem) {
    reRegisterCurrent();
    if (isLegacy || isSystem) {
      appLogger.info(QStringLiteral("ℹ️ [BinaryManager] Kept ") + *currentPath + QStringLiteral(" after the failed update"));
    }
  }
  QString text = managedPath ? QStringLiteral("Update failed, rolled back to previous version") : QStringLiteral("Update failed");
  // The text of the first error is appended; an error without text leaves the sentence as it is.
  if (outcome.error && !outcome.error->isEmpty()) text += QStringLiteral(": ") + *outcome.error;
  sink(BinaryDownloadProgress::failed(text));
}

}  // namespace app::core
