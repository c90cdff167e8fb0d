#pragma once

// What the home road's tests share: a recording stand-in for the two start entry points and a
// scripted quick download sheet.

#include "features/download_views/options/download_start_result.h"
#include "features/downloads/domain/download_config.h"
#include "features/downloads/records/video_info.h"
#include "features/home/road/download_decision.h"
#include "features/home/road/home_download_starts.h"
#include "features/settings/domain/settings_state.h"

#include <QCoro/QCoroTask>
#include <QtCore/QList>

#include <functional>
#include <optional>

namespace app::home::road_testing {

class RecordingStarts final : public HomeDownloadStarts {
 public:
  struct QualityStart {
    downloads::VideoInfo info;
    downloads::Quality quality;
    std::optional<downloads::DownloadConfig> config;
    std::optional<QString> basePath;
  };

  QCoro::Task<downloads::DownloadStartResult> startDownloadWithQuality(
      downloads::VideoInfo info, downloads::Quality quality, std::optional<downloads::DownloadConfig> config,
      core::ProxyRouteSnapshot, settings::SettingsState, QualityStartOptions options) override {
    qualityStarts.append({info, quality, config, options.basePathOverride});
    if (answer.started && onStart) onStart(info);
    co_return answer;
  }

  QCoro::Task<bool> startDownloadWithConfig(downloads::VideoInfo info, downloads::DownloadConfig config,
                                            core::ProxyRouteSnapshot, std::optional<settings::SettingsState>,
                                            ConfigStartOptions options) override {
    configStarts.append({info, config});
    configOptions.append(options);
    if (answer.started && onStart) onStart(info);
    if (reportsEachOutput && options.onResult) options.onResult(answer);
    co_return answer.started;
  }

  // A configuration's start tells its result-per-output callback `answer` (once for the run).
  bool reportsEachOutput = false;
  // Called for every start that starts (tests add the download's row).
  std::function<void(const downloads::VideoInfo&)> onStart;

  qsizetype total() const { return qualityStarts.size() + configStarts.size(); }

  downloads::DownloadStartResult answer = downloads::DownloadStartResult::startedWith(1);
  QList<QualityStart> qualityStarts;
  QList<std::pair<downloads::VideoInfo, downloads::DownloadConfig>> configStarts;
  QList<ConfigStartOptions> configOptions;
};

// The quick download sheet: answers `choice` (none: the user closed it) and counts its openings.
struct ScriptedSheet {
  int opened = 0;
  std::optional<downloads::DownloadConfig> choice;

  auto function() {
    return [this](downloads::VideoInfo, core::VideoPlatform) -> QCoro::Task<std::optional<downloads::DownloadConfig>> {
      ++opened;
      co_return choice;
    };
  }
};

inline downloads::Quality roadQuality(const QString& text, downloads::MediaType type = downloads::MediaType::video) {
  downloads::Quality quality;
  quality.qualityText = text;
  quality.encryptedUrl = QStringLiteral("ytdlp:best:") + text;
  quality.mediaType = type;
  return quality;
}

}  // namespace app::home::road_testing
