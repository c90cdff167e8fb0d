#pragma once

// The read models of the two execution tables: one session per accepted request to download a set
// of entries of one source, one item per entry. Playlist executions and source executions share
// the tables, so every decoder accepts what either writer stored: an unknown enumeration text reads
// as the value's fallback, malformed JSON lists read as empty.

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace app::database {
struct PlaylistExecutionSessionRow;
struct PlaylistExecutionItemRow;
}  // namespace app::database

namespace app::executions {

// Stored texts are the names, except completedWithErrors ("completed_with_errors") and
// needsAttention ("needs_attention"); awaitingChoice is stored in camel case.
enum class PlaylistExecutionState {
  enumerating,
  preparing,
  queueing,
  active,
  completed,
  completedWithErrors,
  needsAttention,
  awaitingChoice,
  cancelled,
  failed,
};

// As above, plus postProcessing ("post_processing").
enum class PlaylistExecutionItemState {
  skeleton,
  enriching,
  extracting,
  queued,
  downloading,
  postProcessing,
  completed,
  failed,
  needsAttention,
  awaitingChoice,
  missed,
  skipped,
  cancelled,
};

enum class PlaylistExecutionSelectionMode { explicit_, entirePlaylist };

enum class PlaylistExecutionControlIntent { run, pause, cancel };

struct PlaylistExecutionStates final {
  PlaylistExecutionStates() = delete;
  static const QList<PlaylistExecutionState>& values();
  // Unknown or missing text: failed.
  static PlaylistExecutionState fromWire(const QString& text);
  // "completed", "completed_with_errors", "needs_attention", "cancelled", "failed".
  static QStringList terminalWireValues();
};

struct PlaylistExecutionItemStates final {
  PlaylistExecutionItemStates() = delete;
  static const QList<PlaylistExecutionItemState>& values();
  // Unknown text: failed.
  static PlaylistExecutionItemState fromWire(const QString& text);
};

struct PlaylistExecutionSelectionModes final {
  PlaylistExecutionSelectionModes() = delete;
  // Unknown text: explicit.
  static PlaylistExecutionSelectionMode fromWire(const QString& text);
};

struct PlaylistExecutionControlIntents final {
  PlaylistExecutionControlIntents() = delete;
  // Unknown text: run.
  static PlaylistExecutionControlIntent fromWire(const QString& text);
};

QString wireValue(PlaylistExecutionState state);
QString wireValue(PlaylistExecutionItemState state);
QString wireValue(PlaylistExecutionSelectionMode mode);
QString wireValue(PlaylistExecutionControlIntent intent);
// "PlaylistExecutionState.awaitingChoice"; never stored.
QString toString(PlaylistExecutionState state);
QString toString(PlaylistExecutionItemState state);
QString toString(PlaylistExecutionSelectionMode mode);
QString toString(PlaylistExecutionControlIntent intent);
bool isTerminal(PlaylistExecutionState state);
bool isTerminal(PlaylistExecutionItemState state);

// A pause or cancel that some linked downloads refused, stored over the session's error summary.
struct PlaylistExecutionControlFailure {
  qint64 succeeded = 0;
  qint64 failed = 0;
  std::optional<QString> previousErrorSummary;

  bool operator==(const PlaylistExecutionControlFailure&) const = default;

  // None unless the text is the stored form exactly (key "batchOps.partialFailure", integer
  // counts, succeeded >= 0, failed >= 1, previous summary absent, null or a text).
  static std::optional<PlaylistExecutionControlFailure> fromStoredSummary(const std::optional<QString>& text);
  // Compact JSON; keys in the order localizationKey, succeeded, failed, previousErrorSummary.
  QString toStoredSummary() const;
};

struct PlaylistExecutionSession {
  QString id;
  std::optional<QString> sourcePlaylistId;
  QString sourceUrl;
  QString title;
  std::optional<QString> thumbnail;
  std::optional<QString> uploader;
  std::optional<qint64> reportedTotal;
  std::optional<qint64> resolvedTotal;
  PlaylistExecutionState state = PlaylistExecutionState::failed;
  PlaylistExecutionSelectionMode selectionMode = PlaylistExecutionSelectionMode::explicit_;
  QStringList selectedVideoIds;
  QStringList excludedVideoIds;
  QString defaultPresetJson;
  std::optional<QString> presetByVideoIdJson;
  bool createFolder = false;
  bool createPlayerPlaylist = false;
  std::optional<QString> resolvedCollectionId;
  std::optional<QString> resolvedCollectionPath;
  std::optional<QString> resolvedPlayerPlaylistId;
  std::optional<QString> destinationPath;
  std::optional<QString> requestedCollectionName;
  std::optional<QString> requestedPlayerPlaylistName;
  QString organizationState = QStringLiteral("pending");
  PlaylistExecutionControlIntent controlIntent = PlaylistExecutionControlIntent::run;
  QString sourceKind = QStringLiteral("fixed_collection");
  QString sourcePlatform = QStringLiteral("youtube");
  std::optional<QString> canonicalSourceUrl;
  QString historyProjection = QStringLiteral("group");
  std::optional<QString> errorSummary;
  QDateTime createdAt;
  QDateTime updatedAt;

  bool operator==(const PlaylistExecutionSession&) const = default;

  static PlaylistExecutionSession fromRow(const database::PlaylistExecutionSessionRow& row);
  // The stored row of this session; `fromRow` reads it back unchanged.
  database::PlaylistExecutionSessionRow toRow() const;

  bool isHeroSingleRequest() const;
  // What the execution's downloads carry as their playlist id: "single_<id>" for a hero request,
  // "<playlist id>__sel_<16 hex of the id>" for a playlist, else "batch_<id>".
  QString downloadGroupId() const;
  bool projectsAsHistoryItem() const { return historyProjection == QLatin1String("item"); }
  bool projectsAsHistoryGroup() const { return !projectsAsHistoryItem(); }
  // None for a terminal session.
  std::optional<PlaylistExecutionControlFailure> controlFailure() const;
  bool shouldOfferRetry(bool hasItemsToRetry) const;
};

struct PlaylistExecutionItem {
  QString executionId;
  QString videoId;
  QString canonicalUrl;
  qint64 position = 0;
  PlaylistExecutionItemState state = PlaylistExecutionItemState::failed;
  std::optional<QString> title;
  std::optional<QString> author;
  std::optional<QString> thumbnail;
  std::optional<QString> flatMetadataJson;
  std::optional<qint64> downloadId;
  QList<qint64> downloadIds;
  QString sourcePlatform = QStringLiteral("youtube");
  std::optional<QString> canonicalMediaId;
  std::optional<QString> rawUrl;
  std::optional<QString> requestedPresetJson;
  std::optional<QString> triggerKind;
  std::optional<QString> liveStatus;
  std::optional<QDateTime> scheduledStartAt;
  std::optional<QString> probeLeaseOwnerId;
  std::optional<QString> archiveFallbackState;
  std::optional<QString> runtimeOwnerId;
  std::optional<QString> runtimeAttemptId;

  bool operator==(const PlaylistExecutionItem&) const = default;

  static PlaylistExecutionItem fromRow(const database::PlaylistExecutionItemRow& row);

  bool isLiveWatch() const { return triggerKind == QLatin1String("liveWatch"); }
};

// The entry metadata written at enumeration: trimmed, empty as absent.
struct PlaylistExecutionFlatMetadata {
  std::optional<QString> title;
  std::optional<QString> author;
  std::optional<QString> thumbnail;
};
PlaylistExecutionFlatMetadata decodeFlatMetadata(const std::optional<QString>& json);

// JSON list columns. Texts: NULL, empty, malformed or not an array read as empty; non-text
// elements are dropped. An empty list is stored as NULL.
QStringList decodeVideoIdList(const std::optional<QString>& json);
std::optional<QString> encodeVideoIdList(const QStringList& ids);
// download_id first when above 0, then the array's integers above 0, first seen order, no repeats.
QList<qint64> decodeDownloadIds(std::optional<qint64> downloadId, const std::optional<QString>& json);

// The per-execution aggregate of its items.
struct PlaylistExecutionHistorySummary {
  qint64 itemCount = 0;
  qint64 completedCount = 0;
  qint64 failedCount = 0;
  qint64 cancelledCount = 0;
  // Items still to finish, queued ones included.
  qint64 activeCount = 0;
  // Of those, the items transferring or post-processing: what the row shows as downloading.
  qint64 transferringCount = 0;
  qint64 waitingLiveCount = 0;
  qint64 checkingLiveCount = 0;
  qint64 recoveringCount = 0;
  qint64 missedCount = 0;
  std::optional<QString> firstTitle;
  std::optional<QString> firstAuthor;
  std::optional<QString> firstUrl;
  std::optional<QString> firstPlatform;
  std::optional<QString> firstThumbnail;
  std::optional<QString> firstFailureMessage;
  std::optional<QDateTime> nextStartAt;

  bool operator==(const PlaylistExecutionHistorySummary&) const = default;
};

// What acceptance stores as a new session; acceptance fills the remaining columns itself.
struct PlaylistExecutionCommand {
  // A new UUID v4.
  QString id;
  std::optional<QString> sourcePlaylistId;
  QString sourceUrl;
  QString title;
  std::optional<QString> thumbnail;
  std::optional<QString> uploader;
  std::optional<qint64> reportedTotal;
  PlaylistExecutionSelectionMode selectionMode = PlaylistExecutionSelectionMode::explicit_;
  // Stored as NULL when empty.
  QStringList selectedVideoIds;
  QString defaultPresetJson;
  std::optional<QString> presetByVideoIdJson;
  bool createFolder = false;
  bool createPlayerPlaylist = false;
  std::optional<QString> resolvedCollectionId;
  std::optional<QString> destinationPath;
  std::optional<QString> requestedCollectionName;
  std::optional<QString> requestedPlayerPlaylistName;

  bool operator==(const PlaylistExecutionCommand&) const = default;
};

enum class PlaylistMaterializationOutcome { queued, deferred, awaitingChoice, paused, skipped, failed, cancelled };
QString toString(PlaylistMaterializationOutcome outcome);

struct PlaylistMaterializationResult {
  PlaylistMaterializationOutcome outcome = PlaylistMaterializationOutcome::failed;
  QList<qint64> downloadIds;
  std::optional<qint64> downloadId;
  std::optional<QString> errorMessage;

  bool operator==(const PlaylistMaterializationResult&) const = default;

  QList<qint64> linkedDownloadIds() const;
};

}  // namespace app::executions
