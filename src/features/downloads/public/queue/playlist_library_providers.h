#pragma once

// The container entries behind the playlist view: the user's playlists (read again whenever their
// tables change), their memberships (read again on every change of the user playlists),
// the playlist library built from those and the downloads notifier's session and list, and the key
// of the library item open in the download manager.

// moc reads declarations only; the standard library headers behind these are beyond its parser.
#ifndef Q_MOC_RUN
#include "core/errors/result.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/queue/playlist_library.h"
#endif

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>

#include <memory>
#include <optional>

namespace app::database {
class WatchedQuery;
}

namespace app::downloads {

class DownloadRowRepository;
class DownloadsNotifier;

// Loading until the first read answers; then the latest read's list or its failure.
class UserPlaylistsProvider final : public QObject {
  Q_OBJECT

public:
  using Value = core::Result<QList<UserPlaylistSummary>>;

  UserPlaylistsProvider(std::shared_ptr<DownloadRowRepository> repository, std::shared_ptr<DownloadsNotifier> notifier,
                        QObject* parent = nullptr);
  ~UserPlaylistsProvider() override;
  Q_DISABLE_COPY_MOVE(UserPlaylistsProvider)

  // Reads now, and again after every change of the playlists' tables (cascades from deleted
  // downloads included); the downloads state's changes read again only after a failed read.
  void start();
  // Reads again now (after a write that changed the playlists but not the downloads state).
  void refresh() { read(); }
  // None while loading.
  const std::optional<Value>& latest() const { return latest_; }
  // The list when the last read succeeded; empty while loading or after a failure.
  QList<UserPlaylistSummary> valueOrEmpty() const;
  // The number of the newest read started (refresh() starts one).
  quint64 readGeneration() const { return readGeneration_; }
  // The number of the newest read that answered: a reader that must not show an older list waits
  // until it reaches the read it started.
  quint64 answeredGeneration() const { return answeredGeneration_; }

Q_SIGNALS:
  void changed();

private:
  void read();

  std::shared_ptr<DownloadRowRepository> repository_;
  QPointer<DownloadsNotifier> notifier_;
  std::optional<Value> latest_;
  std::unique_ptr<database::WatchedQuery> changes_;
  // Only the newest read may answer: an older one finishing late is dropped.
  quint64 readGeneration_ = 0;
  quint64 answeredGeneration_ = 0;
  bool started_ = false;
};

// The memberships of downloads in user playlists; a failed read counts as none.
class UserPlaylistMembershipsProvider final : public QObject {
  Q_OBJECT

public:
  UserPlaylistMembershipsProvider(std::shared_ptr<DownloadRowRepository> repository, QObject* parent = nullptr);
  ~UserPlaylistMembershipsProvider() override;
  Q_DISABLE_COPY_MOVE(UserPlaylistMembershipsProvider)

  // Reads now and after every change signal of the repository's user playlists.
  void start();
  // Reads again now, without waiting for the change signal.
  void refresh() { read(); }
  // None before the first read answered.
  const std::optional<QList<UserPlaylistMembership>>& latest() const { return latest_; }

Q_SIGNALS:
  void emitted(const QList<app::downloads::UserPlaylistMembership>& memberships);

private:
  void read();

  std::shared_ptr<DownloadRowRepository> repository_;
  std::unique_ptr<database::WatchedQuery> changes_;
  std::optional<QList<UserPlaylistMembership>> latest_;
  quint64 readGeneration_ = 0;
  bool started_ = false;
};

// The playlist view's list. Rebuilt when the session or the download list of the notifier's
// state changes (not for the state's other fields), and on every answer of the two providers;
// either provider without a value counts as an empty list.
class PlaylistLibraryProvider final : public QObject {
  Q_OBJECT

public:
  PlaylistLibraryProvider(std::shared_ptr<DownloadsNotifier> notifier,
                          std::shared_ptr<UserPlaylistMembershipsProvider> memberships,
                          std::shared_ptr<UserPlaylistsProvider> userPlaylists, QObject* parent = nullptr);
  ~PlaylistLibraryProvider() override;
  Q_DISABLE_COPY_MOVE(PlaylistLibraryProvider)

  const QList<PlaylistLibraryItem>& items() const { return items_; }

Q_SIGNALS:
  void changed();

private:
  void onNotifierChanged();
  void rebuild();

  QPointer<DownloadsNotifier> notifier_;
  std::shared_ptr<UserPlaylistMembershipsProvider> memberships_;
  std::shared_ptr<UserPlaylistsProvider> userPlaylists_;
  std::optional<PlaylistSession> lastSession_;
  QList<DownloadEntity> lastDownloads_;
  QList<PlaylistLibraryItem> items_;
};

// The key of the library item open in the download manager ("user:" and an id, ...); none while
// the downloads themselves are shown.
class ActivePlaylistContextProvider final : public QObject {
  Q_OBJECT

public:
  explicit ActivePlaylistContextProvider(QObject* parent = nullptr) : QObject(parent) {}
  Q_DISABLE_COPY_MOVE(ActivePlaylistContextProvider)

  const std::optional<QString>& value() const { return value_; }
  void set(std::optional<QString> key);

Q_SIGNALS:
  void changed();

private:
  std::optional<QString> value_;
};

}  // namespace app::downloads
