#pragma once

// The TikTok download profile new TikTok downloads start from. For the library brand its save
// location is always the current download destination (none while that is unknown), so the state
// is rebuilt from the stored profile whenever the destination changes.

#include "core/utils/task_forward.h"
#include "features/executions/public/domain/tiktok_download_options.h"

#include <QtCore/QObject>

#include <memory>
#include <optional>

namespace app::tiktok {

class TikTokDownloadProfileRepository;

class TikTokDownloadProfileNotifier final : public QObject {
  Q_OBJECT

 public:
  explicit TikTokDownloadProfileNotifier(std::shared_ptr<TikTokDownloadProfileRepository> repository,
                                         QObject* parent = nullptr);
  Q_DISABLE_COPY_MOVE(TikTokDownloadProfileNotifier)

  const executions::TikTokDownloadOptions& state() const { return state_; }
  const std::shared_ptr<TikTokDownloadProfileRepository>& repository() const { return repository_; }

  // Saves, then takes the options as the state; a failed save leaves the state as it was.
  QCoro::Task<core::Result<void>> apply(executions::TikTokDownloadOptions options);
  // The stored profile again with `saveLocation` in place of its own.
  void rebuildWithSaveLocation(std::optional<QString> saveLocation);

 Q_SIGNALS:
  void changed();

 private:
  void setState(executions::TikTokDownloadOptions options);

  std::shared_ptr<TikTokDownloadProfileRepository> repository_;
  executions::TikTokDownloadOptions state_;
};

}  // namespace app::tiktok
