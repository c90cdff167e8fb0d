#pragma once

// The container's TikTok entries: the saved download profile (its repository over the preference
// store and the state holder built from it) and the author searches of TikTok (over TikWM) and
// Instagram (no network). A search notifier lives while someone holds it: the next call after the
// last holder let go makes a new one.

#include "core/utils/task_forward.h"

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace app::core {
template <typename T>
class Result;
}  // namespace app::core

namespace app::preferences {
class PreferenceStore;
}

namespace app::tiktok {

class InstagramAuthorSearchDataSource;
class InstagramAuthorSearchNotifier;
class TikTokAuthorSearchDataSource;
class TikTokAuthorSearchNotifier;
class TikTokDownloadProfileNotifier;
class TikTokDownloadProfileRepository;

class TikTokProviders final : public QObject {
  Q_OBJECT

 public:
  struct Dependencies {
    // May be null: the profile is then volatile.
    std::shared_ptr<preferences::PreferenceStore> preferences;
    // The library brand: the profile's save location follows the download destination.
    bool saveLocationFollowsDestination = false;
    // The current download destination; only read when the save location follows it.
    std::function<QCoro::Task<core::Result<QString>>()> downloadDestination;
    // The manager TikWM requests go through; none: the shared client's.
    QNetworkAccessManager* network = nullptr;
  };

  explicit TikTokProviders(Dependencies dependencies, QObject* parent = nullptr);
  ~TikTokProviders() override;
  Q_DISABLE_COPY_MOVE(TikTokProviders)

  std::shared_ptr<TikTokDownloadProfileRepository> tiktokDownloadProfileRepositoryProvider();
  std::shared_ptr<TikTokDownloadProfileNotifier> tiktokDownloadProfileProvider();
  // The download destination changed: the library brand rebuilds the profile with it.
  void downloadDestinationChanged();
  // Reads the destination and rebuilds the profile with it, unless a newer change came meanwhile;
  // none (nothing known yet) while it fails. Does nothing for the other brands.
  QCoro::Task<void> reloadSaveLocationFromDestination();

  std::shared_ptr<TikTokAuthorSearchDataSource> tiktokAuthorSearchDataSourceProvider();
  std::shared_ptr<TikTokAuthorSearchNotifier> tiktokAuthorSearchProvider();
  std::shared_ptr<InstagramAuthorSearchDataSource> instagramAuthorSearchDataSourceProvider();
  std::shared_ptr<InstagramAuthorSearchNotifier> instagramAuthorSearchProvider();

 private:
  Dependencies deps_;
  std::shared_ptr<TikTokDownloadProfileRepository> repository_;
  std::shared_ptr<TikTokDownloadProfileNotifier> profile_;
  quint64 destinationGeneration_ = 0;
  std::optional<QString> lastDestination_;
  std::shared_ptr<TikTokAuthorSearchDataSource> tiktokSearchSource_;
  std::weak_ptr<TikTokAuthorSearchNotifier> tiktokSearch_;
  std::shared_ptr<InstagramAuthorSearchDataSource> instagramSearchSource_;
  std::weak_ptr<InstagramAuthorSearchNotifier> instagramSearch_;
};

}  // namespace app::tiktok
