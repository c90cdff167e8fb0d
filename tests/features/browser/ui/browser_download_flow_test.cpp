// The browser's download road without a window: one analysis at a time, the direct media target's
// Referer and fresh analysis, the cached road, a screen that closes mid-analysis, the sign-in offer
// and its fallbacks, and the decision (one quality, the sheet, a batch with a failing start, a
// blocked language policy, TikTok posts' own decision). The analysis is the extraction notifier's
// own, over a scripted tool answer; the starts are recorded.

#include <gtest/gtest.h>

#include "core/errors/app_exception.h"
#include "core/preferences/preference_store.h"
#include "features/browser/ui/browser_download_flow.h"
#include "features/browser/ui/capture/browser_extraction_listener.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/data/cache/extraction_cache.h"
#include "features/downloads/data/cache/extraction_cache_service.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "support/await_task.h"
#include "support/temp_dir.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>

namespace app::browser {
namespace {

using downloads::DownloadConfig;
using downloads::Quality;
using downloads::VideoInfo;
using namespace std::chrono_literals;

// The text serves twice: "720p" gives the quality text 720p and the address ytdlp:raw:720p, so
// qualities with different texts also differ in their address.
Quality flowQuality(const char* text) {
  Quality quality;
  quality.qualityText = QString::fromLatin1(text);
  quality.encryptedUrl = QStringLiteral("ytdlp:raw:") + QString::fromLatin1(text);
  return quality;
}

// What a successful analysis returns. The title is fixed because the tests look for it in the
// "started" note. The audio tracks are German and American English; the language policy test needs
// a language that is not among them.
VideoInfo flowInfo(const QString& url, QList<Quality> qualities) {
  VideoInfo info;
  info.url = url;
  info.title = QStringLiteral("Clip title");
  info.availableQualities = std::move(qualities);
  info.availableAudioTracks = {downloads::AudioTrack{QStringLiteral("de"), true, 128},
                               downloads::AudioTrack{QStringLiteral("en-US"), false, 128}};
  return info;
}

// One recorded start. Of the configuration it keeps just whether there was one, which tells a
// choice made in the sheet from a start without it.
struct StartCall {
  QString url;
  QString quality;
  bool withConfig = false;
};

// Runs the real flow, notifier, history and cache, and replaces what lies around them with lambdas
// that record their calls. A test sets the answers in the members below, sends a target, calls
// settle() and then reads the records.
class BrowserDownloadFlowTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    // The base class comes first because the preference file and the cache folder below are placed
    // in its temporary folder.
    TempDirTest::SetUp();
    // The notifier and the flow share this one holder, so a Referer stamped by the flow is the one
    // the analysis side would find.
    referers_ = std::make_shared<downloads::DownloadRefererHolder>();
    downloads::ExtractionNotifier::Dependencies extraction;
    extraction.refererHolder = referers_;
    extraction.analyse = [this](QString url, std::optional<QString> cookies,
                                downloads::ExtractVideoInfoOptions options) -> QCoro::Task<core::Result<VideoInfo>> {
      // Recorded before any waiting, so an analysis that is cancelled later still counts as begun.
      analysed_.append(url);
      analysedCookies_.append(cookies.value_or(QString()));
      while (holdAnalysis_ && !(options.cancellation && options.cancellation->isCompleted())) co_await QCoro::sleepFor(5ms);
      // The wait above polls every 5 ms and ends for one of two reasons: the test released it or
      // the request was cancelled. This second look tells them apart, so a cancelled request does
      // not use up a scripted answer.
      if (options.cancellation && options.cancellation->isCompleted()) {
        co_return core::Result<VideoInfo>::failure(core::PlainException(QStringLiteral("cancelled")));
      }
      // answers_ works as a queue with one entry per analysis. A text is a failure with that
      // message; an empty entry, or an empty queue, is a success. So {error, ""} fails once and
      // then succeeds.
      if (!answers_.isEmpty()) {
        const QString error = answers_.takeFirst();
        if (!error.isEmpty()) co_return core::Result<VideoInfo>::failure(core::AppException::download(error));
      }
      co_return core::Result<VideoInfo>::success(flowInfo(url, qualities_));
    };
    extraction_ = std::make_shared<downloads::ExtractionNotifier>(std::move(extraction));

    preferences::PreferenceStore::Options storeOptions;
    storeOptions.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    // Throws if the store can't be opened, so the test stops here and does not go on with a null
    // store.
    preferences_ = app::testing::awaitTask(preferences::PreferenceStore::open(storeOptions)).dataOrThrow();
    auto files = std::make_shared<downloads::ExtractionCacheService>(
        tempDir().filePath(QString::fromLatin1(downloads::ExtractionCacheService::kFolderName)));
    history_ = std::make_shared<downloads::ExtractionHistoryNotifier>(
        std::make_shared<downloads::ExtractionCache>(preferences_), [](VideoInfo) -> QCoro::Task<bool> { co_return true; },
        [files] { return files; });
    // A bare QObject takes the place of the browser screen. The flow and its listener are both
    // tied to it, so deleting it is how a test closes the screen.
    screen_ = new QObject();
    flow_ = new BrowserDownloadFlow(dependencies(), screen_, screen_);
    listen();
  }

  // The screen's listener on the analysis slot, as the browser screen wires it.
  void listen() { new BrowserExtractionListener(*extraction_, flow_->extractionHandlers(), screen_); }

  void TearDown() override {
    // Deleting null does nothing, so this also suits a test that has already closed its screen.
    delete screen_;
    // Gives coroutines that were cancelled by the deletion time to finish. Their lambdas use this
    // fixture, so they must end while its members are still there.
    app::testing::runFor(20ms);
    extraction_.reset();
    history_.reset();
  }

  // Builds a full set of dependencies from the fixture's current state. SetUp uses it, and a test
  // that needs a different flow calls it again and changes a field before building its own.
  BrowserDownloadFlowDependencies dependencies() {
    BrowserDownloadFlowDependencies deps;
    deps.analysis.extraction = extraction_;
    deps.analysis.history = history_;
    deps.page.referers = referers_;
    deps.page.pageRequests = [this] { return requests_; };
    // Copied when the dependencies are built, unlike requests_ above, which is read at each call.
    // Changing frameRule_ afterwards does not reach a flow that already exists.
    deps.page.frameReferer = frameRule_;
    // Makes up a path and writes no file. The number is the count of exports so far, the current
    // one included, so the first is cookies-1.txt and a test can tell which export an analysis
    // used.
    deps.cookies.exportCookies = [this](QString url) -> QCoro::Task<std::optional<QString>> {
      exported_.append(url);
      co_return QStringLiteral("/tmp/cookies-%1.txt").arg(exported_.size());
    };
    deps.cookies.releaseCookies = [this](const QString& path) { released_.append(path); };
    deps.settings = [] { return settings::SettingsState{}; };
    // Records the page and answers with signInAnswer_: true stands for a confirmed sign-in, false
    // for one that was not.
    deps.screen.signIn = [this](core::VideoPlatform, QString url) -> QCoro::Task<bool> {
      signIns_.append(url);
      co_return signInAnswer_;
    };
    deps.screen.openMediaPanel = [this] { ++panelOpened_; };
    deps.screen.track = [this](const QString& event, const QVariantMap& properties) {
      // Keeps just the phase of the intake event, in order; other tracked events are ignored.
      if (event == u"browser_download_intake") phases_.append(properties.value(QStringLiteral("phase")).toString());
    };
    // The live text is turned into a plain string at once, so the tests compare what it said when
    // it was shown.
    deps.screen.show = [this](BrowserFlowTone tone, l10n::LiveText text) { shown_.append({tone, text()}); };
    // An empty sheetAnswer_, the default, stands for a sheet closed without a choice.
    deps.choices.chooseConfig = [this](VideoInfo, core::VideoPlatform) -> QCoro::Task<std::optional<DownloadConfig>> {
      ++sheets_;
      co_return sheetAnswer_;
    };
    deps.starts.ffmpegAvailable = []() -> QCoro::Task<bool> { co_return true; };
    deps.starts.startQuality = [this](VideoInfo info, Quality quality, std::optional<DownloadConfig> config,
                                      core::ProxyRouteSnapshot) -> QCoro::Task<BrowserStartOutcome> {
      // Recorded before the possible throw below, so a start that fails is counted in starts_ too.
      starts_.append({info.url, quality.qualityText, config.has_value()});
      if (quality.qualityText == failingQuality_) throw std::runtime_error("start failed");
      co_return BrowserStartOutcome{true, false, std::nullopt, starts_.size()};
    };
    deps.starts.decideTikTokPost = [this](VideoInfo info, core::ProxyRouteSnapshot,
                                          std::function<void(l10n::LiveText)> warn) -> QCoro::Task<bool> {
      tiktokPosts_.append(info.url);
      // The warning is given just when a test has set one. The lambda holds its own copy of the
      // text, so it stays valid if it is evaluated later.
      if (!tiktokWarning_.isEmpty()) warn([text = tiktokWarning_] { return text; });
      co_return tiktokAnswer_;
    };
    deps.starts.persistChoice = [this](DownloadConfig, core::VideoPlatform, Quality) -> QCoro::Task<void> {
      ++persisted_;
      co_return;
    };
    return deps;
  }

  // Waits until the notifier is idle and the flow shows no dialog, then a little longer for what
  // follows the last state change. The result of the wait is not checked, so a flow that hangs
  // shows up after ten seconds as a failed expectation in the test.
  void settle() {
    app::testing::runUntil([this] { return !extraction_->state().isBusy() && !(flow_ && flow_->isShowingDialog()); }, 10s);
    app::testing::runFor(20ms);
  }

  // Looks for the exact text under any tone; a test that cares about the tone reads shown_ itself.
  bool shownText(const QString& text) const {
    for (const auto& [tone, shown] : shown_) {
      if (shown == text) return true;
    }
    return false;
  }

  std::shared_ptr<downloads::DownloadRefererHolder> referers_;
  std::shared_ptr<downloads::ExtractionNotifier> extraction_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history_;
  QObject* screen_ = nullptr;
  // Turns null by itself when the flow is deleted, and settle() tests for that before using it.
  QPointer<BrowserDownloadFlow> flow_;
  QList<WebPageRequest> requests_;
  bool frameRule_ = true;
  bool holdAnalysis_ = false;
  QStringList answers_;
  // A single quality by default, which starts without the sheet. Tests that need the sheet set two
  // or more.
  QList<Quality> qualities_{flowQuality("720p")};
  QStringList analysed_, analysedCookies_, exported_, released_, signIns_, phases_;
  QList<std::pair<BrowserFlowTone, QString>> shown_;
  bool signInAnswer_ = true;
  int panelOpened_ = 0;
  int sheets_ = 0;
  int persisted_ = 0;
  std::optional<DownloadConfig> sheetAnswer_;
  QString failingQuality_;
  QList<StartCall> starts_;
  QStringList tiktokPosts_;
  bool tiktokAnswer_ = true;
  QString tiktokWarning_;
};

TEST_F(BrowserDownloadFlowTest, OneAnalysisAtATimeAndASingleQualityStartsAtOnce) {
  // Keeps the first analysis open, so that the second target surely arrives while the first is
  // still running.
  holdAnalysis_ = true;
  const QString page = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  EXPECT_TRUE(flow_->onBrowserDownloadTarget(BrowserDownloadTarget::forContentPage(page)));
  // Another address is refused as well: the limit is for the whole flow and not per page. The
  // phases checked next show that the refused target leaves no entry.
  EXPECT_FALSE(flow_->onBrowserDownloadTarget(BrowserDownloadTarget::forContentPage(page + QStringLiteral("x"))));
  EXPECT_EQ(phases_, QStringList{QStringLiteral("accepted")});
  EXPECT_TRUE(shownText(l10n::AppLocalizations::browserDownloading()));
  holdAnalysis_ = false;
  settle();
  ASSERT_EQ(starts_.size(), 1);
  EXPECT_EQ(starts_[0].url, page);
  // No sheet was shown, so the start gets no configuration.
  EXPECT_FALSE(starts_[0].withConfig);
  EXPECT_EQ(sheets_, 0);
  // The analysis read the freshly exported cookies, and the file went once it was done.
  EXPECT_EQ(analysedCookies_, QStringList{QStringLiteral("/tmp/cookies-1.txt")});
  EXPECT_EQ(released_, QStringList{QStringLiteral("/tmp/cookies-1.txt")});
  // The complete list, so an extra or repeated phase would fail here too.
  EXPECT_EQ(phases_, (QStringList{QStringLiteral("accepted"), QStringLiteral("selection"), QStringLiteral("started")}));
  EXPECT_TRUE(shownText(l10n::AppLocalizations::homeDownloadStarted(QStringLiteral("Clip title"))));
  EXPECT_FALSE(extraction_->state().isBusy());
}

// The page is on port 8001 and the media comes from a frame on port 8002, so the page's own
// address would be the wrong Referer.
TEST_F(BrowserDownloadFlowTest, DirectMediaIsStampedWithTheFramesRefererAndNeverTakenFromTheCache) {
  const QString manifest = QStringLiteral("http://127.0.0.1:8002/live/index.m3u8");
  WebPageRequest embed;
  embed.url = QUrl(QStringLiteral("http://127.0.0.1:8002/embed.html"));
  embed.isDocument = true;
  WebPageRequest media;
  media.url = QUrl(manifest);
  media.initiator = QUrl(QStringLiteral("http://127.0.0.1:8002"));
  requests_ = {embed, media};
  // Puts a ready answer for this very address into the history. Without it, the analysis seen
  // below would not prove that the cached one was passed over.
  app::testing::awaitTask(history_->addExtraction(manifest, flowInfo(manifest, qualities_)));

  BrowserDownloadTarget target{manifest, QStringLiteral("http://127.0.0.1:8001/page.html"), QStringLiteral("Live"), {}, true, false};
  ASSERT_TRUE(flow_->onBrowserDownloadTarget(target));
  settle();
  EXPECT_EQ(analysed_, QStringList{manifest});
  // Looks the entry up by the manifest's exact address, the same one the target carried.
  const std::optional<downloads::SniffContext> context = referers_->exactEntryFor(manifest);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->referer, QStringLiteral("http://127.0.0.1:8002/embed.html"));
  EXPECT_TRUE(context->isHlsManifest);
}

TEST_F(BrowserDownloadFlowTest, ACachedAnalysisDecidesAtOnceWithoutCookiesOrExtraction) {
  const QString page = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  // The cached answer has two qualities, while the scripted analysis would give just 720p. The
  // sheet opening below therefore also shows which of the two was used.
  app::testing::awaitTask(history_->addExtraction(page, flowInfo(page, {flowQuality("1080p"), flowQuality("720p")})));
  sheetAnswer_ = std::nullopt;
  ASSERT_TRUE(flow_->onBrowserDownloadTarget(BrowserDownloadTarget::forContentPage(page)));
  settle();
  EXPECT_TRUE(analysed_.isEmpty());
  EXPECT_TRUE(exported_.isEmpty());
  // Two qualities: the sheet, which the user closed.
  EXPECT_EQ(sheets_, 1);
  EXPECT_TRUE(starts_.isEmpty());
  EXPECT_EQ(phases_.last(), QStringLiteral("not_started"));
}

TEST_F(BrowserDownloadFlowTest, ClosingTheScreenMidAnalysisCancelsItWithoutTouchingTheScreen) {
  holdAnalysis_ = true;
  ASSERT_TRUE(flow_->onBrowserDownloadTarget(
      BrowserDownloadTarget::forContentPage(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"))));
  // The screen must close while the analysis is really running; closing it earlier would test a
  // different path.
  ASSERT_TRUE(app::testing::runUntil([this] { return extraction_->state().isExtracting; }, 5s));
  delete screen_;
  // TearDown deletes screen_ as well, so a pointer left here would be deleted twice.
  screen_ = nullptr;
  // holdAnalysis_ is still true, so cancellation is the one thing that can end the waiting
  // analysis.
  EXPECT_TRUE(app::testing::runUntil([this] { return !extraction_->state().isBusy(); }, 5s));
  app::testing::runFor(50ms);
  EXPECT_TRUE(starts_.isEmpty());
  EXPECT_TRUE(shown_.size() <= 1);  // only the first "downloading" note, shown while it was there

  // A newer request of someone else is left alone by the stale analysis.
  holdAnalysis_ = false;
  // The notifier outlives the screen and can be taken by another caller. If the closed flow's
  // clean-up cancelled without looking whose request it was, this one would turn idle within the
  // 50 ms.
  EXPECT_TRUE(extraction_->tryBeginRequest(QStringLiteral("https://other.test/v")));
  app::testing::runFor(50ms);
  EXPECT_TRUE(extraction_->state().isBusy());
  // Ends the request opened above, which no analysis would finish.
  extraction_->cancelExtraction();
}

TEST_F(BrowserDownloadFlowTest, ASignInIsOfferedOncePerPageThenTheFallbacks) {
  const QString error = QStringLiteral("ERROR: [Instagram] abc: login required: this content needs a sign-in");
  // Every round analyses: no cache.
  delete screen_;
  // The first flow and its listener belonged to the old screen. The new flow needs its own
  // listen() call below, or the outcome of an analysis would not reach it.
  screen_ = new QObject();
  BrowserDownloadFlowDependencies deps = dependencies();
  deps.analysis.history = nullptr;
  flow_ = new BrowserDownloadFlow(std::move(deps), screen_, screen_);
  listen();
  // No sign-in page: only the hint.
  answers_ = {error};
  ASSERT_TRUE(flow_->onBrowserDownloadTarget(BrowserDownloadTarget::forContentPage(QStringLiteral("https://site.test/v/abcdefghijklmnopqrstuvwxyz"))));
  settle();
  EXPECT_TRUE(signIns_.isEmpty());
  EXPECT_EQ(phases_.last(), QStringLiteral("analysis_failed"));

  // A platform with one: the dialog once; the confirmed sign-in analyses again with fresh cookies.
  const QString post = QStringLiteral("https://www.instagram.com/p/ABCdef123/");
  // The first analysis fails and leads to the sign-in; the empty entry lets the one after it
  // succeed.
  answers_ = {error, QString()};
  ASSERT_TRUE(flow_->onBrowserDownloadTarget(BrowserDownloadTarget::forContentPage(post)));
  settle();
  EXPECT_EQ(signIns_.size(), 1);
  // Two analyses and two exports for one target: the cookies from before the sign-in are not used
  // again.
  EXPECT_EQ(analysed_.count(post), 2);
  EXPECT_EQ(exported_.count(post), 2);
  EXPECT_TRUE(flow_->loginOfferedUrls().contains(post));
  EXPECT_EQ(starts_.size(), 1);

  // The same page again: no second offer, the login hint.
  answers_ = {error};
  // Earlier rounds may have left the same hint in shown_. Clearing it makes sure that the one
  // found below belongs to this round.
  shown_.clear();
  ASSERT_TRUE(flow_->onBrowserDownloadTarget(BrowserDownloadTarget::forContentPage(post)));
  settle();
  EXPECT_EQ(signIns_.size(), 1);
  EXPECT_TRUE(shownText(l10n::AppLocalizations::errorFeedbackHint(QStringLiteral("loginRequired"))));


  // A Facebook page that fails twice turns to the media panel.
  const QString facebook = QStringLiteral("https://www.facebook.com/watch/?v=1234567890");
  // With true, a confirmed sign-in would analyse again, find answers_ empty and succeed, so the
  // page would not fail twice.
  signInAnswer_ = false;
  for (int round = 0; round < 2; ++round) {
    answers_ = {error};
    // The round before has to be settled first, because a target sent while an analysis is busy is
    // refused.
    ASSERT_TRUE(flow_->onBrowserDownloadTarget(BrowserDownloadTarget::forContentPage(facebook)));
    settle();
  }
  // Opened once over both rounds, so the first failure alone does not open it.
  EXPECT_EQ(panelOpened_, 1);
  EXPECT_TRUE(shownText(l10n::AppLocalizations::browserFacebookSniffFallback()));
}

TEST_F(BrowserDownloadFlowTest, TheSheetsQualitiesStartOneAfterAnotherPastAFailingOne) {
  qualities_ = {flowQuality("1080p"), flowQuality("720p"), flowQuality("480p")};
  DownloadConfig config;
  config.selectedQualities = qualities_;
  sheetAnswer_ = config;
  // The one in the middle fails, so the test sees both a start before the failure and one after
  // it.
  failingQuality_ = QStringLiteral("720p");
  ASSERT_TRUE(flow_->onBrowserDownloadTarget(
      BrowserDownloadTarget::forContentPage(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"))));
  settle();
  // Three entries although one start threw, since the fixture records a start before it throws.
  ASSERT_EQ(starts_.size(), 3);
  EXPECT_EQ(starts_[2].quality, QStringLiteral("480p"));
  EXPECT_TRUE(starts_[0].withConfig);
  // The choice made in the sheet is stored once for the whole batch, not once per quality.
  EXPECT_EQ(persisted_, 1);
  int startedNotes = 0;
  // The comparison adds 1 for each matching note. Two starts succeed here, but the user is told
  // once.
  for (const auto& [tone, text] : shown_) startedNotes += text == l10n::AppLocalizations::homeDownloadStarted(QStringLiteral("Clip title"));
  EXPECT_EQ(startedNotes, 1);
  EXPECT_EQ(phases_.last(), QStringLiteral("started"));
}

TEST_F(BrowserDownloadFlowTest, ABlockedLanguagePolicyStartsNothing) {
  qualities_ = {flowQuality("1080p"), flowQuality("720p")};
  DownloadConfig config;
  config.selectedQualities = {qualities_.first()};
  config.audioLanguagePolicy = settings::LanguagePreferencePolicy::preferredIfAvailable;
  // The analysis offers the tracks "de" and "en-US", so Japanese can't be found. With block as the
  // fallback, the flow gives up the start and takes no other track.
  config.preferredAudioLanguage = QStringLiteral("ja");
  config.audioTrackFallback = settings::AudioTrackFallback::block;
  sheetAnswer_ = config;
  ASSERT_TRUE(flow_->onBrowserDownloadTarget(
      BrowserDownloadTarget::forContentPage(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"))));
  settle();
  EXPECT_TRUE(starts_.isEmpty());
  EXPECT_TRUE(shownText(l10n::AppLocalizations::homePreferredAudioUnavailable()));
  EXPECT_EQ(phases_.last(), QStringLiteral("not_started"));
}

TEST_F(BrowserDownloadFlowTest, TikTokPostsTakeTheirOwnDecisionInPlaceOfTheCommonOne) {
  // One quality would start at once on the common road; a TikTok post goes to its own decision.
  const QString post = QStringLiteral("https://www.tiktok.com/@dancer/video/7301");
  // qualities_ still holds its single default entry, which on the common road would appear in
  // starts_ without a sheet.
  ASSERT_TRUE(flow_->onBrowserDownloadTarget(BrowserDownloadTarget::forContentPage(post)));
  settle();
  EXPECT_EQ(tiktokPosts_, QStringList{post});
  EXPECT_TRUE(starts_.isEmpty());
  EXPECT_EQ(sheets_, 0);
  EXPECT_EQ(phases_.last(), QStringLiteral("started"));
  EXPECT_TRUE(shownText(l10n::AppLocalizations::homeDownloadStarted(QStringLiteral("Clip title"))));

  // Nothing started: its warning shows, no success, and the intake says so.
  shown_.clear();
  // The fixture's answer for a decision that ended without a start. The notes were cleared just
  // before, so the success note from the first half can't be mistaken for a new one.
  tiktokAnswer_ = false;
  tiktokWarning_ = l10n::AppLocalizations::tiktokOutputsUnavailable();
  ASSERT_TRUE(flow_->onBrowserDownloadTarget(BrowserDownloadTarget::forContentPage(post + QStringLiteral("?lang=en"))));
  settle();
  EXPECT_EQ(tiktokPosts_.size(), 2);
  EXPECT_TRUE(starts_.isEmpty());
  ASSERT_FALSE(shown_.isEmpty());
  // Checks the tone along with the text, and that no later note follows the warning.
  EXPECT_EQ(shown_.last(), std::make_pair(BrowserFlowTone::warning, tiktokWarning_));
  EXPECT_FALSE(shownText(l10n::AppLocalizations::homeDownloadStarted(QStringLiteral("Clip title"))));
  EXPECT_EQ(phases_.last(), QStringLiteral("not_started"));
  // A decision that starts nothing must still clear the dialog state.
  EXPECT_FALSE(flow_->isShowingDialog());

  // Other platforms keep the common decision.
  ASSERT_TRUE(flow_->onBrowserDownloadTarget(
      BrowserDownloadTarget::forContentPage(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"))));
  settle();
  // Still the two posts from before. tiktokAnswer_ is false at this point, and the YouTube page
  // starts all the same because it does not ask for that decision.
  EXPECT_EQ(tiktokPosts_.size(), 2);
  EXPECT_EQ(starts_.size(), 1);
}

}  // namespace
}  // namespace app::browser
