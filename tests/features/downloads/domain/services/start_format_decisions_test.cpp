/*
 * Checks how a stored quality key turns into the yt-dlp format decision used at download start,
 * and the smaller choices around it: raw audio formats, labels, live fallbacks, compatible
 * playback and gallery defaults. Keys come from literals and also from YtDlpInfoReader, so that
 * what the analysis writes and what the parser reads stay in step. The last test follows a browser
 * cookie source from being remembered for a link to being resolved against a fallback chain. Time
 * there comes from a variable the test moves by hand, so the order of its steps matters.
 */
#include "features/downloads/public/domain/services/start_format_decisions.h"

#include "features/downloads/records/video_info.h"
#include "features/engines/ytdlp/ytdlp_info_reader.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using settings::AudioCodecPreference;
using settings::ContainerFormatPreference;
using settings::FpsPreference;
using settings::VideoCodecPreference;

// Holds the codec and frame rate preferences fixed, so that differences between results come from
// the key, the language or the container.
YtdlpFormatDecision decide(const QString& key, std::optional<QString> language = std::nullopt,
                           ContainerFormatPreference container = ContainerFormatPreference::mp4) {
  return StartFormatDecisions::parseYtdlpFormat(key, AudioCodecPreference::aac, language, container,
                                                FpsPreference::auto_, false, std::nullopt, VideoCodecPreference::h264);
}

TEST(StartFormatDecisionsTest, QualityKeysBecomeDecisionsOrNothing) {
  const YtdlpFormatDecision audio = decide(QStringLiteral("ytdlp:audio"));
  // The bare audio key means mp3, even though the preferred codec passed in is AAC.
  EXPECT_EQ(audio.audioFormat, QStringLiteral("mp3"));
  EXPECT_EQ(audio.sortOrder, std::nullopt);
  EXPECT_EQ(audio.videoFormat, std::nullopt);
  const YtdlpFormatDecision opus = decide(QStringLiteral("ytdlp:audio:OPUS:split_chapters"));
  // The format name is lowercased, and the chapter suffix is accepted but has no effect on an
  // audio key.
  EXPECT_EQ(opus.audioFormat, QStringLiteral("opus"));
  EXPECT_EQ(opus.sortOrder, QStringLiteral("acodec:opus"));
  EXPECT_FALSE(opus.splitChapters);
  // The language is a wish: the same selector without it follows, then muxed formats. In yt-dlp
  // the ? lets formats through whose codec is unknown, so those come last.
  EXPECT_EQ(decide(QStringLiteral("ytdlp:audio"), QStringLiteral("de")).formatSelector,
            QStringLiteral("bestaudio[acodec!=none][language=de]/bestaudio[acodec!=none]/best[acodec!=none]/"
                           "bestaudio[acodec!=?none]/best[acodec!=?none]"));

  // A raw audio key names one format id and its file type, and the id is passed on as the selector
  // unchanged.
  const YtdlpFormatDecision rawAudio = decide(QStringLiteral("ytdlp:rawaudio:140:M4A"));
  EXPECT_EQ(rawAudio.formatSelector, QStringLiteral("140"));
  EXPECT_EQ(rawAudio.audioFormat, QStringLiteral("m4a"));
  EXPECT_EQ(rawAudio.videoFormat, std::nullopt);

  const YtdlpFormatDecision raw = decide(QStringLiteral("ytdlp:raw:137+140:split_chapters"), std::nullopt,
                                         ContainerFormatPreference::mkv);
  // The suffix is cut from the selector, or yt-dlp would receive it as part of the format
  // expression. Chapters are still not split for raw keys.
  EXPECT_EQ(raw.formatSelector, QStringLiteral("137+140"));
  EXPECT_EQ(raw.videoFormat, QStringLiteral("mkv"));
  EXPECT_FALSE(raw.splitChapters);
  EXPECT_EQ(raw.mergeFormatPriority, std::nullopt);
  // A selector may hold colons of its own.
  EXPECT_EQ(decide(QStringLiteral("ytdlp:raw:bv[vcodec~='^(?:avc1)']+ba")).formatSelector,
            QStringLiteral("bv[vcodec~='^(?:avc1)']+ba"));

  const YtdlpFormatDecision height = decide(QStringLiteral("ytdlp:1080p60:split_chapters"));
  EXPECT_TRUE(height.splitChapters);
  // The 60 is a frame rate, so it must not end up in the height.
  EXPECT_TRUE(height.sortOrder->startsWith(QStringLiteral("res:1080")));
  EXPECT_EQ(height.videoFormat, QStringLiteral("mp4"));
  // The preferred container leads and the other two follow, as the webm case below shows with
  // webm/mkv/mp4.
  EXPECT_EQ(height.mergeFormatPriority, QStringLiteral("mp4/mkv/webm"));
  EXPECT_TRUE(height.formatSelector->contains(QStringLiteral("[height=1080]")));

  const YtdlpFormatDecision best = decide(QStringLiteral("ytdlp:best:mp4:split_chapters"), std::nullopt,
                                          ContainerFormatPreference::webm);
  EXPECT_TRUE(best.splitChapters);
  // The container preference wins over the mp4 written in the key.
  EXPECT_EQ(best.videoFormat, QStringLiteral("webm"));
  EXPECT_EQ(best.mergeFormatPriority, QStringLiteral("webm/mkv/mp4"));
  EXPECT_EQ(best.containerNotice, std::nullopt);

  // Malformed keys never get a guessed selector.
  for (const char* key : {"ytdlp", "ytdlp:rawaudio:251:webm", "ytdlp:rawaudio:251", "ytdlp:raw:", "ytdlp:raw",
                          "ytdlp:nonsense:1", "ytdlp:0p", "ytdlp:99999999999p", "", "ytdlp:p720"}) {
    // Raw audio needs a known file type, so webm and a missing type both fail. A height must be
    // positive, fit the number range and stand before the p: 0p, 99999999999p and p720 all give
    // nothing.
    EXPECT_TRUE(decide(QString::fromLatin1(key)).isEmpty()) << key;
  }
}

// Every key the analysis writes for a real description reads as a decision; the video choices
// name exactly the format they were made from.
TEST(StartFormatDecisionsTest, AnalysisKeysReadBackAsDecisions) {
  // One muxed HLS format, one with video alone, one with audio alone and a subtitle track, so that
  // different kinds of key are produced from one description.
  const QByteArray info = R"({"id":"a","title":"T","extractor":"generic","webpage_url":"http://h/v",
    "subtitles":{"en":[{"ext":"vtt","name":"English"}]},
    "formats":[
      {"format_id":"hls-720","url":"http://h/720.m3u8","vcodec":"avc1.64001f","acodec":"mp4a.40.2","width":1280,"height":720,"tbr":2000},
      {"format_id":"137","url":"http://h/137","vcodec":"avc1.640028","acodec":"none","width":1920,"height":1080,"tbr":4000},
      {"format_id":"251","url":"http://h/251","vcodec":"none","acodec":"opus","abr":160}]})";
  const VideoInfo video = engines::YtDlpInfoReader::read(info, QStringLiteral("http://h/v")).dataOrThrow();
  // Without a minimum the loop would pass on an empty list and prove nothing.
  ASSERT_GE(video.availableQualities.size(), 4);
  for (const Quality& quality : video.availableQualities) {
    // Subtitle keys are not format choices, so their prefix is checked and they skip the parser.
    if (quality.mediaType == MediaType::subtitle) {
      EXPECT_TRUE(quality.encryptedUrl.startsWith(QStringLiteral("ytdlp:subtitle:")));
      continue;
    }
    const YtdlpFormatDecision decision = decide(quality.encryptedUrl);
    EXPECT_FALSE(decision.isEmpty()) << quality.encryptedUrl.toStdString();
    // Must stop here on a missing selector, since it is dereferenced below.
    ASSERT_TRUE(decision.formatSelector) << quality.encryptedUrl.toStdString();
    if (quality.encryptedUrl.startsWith(QStringLiteral("ytdlp:raw:"))) {
      // Putting the prefix back must give the key again, which shows that the parser neither
      // dropped nor added anything.
      EXPECT_EQ(QStringLiteral("ytdlp:raw:") + *decision.formatSelector, quality.encryptedUrl);
    }
  }
}

TEST(StartFormatDecisionsTest, RawAudioFormatsLabelsAndLiveFallback) {
  const auto audio = [](std::optional<QString> codec, bool audioOnly = true) {
    Quality quality;
    quality.mediaType = MediaType::audio;
    quality.acodec = std::move(codec);
    quality.isAudioOnly = audioOnly;
    return quality;
  };
  // Pairs of codec and expected file type. Case is ignored and a longer codec name such as
  // mp4a.40.2 or x-vorbis is recognized, but a leading space is not trimmed, so " opus" gives
  // nothing.
  const std::pair<std::optional<QString>, std::optional<QString>> codecs[] = {
      {QStringLiteral("opus"), QStringLiteral("opus")},   {QStringLiteral("mp4a.40.2"), QStringLiteral("m4a")},
      {QStringLiteral("ALAC"), QStringLiteral("m4a")},    {QStringLiteral("mp3"), QStringLiteral("mp3")},
      {QStringLiteral("flac"), QStringLiteral("flac")},   {QStringLiteral("x-vorbis"), QStringLiteral("ogg")},
      {QStringLiteral("pcm_s16le"), QStringLiteral("wav")}, {QStringLiteral("none"), std::nullopt},
      {QStringLiteral(" opus"), std::nullopt},            {std::nullopt, std::nullopt},
  };
  for (const auto& [codec, format] : codecs) {
    EXPECT_EQ(StartFormatDecisions::inferRawAudioFormat(audio(codec)), format) << codec.value_or(QString()).toStdString();
  }
  // The codec alone is not enough; the quality must also be marked as audio only.
  EXPECT_EQ(StartFormatDecisions::inferRawAudioFormat(audio(QStringLiteral("opus"), false)), std::nullopt);

  Quality mp3 = audio(QStringLiteral("mp3"));
  mp3.qualityText = QStringLiteral("Audio");
  // The format is trimmed and uppercased for the label. A rate of 0, or ogg for this mp3 source,
  // leaves the quality's own text in place.
  EXPECT_EQ(StartFormatDecisions::outputQualityLabel(320, QStringLiteral(" Mp3 "), mp3), QStringLiteral("MP3 · 320kbps"));
  EXPECT_EQ(StartFormatDecisions::outputQualityLabel(0, QStringLiteral("mp3"), mp3), QStringLiteral("Audio"));
  EXPECT_EQ(StartFormatDecisions::outputQualityLabel(320, QStringLiteral("ogg"), mp3), QStringLiteral("Audio"));
  // Trims here, unlike the codec lookup above. The next check shows that aac is no output format
  // of its own.
  EXPECT_EQ(StartFormatDecisions::normalizeAudioOutputFormat(QStringLiteral(" FLAC ")), QStringLiteral("flac"));
  EXPECT_EQ(StartFormatDecisions::normalizeAudioOutputFormat(QStringLiteral("aac")), std::nullopt);

  // The width variant serves portrait streams, whose short side is the width: 720x1280 fails
  // height<=720 but passes width<=720.
  EXPECT_EQ(StartFormatDecisions::appendLiveSingleFileFallback(false, true, 720, QStringLiteral("S")),
            QStringLiteral("S/best[protocol^=m3u8][height<=720]/best[protocol^=m3u8][width<=720]"));
  EXPECT_EQ(StartFormatDecisions::appendLiveSingleFileFallback(false, true, std::nullopt, QString()),
            QStringLiteral("best[protocol^=m3u8]"));
  // Either flag can switch the fallback off, and the selector then comes back as it was, a missing
  // one included.
  EXPECT_EQ(StartFormatDecisions::appendLiveSingleFileFallback(true, true, 720, QStringLiteral("S")), QStringLiteral("S"));
  EXPECT_EQ(StartFormatDecisions::appendLiveSingleFileFallback(false, false, 720, std::nullopt), std::nullopt);

  // The extension is looked for in the path, ignoring case. A query after it does no harm, a
  // fragment does not count, and text that is no link fails despite its ending.
  EXPECT_TRUE(StartFormatDecisions::isAdaptiveManifestUrl(QStringLiteral("https://h/live/Master.M3U8?x=1")));
  EXPECT_TRUE(StartFormatDecisions::isAdaptiveManifestUrl(QStringLiteral("https://h/a.mpd")));
  EXPECT_FALSE(StartFormatDecisions::isAdaptiveManifestUrl(QStringLiteral("https://h/a.mp4#x.m3u8")));
  EXPECT_FALSE(StartFormatDecisions::isAdaptiveManifestUrl(QStringLiteral("not a link .m3u8")));
}

TEST(StartFormatDecisionsTest, CompatiblePlaybackSourceNeedsTheHeightAndCompatibleAudio) {
  Quality h264;
  h264.qualityText = QStringLiteral("720p");
  h264.vcodec = QStringLiteral("avc1.4d401f");
  h264.acodec = QStringLiteral("none");
  Quality aacAudio;
  aacAudio.mediaType = MediaType::audio;
  aacAudio.isAudioOnly = true;
  aacAudio.acodec = QStringLiteral("mp4a.40.2");
  Quality opusAudio = aacAudio;
  opusAudio.acodec = QStringLiteral("opus");
  // Video and audio may come from two entries of the list, but the height must match and the audio
  // must be compatible: Opus fails, and so does a request without a height.
  EXPECT_TRUE(StartFormatDecisions::hasCompatiblePlaybackSource({h264, aacAudio}, 720));
  EXPECT_FALSE(StartFormatDecisions::hasCompatiblePlaybackSource({h264, opusAudio}, 720));
  EXPECT_FALSE(StartFormatDecisions::hasCompatiblePlaybackSource({h264, aacAudio}, 1080));
  EXPECT_FALSE(StartFormatDecisions::hasCompatiblePlaybackSource({h264, aacAudio}, std::nullopt));
  // A single entry with both codecs needs no separate audio beside it.
  Quality muxed = h264;
  muxed.acodec = QStringLiteral("mp4a.40.2");
  EXPECT_TRUE(StartFormatDecisions::hasCompatiblePlaybackSource({muxed}, 720));
}

TEST(StartFormatDecisionsTest, GalleryRunnabilityAudioFormatsAndDefaultQuality) {
  // Counts how often the availability check runs, to show which keys are decided without it.
  int asked = 0;
  // A coroutine lambda reads its captures through the lambda object, so that object has to stay
  // alive until the task ends.
  auto unavailable = [&asked]() -> QCoro::Task<bool> {
    ++asked;
    co_return false;
  };
  using app::testing::awaitTask;
  EXPECT_TRUE(awaitTask(StartFormatDecisions::galleryQualityRunnable(unavailable, true, QStringLiteral("gallerydl:all:1"))));
  EXPECT_TRUE(awaitTask(StartFormatDecisions::galleryQualityRunnable(unavailable, false, QStringLiteral("gallerydl:browser:1"))));
  EXPECT_TRUE(awaitTask(StartFormatDecisions::galleryQualityRunnable(unavailable, false, QStringLiteral("gallerydl:tiktok:audio"))));
  EXPECT_EQ(asked, 0);
  // With the flag false, this key depends on the check, so its answer of false comes through and
  // the count rises to 1.
  EXPECT_FALSE(awaitTask(StartFormatDecisions::galleryQualityRunnable(unavailable, false, QStringLiteral("gallerydl:all:1"))));
  EXPECT_EQ(asked, 1);

  Quality tiktokAudio{.encryptedUrl = QStringLiteral("gallerydl:tiktok:audio"), .mediaType = MediaType::audio};
  // Without a request the TikTok audio falls back to mp3; a requested format is used in lower
  // case. The image asked for mp3 and the video asked for ogg get none.
  EXPECT_EQ(StartFormatDecisions::resolveGalleryAudioFormat(std::nullopt, tiktokAudio), QStringLiteral("mp3"));
  EXPECT_EQ(StartFormatDecisions::resolveGalleryAudioFormat(QStringLiteral("M4A"), tiktokAudio), QStringLiteral("m4a"));
  Quality image{.encryptedUrl = QStringLiteral("gallerydl:all:1"), .mediaType = MediaType::image};
  EXPECT_EQ(StartFormatDecisions::resolveGalleryAudioFormat(QStringLiteral("mp3"), image), std::nullopt);
  Quality video{.encryptedUrl = QStringLiteral("gallerydl:video:1"), .mediaType = MediaType::video};
  EXPECT_EQ(StartFormatDecisions::resolveGalleryAudioFormat(QStringLiteral("ogg"), video), std::nullopt);

  VideoInfo gallery;
  gallery.downloadMethod = QStringLiteral("gallerydl");
  gallery.availableQualities = {Quality{.encryptedUrl = QStringLiteral("gallerydl:browser:1"), .mediaType = MediaType::image},
                                Quality{.encryptedUrl = QStringLiteral("gallerydl:all:2"), .mediaType = MediaType::image}};
  // The "all" entry is picked although the browser entry stands first.
  EXPECT_EQ(GalleryDefaultQualitySelector::allImagesQuality(gallery)->encryptedUrl, QStringLiteral("gallerydl:all:2"));
  gallery.availableQualities.append(Quality{.encryptedUrl = QStringLiteral("gallerydl:video:1"), .mediaType = MediaType::video});
  EXPECT_EQ(GalleryDefaultQualitySelector::allImagesQuality(gallery), std::nullopt);
  // The video has to go before the method changes, or it would still be the cause of the empty
  // result.
  gallery.availableQualities.removeLast();
  gallery.downloadMethod = QStringLiteral("ytdlp");
  EXPECT_EQ(GalleryDefaultQualitySelector::allImagesQuality(gallery), std::nullopt);
}

TEST(ExtractionBrowserCookieSourceRegistryTest, EntriesLiveNineHundredSecondsAndSkipTheFallbackChain) {
  // The registry reads this variable through the lambda at each call, so moving it ages the
  // entries without waiting.
  QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  ExtractionBrowserCookieSourceRegistry registry(std::chrono::seconds(900), [&now] { return now; });
  // The stored link is trimmed, its host lowercased and its fragment dropped, while the query
  // stays part of it. The browser name is trimmed too.
  registry.remember(QStringLiteral(" https://Example.com/v?id=1#t=5 "), QStringLiteral(" firefox "));
  registry.remember(QStringLiteral("   "), QStringLiteral("chrome"));
  now = now.addSecs(900);
  // Exactly 900 s is still within the lifetime; 901 s is not.
  EXPECT_EQ(registry.lookup(QStringLiteral("https://example.com/v?id=1")), QStringLiteral("firefox"));
  now = now.addSecs(1);
  EXPECT_EQ(registry.lookup(QStringLiteral("https://example.com/v?id=1")), std::nullopt);
  // Back at the starting time the entry would have age 0, so an empty result proves that the late
  // lookup removed it and did not just hide it.
  now = now.addSecs(-901);
  EXPECT_EQ(registry.lookup(QStringLiteral("https://example.com/v?id=1")), std::nullopt) << "the stale entry is gone";

  // The age counts to the millisecond: 900.9 s is past the 900 s.
  registry.remember(QStringLiteral("https://example.com/ms"), QStringLiteral("firefox"));
  // Counting in whole seconds would cut this to 900 and keep the entry alive.
  now = now.addMSecs(900'900);
  EXPECT_EQ(registry.lookup(QStringLiteral("https://example.com/ms")), std::nullopt);
  now = now.addMSecs(-900'900);

  registry.remember(QStringLiteral("https://example.com/w"), QStringLiteral("firefox"));
  const QStringList chain{QStringLiteral("firefox"), QStringLiteral("chrome")};
  // The remembered browser becomes the source and leaves the chain, so it is not tried twice.
  EXPECT_EQ(resolveBrowserCookieSource(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("https://example.com/w"),
                                       &registry, chain),
            (BrowserCookieSource{QStringLiteral("firefox"), {QStringLiteral("chrome")}}));
  // A cookie file takes precedence over the remembered browser, and the chain stays complete.
  EXPECT_EQ(resolveBrowserCookieSource(QStringLiteral("/c.txt"), std::nullopt, std::nullopt,
                                       QStringLiteral("https://example.com/w"), &registry, chain),
            (BrowserCookieSource{std::nullopt, chain}));
  // An explicit browser also wins over the remembered one, but here the chain keeps it.
  EXPECT_EQ(resolveBrowserCookieSource(std::nullopt, QStringLiteral("chrome"), std::nullopt,
                                       QStringLiteral("https://example.com/w"), &registry, chain),
            (BrowserCookieSource{QStringLiteral("chrome"), chain}));
  // A null registry is allowed and counts as nothing remembered.
  EXPECT_EQ(resolveBrowserCookieSource(std::nullopt, std::nullopt, std::nullopt, QStringLiteral("https://example.com/w"),
                                       nullptr, chain),
            (BrowserCookieSource{std::nullopt, chain}));
  registry.remember(QStringLiteral("https://example.com/w"), QStringLiteral(""));
  EXPECT_EQ(registry.lookup(QStringLiteral("https://example.com/w")), std::nullopt);
}

}  // namespace
}  // namespace app::downloads
