#pragma once

// The entries of the downloads list as one list model, keyed by their identity texts. A new set
// of entries is applied as row removals, moves and insertions, or as one layout change when most
// rows change (never a reset), so the view keeps its scroll position, current row and selection;
// a progress snapshot repaints the one row that shows its download.

#include "features/download_views/list/download_list_items.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointer>

#include <functional>
#include <memory>

namespace app::downloads {
class DownloadProgressRegistry;
}

namespace app::download_views {


class DownloadsListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { IdentityRole = Qt::UserRole + 1, DownloadIdRole, ProgressRole };

  explicit DownloadsListModel(QObject* parent = nullptr);
  ~DownloadsListModel() override;
  Q_DISABLE_COPY_MOVE(DownloadsListModel)

  // Above this many row signals (runs of removed rows, rows out of place, runs of new rows) new
  // entries are applied as one layout change, persistent indexes following their identities,
  // instead of row removals, moves and insertions.
  static constexpr qsizetype kMaxRowChanges = 256;

  // `keepAlive` holds what the entries point into; it is released when the next entries are set.
  void setEntries(QList<DownloadListItem> entries, std::shared_ptr<const void> keepAlive);
  // Repaints the rows of downloads whose snapshot changed.
  void setProgressRegistry(downloads::DownloadProgressRegistry* registry);

  const DownloadListItem& entryAt(int row) const { return rows_[row].entry; }
  QString identityAt(int row) const { return identityOf(rows_[row]); }
  // -1 when no entry has that identity, or no entry shows that download.
  int rowOfIdentity(const QString& identity) const { return rowByIdentity_.rowOf(identity); }
  int rowOfDownload(qint64 downloadId) const { return rowByDownload_.value(downloadId, -1); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The accessible description of a row (what its painted controls do); none: none.
  void setAccessibleDescriptions(std::function<QString(int row)> describe) { describe_ = std::move(describe); }

  // Repaints the rows of these downloads (a progress tick, a processing clock tick).
  void downloadsChanged(const QSet<qint64>& ids, const QList<int>& roles = {ProgressRole});

 private:
  struct Row {
    // Absent for the row of a single download under its own identity, "download_<id>": that text
    // is made when asked for, so the thousands of such rows hold nothing but a null pointer.
    core::BoxedText identity;
    DownloadListItem entry;

    bool sameIdentity(const Row& other) const;
  };
  // Identity -> row, a single download's own identity kept as its id.
  class RowIndex {
   public:
    void reserve(qsizetype size) { singles_.reserve(size); }
    bool contains(const Row& row) const { return rowOf(row) >= 0; }
    int rowOf(const Row& row, int absent = -1) const;
    int rowOf(const QString& identity) const;
    void insert(const Row& row, int at);

   private:
    QHash<qint64, int> singles_;
    QHash<QString, int> others_;
  };
  static QString identityOf(const Row& row);
  void removeAbsent(const RowIndex& target);
  void reorder(const QList<Row>& next, const RowIndex& target);
  void moveRow(qsizetype from, qsizetype to);
  void insertMissing(const QList<Row>& next);
  void applyAsLayoutChange(QList<Row> next, RowIndex target, bool sameRows);
  void reindexDownloads();

  QList<Row> rows_;
  RowIndex rowByIdentity_;
  QHash<qint64, int> rowByDownload_;
  std::shared_ptr<const void> keepAlive_;
  QPointer<downloads::DownloadProgressRegistry> registry_;
  QMetaObject::Connection registryConnection_;
  std::function<QString(int row)> describe_;
};

// Whether two entries of one identity draw the same (their records compared by value).
bool sameEntryContent(const DownloadListItem& a, const DownloadListItem& b);

}  // namespace app::download_views
