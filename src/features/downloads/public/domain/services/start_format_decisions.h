#pragma once

// What a start decides from the chosen quality before any record exists: the reading of a yt-dlp
// quality key into a format selector, sort order, output container and merge priority; the audio
// format of raw audio; the stored quality label; the live single-file fallback; whether a gallery
// quality can run here and in which audio format; the default gallery quality; and the browser
// whose cookies an analysis of the same link already used.
//
// Quality keys, as the analysis writes them and the start reads them ("engine:kind:args..."):
//   ytdlp:best[:<container>][:split_chapters]   best streams (under the target height)
//   ytdlp:<H>p[<fps>][:split_chapters]           streams of height H ("ytdlp:1080p60")
//   ytdlp:raw:<format selector>                  a format id or selector as it stands
//   ytdlp:audio[:<format>]                       best audio converted to the format (mp3)
//   ytdlp:rawaudio:<format id>:<mp3|m4a>         one audio format kept as it is
//   ytdlp:subtitle:[auto:]<language>             one subtitle track (its own branch)
//   gallerydl:<kind>:...                         gallery-dl qualities

#include "core/utils/task_forward.h"
#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QDateTime>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace app::downloads {

struct Quality;
struct VideoInfo;

// The tool options one yt-dlp quality key stands for. The container notice stays empty: these
// decisions never change the requested container.
struct YtdlpFormatDecision {
  std::optional<QString> formatSelector;
  std::optional<QString> audioFormat;
  std::optional<QString> videoFormat;
  std::optional<QString> sortOrder;
  bool splitChapters = false;
  std::optional<QString> mergeFormatPriority;
  std::optional<QString> containerNotice;

  bool operator==(const YtdlpFormatDecision&) const = default;
  // Nothing was decided: every text absent and no chapter split.
  bool isEmpty() const { return *this == YtdlpFormatDecision{}; }
};

struct StartFormatDecisions final {
  StartFormatDecisions() = delete;

  // The key read as above; a key of one part, an unknown kind or a raw audio format other than
  // mp3 or m4a gives the empty decision.
  static YtdlpFormatDecision parseYtdlpFormat(const QString& qualityKey, settings::AudioCodecPreference audioCodec,
                                              const std::optional<QString>& audioLanguage,
                                              settings::ContainerFormatPreference container,
                                              settings::FpsPreference fps, bool isYouTube,
                                              std::optional<int> targetHeight,
                                              settings::VideoCodecPreference videoCodec);
  // "mp3", "m4a", "opus", "wav" or "flac" (trimmed, lower-cased); nothing for anything else.
  static std::optional<QString> normalizeAudioOutputFormat(const std::optional<QString>& format);
  // The file format an audio-only stream keeps when it is not converted, from its codec.
  static std::optional<QString> inferRawAudioFormat(const Quality& quality);
  // "MP3 · 320kbps" for an audio quality converted at a known rate; else the quality's own label.
  static QString outputQualityLabel(std::optional<qint64> audioBitrateKbps,
                                    const std::optional<QString>& audioOutputFormat, const Quality& quality);
  // A live video also takes the HLS single file, since live sources rarely offer separate streams.
  static std::optional<QString> appendLiveSingleFileFallback(bool isAudio, bool isLive, std::optional<int> heightBound,
                                                             const std::optional<QString>& selector);
  // Some video of the target height plays everywhere (H.264 with AAC, or AAC offered beside it).
  static bool hasCompatiblePlaybackSource(const QList<Quality>& qualities, std::optional<int> targetHeight);
  // Whether a gallery quality can run on this machine; browser and TikTok keys need no gallery-dl.
  static QCoro::Task<bool> galleryQualityRunnable(std::function<QCoro::Task<bool>()> galleryDlAvailable,
                                                  bool machineIsArm64, QString qualityKey);
  static std::optional<QString> resolveGalleryAudioFormat(const std::optional<QString>& audioOutputFormat,
                                                          const Quality& quality);
  // The link's path ends in ".m3u8", ".mpd" or ".f4m" (any case).
  static bool isAdaptiveManifestUrl(const QString& url);
};

struct GalleryDefaultQualitySelector final {
  GalleryDefaultQualitySelector() = delete;

  // For a gallery-dl analysis whose qualities are all images: the "gallerydl:all:" quality.
  static std::optional<Quality> allImagesQuality(const VideoInfo& info);
};

// Which browser's cookies an analysis of a link used, so that the download of the same link asks
// the same browser first. Entries live for 900 seconds.
class ExtractionBrowserCookieSourceRegistry final {
 public:
  using Clock = std::function<QDateTime()>;

  explicit ExtractionBrowserCookieSourceRegistry(std::chrono::seconds expiry = std::chrono::seconds(900),
                                                 Clock clock = {});

  // Records the trimmed browser name under the link, or forgets the link for none or a blank name.
  void remember(const QString& url, const std::optional<QString>& browser);
  // The name recorded at most `expiry` ago; an older entry is dropped.
  std::optional<QString> lookup(const QString& url);

  // The trimmed link; a link with a scheme and a host without its fragment.
  static QString keyOf(const QString& url);

 private:
  struct Entry {
    QString browser;
    QDateTime recordedAt;
  };
  QDateTime now() const;

  std::chrono::seconds expiry_;
  Clock clock_;
  QHash<QString, Entry> entries_;
};

// The browser whose cookies a start uses and the fallbacks still left to try.
struct BrowserCookieSource {
  std::optional<QString> browser;
  QStringList fallbackChain;

  bool operator==(const BrowserCookieSource&) const = default;
};

// A request that names any cookie source keeps its own browser (possibly none); only a request
// naming none asks the registry, and a browser found there leaves the fallback chain.
BrowserCookieSource resolveBrowserCookieSource(const std::optional<QString>& cookiesFile,
                                               const std::optional<QString>& cookiesFromBrowser,
                                               const std::optional<QString>& cookiesNetscapeContent,
                                               const QString& url, ExtractionBrowserCookieSourceRegistry* registry,
                                               const QStringList& fallbackChain);

}  // namespace app::downloads
