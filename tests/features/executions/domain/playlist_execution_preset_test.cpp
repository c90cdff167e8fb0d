// Which format preset an execution item gets (its own, the per-video choice, the default), what
// broken preset texts get, and the TikTok download options: their JSON, reading, copies and the
// qualities they pick for one post.

#include "features/executions/public/domain/playlist_execution_preset_resolver.h"
#include "features/executions/public/domain/tiktok_download_options.h"

#include "core/database/database_errors.h"
#include "core/errors/result.h"
#include "features/downloads/records/video_info.h"
#include "features/settings/public/presets/format_preset_extended.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::executions {
namespace {

using Json = nlohmann::ordered_json;

// Written by the preset's own toJson, so the cases start from texts in the real format. The name
// is what tells afterwards which preset won.
QString presetText(qint64 maxResolution, const QString& name) {
  settings::FormatPresetExtended preset;
  preset.name = name;
  preset.maxResolution = maxResolution;
  return QString::fromStdString(preset.toJson().dump());
}

// Folds success and failure into one text, so a single expected column in the table can hold
// either a preset name or an error message.
QString resolvedName(const core::Result<settings::FormatPresetExtended>& result) {
  if (result.isFailure()) return result.exceptionOrNull()->toString();
  return result.dataOrThrow().name;
}

TEST(PlaylistExecutionPresetResolverTest, TheItemsOwnPresetThenTheVideosChoiceThenTheDefault) {
  const PlaylistExecutionPresetResolver resolver;
  PlaylistExecutionSession session;
  // The last resort of the resolver. It is valid in all table cases, so the name "default" there
  // means that the other sources were passed over.
  session.defaultPresetJson = presetText(720, QStringLiteral("default"));
  PlaylistExecutionItem item;
  item.videoId = QStringLiteral("v1");

  const QString chosen = presetText(480, QStringLiteral("chosen"));
  // Valid JSON with the resolution as a text. It is used both as an item's own preset, where it is
  // an error, and as a video's choice, where it is ignored.
  const QString textResolution = QStringLiteral(R"({"name":"bad","maxResolution":"1080"})");
  // The byVideo texts are objects keyed by video id, put together around a preset. Since the item
  // is v1, a choice under v2 must have no effect.
  const struct {
    const char* name;
    std::optional<QString> own;
    std::optional<QString> byVideo;
    const char* expected;
  } cases[] = {
      {"own preset", presetText(1080, QStringLiteral("own")), QStringLiteral(R"({"v1":)") + chosen + "}", "own"},
      {"own preset of blanks", QStringLiteral("  \n"), QStringLiteral(R"({"v1":)") + chosen + "}", "chosen"},
      {"choice for another video", std::nullopt, QStringLiteral(R"({"v2":)") + chosen + "}", "default"},
      {"choice that is a text", std::nullopt, QStringLiteral(R"({"v1":"480p"})"), "default"},
      {"malformed choices", std::nullopt, QStringLiteral(R"({"v1":{)"), "default"},
      {"choices that are a list", std::nullopt, QStringLiteral("[1]"), "default"},
      {"choice with a text resolution", std::nullopt, QStringLiteral(R"({"v1":)") + textResolution + "}", "default"},
      {"TikTok choice without advanced preset", std::nullopt,
       QStringLiteral(R"({"v1":{"kind":"tiktok_outputs","hdVideo":true,"mp3Audio":false,"photos":false}})"), "default"},
      {"own preset with a text resolution", textResolution, std::nullopt,
       "FormatException: Preset policy is missing a numeric maxResolution"},
      {"own preset that is no object", QStringLiteral("[]"), std::nullopt,
       "FormatException: Preset policy must be a JSON object"},
  };
  for (const auto& c : cases) {
    // Item and session are reused, so both sources are overwritten in each round, also with
    // nothing; otherwise the choice of an earlier case would leak into the next one.
    item.requestedPresetJson = c.own;
    session.presetByVideoIdJson = c.byVideo;
    // The table shows two levels of strictness: a broken choice for the video falls back to the
    // default without a word, while a broken preset of the item itself is a failure and the
    // default is not tried.
    EXPECT_EQ(resolvedName(resolver.resolve(item, session)), QLatin1String(c.expected)) << c.name;
  }

  item.requestedPresetJson.reset();
  session.presetByVideoIdJson.reset();
  // Valid JSON but no object. With no source left to fall back to, the default's own error becomes
  // the result.
  session.defaultPresetJson = QStringLiteral("null");
  EXPECT_EQ(resolvedName(resolver.resolve(item, session)),
            QStringLiteral("FormatException: Preset policy must be a JSON object"));
  session.defaultPresetJson = QStringLiteral("not json");
  // Only the start is compared, because the rest of the message comes from the JSON parser.
  EXPECT_TRUE(resolvedName(resolver.resolve(item, session)).startsWith(QLatin1String("FormatException: ")));
}

TEST(PlaylistExecutionPresetResolverTest, TikTokOptionsStandForTheirAdvancedPreset) {
  TikTokDownloadOptions options;
  const Json advanced = Json::parse(presetText(1080, QStringLiteral("advanced")).toStdString());
  // The ordinary preset travels inside the TikTok options under advancedPreset, and decodePolicy
  // has to find it there.
  const QString text = QString::fromStdString(options.toJson(&advanced).dump());
  const core::Result<settings::FormatPresetExtended> preset = PlaylistExecutionPresetResolver::decodePolicy(text);
  ASSERT_TRUE(preset.isSuccess());
  EXPECT_EQ(preset.dataOrThrow().maxResolution, 1080);
  EXPECT_EQ(preset.dataOrThrow().name, QStringLiteral("advanced"));
  // Read directly, options without the inner preset are an error. As a video's choice the same
  // lack only leads to the default, as the table above shows.
  EXPECT_EQ(resolvedName(PlaylistExecutionPresetResolver::decodePolicy(QString::fromStdString(options.toJson().dump()))),
            QStringLiteral("FormatException: TikTok download options are missing advancedPreset"));
}

TEST(TikTokDownloadOptionsTest, WritesVersionTwoInKeyOrder) {
  TikTokDownloadOptions options;
  // The whole text is compared, and ordered_json keeps keys in the order they were added, so
  // moving a key breaks this test. By default HD video and photos are on, and a missing location
  // is written as null.
  EXPECT_EQ(options.toJson().dump(),
            R"({"kind":"tiktok_outputs","version":2,"hdVideo":true,"sdVideo":false,"watermarkedVideo":false,)"
            R"("mp3Audio":false,"photos":true,"saveLocation":null,"createLibraryFolder":true})");
  options.saveLocation = QStringLiteral("/m");
  const Json advanced = Json::object({{"maxResolution", 720}});
  // advancedPreset comes last and is present only when one is passed in; the text above has no
  // such key.
  EXPECT_EQ(options.toJson(&advanced).dump(),
            R"({"kind":"tiktok_outputs","version":2,"hdVideo":true,"sdVideo":false,"watermarkedVideo":false,)"
            R"("mp3Audio":false,"photos":true,"saveLocation":"/m","createLibraryFolder":true,"advancedPreset":{"maxResolution":720}})");
  const core::Result<std::optional<TikTokDownloadOptions>> back = TikTokDownloadOptions::tryFromJson(options.toJson(&advanced));
  ASSERT_TRUE(back.isSuccess());
  // The inner preset is not part of the options, so they compare equal to the ones it was written
  // with. It has to be read separately, as on the next line.
  EXPECT_EQ(back.dataOrThrow(), options);
  EXPECT_EQ(TikTokDownloadOptions::advancedPresetFromJson(options.toJson(&advanced)), advanced);
  EXPECT_EQ(TikTokDownloadOptions::advancedPresetFromJson(advanced), std::nullopt) << "a plain preset has none";
}

// Reading has three answers: the options, a success without options for a text that does not
// qualify, and a failure. Nearly all bad input gives the second; a folder switch of the wrong type
// gives the third.
TEST(TikTokDownloadOptionsTest, ReadingGivesNoneForWrongTypesAndNoOutput) {
  // The expected options are listed by position: HD, SD, watermarked, MP3, photos, save location,
  // library folder.
  const struct {
    const char* name;
    const char* json;
    std::optional<TikTokDownloadOptions> expected;
  } cases[] = {
      {"minimal", R"({"kind":"tiktok_outputs","hdVideo":true,"mp3Audio":false,"photos":false})",
       TikTokDownloadOptions{true, false, false, false, false, std::nullopt, true}},
      {"every output off", R"({"kind":"tiktok_outputs","hdVideo":false,"mp3Audio":false,"photos":false})", std::nullopt},
      {"a flag that is a text", R"({"kind":"tiktok_outputs","hdVideo":"yes","mp3Audio":false,"photos":true})", std::nullopt},
      {"a required flag missing", R"({"kind":"tiktok_outputs","hdVideo":true,"photos":true})", std::nullopt},
      {"sd that is a number", R"({"kind":"tiktok_outputs","hdVideo":true,"sdVideo":1,"mp3Audio":false,"photos":true})",
       std::nullopt},
      {"another kind", R"({"kind":"preset","hdVideo":true,"mp3Audio":false,"photos":true})", std::nullopt},
      {"no object", R"([true])", std::nullopt},
      {"blank location, null folder",
       R"({"kind":"tiktok_outputs","hdVideo":false,"sdVideo":null,"mp3Audio":true,"photos":false,"saveLocation":"   ","createLibraryFolder":null})",
       TikTokDownloadOptions{false, false, false, true, false, std::nullopt, true}},
      {"location trimmed, number ignored",
       R"({"kind":"tiktok_outputs","hdVideo":true,"mp3Audio":false,"photos":false,"saveLocation":" /a b ","createLibraryFolder":false})",
       TikTokDownloadOptions{true, false, false, false, false, QStringLiteral("/a b"), false}},
  };
  for (const auto& c : cases) {
    // The flags hdVideo, mp3Audio and photos have to be there. sdVideo may be absent or null and
    // then reads as off, and the library folder switch under the same conditions reads as on.
    const core::Result<std::optional<TikTokDownloadOptions>> read = TikTokDownloadOptions::tryFromJson(Json::parse(c.json));
    ASSERT_TRUE(read.isSuccess()) << c.name;
    EXPECT_EQ(read.dataOrThrow(), c.expected) << c.name;
  }
  const core::Result<std::optional<TikTokDownloadOptions>> folder = TikTokDownloadOptions::tryFromJson(Json::parse(
      R"({"kind":"tiktok_outputs","hdVideo":true,"mp3Audio":false,"photos":false,"createLibraryFolder":"yes"})"));
  ASSERT_TRUE(folder.isFailure()) << "a folder switch of the wrong type makes the text unreadable";
  // The type matters as well as the failure, so the cast checks for the format error of the
  // database layer.
  EXPECT_TRUE(dynamic_cast<const database::FormatException*>(folder.exceptionOrNull().get()));
}

TEST(TikTokDownloadOptionsTest, CopiesNeverTurnEveryOutputOff) {
  // Only HD is on, so switching it off would leave nothing to download.
  TikTokDownloadOptions onlyHd{true, false, false, false, false, QStringLiteral("/keep"), true};
  // The change is refused as a whole: the folder switch keeps its old value too, although that
  // part alone would have been possible.
  EXPECT_EQ(onlyHd.copyWith({.hdVideo = false, .createLibraryFolder = false}), onlyHd) << "all other changes dropped";
  EXPECT_EQ(onlyHd.copyWith({}).saveLocation, QStringLiteral("/keep"));
  // The field has two levels: left out it keeps the location, as the line above shows, while an
  // empty optional given on purpose clears it.
  EXPECT_EQ(onlyHd.copyWith({.saveLocation = std::optional<QString>()}).saveLocation, std::nullopt);
  // The rule looks at the combined result and not at each flag: HD goes off and MP3 comes on in
  // one change, so one output remains.
  const TikTokDownloadOptions swapped = onlyHd.copyWith({.hdVideo = false, .mp3Audio = true});
  EXPECT_FALSE(swapped.hdVideo);
  EXPECT_TRUE(swapped.mp3Audio);
  EXPECT_EQ(swapped.saveLocation, QStringLiteral("/keep"));
}

// The url serves as the key by which the tests recognise a quality. The bitrate and size matter
// only where several audios compete.
downloads::Quality quality(const QString& key, downloads::MediaType type, const QString& label = {},
                           std::optional<double> tbr = std::nullopt, std::optional<qint64> size = std::nullopt) {
  downloads::Quality q;
  q.encryptedUrl = key;
  q.mediaType = type;
  q.qualityText = label;
  q.tbr = tbr;
  q.filesizeBytes = size;
  return q;
}

// Keeps the order of the selection, so the comparisons check the order of the outputs as well as
// which were picked.
QStringList keysOf(const QList<downloads::Quality>& qualities) {
  QStringList keys;
  for (const downloads::Quality& q : qualities) keys << q.encryptedUrl;
  return keys;
}

TEST(TikTokDownloadOptionsTest, PicksDirectMatchesThenTheFallbacks) {
  using Type = downloads::MediaType;
  downloads::VideoInfo ytdlp;
  // None of these is marked as watermarked, so wishes for such a video have to be met by a
  // fallback.
  ytdlp.availableQualities = {quality("ytdlp:raw:download", Type::video, "Original"),
                              quality("ytdlp:best:mp4", Type::video, "720p"),
                              quality("ytdlp:audio:mp3", Type::audio, "MP3")};
  const TikTokDownloadOptions hdAndMp3{true, false, false, true, false, std::nullopt, true};
  // The 720p entry wins for HD even though "Original" is listed before it, and the audio follows
  // the video.
  EXPECT_EQ(keysOf(selectTikTokProfileQualities(ytdlp, hdAndMp3)), (QStringList{"ytdlp:best:mp4", "ytdlp:audio:mp3"}));

  const TikTokDownloadOptions watermarkOnly{false, false, true, false, false, std::nullopt, true};
  // The wish is not dropped when no watermarked video exists: the best video stands in for it.
  EXPECT_EQ(keysOf(selectTikTokProfileQualities(ytdlp, watermarkOnly)), QStringList{"ytdlp:best:mp4"})
      << "the highest ranked video, unwatermarked or not";

  downloads::VideoInfo gallery;
  gallery.availableQualities = {quality("gallerydl:tiktok:video:hd", Type::video, "1080p"),
                                quality("gallerydl:tiktok:video:watermark", Type::video, "Watermark"),
                                quality("gallerydl:tiktok:audio", Type::audio)};
  const TikTokDownloadOptions everything{true, true, true, true, true, std::nullopt, true};
  // All five outputs are wanted, but only three qualities exist. SD and photos find nothing of
  // their own and add nothing, and no video is listed twice.
  EXPECT_EQ(keysOf(selectTikTokProfileQualities(gallery, everything)),
            (QStringList{"gallerydl:tiktok:video:hd", "gallerydl:tiktok:video:watermark", "gallerydl:tiktok:audio"}));

  downloads::VideoInfo photos;
  // The first entry is the archive of all images. It is left out so that the photos are not
  // fetched twice, once packed and once singly.
  photos.availableQualities = {quality("gallerydl:all:zip", Type::image), quality("gallerydl:1", Type::image),
                               quality("gallerydl:2", Type::image)};
  const TikTokDownloadOptions photosOnly{false, false, false, false, true, std::nullopt, true};
  // The numbered gallery keys are rewritten: "gallerydl:1" becomes "gallerydl:tiktok:photo:1",
  // with the number and the order kept.
  EXPECT_EQ(keysOf(selectTikTokProfileQualities(photos, photosOnly)),
            (QStringList{"gallerydl:tiktok:photo:1", "gallerydl:tiktok:photo:2"}));
  // Photos have no fallback to video, unlike the watermarked wish above, so the selection may be
  // empty and callers must expect that.
  EXPECT_TRUE(selectTikTokProfileQualities(ytdlp, photosOnly).isEmpty()) << "a video post has no photos";

  downloads::VideoInfo audios;
  // The first two tie at bitrate 128 and size 10. The third is larger with 99 but has only 64, so
  // bitrate counts before size.
  audios.availableQualities = {quality("gallerydl:5", Type::audio, {}, 128, 10), quality("other", Type::audio, {}, 128, 10),
                               quality("low", Type::audio, {}, 64, 99)};
  const TikTokDownloadOptions mp3Only{false, false, false, true, false, std::nullopt, true};
  // Only one audio is taken. "gallerydl:5" wins the tie by coming first, and its number gives way
  // to the fixed audio key.
  EXPECT_EQ(keysOf(selectTikTokProfileQualities(audios, mp3Only)), QStringList{"gallerydl:tiktok:audio"})
      << "the earlier of equals, renamed from its gallery number";
}

}  // namespace
}  // namespace app::executions
