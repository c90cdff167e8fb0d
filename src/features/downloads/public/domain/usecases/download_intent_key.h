#pragma once

// The identity of one requested output: which link, as audio or video, in which quality,
// container, audio format and bit rate, and which part of the media. Its suffix makes the
// download-archive file name differ per output variant, so that asking for the same link in
// another variant is not skipped by the archive while repeating the same request is.

#include "features/settings/public/domain/preference_enums.h"

#include <QtCore/QString>

#include <cstddef>
#include <optional>

namespace app::downloads {

struct DownloadConfig;
struct Quality;
struct VideoInfo;

struct DownloadIntentKey {
  QString normalizedUrl;
  settings::DownloadFileType fileType = settings::DownloadFileType::video;
  QString qualityKey;       // the quality's label, trimmed and lower-cased
  QString container;        // video only
  QString audioDescriptor;  // audio only
  qint64 audioBitrateKbps = 0;
  QString sectionKey;       // empty for the whole media

  bool operator==(const DownloadIntentKey&) const = default;
  std::size_t hash() const;
  // "DownloadIntentKey(<url>, DownloadFileType.video, 1080p, container=mp4, audio=@0, section=)".
  QString toString() const;

  static DownloadIntentKey fromRequest(const std::optional<DownloadConfig>& config,
                                       settings::AudioCodecPreference audioCodec,
                                       settings::ContainerFormatPreference container, const Quality& quality,
                                       const VideoInfo& info);
  // "_video_1080p_mp4", "_audio_mp3_192k", "_audio_auto_section_0_90000", ...
  QString archiveSuffix() const;
  static QString archiveFileSuffix(qint64 audioBitrate, const QString& audioDescriptor,
                                   settings::ContainerFormatPreference containerFormat, settings::MediaType mediaType,
                                   const QString& qualityKey, const QString& sectionKey);
};

}  // namespace app::downloads
