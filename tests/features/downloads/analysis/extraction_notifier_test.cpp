// The extraction notifier: claims, starts, yields, cancels and hand-offs with a stand-in analysis,
// then once end to end with real yt-dlp against a loopback page, the downloads notifier over a
// real database file and the analysis history over a real preference file and file cache.

#include "features/downloads/public/analysis/extraction_notifier.h"

#include "core/errors/app_exception.h"
#include "core/preferences/preference_store.h"
#include "features/downloads/queue/downloads_notifier_test_support.h"
#include "features/downloads/data/cache/extraction_cache.h"
#include "features/downloads/data/cache/extraction_cache_service.h"
#include "features/downloads/public/domain/services/download_referer_holder.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/records/download_entity.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::downloads {
namespace {

const QString kExtractionLinkA = QStringLiteral("https://videos.example.test/watch?a=1&b=2");
// The same page written the other way round.
const QString kExtractionLinkAOther = QStringLiteral("https://videos.example.test/watch?b=2&a=1");
const QString kExtractionLinkB = QStringLiteral("https://videos.example.test/other");

// The test keeps one pointer to this and the analysis another, so changing a field steers the next
// run. The delay keeps a start suspended long enough for the test to act in between. When both are
// set, throws wins over fails.
struct ExtractionStandIn {
  int calls = 0;
  bool fails = false;
  bool throws = false;
  std::chrono::milliseconds delay{20};
};

// Title and uploader are filled in so that a test can see them replace the provisional values of a
// claim.
VideoInfo extractionStandInInfo(const QString& url) {
  VideoInfo info;
  info.url = url;
  info.title = QStringLiteral("Analysed");
  info.uploader = QStringLiteral("maker");
  info.downloadMethod = QStringLiteral("ytdlp");
  return info;
}

// A row can belong to a request through its url or through its sourceUrl, so a test can set either
// one.
DownloadEntity extractionRow(qint64 id, const QString& url, const QString& sourceUrl = {}) {
  DownloadEntity row;
  row.id = id;
  row.url = url;
  row.sourceUrl = sourceUrl;
  return row;
}

class ExtractionNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ExtractionNotifier::Dependencies deps;
    std::shared_ptr<ExtractionStandIn> standIn = standIn_;
    deps.analyse = [standIn](QString url, std::optional<QString>,
                             ExtractVideoInfoOptions) -> QCoro::Task<core::Result<VideoInfo>> {
      // Counted before the sleep, so a refused start is the one that leaves the count alone.
      ++standIn->calls;
      co_await QCoro::sleepFor(standIn->delay);
      // An analysis can fail in two ways, by throwing or by returning a failed Result, and the
      // notifier has to handle both.
      if (standIn->throws) throw std::runtime_error("analysis crashed");
      if (standIn->fails) co_return core::Result<VideoInfo>::failure(core::AppException::download(QStringLiteral("gone")));
      co_return core::Result<VideoInfo>::success(extractionStandInInfo(url));
    };
    deps.refererHolder = sniffer_;
    notifier_ = std::make_unique<ExtractionNotifier>(std::move(deps));
  }

  // Waits until the analysis is over, so it suits tests that look only at the outcome. A test that
  // acts during the analysis calls startExtraction itself and keeps the task.
  bool start(const QString& url, ExtractionOwner owner = ExtractionOwner::home) {
    return testing::awaitTask(notifier_->startExtraction(url, std::nullopt, {}, owner));
  }

  std::shared_ptr<ExtractionStandIn> standIn_ = std::make_shared<ExtractionStandIn>();
  std::shared_ptr<DownloadRefererHolder> sniffer_ = std::make_shared<DownloadRefererHolder>();
  std::unique_ptr<ExtractionNotifier> notifier_;
};

TEST_F(ExtractionNotifierTest, AStartAfterTheClaimOfTheSameLinkKeepsTheClaimsValues) {
  ExtractionClaim claim;
  claim.background = true;
  claim.baselineDownloadIds = {7, 8};
  claim.provisionalUploader = QStringLiteral("someone");
  ASSERT_TRUE(notifier_->tryBeginRequest(kExtractionLinkA, QStringLiteral("Page"), QStringLiteral("t.jpg"), claim));
  EXPECT_TRUE(notifier_->state().isResolvingRequest);
  EXPECT_EQ(notifier_->state().phase(), QStringLiteral("resolving"));
  // Only one request can hold the notifier. The refused claim must not use up a generation either,
  // which is why the counter still reads 1.
  EXPECT_FALSE(notifier_->tryBeginRequest(kExtractionLinkB));
  EXPECT_EQ(notifier_->requestGeneration(), 1);

  QCoro::Task<bool> running = notifier_->startExtraction(kExtractionLinkAOther, std::nullopt);
  const ExtractionState during = notifier_->state();
  EXPECT_TRUE(during.isExtracting);
  EXPECT_FALSE(during.isResolvingRequest);
  // The start was given none of these values. They come from the claim, so a start that follows a
  // claim must carry them over.
  EXPECT_TRUE(during.background);
  EXPECT_EQ(during.provisionalTitle, QStringLiteral("Page"));
  EXPECT_EQ(during.baselineDownloadIds, (QSet<qint64>{7, 8}));
  EXPECT_EQ(notifier_->requestGeneration(), 2);
  EXPECT_TRUE(testing::awaitTask(std::move(running)));

  const ExtractionState after = notifier_->state();
  EXPECT_TRUE(after.isAwaitingHandoff);
  EXPECT_EQ(after.phase(), QStringLiteral("handoff"));
  // The analysis knows better than the page, so its title and uploader replace "Page" and
  // "someone".
  EXPECT_EQ(after.provisionalTitle, QStringLiteral("Analysed"));
  EXPECT_EQ(after.provisionalUploader, QStringLiteral("maker"));
  // The result can be taken only once. Taking it does not end the request, which still waits for
  // its download row.
  ASSERT_TRUE(notifier_->consumePendingResult().has_value());
  EXPECT_FALSE(notifier_->consumePendingResult().has_value());
  EXPECT_TRUE(notifier_->state().isAwaitingHandoff);
}

TEST_F(ExtractionNotifierTest, AStartForAnotherLinkThanTheClaimIsRefusedAndAStartFromIdleBeginsClean) {
  ASSERT_TRUE(notifier_->tryBeginRequest(kExtractionLinkA, QStringLiteral("Page"), std::nullopt));
  // A copy, to show that the refused start changes no field and does not reach the analysis.
  const ExtractionState claimed = notifier_->state();
  EXPECT_FALSE(start(kExtractionLinkB));
  EXPECT_EQ(notifier_->state(), claimed);
  EXPECT_EQ(standIn_->calls, 0);

  // Gives the claim back without a start, which leaves the slot free for another link.
  notifier_->finishRequest(kExtractionLinkA);
  EXPECT_EQ(notifier_->state(), ExtractionState::idle());
  // A start without a claim is allowed from idle. The title "Page" belonged to the claim that was
  // given up and must not show here.
  QCoro::Task<bool> running = notifier_->startExtraction(kExtractionLinkB, std::nullopt);
  EXPECT_FALSE(notifier_->state().background);
  EXPECT_FALSE(notifier_->state().provisionalTitle.has_value());
  EXPECT_TRUE(notifier_->state().baselineDownloadIds.isEmpty());
  EXPECT_TRUE(testing::awaitTask(std::move(running)));
}

TEST_F(ExtractionNotifierTest, ACancelDuringTheAnalysisDropsItsResult) {
  QCoro::Task<bool> running = notifier_->startExtraction(kExtractionLinkA, std::nullopt);
  notifier_->cancelExtraction();
  // The start took generation 1 and the cancel moved it to 2, so the analysis comes back to a
  // request that is no longer its own and the start answers false.
  EXPECT_EQ(notifier_->requestGeneration(), 2);
  EXPECT_FALSE(testing::awaitTask(std::move(running)));
  EXPECT_EQ(notifier_->state(), ExtractionState::idle());
  // Cancelling an idle notifier changes nothing, not even the counter.
  notifier_->cancelExtraction();
  EXPECT_EQ(notifier_->requestGeneration(), 2);
}

TEST_F(ExtractionNotifierTest, OnlyARunningBackgroundAnalysisOfAnotherLinkYields) {
  ExtractionClaim background;
  background.background = true;
  ASSERT_TRUE(notifier_->tryBeginRequest(kExtractionLinkA, std::nullopt, std::nullopt, background));
  // Still resolving: no yield, and the manual claim is refused.
  EXPECT_FALSE(notifier_->yieldBackgroundExtraction(kExtractionLinkB).has_value());
  EXPECT_FALSE(notifier_->tryBeginRequest(kExtractionLinkB));

  QCoro::Task<bool> running = notifier_->startExtraction(kExtractionLinkA, std::nullopt);
  // The other spelling of the running link counts as the same link, and a request must not give
  // way to itself.
  EXPECT_FALSE(notifier_->yieldBackgroundExtraction(kExtractionLinkAOther).has_value());
  const qint64 before = notifier_->requestGeneration();
  // Returns the link that gave way, so the caller knows which analysis was dropped.
  EXPECT_EQ(notifier_->yieldBackgroundExtraction(kExtractionLinkB), kExtractionLinkA);
  // The step to a new generation is what cuts the running analysis off from whatever request comes
  // next.
  EXPECT_EQ(notifier_->requestGeneration(), before + 1);
  EXPECT_TRUE(notifier_->tryBeginRequest(kExtractionLinkB));
  // The yielded analysis ends without touching the manual claim.
  EXPECT_FALSE(testing::awaitTask(std::move(running)));
  // Link and generation both have to match. With the generation from before the yield, the right
  // link alone is not enough.
  EXPECT_TRUE(notifier_->isRequestActive(kExtractionLinkB, notifier_->requestGeneration()));
  EXPECT_FALSE(notifier_->isRequestActive(kExtractionLinkB, before));
}

TEST_F(ExtractionNotifierTest, AFailureWaitsForTheHomeRowButEndsABrowserRequest) {
  struct Case {
    const char* name;
    bool throws;
    ExtractionOwner owner;
    bool awaiting;
  };
  const Case cases[] = {
      {"home failure", false, ExtractionOwner::home, true},
      {"browser failure", false, ExtractionOwner::browser, false},
      {"home thrown error", true, ExtractionOwner::home, true},
      {"browser thrown error", true, ExtractionOwner::browser, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A home case ends while still waiting for the hand-off, so this clears what it left before
    // the next case starts.
    notifier_->clearPendingResult();
    // Exactly one of the two switches is on, so each case fails in one way only.
    standIn_->fails = !c.throws;
    standIn_->throws = c.throws;
    // A failed analysis and a refused start both answer false. The error checked below is what
    // shows that the analysis really ran.
    EXPECT_FALSE(start(kExtractionLinkA, c.owner));
    const ExtractionState& state = notifier_->state();
    EXPECT_FALSE(state.isExtracting);
    EXPECT_EQ(state.isAwaitingHandoff, c.awaiting);
    ASSERT_TRUE(state.error.has_value());
    // The text of a thrown error and the message of a failed Result both arrive unchanged as the
    // error of the state.
    EXPECT_EQ(*state.error, c.throws ? QStringLiteral("analysis crashed") : QStringLiteral("gone"));
    EXPECT_EQ(state.url, kExtractionLinkA);
    // Awaiting: the error goes and the hand-off stays; otherwise back to idle.
    notifier_->clearError();
    EXPECT_FALSE(notifier_->state().error.has_value());
    EXPECT_EQ(notifier_->state().isAwaitingHandoff, c.awaiting);
    if (!c.awaiting) EXPECT_EQ(notifier_->state(), ExtractionState::idle());
  }
}

TEST_F(ExtractionNotifierTest, TheHandoffEndsOnlyWithARowThatIsNotFromTheBaseline) {
  ExtractionClaim claim;
  claim.baselineDownloadIds = {1};
  ASSERT_TRUE(notifier_->tryBeginRequest(kExtractionLinkA, std::nullopt, std::nullopt, claim));
  // The owner accepted, but the only row of the link is number 1 from the baseline. It was there
  // before the request, so the hand-off has to go on waiting.
  notifier_->completeDecision(true, {extractionRow(1, kExtractionLinkA)});
  EXPECT_TRUE(notifier_->state().isAwaitingHandoff);

  struct Case {
    const char* name;
    QList<DownloadEntity> rows;
    std::optional<qint64> expected;
    bool materialized;
  };
  // These cases are checked against the claim above, for link A with baseline {1}. An expected id
  // decides alone: in the last case row 1 counts although it is in the baseline and has link B.
  const Case cases[] = {
      {"only the earlier row of the link", {extractionRow(1, kExtractionLinkA)}, std::nullopt, false},
      {"a new row whose source is the link",
       {extractionRow(1, kExtractionLinkA), extractionRow(2, QStringLiteral("https://cdn.test/a.mp4"), kExtractionLinkAOther)},
       std::nullopt,
       true},
      {"a row of another link", {extractionRow(3, kExtractionLinkB)}, std::nullopt, false},
      {"the expected row, whatever its link", {extractionRow(1, kExtractionLinkB)}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, so the cases leave the notifier in its hand-off for the steps after the
    // loop.
    ExtractionState state = notifier_->state();
    if (c.expected) {
      ExtractionStateChanges changes;
      changes.expectedDownloadId = c.expected;
      state = state.copyWith(changes);
    }
    EXPECT_EQ(state.hasMaterializedDownload(c.rows), c.materialized);
  }
  // An idle state has no request for a row to belong to, so even a new row must not count.
  EXPECT_FALSE(ExtractionState::idle().hasMaterializedDownload({extractionRow(2, kExtractionLinkA)}));

  // Same link, but id 1 is in the baseline, so the notifier stays busy. Row 2 in the next call is
  // new and frees it.
  notifier_->completeHandoffIfMaterialized({extractionRow(1, kExtractionLinkA)});
  EXPECT_TRUE(notifier_->state().isBusy());
  notifier_->completeHandoffIfMaterialized({extractionRow(2, kExtractionLinkA)});
  EXPECT_EQ(notifier_->state(), ExtractionState::idle());

  // A recorded failure waits for its own row.
  ASSERT_TRUE(notifier_->tryBeginRequest(kExtractionLinkB));
  // The list is still empty here, so id 9 is stored as the expected row and the request keeps
  // waiting.
  notifier_->completeRecordedFailure(9, {});
  EXPECT_EQ(notifier_->state().expectedDownloadId, 9);
  // The address of the row is not link B; the id alone ends the hand-off.
  notifier_->completeHandoffIfMaterialized({extractionRow(9, QStringLiteral("https://failed.test/"))});
  EXPECT_EQ(notifier_->state(), ExtractionState::idle());
}

TEST_F(ExtractionNotifierTest, ARowListedBeforeTheDecisionEndsLeavesTheNotifierIdle) {
  // The analysis is in and the start's row (a quick transfer, already finished) reaches the list
  // before the owner reports its decision: the hand-off is over, and the report must not begin
  // another one that no later row could end.
  ASSERT_TRUE(notifier_->tryBeginRequest(kExtractionLinkA));
  ASSERT_TRUE(start(kExtractionLinkA));
  ASSERT_TRUE(notifier_->state().isAwaitingHandoff);
  const QList<DownloadEntity> rows{extractionRow(1, kExtractionLinkA)};
  // The row is new, as the claim had no baseline, so it ends the hand-off before the owner has
  // reported.
  notifier_->completeHandoffIfMaterialized(rows);
  ASSERT_EQ(notifier_->state(), ExtractionState::idle());
  notifier_->completeDecision(true, rows);
  EXPECT_EQ(notifier_->state(), ExtractionState::idle());
  // Reported with an empty list as well, where no row could show that the hand-off is over. Being
  // idle has to be reason enough to ignore the report.
  notifier_->completeDecision(true, {});
  EXPECT_EQ(notifier_->state(), ExtractionState::idle());
  EXPECT_TRUE(notifier_->tryBeginRequest(kExtractionLinkB)) << "the next link was refused";
}

TEST_F(ExtractionNotifierTest, ADecisionThatEndsAfterTheNextLinkBeganLeavesThatLinksRequestAlone) {
  // A's row is listed, so the slot is free and B begins while A's start is still finishing. A's
  // late report (either way) must neither end B's analysis nor turn it into a hand-off.
  ASSERT_TRUE(notifier_->tryBeginRequest(kExtractionLinkA));
  ASSERT_TRUE(start(kExtractionLinkA));
  const QList<DownloadEntity> rows{extractionRow(1, kExtractionLinkA)};
  notifier_->completeHandoffIfMaterialized(rows);
  ASSERT_EQ(notifier_->state(), ExtractionState::idle());

  ASSERT_TRUE(notifier_->tryBeginRequest(kExtractionLinkB));
  // Snapshot of B while it is still resolving. Neither answer for A may change it.
  const ExtractionState resolving = notifier_->state();
  // The last argument names the link that the decision is about. It lets the notifier tell a late
  // report for A from one for B, which now holds the slot.
  notifier_->completeDecision(true, rows, kExtractionLinkA);
  notifier_->completeDecision(false, rows, kExtractionLinkA);
  EXPECT_EQ(notifier_->state(), resolving) << "B's claim was changed by A's decision";
  ASSERT_TRUE(start(kExtractionLinkB));
  const ExtractionState analysed = notifier_->state();
  ASSERT_TRUE(analysed.isBusy());
  // The same late report is tried again now that B has its result and waits for the hand-off, the
  // state in which a wrong match would be easiest to make.
  notifier_->completeDecision(true, rows, kExtractionLinkA);
  EXPECT_EQ(notifier_->state(), analysed) << "B's analysis was changed by A's decision";

  // B's own decision still counts.
  notifier_->completeDecision(false, rows, kExtractionLinkB);
  EXPECT_EQ(notifier_->state(), ExtractionState::idle());
}

TEST_F(ExtractionNotifierTest, ProvisionalMetadataIgnoresBlanksAndOtherLinks) {
  ASSERT_TRUE(notifier_->tryBeginRequest(kExtractionLinkA, QStringLiteral("Page"), std::nullopt));
  // The arguments are thumbnail, title, uploader and link. Blank or empty text counts as not
  // given, so "Page" stays and no blank thumbnail is stored.
  notifier_->updateProvisionalMetadata(QStringLiteral("  "), QStringLiteral(""), std::nullopt, kExtractionLinkA);
  EXPECT_EQ(notifier_->state().provisionalTitle, QStringLiteral("Page"));
  EXPECT_FALSE(notifier_->state().provisionalThumbnail.has_value());

  // The values are good but belong to another link than the claim, so none of them is taken.
  notifier_->updateProvisionalMetadata(QStringLiteral("t.jpg"), QStringLiteral("Other"), std::nullopt, kExtractionLinkB);
  EXPECT_FALSE(notifier_->state().provisionalThumbnail.has_value());

  // With the last argument true, a title that is already there is kept, while the missing
  // thumbnail and uploader are filled in. The thumbnail is stored without its blanks, and the
  // other spelling of link A is accepted.
  notifier_->updateProvisionalMetadata(QStringLiteral(" t.jpg "), QStringLiteral("Later"), QStringLiteral("up"),
                                       kExtractionLinkAOther, true);
  EXPECT_EQ(notifier_->state().provisionalTitle, QStringLiteral("Page"));
  EXPECT_EQ(notifier_->state().provisionalThumbnail, QStringLiteral("t.jpg"));
  EXPECT_EQ(notifier_->state().provisionalUploader, QStringLiteral("up"));

  // Without that argument the new title replaces the old one. A value that is not given leaves the
  // stored one alone, so the thumbnail survives.
  notifier_->updateProvisionalMetadata(std::nullopt, QStringLiteral("Later"), std::nullopt, kExtractionLinkA);
  EXPECT_EQ(notifier_->state().provisionalTitle, QStringLiteral("Later"));
  EXPECT_EQ(notifier_->state().provisionalThumbnail, QStringLiteral("t.jpg"));
}

TEST_F(ExtractionNotifierTest, TheSniffersPageNamesTheResultAndAnAbandonedBrowserManifestIsForgotten) {
  const QString manifest = QStringLiteral("https://media.example.test/live/master.m3u8");
  // Stores what the browser knew about the manifest: its page, title and thumbnail. The notifier
  // shares this holder, so it can look them up by the manifest's address.
  sniffer_->stamp(manifest, QStringLiteral("https://page.example.test/"), QStringLiteral("Page title"), std::nullopt,
                  true, std::nullopt, QStringLiteral("https://page.example.test/t.jpg"));
  // A home request of the same manifest leaves the browser's context alone.
  ASSERT_TRUE(notifier_->tryBeginRequest(manifest));
  // The claim was made for the home owner by default, so cancelling it must not remove what the
  // browser stored. The browser start below still needs it.
  notifier_->cancelExtraction();
  EXPECT_TRUE(sniffer_->isHlsManifest(manifest));

  EXPECT_TRUE(start(manifest, ExtractionOwner::browser));
  EXPECT_EQ(notifier_->state().provisionalTitle, QStringLiteral("Page title"));
  EXPECT_EQ(notifier_->state().provisionalThumbnail, QStringLiteral("https://page.example.test/t.jpg"));
  ASSERT_TRUE(notifier_->consumePendingResult().has_value());
  // The browser's request ends without a download, so the stored manifest is dropped along with
  // it.
  notifier_->completeDecision(false, {});
  EXPECT_EQ(notifier_->state(), ExtractionState::idle());
  EXPECT_FALSE(sniffer_->isHlsManifest(manifest));
}

TEST(ExtractionStateTest, TheClearFlagsWinOverGivenValues) {
  ExtractionState state;
  state.error = QStringLiteral("old");
  ExtractionStateChanges changes;
  changes.error = QStringLiteral("new");
  changes.pendingVideoInfo = extractionStandInInfo(kExtractionLinkA);
  // A field left unset in the changes keeps its old value, so unsetting cannot remove anything.
  // That takes a flag, and the flag has to win when a new value is given too.
  changes.clearError = true;
  changes.clearPendingVideoInfo = true;
  const ExtractionState next = state.copyWith(changes);
  EXPECT_FALSE(next.error.has_value());
  EXPECT_FALSE(next.pendingVideoInfo.has_value());
  EXPECT_EQ(toString(ExtractionOwner::browser), QStringLiteral("ExtractionOwner.browser"));
}

// ---- real analysis through the notifier ----

class ExtractionNotifierRealTest : public DownloadsNotifierTest {
 protected:
  // The engine parts are set up once for the whole suite and shared by its tests.
  static void SetUpTestSuite() { testing::EngineSuiteParts::setUp(); }
  static void TearDownTestSuite() { testing::EngineSuiteParts::tearDown(); }

  void SetUp() override {
    // The base has to come first, since the temp folder used below belongs to it.
    DownloadsNotifierTest::SetUp();
    // A skip or a failed assertion leaves SetUp at this point, while TearDown still runs. Members
    // further down can therefore be null there.
    if (testing::EngineSuiteParts::bridgeError) {
      GTEST_SKIP() << "native bridge: " << testing::EngineSuiteParts::bridgeError->toStdString();
    }
    const testing::MediaClips& clips = testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    server_ = std::make_unique<testing::LoopbackHttpServer>(clips.folder);
    ASSERT_TRUE(server_->isRunning());
    // The server has the clips folder as its root, so the relative path with a slash in front is
    // the address of the clip as the page sees it.
    const QByteArray clip = QByteArray("/") + clips.relativePath(clips.mp4).toUtf8();
    server_->addBody(QStringLiteral("/player.html"),
                     "<html><head><title>Loopback clip</title></head><body><video controls src=\"" + clip +
                         "\"></video></body></html>",
                     "text/html");
    page_ = server_->url(QStringLiteral("/player.html"));

    engines::YtDlpDataSource::Options options;
    options.binaryManager = testing::EngineSuiteParts::tools;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("analysis"));
    engine_ = std::make_unique<engines::YtDlpDataSource>(std::move(options));
    // The wrapper gives awaitTask a value to return. The engine comes in as a parameter, which the
    // coroutine frame keeps, and not as a capture, which lives only in the temporary lambda.
    testing::awaitTask([](engines::YtDlpDataSource* engine) -> QCoro::Task<bool> {
      co_await engine->initialize();
      co_return true;
    }(engine_.get()));
    ASSERT_TRUE(engine_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
    ExtractVideoInfoUseCase::Dependencies deps;
    // A plain pointer that owns nothing: engine_ has to outlive the notifier built on top of it.
    deps.ytdlp = engine_.get();
    ExtractionNotifier::Dependencies extractionDeps;
    extractionDeps.analyse = ExtractionNotifier::over(std::make_shared<ExtractVideoInfoUseCase>(std::move(deps)));
    extraction_ = std::make_unique<ExtractionNotifier>(std::move(extractionDeps));

    preferences::PreferenceStore::Options storeOptions;
    storeOptions.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    preferences_ = testing::awaitTask(preferences::PreferenceStore::open(storeOptions)).dataOrThrow();
    files_ = std::make_shared<ExtractionCacheService>(
        tempDir().filePath(QString::fromLatin1(ExtractionCacheService::kFolderName)));
    std::shared_ptr<ExtractionCacheService> files = files_;
    // The clock reads now_ on each call, so a test can age the entries in memory by moving it. The
    // YouTube check plays no part for a loopback page and just answers true.
    history_ = std::make_unique<ExtractionHistoryNotifier>(
        std::make_shared<ExtractionCache>(preferences_, [this] { return now_; }),
        [](VideoInfo) -> QCoro::Task<bool> { co_return true; }, [files] { return files; });

    createNotifier();
    // From here on the notifier sees the rows of the download list itself, so a test inserts a row
    // instead of calling completeHandoffIfMaterialized.
    extraction_->followDownloads(notifier_);
    ASSERT_TRUE(settle());
  }

  void TearDown() override {
    // The notifier goes first, because its analysis points at the engine released two steps later.
    extraction_.reset();
    history_.reset();
    engine_.reset();
    // The server is null when SetUp ended early.
    if (server_) server_->stop();
    DownloadsNotifierTest::TearDown();
  }

  std::unique_ptr<testing::LoopbackHttpServer> server_;
  QString page_;
  std::unique_ptr<engines::YtDlpDataSource> engine_;
  std::unique_ptr<ExtractionNotifier> extraction_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<ExtractionCacheService> files_;
  std::unique_ptr<ExtractionHistoryNotifier> history_;
  // Starts at the present and then stands still until a test moves it. The file cache service is
  // built with a folder only and is not handed this clock.
  QDateTime now_ = QDateTime::currentDateTime();
};

TEST_F(ExtractionNotifierRealTest, AnalysisHandoffCancelAndTheAnswerFromTheHistory) {
  // An earlier download of the same page must not end the new request's hand-off.
  const qint64 earlier = insertRow(DownloadStatus::completed, page_);
  // Lets the row reach the download list before the claim is made, so it really is an earlier one.
  ASSERT_TRUE(settle());
  ExtractionClaim claim;
  // The row has the same address as the request. Without its id in the baseline it would pass for
  // the new download and end the hand-off too soon.
  claim.baselineDownloadIds = {earlier};
  ASSERT_TRUE(extraction_->tryBeginRequest(page_, QStringLiteral("player.html"), std::nullopt, claim));
  EXPECT_TRUE(extraction_->state().isBusy());
  EXPECT_EQ(extraction_->state().provisionalTitle, QStringLiteral("player.html"));

  // This runs the real tool, so the wait is given up to three minutes.
  ASSERT_TRUE(testing::awaitTask(extraction_->startExtraction(page_, std::nullopt), std::chrono::minutes(3)));
  EXPECT_EQ(extraction_->state().phase(), QStringLiteral("handoff"));
  const std::optional<VideoInfo> info = extraction_->consumePendingResult();
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(hasDownloadableExtractionMedia(*info));
  testing::awaitTask(history_->addExtraction(page_, *info));
  // The number of page fetches up to here, as a lower bound for the count taken after the
  // cancelled run.
  const int pageRequests = server_->requestCount(QStringLiteral("/player.html"));

  // The owner started the download but its row is not listed yet: still busy, claims refused.
  extraction_->completeDecision(true, notifier_->state().downloads);
  EXPECT_TRUE(extraction_->state().isAwaitingHandoff);
  // Even the same link is refused while its own hand-off is open.
  EXPECT_FALSE(extraction_->tryBeginRequest(page_));
  // The row's address is that of the clip, not of the page. Setting sourceUrl to the page is what
  // ties it to the request.
  insertRow(DownloadStatus::queued, server_->url(QStringLiteral("/clip.mp4")),
            [this](NewDownloadRow& row) { row.sourceUrl = page_; });
  // Nothing here tells the notifier about the row. It learns of it through the followed list,
  // which needs the event loop to run.
  EXPECT_TRUE(pumpUntilTrue([this] { return !extraction_->state().isBusy(); }));
  EXPECT_EQ(extraction_->state(), ExtractionState::idle());

  // A cancel while yt-dlp runs leaves the notifier idle, and the late result changes nothing.
  QCoro::Task<bool> running = extraction_->startExtraction(page_, std::nullopt);
  EXPECT_TRUE(extraction_->state().isExtracting);
  extraction_->cancelExtraction();
  EXPECT_FALSE(testing::awaitTask(std::move(running), std::chrono::minutes(3)));
  EXPECT_EQ(extraction_->state(), ExtractionState::idle());
  // The cancelled run may or may not have fetched the page before it ended, so the count is taken
  // again here. The checks below compare with this number.
  const int afterCancel = server_->requestCount(QStringLiteral("/player.html"));

  // A second request is answered from the history without yt-dlp.
  const std::optional<VideoInfo> cached = testing::awaitTask(history_->getCachedAsync(page_));
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->title, info->title);
  // An unchanged count shows that the answer came without another fetch of the page.
  EXPECT_EQ(server_->requestCount(QStringLiteral("/player.html")), afterCancel);
  EXPECT_GE(afterCancel, pageRequests);

  // Two hours on, the memory entry has expired; the file cache, good for a day, answers and the
  // entry is back in memory at the top of the history.
  ASSERT_TRUE(pumpUntilTrue([this] { return QFile::exists(files_->filePathFor(page_)); }));
  // One second later, so the new clipboard entry is younger than the page's entry and goes to the
  // top of the list.
  now_ = now_.addSecs(1);
  testing::awaitTask(history_->rememberClipboardUrl(QStringLiteral("https://elsewhere.test/a/b/c")));
  ASSERT_EQ(history_->state().first().videoInfo.url, QStringLiteral("https://elsewhere.test/a/b/c"));
  // Moves the clock on by 7200 seconds. The file had to be on disk before this step, since the
  // entry in memory can no longer answer.
  now_ = now_.addSecs(2 * 3600);
  const std::optional<VideoInfo> promoted = testing::awaitTask(history_->getCachedAsync(page_));
  ASSERT_TRUE(promoted.has_value());
  EXPECT_EQ(promoted->title, info->title);
  // The page is above the younger clipboard entry again, so the answer from the file was also put
  // back into the history as its newest entry.
  EXPECT_EQ(history_->state().first().videoInfo.url, info->url);
  EXPECT_EQ(server_->requestCount(QStringLiteral("/player.html")), afterCancel);
}

}  // namespace
}  // namespace app::downloads
