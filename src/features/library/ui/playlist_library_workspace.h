#pragma once

// The library screen's playlists mode: what the user has open and selected, and every change to
// user playlists (create, rename, delete, add media, remove, reorder at the shown revision) and
// playback (the whole playlist read for the queue). Reading is the controllers' job; after each
// change of its own the workspace asks them to load again. Each operation stops quietly when the
// workspace goes while it waits.

#include "core/errors/exception.h"
#include "core/utils/task_forward.h"
#include "features/library/ui/playlist_controllers.h"
#include "features/library/ui/playlist_library_views.h"

#include <QtCore/QPointer>
#include <QtCore/QStringList>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <memory>
#include <optional>

class QLineEdit;
class QPushButton;
class QStackedLayout;
class QTimer;

namespace app::downloads {
struct DownloadEntity;
}

namespace app::library {

struct LibraryCommandPorts;
class PlaylistDetailView;
class PlaylistOverviewView;
class PlaylistThumbnails;

// A playlist's name: Save or Enter with a blank field leaves the dialog open.
class PlaylistNameDialog final : public QDialog {
  Q_OBJECT

 public:
  PlaylistNameDialog(QString titleKey, QString initialValue, QWidget* parent);
  QLineEdit* field() const { return field_; }
  QPushButton* saveButton() const { return save_; }
  const std::optional<QString>& result() const { return result_; }
  void submitName();

 private:
  QLineEdit* field_ = nullptr;
  QPushButton* save_ = nullptr;
  std::optional<QString> result_;
};

// The workspace's views: the overview stays, a detail view is made for each playlist opened.
struct PlaylistWorkspaceViews {
  PlaylistThumbnails* thumbnails = nullptr;
  QStackedLayout* stack = nullptr;
  PlaylistOverviewView* overview = nullptr;
  QPointer<PlaylistDetailView> detail;
};

// What the user has open and picked.
struct PlaylistWorkspacePicks {
  std::optional<PlaylistOverviewItem> open;
  QStringList selection;
  bool grid = false;
};

// One timer serves both filter fields: which field the pending search came from and its text.
struct PlaylistSearchDebounce {
  QTimer* timer = nullptr;
  bool detail = false;
  QString text;
};

class PlaylistLibraryWorkspace final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kQueuePage = 500;

  struct Dependencies {
    database::AppDatabase* database = nullptr;
    std::shared_ptr<const LibraryCommandPorts> ports;
    int searchDebounceMs = 250;
  };

  PlaylistLibraryWorkspace(Dependencies dependencies, QWidget* parent = nullptr);
  ~PlaylistLibraryWorkspace() override;

  const std::optional<PlaylistOverviewItem>& openedPlaylist() const { return picks_.open; }
  const QStringList& selection() const { return picks_.selection; }
  bool gridView() const { return picks_.grid; }
  PlaylistOverviewController* overviewController() const { return overview_; }
  // None while the overview shows.
  PlaylistDetailController* detailController() const { return detail_; }
  PlaylistOverviewView* overviewView() const { return views_.overview; }
  // The platform's text scale, which widens the overview's filter field.
  void setTextScale(double scale);
  PlaylistDetailView* detailView() const { return views_.detail; }

  void openPlaylist(const PlaylistOverviewItem& item);
  void backToOverview();
  void toggleDetailSelection(const PlaylistDetailItem& item);
  void clearSelection();
  void setGridView(bool grid);
  // Debounced; one timer serves both fields.
  void overviewSearchChanged(const QString& text);
  void detailSearchChanged(const QString& text);

  QCoro::Task<void> createPlaylist();
  QCoro::Task<void> renamePlaylist(PlaylistOverviewItem item);
  QCoro::Task<void> deletePlaylist(PlaylistOverviewItem item);
  QCoro::Task<void> addMedia(PlaylistOverviewItem item);
  QCoro::Task<void> removeItems(PlaylistOverviewItem playlist, QList<PlaylistDetailItem> items);
  QCoro::Task<void> reorderItems(PlaylistOverviewItem playlist, QList<PlaylistDetailItem> items, int oldIndex,
                                 int newIndex);
  QCoro::Task<void> playPlaylist(PlaylistOverviewItem item);
  QCoro::Task<void> playItem(PlaylistOverviewItem playlist, PlaylistDetailItem item);
  // Every playable item's download, in playlist order, read in pages of 500.
  QCoro::Task<QList<downloads::DownloadEntity>> loadPlaylistQueue(QString playlistId);
  QCoro::Task<void> refreshPlaylist(QString playlistId);

 Q_SIGNALS:
  // After every operation started from the views, however it ended.
  void operationFinished(const QString& operation);

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void run(const QString& operation, QCoro::Task<void> task);
  void sync();

  Dependencies deps_;
  PlaylistViewCallbacks callbacks_;
  PlaylistOverviewController* overview_ = nullptr;
  PlaylistDetailController* detail_ = nullptr;
  PlaylistWorkspaceViews views_;
  PlaylistWorkspacePicks picks_;
  PlaylistSearchDebounce search_;
};

}  // namespace app::library
