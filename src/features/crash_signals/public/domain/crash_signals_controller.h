#pragma once

// The holder of the crash signals' state. At each launch it judges the earlier sessions (a clean
// stop, a crash proven by its report, a bad end without one, or replaced by another build), turns a
// proven crash into a native crash report, a card and a timeline line, searches again later for a
// report of a bad end, and keeps the backend's receipts of the reports it accepted.

#include "core/reporting/crash_proof.h"
#include "core/reporting/crash_submission.h"
#include "features/crash_signals/data/crash_signals_state.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QTimer;

namespace app::backend {
struct CrashResponse;
struct CrashStatusItem;
}

namespace app::reporting {
class CrashOutbox;
}

namespace app::support {
class SupportLocalNotifier;
}

namespace app::crash_signals {

// One earlier launch as the session marker recorded it.
struct LaunchRecord {
  QString state;  // "running" or "ended"
  qint64 pid = 0;
  QString version;
  QString build;
  SignalTime startedAt{};
  std::optional<SignalTime> updatedAt;
  std::optional<SignalTime> bootAt;
  QString activity = QStringLiteral("idle");
  bool operator==(const LaunchRecord&) const = default;
};

// The session marker as the evaluation uses it.
struct LaunchMarker {
  // The running launch's record; none before the marker started.
  std::function<std::optional<LaunchRecord>()> current;
  // Takes the launch off the list of launches still to judge.
  std::function<void(const LaunchRecord&)> acknowledge;
};

using ProofFinder = std::function<std::optional<reporting::NativeCrashProof>(
    SignalTime until, qint64 pid, SignalTime since, const reporting::CrashProofRelease& release)>;

// "unknown" when either is missing, "no" within 120 s of each other, else "yes".
QString restartBetween(const std::optional<SignalTime>& previousBoot, const std::optional<SignalTime>& currentBoot);
// The open or regressed receipts of the group whose fix `version` should carry.
QList<CrashReceipt> againFor(const QList<CrashReceipt>& receipts, const QString& version, const QString& groupId);

class CrashSignalsController final : public QObject {
  Q_OBJECT

 public:
  using Submit = std::function<QCoro::Task<core::Result<backend::CrashResponse>>(reporting::CrashSubmission, bool userChoice)>;
  using Track = std::function<void(const QString& event, const QList<QPair<QString, QString>>& properties)>;
  using FetchStatus = std::function<QCoro::Task<core::Result<QList<backend::CrashStatusItem>>>(QStringList crashIds)>;

  struct Dependencies {
    std::function<QString()> appVersion;
    std::function<QString()> appBuild;
    Submit submit;
    Track track;
    std::function<bool()> crashReportsEnabled;
    std::function<support::SupportLocalNotifier*()> lines;
    std::shared_ptr<CrashSignalsStore> store;
    reporting::CrashOutbox* outbox = nullptr;
    std::function<SignalTime()> clock;
    // After a bad end, the searches for a report written late; the last one gives up.
    std::vector<std::chrono::milliseconds> rescanDelays{std::chrono::seconds(30), std::chrono::seconds(90),
                                                        std::chrono::seconds(180)};
    // The backend's answer which of the given crashes have a fix.
    FetchStatus fetchStatus;
    // The version the current update check offers; none without an update.
    std::function<std::optional<QString>()> offeredVersion;
    // The first status check after wiring, then one this long after the previous one finished.
    std::chrono::milliseconds firstStatusDelay = std::chrono::seconds(60);
    std::chrono::milliseconds statusInterval = std::chrono::seconds(21'600);
  };

  explicit CrashSignalsController(Dependencies dependencies, QObject* parent = nullptr);
  ~CrashSignalsController() override;
  Q_DISABLE_COPY_MOVE(CrashSignalsController)

  const CrashSignalsState& state() const { return state_; }

  // Judges `records` oldest first; the finder runs on a worker. Answers the last record's outcome.
  QCoro::Task<std::optional<SessionOutcome>> evaluateLaunch(ProofFinder finder, LaunchMarker marker,
                                                            std::vector<LaunchRecord> records);
  // From now on native reports are delivered at once; drains the outbox and starts the status
  // checks over (the first one a minute later).
  QCoro::Task<void> onBackendWired();
  // Asks the backend about the first 50 open receipts and takes in what it says.
  QCoro::Task<void> checkStatus();
  // Tells of offered fixes and of fixes that held here, and closes the receipts that held.
  QCoro::Task<void> evaluateFixes();
  // The newest crash date of every crash group that `offeredVersion` fixes, newest first.
  QList<SignalTime> fixBulletsFor(const std::optional<QString>& offeredVersion) const;
  bool statusCheckScheduled() const;
  QCoro::Task<void> onNativeReportAccepted(reporting::CrashSubmission submission, backend::CrashResponse response);
  // Sends the card's report with the log given, even with crash reports off.
  QCoro::Task<bool> sendReportByUserChoice(std::optional<QString> diagnosticLog);
  std::optional<reporting::CrashSubmission> unsentReport() const;
  QCoro::Task<void> clearReceipts();
  // Crash reports switched off: the outbox and the receipts go.
  void onConsentChanged(bool enabled);
  // One more search for the reports of sessions that ended badly; they run one after another.
  QCoro::Task<void> rescanAwaitingProof(bool isLast);
  int awaitingCount() const { return static_cast<int>(awaiting_.size()); }

  // Downloads the last session left running that failed after their resumption. They wait for the
  // launch's outcome and join the card only when that session crashed or ended badly.
  QCoro::Task<void> onRecoveryFailedRows(QList<qint64> ids);
  // Keeps on the card only the interrupted downloads that are still failed; an empty list (still
  // loading) prunes nothing.
  QCoro::Task<void> pruneInterrupted(QSet<qint64> failedIds, QSet<qint64> presentIds);
  // The first new download of the session dismisses a visible card.
  QCoro::Task<void> onNewDownload();
  // One more completed download on the running version, then the fix rules again.
  QCoro::Task<void> recordCompletion();
  QCoro::Task<void> clearInterrupted();
  // The card while it is to be shown.
  std::optional<SessionEndCard> visibleCard() const;
  QCoro::Task<void> dismissCard();

 Q_SIGNALS:
  void stateChanged();

 private:
  struct AwaitingProof {
    LaunchRecord record;
    SignalTime nextStart{};
  };

  SignalTime now() const;
  QCoro::Task<void> set(CrashSignalsState next);
  // A proven crash: its report, its line and whether it may be sent.
  struct CrashReport {
    reporting::CrashSubmission submission;
    QString lineId;
    bool consent = false;
  };
  static void withHistory(CrashSignalsState& next, const LaunchRecord& record, SessionOutcome outcome);
  // The crash's report; the card about it goes into `next`.
  CrashReport crashReportFor(CrashSignalsState& next, const LaunchRecord& record, const reporting::NativeCrashProof& proof) const;
  // The crash's timeline line, and the report queued in the outbox when it may be sent.
  QCoro::Task<std::optional<reporting::CrashSubmission>> publishCrash(CrashReport report);
  QCoro::Task<std::optional<reporting::NativeCrashProof>> findProof(LaunchRecord record, SignalTime until);
  // The proofs of several launches, each searched up to its own end, in one trip off the event loop.
  QCoro::Task<std::vector<std::optional<reporting::NativeCrashProof>>> findProofs(std::vector<std::pair<LaunchRecord, SignalTime>> launches);
  QCoro::Task<void> rescanOnce(bool isLast);
  QCoro::Task<void> deliverNative(reporting::CrashSubmission submission);
  void scheduleProofRescans();
  void trackEndedBadly(const LaunchRecord& record);
  std::optional<SessionEndCard> cardForUpdate(const CrashSignalsState& state) const;
  bool cardBlocked(const CrashSignalsState& state) const;
  void markLineReported(const QString& localId);
  void scheduleStatus(std::chrono::milliseconds delay);
  void cancelStatus();
  QCoro::Task<void> runStatusCheck(int generation);
  QCoro::Task<void> expireOld();

  Dependencies deps_;
  CrashSignalsState state_;
  ProofFinder finder_;
  LaunchMarker marker_;
  std::vector<AwaitingProof> awaiting_;
  std::vector<QTimer*> rescanTimers_;
  QTimer* statusTimer_ = nullptr;
  // Bumped by every restart or stop of the status cycle; a check of an older cycle schedules nothing.
  int statusGeneration_ = 0;
  std::shared_ptr<bool> rescanBusy_ = std::make_shared<bool>(false);
  int rescansQueued_ = 0;
  bool lastRescanQueued_ = false;
  bool backendWired_ = false;
  // Set once by evaluateLaunch: the outcome of the last earlier launch (none without one).
  std::optional<std::optional<SessionOutcome>> launchOutcome_;
  // Failed resumptions reported before that outcome was known.
  QList<qint64> pendingFailedRows_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace app::crash_signals
