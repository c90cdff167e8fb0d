/*
 * Checks the key that identifies what a download request will produce, and the file name suffix
 * made from it. The tests build requests through small helpers whose defaults describe a plain mp4
 * video, then vary one input at a time. Some look at single fields of the key or its suffix,
 * others compare whole keys, so that requests count as equal only when they mean the same output.
 */
#include "features/downloads/public/domain/usecases/download_intent_key.h"

#include "features/downloads/public/domain/download_config.h"
#include "features/downloads/records/video_info.h"

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using settings::AudioCodecPreference;
using settings::ContainerFormatPreference;

Quality intentQuality(const QString& text, MediaType type = MediaType::video) {
  Quality quality;
  quality.qualityText = text;
  quality.mediaType = type;
  return quality;
}

VideoInfo intentInfo(const QString& url) {
  VideoInfo info;
  info.url = url;
  return info;
}

// The defaulted arguments follow the order in which the tests vary them, not the parameter order
// of fromRequest, where audio and container come before the quality.
DownloadIntentKey key(const std::optional<DownloadConfig>& config, const Quality& quality,
                      const QString& url = QStringLiteral("https://www.youtube.com/watch?v=abc"),
                      AudioCodecPreference audio = AudioCodecPreference::auto_,
                      ContainerFormatPreference container = ContainerFormatPreference::mp4) {
  return DownloadIntentKey::fromRequest(config, audio, container, quality, intentInfo(url));
}

// The file type is set on the config and again on its quality target. Without a bitrate the target
// leaves it unset, which drops that part of the suffix.
DownloadConfig audioConfig(const QString& format, std::optional<qint64> kbps) {
  DownloadConfig config;
  config.fileType = settings::DownloadFileType::audio;
  config.qualityIntent = settings::DownloadQualityIntent::specific;
  settings::PortableQualityTarget target;
  target.fileType = settings::DownloadFileType::audio;
  target.outputFormat = format;
  target.targetBitrateKbps = kbps;
  config.qualityTarget = target;
  return config;
}

TEST(DownloadIntentKeyTest, SuffixesNameEachOutputVariant) {
  EXPECT_EQ(key(std::nullopt, intentQuality(QStringLiteral("1080p"))).archiveSuffix(), QStringLiteral("_video_1080p_mp4"));
  // Outer blanks go, letters become lower case and the blank with its brackets collapses into one
  // underscore: " 1080p (HDR) " gives 1080p_hdr.
  EXPECT_EQ(key(std::nullopt, intentQuality(QStringLiteral(" 1080p (HDR) "))).archiveSuffix(),
            QStringLiteral("_video_1080p_hdr_mp4"));
  // Text with no usable character would leave a gap in the name, so auto takes its place.
  EXPECT_EQ(key(std::nullopt, intentQuality(QStringLiteral("·!·"))).archiveSuffix(), QStringLiteral("_video_auto_mp4"));

  const Quality audio = intentQuality(QStringLiteral("Audio"), MediaType::audio);
  // MP3 is lowered and 192 becomes 192k. The default mp4 container does not appear for audio.
  EXPECT_EQ(key(audioConfig(QStringLiteral("MP3"), 192), audio).archiveSuffix(), QStringLiteral("_audio_mp3_192k"));
  EXPECT_EQ(key(audioConfig(QStringLiteral("mp3"), std::nullopt), audio).archiveSuffix(), QStringLiteral("_audio_mp3"));
  // Without an output format the codec preference names the audio.
  EXPECT_EQ(key(std::nullopt, audio, QStringLiteral("https://a/b"), AudioCodecPreference::opus).audioDescriptor,
            QStringLiteral("opus"));
  EXPECT_EQ(key(std::nullopt, audio, QStringLiteral("https://a/b"), AudioCodecPreference::auto_).audioDescriptor,
            QStringLiteral("mp3"));

  // Only the end is set, so the section starts at 0. The key holds milliseconds, 0-90000, and the
  // suffix turns its colon and dash into underscores.
  DownloadConfig section;
  section.sectionEndTime = std::chrono::milliseconds(90'000);
  const DownloadIntentKey sectioned = key(section, intentQuality(QStringLiteral("720p")));
  EXPECT_EQ(sectioned.sectionKey, QStringLiteral("section:0-90000"));
  EXPECT_TRUE(sectioned.archiveSuffix().endsWith(QStringLiteral("_section_0_90000")));

  // Images ignore the container, subtitles get no suffix, and a blank audio descriptor reads as
  // auto.
  EXPECT_EQ(DownloadIntentKey::archiveFileSuffix(0, {}, ContainerFormatPreference::mp4, MediaType::image, {}, {}),
            QStringLiteral("_image"));
  EXPECT_EQ(DownloadIntentKey::archiveFileSuffix(0, {}, ContainerFormatPreference::mp4, MediaType::subtitle, {}, {}),
            QString());
  EXPECT_EQ(DownloadIntentKey::archiveFileSuffix(0, QStringLiteral(" "), ContainerFormatPreference::mp4,
                                                 MediaType::audio, {}, {}),
            QStringLiteral("_audio_auto"));
}

TEST(DownloadIntentKeyTest, EqualKeysMeanTheSameOutput) {
  const Quality q = intentQuality(QStringLiteral("1080p"));
  // Tracking parameters do not make another request.
  EXPECT_EQ(key(std::nullopt, q, QStringLiteral("https://www.youtube.com/watch?v=abc&si=xyz")),
            key(std::nullopt, q, QStringLiteral("https://www.youtube.com/watch?v=abc")));
  // Equal keys must hash alike, or a hash container would miss the duplicate request.
  EXPECT_EQ(key(std::nullopt, q).hash(),
            key(std::nullopt, q, QStringLiteral("https://www.youtube.com/watch?v=abc&si=xyz")).hash());

  // The same two ranges in swapped order are another request, so the key must keep the given order
  // and not sort it.
  DownloadConfig a;
  a.selectedChapterRanges = QList<ChapterRange>{{std::chrono::seconds(0), std::chrono::seconds(10)},
                                                {std::chrono::seconds(20), std::chrono::seconds(30)}};
  DownloadConfig b;
  b.selectedChapterRanges = QList<ChapterRange>{a.selectedChapterRanges->at(1), a.selectedChapterRanges->at(0)};
  EXPECT_EQ(key(a, q).sectionKey, QStringLiteral("chapters:0-10000,20000-30000"));
  EXPECT_NE(key(a, q), key(b, q));

  // The request passes webm as the preference; the mkv override in the config wins.
  DownloadConfig override;
  override.containerFormatOverride = ContainerFormatPreference::mkv;
  EXPECT_EQ(key(override, q, QStringLiteral("https://a/b"), AudioCodecPreference::auto_, ContainerFormatPreference::webm)
                .container,
            QStringLiteral("mkv"));
  // The expected text borrows normalizedUrl from the key, so this pins the layout and not the way
  // links are normalized.
  EXPECT_EQ(key(std::nullopt, q).toString(),
            QStringLiteral("DownloadIntentKey(") + key(std::nullopt, q).normalizedUrl +
                QStringLiteral(", DownloadFileType.video, 1080p, container=mp4, audio=@0, section=)"));
}

}  // namespace
}  // namespace app::downloads
