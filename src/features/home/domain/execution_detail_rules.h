#pragma once

// What the execution detail dialog decides, as plain functions of its inputs: the pager, the
// entries a page of items becomes (download rows, one post card, or a placeholder), the two
// selections (items without downloads, downloads) and which ticked items a delete may take, the
// status text of a placeholder and the planned folder of an execution whose folder is missing.

#include "features/downloads/records/download_entity.h"
#include "features/executions/public/domain/playlist_execution_records.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <optional>

namespace app::home {

inline constexpr int kExecutionDetailDefaultPageSize = 20;
inline constexpr int kExecutionDetailPageSizes[] = {10, 20, 50, 100};

struct ExecutionDetailPaging {
  qint64 total = 0;
  int pageCount = 1;
  // The stored page lowered to the last one.
  int shownPage = 0;
  bool previousEnabled = false;
  bool nextEnabled = false;
  // "2 / 3".
  QString text;
  int offset = 0;

  bool operator==(const ExecutionDetailPaging&) const = default;
};

// The resolved total, else the reported one, else 0 (then one page).
ExecutionDetailPaging executionDetailPaging(const executions::PlaylistExecutionSession& session, int page, int pageSize);

// The item's downloadIds followed by its downloadId when not among them, without repeats.
QList<qint64> executionItemDownloadIds(const executions::PlaylistExecutionItem& item);

// What the dialog knows of the downloads: the notifier's, by id, and those staged for deletion.
struct ExecutionDetailDownloads {
  QHash<qint64, downloads::DownloadEntity> byId;
  QSet<qint64> pendingDeletions;
};

// The part of the notifier's downloads a page's rules read: those its items name, in one pass
// over `all` (the rules ask about no other download, so a page of 100 over thousands of
// downloads indexes 100, not thousands).
ExecutionDetailDownloads executionPageDownloads(const QList<executions::PlaylistExecutionItem>& items,
                                                const QList<downloads::DownloadEntity>& all,
                                                QSet<qint64> pendingDeletions);

// The item's downloads that the notifier knows and that are not staged for deletion, in order.
QList<downloads::DownloadEntity> executionItemDownloads(const executions::PlaylistExecutionItem& item,
                                                        const ExecutionDetailDownloads& downloads);

struct ExecutionDetailEntry {
  enum class Kind { placeholder, download, post };
  Kind kind = Kind::placeholder;
  // Index of the item in the page.
  int item = 0;
  // download: the row's own download first, then the item's other downloads (its siblings);
  // post: all of the item's downloads.
  QList<downloads::DownloadEntity> downloads;
  // post: the post's selection id.
  QString postKey;

  bool operator==(const ExecutionDetailEntry&) const = default;
};

// The list entries of a page's items, in item order.
QList<ExecutionDetailEntry> executionDetailEntries(const QList<executions::PlaylistExecutionItem>& items,
                                                   const ExecutionDetailDownloads& downloads);

// Failed, needs attention, missed or cancelled.
bool isExecutionPlaceholderDeletable(const executions::PlaylistExecutionItem& item);
// Failed, needs attention or missed.
bool executionItemOffersRetry(const executions::PlaylistExecutionItem& item);

struct ExecutionDetailSelection {
  QSet<QString> itemIds;
  QSet<qint64> downloadIds;

  bool operator==(const ExecutionDetailSelection&) const = default;
};

bool isExecutionItemSelected(const executions::PlaylistExecutionItem& item, const ExecutionDetailSelection& selection);
// Ticks or unticks the item together with its downloads.
ExecutionDetailSelection toggledExecutionItem(ExecutionDetailSelection selection,
                                              const executions::PlaylistExecutionItem& item, bool checked);
// Adds the whole page, or takes it away when it was all selected.
ExecutionDetailSelection toggledExecutionPage(ExecutionDetailSelection selection,
                                              const QList<executions::PlaylistExecutionItem>& items, bool allSelected);

// The ids of the page's downloads that are selected and may be deleted now.
QSet<qint64> eligibleExecutionDownloadIds(const QList<executions::PlaylistExecutionItem>& items,
                                          const ExecutionDetailSelection& selection,
                                          const QHash<qint64, downloads::DownloadEntity>& downloads);
// Whether a delete takes the item: `eligible` from the above, `known` every download id there is.
bool hasDeletableExecutionSelection(const executions::PlaylistExecutionItem& item,
                                    const ExecutionDetailSelection& selection, const QSet<qint64>& eligible,
                                    const QSet<qint64>& known, const QSet<QString>& deleting);

struct ExecutionDetailSelectionSummary {
  bool allSelected = false;
  bool anySelected = false;
  bool pageDownloadSelected = false;
  bool hasDeletable = false;

  bool operator==(const ExecutionDetailSelectionSummary&) const = default;
};
ExecutionDetailSelectionSummary executionDetailSelectionSummary(
    const QList<executions::PlaylistExecutionItem>& items, const ExecutionDetailSelection& selection,
    const ExecutionDetailDownloads& downloads, const QSet<QString>& deleting);

// What a delete of the ticked items asks for, taken from one reading of the selection.
struct ExecutionDeletionPlan {
  // The items taken, in page order.
  QStringList targetIds;
  // The selected downloads, plus every download of a target ticked as an item.
  QSet<qint64> downloadIds;
  // Each target's downloads, for the count of those that could not be deleted.
  QHash<QString, QList<qint64>> targetDownloads;

  bool empty() const { return targetIds.isEmpty(); }
};
ExecutionDeletionPlan executionDeletionPlan(const QList<executions::PlaylistExecutionItem>& items,
                                            const ExecutionDetailSelection& selection,
                                            const QHash<qint64, downloads::DownloadEntity>& downloads,
                                            const QSet<QString>& deleting);
// Targets kept by the removal that still have a download asked for and not deleted.
qint64 executionDeletionFailures(const ExecutionDeletionPlan& plan, const QStringList& retainedVideoIds,
                                 const QSet<qint64>& deletedIds);

// The placeholder's status text by the item's state.
QString executionItemLabel(const executions::PlaylistExecutionItem& item);
// The destination joined with the requested folder name, else either, else the title.
QString plannedExecutionFolderLabel(const executions::PlaylistExecutionSession& session);

// The execution's downloads (their playlist id is its download group id).
QList<downloads::DownloadEntity> executionDownloadsOf(const executions::PlaylistExecutionSession& session,
                                                      const QList<downloads::DownloadEntity>& downloads);
struct ExecutionDetailOffers {
  bool canOpenFolder = false;
  bool canPlay = false;
  bool canRetry = false;
  bool organizationRecovery = false;

  bool operator==(const ExecutionDetailOffers&) const = default;
};
ExecutionDetailOffers executionDetailOffers(const executions::PlaylistExecutionSession& session,
                                            const QList<downloads::DownloadEntity>& executionDownloads);
// The same over all the notifier's downloads, reading only the execution's (without copying them).
ExecutionDetailOffers executionDetailOffersAmong(const executions::PlaylistExecutionSession& session,
                                                 const QList<downloads::DownloadEntity>& allDownloads);

}  // namespace app::home
