#pragma once

// The plan a stored download starts with when the queue or a retry starts it without a new
// analysis. A row made by this app carries its plan; that plan is kept as it is and only gets a
// fresh cookie file. Rows without one get a plan rebuilt from what the row tells (engine, file
// name, quality label), the active preset and the settings. A stored plan this version cannot
// read is refused rather than guessed.

#include "core/errors/result.h"
#include "core/utils/task_forward.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/records/download_entity.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace app::downloads {

struct BuiltRetryPlan {
  enum class Outcome {
    plan,          // start with `plan`
    noPlan,        // an engine without plans: the repository starts without one
    incompatible,  // the stored plan cannot be read: the row must be failed, never guessed
    cookieRefreshTimedOut,  // the browser's cookies could not be read in time: the row waits
  };
  Outcome outcome = Outcome::noPlan;
  std::optional<RetryDownloadPlan> plan;
  // The time-out, for cookieRefreshTimedOut.
  core::ExceptionPtr error;
};

class RetryPlanBuilder final {
public:
  struct Sources {
    std::function<settings::SettingsState()> settings;
    // The active preset's working preset; none when there is none or it cannot be read.
    std::function<std::optional<settings::FormatPresetExtended>()> workingPreset;
    // A fresh cookie lease for the link, kept for the download; none without cookies; a failure
    // holding WebViewCookieSnapshotTimeoutException when the browser did not answer in time.
    std::function<QCoro::Task<core::Result<std::optional<QString>>>(QString url, qint64 downloadId)> freshCookiesFile;
    // The browser name for the tools' cookies-from-browser option; none when unchosen.
    std::function<std::optional<QString>()> cookiesFromBrowser;
    // The next proxy of the rotation; none when there is no list.
    std::function<std::optional<QString>()> nextProxy;
  };

  explicit RetryPlanBuilder(Sources sources);

  QCoro::Task<BuiltRetryPlan> build(DownloadEntity row) const;

  static bool isAudioOnlyDownload(const DownloadEntity& row);
  static std::optional<QString> audioFormatFromFilename(const QString& name);
  static std::optional<QString> audioFormatFromQualityLabel(const QString& label);
  static std::optional<qint64> audioBitrateFromText(const QString& text);
  static QString resolveAudioFormat(const QString& filename, const QString& qualityLabel,
                                    settings::AudioCodecPreference preference);
  static std::optional<qint64> resolveAudioBitrateKbps(const QString& filename, const QString& qualityLabel);
  // The language part of a subtitle file name ("Clip.pt-BR.srt" -> "pt-BR"); "en" when none.
  static QString subtitleLanguageForFilename(const QString& filename);

private:
  Sources sources_;
};

}  // namespace app::downloads
