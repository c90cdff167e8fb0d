/*
 * Copies the controller's loaded entries into rows and tells the view about the difference in the
 * narrowest form it can. A change signal from the controller leads to setEntries, which compares
 * the old and new lists by entry key and picks a reset, row repaints or an append. The stored list
 * is the model's own, so rows stay readable between signals even if the controller is gone.
 */
#include "features/download_views/history/download_history_list_model.h"

#include "features/download_views/history/download_history_controller.h"

namespace app::download_views::history {

DownloadHistoryListModel::DownloadHistoryListModel(DownloadHistoryController* controller, QObject* parent)
    : QAbstractListModel(parent), controller_(controller) {
  // Entries loaded before the model existed are taken over here, since the signal reports later
  // changes only. A null controller leaves an empty model that setEntries can still fill.
  if (controller_) {
    entries_ = controller_->state().entries;
    connect(controller_, &DownloadHistoryController::changed, this,
            [this] { setEntries(controller_->state().entries); });
  }
}

int DownloadHistoryListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

const DownloadHistoryEntry* DownloadHistoryListModel::entryAt(int row) const {
  return row >= 0 && row < entries_.size() ? &entries_[row] : nullptr;
}

QVariant DownloadHistoryListModel::data(const QModelIndex& index, int role) const {
  const DownloadHistoryEntry* entry = entryAt(index.row());
  // A row past the end or an index with a parent yields an invalid QVariant, as the list is flat.
  if (entry == nullptr || index.parent().isValid()) return {};
  switch (role) {
    case Qt::DisplayRole:
      if (entry->title) return *entry->title;
      return entry->representative ? entry->representative->filename : entry->entryKey;
    case EntryKeyRole: return entry->entryKey;
    case KindRole: return wireText(entry->kind);
    case MemberCountRole: return entry->summary.memberCount;
    case CompletedCountRole: return entry->summary.completedCount;
    case FailedCountRole: return entry->summary.failedCount;
    case ActiveCountRole: return entry->summary.activeCount;
    case TransferProgressRole: {
      const auto progress = entry->summary.transferProgress();
      return progress ? QVariant(*progress) : QVariant();
    }
    case SortDateRole: return entry->sortDate;
    default: return {};
  }
}

QHash<int, QByteArray> DownloadHistoryListModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(EntryKeyRole, "entryKey");
  names.insert(KindRole, "kind");
  names.insert(MemberCountRole, "memberCount");
  names.insert(CompletedCountRole, "completedCount");
  names.insert(FailedCountRole, "failedCount");
  names.insert(ActiveCountRole, "activeCount");
  names.insert(TransferProgressRole, "transferProgress");
  names.insert(SortDateRole, "sortDate");
  return names;
}

void DownloadHistoryListModel::setEntries(const QList<DownloadHistoryEntry>& entries) {
  const qsizetype common = std::min(entries_.size(), entries.size());
  bool sameKeys = true;
  for (qsizetype i = 0; i < common && sameKeys; ++i) sameKeys = entries_[i].entryKey == entries[i].entryKey;
  // A shorter list resets too, even when its keys match the front of the old one, because no row
  // removals are signalled here. Old keys A, B, C with new A, B reset; new A, B, C, D fall through
  // and insert row 3.
  if (!sameKeys || entries.size() < entries_.size()) {
    beginResetModel();
    entries_ = entries;
    endResetModel();
    return;
  }
  // The same rows in the same places: only the changed ones are repainted.
  for (qsizetype i = 0; i < common; ++i) {
    if (entries_[i] == entries[i]) continue;
    entries_[i] = entries[i];
    const QModelIndex at = index(static_cast<int>(i));
    Q_EMIT dataChanged(at, at);
  }
  if (entries.size() > common) {
    beginInsertRows({}, static_cast<int>(common), static_cast<int>(entries.size() - 1));
    for (qsizetype i = common; i < entries.size(); ++i) entries_.append(entries[i]);
    endInsertRows();
  }
}

}  // namespace app::download_views::history
