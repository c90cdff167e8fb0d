#include "features/download_views/list/downloads_list_model.h"

#include "features/download_views/list/download_list_items_history.h"
#include "features/downloads/public/queue/download_progress_registry.h"

#include <algorithm>

namespace app::download_views {

namespace {

bool dlmSameRecords(const QList<DownloadRef>& a, const QList<DownloadRef>& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !(*a[i] == *b[i])) return false;
  }
  return true;
}

template <typename T>
bool dlmSamePointee(const T* a, const T* b) {
  return a == b || (a && b && *a == *b);
}

QString dlmEntryTitle(const DownloadListItem& entry) {
  struct Title {
    QString operator()(const SingleItem& i) const { return i.download->title.value_or(i.download->filename); }
    QString operator()(const GroupedItem& i) const { return i.title.value_or(i.first().title.value_or(i.first().filename)); }
    QString operator()(const PlaylistSessionItem& i) const { return i.session ? i.session->title : QString(); }
    QString operator()(const PlaylistExecutionListItem& i) const { return i.session ? i.session->title : QString(); }
    QString operator()(const ExtractionProvisionalItem& i) const { return i.title.value_or(i.url); }
  };
  return std::visit(Title{}, entry);
}

// Positions (into `seq`) of one longest strictly increasing subsequence.
QList<qsizetype> dlmLongestIncreasing(const QList<qsizetype>& seq) {
  QList<qsizetype> tails;     // index into seq of the smallest tail of each length
  QList<qsizetype> previous(seq.size(), -1);
  for (qsizetype i = 0; i < seq.size(); ++i) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), seq[i],
                                     [&seq](qsizetype index, qsizetype value) { return seq[index] < value; });
    if (at != tails.begin()) previous[i] = *(at - 1);
    if (at == tails.end()) {
      tails.append(i);
    } else {
      *at = i;
    }
  }
  QList<qsizetype> out;
  for (qsizetype i = tails.isEmpty() ? -1 : tails.back(); i >= 0; i = previous[i]) out.append(i);
  std::reverse(out.begin(), out.end());
  return out;
}

constexpr QLatin1String kSingleIdentityPrefix("download_");

qint64 dlmSingleId(const DownloadListItem& entry) { return std::get<SingleItem>(entry).download->id; }

}  // namespace

QString DownloadsListModel::identityOf(const Row& row) {
  if (row.identity) return *row.identity;
  return kSingleIdentityPrefix + QString::number(dlmSingleId(row.entry));
}

bool DownloadsListModel::Row::sameIdentity(const Row& other) const {
  if (identity.has_value() != other.identity.has_value()) return false;
  return !identity ? dlmSingleId(entry) == dlmSingleId(other.entry) : *identity == *other.identity;
}

int DownloadsListModel::RowIndex::rowOf(const Row& row, int absent) const {
  return !row.identity ? singles_.value(dlmSingleId(row.entry), absent) : others_.value(*row.identity, absent);
}

int DownloadsListModel::RowIndex::rowOf(const QString& identity) const {
  if (identity.startsWith(kSingleIdentityPrefix)) {
    // Only the canonical text of an id names a single download's own row.
    const QStringView digits = QStringView(identity).mid(kSingleIdentityPrefix.size());
    bool ok = false;
    const qint64 id = digits.toLongLong(&ok);
    if (ok && digits == QString::number(id)) {
      const auto at = singles_.constFind(id);
      if (at != singles_.cend()) return *at;
    }
  }
  return others_.value(identity, -1);
}

void DownloadsListModel::RowIndex::insert(const Row& row, int at) {
  if (!row.identity) {
    singles_.insert(dlmSingleId(row.entry), at);
  } else {
    others_.insert(*row.identity, at);
  }
}

bool sameEntryContent(const DownloadListItem& a, const DownloadListItem& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<SingleItem>(&a)) return dlmSamePointee(x->download, std::get<SingleItem>(b).download);
  if (const auto* x = std::get_if<GroupedItem>(&a)) {
    const auto& y = std::get<GroupedItem>(b);
    return x->title == y.title && x->groupId == y.groupId && x->kind == y.kind &&
           dlmSamePointee(x->playlistSession.get(), y.playlistSession.get()) &&
           dlmSamePointee(x->summary, y.summary) && dlmSameRecords(x->downloads, y.downloads);
  }
  if (const auto* x = std::get_if<PlaylistSessionItem>(&a)) {
    const auto& y = std::get<PlaylistSessionItem>(b);
    return dlmSamePointee(x->session.get(), y.session.get()) && dlmSameRecords(x->downloads, y.downloads);
  }
  if (const auto* x = std::get_if<PlaylistExecutionListItem>(&a)) {
    const auto& y = std::get<PlaylistExecutionListItem>(b);
    return dlmSamePointee(x->session, y.session) && dlmSamePointee(x->summary, y.summary) &&
           dlmSameRecords(x->downloads, y.downloads);
  }
  const auto& x = std::get<ExtractionProvisionalItem>(a);
  const auto& y = std::get<ExtractionProvisionalItem>(b);
  return x.url == y.url && x.title == y.title && x.thumbnail == y.thumbnail && x.uploader == y.uploader &&
         x.phase == y.phase;
}

DownloadsListModel::DownloadsListModel(QObject* parent) : QAbstractListModel(parent) {}

DownloadsListModel::~DownloadsListModel() = default;

void DownloadsListModel::setProgressRegistry(downloads::DownloadProgressRegistry* registry) {
  QObject::disconnect(registryConnection_);
  registry_ = registry;
  if (registry)
    registryConnection_ = connect(registry, &downloads::DownloadProgressRegistry::changed, this,
                                  [this](const QSet<qint64>& ids) { downloadsChanged(ids); });
}

void DownloadsListModel::setEntries(QList<DownloadListItem> entries, std::shared_ptr<const void> keepAlive) {
  // The old records stay alive until the rows no longer refer to them.
  const std::shared_ptr<const void> previous = std::move(keepAlive_);
  keepAlive_ = std::move(keepAlive);

  QList<Row> next;
  next.reserve(entries.size());
  RowIndex target;
  target.reserve(entries.size());
  for (DownloadListItem& entry : entries) {
    Row row{core::BoxedText(), std::move(entry)};
    if (!std::holds_alternative<SingleItem>(row.entry)) row.identity = itemIdentity(row.entry);
    // Identities are unique by construction; a repeat would break the row keys, so it gets a suffix.
    if (target.contains(row)) row.identity = identityOf(row) + QLatin1Char('#') + QString::number(next.size());
    target.insert(row, static_cast<int>(next.size()));
    next.append(std::move(row));
  }

  // How many row signals the change takes: runs of removed rows, rows out of order, runs of new rows.
  qsizetype changes = 0;
  QList<qsizetype> seq;
  seq.reserve(rows_.size());
  bool inRun = false;
  for (const Row& row : rows_) {
    const int at = target.rowOf(row);
    const bool gone = at < 0;
    if (gone && !inRun) ++changes;
    inRun = gone;
    if (!gone) seq.append(at);
  }
  changes += seq.size() - dlmLongestIncreasing(seq).size();
  inRun = false;
  for (const Row& row : next) {
    const bool added = !rowByIdentity_.contains(row);
    if (added && !inRun) ++changes;
    inRun = added;
  }
  if (changes > kMaxRowChanges) {
    const bool sameRows = seq.size() == rows_.size() && seq.size() == next.size();
    applyAsLayoutChange(std::move(next), std::move(target), sameRows);
    return;
  }

  removeAbsent(target);
  reorder(next, target);
  insertMissing(next);

  // Rows that stayed take their new entries; only those that draw differently are repainted.
  qsizetype changedFrom = -1;
  auto flush = [this, &changedFrom](qsizetype end) {
    if (changedFrom < 0) return;
    Q_EMIT dataChanged(index(static_cast<int>(changedFrom)), index(static_cast<int>(end - 1)));
    changedFrom = -1;
  };
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    const bool same = sameEntryContent(rows_[i].entry, next[i].entry);
    rows_[i].entry = std::move(next[i].entry);
    if (same) {
      flush(i);
    } else if (changedFrom < 0) {
      changedFrom = i;
    }
  }
  flush(rows_.size());
  // The rows stand in the order of the new entries now.
  rowByIdentity_ = std::move(target);
  reindexDownloads();
}

void DownloadsListModel::removeAbsent(const RowIndex& target) {
  for (qsizetype last = rows_.size() - 1; last >= 0;) {
    if (target.contains(rows_[last])) {
      --last;
      continue;
    }
    qsizetype first = last;
    while (first > 0 && !target.contains(rows_[first - 1])) --first;
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(last));
    rows_.remove(first, last - first + 1);
    endRemoveRows();
    last = first - 1;
  }
}

void DownloadsListModel::moveRow(qsizetype from, qsizetype to) {
  // `to` is the final position; Qt wants the row before which it goes, in the old numbering.
  if (from == to) return;
  const int destination = static_cast<int>(to > from ? to + 1 : to);
  beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, destination);
  rows_.move(from, to);
  endMoveRows();
}

void DownloadsListModel::reorder(const QList<Row>& next, const RowIndex& target) {
  QList<qsizetype> seq;
  seq.reserve(rows_.size());
  for (const Row& row : rows_) seq.append(target.rowOf(row, 0));
  const QList<qsizetype> keep = dlmLongestIncreasing(seq);
  if (keep.size() == rows_.size()) return;

  QSet<qsizetype> kept(keep.begin(), keep.end());
  QList<qsizetype> movers;  // target indexes
  for (qsizetype i = 0; i < seq.size(); ++i) {
    if (!kept.contains(i)) movers.append(seq[i]);
  }
  std::sort(movers.begin(), movers.end());

  // Rows out of place go to the end in their new order, then each moves up to its place; the
  // rows of the longest run already in order never move.
  for (qsizetype t : movers) {
    const Row& wanted = next[t];
    const auto at = std::find_if(rows_.begin(), rows_.end(), [&wanted](const Row& r) { return r.sameIdentity(wanted); });
    moveRow(at - rows_.begin(), rows_.size() - 1);
  }
  qsizetype i = 0;
  for (const Row& wanted : next) {
    if (i >= rows_.size()) break;
    const auto from = std::find_if(rows_.begin() + i, rows_.end(),
                                   [&wanted](const Row& r) { return r.sameIdentity(wanted); });
    if (from == rows_.end()) continue;  // inserted later
    moveRow(from - rows_.begin(), i);
    ++i;
  }
}

void DownloadsListModel::applyAsLayoutChange(QList<Row> next, RowIndex target, bool sameRows) {
  // A new sort order or a new filter changes most rows: one layout change, with persistent indexes
  // (current row, selection) following their identities and those of removed rows dropped. Rows
  // one by one would cost a signal, a shift of the rows below and the view's bookkeeping each.
  const LayoutChangeHint hint = sameRows ? QAbstractItemModel::VerticalSortHint : QAbstractItemModel::NoLayoutChangeHint;
  Q_EMIT layoutAboutToBeChanged({}, hint);
  const QModelIndexList before = persistentIndexList();
  QList<int> moved;
  moved.reserve(before.size());
  for (const QModelIndex& old : before) moved.append(target.rowOf(rows_[old.row()]));
  // The new indexes are made once the rows are the new ones: a row past the old end is valid.
  rows_ = std::move(next);
  rowByIdentity_ = std::move(target);
  reindexDownloads();
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i)
    after.append(moved[i] < 0 ? QModelIndex() : index(moved[i], before[i].column()));
  changePersistentIndexList(before, after);
  Q_EMIT layoutChanged({}, hint);
}

void DownloadsListModel::insertMissing(const QList<Row>& next) {
  for (qsizetype i = 0; i < next.size();) {
    if (i < rows_.size() && rows_[i].sameIdentity(next[i])) {
      ++i;
      continue;
    }
    // Existing rows are already in their order, so next[i, end) up to the row now at i are new.
    qsizetype end = i;
    if (i >= rows_.size()) {
      end = next.size();
    } else {
      while (!next[end].sameIdentity(rows_[i])) ++end;
    }
    beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
    // The rows take exactly the room of the entries: a list of thousands grown by insertions
    // would keep a third of its room spare.
    if (rows_.capacity() < next.size()) rows_.reserve(next.size());
    rows_.insert(i, end - i, Row{});
    std::copy(next.begin() + i, next.begin() + end, rows_.begin() + i);
    endInsertRows();
    i = end;
  }
}

void DownloadsListModel::reindexDownloads() {
  rowByDownload_.clear();
  rowByDownload_.reserve(rows_.size());
  for (int i = 0; i < rows_.size(); ++i) {
    // Most rows hold one download: no list of them is made for those.
    if (const auto* single = std::get_if<SingleItem>(&rows_[i].entry)) {
      rowByDownload_.insert(single->download->id, i);
      continue;
    }
    for (DownloadRef d : itemDownloads(rows_[i].entry)) rowByDownload_.insert(d->id, i);
  }
}

void DownloadsListModel::downloadsChanged(const QSet<qint64>& ids, const QList<int>& roles) {
  QSet<int> rows;
  for (qint64 id : ids) {
    const int row = rowOfDownload(id);
    if (row >= 0) rows.insert(row);
  }
  for (int row : rows) Q_EMIT dataChanged(index(row), index(row), roles);
}

int DownloadsListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DownloadsListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& row = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return dlmEntryTitle(row.entry);
    case Qt::AccessibleDescriptionRole: return describe_ ? QVariant(describe_(index.row())) : QVariant();
    case IdentityRole: return identityOf(row);
    case DownloadIdRole: {
      const auto* single = std::get_if<SingleItem>(&row.entry);
      return single ? QVariant(single->download->id) : QVariant();
    }
    default: return {};
  }
}

Qt::ItemFlags DownloadsListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace app::download_views
