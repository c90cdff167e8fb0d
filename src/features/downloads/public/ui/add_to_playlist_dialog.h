#pragma once

// Puts downloads (by id) or library media items (by id) into a user playlist: one of the existing
// playlists, or a new one named in the dialog. Closes with how many items were added and the
// playlist's title.

#include "core/errors/result.h"
#include "core/l10n/language_change.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/data/download_local_data_source.h"

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>
#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>
#include <QtWidgets/QStyledItemDelegate>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace app::database {
class AppDatabase;
}

namespace app::downloads {

class DownloadRowRepository;
class UserPlaylistsProvider;
struct UserPlaylistChange;

struct AddToPlaylistResult {
  qint64 addedCount = 0;
  QString title;

  bool operator==(const AddToPlaylistResult&) const = default;
};

// Library media items into user playlists, each call one transaction of its own.
class MediaPlaylistAdditions final {
 public:
  MediaPlaylistAdditions() = delete;
  // Creates the playlist and adds the items together: when the add fails, no playlist is left.
  static QCoro::Task<core::Result<UserPlaylistChange>> createWithItems(database::AppDatabase& db,
                                                                      QStringList mediaItemIds, QString title);
  // Fails with "Playlist … no longer exists" (nothing added) when the playlist is gone.
  static QCoro::Task<core::Result<UserPlaylistChange>> addItems(database::AppDatabase& db, QStringList mediaItemIds,
                                                               QString playlistId, QString title);
};

// A playlist name as typed: control characters (line breaks, NUL, …) become spaces, then the
// ends are trimmed. Empty means no name.
QString cleanPlaylistName(const QString& typed);

struct AddToPlaylistServices {
  std::shared_ptr<DownloadRowRepository> repository;
  // The media items' database; needed only with media item ids.
  std::shared_ptr<database::AppDatabase> database;
  // Watched for the existing playlists and read again after every add.
  std::shared_ptr<UserPlaylistsProvider> playlists;
};

// The existing playlists as rows: title, item count.
class UserPlaylistListModel final : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { countRole = Qt::UserRole + 1, idRole };
  using QAbstractListModel::QAbstractListModel;
  void setPlaylists(QList<UserPlaylistSummary> playlists);
  const QList<UserPlaylistSummary>& playlists() const { return playlists_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<UserPlaylistSummary> playlists_;
};

// One playlist: an icon tile, the title cut to one line, the count badge; dimmed to 40 % while
// the dialog is busy.
class PlaylistRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEnabledRows(bool enabled) { enabled_ = enabled; }
  bool enabledRows() const { return enabled_; }

 private:
  bool enabled_ = true;
};

class AddToPlaylistDialog final : public QDialog {
  Q_OBJECT

 public:
  AddToPlaylistDialog(QList<qint64> downloadIds, QStringList mediaItemIds, AddToPlaylistServices services,
                      QWidget* parent = nullptr);
  ~AddToPlaylistDialog() override;

  const std::optional<AddToPlaylistResult>& result() const { return result_; }
  bool isBusy() const { return busy_; }
  QLineEdit* nameField() const { return name_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* createButton() const { return create_; }
  QListView* playlistList() const { return list_; }
  // The text shown in place of the list (loading, empty, load error); empty while rows show.
  QString listMessage() const;

  QCoro::Task<void> createNew();
  QCoro::Task<void> addToExisting(UserPlaylistSummary playlist);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void retranslate();
  void showPlaylists();
  void setBusy(bool busy);
  // None hides the error.
  void showError(l10n::LiveText message);
  void finishWith(const core::Result<UserPlaylistChange>& outcome);

  QList<qint64> downloadIds_;
  QStringList mediaItemIds_;
  AddToPlaylistServices services_;
  std::optional<AddToPlaylistResult> result_;
  bool busy_ = false;
  // The provider's read this dialog started when it opened; an older answer is not shown.
  quint64 openRead_ = 0;
  UserPlaylistListModel model_;
  PlaylistRowDelegate* delegate_ = nullptr;
  QStackedWidget* listArea_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* messageIcon_ = nullptr;
  QLabel* message_ = nullptr;
  l10n::LiveText messageText_;
  l10n::LiveText errorText_;
  QLabel* title_ = nullptr;
  QLabel* createLabel_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* create_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QToolButton* close_ = nullptr;
  QWidget* busyRing_ = nullptr;
};

// None at once without a dialog when both lists are empty; otherwise the dialog's result.
QCoro::Task<std::optional<AddToPlaylistResult>> showAddToPlaylistDialog(QWidget* context, QList<qint64> downloadIds,
                                                                        QStringList mediaItemIds,
                                                                        AddToPlaylistServices services);

}  // namespace app::downloads
