#pragma once

// The download manager's playlist operations: create, rename, delete, add, move, remove, play and
// the group dialog of an item. Each asks what it needs, stores through the repository, reads the
// user playlists again and says how it went in a snack bar over the region.

#include "core/l10n/language_change.h"
#include "core/utils/task_forward.h"
#include "features/download_views/manager/manager_sources.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace app::download_views::manager {

class DownloadManagerNavigation;

class ManagerPlaylistActions final : public QObject {
  Q_OBJECT

 public:
  // The dialogs and snack bars show over `region`.
  ManagerPlaylistActions(const DownloadManagerSources& sources, DownloadManagerNavigation& navigation, QWidget* region);
  Q_DISABLE_COPY_MOVE(ManagerPlaylistActions)

  // The list whose actions open the player.
  void setList(DownloadsList* list) { list_ = list; }

  QCoro::Task<void> createPlaylist();
  QCoro::Task<void> renamePlaylist(downloads::PlaylistLibraryItem playlist);
  QCoro::Task<void> deletePlaylist(downloads::PlaylistLibraryItem playlist);
  QCoro::Task<void> addDownloadsToPlaylist(downloads::PlaylistLibraryItem playlist);
  QCoro::Task<void> movePlaylistItem(downloads::PlaylistLibraryItem playlist, downloads::DownloadEntity download, int offset);
  QCoro::Task<void> removeFromPlaylist(downloads::PlaylistLibraryItem playlist, downloads::DownloadEntity download);
  // Hands the playable downloads to the playback queue and opens the first; false when none.
  bool playPlaylist(const downloads::PlaylistLibraryItem& playlist);
  void openPlaylistByKey(const QString& key);
  // The group dialog of an item; completes when it closed.
  QCoro::Task<void> showPlaylistGroupDialog(downloads::PlaylistLibraryItem item);

  // Asks for a playlist name; replaceable so that tests can answer it. None: cancelled.
  using NameAsker = std::function<QCoro::Task<std::optional<QString>>(QWidget* context, l10n::LiveText title,
                                                                      l10n::LiveText confirm, QString initial)>;
  void setNameAsker(NameAsker asker) { askName_ = std::move(asker); }
  // The texts are read again at each language change while the question is up.
  using Confirmer = std::function<QCoro::Task<bool>(QWidget* context, l10n::LiveText title, l10n::LiveText message,
                                                    l10n::LiveText confirm)>;
  void setConfirmer(Confirmer confirm) { confirm_ = std::move(confirm); }
  // The last snack text, for tests.
  const QString& lastMessage() const { return lastMessage_; }

  // A playlist just created: kept open until the user playlists were read again, so that it is not
  // dropped as unresolved before the library could list it.
  const std::optional<QString>& awaitingCreatedKey() const { return awaitingCreatedKey_; }
  void forgetCreatedKey() { awaitingCreatedKey_.reset(); }

 Q_SIGNALS:
  // A snack was shown (error: true for an error).
  void messageShown(const QString& text, bool error);

 private:
  void showMessage(const QString& text, bool error);
  void refreshUserPlaylistProviders();

  const DownloadManagerSources& sources_;
  DownloadManagerNavigation& navigation_;
  QWidget* region_;
  QPointer<DownloadsList> list_;
  NameAsker askName_;
  Confirmer confirm_;
  QString lastMessage_;
  std::optional<QString> awaitingCreatedKey_;
};

}  // namespace app::download_views::manager
