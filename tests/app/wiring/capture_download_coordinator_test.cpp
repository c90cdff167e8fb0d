// The popup's one-click downloads decided without a window: which quality and configuration a
// captured link starts with (or that home must decide), the audio language, the room check, and
// the results the popup gets from a start and from the download list afterwards.

#include "app/wiring/capture_download_coordinator.h"

#include "core/config/brand_config.h"
#include "core/errors/exception.h"
#include "core/process/one_shot.h"
#include "features/download_views/public/options/download_start_result.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/queue/downloads_state.h"
#include "features/downloads/records/download_entity.h"
#include "features/intake/public/download_starts.h"
#include "features/settings/public/domain/settings_state.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <chrono>

namespace app::capture {
namespace {

using download_views::DownloadStartResult;
using downloads::Quality;
using downloads::VideoInfo;
using namespace std::chrono_literals;

// A byte count of zero or less leaves filesizeBytes unset, which stands for an unknown size and
// not for an empty file. The id in encryptedUrl is built from the text, so two qualities with
// different texts never share one.
Quality quality(const QString& text, settings::MediaType type = settings::MediaType::video, qint64 bytes = 0) {
  Quality made;
  made.qualityText = text;
  made.mediaType = type;
  made.encryptedUrl = QStringLiteral("fmt-") + text;
  if (bytes > 0) made.filesizeBytes = bytes;
  return made;
}

// The default link is a YouTube one, so a preset or a saved choice is looked up for that site
// unless a test passes another link. Callers that need a gallery overwrite downloadMethod
// afterwards.
VideoInfo video(QList<Quality> qualities, const QString& url = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk")) {
  VideoInfo info;
  info.url = url;
  info.title = QStringLiteral("A clip");
  info.availableQualities = std::move(qualities);
  info.downloadMethod = QStringLiteral("ytdlp");
  return info;
}

// The folder is set on purpose: a selection that carries /srv/clips took it from this preset, and
// one without a folder did not. A scope of nullopt ties the preset to no site. The result is
// const, so a test that wants another folder has to copy it first.
std::shared_ptr<const settings::FormatPresetExtended> preset(qint64 maxResolution,
                                                             settings::FormatPresetFallback fallback = settings::FormatPresetFallback::nearest,
                                                             std::optional<QString> scope = std::nullopt) {
  auto made = std::make_shared<settings::FormatPresetExtended>();
  made->name = QStringLiteral("Phone");
  made->maxResolution = maxResolution;
  made->fallbackBehavior = fallback;
  made->platformScope = std::move(scope);
  made->saveLocation = QStringLiteral("/srv/clips");
  return made;
}

// The start the coordinator hands its choice to; answers as scripted.
class RecordingStarts final : public intake::DownloadStarts {
 public:
  // Keeps just the arguments the tests look at. The proxy route, the settings and the options
  // other than the base path are dropped.
  struct Call {
    VideoInfo info;
    Quality quality;
    std::optional<downloads::DownloadConfig> config;
    std::optional<QString> basePath;
  };
  // The call is recorded before the answer is returned, so a scripted refusal still shows up in
  // `calls`.
  QCoro::Task<DownloadStartResult> startDownloadWithQuality(VideoInfo info, Quality quality,
                                                           std::optional<downloads::DownloadConfig> config,
                                                           core::ProxyRouteSnapshot, settings::SettingsState,
                                                           intake::QualityStartOptions options) override {
    calls.push_back({std::move(info), std::move(quality), std::move(config), options.basePathOverride});
    co_return answer;
  }
  // Records nothing and answers false, so a download handed over by this route would leave `calls`
  // empty and fail the tests that count one start.
  QCoro::Task<bool> startDownloadWithConfig(VideoInfo, downloads::DownloadConfig, core::ProxyRouteSnapshot,
                                            std::optional<settings::SettingsState>, intake::ConfigStartOptions) override {
    co_return false;
  }
  std::vector<Call> calls;
  // The id 7 is the one the list rows in the outcome test carry; the two have to agree for a list
  // change to be matched to the started operation.
  DownloadStartResult answer = DownloadStartResult::startedWith(7);
};

// The ports capture this rig's address and read its fields when they are called, so a test can
// change a field after construction and the coordinator sees it. For the same reason a rig must
// stay where it was built. The coordinator is declared last and so destroyed first, while the
// fields its ports point to still exist.
struct CoordinatorRig {
  std::shared_ptr<RecordingStarts> starts = std::make_shared<RecordingStarts>();
  QStringList analysed;
  // One quality together with the manual snapshot below is the plain case that starts at once;
  // tests for other paths change one of the two.
  core::Result<VideoInfo> analysis = core::Result<VideoInfo>::success(video({quality(QStringLiteral("720p"))}));
  // The second value is the manual flag. With it set the preset is not consulted, which is why a
  // null preset will do here.
  std::optional<work::CapturePresetSnapshot> active = work::CapturePresetSnapshot{nullptr, true};
  std::optional<settings::PlatformQualityPreference> saved;
  bool rootConfirmed = true;
  bool recovering = false;
  QList<PopupActionResult> sent;
  // Links given back through allowRetry. A failure adds one; a started or completed download
  // leaves the list empty.
  QStringList released;
  // The analysis history's writes; each one ends when `written` is completed.
  QStringList remembered;
  core::OneShot<bool> written;
  std::unique_ptr<CaptureDownloadCoordinator> coordinator;

  explicit CoordinatorRig(const core::BrandConfig* brand = nullptr) {
    CaptureDownloadCoordinatorPorts ports;
    ports.choices.activePreset = [this] { return active; };
    ports.analysis.analyse = [this](QString url, std::optional<QString>,
                                    downloads::ExtractVideoInfoOptions) -> QCoro::Task<core::Result<VideoInfo>> {
      analysed.append(url);
      co_return analysis;
    };
    // The link is noted before the wait, so a test can see that the write has begun while it is
    // still held open.
    ports.analysis.remember = [this](QString url, VideoInfo) -> QCoro::Task<void> {
      remembered.append(url);
      co_await written.wait();
    };
    ports.choices.savedPreference = [this](core::VideoPlatform) { return saved; };
    ports.choices.libraryRootConfirmed = [this]() -> QCoro::Task<bool> { co_return rootConfirmed; };
    ports.downloads.starter = starts;
    // Answers with a row for whatever id is asked, so the file name in a "started" result comes
    // from here and not from the video's title.
    ports.downloads.download = [](qint64 id) -> std::optional<downloads::DownloadEntity> {
      downloads::DownloadEntity row;
      row.id = id;
      row.filename = QStringLiteral("A clip.mp4");
      return row;
    };
    // The row is ignored: the flag alone decides whether a failed download still counts as having
    // a retry ahead.
    ports.downloads.recoveryPending = [this](const downloads::DownloadEntity&) { return recovering; };
    ports.popup.allowRetry = [this](const QString& url) { released.append(url); };
    ports.popup.sendResult = [this](PopupActionResult result) -> QCoro::Task<void> {
      sent.append(std::move(result));
      co_return;
    };
    ports.brand = brand;
    coordinator = std::make_unique<CaptureDownloadCoordinator>(std::move(ports));
    // Completed up front so that remember does not hold in ordinary tests. A test that wants the
    // write to stay open puts a new OneShot in place before it starts a download.
    written.complete(true);
  }

  // Returns the coordinator's own answer: true when it dealt with the request itself, even if that
  // ended in a failure result, and false when home has to take over. Without a snapshot the rig's
  // `active` preset decides.
  bool start(const QString& link, std::optional<work::CapturePresetSnapshot> snapshot = std::nullopt) {
    work::CaptureDownloadRequest request;
    request.operationId = QStringLiteral("1767000000000000-1");
    request.sourceUrl = link;
    request.directDownload = true;
    request.presetSnapshot = std::move(snapshot);
    const bool answer = testing::awaitTask(coordinator->tryStartDirectDownload(request, {}));
    return answer;
  }
  QString lastType() const { return sent.isEmpty() ? QString() : sent.last().type(); }
  // Empty for a result that is not PopupActionFailed as well as for no result at all, so an
  // authRequired result reads as an empty message here.
  QString lastMessage() const {
    const auto* failed = sent.isEmpty() ? nullptr : std::get_if<PopupActionFailed>(&sent.last().value);
    return failed ? failed->message : QString();
  }
};

downloads::DownloadEntity row(qint64 id, downloads::DownloadStatus status) {
  downloads::DownloadEntity made;
  made.id = id;
  made.filename = QStringLiteral("A clip.mp4");
  made.savePath = QStringLiteral("/tmp");
  made.status = status;
  return made;
}

// The steps share one rig, and `saved` and `active` carry over from step to step, so their order
// matters.
TEST(CaptureDownloadSelectionTest, PresetsSavedChoicesAndWhatGoesHome) {
  CoordinatorRig rig;
  // Holds the same 720 preset as `phone`. The difference in outcome between the two therefore
  // comes from the manual flag alone.
  const work::CapturePresetSnapshot manual{preset(720), true};
  const work::CapturePresetSnapshot phone{preset(720), false};
  const QList<Quality> heights{quality(QStringLiteral("1080p")), quality(QStringLiteral("720p")), quality(QStringLiteral("360p"))};

  // Manual mode: one quality starts with the settings' defaults and no folder; several go home.
  std::optional<CaptureSelection> chosen = rig.coordinator->selectDownload(video({quality(QStringLiteral("720p"))}), manual);
  ASSERT_TRUE(chosen);
  EXPECT_FALSE(chosen->config);
  EXPECT_FALSE(chosen->saveLocation);
  // The preset inside `manual` would have matched 720p in this list, but manual mode leaves the
  // choice among three heights to the user.
  EXPECT_FALSE(rig.coordinator->selectDownload(video(heights), manual));

  // The preset picks its height, with its configuration and its folder.
  chosen = rig.coordinator->selectDownload(video(heights), phone);
  ASSERT_TRUE(chosen);
  // With a limit of 720 against 1080p, 720p and 360p, the match is the middle entry, so neither
  // taking the first nor the last would pass.
  EXPECT_EQ(chosen->quality.qualityText, QStringLiteral("720p"));
  ASSERT_TRUE(chosen->config);
  EXPECT_EQ(chosen->saveLocation, QStringLiteral("/srv/clips"));

  // An all-images gallery starts its all-images quality even in several qualities.
  VideoInfo gallery = video({quality(QStringLiteral("Image 1"), settings::MediaType::image),
                             quality(QStringLiteral("All images"), settings::MediaType::image)});
  gallery.downloadMethod = QStringLiteral("gallerydl");
  // The second entry gets the all-images id, so a coordinator that simply took the first quality
  // would return "Image 1" and fail.
  gallery.availableQualities[1].encryptedUrl = QStringLiteral("gallerydl:all:3");
  chosen = rig.coordinator->selectDownload(gallery, phone);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->quality.qualityText, QStringLiteral("All images"));
  EXPECT_TRUE(chosen->config);

  // Images and video together never use the matcher or a saved choice.
  rig.saved = settings::PlatformQualityPreference{};
  // Both the 720 preset and this saved choice would find 720p in the mixed list below, so an empty
  // answer shows that neither was used.
  rig.saved->qualityText = QStringLiteral("720p");
  EXPECT_FALSE(rig.coordinator->selectDownload(
      video({quality(QStringLiteral("720p")), quality(QStringLiteral("Cover"), settings::MediaType::image)}), phone));

  // A missing height with a blocking fallback goes home; a preset of another site falls to the
  // site's saved choice.
  const QList<Quality> low{quality(QStringLiteral("480p")), quality(QStringLiteral("360p"))};
  // The saved choice is still 720p here, a height this list lacks as well, so nothing can stand in
  // for the blocked preset.
  EXPECT_FALSE(rig.coordinator->selectDownload(video(low), {{preset(720, settings::FormatPresetFallback::block), false}}));
  // 360p is the second entry on purpose. The height nearest to 720 in this list is 480p, so
  // getting 360p proves that the saved choice decided and not the preset's fallback.
  rig.saved->qualityText = QStringLiteral("360p");
  chosen = rig.coordinator->selectDownload(video(low), {{preset(720, settings::FormatPresetFallback::nearest, QStringLiteral("tiktok")), false}});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->quality.qualityText, QStringLiteral("360p"));
  // A preset skipped because of its site must not leave its folder behind on the selection.
  EXPECT_FALSE(chosen->saveLocation);

  // Without a snapshot the preset in force at the call decides.
  rig.active = phone;
  chosen = rig.coordinator->selectDownload(video(heights), std::nullopt);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->quality.qualityText, QStringLiteral("720p"));
}

TEST(CaptureDownloadSelectionTest, TheAudioLanguageFollowsThePresetsPolicy) {
  // Blanks around the code, letter case and the region part are ignored: " en-US " and "EN" both
  // come down to en.
  EXPECT_TRUE(CaptureDownloadCoordinator::languageMatches(QStringLiteral(" en-US "), QStringLiteral("EN")));
  // A blank preference matches no track, so an unfilled setting cannot pick a language by
  // accident.
  EXPECT_FALSE(CaptureDownloadCoordinator::languageMatches(QStringLiteral("en"), QStringLiteral("  ")));
  EXPECT_FALSE(CaptureDownloadCoordinator::languageMatches(QStringLiteral("de-AT"), QStringLiteral("en")));

  VideoInfo info = video({quality(QStringLiteral("720p"))});
  // German is marked as the original track and stands first; en-US is the only one that can
  // satisfy a preference for English.
  info.availableAudioTracks = {{QStringLiteral("de"), true, std::nullopt}, {QStringLiteral("en-US"), false, std::nullopt}};
  CaptureSelection selection;
  selection.quality = info.availableQualities.first();
  selection.config = downloads::DownloadConfig{};
  selection.config->audioLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable;
  selection.config->preferredAudioLanguage = QStringLiteral(" en ");

  std::optional<CaptureSelection> resolved = CaptureDownloadCoordinator::resolveDirectAudioPolicy(info, selection);
  ASSERT_TRUE(resolved);
  // The config receives the track's own code, en-US, and not the preference " en " that found it.
  EXPECT_EQ(resolved->config->audioLanguage, QStringLiteral("en-US"));

  // Neither de nor en-US matches fr, so from here on the fallback setting decides the outcome.
  selection.config->preferredAudioLanguage = QStringLiteral("fr");
  resolved = CaptureDownloadCoordinator::resolveDirectAudioPolicy(info, selection);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->config->audioLanguage, QStringLiteral("de")) << "unset fallback: the original track";
  selection.config->audioTrackFallback = settings::AudioTrackFallback::any;
  // The selection still stands, but no language is fixed in its config.
  EXPECT_FALSE(CaptureDownloadCoordinator::resolveDirectAudioPolicy(info, selection)->config->audioLanguage);
  selection.config->audioTrackFallback = settings::AudioTrackFallback::block;
  // The whole selection is withdrawn here, unlike the case above where just the language stays
  // empty.
  EXPECT_FALSE(CaptureDownloadCoordinator::resolveDirectAudioPolicy(info, selection)) << "home decides";
}

TEST(CaptureDownloadRoomTest, AKnownSizeBeyondTheFreeSpaceIsRefusedAndAnUnknownAnswerIsNot) {
  testing::TempDir dir;
  const auto refusal = [](const QString& folder, qint64 bytes) {
    return testing::awaitTask(CaptureDownloadCoordinator::roomRefusal(folder, quality(QStringLiteral("720p"), settings::MediaType::video, bytes)));
  };
  // 2 to the power 60 is about 1.15 quintillion bytes, more than a test machine's volume holds.
  // The cast comes before the shift because the value does not fit a 32-bit int.
  EXPECT_EQ(refusal(dir.path(), qint64(1) << 60), l10n::AppLocalizations::floatingCaptureErrorInsufficientDiskSpace());
  EXPECT_FALSE(refusal(dir.path(), 1024));
  // quality() leaves the size unset for 0, so this takes the unknown-size path and is not a check
  // of a zero-byte file.
  EXPECT_FALSE(refusal(dir.path(), 0)) << "unknown size";
  EXPECT_FALSE(refusal(dir.filePath(QStringLiteral("gone/deeper")), qint64(1) << 60)) << "an unreadable volume counts as room";
}

TEST(CaptureDirectDownloadTest, AStartReportsStartedThenTheListsOutcomeOnce) {
  CoordinatorRig rig;
  // The blanks and the line break tell the two uses of the link apart: the analysis gets it
  // trimmed, while results keep the raw text.
  const QString link = QStringLiteral("  https://www.youtube.com/watch?v=abcdefghijk \n");
  ASSERT_TRUE(rig.start(link));
  ASSERT_EQ(rig.analysed, QStringList{link.trimmed()});
  ASSERT_EQ(rig.starts->calls.size(), 1u);
  EXPECT_EQ(rig.starts->calls.front().quality.qualityText, QStringLiteral("720p"));
  ASSERT_EQ(rig.sent.size(), 1);
  EXPECT_EQ(rig.lastType(), QStringLiteral("started"));
  EXPECT_EQ(rig.sent.last().sourceUrl, link) << "results carry the link as it was copied";
  EXPECT_EQ(std::get<PopupActionStarted>(rig.sent.last().value).filename, QStringLiteral("A clip.mp4"));
  // The operation stays tracked after "started", because its outcome arrives later through a
  // change in the download list.
  EXPECT_EQ(rig.coordinator->trackedOperations(), 1);

  // A failure with a retry to come says nothing; the retry's completion says completed.
  downloads::DownloadsState before;
  before.downloads = {row(7, downloads::DownloadStatus::downloading)};
  downloads::DownloadsState failed;
  failed.downloads = {row(7, downloads::DownloadStatus::failed)};
  // Makes the coming failed state look like a pause before a retry. The operation has to stay
  // tracked through it, or the later completion would have nothing to report to.
  rig.recovering = true;
  rig.coordinator->handleDownloadsStateChange(before, failed);
  EXPECT_EQ(rig.sent.size(), 1);
  rig.recovering = false;
  downloads::DownloadsState done;
  done.downloads = {row(7, downloads::DownloadStatus::completed)};
  rig.coordinator->handleDownloadsStateChange(failed, done);
  // The result is sent from a coroutine, so the event loop is run until it arrives; the 30 seconds
  // are just an upper limit.
  ASSERT_TRUE(testing::runUntil([&] { return rig.sent.size() == 2; }, 30s));
  EXPECT_EQ(rig.lastType(), QStringLiteral("completed"));
  EXPECT_EQ(rig.coordinator->trackedOperations(), 0);
  // The operation was dropped with its completion, so seeing the completed row again sends nothing
  // more.
  rig.coordinator->handleDownloadsStateChange(done, done);
  EXPECT_EQ(rig.sent.size(), 2);
  EXPECT_TRUE(rig.released.isEmpty());
}

// The analysis history's write of a fresh analysis goes on beside the start: the download is
// handed on while the write is still under way, and the write is made all the same.
TEST(CaptureDirectDownloadTest, TheStartDoesNotWaitForTheAnalysisToBeKept) {
  CoordinatorRig rig;
  // The rig's own OneShot is already complete. A new one keeps remember suspended, and it must be
  // in place before the start because the port waits on whichever one it finds then.
  rig.written = core::OneShot<bool>();
  const QString link = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
  work::CaptureDownloadRequest request;
  request.operationId = QStringLiteral("1767000000000000-1");
  request.sourceUrl = link;
  request.directDownload = true;
  // The task is kept instead of being awaited through rig.start(), which would return only once
  // the whole operation had ended and so could not look at the state in between.
  QCoro::Task<bool> starting = rig.coordinator->tryStartDirectDownload(request, {});
  // An EXPECT and not an ASSERT, so that on failure the test still completes the write and awaits
  // the task instead of leaving with the coroutine suspended.
  EXPECT_TRUE(testing::runUntil([&] { return rig.starts->calls.size() == 1; }, 5s)) << "the start waited for the write";
  EXPECT_EQ(rig.remembered, QStringList{link});
  rig.written.complete(true);
  EXPECT_TRUE(testing::awaitTask(std::move(starting)));
  EXPECT_EQ(rig.lastType(), QStringLiteral("started"));
}

TEST(CaptureDirectDownloadTest, FailuresBeforeTheStartAndTheRequestsHomeTakes) {
  struct Case {
    const char* name;
    // May be empty, in which case the rig keeps its defaults; the loop checks before calling it.
    std::function<void(CoordinatorRig&)> arrange;
    QString link;
    bool answer;
    QString type;  // empty: nothing sent
    QString message;
  };
  const QString youtube = QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk");
  const Case cases[] = {
      {"not a link", {}, QStringLiteral("-o /tmp/x"), true, QStringLiteral("failed"), l10n::AppLocalizations::homeUrlInvalid()},
      {"analysis behind a sign-in",
       [](CoordinatorRig& r) {
         // The sign-in wording inside the error text turns this into authRequired instead of a
         // plain failure.
         r.analysis = core::Result<VideoInfo>::failure(core::PlainException(
             QStringLiteral("ERROR: [generic] Login required: this video is private")));
       },
       youtube, true, QStringLiteral("authRequired"), {}},
      {"analysis without a message",
       [](CoordinatorRig& r) { r.analysis = core::Result<VideoInfo>::failure(core::PlainException(QString())); }, youtube,
       true, QStringLiteral("failed"), l10n::AppLocalizations::downloadsStartFailedGeneric()},
      {"a TikTok post goes home",
       [](CoordinatorRig& r) {
         // A single quality in manual mode would otherwise start directly, so the site alone is
         // what sends this request home.
         r.analysis = core::Result<VideoInfo>::success(
             video({quality(QStringLiteral("720p"))}, QStringLiteral("https://www.tiktok.com/@someone/video/7300000000000000000")));
       },
       QStringLiteral("https://www.tiktok.com/@someone/video/7300000000000000000"), false, {}, {}},
      {"several qualities in manual mode go home",
       [](CoordinatorRig& r) {
         r.analysis = core::Result<VideoInfo>::success(video({quality(QStringLiteral("720p")), quality(QStringLiteral("360p"))}));
       },
       youtube, false, {}, {}},
      {"the start refused",
       [](CoordinatorRig& r) { r.starts->answer = DownloadStartResult::failedWith(QStringLiteral("The folder is read-only.")); },
       youtube, true, QStringLiteral("failed"), QStringLiteral("The folder is read-only.")},
      {"the start found no room",
       [](CoordinatorRig& r) {
         r.starts->answer = DownloadStartResult::failedWith(l10n::AppLocalizations::floatingCaptureErrorInsufficientDiskSpace());
       },
       youtube, true, QStringLiteral("failed"), l10n::AppLocalizations::floatingCaptureErrorInsufficientDiskSpace()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so the counts of sent results and released links start at zero.
    CoordinatorRig rig;
    if (c.arrange) c.arrange(rig);
    EXPECT_EQ(rig.start(c.link), c.answer);
    if (c.type.isEmpty()) {
      // When home takes the request the popup hears nothing and the link is not released, since
      // nothing has failed.
      EXPECT_TRUE(rig.sent.isEmpty());
      EXPECT_TRUE(rig.released.isEmpty());
      continue;
    }
    ASSERT_EQ(rig.sent.size(), 1);
    EXPECT_EQ(rig.lastType(), c.type);
    EXPECT_EQ(rig.lastMessage(), c.message);
    // Every failure lets the link be copied again.
    EXPECT_EQ(rig.released, QStringList{c.link});
    EXPECT_EQ(rig.coordinator->trackedOperations(), 0);
  }
}

TEST(CaptureDirectDownloadTest, TheLibraryBrandNeedsAConfirmedRootAndNeverTheVaultMarker) {
  CoordinatorRig library(&core::BrandConfig::resolve(core::Brand::pelmor));
  // Read through the port at the moment of the request, so setting it after construction is
  // enough.
  library.rootConfirmed = false;
  // True although nothing starts: the missing confirmation is answered in the popup as a failure
  // and the request is not passed on to home.
  ASSERT_TRUE(library.start(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk")));
  EXPECT_TRUE(library.starts->calls.empty());
  EXPECT_EQ(library.lastMessage(), l10n::AppLocalizations::floatingCapturePopupConfirmLibraryRoot());

  CoordinatorRig plain;
  // A copy is needed because preset() hands out a const object; only the folder differs from the
  // usual 720 preset.
  auto vault = std::make_shared<settings::FormatPresetExtended>(*preset(720));
  vault->saveLocation = QStringLiteral("vault://downloads");
  ASSERT_TRUE(plain.start(QStringLiteral("https://www.youtube.com/watch?v=abcdefghijk"), work::CapturePresetSnapshot{vault, false}));
  ASSERT_EQ(plain.starts->calls.size(), 1u);
  // The marker is not a folder on disk, so it must not reach the start as a base path. The
  // preset's configuration is still passed on, which shows that the preset was used and only its
  // location left out.
  EXPECT_FALSE(plain.starts->calls.front().basePath);
  ASSERT_TRUE(plain.starts->calls.front().config);
}

}  // namespace
}  // namespace app::capture
