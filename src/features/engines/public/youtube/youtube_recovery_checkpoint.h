#pragma once

// Checkpoint copies of the partial files of a YouTube download. A later yt-dlp process continues
// partials in place and may damage or shorten them, so after a failed attempt each partial is
// copied beside itself ("<file>.tarnu-checkpoint[.<generation>]"); before the next process the
// working files are restored from the copies, and afterwards compared with them to see progress.
// No state is kept between calls; file-system failures come back through the results. Links are
// never followed.

#include "features/engines/public/youtube/youtube_recovery_receipt.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::engines {

class YouTubeRecoveryCheckpointResult final {
 public:
  // A failure.
  YouTubeRecoveryCheckpointResult() = default;
  static YouTubeRecoveryCheckpointResult success(QList<YouTubeRecoveryCheckpointEntry> entries);
  static YouTubeRecoveryCheckpointResult failed();

  // Entries are present and not empty.
  bool isSuccess() const { return entries_.has_value() && !entries_->isEmpty(); }
  const std::optional<QList<YouTubeRecoveryCheckpointEntry>>& entries() const { return entries_; }

  friend bool operator==(const YouTubeRecoveryCheckpointResult&, const YouTubeRecoveryCheckpointResult&) = default;

 private:
  explicit YouTubeRecoveryCheckpointResult(std::optional<QList<YouTubeRecoveryCheckpointEntry>> entries)
      : entries_(std::move(entries)) {}

  std::optional<QList<YouTubeRecoveryCheckpointEntry>> entries_;
};

// What a finished process did to checkpointed partials.
enum class YouTubeRecoveryProgressState {
  advanced,   // a partial grew, a new one appeared or a ".part" file was completed
  unchanged,  // nothing grew
  invalid,    // a malformed entry, a working file shorter than its copy, or a file-system error
};

class YouTubeRecoveryCheckpoint final {
 public:
  YouTubeRecoveryCheckpoint() = delete;

  // Whether `bytes` fit at `path`: nothing when the free space cannot be read.
  using DiskSpaceProbe = std::function<QCoro::Task<std::optional<bool>>(QString path, qint64 bytes)>;

  static QString checkpointSuffix();  // ".tarnu-checkpoint"

  // First-generation copies of every resumable file of `directory`; room is checked at both the
  // temporary and the output directory.
  static QCoro::Task<YouTubeRecoveryCheckpointResult> create(QString outputDirectory, QString directory);
  static QCoro::Task<YouTubeRecoveryCheckpointResult> create(QString outputDirectory, QString directory,
                                                             DiskSpaceProbe diskSpace);

  // `entries` with grown and new partials replaced by copies of `generation`.
  static QCoro::Task<YouTubeRecoveryCheckpointResult> advance(QList<YouTubeRecoveryCheckpointEntry> entries,
                                                              qint64 generation, QString outputDirectory,
                                                              QString directory);
  static QCoro::Task<YouTubeRecoveryCheckpointResult> advance(QList<YouTubeRecoveryCheckpointEntry> entries,
                                                              qint64 generation, QString outputDirectory,
                                                              QString directory, DiskSpaceProbe diskSpace);

  // True when every entry's working file was rewritten from its copy (an empty list too).
  static QCoro::Task<bool> restore(QList<YouTubeRecoveryCheckpointEntry> entries, QString directory);

  static QCoro::Task<YouTubeRecoveryProgressState> inspectWorkingProgress(
      QList<YouTubeRecoveryCheckpointEntry> entries, QString directory);

  // Deletes checkpoint copies below `directory` that no entry references; staging files stay.
  static QCoro::Task<> pruneUnreferenced(QList<YouTubeRecoveryCheckpointEntry> entries, QString directory);

  // A non-empty checkpoint copy exists anywhere below the directory.
  static QCoro::Task<bool> hasCheckpoint(QString directory);
  // A non-empty ".part" or ".part-Frag" working file exists anywhere below the directory.
  static QCoro::Task<bool> hasWorkingMediaPartial(QString directory);

  // Checkpoint copies and their ".write"/".restore" staging files: never working files, never
  // counted as partial bytes, never moved to the output folder.
  static bool isInternalArtifactName(const QString& name);
  static bool isCheckpointPathForWorking(const QString& workingPath, const QString& checkpointPath);

  // The default probe: statvfs of the nearest existing ancestor of `path`.
  static QCoro::Task<std::optional<bool>> systemDiskSpace(QString path, qint64 bytes);
};

}  // namespace app::engines
