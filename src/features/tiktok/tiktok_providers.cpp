/*
 * Creates the TikTok services on first request and shares them afterwards. The repository, the
 * profile notifier and the search sources stay for the life of this object, while the search
 * notifiers are only remembered weakly and live as long as their holders. If the save location
 * follows the download destination, a detached reload feeds it into the profile, and a generation
 * counter lets the newest reload win.
 */
#include "features/tiktok/tiktok_providers.h"

#include "core/errors/result.h"
#include "core/logging/app_logger.h"
#include "core/utils/detached_task.h"
#include "features/engines/public/tiktok/tikwm_data_source.h"
#include "features/tiktok/public/data/instagram_author_search_data_source.h"
#include "features/tiktok/data/tiktok_author_search_data_source.h"
#include "features/tiktok/data/tiktok_download_profile_repository.h"
#include "features/tiktok/public/ui/instagram_author_search_notifier.h"
#include "features/tiktok/public/ui/tiktok_author_search_notifier.h"
#include "features/tiktok/ui/tiktok_download_profile_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

namespace app::tiktok {

TikTokProviders::TikTokProviders(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {}

TikTokProviders::~TikTokProviders() = default;

std::shared_ptr<TikTokDownloadProfileRepository> TikTokProviders::tiktokDownloadProfileRepositoryProvider() {
  if (!repository_) repository_ = std::make_shared<TikTokDownloadProfileRepository>(deps_.preferences);
  return repository_;
}

std::shared_ptr<TikTokDownloadProfileNotifier> TikTokProviders::tiktokDownloadProfileProvider() {
  if (profile_) return profile_;
  // Must be stored before downloadDestinationChanged() below, which does nothing without a
  // profile. The reload also asks this provider again and then gets the stored one.
  profile_ = std::make_shared<TikTokDownloadProfileNotifier>(tiktokDownloadProfileRepositoryProvider());
  if (deps_.saveLocationFollowsDestination) {
    // Nothing is known of the destination before its first read.
    profile_->rebuildWithSaveLocation(std::nullopt);
    downloadDestinationChanged();
  }
  return profile_;
}

void TikTokProviders::downloadDestinationChanged() {
  // Before the profile exists a change can be ignored, because creating it starts a read of the
  // destination anyway.
  if (!deps_.saveLocationFollowsDestination || !profile_) return;
  core::runDetached(reloadSaveLocationFromDestination(), QStringLiteral("[TikTok]"));
}

QCoro::Task<void> TikTokProviders::reloadSaveLocationFromDestination() {
  if (!deps_.saveLocationFollowsDestination) co_return;
  // Called only to make sure profile_ exists for the last step.
  tiktokDownloadProfileProvider();
  // With reloads 4 and 5 both waiting, 4 finds the counter at 5 when it resumes and leaves the
  // profile alone, whichever finishes first.
  const quint64 generation = ++destinationGeneration_;
  const QPointer<TikTokProviders> self(this);
  std::optional<core::Result<QString>> destination;
  if (deps_.downloadDestination) destination = co_await deps_.downloadDestination();
  // This object may be destroyed during the wait. self is tested first so that the member counter
  // is not read through a dead object.
  if (!self || generation != destinationGeneration_) co_return;
  // A failed read keeps lastDestination_, so the rebuild below uses the last value read
  // successfully, if there was one. Without a downloadDestination function neither branch runs.
  if (destination && destination->isSuccess()) {
    lastDestination_ = destination->dataOrThrow();
  } else if (destination) {
    core::appLogger.warning(QStringLiteral("[TikTok] download destination unavailable for the profile"),
                            destination->exceptionOrNull());
  }
  profile_->rebuildWithSaveLocation(lastDestination_);
}

namespace {

// A notifier held by its screens: disposed when the last holder lets go.
template <typename Notifier>
std::shared_ptr<Notifier> listened(std::unique_ptr<Notifier> made) {
  // dispose() runs at once but deletion waits for the event loop, so the last holder may let go
  // inside a handler of the notifier's own signal.
  return std::shared_ptr<Notifier>(made.release(), [](Notifier* notifier) {
    notifier->dispose();
    notifier->deleteLater();
  });
}

}  // namespace

std::shared_ptr<TikTokAuthorSearchDataSource> TikTokProviders::tiktokAuthorSearchDataSourceProvider() {
  if (tiktokSearchSource_) return tiktokSearchSource_;
  TikTokAuthorSearchDataSource::Options options;
  options.network = deps_.network;
  // The TikWM host is the resolver's endpoint setting, read at every search.
  options.tikwmRoot = [preferences = deps_.preferences] {
    // The closure owns a copy of the preferences pointer and does not capture this, as the shared
    // source can outlive the providers.
    return TikTokAuthorSearchDataSource::siteRootOf(engines::TikwmDataSource::endpointFromPreferences(preferences.get()));
  };
  tiktokSearchSource_ = std::make_shared<TikTokAuthorSearchDataSource>(std::move(options));
  return tiktokSearchSource_;
}

std::shared_ptr<TikTokAuthorSearchNotifier> TikTokProviders::tiktokAuthorSearchProvider() {
  // Screens open at the same time share one notifier. Once the last has let go, lock() gives null
  // and a new one is made with a fresh state, on the same source.
  if (auto live = tiktokSearch_.lock()) return live;
  auto made = listened(std::make_unique<TikTokAuthorSearchNotifier>(tiktokAuthorSearchDataSourceProvider()));
  // The member does not keep the notifier alive; the local pointer does until the caller holds it.
  tiktokSearch_ = made;
  return made;
}

std::shared_ptr<InstagramAuthorSearchDataSource> TikTokProviders::instagramAuthorSearchDataSourceProvider() {
  if (!instagramSearchSource_) instagramSearchSource_ = std::make_shared<InstagramAuthorSearchDataSource>();
  return instagramSearchSource_;
}

std::shared_ptr<InstagramAuthorSearchNotifier> TikTokProviders::instagramAuthorSearchProvider() {
  // Follows the same weak sharing as the TikTok notifier, so the two searches live and end
  // independently.
  if (auto live = instagramSearch_.lock()) return live;
  auto made = listened(std::make_unique<InstagramAuthorSearchNotifier>(instagramAuthorSearchDataSourceProvider()));
  instagramSearch_ = made;
  return made;
}

}  // namespace app::tiktok
