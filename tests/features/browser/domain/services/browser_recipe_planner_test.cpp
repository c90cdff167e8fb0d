// The recipe planner: quality keys and selectors per recipe kind, the YouTube retry forms, and the
// resolved info document, checked against the engine's readers and a real yt-dlp that loads it.

#include "features/browser/domain/services/browser_recipe_planner.h"

#include "features/browser/domain/browser_envelope_fixtures.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using testing::at;
using testing::directHandoff;
using testing::envelopeOf;
using testing::Json;
using testing::resolvedHandoff;
using testing::ytdlpHandoff;

// Takes the handoff by value, so the caller's document is untouched. It changes the user's
// selection but not the recipe: a videoFormatId stays there, and cases that need a recipe without
// one must erase it themselves.
Json audioMode(Json handoff, const char* container = "m4a") {
  at(handoff, "/intent/selection").erase("videoOptionId");
  at(handoff, "/intent/selection/mode") = "audio";
  at(handoff, "/intent/selection/container") = container;
  return handoff;
}

// A refused plan becomes the word "failed", so a comparison reports a readable mismatch instead of
// throwing out of the test.
QString selectorOf(const BrowserDownloadEnvelope& envelope) {
  const auto selector = BrowserRecipePlanner::formatSelector(envelope);
  return selector.isSuccess() ? selector.dataOrThrow() : QStringLiteral("failed");
}

// yt-dlp tries the alternatives between slashes from left to right, and a plus joins video with
// audio. The order runs from exact to loose: the chosen pair, the chosen video with any audio, an
// mp4 and m4a pair up to the same height, any pair up to that height, and last a single file. The
// limit of 1080 is the table height of format 137.
const QString kYouTubeRetry1080 = QStringLiteral(
    "137+140/137+bestaudio[acodec!=none]/bestvideo[height<=1080][ext=mp4]+bestaudio[acodec!=none][ext=m4a]/"
    "bestvideo[height<=1080]+bestaudio[acodec!=none]/best[height<=1080]");

// One row of the planner table. A null key, selector or retry means the loop does not check that
// value for the row. The handoff is a function, so its document is built when the test runs, not
// during static initialisation.
struct PlanCase {
  const char* name;
  std::function<Json()> handoff;
  // Three key forms occur: ytdlp:raw: with a selector, ytdlp:audio: with a container, and
  // ytdlp:rawaudio: with a selector and then a container.
  const char* key;
  const char* selector;
  const char* retry;
};

// In the direct audio row the question mark in acodec!=?none also admits formats whose codec is
// unknown. Those alternatives come last, so a format known to have sound is preferred. The row
// with three nulls is checked after the loop, against the shared constant.
const PlanCase kPlanCases[] = {
    {"direct video", [] { return directHandoff(); }, "ytdlp:raw:best", "best", "best"},
    {"direct audio", [] { return audioMode(directHandoff()); }, "ytdlp:audio:m4a",
     "bestaudio[acodec!=none]/best[acodec!=none]/bestaudio[acodec!=?none]/best[acodec!=?none]",
     "bestaudio[acodec!=none]/best[acodec!=none]/bestaudio[acodec!=?none]/best[acodec!=?none]"},
    {"HLS audio into mp3",
     [] {
       Json handoff = audioMode(directHandoff(), "mp3");
       at(handoff, "/recipe/kind") = "hls";
       return handoff;
     },
     "ytdlp:audio:mp3", nullptr, nullptr},
    {"YouTube pick with a known height", [] { return ytdlpHandoff(); }, nullptr, nullptr, nullptr},
    {"YouTube pick with an audio language",
     [] {
       // The language filter goes on the audio part of each alternative. The final single-file
       // choice is gone, so this list holds no alternative that ignores the language.
       Json handoff = ytdlpHandoff();
       at(handoff, "/recipe/audioLanguage") = "en";
       return handoff;
     },
     "ytdlp:raw:137+140[language=en]/137+bestaudio[acodec!=none][language=en]/"
     "137+bestaudio[acodec!=none][language=en]/"
     "bestvideo[height<=1080][ext=mp4]+bestaudio[acodec!=none][ext=m4a][language=en]/"
     "bestvideo[height<=1080]+bestaudio[acodec!=none][language=en]",
     nullptr, nullptr},
    {"YouTube pick into webm",
     [] {
       // The container sets the extension filters: webm asks for webm video and webm audio, where
       // the default asks for mp4 with m4a. Format 248 also stands for 1080, so the height limit
       // does not change.
       Json handoff = ytdlpHandoff("248", "251");
       at(handoff, "/intent/selection/container") = "webm";
       return handoff;
     },
     "ytdlp:raw:248+251/248+bestaudio[acodec!=none]/"
     "bestvideo[height<=1080][ext=webm]+bestaudio[acodec!=none][ext=webm]/"
     "bestvideo[height<=1080]+bestaudio[acodec!=none]/best[height<=1080]",
     nullptr, nullptr},
    {"YouTube format outside the table", [] { return ytdlpHandoff("18"); }, "ytdlp:raw:18+140", "18+140", "18+140"},
    {"YouTube video without audio formats, into mkv",
     [] {
       // Without audio ids there is no exact pair to name, so the list opens with 299 alone. An
       // mkv target adds no alternative with an extension filter. Both the selection's and the
       // recipe's audio lists are emptied so that they agree.
       Json handoff = ytdlpHandoff("299");
       at(handoff, "/intent/selection/container") = "mkv";
       at(handoff, "/intent/selection/audioOptionIds") = Json::array();
       at(handoff, "/recipe").erase("audioFormatIds");
       return handoff;
     },
     "ytdlp:raw:299/bestvideo[height<=1080]+bestaudio[acodec!=none]/best[height<=1080]", nullptr, nullptr},
    {"only the short-link domain is no YouTube recipe",
     [] {
       // With the page address cleared, nothing but the short link could mark this as YouTube, and
       // it does not. The result is the bare pair without fallbacks.
       Json handoff = ytdlpHandoff();
       at(handoff, "/recipe/sourceUrl") = "https://youtu.be/dQw4w9WgXcQ";
       at(handoff, "/recipe/pageUrl") = nullptr;
       return handoff;
     },
     "ytdlp:raw:137+140", "137+140", "137+140"},
    {"YouTube audio pick",
     [] {
       // The recipe must lose its video id as well, because audioMode leaves it in place. The
       // container ends the key because the selector alone does not say what file to produce.
       Json handoff = audioMode(ytdlpHandoff());
       at(handoff, "/recipe").erase("videoFormatId");
       return handoff;
     },
     "ytdlp:rawaudio:140/bestaudio[acodec!=none]:m4a", "140/bestaudio[acodec!=none]", "140/bestaudio[acodec!=none]"},
    {"Instagram audio pick with a language",
     [] {
       Json handoff = audioMode(ytdlpHandoff(), "mp3");
       at(handoff, "/recipe").erase("videoFormatId");
       at(handoff, "/recipe/sourceUrl") = "https://www.instagram.com/reel/Cabc123/";
       at(handoff, "/recipe/pageUrl") = nullptr;
       at(handoff, "/recipe/audioLanguage") = "de";
       return handoff;
     },
     "ytdlp:rawaudio:140[language=de]/bestaudio[acodec!=none][language=de]:mp3",
     "140[language=de]/bestaudio[acodec!=none][language=de]", "140[language=de]/bestaudio[acodec!=none][language=de]"},
    {"Instagram pick with a language and no audio format",
     [] {
       // Here the language is a preference: the second alternative drops it and takes any best
       // audio. YouTube picks, in contrast, keep the filter throughout. No height-based choices
       // are added for this site.
       Json handoff = ytdlpHandoff("dash-v1");
       at(handoff, "/recipe").erase("audioFormatIds");
       at(handoff, "/recipe/sourceUrl") = "https://www.instagram.com/reel/Cabc123/";
       at(handoff, "/recipe/pageUrl") = nullptr;
       at(handoff, "/recipe/audioLanguage") = "de";
       return handoff;
     },
     "ytdlp:raw:dash-v1+bestaudio[language=de]/dash-v1+bestaudio", nullptr, nullptr},
    {"DASH pair",
     [] {
       // A DASH pair is used exactly as picked. The recipe names a language, yet no filter reaches
       // the selector.
       Json handoff = ytdlpHandoff("v-720", "a-128");
       at(handoff, "/recipe/kind") = "dash";
       at(handoff, "/recipe/sourceUrl") = "https://cdn.example.test/manifest.mpd";
       at(handoff, "/recipe/pageUrl") = "https://example.test/v/1";
       at(handoff, "/recipe/audioLanguage") = "en";
       return handoff;
     },
     "ytdlp:raw:v-720+a-128", "v-720+a-128", "v-720+a-128"},
    {"resolved pair", [] { return resolvedHandoff(); }, "ytdlp:raw:tarnu-video+tarnu-audio", "tarnu-video+tarnu-audio",
     "tarnu-video+tarnu-audio"},
    {"resolved single file",
     [] {
       // With all three audio fields gone a single track remains, and the selector names it
       // without a plus.
       Json handoff = resolvedHandoff();
       for (const char* key : {"audioSourceUrls", "audioFormatIds", "audioMimeType"}) at(handoff, "/recipe").erase(key);
       return handoff;
     },
     "ytdlp:raw:tarnu-video", "tarnu-video", "tarnu-video"},
    {"resolved YouTube stream",
     [] {
       // The first alternative names the two formats of the resolved document; those after it are
       // ids and filters that apply to the watch page. The list after the first slash equals the
       // one a plain pick of 137 and 140 gets.
       Json handoff = resolvedHandoff();
       at(handoff, "/recipe/pageUrl") = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
       at(handoff, "/recipe/videoFormatId") = "137";
       at(handoff, "/recipe/audioFormatIds") = Json::array({"140"});
       return handoff;
     },
     "ytdlp:raw:tarnu-video+tarnu-audio/137+140/137+bestaudio[acodec!=none]/"
     "bestvideo[height<=1080][ext=mp4]+bestaudio[acodec!=none][ext=m4a]/"
     "bestvideo[height<=1080]+bestaudio[acodec!=none]/"
     "best[height<=1080]",
     nullptr, nullptr},
    {"resolved YouTube audio",
     [] {
       // The retry drops tarnu-audio, an id that exists in the resolved document and would mean
       // nothing when the watch page is read again.
       Json handoff = audioMode(resolvedHandoff());
       for (const char* key : {"audioSourceUrls", "audioMimeType", "videoFormatId"}) at(handoff, "/recipe").erase(key);
       at(handoff, "/recipe/pageUrl") = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
       at(handoff, "/recipe/audioFormatIds") = Json::array({"140"});
       return handoff;
     },
     "ytdlp:rawaudio:tarnu-audio/140/bestaudio[acodec!=none]:m4a", "tarnu-audio/140/bestaudio[acodec!=none]",
     "140/bestaudio[acodec!=none]"},
};

TEST(BrowserRecipePlannerTest, KeysAndSelectorsPerRecipe) {
  for (const PlanCase& item : kPlanCases) {
    const BrowserDownloadEnvelope envelope = envelopeOf(item.handoff());
    const QString key = BrowserRecipePlanner::qualityKey(envelope);
    if (item.key != nullptr) EXPECT_EQ(key, QString::fromUtf8(item.key)) << item.name;
    if (item.selector != nullptr) EXPECT_EQ(selectorOf(envelope), QString::fromUtf8(item.selector)) << item.name;
    if (item.retry != nullptr) {
      EXPECT_EQ(BrowserRecipePlanner::retryFormatSelector(envelope), QString::fromUtf8(item.retry)) << item.name;
    }
  }
  // The YouTube pick retries with the same alternatives it starts with.
  const BrowserDownloadEnvelope youtube = envelopeOf(ytdlpHandoff());
  // The key holds the complete selector after its prefix, so a change to the alternatives changes
  // the key too.
  EXPECT_EQ(BrowserRecipePlanner::qualityKey(youtube), QStringLiteral("ytdlp:raw:") + kYouTubeRetry1080);
  EXPECT_EQ(selectorOf(youtube), kYouTubeRetry1080);
  EXPECT_EQ(BrowserRecipePlanner::retryFormatSelector(youtube), kYouTubeRetry1080);
}

// The table gives the height behind the height<= filters: 137 yields 1080. Audio format 140 has no
// entry, and neither has 18, which is why the pick of 18 above stays the plain pair 18+140 with no
// fallback by height.
TEST(BrowserRecipePlannerTest, ItagHeights) {
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"160", 144},  {"694", 144},  {"133", 240},         {"396", 360},          {"212", 480},
      {"302", 720},  {"137", 1080}, {"699", 1080},        {"308", 1440},         {"315", 2160},
      {"701", 2160}, {"571", 4320}, {"18", std::nullopt}, {"140", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [id, height] : cases) {
    EXPECT_EQ(BrowserRecipePlanner::youtubeHeightForItag(QString::fromLatin1(id)), height) << id;
  }
  // A missing id answers like an unknown one, so an optional recipe field can be passed straight
  // in.
  EXPECT_EQ(BrowserRecipePlanner::youtubeHeightForItag(std::nullopt), std::nullopt);
}

// The watch, shorts and live forms with a valid id lead to one address, and extras such as t=10 or
// feature=share are dropped. Ids like abc or bad%20id give no address at all, so a retry never
// starts from a made-up page.
TEST(BrowserRecipePlannerTest, RetrySourceIsTheCanonicalWatchPage) {
  auto retryFrom = [](const char* page, const char* referer = nullptr) {
    Json handoff = resolvedHandoff();
    at(handoff, "/recipe/pageUrl") = page;
    // This replaces the whole header set. Without a referer argument the fixture's headers stay as
    // they are.
    if (referer != nullptr) at(handoff, "/recipe/headers") = Json::object({{"Referer", referer}});
    return BrowserRecipePlanner::retrySourceUrl(envelopeOf(handoff));
  };
  const QString watch = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_EQ(retryFrom("https://m.youtube.com/watch?v=dQw4w9WgXcQ&t=10"), watch);
  EXPECT_EQ(retryFrom("https://www.youtube.com/shorts/dQw4w9WgXcQ"), watch);
  EXPECT_EQ(retryFrom("https://www.youtube.com/live/dQw4w9WgXcQ?feature=share"), watch);
  // A page without a video id falls back to the Referer.
  EXPECT_EQ(retryFrom("https://www.youtube.com/feed/subscriptions", "https://www.youtube.com/shorts/dQw4w9WgXcQ"),
            watch);
  // The same page without that Referer yields nothing, which shows that the id in the check before
  // came from the header.
  EXPECT_EQ(retryFrom("https://www.youtube.com/feed/subscriptions"), std::nullopt);
  EXPECT_EQ(retryFrom("https://www.youtube.com/watch?v=bad%20id"), std::nullopt);
  EXPECT_EQ(retryFrom("https://www.youtube.com/watch?v=abc"), std::nullopt);
  // Only an https YouTube page names a page to retry from.
  EXPECT_EQ(retryFrom("http://www.youtube.com/watch?v=dQw4w9WgXcQ"), std::nullopt);
  // The Referer can supply a missing id to a YouTube page but cannot turn another site's page into
  // one: this one is a valid watch page and is still not used.
  EXPECT_EQ(retryFrom("https://example.test/watch?v=dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"),
            std::nullopt);
  // Only resolved streams are retried from their page; a yt-dlp pick is its page already.
  EXPECT_EQ(BrowserRecipePlanner::retrySourceUrl(envelopeOf(ytdlpHandoff())), std::nullopt);
}

TEST(BrowserRecipePlannerTest, ResolvedInfoDocumentHasTheEngineShape) {
  // A direct recipe has no resolved streams to describe, so it gets no document.
  EXPECT_EQ(BrowserRecipePlanner::resolvedInfoJson(envelopeOf(directHandoff())), std::nullopt);

  const std::optional<QString> pair = BrowserRecipePlanner::resolvedInfoJson(envelopeOf(resolvedHandoff()));
  ASSERT_TRUE(pair.has_value());
  // The comparison is on the exact text, so key order and spacing are fixed as well as the values;
  // the raw strings join into one line. Each half of the pair declares the other kind of codec as
  // none, which tells yt-dlp that it must join them.
  EXPECT_EQ(pair->toStdString(),
            R"({"_type":"video","id":"analysis_89abcdef0123456789abcdef","title":"Browser media",)"
            R"("extractor":"TarnuBrowser","extractor_key":"TarnuBrowser","formats":[)"
            R"({"format_id":"tarnu-video","url":"https://media.example.test/v.mp4","ext":"mp4","protocol":"https",)"
            R"("vcodec":"avc1.64001f","acodec":"none"},)"
            R"({"format_id":"tarnu-audio","url":"https://media.example.test/a.m4a","ext":"m4a","protocol":"https",)"
            R"("vcodec":"none","acodec":"mp4a.40.2"}]})");

  struct FormatCase {
    const char* name;
    const char* mimeType;
    const char* url;
    bool audio;
    const char* ext;
    const char* protocol;
  };
  // The type can come from the MIME type or, when that is empty, from the path. Index.M3U8?token=1
  // is still HLS because letter case and the query are ignored. HLS takes mp4 as its extension and
  // m3u8_native as its protocol. An audio type other than mpeg or webm, such as audio/aac, becomes
  // m4a.
  const FormatCase cases[] = {
      {"HLS by MIME type", "application/vnd.apple.mpegurl", "https://m.example.test/play", false, "mp4", "m3u8_native"},
      {"HLS by path", "", "https://m.example.test/Index.M3U8?token=1", false, "mp4", "m3u8_native"},
      {"webm video", "video/webm", "https://m.example.test/v", false, "webm", "https"},
      {"webm by path", "", "https://m.example.test/v.webm", true, "webm", "https"},
      {"mpeg audio", "audio/mpeg", "https://m.example.test/a", true, "mp3", "https"},
      {"other audio", "audio/aac", "https://m.example.test/a", true, "m4a", "https"},
      {"plain http stays https to the engine", "video/mp4", "http://m.example.test/v.mp4", false, "mp4", "https"},
  };
  for (const FormatCase& item : cases) {
    Json handoff = resolvedHandoff();
    // Dropping the second stream leaves one format to inspect, and dropping the codecs makes the
    // planner fill in its own words for them.
    for (const char* key : {"audioSourceUrls", "audioMimeType", "audioCodec", "videoCodec"})
      at(handoff, "/recipe").erase(key);
    if (item.audio) handoff = audioMode(handoff);
    // With audio mode set and no video format id, the main source address is described as the
    // audio track.
    if (item.audio) at(handoff, "/recipe").erase("videoFormatId");
    at(handoff, "/recipe/mimeType") = item.mimeType;
    at(handoff, "/recipe/sourceUrl") = item.url;
    at(handoff, "/recipe/title") = "Clip";
    const std::optional<QString> info = BrowserRecipePlanner::resolvedInfoJson(envelopeOf(handoff));
    ASSERT_TRUE(info.has_value()) << item.name;
    const Json document = Json::parse(info->toStdString());
    EXPECT_EQ(document["title"], "Clip") << item.name;
    // This must hold before the first format is read below.
    ASSERT_EQ(document["formats"].size(), 1u) << item.name;
    const Json& format = document["formats"][0];
    EXPECT_EQ(format["format_id"], item.audio ? "tarnu-audio" : "tarnu-video") << item.name;
    EXPECT_EQ(format["ext"], item.ext) << item.name;
    EXPECT_EQ(format["protocol"], item.protocol) << item.name;
    // An audio track states that it has no video. A video file of unknown codec says unknown
    // instead, because none would tell yt-dlp that the track is absent. The same holds for sound,
    // which a single video file may carry.
    EXPECT_EQ(format["vcodec"], item.audio ? "none" : "unknown") << item.name;
    EXPECT_EQ(format["acodec"], "unknown") << item.name;
  }
}

// The engine splits a pair it can fetch on its own, and yt-dlp itself loads the document and
// picks the pair the planner's selector names.
TEST(BrowserRecipePlannerTest, EngineAndYtDlpReadTheResolvedDocument) {
  const BrowserDownloadEnvelope envelope = envelopeOf(resolvedHandoff());
  const QByteArray info = BrowserRecipePlanner::resolvedInfoJson(envelope)->toUtf8();
  const QString selector = selectorOf(envelope);
  EXPECT_TRUE(engines::ytdlpInfoMayJoinFormats(info));
  // The ids are expected in selector order, video first.
  EXPECT_EQ(engines::ytdlpExactFormatIds(info, selector),
            (QStringList{QStringLiteral("tarnu-video"), QStringLiteral("tarnu-audio")}));

  const QString ytDlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
  // The engine checks above have already run, so without yt-dlp just the second half is skipped.
  if (ytDlp.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
  app::testing::TempDir folder;
  const QString path = folder.filePath(QStringLiteral("info.json"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(info);
  // Closing writes out what is still buffered, so yt-dlp finds a complete document when it opens
  // the path.
  file.close();
  QProcess run;
  // A user's own configuration could change the format choice, so it is ignored. With --simulate
  // nothing is downloaded, and --load-info-json takes the document in place of a web page. The
  // arguments go as a list without a shell, so the selector's special characters arrive unchanged.
  run.start(ytDlp,
            {QStringLiteral("--ignore-config"), QStringLiteral("--simulate"), QStringLiteral("--load-info-json"), path,
             QStringLiteral("-f"), selector, QStringLiteral("--print"), QStringLiteral("%(format_id)s %(title)s")});
  // The limit is 60000 milliseconds, one minute; a process that did not start fails here as well.
  ASSERT_TRUE(run.waitForFinished(60000));
  EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
  // yt-dlp prints a joined pair as both ids with a plus between them, which equals the selector,
  // so the first alternative was the one picked.
  EXPECT_EQ(run.readAllStandardOutput().trimmed(), QByteArray("tarnu-video+tarnu-audio Browser media"));
}

}  // namespace
}  // namespace app::browser
