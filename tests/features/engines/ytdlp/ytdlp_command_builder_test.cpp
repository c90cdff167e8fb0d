#include "features/engines/youtube/youtube_download_identity.h"
#include "features/engines/public/ytdlp/ytdlp_command_builder.h"
#include "features/engines/public/ytdlp/ytdlp_error_classifier.h"
#include "features/engines/ytdlp/ytdlp_output_handoff.h"
#include "features/engines/public/ytdlp/ytdlp_run_description.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>
#include <functional>

#include "features/engines/ytdlp/ytdlp_info_reader.h"
#include "features/engines/public/ytdlp/ytdlp_workspace.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"

namespace app::engines {
namespace {

using namespace std::chrono_literals;

const QString kWorkspace = QStringLiteral("/work/space/5_work");

// Every option the builder may pass, as a yt-dlp that knows all of them would list them.
core::YtDlpCapabilities everything() {
  core::YtDlpCapabilities capabilities;
  capabilities.version = QStringLiteral("2023.03.04");
  for (const char* option : {"--ignore-config",
                             "--no-playlist",
                             "--newline",
                             "--no-colors",
                             "--progress-template",
                             "--output",
                             "--print-to-file",
                             "--print",
                             "--fixup",
                             "--ffmpeg-location",
                             "--format",
                             "--format-sort",
                             "--extract-audio",
                             "--audio-format",
                             "--audio-quality",
                             "--merge-output-format",
                             "--remux-video",
                             "--recode-video",
                             "--download-sections",
                             "--skip-download",
                             "--write-subs",
                             "--write-auto-subs",
                             "--sub-langs",
                             "--sub-format",
                             "--convert-subs",
                             "--embed-subs",
                             "--write-thumbnail",
                             "--embed-thumbnail",
                             "--embed-metadata",
                             "--embed-chapters",
                             "--split-chapters",
                             "--sponsorblock-remove",
                             "--sponsorblock-mark",
                             "--live-from-start",
                             "--download-archive",
                             "--dateafter",
                             "--datebefore",
                             "--match-filters",
                             "--socket-timeout",
                             "--retries",
                             "--fragment-retries",
                             "--http-chunk-size",
                             "--concurrent-fragments",
                             "--abort-on-unavailable-fragments",
                             "--limit-rate",
                             "--cookies",
                             "--cookies-from-browser",
                             "--geo-bypass",
                             "--geo-bypass-country",
                             "--add-headers",
                             "--load-info-json",
                             "--dump-single-json",
                             "--flat-playlist",
                             "--extractor-args"}) {
    capabilities.options.insert(QString::fromLatin1(option));
  }
  return capabilities;
}

YtDlpDownloadRequest baseRequest() {
  YtDlpDownloadRequest request;
  request.url = QStringLiteral("https://media.example/watch/1");
  request.downloadId = 5;
  request.saveFolder = QStringLiteral("/home/user/Videos");
  request.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
  request.httpChunkSizeMb = 0;
  return request;
}

// Position of `sequence` as consecutive arguments, or -1.
qsizetype indexOfSequence(const QStringList& arguments, const QStringList& sequence) {
  for (qsizetype i = 0; i + sequence.size() <= arguments.size(); ++i) {
    if (arguments.mid(i, sequence.size()) == sequence) return i;
  }
  return -1;
}

bool containsSequence(const QStringList& arguments, const QStringList& sequence) {
  return indexOfSequence(arguments, sequence) >= 0;
}

struct OptionCase {
  const char* name;
  std::function<void(YtDlpDownloadRequest&)> turnOn;
  // Arguments that appear together once the option is on (and whose first never appears while it is off).
  QStringList expected;
};

std::vector<OptionCase> optionCases() {
  return {
      {"format", [](auto& r) { r.format = QStringLiteral("bv*+ba/b"); }, {"--format", "bv*+ba/b"}},
      {"sort", [](auto& r) { r.sortOptions = QStringLiteral("res:720"); }, {"--format-sort", "res:720"}},
      {"audio only", [](auto& r) { r.extractAudio = true; }, {"--format", "ba/b"}},
      {"skip download", [](auto& r) { r.skipDownload = true; }, {"--skip-download"}},
      {"thumbnail", [](auto& r) { r.extras.writeThumbnail = true; }, {"--write-thumbnail"}},
      {"embedded thumbnail", [](auto& r) { r.extras.embedThumbnail = true; }, {"--write-thumbnail"}},
      {"sponsor segments",
       [](auto& r) {
         r.extras.sponsorBlockEnabled = true;
         r.extras.sponsorBlockCategories = {QStringLiteral("sponsor"), QStringLiteral("intro")};
       },
       {"--sponsorblock-mark", "sponsor,intro"}},
      {"live from start", [](auto& r) { r.liveFromStart = true; }, {"--live-from-start"}},
      {"archive",
       [](auto& r) {
         r.extras.archiveEnabled = true;
         r.archiveFile = QStringLiteral("/home/user/archive.txt");
       },
       {"--download-archive", "/home/user/archive.txt"}},
      {"date after", [](auto& r) { r.extras.dateAfter = QStringLiteral("20240101"); }, {"--dateafter", "20240101"}},
      {"date before", [](auto& r) { r.extras.dateBefore = QStringLiteral("20241231"); }, {"--datebefore", "20241231"}},
      {"durations",
       [](auto& r) {
         r.extras.minDuration = 10;
         r.extras.maxDuration = 600;
       },
       {"--match-filters", "duration >=? 10 & duration <=? 600"}},
      {"chunking", [](auto& r) { r.httpChunkSizeMb = 10; }, {"--http-chunk-size", "10M"}},
      {"segments", [](auto& r) { r.numSegments = 4; }, {"--concurrent-fragments", "4"}},
      {"captured stream", [](auto& r) { r.abortOnUnavailableFragments = true; }, {"--abort-on-unavailable-fragments"}},
      {"rate limit", [](auto& r) { r.speedLimitBytes = 500000; }, {"--limit-rate", "500000"}},
      {"geo bypass", [](auto& r) { r.geoBypass = true; }, {"--geo-bypass"}},
      {"geo country",
       [](auto& r) {
         r.geoBypass = true;
         r.geoBypassCountry = QStringLiteral(" de ");
       },
       {"--geo-bypass-country", "DE"}},
      {"cookies file",
       [](auto& r) { r.cookiesFile = QStringLiteral("/home/user/c.txt"); },
       {"--cookies", "/home/user/c.txt"}},
      {"browser cookies",
       [](auto& r) { r.cookiesFromBrowser = QStringLiteral("firefox"); },
       {"--cookies-from-browser", "firefox"}},
      {"referer",
       [](auto& r) {
         r.httpHeaders = {{QStringLiteral("Referer"), QStringLiteral("https://page.example/")}};
       },
       {"--add-headers", "Referer:https://page.example/"}},
  };
}

TEST(YtDlpCommandBuilderTest, EachOptionAppearsOnlyWhenAsked) {
  const QStringList plain = buildDownloadCommand(baseRequest(), everything(), kWorkspace).arguments;
  for (const OptionCase& option : optionCases()) {
    SCOPED_TRACE(option.name);
    YtDlpDownloadRequest request = baseRequest();
    option.turnOn(request);
    const QStringList on = buildDownloadCommand(request, everything(), kWorkspace).arguments;
    EXPECT_TRUE(containsSequence(on, option.expected)) << on.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(plain.contains(option.expected.first()));
    EXPECT_EQ(on.mid(on.size() - 2), (QStringList{"--", request.url})) << "the link stays last";
  }
}

TEST(YtDlpCommandBuilderTest, OptionsTheInstalledToolLacksAreLeftOut) {
  YtDlpDownloadRequest everythingOn = baseRequest();
  for (const OptionCase& option : optionCases()) option.turnOn(everythingOn);
  everythingOn.extras.subtitlesEnabled = true;

  // A yt-dlp that lists only the essentials gets nothing else, but still writes into the
  // workspace and reports progress the way the parser reads it.
  core::YtDlpCapabilities bare;
  const QStringList arguments = buildDownloadCommand(everythingOn, bare, kWorkspace).arguments;
  for (const QString& argument : arguments) {
    if (!argument.startsWith(QStringLiteral("--")) || argument == QLatin1String("--")) continue;
    EXPECT_TRUE(argument == "--ignore-config" || argument == "--no-playlist" || argument == "--newline" ||
                argument == "--progress-template" || argument == "--output" || argument == "--format" ||
                argument == "--cookies")
        << argument.toStdString();
  }
  EXPECT_TRUE(containsSequence(arguments, {"--progress-template", ytdlpProgressTemplate()}));
  EXPECT_TRUE(arguments.contains("--newline"));
  EXPECT_TRUE(containsSequence(arguments, {"--output", kWorkspace + "/%(title)s.%(ext)s"}));

  // The header option is found under whichever spelling the tool lists.
  core::YtDlpCapabilities singular = everything();
  singular.options.remove("--add-headers");
  singular.options.insert("--add-header");
  YtDlpDownloadRequest withHeader = baseRequest();
  withHeader.httpHeaders = {{QStringLiteral("User-Agent"), QStringLiteral("Agent/1")}};
  EXPECT_TRUE(containsSequence(buildDownloadCommand(withHeader, singular, kWorkspace).arguments,
                               {"--add-header", "User-Agent:Agent/1"}));
  singular.options.remove("--abort-on-unavailable-fragments");
  singular.options.insert("--abort-on-unavailable-fragment");
  YtDlpDownloadRequest captured = baseRequest();
  captured.abortOnUnavailableFragments = true;
  EXPECT_TRUE(buildDownloadCommand(captured, singular, kWorkspace).arguments.contains("--abort-on-unavailable-fragment"));
}

TEST(YtDlpCommandBuilderTest, TheProxyNeverReachesTheCommandLine) {
  for (const QString& proxy :
       {QStringLiteral("http://proxy.example:3128"), QStringLiteral("http://ann:s3cret@proxy.example:3128"),
        QStringLiteral("socks5://proxy.example:1080")}) {
    SCOPED_TRACE(proxy.toStdString());
    YtDlpDownloadRequest request = baseRequest();
    request.proxyUrl = proxy;
    const YtDlpCommand download = buildDownloadCommand(request, everything(), kWorkspace);
    YtDlpAnalysisRequest analysis{request.url};
    analysis.proxyUrl = proxy;
    const YtDlpCommand analyse = buildAnalysisCommand(analysis, everything());
    for (const YtDlpCommand& command : {download, analyse}) {
      for (const QString& argument : command.arguments) {
        EXPECT_FALSE(argument.contains(QStringLiteral("proxy.example"))) << argument.toStdString();
      }
      EXPECT_FALSE(command.arguments.contains("--proxy"));
      EXPECT_EQ(command.environment.value("https_proxy"), proxy);
      EXPECT_EQ(command.environment.value("HTTP_PROXY"), proxy);
      EXPECT_TRUE(command.environment.contains("no_proxy")) << "nothing may bypass the proxy";
    }
  }
  EXPECT_TRUE(buildDownloadCommand(baseRequest(), everything(), kWorkspace).environment.isEmpty());
}

TEST(YtDlpCommandBuilderTest, CookieSources) {
  YtDlpDownloadRequest request = baseRequest();
  request.cookiesNetscapeContent =
      QStringLiteral("# Netscape HTTP Cookie File\n.media.example\tTRUE\t/\tTRUE\t0\tsid\tabc\n");
  request.cookiesFile = QStringLiteral("/home/user/c.txt");
  request.cookiesFromBrowser = QStringLiteral("chrome");
  const YtDlpCommand fromText = buildDownloadCommand(request, everything(), kWorkspace);
  const QString cookiesPath = kWorkspace + QLatin1Char('/') + QLatin1String(kYtDlpRunCookiesFileName);
  EXPECT_TRUE(containsSequence(fromText.arguments, {"--cookies", cookiesPath}));
  EXPECT_EQ(fromText.arguments.count("--cookies"), 1);
  EXPECT_FALSE(fromText.arguments.contains("--cookies-from-browser"));
  ASSERT_EQ(fromText.privateFiles.size(), 1);
  EXPECT_EQ(fromText.privateFiles[0].path, cookiesPath);
  EXPECT_EQ(fromText.privateFiles[0].content, request.cookiesNetscapeContent->toUtf8());
  for (const QString& argument : fromText.arguments) EXPECT_FALSE(argument.contains("sid\tabc"));
  EXPECT_TRUE(isInternalArtifactName(QFileInfo(cookiesPath).fileName())) << "never delivered as media";

  request.cookiesNetscapeContent.reset();
  const QStringList fromFile = buildDownloadCommand(request, everything(), kWorkspace).arguments;
  EXPECT_TRUE(containsSequence(fromFile, {"--cookies", "/home/user/c.txt"}));
  EXPECT_FALSE(fromFile.contains("--cookies-from-browser"));

  request.cookiesFile = QStringLiteral("  ");
  EXPECT_TRUE(containsSequence(buildDownloadCommand(request, everything(), kWorkspace).arguments,
                               {"--cookies-from-browser", "chrome"}));

  // Credentials in headers would be readable by every local user; they are dropped, as is a
  // header that tries to smuggle a second one in.
  request.httpHeaders = {{QStringLiteral("Cookie"), QStringLiteral("sid=abc")},
                         {QStringLiteral("authorization"), QStringLiteral("Bearer x")},
                         {QStringLiteral("X-Test"), QStringLiteral("a\r\nCookie: sid=abc")},
                         {QStringLiteral("Bad Name"), QStringLiteral("v")},
                         {QStringLiteral("Origin"), QStringLiteral("https://page.example")}};
  const QStringList withHeaders = buildDownloadCommand(request, everything(), kWorkspace).arguments;
  EXPECT_EQ(withHeaders.count("--add-headers"), 1);
  EXPECT_TRUE(containsSequence(withHeaders, {"--add-headers", "Origin:https://page.example"}));
}

// yt-dlp only transfers: every selected format stays its own file, and merging, conversion, sections,
// chapters, tags and embedding are left to the app's output step, whatever the request asks.
TEST(YtDlpCommandBuilderTest, AMediaRunAsksYtDlpForNoOutputWork) {
  YtDlpDownloadRequest request = baseRequest();
  request.format = QStringLiteral("bv+ba");
  request.videoFormat = QStringLiteral("mkv");
  request.remuxVideo = QStringLiteral("mp4");
  request.recodeVideo = QStringLiteral("webm");
  request.extractAudio = true;
  request.audioFormat = QStringLiteral("mp3");
  request.audioBitrateKbps = 192;
  request.extras.embedThumbnail = request.extras.embedMetadata = request.extras.embedChapters = request.extras.embedSubtitles = true;
  request.extras.subtitlesEnabled = request.splitChapters = request.extras.sponsorBlockEnabled = true;
  request.sectionStartTime = 5s;
  request.selectedChapterRanges = QList<downloads::ChapterRange>{{0s, 10s}};
  const QStringList arguments = buildDownloadCommand(request, everything(), kWorkspace).arguments;
  for (const char* option : {"--merge-output-format", "--remux-video", "--recode-video", "--extract-audio", "--audio-format",
                             "--audio-quality", "--embed-thumbnail", "--embed-metadata", "--embed-chapters", "--embed-subs",
                             "--split-chapters", "--sponsorblock-remove", "--download-sections"}) {
    EXPECT_FALSE(arguments.contains(QString::fromLatin1(option))) << option;
  }
  // Protected formats stay out of the selection; containers are repaired by the output step.
  EXPECT_FALSE(arguments.contains("--allow-unplayable-formats"));
  EXPECT_TRUE(containsSequence(arguments, {"--fixup", "never"}));
  EXPECT_TRUE(containsSequence(arguments, {"--format", "bv+ba"}));
  EXPECT_TRUE(containsSequence(arguments, {"--print-to-file", ytdlpRunFactsTemplate(), kWorkspace + "/.run-facts.ndjson"}));
  EXPECT_TRUE(containsSequence(arguments, {"--print-to-file", ytdlpRunFormatsTemplate(), kWorkspace + "/.run-formats.ndjson"}));

  // Formats chosen ahead are transferred one by one under their own names: nothing to merge.
  YtDlpDownloadRequest separate = request;
  separate.separateFormatIds = {QStringLiteral("v1"), QStringLiteral("a1")};
  const QStringList separateArguments = buildDownloadCommand(separate, everything(), kWorkspace).arguments;
  EXPECT_TRUE(containsSequence(separateArguments, {"--format", "v1,a1"}));
  EXPECT_TRUE(containsSequence(separateArguments, {"--output", kWorkspace + "/%(title)s.f%(format_id)s.%(ext)s"}));
  EXPECT_TRUE(containsSequence(separateArguments, {"--output", "subtitle:" + kWorkspace + "/%(title)s.%(ext)s"}));
  EXPECT_TRUE(containsSequence(separateArguments, {"--output", "thumbnail:" + kWorkspace + "/%(title)s.%(ext)s"}));
  EXPECT_TRUE(containsSequence(separateArguments,
                               {"--print-to-file", ytdlpRunFormatTemplate(), kWorkspace + "/.run-formats.ndjson"}));
  EXPECT_TRUE(containsSequence(separateArguments, {"--fixup", "never"}));

  // A captions-only run has nothing to hand over.
  YtDlpDownloadRequest captions = baseRequest();
  captions.skipDownload = true;
  const QStringList captionArguments = buildDownloadCommand(captions, everything(), kWorkspace).arguments;
  EXPECT_FALSE(captionArguments.contains("--fixup"));
  EXPECT_FALSE(captionArguments.join(' ').contains(".run-facts.ndjson"));
}

// The selection made ahead over the info JSON: only where two formats could be joined, and only
// ids that can be passed back as a selection.
TEST(YtDlpCommandBuilderTest, FormatsToJoinAreChosenAheadFromTheInfoDocument) {
  YtDlpDownloadRequest request = baseRequest();
  request.format = QStringLiteral("bv+ba/b");
  request.sortOptions = QStringLiteral("res:720");
  EXPECT_FALSE(buildFormatSelectionCommand(request, everything(), kWorkspace).has_value()) << "no document";
  request.resolvedMediaInfoJson = QStringLiteral("{\"formats\": []}");
  const std::optional<YtDlpCommand> selection = buildFormatSelectionCommand(request, everything(), kWorkspace);
  ASSERT_TRUE(selection.has_value());
  EXPECT_TRUE(containsSequence(selection->arguments, {"--format", "bv+ba/b"}));
  EXPECT_TRUE(containsSequence(selection->arguments, {"--format-sort", "res:720"}));
  EXPECT_TRUE(containsSequence(selection->arguments, {"--print", "%(format_id)s"}));
  EXPECT_TRUE(containsSequence(selection->arguments, {"--load-info-json", kWorkspace + "/.resolved-info.json"}));
  EXPECT_FALSE(selection->arguments.contains("--"));
  ASSERT_EQ(selection->privateFiles.size(), 1);
  YtDlpDownloadRequest captions = request;
  captions.skipDownload = true;
  EXPECT_FALSE(buildFormatSelectionCommand(captions, everything(), kWorkspace).has_value());

  struct JoinCase {
    const char* name;
    const char* info;
    bool mayJoin;
  };
  const JoinCase joins[] = {
      {"video and audio", R"({"formats":[{"vcodec":"avc1","acodec":"none"},{"vcodec":"none","acodec":"mp4a"}]})", true},
      {"one file", R"({"formats":[{"url":"http://h/a.mp4"}]})", false},
      {"muxed ladder", R"({"formats":[{"vcodec":"avc1","acodec":"mp4a"},{"vcodec":"avc1","acodec":"mp4a"}]})", false},
      {"audio only protected",
       R"({"formats":[{"vcodec":"avc1","acodec":"mp4a"},{"vcodec":"none","acodec":"mp4a","has_drm":true}]})", false},
      {"live", R"({"is_live":true,"formats":[{"vcodec":"avc1","acodec":"none"},{"vcodec":"none","acodec":"mp4a"}]})",
       false},
      {"unknown facts", R"({"is_live":null,"formats":[{"vcodec":null,"acodec":"none","has_drm":null},{"vcodec":"none"}]})",
       true},
      {"unreadable", R"({"formats":[)", false},
  };
  for (const JoinCase& c : joins) EXPECT_EQ(ytdlpInfoMayJoinFormats(QByteArray(c.info)), c.mayJoin) << c.name;

  struct IdsCase {
    const char* output;
    QStringList ids;
  };
  const IdsCase outputs[] = {
      {"137+140\n", {"137", "140"}},
      {"hls-240p+audio-English\n", {"hls-240p", "audio-English"}},
      {"WARNING: x\ndash-video=1+dash-audio=2\n", {"dash-video=1", "dash-audio=2"}},
      {"mp4\n", {"mp4"}},
      {"", {}},
      {"a b+c\n", {}},
  };
  for (const IdsCase& c : outputs) EXPECT_EQ(ytdlpSelectedFormatIds(QString::fromLatin1(c.output)), c.ids) << c.output;

  // A request that already names its pair exactly needs no selection run; anything yt-dlp would
  // still have to choose goes through one.
  const QByteArray listed =
      R"({"formats":[{"format_id":"137","vcodec":"avc1","acodec":"none"},{"format_id":"140","vcodec":"none","acodec":"mp4a"},)"
      R"({"format_id":"hls-720p","vcodec":"avc1","acodec":"none"},{"format_id":"audio","vcodec":"none","acodec":"mp4a"},)"
      R"({"format_id":"guarded","vcodec":"avc1","acodec":"none","has_drm":true},)"
      R"({"format_id":"maybe-1","vcodec":"avc1","acodec":"none","has_drm":"maybe"},)"
      R"({"format_id":"twice","vcodec":"none"},{"format_id":"twice","vcodec":"none"},)"
      R"({"format_id":"dash-a=1","vcodec":"none","acodec":"opus","has_drm":false}]})";
  struct ExactCase {
    const char* format;
    QStringList ids;
  };
  const ExactCase exact[] = {
      {"137+140", {"137", "140"}},
      {"hls-720p+dash-a=1", {"hls-720p", "dash-a=1"}},
      {"137", {}},                        // one format: nothing to join
      {"bv+ba", {}},                      // selector words
      {"hls-720p+audio", {}},             // a word that may also be a selector
      {"bv*+140", {}},                    // a pattern
      {"137+140/best", {}},               // an alternative
      {"137[height<=720]+140", {}},       // a filter
      {"137+999", {}},                    // not listed
      {"guarded+140", {}},                // protected
      {"maybe-1+140", {}},                // perhaps protected
      {"twice+140", {}},                  // not one format
      {"137,140", {}},                    // already separate
  };
  for (const ExactCase& c : exact) EXPECT_EQ(ytdlpExactFormatIds(listed, QString::fromLatin1(c.format)), c.ids) << c.format;
  EXPECT_EQ(ytdlpExactFormatIds(R"({"formats":[)", QStringLiteral("137+140")), QStringList()) << "unreadable";

  // A chosen video-only stream with "the best audio" names its pair when only one audio-only
  // format is listed: yt-dlp's "bestaudio" could take no other, whatever the order.
  struct BestAudioCase {
    const char* name;
    const char* formats;
    const char* format;
    QStringList ids;
  };
  const char* const ladder =
      R"([{"format_id":"0","vcodec":"avc1","acodec":"none"},{"format_id":"1","vcodec":"none","acodec":"mp4a"},)"
      R"({"format_id":"sb0","vcodec":"none","acodec":"none"},{"format_id":"hls-360p","vcodec":"avc1","acodec":"none"}])";
  const BestAudioCase bestAudio[] = {
      {"the pair with its fallback", ladder, "0+bestaudio/0", {"0", "1"}},
      {"the pair alone", ladder, "hls-360p+bestaudio", {"hls-360p", "1"}},
      {"another fallback", ladder, "0+bestaudio/hls-360p", {}},
      {"another first alternative", ladder, "0+bestaudio[acodec=opus]/0+bestaudio/0", {}},
      {"a selector word for the video", R"([{"format_id":"best","vcodec":"avc1","acodec":"none"},)"
                                        R"({"format_id":"1","vcodec":"none","acodec":"mp4a"}])",
       "best+bestaudio/best", {}},
      {"two audio-only formats", R"([{"format_id":"0","vcodec":"avc1","acodec":"none"},)"
                                 R"({"format_id":"a1","vcodec":"none","acodec":"mp4a"},{"format_id":"a2","vcodec":"none","acodec":"opus"}])",
       "0+bestaudio/0", {}},
      {"no audio-only format", R"([{"format_id":"0","vcodec":"avc1","acodec":"none"},{"format_id":"2","vcodec":"avc1","acodec":"mp4a"}])",
       "0+bestaudio/0", {}},
      {"an audio rendition naming no codec", R"([{"format_id":"0","vcodec":"avc1","acodec":"none"},)"
                                             R"({"format_id":"group_aud-audio","vcodec":"none","acodec":null}])",
       "0+bestaudio/0", {"0", "group_aud-audio"}},
      {"a second one naming no codec", R"([{"format_id":"0","vcodec":"avc1","acodec":"none"},)"
                                       R"({"format_id":"1","vcodec":"none","acodec":"mp4a"},{"format_id":"x","vcodec":"none"}])",
       "0+bestaudio/0", {}},
      {"perhaps protected audio", R"([{"format_id":"0","vcodec":"avc1","acodec":"none"},)"
                                  R"({"format_id":"1","vcodec":"none","acodec":"mp4a","has_drm":"maybe"}])",
       "0+bestaudio/0", {}},
      {"protected video", R"([{"format_id":"0","vcodec":"avc1","acodec":"none","has_drm":true},)"
                          R"({"format_id":"1","vcodec":"none","acodec":"mp4a"}])",
       "0+bestaudio/0", {}},
      {"video not listed", ladder, "7+bestaudio/7", {}},
      {"video of unknown picture", R"([{"format_id":"0","acodec":"none"},{"format_id":"1","vcodec":"none","acodec":"mp4a"}])",
       "0+bestaudio/0", {}},
      {"the audio itself as the video", ladder, "1+bestaudio/1", {}},
      {"an audio id a selection cannot name", R"([{"format_id":"0","vcodec":"avc1","acodec":"none"},)"
                                              R"({"format_id":"a b","vcodec":"none","acodec":"mp4a"}])",
       "0+bestaudio/0", {}},
  };
  for (const BestAudioCase& c : bestAudio) {
    const QByteArray info = QByteArray(R"({"formats":)") + c.formats + "}";
    EXPECT_EQ(ytdlpExactFormatIds(info, QString::fromLatin1(c.format)), c.ids) << c.name;
  }

  // A preferred language first: the one audio-only format in that language; with none in it, the
  // plain rule; with several, or one perhaps protected, yt-dlp's own choice.
  const char* const spoken =
      R"([{"format_id":"137","vcodec":"avc1","acodec":"none"},{"format_id":"a-en","vcodec":"none","acodec":"mp4a","language":"en"},)"
      R"({"format_id":"a-de","vcodec":"none","acodec":null,"language":"de"},{"format_id":"muxed-fr","vcodec":"avc1","acodec":"mp4a","language":"fr"}])";
  const BestAudioCase languages[] = {
      {"the one in the language", spoken, "137+bestaudio[language=de]/137+bestaudio/137", {"137", "a-de"}},
      {"without the last fallback", spoken, "137+bestaudio[language=en]/137+bestaudio", {"137", "a-en"}},
      {"a language only a muxed format has", spoken, "137+bestaudio[language=fr]/137+bestaudio/137", {}},
      {"a language none has, one audio-only format", ladder, "0+bestaudio[language=de]/0+bestaudio/0", {"0", "1"}},
      {"a language differing in case", spoken, "137+bestaudio[language=DE]/137+bestaudio/137", {}},
      {"two in the language", R"([{"format_id":"137","vcodec":"avc1","acodec":"none"},)"
                              R"({"format_id":"d1","vcodec":"none","acodec":"mp4a","language":"de"},)"
                              R"({"format_id":"d2","vcodec":"none","acodec":"opus","language":"de"}])",
       "137+bestaudio[language=de]/137+bestaudio/137", {}},
      {"another audio-only format perhaps protected", R"([{"format_id":"137","vcodec":"avc1","acodec":"none"},)"
                                                     R"({"format_id":"d1","vcodec":"none","acodec":"mp4a","language":"de"},)"
                                                     R"({"format_id":"x","vcodec":"none","acodec":"mp4a","has_drm":"maybe"}])",
       "137+bestaudio[language=de]/137+bestaudio/137", {}},
      {"the audio in the language as the video", spoken, "a-de+bestaudio[language=de]/a-de+bestaudio/a-de", {}},
      {"another video in the fallback", spoken, "137+bestaudio[language=de]/138+bestaudio/137", {}},
      {"a filter that is not a language", spoken, "137+bestaudio[language!=de]/137+bestaudio/137", {}},
  };
  for (const BestAudioCase& c : languages) {
    const QByteArray info = QByteArray(R"({"formats":)") + c.formats + "}";
    EXPECT_EQ(ytdlpExactFormatIds(info, QString::fromLatin1(c.format)), c.ids) << c.name;
  }
}

TEST(YtDlpCommandBuilderTest, Subtitles) {
  struct Case {
    const char* name;
    bool autoSubs;
    bool autoOnly;
    bool embed;
    QString format;
    QStringList expected;
    QStringList absent;
  };
  const std::vector<Case> cases{
      {"own only",
       false,
       false,
       false,
       "srt",
       {"--write-subs", "--sub-langs", "en,de", "--sub-format", "srt/best", "--convert-subs", "srt"},
       {"--write-auto-subs"}},
      {"own and automatic",
       true,
       false,
       true,
       "vtt",
       {"--write-subs", "--write-auto-subs", "--sub-langs", "en,de", "--sub-format", "vtt/best", "--convert-subs",
        "vtt"},
       {}},
      {"automatic only",
       false,
       true,
       false,
       "json3",
       {"--write-auto-subs", "--sub-langs", "en,de", "--sub-format", "json3/best"},
       {"--write-subs", "--convert-subs"}},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    YtDlpDownloadRequest request = baseRequest();
    request.extras.subtitlesEnabled = true;
    request.extras.subtitlesLanguages = {QStringLiteral("en"), QStringLiteral(" "), QStringLiteral("de ")};
    request.extras.includeAutoSubs = testCase.autoSubs;
    request.autoSubsOnly = testCase.autoOnly;
    request.extras.embedSubtitles = testCase.embed;
    request.extras.subtitlesFormat = testCase.format;
    const QStringList arguments = buildDownloadCommand(request, everything(), kWorkspace).arguments;
    const qsizetype first = arguments.indexOf(testCase.expected.first());
    ASSERT_GE(first, 0);
    EXPECT_EQ(arguments.mid(first, testCase.expected.size()), testCase.expected);
    EXPECT_FALSE(arguments.contains("--embed-subs")) << "captions are embedded by the output step";
    for (const QString& option : testCase.absent) EXPECT_FALSE(arguments.contains(option)) << option.toStdString();
  }
  YtDlpDownloadRequest off = baseRequest();
  off.extras.embedSubtitles = true;
  off.extras.includeAutoSubs = true;
  const QStringList arguments = buildDownloadCommand(off, everything(), kWorkspace).arguments;
  EXPECT_FALSE(arguments.contains("--write-subs") || arguments.contains("--write-auto-subs") ||
               arguments.contains("--sub-langs") || arguments.contains("--embed-subs"));
}

TEST(YtDlpCommandBuilderTest, OutputStaysInTheWorkspaceAndTheLinkIsNeverAnOption) {
  YtDlpDownloadRequest request = baseRequest();
  request.outputTemplate = QStringLiteral("/../../etc/./%(title)s [100%%].%(ext)s");
  request.url = QStringLiteral("--exec=rm -rf ~");
  const YtDlpCommand command = buildDownloadCommand(request, everything(), QStringLiteral("/tmp/a%b/../ws/"));
  EXPECT_EQ(command.workspace, QStringLiteral("/tmp/ws"));
  EXPECT_TRUE(containsSequence(command.arguments, {"--output", "/tmp/ws/etc/%(title)s [100%%].%(ext)s"}));
  EXPECT_EQ(command.arguments.mid(command.arguments.size() - 2), (QStringList{"--", request.url}));

  const YtDlpCommand percent = buildDownloadCommand(baseRequest(), everything(), QStringLiteral("/tmp/100%/ws"));
  EXPECT_TRUE(containsSequence(percent.arguments, {"--output", "/tmp/100%%/ws/%(title)s.%(ext)s"}))
      << "a literal % in the folder is not a template field";

  request = baseRequest();
  request.resolvedMediaInfoJson = QStringLiteral(R"({"id":"1"})");
  const YtDlpCommand resolved = buildDownloadCommand(request, everything(), kWorkspace);
  const QString infoPath = kWorkspace + QLatin1Char('/') + QLatin1String(kYtDlpResolvedInfoFileName);
  EXPECT_TRUE(containsSequence(resolved.arguments, {"--load-info-json", infoPath}));
  EXPECT_FALSE(resolved.arguments.contains(request.url));
  ASSERT_EQ(resolved.privateFiles.size(), 1);
  EXPECT_EQ(resolved.privateFiles[0], (YtDlpPrivateFile{infoPath, QByteArray(R"({"id":"1"})")}));

  const YtDlpCommand withFfmpeg =
      buildDownloadCommand(baseRequest(), everything(), kWorkspace, QStringLiteral("/usr/bin/ffmpeg"));
  EXPECT_TRUE(containsSequence(withFfmpeg.arguments, {"--ffmpeg-location", "/usr/bin/ffmpeg"}));
}

TEST(YtDlpCommandBuilderTest, AnalysisCommand) {
  YtDlpAnalysisRequest request{QStringLiteral("https://media.example/list")};
  request.flatPlaylist = true;
  request.cookiesFile = QStringLiteral("/c.txt");
  request.extractorClient = QStringLiteral("mweb,web");
  request.socketTimeout = 15;
  const QStringList arguments = buildAnalysisCommand(request, everything()).arguments;
  EXPECT_TRUE(arguments.contains("--dump-single-json"));
  EXPECT_TRUE(arguments.contains("--flat-playlist"));
  EXPECT_TRUE(containsSequence(arguments, {"--cookies", "/c.txt"}));
  EXPECT_TRUE(containsSequence(arguments, {"--extractor-args", "youtube:player_client=mweb,web"}));
  EXPECT_TRUE(containsSequence(arguments, {"--socket-timeout", "15"}));
  EXPECT_EQ(arguments.mid(arguments.size() - 2), (QStringList{"--", request.url}));
  EXPECT_FALSE(arguments.contains("--progress-template") || arguments.contains("--output"));

  request.flatPlaylist = false;
  request.extractorClient.reset();
  const QStringList single = buildAnalysisCommand(request, everything()).arguments;
  EXPECT_FALSE(single.contains("--flat-playlist") || single.contains("--extractor-args"));
}

// The built commands run by Debian's yt-dlp against clips served over loopback.
class YtDlpCommandRealRunTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    program_ = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    ASSERT_FALSE(program_.isEmpty()) << "yt-dlp is not installed (./dev installs it)";
    const testing::MediaClips& clips = testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips.folder);
    ASSERT_TRUE(server_->isRunning());
    QProcess help;
    help.start(program_, {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(60000));
    capabilities_.options = core::parseYtDlpHelpOptions(QString::fromUtf8(help.readAllStandardOutput()));
    ASSERT_TRUE(capabilities_.supports(QStringLiteral("--progress-template")));
  }

  struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
  };

  Run run(const YtDlpCommand& command) {
    for (const YtDlpPrivateFile& file : command.privateFiles) {
      QFile out(file.path);
      EXPECT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(file.content);
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      environment.remove(QString::fromLatin1(name));
    }
    for (auto it = command.environment.cbegin(); it != command.environment.cend(); ++it) {
      environment.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program_, QStringList{QStringLiteral("--no-cache-dir")} + command.arguments);
    if (!process.waitForFinished(180000)) {
      process.kill();
      process.waitForFinished();
      ADD_FAILURE() << "yt-dlp did not finish";
    }
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
  }

  QString program_;
  core::YtDlpCapabilities capabilities_;
  std::unique_ptr<testing::LoopbackHttpServer> server_;
};

TEST_F(YtDlpCommandRealRunTest, TheAnalysisCommandGivesJsonTheReaderReads) {
  const QString url = server_->url(QStringLiteral("/clip.mp4"));
  YtDlpAnalysisRequest request{url};
  request.socketTimeout = 20;
  request.httpHeaders = {{QStringLiteral("Referer"), server_->url(QStringLiteral("/page"))}};
  const Run result = run(buildAnalysisCommand(request, capabilities_));
  ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
  // The command prints its traffic too; the JSON is what is left once it is taken out.
  const YtDlpTrafficSplit split = splitTraffic(QString::fromUtf8(result.out), QDateTime::currentDateTimeUtc());
  EXPECT_TRUE(result.out.contains("reply: ")) << "the answers' status lines are on stdout";
  EXPECT_FALSE(split.output.contains(QLatin1String("send: ")));
  const core::Result<downloads::VideoInfo> video = YtDlpInfoReader::read(split.output.toUtf8(), url);
  ASSERT_TRUE(video.isSuccess()) << video.toString().toStdString();
  EXPECT_EQ(video.dataOrThrow().title, QStringLiteral("clip"));
  EXPECT_EQ(video.dataOrThrow().extractor, QStringLiteral("generic"));
  ASSERT_GE(server_->requestsFor(QStringLiteral("/clip.mp4")).size(), 1);
  EXPECT_EQ(server_->requestsFor(QStringLiteral("/clip.mp4")).first().header("Referer"),
            server_->url(QStringLiteral("/page")).toUtf8());
}

TEST_F(YtDlpCommandRealRunTest, TheDownloadCommandIsAcceptedAndWritesIntoTheWorkspace) {
  YtDlpDownloadRequest request = baseRequest();
  request.url = server_->url(QStringLiteral("/clip.mp4"));
  request.outputTemplate = QStringLiteral("../%(title)s.%(ext)s");
  request.format = QStringLiteral("best");
  request.videoFormat = QStringLiteral("mp4");
  request.extras.subtitlesEnabled = true;  // the clip has none; asking must not fail the run
  request.extras.minDuration = 1;
  request.extras.maxDuration = 3600;
  request.speedLimitBytes = 50'000'000;
  request.socketTimeout = 20;
  request.maxRetries = 1;
  request.httpChunkSizeMb = 10;
  request.cookiesNetscapeContent =
      QStringLiteral("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc\n");
  const QString workspace = tempDir().filePath(QStringLiteral("5_work"));
  ASSERT_TRUE(QDir().mkpath(workspace));
  const YtDlpCommand command =
      buildDownloadCommand(request, capabilities_, workspace, QStandardPaths::findExecutable("ffmpeg"));
  const Run result = run(command);
  ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();

  const QStringList finished = finishedMediaFiles(workspace);
  ASSERT_EQ(finished, QStringList{QDir(workspace).filePath(QStringLiteral("clip.mp4"))});
  EXPECT_EQ(QFileInfo(finished[0]).size(), QFileInfo(testing::MediaClips::shared().mp4).size());
  EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("clip.mp4"))));
  EXPECT_TRUE(QString::fromUtf8(result.out).contains(QStringLiteral("[progress] finished")))
      << "progress arrives in the template's form";
  const QList<YtDlpDownloadIdentity> identities = readDownloadIdentities(workspace);
  ASSERT_EQ(identities.size(), 1);
  EXPECT_EQ(identities[0].ext, QStringLiteral("mp4"));
  EXPECT_FALSE(identities[0].isHls());
  ASSERT_GE(server_->requestsFor(QStringLiteral("/clip.mp4")).size(), 1);
  EXPECT_EQ(server_->receivedCookies(QStringLiteral("/clip.mp4")).value(0), QByteArray("sid=abc"));
}

TEST_F(YtDlpCommandRealRunTest, AnHlsRunRecordsItsProtocolAndASectionIsCut) {
  const testing::MediaClips& clips = testing::MediaClips::shared();
  YtDlpDownloadRequest request = baseRequest();
  request.url = server_->url(QLatin1Char('/') + clips.relativePath(clips.hlsPlaylist(clips.hlsHeights.first())));
  request.socketTimeout = 20;
  request.sectionStartTime = 1s;
  request.sectionEndTime = 2s;
  request.videoFormat = QStringLiteral("mp4");
  const QString workspace = tempDir().filePath(QStringLiteral("7_work"));
  ASSERT_TRUE(QDir().mkpath(workspace));
  const Run result = run(buildDownloadCommand(request, capabilities_, workspace));
  ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
  EXPECT_TRUE(declaresHlsTransfer(workspace));
  const QStringList finished = finishedMediaFiles(workspace);
  ASSERT_EQ(finished.size(), 1);
  EXPECT_EQ(detectFinalExtensionMismatch(std::nullopt, false, finished[0], request.videoFormat), std::nullopt);
}


TEST(YtDlpCommandBuilderTest, YouTubeAttemptsChooseCookiesClientsAndTheIdentitySidecar) {
  const YouTubeAttemptPolicy policy = YouTubeAttemptPolicy::builtin(QStringLiteral("2023.03.04"));
  YtDlpDownloadRequest request = baseRequest();
  request.cookiesFile = QStringLiteral("/home/user/c.txt");
  request.youtubeIdentitySidecar = kWorkspace + QStringLiteral("/.youtube-identity-chain-0001-0.ndjson");

  request.youtubeAttempt = policy.initialAttempt(false);
  const QStringList anonymous = buildDownloadCommand(request, everything(), kWorkspace).arguments;
  EXPECT_FALSE(anonymous.contains(QStringLiteral("--cookies"))) << "an anonymous attempt sends no login";
  EXPECT_TRUE(containsSequence(anonymous, {"--extractor-args", "youtube:player_client=default,web_embedded"}));
  const QString identityTemplate = QString::fromUtf8(kYouTubeIdentityPrintTemplate.data(),
                                                     qsizetype(kYouTubeIdentityPrintTemplate.size()));
  EXPECT_TRUE(containsSequence(anonymous,
                               QStringList{"--print-to-file", identityTemplate, *request.youtubeIdentitySidecar}));

  request.youtubeAttempt = policy.recoveryAttempt(YouTubeAuthMode::authenticated, false);
  const QStringList authenticated = buildDownloadCommand(request, everything(), kWorkspace).arguments;
  EXPECT_TRUE(containsSequence(authenticated, {"--cookies", "/home/user/c.txt"}));

  // Chunking is for plain HTTP transfers; an HLS manifest's segments come whole.
  request.httpChunkSizeMb = 10;
  request.url = QStringLiteral("https://media.example/live/index.m3u8?token=1");
  EXPECT_FALSE(buildDownloadCommand(request, everything(), kWorkspace).arguments.contains(QStringLiteral("--http-chunk-size")));
  EXPECT_FALSE(usesHttpChunking(request.url));
  EXPECT_TRUE(usesHttpChunking(QStringLiteral("https://media.example/watch/1")));
  EXPECT_FALSE(usesHttpChunking(QStringLiteral("ftp://media.example/clip.mp4")));
}

// A gate that is never asked: only the command is built.
class NoGate final : public YtDlpRunDescriptionGate {
 public:
  QCoro::Task<YtDlpRunVerdict> described(downloads::VideoInfo, QByteArray) override { co_return YtDlpRunVerdict::goOn(); }
};

// Without a gate, or with a resolved document, nothing is printed: the runs that had an analysis
// are as they were.
TEST(YtDlpCommandBuilderTest, OnlyARunOfTheLinkAloneWithAGatePrintsItsDescription) {
  const core::YtDlpCapabilities capabilities = everything();
  YtDlpDownloadRequest plain;
  plain.url = QStringLiteral("https://example.com/v.mp4");
  plain.outputTemplate = QStringLiteral("%(title)s.%(ext)s");
  YtDlpDownloadRequest gated = plain;
  gated.describeGate = std::make_shared<NoGate>();
  YtDlpDownloadRequest resolved = gated;
  resolved.resolvedMediaInfoJson = QStringLiteral("{\"id\":\"v\"}");
  const auto prints = [&](const YtDlpDownloadRequest& r) {
    return buildDownloadCommand(r, capabilities, QStringLiteral("/tmp/ws")).arguments.contains(QStringLiteral("video:%()j"));
  };
  EXPECT_FALSE(prints(plain));
  EXPECT_TRUE(prints(gated));
  EXPECT_FALSE(prints(resolved));
  EXPECT_TRUE(isInternalArtifactName(QString::fromLatin1(kYtDlpRunDescriptionFileName)));
}

}  // namespace
}  // namespace app::engines
