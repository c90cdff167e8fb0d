// The materializer's decisions: which recipes this build refuses and in which order, the plan's
// title and quality label, the merge of recipe, scoped and sensitive headers into the sniffed
// context, the one-shot POST check, the save folder in folder and library mode, and the subtitle
// inventory's private cookie folder. The start is recorded here; the road with real yt-dlp is the
// hand-off road test.

#include "features/browser/domain/services/browser_download_intent_materializer.h"

#include <gtest/gtest.h>

#include "features/browser/domain/browser_envelope_fixtures.h"
#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "features/downloads/public/domain/download_run_context.h"
#include "features/downloads/public/domain/services/download_path_suggestion_service.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/domain/usecases/start_download_usecase.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <sys/stat.h>

namespace app::browser {
namespace {

using namespace app::browser::testing;
using app::testing::awaitTask;
using downloads::DownloadEntity;

Json withCapabilities(Json handoff, const Json& capabilities) {
  at(handoff, "/intent/recipeCompatibility/requiredDownloaderCapabilities") = capabilities;
  return handoff;
}

Json runnableDirect() {
  return withCapabilities(directHandoff(), Json::array({"direct-download-v1", "stream-copy-v1"}));
}

QString refusalOf(const core::Result<BrowserDownloadMaterializationPlan>& plan) {
  if (!plan.isFailure()) return QStringLiteral("(planned)");
  const auto* state = dynamic_cast<const database::StateError*>(plan.exceptionOrNull().get());
  return state ? state->message() : plan.exceptionOrNull()->toString();
}

QString messageOf(const core::Result<DownloadEntity>& result) {
  if (!result.isFailure()) return QStringLiteral("(started)");
  const core::ExceptionPtr error = result.exceptionOrNull();
  if (const auto* app = dynamic_cast<const core::AppException*>(error.get())) return app->message();
  if (const auto* state = dynamic_cast<const database::StateError*>(error.get())) return state->message();
  return error->toString();
}

TEST(BrowserMaterializerPlan, RefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    Json handoff;
    const char* code;
  };
  Json transcode = runnableDirect();
  at(transcode, "/intent/selection/operation") = "transcode";
  Json transcodeToMp3 = transcode;
  at(transcodeToMp3, "/intent/selection/container") = "mp3";
  Json targetCodec = runnableDirect();
  at(targetCodec, "/intent/selection/targetAudioCodec") = "opus";
  Json exactTrim = withCapabilities(directHandoff(), Json::array({"direct-download-v1", "stream-copy-v1", "fast-trim-v1"}));
  at(exactTrim, "/intent/selection/trim") = Json::parse(R"({"startMs": 0, "endMs": 1000, "accuracy": "exact"})");
  Json videoAsMp3 = runnableDirect();
  at(videoAsMp3, "/intent/selection/container") = "mp3";
  const std::vector<Case> cases{
      {"two unknown capabilities, the first named",
       withCapabilities(directHandoff(), Json::array({"direct-download-v1", "x-one", "x-two"})),
       "runtime_incompatible:x-one"},
      {"unknown before incomplete", withCapabilities(directHandoff(), Json::array({"x-one"})), "runtime_incompatible:x-one"},
      {"no stream copy", withCapabilities(directHandoff(), Json::array({"direct-download-v1"})),
       "recipe_capabilities_incomplete"},
      {"another kind's capability", withCapabilities(directHandoff(), Json::array({"hls-download-v1", "stream-copy-v1"})),
       "recipe_capabilities_incomplete"},
      {"transcode with every capability", transcode, "transcode_not_supported"},
      {"transcode before the container", transcodeToMp3, "transcode_not_supported"},
      {"a target codec", targetCodec, "target_codec_not_supported"},
      {"exact trim with the fast capability only", exactTrim, "trim_capability_missing"},
      {"video into mp3", videoAsMp3, "container_mode_mismatch"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusalOf(BrowserDownloadIntentMaterializer::planFor(envelopeOf(c.handoff))), QString::fromLatin1(c.code))
        << c.name;
  }
}

TEST(BrowserMaterializerPlan, TitleAndQualityLabel) {
  struct Case {
    const char* name;
    Json handoff;
    const char* title;
    const char* label;
  };
  Json fileName = runnableDirect();
  at(fileName, "/recipe").erase("title");
  at(fileName, "/recipe/sourceUrl") = "https://cdn.example.test/media/My.Clip.mp4?sig=1";
  Json noSegment = fileName;
  at(noSegment, "/recipe/sourceUrl") = "https://cdn.example.test/";
  Json unsafeTitle = runnableDirect();
  at(unsafeTitle, "/recipe/title") = " a/b:c ";
  at(unsafeTitle, "/recipe/qualityLabel") = " HD ";
  Json audio = runnableDirect();
  at(audio, "/intent/selection/mode") = "audio";
  at(audio, "/intent/selection").erase("videoOptionId");
  at(audio, "/intent/selection/container") = "m4a";
  Json itag = withCapabilities(ytdlpHandoff("137", "140"), Json::array({"ytdlp-format-v1", "stream-copy-v1"}));
  Json unknownItag = withCapabilities(ytdlpHandoff("18", "140"), Json::array({"ytdlp-format-v1", "stream-copy-v1"}));
  const std::vector<Case> cases{
      {"the file name without its extension", fileName, "My.Clip", "Best available"},
      {"no path segment", noSegment, "browser_media", "Best available"},
      {"the recipe title, made safe and trimmed", unsafeTitle, "a_b_c", "HD"},
      {"audio", audio, "Clip one", "Audio"},
      {"a known itag", itag, "watch", "1080p"},
      {"an unknown itag", unknownItag, "watch", "Best available"},
  };
  for (const Case& c : cases) {
    const auto plan = BrowserDownloadIntentMaterializer::planFor(envelopeOf(c.handoff));
    ASSERT_FALSE(plan.isFailure()) << c.name << ": " << refusalOf(plan).toStdString();
    EXPECT_EQ(plan.dataOrThrow().title, QString::fromUtf8(c.title)) << c.name;
    EXPECT_EQ(plan.dataOrThrow().qualityLabel, QString::fromUtf8(c.label)) << c.name;
  }
}

TEST(BrowserMaterializerPlan, AResolvedYouTubeStreamIsFetchedFromItsWatchPage) {
  Json handoff = withCapabilities(resolvedHandoff(), Json::array({"resolved-media-v1", "stream-copy-v1"}));
  at(handoff, "/recipe/pageUrl") = "https://www.youtube.com/shorts/abcdefghijk";
  const BrowserDownloadMaterializationPlan plan =
      BrowserDownloadIntentMaterializer::planFor(envelopeOf(handoff)).dataOrThrow();
  EXPECT_EQ(plan.sourceUrl, QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"));
  EXPECT_TRUE(plan.retryFormatSelector.has_value());
  EXPECT_TRUE(plan.resolvedInfoJson.has_value());

  const BrowserDownloadMaterializationPlan elsewhere = BrowserDownloadIntentMaterializer::planFor(
      envelopeOf(withCapabilities(resolvedHandoff(), Json::array({"resolved-media-v1", "stream-copy-v1"})))).dataOrThrow();
  EXPECT_EQ(elsewhere.sourceUrl, QStringLiteral("https://media.example.test/v.mp4"));
  EXPECT_FALSE(elsewhere.retryFormatSelector.has_value());
}

TEST(BrowserMaterializerRejection, OnlyKnownDataCodesReachThePage) {
  struct Case {
    core::ExceptionPtr error;
    const char* code;
  };
  const std::vector<Case> cases{
      {std::make_shared<core::DownloadException>(QStringLiteral("No room"), std::nullopt,
                                                 core::AnyValue(QStringLiteral("insufficient_disk_space"))),
       "insufficient_disk_space"},
      {std::make_shared<core::NetworkException>(QStringLiteral("Wi-Fi"), std::nullopt,
                                                core::AnyValue(QStringLiteral("wifi_only_required"))),
       "wifi_only_required"},
      {std::make_shared<core::DownloadException>(QStringLiteral("Confirm"), std::nullopt,
                                                 core::AnyValue(QStringLiteral("library_root_confirmation_required"))),
       "library_root_confirmation_required"},
      {std::make_shared<core::DownloadException>(QStringLiteral("x"), std::nullopt, core::AnyValue(QStringLiteral("other"))),
       "materialization_not_queued"},
      {std::make_shared<core::StorageException>(QStringLiteral("x"), std::nullopt,
                                                core::AnyValue(QStringLiteral("insufficient_disk_space"))),
       "materialization_not_queued"},
      {std::make_shared<database::StateError>(QStringLiteral("transcode_not_supported")), "materialization_not_queued"},
      {nullptr, "materialization_not_queued"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrowserDownloadIntentMaterializer::rejectionCodeFor(c.error), QString::fromLatin1(c.code));
  }
}

// The materializer over recorded starts and analyses.
class BrowserMaterializerTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    settings_.downloadPath = tempDir().filePath(QStringLiteral("Downloads"));
    settings_.usePlatformSubfolders = false;
    deps_.configuration.settings = [this] { return settings_; };
    deps_.configuration.activePreset = [this] { return preset_; };
    deps_.runs.start = [this](downloads::StartDownloadRequest request,
                              downloads::DownloadCreationContext context) -> QCoro::Task<core::Result<DownloadEntity>> {
      starts_.append(request);
      contexts_.append(context);
      DownloadEntity created;
      created.id = 41;
      co_return core::Result<DownloadEntity>::success(created);
    };
    deps_.runs.analyse =
        [this](QString url, std::optional<QString> cookiesFile,
               downloads::ExtractVideoInfoOptions options) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
      analysed_.append(url);
      analysisOptions_.append(options);
      cookieFiles_.append(cookiesFile);
      if (cookiesFile) {
        QFile file(*cookiesFile);
        if (file.open(QIODevice::ReadOnly)) cookieTexts_.append(QString::fromUtf8(file.readAll()));
        struct stat fileStat {};
        struct stat folderStat {};
        ::stat(QFile::encodeName(*cookiesFile).constData(), &fileStat);
        ::stat(QFile::encodeName(QFileInfo(*cookiesFile).absolutePath()).constData(), &folderStat);
        fileModes_.append(fileStat.st_mode & 0777);
        folderModes_.append(folderStat.st_mode & 0777);
      }
      if (!analysis_)
        co_return core::Result<downloads::VideoInfo>::failure(core::AppException::download(QStringLiteral("offline")));
      co_return core::Result<downloads::VideoInfo>::success(*analysis_);
    };
    deps_.runs.refererHolder = holder_;
    deps_.library.libraryMode = false;
    deps_.folders.temporaryFolder = tempDir().filePath(QStringLiteral("tmp"));
    QDir().mkpath(deps_.folders.temporaryFolder);
  }

  core::Result<DownloadEntity> materialize(const Json& handoff, std::optional<QString> cookies = std::nullopt,
                                           BrowserHeaderScopes scopes = {}, BrowserMaterializeOptions options = {}) {
    const BrowserDownloadIntentMaterializer materializer(deps_);
    return awaitTask(materializer.materialize(envelopeOf(handoff), std::move(cookies), std::move(scopes), std::move(options)));
  }

  // A preset that wants German subtitles and refuses the download without them.
  void wantGermanSubtitles() {
    preset_.subtitlesEnabled = true;
    preset_.subtitleLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable;
    preset_.preferredSubtitleLanguage = QStringLiteral("de");
    preset_.subtitleTrackFallback = settings::SubtitleTrackFallback::block;
  }

  QStringList extractFolders() const {
    return QDir(deps_.folders.temporaryFolder)
        .entryList({BrowserDownloadIntentMaterializer::extractFolderPrefix() + QLatin1Char('*')},
                   QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  settings::SettingsState settings_;
  settings::FormatPresetExtended preset_;
  BrowserMaterializerDependencies deps_;
  std::shared_ptr<downloads::DownloadRefererHolder> holder_ = std::make_shared<downloads::DownloadRefererHolder>();
  QList<downloads::StartDownloadRequest> starts_;
  QList<downloads::DownloadCreationContext> contexts_;
  QStringList analysed_;
  QList<downloads::ExtractVideoInfoOptions> analysisOptions_;
  QList<std::optional<QString>> cookieFiles_;
  QStringList cookieTexts_;
  QList<unsigned> fileModes_;
  QList<unsigned> folderModes_;
  std::optional<downloads::VideoInfo> analysis_;
};

TEST_F(BrowserMaterializerTest, TheStartCarriesTheIntentAndTheSensitiveRefererWins) {
  const QString cookies = QStringLiteral("# Netscape HTTP Cookie File\ncdn.example.test\tFALSE\t/\tTRUE\t0\tsid\tabc\n");
  BrowserHeaderScopes scopes{
      {QStringLiteral("https://cdn.example.test"),
       {{QStringLiteral("referer"), QStringLiteral("https://scope.example.test/")},
        {QStringLiteral("x-requested-with"), QStringLiteral("page")}}},
      {QStringLiteral("https://other.example.test"), {{QStringLiteral("accept"), QStringLiteral("*/*")}}}};
  BrowserMaterializeOptions options;
  options.sensitiveHeaders = {{QStringLiteral("referer"), QStringLiteral("https://sensitive.example.test/")}};
  const auto started = materialize(runnableDirect(), cookies, scopes, options);
  ASSERT_FALSE(started.isFailure()) << messageOf(started).toStdString();
  ASSERT_EQ(starts_.size(), 1);
  const downloads::StartDownloadRequest& request = starts_.first();
  EXPECT_EQ(request.browserIntentId, QString::fromLatin1(kIntentId));
  EXPECT_EQ(request.cookiesNetscapeContent, cookies);
  EXPECT_EQ(request.info.url, QStringLiteral("https://cdn.example.test/clip.mp4"));
  EXPECT_EQ(request.info.title, QStringLiteral("Clip one"));
  EXPECT_EQ(request.info.downloadMethod, QStringLiteral("ytdlp"));
  ASSERT_EQ(request.info.availableQualities.size(), 1);
  EXPECT_EQ(request.quality.encryptedUrl, QStringLiteral("ytdlp:raw:best"));
  EXPECT_TRUE(request.extras.forceRemux);
  EXPECT_FALSE(request.queueOnly);
  EXPECT_FALSE(request.vaultReservationId.has_value());
  EXPECT_EQ(request.savePath, settings_.downloadPath);
  EXPECT_FALSE(contexts_.first().libraryOrganization.has_value());

  const std::optional<downloads::SniffContext> sniffed = holder_->exactEntryFor(request.info.url);
  ASSERT_TRUE(sniffed.has_value());
  EXPECT_EQ(sniffed->referer, QStringLiteral("https://sensitive.example.test/"));
  EXPECT_EQ(sniffed->title, QStringLiteral("Clip one"));
  ASSERT_TRUE(sniffed->headers.has_value());
  EXPECT_EQ(sniffed->headers->value(QStringLiteral("x-requested-with")), QStringLiteral("page"));
  // The source's origin scope is the recipe's headers with the scope's own laid over them.
  ASSERT_TRUE(sniffed->requestHeadersByOrigin.has_value());
  EXPECT_EQ(sniffed->requestHeadersByOrigin->value(QStringLiteral("https://cdn.example.test")),
            (downloads::SniffHeaders{{QStringLiteral("referer"), QStringLiteral("https://scope.example.test/")},
                                     {QStringLiteral("x-requested-with"), QStringLiteral("page")}}));
  EXPECT_TRUE(sniffed->requestHeadersByOrigin->contains(QStringLiteral("https://other.example.test")));
  EXPECT_TRUE(analysed_.isEmpty()) << "no subtitle preference, no analysis";
}

TEST_F(BrowserMaterializerTest, AOneShotPostMustMatchItsManifestRecipe) {
  Json hls = withCapabilities(directHandoff(), Json::array({"hls-download-v1", "stream-copy-v1"}));
  at(hls, "/recipe/kind") = "hls";
  at(hls, "/recipe/sourceUrl") = "https://cdn.example.test/master.m3u8";
  at(hls, "/recipe/mimeType") = "application/vnd.apple.mpegurl";
  const Json ytdlp = withCapabilities(ytdlpHandoff(), Json::array({"ytdlp-format-v1", "stream-copy-v1"}));
  struct Case {
    const char* name;
    Json handoff;
    const char* hint;
    const char* url;
  };
  const std::vector<Case> cases{
      {"another manifest kind", hls, "dash", "https://cdn.example.test/master.m3u8"},
      {"another address", hls, "hls", "https://cdn.example.test/other.m3u8"},
      {"a yt-dlp recipe", ytdlp, "hls", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
  };
  for (const Case& c : cases) {
    auto request = std::make_shared<downloads::AdaptiveOneShotRequest>();
    request->method = QStringLiteral("POST");
    request->url = QString::fromLatin1(c.url);
    request->body = QByteArray("secret=1");
    BrowserMaterializeOptions options;
    options.adaptiveOneShotRequest = request;
    options.adaptiveOneShotManifestHint = QString::fromLatin1(c.hint);
    EXPECT_EQ(messageOf(materialize(c.handoff, std::nullopt, {}, options)), QStringLiteral("adaptive_post_recipe_mismatch"))
        << c.name;
    EXPECT_TRUE(request->body.isEmpty()) << c.name << ": a dropped request is discarded";
  }
  EXPECT_TRUE(starts_.isEmpty());

  auto matching = std::make_shared<downloads::AdaptiveOneShotRequest>();
  matching->url = QStringLiteral("https://cdn.example.test/master.m3u8");
  matching->body = QByteArray("secret=1");
  BrowserMaterializeOptions options;
  options.adaptiveOneShotRequest = matching;
  options.adaptiveOneShotManifestHint = QStringLiteral("hls");
  ASSERT_FALSE(materialize(hls, std::nullopt, {}, options).isFailure());
  ASSERT_EQ(starts_.size(), 1);
  EXPECT_EQ(starts_.first().adaptiveOneShotRequest, matching);
  EXPECT_EQ(matching->body, QByteArray("secret=1")) << "the start replays it";

  // A matching request whose hand-off is refused later is dropped all the same.
  deps_.library.libraryMode = true;
  deps_.library.libraryRoot = [] { return QStringLiteral("/library"); };
  deps_.library.isLibraryRootConfirmed = [](QString) -> QCoro::Task<core::Result<bool>> {
    co_return core::Result<bool>::success(false);
  };
  EXPECT_EQ(messageOf(materialize(hls, std::nullopt, {}, options)),
            QStringLiteral("Confirm the Library Root in Pelmor before downloading"));
  EXPECT_TRUE(matching->body.isEmpty());
  EXPECT_EQ(starts_.size(), 1);
}

TEST_F(BrowserMaterializerTest, TheFolderFollowsTheSettingsThePresetAndTheSystem) {
  const QString system = tempDir().filePath(QStringLiteral("system-downloads"));
  deps_.folders.systemDownloadsFolder = [system] { return system; };
  const QString chosen = tempDir().filePath(QStringLiteral("chosen"));
  struct Case {
    const char* name;
    QString downloadPath;
    bool platformSubfolders;
    std::optional<QString> presetLocation;
    QString expected;
  };
  const QString settingsFolder = tempDir().filePath(QStringLiteral("Downloads"));
  const QString brandVideos = downloads::DownloadPathSuggestionService::brandFolder() + QStringLiteral("/Videos");
  const std::vector<Case> cases{
      {"the settings' folder", settingsFolder, false, std::nullopt, settingsFolder},
      {"the preset's folder", settingsFolder, false, chosen, chosen},
      {"the vault's marker names no folder", settingsFolder, false, QStringLiteral("vault://downloads"), settingsFolder},
      {"no folder setting: the system's downloads, in the site's subfolder", QString(), true, std::nullopt,
       system + QLatin1Char('/') + brandVideos},
  };
  for (const Case& c : cases) {
    settings_.downloadPath = c.downloadPath;
    settings_.usePlatformSubfolders = c.platformSubfolders;
    preset_.saveLocation = c.presetLocation;
    starts_.clear();
    const auto started = materialize(runnableDirect());
    ASSERT_FALSE(started.isFailure()) << c.name << ": " << messageOf(started).toStdString();
    ASSERT_EQ(starts_.size(), 1) << c.name;
    EXPECT_EQ(QDir::cleanPath(starts_.first().savePath), QDir::cleanPath(c.expected)) << c.name;
    EXPECT_TRUE(QFileInfo(starts_.first().savePath).isDir()) << c.name;
  }
}

TEST_F(BrowserMaterializerTest, LibraryModeFilesIntoTheConfirmedRootsDestination) {
  deps_.library.libraryMode = true;
  bool confirmed = false;
  core::Result<QString> destination = core::Result<QString>::success(tempDir().filePath(QStringLiteral("Library/Trips")));
  QList<std::optional<QString>> resolved;
  deps_.library.libraryRoot = [this] { return tempDir().filePath(QStringLiteral("Library")); };
  deps_.library.isLibraryRootConfirmed = [&confirmed](QString) -> QCoro::Task<core::Result<bool>> {
    co_return core::Result<bool>::success(confirmed);
  };
  deps_.library.downloadCollectionDestination = [] { return std::optional<QString>(QStringLiteral("col-1")); };
  deps_.library.resolveLibraryDestination = [&](std::optional<QString> id,
                                                QString) -> QCoro::Task<core::Result<QString>> {
    resolved.append(id);
    co_return destination;
  };

  const auto unconfirmed = materialize(runnableDirect());
  EXPECT_EQ(messageOf(unconfirmed), QStringLiteral("Confirm the Library Root in Pelmor before downloading"));
  EXPECT_EQ(BrowserDownloadIntentMaterializer::rejectionCodeFor(unconfirmed.exceptionOrNull()),
            QStringLiteral("library_root_confirmation_required"));
  EXPECT_TRUE(resolved.isEmpty());

  confirmed = true;
  ASSERT_FALSE(materialize(runnableDirect()).isFailure());
  ASSERT_EQ(starts_.size(), 1);
  EXPECT_EQ(starts_.first().savePath, tempDir().filePath(QStringLiteral("Library/Trips")));
  ASSERT_TRUE(contexts_.first().libraryOrganization.has_value());
  EXPECT_EQ(contexts_.first().libraryOrganization->collectionId, QStringLiteral("col-1"));

  destination = core::Result<QString>::failure(core::AppException::download(QStringLiteral("Selected destination is no longer available")));
  EXPECT_EQ(messageOf(materialize(runnableDirect())), QStringLiteral("Selected destination is no longer available"));
  EXPECT_EQ(starts_.size(), 1);
}

TEST_F(BrowserMaterializerTest, TheSubtitleInventoryReadsThePageWithAPrivateCookieFile) {
  wantGermanSubtitles();
  Json handoff = runnableDirect();
  at(handoff, "/recipe").erase("pageUrl");
  const QString cookies = QStringLiteral("# Netscape HTTP Cookie File\ncdn.example.test\tFALSE\t/\tTRUE\t0\tsid\tabc\n");
  downloads::VideoInfo info;
  downloads::SubtitleTrackInfo austrian;
  austrian.lang = QStringLiteral("de-AT");
  info.availableSubtitles = {austrian};
  analysis_ = info;

  const auto started = materialize(handoff, cookies);
  ASSERT_FALSE(started.isFailure()) << messageOf(started).toStdString();
  ASSERT_EQ(analysed_, QStringList{QStringLiteral("https://cdn.example.test/clip.mp4")});
  EXPECT_TRUE(analysisOptions_.first().stopOnLoginRequired);
  ASSERT_TRUE(cookieFiles_.first().has_value());
  const QFileInfo file(*cookieFiles_.first());
  EXPECT_EQ(file.fileName(), QStringLiteral(".cookies.txt"));
  EXPECT_TRUE(file.absolutePath().section(QLatin1Char('/'), -1).startsWith(
      BrowserDownloadIntentMaterializer::extractFolderPrefix()));
  EXPECT_EQ(cookieTexts_, QStringList{cookies});
  EXPECT_EQ(fileModes_, QList<unsigned>{0600});
  EXPECT_EQ(folderModes_, QList<unsigned>{0700});
  EXPECT_TRUE(extractFolders().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(file.absolutePath()));
  ASSERT_EQ(starts_.size(), 1);
  EXPECT_EQ(starts_.first().extras.subtitlesLanguages, QStringList{QStringLiteral("de-AT")});
  EXPECT_TRUE(starts_.first().extras.subtitlesEnabled);
  // The inventory's own context does not outlive its analysis; the download's does.
  EXPECT_TRUE(holder_->exactEntryFor(QStringLiteral("https://cdn.example.test/clip.mp4")).has_value());
}

TEST_F(BrowserMaterializerTest, AnInventoryThatCannotBeReadRefusesTheDownload) {
  wantGermanSubtitles();
  Json samePage = runnableDirect();
  at(samePage, "/recipe").erase("pageUrl");
  downloads::VideoInfo english;
  downloads::SubtitleTrackInfo track;
  track.lang = QStringLiteral("en");
  english.availableSubtitles = {track};
  const QString header = QStringLiteral("# Netscape HTTP Cookie File\n");
  struct Case {
    const char* name;
    Json handoff;
    std::optional<QString> cookies;
    std::optional<downloads::VideoInfo> analysis;
    bool analysed;
    const char* message;
  };
  const std::vector<Case> cases{
      {"the page is not the downloaded resource", runnableDirect(), std::nullopt, english, false,
       "preferred_subtitle_inventory_unavailable"},
      {"a cookie text over 131,072 bytes", samePage, header + QString(131073 - header.size(), QLatin1Char('#')), english,
       false, "preferred_subtitle_inventory_unavailable"},
      {"a cookie text without its header line", samePage, QStringLiteral("cdn.example.test\tFALSE\t/\tTRUE\t0\ts\tv\n"),
       english, false, "preferred_subtitle_inventory_unavailable"},
      {"the analysis fails", samePage, header, std::nullopt, true, "preferred_subtitle_inventory_unavailable"},
      {"no German track", samePage, header, english, true, "preferred_subtitle_unavailable"},
  };
  for (const Case& c : cases) {
    analysed_.clear();
    analysis_ = c.analysis;
    EXPECT_EQ(messageOf(materialize(c.handoff, c.cookies)), QString::fromLatin1(c.message)) << c.name;
    EXPECT_EQ(!analysed_.isEmpty(), c.analysed) << c.name;
    EXPECT_TRUE(extractFolders().isEmpty()) << c.name;
  }
  EXPECT_TRUE(starts_.isEmpty());
}

}  // namespace
}  // namespace app::browser
