/*
 * Keeps the playlist list up to date for its readers. Two providers read the user playlists and
 * their memberships from the repository, again whenever the repository's watch reports a change,
 * and signal each accepted answer. The library provider listens to both and to the downloads
 * notifier, and rebuilds all its items from the latest values of the three. Reads run as detached
 * coroutines, so a generation number decides which answer counts, and a guarded pointer covers a
 * provider destroyed in the meantime.
 */
#include "features/downloads/public/queue/playlist_library_providers.h"

#include "core/database/watched_query.h"
#include "core/logging/app_logger.h"
#include "features/downloads/public/data/download_repository.h"
#include "features/downloads/public/queue/downloads_notifier.h"

#include <QCoro/QCoroTask>

namespace app::downloads {
namespace {

// The repository answers failures as values; anything else that escapes is logged here, never
// let into the event loop.
template <typename Work>
QCoro::Task<> playlistProvidersRunDetached(Work work, QString what) {
  // The work is a by-value parameter and so lives in this coroutine's frame. A lambda coroutine
  // reads its captures from the lambda object, which therefore has to outlast its suspensions.
  try {
    co_await work();
  } catch (const std::exception& error) {
    core::appLogger.error(QStringLiteral("%1 failed: %2").arg(what, QString::fromUtf8(error.what())));
  } catch (...) {
    core::appLogger.error(QStringLiteral("%1 failed").arg(what));
  }
}

}  // namespace

// ---- user playlists ----

UserPlaylistsProvider::UserPlaylistsProvider(std::shared_ptr<DownloadRowRepository> repository,
                                             std::shared_ptr<DownloadsNotifier> notifier, QObject* parent)
    : QObject(parent), repository_(std::move(repository)), notifier_(notifier.get()) {}

UserPlaylistsProvider::~UserPlaylistsProvider() = default;

void UserPlaylistsProvider::start() {
  // A second start would connect the signals again and make each change trigger several reads.
  if (started_) return;
  started_ = true;
  // A summary is a playlist's title and number of entries: the downloads' own changes (a running
  // download's every step) leave them as they are, and a deleted download reaches the entries'
  // table through its cascade. The downloads state only retries a failed read.
  if (notifier_) {
    connect(notifier_.data(), &DownloadsNotifier::changed, this, [this] {
      // Once a read has succeeded, changes of the downloads state cause no further reads here.
      if (latest_ && latest_->isFailure()) read();
    });
  }
  read();
  changes_ = repository_->watchUserPlaylistChanges();
  // Without a watch the provider still has its first read, but no change of the tables triggers
  // another.
  if (!changes_) return;
  // Connected before the watch starts, so that an emission made while starting is not lost.
  connect(changes_.get(), &database::WatchedQuery::emitted, this, &UserPlaylistsProvider::read);
  changes_->start();
}

QList<UserPlaylistSummary> UserPlaylistsProvider::valueOrEmpty() const {
  // Callers get the same empty list before the first answer, after a failed read and when there
  // are no playlists.
  if (!latest_ || latest_->isFailure()) return {};
  return latest_->dataOrThrow();
}

void UserPlaylistsProvider::read() {
  // Each read takes a new number. If read 2 starts while read 1 is still waiting, read 1 finds the
  // number changed and drops its answer, so an older result cannot overwrite a newer one.
  const quint64 generation = ++readGeneration_;
  // The coroutine may resume after the provider is gone, so it captures this guarded pointer and
  // its own share of the repository instead of the provider itself.
  QPointer<UserPlaylistsProvider> self(this);
  std::shared_ptr<DownloadRowRepository> repository = repository_;
  playlistProvidersRunDetached(
      [self, repository, generation]() -> QCoro::Task<> {
        Value read = co_await repository->getUserPlaylists();
        // The pointer test must come first, since the generation is read through it.
        if (!self || generation != self->readGeneration_) co_return;
        if (read.isFailure()) {
          core::appLogger.warning(QStringLiteral("Reading user playlists failed"), read.exceptionOrNull());
        }
        // A failure is stored too: it is what the retry on a downloads change looks for. The value
        // is in place before the signal, because listeners read it back from the provider.
        self->latest_ = std::move(read);
        self->answeredGeneration_ = generation;
        Q_EMIT self->changed();
      },
      QStringLiteral("Reading user playlists"));
}

// ---- memberships ----

UserPlaylistMembershipsProvider::UserPlaylistMembershipsProvider(std::shared_ptr<DownloadRowRepository> repository,
                                                                 QObject* parent)
    : QObject(parent), repository_(std::move(repository)) {}

UserPlaylistMembershipsProvider::~UserPlaylistMembershipsProvider() = default;

void UserPlaylistMembershipsProvider::start() {
  if (started_) return;
  started_ = true;
  read();
  changes_ = repository_->watchUserPlaylistChanges();
  if (!changes_) return;
  connect(changes_.get(), &database::WatchedQuery::emitted, this, &UserPlaylistMembershipsProvider::read);
  changes_->start();
}

void UserPlaylistMembershipsProvider::read() {
  const quint64 generation = ++readGeneration_;
  QPointer<UserPlaylistMembershipsProvider> self(this);
  std::shared_ptr<DownloadRowRepository> repository = repository_;
  playlistProvidersRunDetached(
      [self, repository, generation]() -> QCoro::Task<> {
        core::Result<QList<UserPlaylistMembership>> read = co_await repository->getUserPlaylistMemberships();
        // As with the playlists, an answer is dropped if the provider is gone or a newer read has
        // begun.
        if (!self || generation != self->readGeneration_) co_return;
        // Stays empty when the read fails, so a failure is published as a list without memberships
        // and replaces the one before.
        QList<UserPlaylistMembership> memberships;
        if (read.isFailure()) {
          core::appLogger.warning(QStringLiteral("Reading user playlist memberships failed"), read.exceptionOrNull());
        } else {
          memberships = read.dataOrThrow();
        }
        // Stored before the signal: the library's rebuild takes the list from the provider and not
        // from the signal's argument.
        self->latest_ = memberships;
        Q_EMIT self->emitted(memberships);
      },
      QStringLiteral("Reading user playlist memberships"));
}

// ---- library ----

PlaylistLibraryProvider::PlaylistLibraryProvider(std::shared_ptr<DownloadsNotifier> notifier,
                                                 std::shared_ptr<UserPlaylistMembershipsProvider> memberships,
                                                 std::shared_ptr<UserPlaylistsProvider> userPlaylists, QObject* parent)
    : QObject(parent),
      notifier_(notifier.get()),
      memberships_(std::move(memberships)),
      userPlaylists_(std::move(userPlaylists)) {
  if (notifier_) {
    // Session and downloads are copied before the first rebuild, which works from these copies,
    // and they are the baseline for later comparisons.
    lastSession_ = notifier_->state().activePlaylist;
    lastDownloads_ = notifier_->state().downloads;
    connect(notifier_.data(), &DownloadsNotifier::changed, this, &PlaylistLibraryProvider::onNotifierChanged);
  }
  if (memberships_) {
    connect(memberships_.get(), &UserPlaylistMembershipsProvider::emitted, this, &PlaylistLibraryProvider::rebuild);
  }
  if (userPlaylists_) {
    connect(userPlaylists_.get(), &UserPlaylistsProvider::changed, this, &PlaylistLibraryProvider::rebuild);
  }
  // Fills the items from whatever the sources hold by now. The two playlist providers are not
  // started here, and the signal of this first rebuild comes before anyone can connect, so a new
  // reader should take the current items first.
  rebuild();
}

PlaylistLibraryProvider::~PlaylistLibraryProvider() = default;

void PlaylistLibraryProvider::onNotifierChanged() {
  if (!notifier_) return;
  const DownloadsState& state = notifier_->state();
  // Errors, missing-file flags and slot waits do not change the library.
  if (state.activePlaylist == lastSession_ && state.downloads == lastDownloads_) return;
  // Both copies have to be renewed before the rebuild, which reads them and not the notifier.
  lastSession_ = state.activePlaylist;
  lastDownloads_ = state.downloads;
  rebuild();
}

void PlaylistLibraryProvider::rebuild() {
  QList<UserPlaylistMembership> memberships;
  // Until the first membership answer arrives the list is built without memberships; the
  // provider's signal then brings a rebuild.
  if (memberships_ && memberships_->latest()) memberships = *memberships_->latest();
  const QList<UserPlaylistSummary> userPlaylists = userPlaylists_ ? userPlaylists_->valueOrEmpty() : QList<UserPlaylistSummary>{};
  // All items are built anew and replaced before the signal, so listeners see the complete new
  // list.
  items_ = buildPlaylistLibraryItems(lastSession_, lastDownloads_, memberships, userPlaylists);
  Q_EMIT changed();
}

// ---- open item ----

void ActivePlaylistContextProvider::set(std::optional<QString> key) {
  // Setting the same key again, or clearing an empty one, sends no signal. The comparison must
  // precede the move, which leaves the argument's content unspecified.
  if (key == value_) return;
  value_ = std::move(key);
  Q_EMIT changed();
}

}  // namespace app::downloads
