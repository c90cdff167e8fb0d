#pragma once

// The saved TikTok download profile in the preference store: the options JSON (without a preset)
// under one text key. Anything unreadable there reads as the default options, and nothing is
// rewritten until the user applies; without a store the profile lives only in memory.

#include "core/utils/task_forward.h"
#include "features/executions/public/domain/tiktok_download_options.h"

#include <memory>

namespace app::preferences {
class PreferenceStore;
}

namespace app::tiktok {

inline constexpr char kTikTokDownloadProfileKey[] = "settings_tiktok_download_profile_v2";

class TikTokDownloadProfileRepository final {
 public:
  // `preferences` may be null.
  explicit TikTokDownloadProfileRepository(std::shared_ptr<preferences::PreferenceStore> preferences);

  executions::TikTokDownloadOptions load() const;
  // Fails when the store did not take the write; without a store it does nothing.
  QCoro::Task<core::Result<void>> save(executions::TikTokDownloadOptions options) const;

 private:
  std::shared_ptr<preferences::PreferenceStore> preferences_;
};

}  // namespace app::tiktok
