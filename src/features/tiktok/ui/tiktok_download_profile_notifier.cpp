/*
 * Holds the current options in memory, loaded from the repository at construction, and emits
 * changed() when a different value replaces them. apply() stores first and then updates the state,
 * while rebuildWithSaveLocation() reloads the stored options and swaps the folder without writing.
 */
#include "features/tiktok/ui/tiktok_download_profile_notifier.h"

#include "core/errors/result.h"
#include "features/tiktok/data/tiktok_download_profile_repository.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>

namespace app::tiktok {

using executions::TikTokDownloadOptions;

TikTokDownloadProfileNotifier::TikTokDownloadProfileNotifier(std::shared_ptr<TikTokDownloadProfileRepository> repository,
                                                             QObject* parent)
    : QObject(parent), repository_(std::move(repository)), state_(repository_->load()) {}

QCoro::Task<core::Result<void>> TikTokDownloadProfileNotifier::apply(TikTokDownloadOptions options) {
  // The notifier may be destroyed while the save is awaited, so afterwards only these locals are
  // relied on; a finished save still answers success.
  const QPointer<TikTokDownloadProfileNotifier> self(this);
  const std::shared_ptr<TikTokDownloadProfileRepository> repository = repository_;
  core::Result<void> saved = co_await repository->save(options);
  if (saved.isFailure()) co_return saved;
  if (self) self->setState(std::move(options));
  co_return core::Result<void>::success();
}

void TikTokDownloadProfileNotifier::rebuildWithSaveLocation(std::optional<QString> saveLocation) {
  TikTokDownloadOptions rebuilt = repository_->load();
  rebuilt.saveLocation = std::move(saveLocation);
  setState(std::move(rebuilt));
}

void TikTokDownloadProfileNotifier::setState(TikTokDownloadOptions options) {
  // Equal options emit nothing, so applying the same values twice signals once at most.
  if (options == state_) return;
  state_ = std::move(options);
  Q_EMIT changed();
}

}  // namespace app::tiktok
