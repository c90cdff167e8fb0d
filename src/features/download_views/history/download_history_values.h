#pragma once

// The values of the paged download history: what the user asks to see (the query with its
// fingerprint and the rules that judge a change of the history revision), the entries of a page,
// the keyset cursor that continues it, and the failure of a cursor that no longer fits.

#include "core/errors/exception.h"
#include "features/download_views/list/download_list_items_history.h"
#include "features/downloads/records/download_entity.h"
#include "features/executions/public/domain/playlist_execution_records.h"

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace app::download_views::history {

// The three change counters of the history's single revision row.
struct DownloadHistoryRevision {
  qint64 membership = 0;
  qint64 lifecycle = 0;
  qint64 metadata = 0;

  bool operator==(const DownloadHistoryRevision&) const = default;
  std::size_t hash() const;
  QString toString() const;
};

enum class DownloadHistoryRevisionImpact { none, patchLifecycle, invalidate };

enum class DownloadHistorySortValueKind { date, text, number };

struct DownloadHistorySortSpec {
  QString column;
  // "ASC" or "DESC".
  QString direction;
  DownloadHistorySortValueKind valueKind = DownloadHistorySortValueKind::date;

  bool descending() const { return direction == QLatin1String("DESC"); }
  bool operator==(const DownloadHistorySortSpec&) const = default;
};

// Unknown option names sort like "dateNewest".
DownloadHistorySortSpec downloadHistorySortSpec(const QString& sortOption);

struct DownloadHistoryCursor {
  QString entryKey;
  // Exactly the one matching the sort's value kind is set.
  std::optional<QDateTime> dateValue;
  std::optional<QString> textValue;
  std::optional<qint64> numberValue;
  std::optional<QString> fingerprint;
  std::optional<DownloadHistoryRevision> revision;

  bool operator==(const DownloadHistoryCursor&) const = default;
};

struct DownloadHistoryQuery {
  static constexpr int pageSize = 60;

  QString searchText;
  QString mediaType = QStringLiteral("all");
  QSet<QString> statuses;
  std::optional<QString> platform;
  QSet<QString> tags;
  QString watchFilter = QStringLiteral("all");
  QSet<qint64> progressDownloadIds;
  std::optional<QDateTime> createdFrom;
  std::optional<QDateTime> createdBefore;
  QString sortOption = QStringLiteral("dateNewest");
  std::optional<DownloadHistoryCursor> cursor;
  int limit = pageSize;

  bool operator==(const DownloadHistoryQuery&) const = default;

  // The same query at another position.
  DownloadHistoryQuery withCursor(std::optional<DownloadHistoryCursor> next) const;

  // Compact JSON of the eleven fields that decide the result (never the cursor); instants in
  // microseconds since the epoch.
  QString fingerprint() const;
  // The search text trimmed and lower-cased, as the statements match it.
  QString normalizedSearch() const;
  std::optional<QString> trimmedPlatform() const;
  bool hasFilters() const;
  // The default home view: no filters, newest first.
  bool usesBoundedHomeProjection() const;

  bool countDependsOnLifecycle() const;
  bool rootOrderDependsOnLifecycle() const;
  bool countDependsOnMetadata() const;
  DownloadHistoryRevisionImpact revisionImpact(const DownloadHistoryRevision& loaded,
                                               const DownloadHistoryRevision& current) const;
  bool countInvalidatedBy(const DownloadHistoryRevision& loaded, const DownloadHistoryRevision& current) const;
};

// The list's entry kinds; its rows are built from the records `toListHistoryEntry` makes.
using DownloadHistoryEntryKind = download_views::DownloadHistoryEntryKind;

QString wireText(DownloadHistoryEntryKind kind);
// Unknown texts read as `download`.
DownloadHistoryEntryKind downloadHistoryEntryKindFromWire(const QString& text);
// "download:" and the id in twenty digits, so that text order is id order.
QString downloadHistoryDownloadKey(qint64 downloadId);

// Counts over an entry's visible downloads. The extension counts are kept in the order mp4, mp3,
// jpg; a zero count has no pair.
struct DownloadHistoryEntrySummary {
  qint64 memberCount = 0;
  qint64 outputCount = 0;
  qint64 pendingCount = 0;
  qint64 activeCount = 0;
  qint64 pausedOrWaitingCount = 0;
  qint64 completedCount = 0;
  qint64 failedCount = 0;
  qint64 cancelledCount = 0;
  qint64 totalBytes = 0;
  qint64 downloadedBytes = 0;
  std::vector<std::pair<QString, qint64>> extensionCounts;
  std::optional<qint64> matchedCount;
  std::optional<QString> platform;
  std::optional<QString> sourceUrl;
  bool canPause = false;

  // downloaded / total in [0, 1]; none without a total.
  std::optional<double> transferProgress() const;
  qint64 extensionCount(const QString& extension) const;
  bool operator==(const DownloadHistoryEntrySummary&) const = default;
};

struct DownloadHistoryEntry {
  QString entryKey;
  DownloadHistoryEntryKind kind = DownloadHistoryEntryKind::download;
  QDateTime sortDate;
  DownloadHistoryEntrySummary summary;
  std::optional<downloads::DownloadEntity> representative;
  std::optional<QString> groupId;
  std::optional<QString> title;
  std::optional<executions::PlaylistExecutionSession> session;
  std::optional<executions::PlaylistExecutionHistorySummary> executionSummary;

  bool operator==(const DownloadHistoryEntry&) const = default;
};

// The record the download list builds its rows from (buildPagedDownloadListItems).
download_views::DownloadHistoryEntry toListHistoryEntry(const DownloadHistoryEntry& entry);

struct DownloadHistoryPage {
  QList<DownloadHistoryEntry> entries;
  bool hasMore = false;
  std::optional<qint64> matchingCount;
  std::optional<DownloadHistoryCursor> nextCursor;
  DownloadHistoryRevision revision;

  bool operator==(const DownloadHistoryPage&) const = default;
};

struct DownloadHistoryLifecyclePatch {
  QList<DownloadHistoryEntry> entries;
  DownloadHistoryRevision revision;

  bool operator==(const DownloadHistoryLifecyclePatch&) const = default;
};

struct DownloadHistoryMemberCursor {
  bool playlistIndexIsNull = true;
  std::optional<qint64> playlistIndex;
  QDateTime createdAt;
  qint64 id = 0;

  bool operator==(const DownloadHistoryMemberCursor&) const = default;
};

struct DownloadHistoryMemberPage {
  static constexpr int pageSize = 200;

  QList<downloads::DownloadEntity> downloads;
  bool hasMore = false;
  std::optional<DownloadHistoryMemberCursor> nextCursor;

  bool operator==(const DownloadHistoryMemberPage&) const = default;
};

// A following page was asked for with a cursor of another query, or the history changed so much
// that the order behind the cursor no longer holds. The caller reloads from the first page.
// Failures are values (Result); this one is returned, never thrown across the repository.
class StaleDownloadHistoryCursorException final : public core::Exception {
public:
  StaleDownloadHistoryCursorException();

  QString typeName() const override;
  // Always "stale_download_history_cursor".
  QString toString() const override;
  bool equals(const core::Exception& other) const override;
  std::size_t hash() const override;
  core::ExceptionPtr clone() const override;

  static bool matches(const core::ExceptionPtr& failure);
};

}  // namespace app::download_views::history
