#pragma once

// What a download of a captured link would produce, per platform, for the popup: the format and
// quality from the active preset or the saved platform choice, the codecs, and where it goes.

#include "features/capture/domain/popup_protocol.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace app::settings {
struct ActivePresetState;
struct PlatformQualityPreference;
}  // namespace app::settings

namespace app::intake {
struct PresetDisplayDefaults;
}

namespace app::capture {

struct CaptureOutputLabels {
  QString maximum;
  QString best;
  QString bestAvailable;
  QString automatic;
  QString audioOnly;
  QString manual;
  QString askSubtitle;
  QString chooseQuality;
  QString subtitles;
  QString hdVideo;
  QString sdVideo;
  QString watermarkedVideo;
  QString mp3Audio;
  QString photos;

  // From the text catalogue in the current language.
  static CaptureOutputLabels localized();
};

// The outputs a TikTok download produces and where they go.
struct TikTokDownloadOptions {
  bool hdVideo = false;
  bool sdVideo = false;
  bool watermarkedVideo = false;
  bool mp3Audio = false;
  bool photos = false;
  std::optional<QString> saveLocation;
  bool operator==(const TikTokDownloadOptions&) const = default;
};

// The saved TikTok download profile; none where no profile is kept.
class TikTokDownloadProfileSource {
 public:
  virtual ~TikTokDownloadProfileSource() = default;
  virtual std::optional<TikTokDownloadOptions> profile() const = 0;
};

class NoTikTokDownloadProfile final : public TikTokDownloadProfileSource {
 public:
  std::optional<TikTokDownloadOptions> profile() const override { return std::nullopt; }
};

// Without a TikTok profile there is no TikTok line: the popup then shows the line the other
// rules give for TikTok links.
CaptureOutputSummary buildCaptureOutputSummary(const settings::ActivePresetState& state,
                                               const intake::PresetDisplayDefaults& defaults,
                                               const QString& downloadPath, const CaptureOutputLabels& labels,
                                               const std::optional<QString>& collectionLabel,
                                               const QList<settings::PlatformQualityPreference>& platformPreferences,
                                               const std::optional<TikTokDownloadOptions>& tiktok);

}  // namespace app::capture
