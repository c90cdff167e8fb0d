#pragma once

// Picks further downloads for one user playlist: the downloads not in it yet, searched by title
// (or file name without extension), file name and uploader; the ticks survive every search and
// are added in the order they were made.

#include "core/l10n/language_change.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/records/download_entity.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStyledItemDelegate>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace app::downloads {
class DownloadRowRepository;
class DownloadsNotifier;
class UserPlaylistMembershipsProvider;
class UserPlaylistsProvider;
}

namespace app::download_views {


// The candidates with the search applied; the checked state is the selection's.
class PlaylistCandidateModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { filenameRole = Qt::UserRole + 1, idRole };

  using QAbstractListModel::QAbstractListModel;

  // The downloads in their order, less those already in the playlist.
  void setDownloads(const QList<downloads::DownloadEntity>& downloads, const QSet<qint64>& members);
  // Trimmed and compared without case.
  void setQuery(const QString& query);
  bool hasNeedle() const { return !needle_.isEmpty(); }
  void setLocked(bool locked) { locked_ = locked; }
  // In the order ticked; ids hidden by the search stay.
  const QList<qint64>& selection() const { return selection_; }
  void toggle(qint64 id);
  int candidateCount() const { return static_cast<int>(candidates_.size()); }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Candidate {
    qint64 id = 0;
    QString shownTitle;
    QString filename;
    // The lower-case texts the search looks in.
    QString titleKey;
    QString filenameKey;
    QString uploaderKey;
  };
  void refilter();

  std::vector<Candidate> candidates_;
  std::vector<int> visible_;
  QString needle_;
  QList<qint64> selection_;
  QSet<qint64> selected_;
  bool locked_ = false;
};

// A check box, the title on one line and the file name on a muted line below.
class PlaylistCandidateDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

struct AddDownloadsToPlaylistServices {
  std::shared_ptr<downloads::DownloadRowRepository> repository;
  // Read again after a successful add.
  std::shared_ptr<downloads::UserPlaylistsProvider> playlists;
  std::shared_ptr<downloads::UserPlaylistMembershipsProvider> memberships;
};

class AddDownloadsToPlaylistDialog final : public QDialog {
  Q_OBJECT

 public:
  AddDownloadsToPlaylistDialog(QString playlistId, const QString& playlistName, AddDownloadsToPlaylistServices services,
                               QWidget* parent = nullptr);
  ~AddDownloadsToPlaylistDialog() override;

  // The dialog's inputs: the downloads list and the memberships (none while they load or failed).
  void setDownloads(const QList<downloads::DownloadEntity>& downloads);
  void setMemberships(const std::optional<QList<downloads::UserPlaylistMembership>>& memberships);

  const std::optional<qint64>& addedCount() const { return added_; }
  bool isBusy() const { return busy_; }
  QLineEdit* searchField() const { return search_; }
  QListView* candidateList() const { return list_; }
  PlaylistCandidateModel& candidates() { return model_; }
  QPushButton* confirmButton() const { return confirm_; }
  QLabel* errorLabel() const { return error_; }
  // The centred text shown instead of the list; empty while rows show.
  QString emptyText() const;

  QCoro::Task<void> confirm();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void rebuild();
  void showState();
  void setBusy(bool busy);

  QString playlistId_;
  QString playlistName_;
  AddDownloadsToPlaylistServices services_;
  QList<downloads::DownloadEntity> downloads_;
  QSet<qint64> members_;
  std::optional<qint64> added_;
  bool busy_ = false;
  PlaylistCandidateModel model_;
  QLineEdit* search_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* error_ = nullptr;
  l10n::LiveText errorText_;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

// Shown modally over `context`, fed from the notifier's downloads and the memberships provider
// while open: the number added, or none.
QCoro::Task<std::optional<qint64>> showAddDownloadsToPlaylistDialog(QWidget* context, QString playlistId,
                                                                    QString playlistName,
                                                                    std::shared_ptr<downloads::DownloadsNotifier> downloads,
                                                                    AddDownloadsToPlaylistServices services);

}  // namespace app::download_views
