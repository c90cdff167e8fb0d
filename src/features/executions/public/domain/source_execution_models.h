#pragma once

// The records of durable source executions as their store writes and reads them: what is accepted
// (an execution with its items and the organisation it asks for), the answers of acceptance, the
// stored names of every enumeration, the states that count as finished, the live watch's claims,
// observations and decisions, and the notices of the outbox.

#include "core/errors/exception.h"
#include "core/platform/video_platform.h"
#include "features/executions/domain/execution_common.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <optional>

namespace app::executions {

enum class SourceExecutionRequestedAction { run, watchLive };
enum class SourceExecutionTriggerKind { immediate, liveWatch };
enum class SourceExecutionOrganizationState { pending, preparing, ready, needsAttention };
enum class SourceExecutionHistoryProjection { item, group };
enum class SourceKind { singleMedia, fixedCollection, invocationSnapshot, search, channel, author, unknown };

// "run", "watch_live"; "immediate", "liveWatch"; "pending", "preparing", "ready", "needs_attention";
// "item", "group"; "single_media", "fixed_collection", ...
QString storedName(SourceExecutionRequestedAction value);
QString storedName(SourceExecutionTriggerKind value);
QString storedName(SourceExecutionOrganizationState value);
QString storedName(SourceExecutionHistoryProjection value);
QString storedName(SourceKind value);
// The platform by its stored name; unknown for any other text.
core::VideoPlatform platformFromStoredName(const QString& name);

// The states every store operation that must leave finished executions alone tests, in this order.
const QStringList& terminalSessionStates();
const QStringList& terminalItemStates();
bool isTerminalSessionState(const QString& state);
bool isTerminalItemState(const QString& state);
// "'completed', 'completed_with_errors', ..." for an SQL IN list.
QString terminalSessionStatesSql();

// The selected media ids as compact JSON, and back: null, bad JSON or a non-list read as empty,
// entries that are not strings are dropped.
QString encodeSelectedIds(const QStringList& ids);
QStringList decodeSelectedIds(const std::optional<QString>& json);

// Instants as the schema keeps them: whole seconds.
QDateTime toStoredInstant(const QDateTime& time);
std::optional<qint64> storedSeconds(const std::optional<QDateTime>& time);
std::optional<QDateTime> fromStoredSeconds(std::optional<qint64> seconds);

// A link as logs may show it: scheme, host and path, without credentials, query or fragment.
QString scrubbedLink(const QString& url);

struct SourceExecutionOrganizationRequest {
  std::optional<QString> destinationPath;
  std::optional<QString> requestedCollectionName;
  std::optional<QString> requestedPlayerPlaylistName;

  bool operator==(const SourceExecutionOrganizationRequest&) const = default;
};

struct SourceExecutionAcceptedItem {
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  QString mediaId;
  QString rawUrl;
  std::optional<QString> canonicalUrl;
  int position = 0;
  std::optional<QString> title;
  std::optional<QString> author;
  std::optional<QString> thumbnail;
  std::optional<QString> requestedPresetJson;
  SourceExecutionTriggerKind triggerKind = SourceExecutionTriggerKind::immediate;
  std::optional<QString> liveStatus;
  std::optional<QDateTime> scheduledStartAt;

  bool operator==(const SourceExecutionAcceptedItem&) const = default;
};

struct SourceExecutionAcceptance {
  QString executionId;
  QString submissionId;
  std::optional<QString> batchSubmissionId;
  SourceKind sourceKind = SourceKind::singleMedia;
  core::VideoPlatform sourcePlatform = core::VideoPlatform::unknown;
  std::optional<QString> canonicalSourceId;
  QString sourceUrl;
  std::optional<QString> canonicalSourceUrl;
  QString title;
  std::optional<QString> thumbnail;
  std::optional<QString> uploader;
  std::optional<qint64> reportedTotal;
  QString defaultPresetJson;
  SourceExecutionRequestedAction requestedAction = SourceExecutionRequestedAction::run;
  SourceExecutionOrganizationRequest organization;
  QList<SourceExecutionAcceptedItem> items;

  SourceExecutionHistoryProjection historyProjection() const {
    return items.size() == 1 ? SourceExecutionHistoryProjection::item : SourceExecutionHistoryProjection::group;
  }
  bool operator==(const SourceExecutionAcceptance&) const = default;
};

struct SourceExecutionAcceptanceResult {
  QString executionId;
  // True when an identical acceptance was stored already and nothing was written.
  bool replayed = false;

  bool operator==(const SourceExecutionAcceptanceResult&) const = default;
};

// An acceptance (or a live-watch claim) refused; the code is a stable snake-case text.
class SourceExecutionAcceptanceConflict final : public core::Exception {
 public:
  explicit SourceExecutionAcceptanceConflict(QString code);

  const QString& code() const { return code_; }

  QString typeName() const override;
  // "source_execution_acceptance_conflict:<code>"
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

 private:
  QString code_;
};

// The code of a conflict held by a failure; empty for any other failure.
QString acceptanceConflictCode(const core::ExceptionPtr& error);

// ---- live watch ----

enum class LiveProbeObservationKind {
  isLive,
  isUpcoming,
  wasLive,
  postLive,
  notLive,
  authenticationRequired,
  unavailable,
  transientFailure,
  rateLimited,
};
// "is_live", ..., "rate_limited": what live_status keeps.
QString storedName(LiveProbeObservationKind kind);

struct LiveProbeObservation {
  LiveProbeObservationKind kind = LiveProbeObservationKind::notLive;
  std::optional<QDateTime> scheduledStart;
  std::optional<std::chrono::seconds> retryAfter;

  bool isFailure() const {
    return kind == LiveProbeObservationKind::transientFailure || kind == LiveProbeObservationKind::rateLimited;
  }
  bool operator==(const LiveProbeObservation&) const = default;
};

enum class LiveWatchDecisionKind { admitDownload, scheduleProbe, needsAttention, missed };

struct LiveWatchDecision {
  LiveWatchDecisionKind kind = LiveWatchDecisionKind::scheduleProbe;
  std::optional<QDateTime> nextProbeAt;
  std::optional<QString> reasonCode;

  static LiveWatchDecision admit() { return {LiveWatchDecisionKind::admitDownload, std::nullopt, std::nullopt}; }
  static LiveWatchDecision scheduleAt(QDateTime at) { return {LiveWatchDecisionKind::scheduleProbe, at, std::nullopt}; }
  static LiveWatchDecision attention(QString reason) {
    return {LiveWatchDecisionKind::needsAttention, std::nullopt, std::move(reason)};
  }
  static LiveWatchDecision missedWith(QString reason) {
    return {LiveWatchDecisionKind::missed, std::nullopt, std::move(reason)};
  }
  bool operator==(const LiveWatchDecision&) const = default;
};

// A due live item claimed under the probe lease.
struct SourceLiveProbeClaim {
  QString executionId;
  core::VideoPlatform platform = core::VideoPlatform::unknown;
  // canonical_media_id, else video_id.
  QString mediaId;
  QString canonicalUrl;
  QString runtimeOwnerId;
  QString attemptId;
  int consecutiveProbeFailures = 0;
  int consecutiveUnchangedProbeCount = 0;
  std::optional<QDateTime> scheduledStart;
  std::optional<QDateTime> watchDeadline;
  std::optional<QDateTime> archiveDeadline;

  bool operator==(const SourceLiveProbeClaim&) const = default;
};

// ---- notification outbox ----

enum class SourceExecutionAggregateNotificationKind { liveStarted, completed, completedWithErrors, failed, needsAttention };

struct SourceExecutionAggregateNotification {
  QString executionId;
  QString title;
  SourceExecutionAggregateNotificationKind kind = SourceExecutionAggregateNotificationKind::completed;
  int total = 0;
  int completed = 0;
  int skipped = 0;
  QString fingerprint;
  QString ownerId;
  bool diskFull = false;

  // Names both the system notice and the in-app entry, so a later notice of the same execution
  // replaces the earlier one.
  QString notificationId() const { return QStringLiteral("source-execution-") + executionId; }
  bool operator==(const SourceExecutionAggregateNotification&) const = default;
};

// The body text of a notice (the disk-full hint first when a failure ran out of space).
QString sourceExecutionNotificationBody(const SourceExecutionAggregateNotification& notification);

}  // namespace app::executions
