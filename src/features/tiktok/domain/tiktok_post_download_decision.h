#pragma once

// What a TikTok post met while browsing downloads: the outputs of the saved profile, or in manual
// mode the ones the post dialog chooses for this post, each as one quality of a configuration that
// carries the options' save location. The starts belong to the caller (with the options, so that
// a post with several outputs can be filed into a folder of its own).

#include "core/l10n/language_change.h"
#include "core/utils/task_forward.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::downloads {
struct DownloadConfig;
struct Quality;
struct VideoInfo;
}  // namespace app::downloads

namespace app::executions {
struct TikTokDownloadOptions;
}

namespace app::tiktok {

struct TikTokPostDownloadPorts {
  // The active preset asks for every download's options.
  std::function<bool()> manualMode;
  // The saved download profile.
  std::function<executions::TikTokDownloadOptions()> profile;
  // The post dialog for one post, starting from the profile; none: dismissed.
  std::function<QCoro::Task<std::optional<executions::TikTokDownloadOptions>>(
      QString link, executions::TikTokDownloadOptions initial)>
      choosePostOutputs;
  // Every output of the configuration in turn; true when at least one started.
  std::function<QCoro::Task<bool>(downloads::VideoInfo info, downloads::DownloadConfig config,
                                  executions::TikTokDownloadOptions options)>
      startOutputs;
  std::function<void(l10n::LiveText text)> warn;
  // False once the screen asking is gone: nothing more is shown or started.
  std::function<bool()> canContinue;
};

// True when at least one output started.
QCoro::Task<bool> decideTikTokPostDownload(downloads::VideoInfo info, TikTokPostDownloadPorts ports);

// The configuration of a post's outputs: the qualities in order, the recommended intent, the
// options' save location, nothing else chosen.
downloads::DownloadConfig tiktokPostDownloadConfig(const QList<downloads::Quality>& outputs,
                                                   const executions::TikTokDownloadOptions& options);

}  // namespace app::tiktok
