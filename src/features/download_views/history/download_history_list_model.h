#pragma once

// The loaded history entries as a list model for a paged list view: an appended page arrives as
// row inserts, a patch as dataChanged of the rows whose entry changed, anything else (a new first
// page, a reload after a change) as one reset. The view paints rows from the roles; no widget per
// row.

#include "features/download_views/history/download_history_values.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>

namespace app::download_views::history {

class DownloadHistoryController;

class DownloadHistoryListModel final : public QAbstractListModel {
  Q_OBJECT

public:
  enum Role {
    EntryKeyRole = Qt::UserRole + 1,
    KindRole,           // wire text of the entry kind
    MemberCountRole,
    CompletedCountRole,
    FailedCountRole,
    ActiveCountRole,
    TransferProgressRole,  // real in [0, 1], or invalid without sizes
    SortDateRole,
  };

  explicit DownloadHistoryListModel(DownloadHistoryController* controller, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

  const DownloadHistoryEntry* entryAt(int row) const;
  // Applies a new entry list with the smallest change signals.
  void setEntries(const QList<DownloadHistoryEntry>& entries);

private:
  QPointer<DownloadHistoryController> controller_;
  QList<DownloadHistoryEntry> entries_;
};

}  // namespace app::download_views::history
