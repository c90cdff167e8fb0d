#pragma once

// The crash-safe journal of one media-output workspace. Inside the workspace, the folder
// ".media-output-state" (".pelmor-output-state" in workspaces of earlier versions) holds an
// exclusive lock file and numbered revisions ("0000.json", ...); each revision is the whole state,
// is written beside its final name, flushed and renamed, and is never rewritten. Every read checks
// the whole history again, and every file the journal names is
// known by size and SHA-256, so a damaged or edited journal, or a changed file, is refused rather
// than trusted.
//
// A handle exists only inside `withLease`; copies kept beyond it refuse every operation. Within a
// process a workspace has one lease at a time; across processes the lock (flock) gives the same,
// and the kernel drops it when its holder dies.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/media_output/plan/media_checkpoint_outcome.h"
#include "features/media_output/public/plan/media_source_bundle.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace app::media_output {

// What may be resumed after a restart.
enum class MediaRecovery {
  absent,                 // no journal
  processSources,         // the required sources are intact
  reacquireSources,       // they are missing, changed or given up
  deliverVerifiedOutput,  // the verified outputs are intact in the workspace
  reconcileDelivery,      // delivery to the given destination was announced
  delivered,              // the delivered files are intact
  invalid,                // the journal is damaged, or the destination does not match it
};

struct MediaRetentionState {
  qint64 retainedBytes = 0;
  bool cleanable = false;
  bool delivered = false;
  bool retired = false;

  bool operator==(const MediaRetentionState&) const = default;
};

struct MediaCleanupResult {
  qint64 reclaimedBytes = 0;
  qint64 retainedBytes = 0;
  bool incomplete = false;

  bool operator==(const MediaCleanupResult&) const = default;
};

struct MediaCheckpointLease;

// The workspace's state folder, looked at without a lease.
class MediaCheckpointStateFolder {
 public:
  static constexpr char kStateDirectoryName[] = ".media-output-state";
  // The name earlier versions gave the folder: a workspace that has it (and not the new one) goes
  // on in it, so that its journal recovers.
  static constexpr char kLegacyStateDirectoryName[] = ".pelmor-output-state";
  // The state folder of `workspace`: the new name unless only the earlier one exists. Looks at
  // the disk.
  static QString stateDirectoryOf(const QString& workspace);

  // Whether the workspace holds any checkpoint state (a lock file and leftover staging files alone
  // are none; anything odd, or a listing error, counts as state).
  static QCoro::Task<bool> hasState(QString workspace);
  // The same, answered on the calling thread (a directory listing).
  static bool hasStateNow(const QString& workspace);
  // Whether the state folder exists as a real folder.
  static QCoro::Task<bool> hasCheckpoint(QString workspace);
  // Whether the journal's newest revision is not "delivered": a delivery, if one was made, is not
  // recorded as durable. Read without a lease and without the checks of a lease's read, for a
  // start-up's look at finished downloads; false without a journal or when it does not read.
  static QCoro::Task<bool> lacksDurableDelivery(QString workspace);
};

// The remembered digests of files whose identity (device, inode, size and modification time) has
// not changed since they were hashed or proven.
class MediaCheckpointFileIdentities {
 public:
  static constexpr int kDigestCacheEntries = 1'024;

  // The remembered SHA-256 of a file whose identity has not changed since; never hashes.
  static QCoro::Task<std::optional<QString>> provenDigestOf(QString path);
  // Remembers that these files (clones or links of a verified output) have this content.
  static QCoro::Task<void> rememberProvenDigest(QStringList paths, QString sha256);
  // Forgets every remembered digest.
  static void clearDigestCacheForTesting();
};

// The journal of a leased handle: its records, their limits and their durable writes, and the
// journal's start.
class MediaCheckpointJournal {
 public:
  static constexpr qint64 kMaxRevisionBytes = 262'144;
  static constexpr int kMaxRevisionFiles = 258;
  static constexpr int kMaxStateEntries = 513;

  const QString& workspace() const;
  const QString& stateDirectory() const;
  qint64 downloadId() const;
  bool leased() const;

  // Files this lease records from now on are marked by their identity (device, inode, size and
  // modification time) instead of a digest of their bytes, so recording never reads a file. Files
  // recorded by digest before are still checked by digest.
  void markFilesByIdentity();
  // Whether the files are marked by identity: the workspace is the run's own, and a source may be
  // made the output in place (the record of that output then accepts the changed source).
  bool marksFilesByIdentity() const;

  // Starts the journal from the frozen handoff document.
  QCoro::Task<core::Result<void>> create(MediaSourceBundle bundle);
  // The same with the pass begun in the same revision: `create`, `beginProcessing` and
  // `registerScratch(scratchDirectory)` in one write. Only for a bundle without an edit that is
  // not a collection.
  QCoro::Task<core::Result<void>> createBegun(MediaSourceBundle bundle, QString scratchDirectory);
  // The current revision as encoded JSON text, read from the files (the whole history checked again,
  // whatever the lease keeps); nothing without a journal.
  QCoro::Task<core::Result<std::optional<QByteArray>>> currentDocument();

  // Steps of writing one revision, for tests that stop a process between them.
  enum class WriteStep { stagingWritten, renamed, folderSynced };
  using WriteStepHook = void (*)(WriteStep step);
  static void setWriteStepHookForTesting(WriteStepHook hook);

 protected:
  explicit MediaCheckpointJournal(std::shared_ptr<MediaCheckpointLease> lease);

 private:
  QCoro::Task<core::Result<void>> createJournal(MediaSourceBundle bundle, std::optional<QString> scratch);
  std::shared_ptr<MediaCheckpointLease> lease_;
};

// The stages of processing, in the order a run uses them, and the items of an independent
// collection.
class MediaCheckpointProcessing {
 public:
  QCoro::Task<core::Result<MediaSourceBundle>> processingBundle();
  QCoro::Task<core::Result<void>> beginProcessing();
  QCoro::Task<core::Result<void>> registerScratch(QString directory);
  QCoro::Task<core::Result<void>> confirmWritersStopped();
  QCoro::Task<core::Result<void>> recordEditedBundle(MediaSourceBundle editedBundle);
  QCoro::Task<core::Result<bool>> restartDamagedEdit();
  QCoro::Task<core::Result<void>> recordVerifiedBase(QStringList outputNames, MediaCheckpointOutcome outcome);
  QCoro::Task<core::Result<void>> recordVerifiedOutputs(QStringList outputNames, MediaCheckpointOutcome outcome);

  // Queries that never fail: any failure reads as false.
  QCoro::Task<bool> writersConfirmedStopped();
  QCoro::Task<bool> recordsRetiredSources();

  // Independent collections: one output per media item, recorded item by item.
  QCoro::Task<core::Result<void>> beginIndependentItem(QString item);
  QCoro::Task<core::Result<std::optional<MediaCheckpointOutcome>>> independentOutcome(QString item);
  QCoro::Task<core::Result<MediaCheckpointOutcome>> finishIndependentOutputs();

 protected:
  explicit MediaCheckpointProcessing(std::shared_ptr<MediaCheckpointLease> lease);

 private:
  std::shared_ptr<MediaCheckpointLease> lease_;
};

// The publication of the verified outputs at their destination.
class MediaCheckpointPublication {
 public:
  QCoro::Task<core::Result<void>> beginDelivery(QString destination, QStringList finalNames);
  QCoro::Task<core::Result<void>> confirmDelivered(QString destination);
  // A delivery made without an announcement (by link, so that a redo finds the files by their
  // bytes): the verified outputs are checked under their final names and recorded as delivered,
  // in one write.
  QCoro::Task<core::Result<void>> recordDelivered(QString destination, QStringList finalNames);
  // The delivery's last record left to the end of the lease, so that the caller goes on as soon
  // as the files are published: once the action has answered, the published files and their
  // folder are flushed (on a worker, batched with other deliveries waiting then) and the delivery
  // is recorded (`confirmDelivered` of an announced delivery, else `recordDelivered` under
  // `finalNames`); the workspace is released only after that. A crash before it leaves the
  // journal without its delivered revision, which the next start checks the published files for.
  void deferDurableDelivery(QString destination, QStringList finalNames, QStringList publishedPaths, bool announced);
  QCoro::Task<core::Result<QList<MediaCheckpointOutput>>> outputs(QString destination);
  QCoro::Task<core::Result<std::optional<MediaCheckpointOutcome>>> outcome();
  // Never fails: any failure reads as false.
  QCoro::Task<bool> recordsFinishedDelivery();

 protected:
  explicit MediaCheckpointPublication(std::shared_ptr<MediaCheckpointLease> lease);

 private:
  std::shared_ptr<MediaCheckpointLease> lease_;
};

// What a restart finds, and what the workspace's owned files hold and their clean-up.
class MediaCheckpointRecovery {
 public:
  // After a restart. Damaged journals and foreign destinations give `invalid`; only failures of
  // other kinds come back as failures.
  QCoro::Task<core::Result<MediaRecovery>> recover(QString destination);

  QCoro::Task<core::Result<MediaRetentionState>> retentionState();
  QCoro::Task<core::Result<MediaCleanupResult>> cleanupRetention(bool retireSources);

 protected:
  explicit MediaCheckpointRecovery(std::shared_ptr<MediaCheckpointLease> lease);

 private:
  std::shared_ptr<MediaCheckpointLease> lease_;
};

// The checkpoint as its users hold it: the lease, and over the leased handle the journal, the
// processing stages, the publication and the recovery.
class MediaOutputCheckpoint final : public MediaCheckpointStateFolder,
                                    public MediaCheckpointFileIdentities,
                                    public MediaCheckpointJournal,
                                    public MediaCheckpointProcessing,
                                    public MediaCheckpointPublication,
                                    public MediaCheckpointRecovery {
 public:
  using LeaseAction = std::function<QCoro::Task<core::Result<void>>(MediaOutputCheckpoint)>;

  // What a lease does about a lock another process holds.
  enum class HeldLock {
    refuse,
    // Waits up to kHeldLockPatienceMs for the holder to let go: a process killed a moment ago can
    // leave the lock behind for a while in a child it forked, until that child runs its program.
    waitForItsHolder,
  };
  static constexpr int kHeldLockPatienceMs = 5000;

  // Runs `action` with a fresh handle of the workspace (links resolved) and answers its result
  // after the lease was released. ArgumentError for a negative id; StateError "Workspace is
  // already leased", "Checkpoint directory is a link", "Checkpoint lock is a link"; the lock's own
  // FileSystemException when another process holds it (still, after the wait `held` allows).
  static QCoro::Task<core::Result<void>> withLease(QString workspace, qint64 downloadId, LeaseAction action,
                                                   HeldLock held = HeldLock::refuse);

  explicit MediaOutputCheckpoint(std::shared_ptr<MediaCheckpointLease> lease);

  // Deliveries whose record was left to the lease's end (`deferDurableDelivery`); a later lease
  // of the same workspace in this process waits for it.
  //
  // Waits until the workspace's deferred delivery (if any) is durable or failed.
  static QCoro::Task<void> awaitDeferredDelivery(QString workspace);
  // Whether the workspace's deferred delivery failed in this process (a full disk, a failed
  // flush): its journal lacks the delivered revision, so the workspace must stay for the next
  // start's check.
  static bool deferredDeliveryFailed(const QString& workspace);
  // Waits until every deferred delivery of this process has ended.
  static QCoro::Task<void> settleDeferredDeliveries();

  // Steps of a deferred delivery, for tests that stop a process between them.
  enum class DeferredStep { begun, flushed };
  using DeferredStepHook = void (*)(DeferredStep step);
  static void setDeferredStepHookForTesting(DeferredStepHook hook);
};

}  // namespace app::media_output
