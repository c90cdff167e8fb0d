// The home screen's road from its field to a start, with the real analysis (yt-dlp on clips served
// from loopback) or a stand-in analysis where the test is about what never reaches the tool.

#include "features/intake/public/single_link_road.h"
#include "features/intake/download_starter.h"

#include "core/errors/app_exception.h"
#include "core/preferences/preference_store.h"
#include "core/process/one_shot.h"
#include "core/tools/binary_manager.h"
#include "core/utils/detached_task.h"
#include "features/downloads/data/cache/extraction_cache.h"
#include "features/downloads/data/cache/extraction_cache_service.h"
#include "features/downloads/data/download_data_test_support.h"
#include "features/downloads/public/domain/retry_download_plan.h"
#include "features/downloads/public/domain/usecases/extract_video_info_use_case.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/public/analysis/extraction_history.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/public/queue/queue_ports.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/video_preview.h"
#include "features/engines/public/ytdlp/ytdlp_data_source.h"
#include "features/intake/public/capture_popup.h"
#include "features/intake/public/domain/duplicate_link.h"
#include "core/work/capture_request.h"
#include "features/home/header/header_download_button.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/domain/url_field_error.h"
#include "features/home/ui/home_screen.h"
#include "l10n/app_localizations.h"
#include "road_test_support.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace app::intake {
namespace {

// The road runs from the home screen's field, its front door here.
using downloads::ExtractionNotifier;
using downloads::VideoInfo;
using home::HomeScreen;
using home::HomeScreenDependencies;
using road_testing::answering;
using road_testing::listing;
using road_testing::RecordingStarts;
using road_testing::roadQuality;
using road_testing::ScriptedSheet;

// The capture popup, as far as the road tells it anything.
class RecordingPopup final : public CapturePopup {
 public:
  QCoro::Task<void> setActionResult(PopupActionResult result) override {
    results.append(std::move(result));
    co_return;
  }
  void allowDownloadRetry(const QString& link) override { retriesAllowed.append(link); }
  QList<PopupActionResult> results;
  QStringList retriesAllowed;
};

class SingleLinkRoadTest : public app::testing::TempDirTest {
 protected:
  static void SetUpTestSuite() { app::testing::EngineSuiteParts::setUp(); }
  static void TearDownTestSuite() { app::testing::EngineSuiteParts::tearDown(); }

  void SetUp() override {
    TempDirTest::SetUp();
    if (const QString* failure = app::testing::EngineSuiteParts::bridgeError) {
      GTEST_SKIP() << "native bridge: " << failure->toStdString();
    }
    const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    server_ = std::make_unique<app::testing::LoopbackHttpServer>(clips.folder);
    ASSERT_TRUE(server_->isRunning());
    clipLink_ = server_->url(QStringLiteral("/") + clips.relativePath(clips.mp4));

    preferences::PreferenceStore::Options storeOptions;
    storeOptions.filePath = tempDir().filePath(QStringLiteral("preferences.json"));
    preferences_ = app::testing::awaitTask(preferences::PreferenceStore::open(storeOptions)).dataOrThrow();
    auto files = std::make_shared<downloads::ExtractionCacheService>(
        tempDir().filePath(QString::fromLatin1(downloads::ExtractionCacheService::kFolderName)));
    history_ = std::make_shared<downloads::ExtractionHistoryNotifier>(
        std::make_shared<downloads::ExtractionCache>(preferences_),
        [](VideoInfo) -> QCoro::Task<bool> { co_return true; }, [files] { return files; });
  }

  void TearDown() override {
    screen_.reset();
    extraction_.reset();
    history_.reset();
    useCase_.reset();
    engine_.reset();
    if (server_) server_->stop();
  }

  // The real analysis: yt-dlp found on the system (or in `tools`).
  void useRealAnalysis(core::BinaryManager* tools = nullptr) {
    engines::YtDlpDataSource::Options options;
    options.binaryManager = tools ? tools : app::testing::EngineSuiteParts::tools;
    options.workspaceRoot = tempDir().filePath(QStringLiteral("analysis"));
    engine_ = std::make_unique<engines::YtDlpDataSource>(std::move(options));
    app::testing::awaitTask([](engines::YtDlpDataSource* engine) -> QCoro::Task<bool> {
      co_await engine->initialize();
      co_return true;
    }(engine_.get()));
    ASSERT_TRUE(engine_->tools().ytDlpPath().has_value()) << "yt-dlp is not installed (./dev installs it)";
    downloads::ExtractVideoInfoUseCase::Dependencies deps;
    deps.ytdlp = engine_.get();
    useCase_ = std::make_shared<downloads::ExtractVideoInfoUseCase>(std::move(deps));
    makeExtraction(ExtractionNotifier::over(useCase_));
  }

  // Counts every analysis and remembers its link, then runs `inner`.
  void makeExtraction(ExtractionNotifier::Analyse inner) {
    ExtractionNotifier::Dependencies deps;
    deps.analyse = [this, inner](QString url, std::optional<QString> cookies,
                                 downloads::ExtractVideoInfoOptions options) {
      analysed_.append(url);
      return inner(std::move(url), std::move(cookies), std::move(options));
    };
    extraction_ = std::make_shared<ExtractionNotifier>(std::move(deps));
  }

  void makeScreen() {
    HomeScreenDependencies deps;
    deps.road.analysis.extraction = extraction_;
    deps.road.analysis.history = history_;
    auto list = listing([this] { return rows_; });
    list->revealedForRequest = revealHistoryForRequest_;
    list->handedOff = synchronizeHistoryForHandoff_;
    list->revealed = revealDownload_;
    deps.road.list = list;
    analytics_ = std::make_shared<StartAnalyticsSink>();
    deps.road.analytics = analytics_;
    auto cookies = std::make_shared<road_testing::AnalysisCookies>();
    cookies->fileForUrl = cookiesFileForUrl_;
    cookies->released = releaseCookiesFile_;
    deps.road.analysis.hooks = cookies;
    deps.road.decision.settings = [] { return settings::SettingsState{}; };
    deps.road.decision.activePreset = [this] { return preset_; };
    deps.road.decision.starts = starts_;
    answering(deps.road.decision.questions).quality = sheet_.function();
    deps.road.decision.snack = [this](const RoadSnack& snack) { snacks_.append(snack.message()); };
    auto previews = std::make_shared<road_testing::GivenPreviews>();
    previews->clipboard = clipboardPreview_;
    previews->light = lightPreview_;
    deps.road.previews = previews;
    answering(deps.road.decision.questions).duplicateLink = askDuplicateLink_;
    answering(deps.road.decision.questions).signIn = signIn_;
    deps.road.decision.popup = popup_;
    deps.road.startsFromTheLinkAlone = startsFromTheLinkAlone_;
    deps.clipboard.read = [this] { return clipboard_; };
    deps.batch.importDialog = [this](QString text) -> QCoro::Task<void> {
      batchTexts_.append(text);
      // A gated batch prepares until the test lets it go on.
      if (const std::shared_ptr<core::OneShot<bool>> gate = batchGate_) co_await gate->wait();
    };
    screen_ = std::make_unique<HomeScreen>(std::move(deps));
    screen_->resize(900, 700);
    // Every start leads to its row, so the analysis slot's hand-off ends as with the real list.
    starts_->onStart = [this](const VideoInfo& info) {
      downloads::DownloadEntity row;
      row.id = static_cast<qint64>(rows_.size()) + 1;
      row.url = info.url;
      rows_.append(row);
    };
  }

  void startFromField(const QString& text) {
    screen_->linkField().setText(text);
    app::testing::awaitTask(screen_->headerFeed().startDownload());
  }

  bool settled() {
    return app::testing::runUntil(
        [this] { return !extraction_->state().isBusy() && !screen_->road().pendingResultDialogOpen(); },
        std::chrono::minutes(3));
  }

  std::unique_ptr<app::testing::LoopbackHttpServer> server_;
  bool startsFromTheLinkAlone_ = false;
  QString clipLink_;
  std::shared_ptr<preferences::PreferenceStore> preferences_;
  std::shared_ptr<downloads::ExtractionHistoryNotifier> history_;
  std::unique_ptr<engines::YtDlpDataSource> engine_;
  std::shared_ptr<downloads::ExtractVideoInfoUseCase> useCase_;
  std::shared_ptr<ExtractionNotifier> extraction_;
  std::shared_ptr<RecordingStarts> starts_ = std::make_shared<RecordingStarts>();
  ScriptedSheet sheet_;
  settings::ActivePresetState preset_;
  std::unique_ptr<HomeScreen> screen_;
  QList<downloads::DownloadEntity> rows_;
  QStringList analysed_;
  std::shared_ptr<StartAnalyticsSink> analytics_;
  QStringList snacks_;
  QStringList batchTexts_;
  std::shared_ptr<core::OneShot<bool>> batchGate_;
  std::optional<QString> clipboard_;
  std::function<QCoro::Task<std::optional<QString>>(QString)> cookiesFileForUrl_;
  std::function<void(const QString&)> releaseCookiesFile_;
  std::function<std::optional<downloads::VideoPreview>()> clipboardPreview_;
  std::function<QCoro::Task<downloads::VideoPreview>(QString)> lightPreview_;
  std::function<void()> revealHistoryForRequest_;
  std::function<QCoro::Task<void>(QString, QSet<qint64>)> synchronizeHistoryForHandoff_;
  std::function<QCoro::Task<DuplicateLinkChoice>(DuplicateDownload)> askDuplicateLink_;
  std::function<QCoro::Task<void>(SignInWall)> signIn_;
  std::shared_ptr<RecordingPopup> popup_ = std::make_shared<RecordingPopup>();
  std::function<QCoro::Task<void>(qint64)> revealDownload_;
};

// The browser's cookies for the loopback site, as the browser would export them.
class RoadBrowserCookies final : public downloads::DownloadCookieTextSource {
 public:
  QCoro::Task<std::optional<QString>> netscapeForDownloadUrl(QString) override {
    co_return QStringLiteral("# Netscape HTTP Cookie File\n\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\troad-signed-in\n");
  }
};

TEST_F(SingleLinkRoadTest, ALiveAnalysisStartsOnceAndTheSecondStartUsesTheCache) {
  useRealAnalysis();
  makeScreen();
  startFromField(QStringLiteral("  ") + clipLink_ + QStringLiteral("  "));
  ASSERT_TRUE(app::testing::runUntil([this] { return starts_->total() == 1; }, std::chrono::minutes(3)));
  ASSERT_TRUE(settled());
  EXPECT_EQ(analysed_, QStringList{clipLink_});
  EXPECT_EQ(starts_->qualityStarts.first().info.url, clipLink_);
  EXPECT_TRUE(screen_->linkField().text().isEmpty()) << "the started link leaves the field";
  ASSERT_EQ(analytics_->events().size(), 1);
  EXPECT_EQ(analytics_->events().first().name, QStringLiteral("url_pasted"));
  EXPECT_EQ(analytics_->events().first().properties.value(QStringLiteral("platform")).toString(), QStringLiteral("other"));
  EXPECT_FALSE(snacks_.isEmpty());
  EXPECT_EQ(screen_->road().snapshots().size(), 0);
  EXPECT_EQ(sheet_.opened, 0) << "the active preset picks the quality";

  // The same link again: decided from the history, the tool is not asked.
  startFromField(clipLink_);
  ASSERT_TRUE(settled());
  EXPECT_EQ(starts_->total(), 2);
  EXPECT_EQ(analysed_.size(), 1);
  EXPECT_EQ(starts_->qualityStarts.last().quality, starts_->qualityStarts.first().quality);

  // With the preset in manual mode the cached analysis opens the sheet; closing it starts nothing
  // and frees the slot.
  preset_.useManualMode = true;
  startFromField(clipLink_);
  ASSERT_TRUE(settled());
  EXPECT_EQ(sheet_.opened, 1);
  EXPECT_EQ(starts_->total(), 2);
  EXPECT_EQ(screen_->linkField().text(), clipLink_) << "a link not started stays in the field";
}

TEST_F(SingleLinkRoadTest, TwoQuickPressesGiveOneDownload) {
  useRealAnalysis();
  makeScreen();
  screen_->show();
  screen_->linkField().setText(clipLink_);
  QAbstractButton* button = screen_->header().commandBar().download();
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([this] { return starts_->total() == 1; }, std::chrono::minutes(3)));
  ASSERT_TRUE(settled());
  app::testing::runFor(std::chrono::milliseconds(200));
  EXPECT_EQ(starts_->total(), 1);
  EXPECT_EQ(analysed_.size(), 1);
}

TEST_F(SingleLinkRoadTest, OnlyOneHttpLinkEverReachesTheAnalysis) {
  makeExtraction([](QString url, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                     -> QCoro::Task<core::Result<VideoInfo>> {
    VideoInfo info;
    info.url = url;
    info.title = QStringLiteral("stand-in");
    info.availableQualities = {road_testing::roadQuality("720p")};
    co_return core::Result<VideoInfo>::success(info);
  });
  makeScreen();

  QString megabyte(1024 * 1024, QLatin1Char('a'));
  const QString bidi = QStringLiteral("\u202E") + clipLink_ + QStringLiteral("\u202C");
  struct Row {
    QString input;
    // "error", "batch", "attention" or "analysed".
    QString outcome;
  };
  const QList<Row> rows{
      {QString(), QStringLiteral("attention")},
      {QStringLiteral("   "), QStringLiteral("attention")},
      {QStringLiteral("--exec rm"), QStringLiteral("error")},
      {QStringLiteral("-o /tmp/out"), QStringLiteral("error")},
      {QStringLiteral("javascript:alert(1)"), QStringLiteral("error")},
      {QStringLiteral("file:///etc/passwd"), QStringLiteral("error")},
      {QStringLiteral("ftp://127.0.0.1/clip.mp4"), QStringLiteral("error")},
      {megabyte, QStringLiteral("error")},
      {QStringLiteral("https://a.example/1 https://b.example/2"), QStringLiteral("batch")},
      {bidi, QStringLiteral("analysed")},
      {QStringLiteral("https://user:secret@127.0.0.1:9/v.mp4"), QStringLiteral("analysed")},
      {QStringLiteral("https://bücher.example/v.mp4"), QStringLiteral("analysed")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input.left(60).toStdString());
    const qsizetype analysedBefore = analysed_.size();
    const int attentionBefore = screen_->headerFeed().urlAttentionTick();
    const qsizetype batchBefore = batchTexts_.size();
    auto* error = screen_->findChild<QWidget*>(QStringLiteral("home_link_error"));
    startFromField(row.input);
    ASSERT_TRUE(settled());
    EXPECT_EQ(analysed_.size() - analysedBefore, row.outcome == QLatin1String("analysed") ? 1 : 0);
    EXPECT_EQ(screen_->headerFeed().urlAttentionTick() - attentionBefore,
              row.outcome == QLatin1String("attention") ? 1 : 0);
    EXPECT_EQ(batchTexts_.size() - batchBefore, row.outcome == QLatin1String("batch") ? 1 : 0);
    EXPECT_EQ(!error->isHidden(), row.outcome == QLatin1String("error"));
  }
  for (const QString& link : analysed_) {
    EXPECT_TRUE(link.startsWith(QLatin1String("https://")) || link.startsWith(QLatin1String("http://")))
        << link.toStdString();
    EXPECT_FALSE(link.contains(QChar(0x202E)) || link.contains(QChar(0x202C))) << "bidi controls stay out";
  }
  EXPECT_EQ(analytics_->events().size(), 3) << "words, lists and empty input send no analytics";
}

TEST_F(SingleLinkRoadTest, AFailingAnalysisShowsItsHintAndFreesTheSlot) {
  makeExtraction([](QString url, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                     -> QCoro::Task<core::Result<VideoInfo>> {
    co_return core::Result<VideoInfo>::failure(core::AppException::download(QStringLiteral("HTTP Error 404"), url));
  });
  makeScreen();
  startFromField(clipLink_);
  ASSERT_TRUE(settled());
  EXPECT_EQ(starts_->total(), 0);
  EXPECT_EQ(snacks_.size(), 1);
  EXPECT_EQ(screen_->road().snapshots().size(), 0);
  EXPECT_EQ(screen_->linkField().text(), clipLink_);
  EXPECT_FALSE(extraction_->state().error.has_value());
}

// A site that will not have the link read without a sign-in: the front door the link came from is
// asked where to sign in (the home field, or the capture popup's request, which the popup's
// sign-in row answers), and the road tells the popup nothing of its own; any other failure asks nothing.
TEST_F(SingleLinkRoadTest, ASignInWallIsAQuestionForTheFrontDoorTheLinkCameFrom) {
  struct Case {
    const char* what;
    QString error;
    bool fromPopup;
    std::optional<SignInWall> asked;
  };
  const QString wall = QStringLiteral("ERROR: [generic] Login required: sign in to watch");
  const QList<Case> cases{
      {"sign-in wall from the field", wall, false, SignInWall{clipLink_, QString()}},
      {"sign-in wall from the popup", wall, true, SignInWall{clipLink_, QStringLiteral("op-7")}},
      {"missing page from the field", QStringLiteral("HTTP Error 404"), false, std::nullopt},
  };
  QList<SignInWall> walls;
  signIn_ = [&walls](SignInWall asked) -> QCoro::Task<void> {
    walls.append(std::move(asked));
    co_return;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    walls.clear();
    snacks_.clear();
    popup_->results.clear();
    popup_->retriesAllowed.clear();
    makeExtraction([error = c.error](QString url, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                       -> QCoro::Task<core::Result<VideoInfo>> {
      co_return core::Result<VideoInfo>::failure(core::AppException::download(error, url));
    });
    makeScreen();
    if (c.fromPopup) {
      work::CaptureDownloadRequest request;
      request.operationId = QStringLiteral("op-7");
      request.sourceUrl = clipLink_;
      request.directDownload = true;
      app::testing::awaitTask(screen_->handleCaptureDownloadRequest(request, {}));
    } else {
      startFromField(clipLink_);
    }
    ASSERT_TRUE(app::testing::runUntil([this] { return !snacks_.isEmpty(); }, std::chrono::minutes(1)))
        << "the failure never reached the screen";
    ASSERT_TRUE(settled());
    if (c.asked) {
      ASSERT_EQ(walls.size(), 1);
      EXPECT_EQ(walls.first(), *c.asked);
    } else {
      EXPECT_TRUE(walls.isEmpty());
    }
    for (const PopupActionResult& result : popup_->results) {
      EXPECT_NE(result.kind, PopupActionResult::Kind::authRequired) << "the front door answers the sign-in, not the road";
    }
    EXPECT_EQ(popup_->retriesAllowed.contains(clipLink_), c.fromPopup) << "the popup may offer the link again";
    EXPECT_EQ(starts_->total(), 0);
  }
}

TEST_F(SingleLinkRoadTest, MalformedJsonFromTheToolIsAFailureNotACrash) {
  const QString folder = tempDir().filePath(QStringLiteral("bin"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString script = folder + QStringLiteral("/yt-dlp");
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("#!/bin/bash\n"
             "case \"$1\" in\n"
             "  --version) exec /usr/bin/yt-dlp --version ;;\n"
             "  --help|-h) exec /usr/bin/yt-dlp --help ;;\n"
             "esac\n"
             "printf '{\"title\": \"cut off'\nexit 0\n");
  file.close();
  ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  core::BinaryManager::Options options;
  options.dataFolder = tempDir().filePath(QStringLiteral("appdata"));
  options.systemTools = core::SystemToolSearch{{folder}, false};
  core::BinaryManager standIn(std::move(options));
  useRealAnalysis(&standIn);
  makeScreen();
  startFromField(clipLink_);
  ASSERT_TRUE(settled());
  EXPECT_EQ(starts_->total(), 0);
  EXPECT_EQ(snacks_.size(), 1);
  EXPECT_EQ(extraction_->state(), downloads::ExtractionState::idle());
  screen_.reset();
  extraction_.reset();
  useCase_.reset();
  engine_.reset();
}

TEST_F(SingleLinkRoadTest, AHangingAnalysisHoldsASecondLinkAsTheNextAndClosingHomeFreesTheSlot) {
  // Hangs until the test lets it go, so that no suspended analysis outlives the test.
  auto release = std::make_shared<QTimer>();
  release->setSingleShot(true);
  release->start(std::chrono::hours(1));
  bool returned = false;
  makeExtraction([release, &returned](QString, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                     -> QCoro::Task<core::Result<VideoInfo>> {
    co_await qCoro(release.get()).waitForTimeout();
    returned = true;
    co_return core::Result<VideoInfo>::failure(core::AppException::download(QStringLiteral("late")));
  });
  makeScreen();
  startFromField(clipLink_);
  EXPECT_TRUE(extraction_->state().isExtracting);
  EXPECT_TRUE(screen_->headerFeed().isBusy());

  const QString other = server_->url(QStringLiteral("/other.mp4"));
  startFromField(other);
  EXPECT_EQ(analysed_.size(), 1);
  EXPECT_EQ(screen_->road().nextLinks(), QStringList{other}) << "the second link waits for the slot";
  // The same link again is a repeated press, not a third link.
  startFromField(other);
  EXPECT_EQ(screen_->road().nextLinks(), QStringList{other});
  EXPECT_TRUE(snacks_.isEmpty());

  screen_.reset();
  EXPECT_FALSE(extraction_->state().isBusy());
  EXPECT_EQ(starts_->total(), 0);

  // Its late failure changes nothing any more.
  release->start(0);
  ASSERT_TRUE(app::testing::runUntil([&returned] { return returned; }, std::chrono::seconds(10)));
  app::testing::runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(extraction_->state(), downloads::ExtractionState::idle());
}

TEST_F(SingleLinkRoadTest, ClosingHomeMidAnalysisLeavesNoDecisionAndNoProcess) {
  useRealAnalysis();
  makeScreen();
  bool admitted = true;
  screen_->externalAdmissions().add(clipLink_, [&admitted](bool started) { admitted = started; });
  startFromField(clipLink_);
  ASSERT_TRUE(extraction_->state().isExtracting);
  screen_.reset();
  EXPECT_FALSE(admitted) << "a waiting admission hears no";
  EXPECT_FALSE(extraction_->state().isBusy());
  // The tool ends by itself and its late answer changes nothing.
  EXPECT_TRUE(app::testing::runUntil([this] { return app::testing::processesWith(clipLink_.toUtf8()).isEmpty(); },
                                std::chrono::minutes(3)));
  app::testing::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(starts_->total(), 0);
  EXPECT_EQ(extraction_->state(), downloads::ExtractionState::idle());
}

// While a batch from the field prepares, what the user gives is not lost: a link is read at once,
// another list waits for the batch import (and the user is told), and words get the field's error.
TEST_F(SingleLinkRoadTest, WhatIsGivenWhileABatchPreparesIsTakenOrAnswered) {
  makeExtraction([](QString url, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                     -> QCoro::Task<core::Result<VideoInfo>> {
    VideoInfo info;
    info.url = url;
    info.title = QStringLiteral("Batch time clip");
    info.availableQualities = {roadQuality("720p")};
    co_return core::Result<VideoInfo>::success(info);
  });
  batchGate_ = std::make_shared<core::OneShot<bool>>();
  makeScreen();
  const QString first = QStringLiteral("https://media.example/v/1\nhttps://media.example/v/2");
  screen_->linkField().setText(first);
  core::runDetached(screen_->headerFeed().startDownload(), QStringLiteral("[Home]"));
  ASSERT_TRUE(app::testing::runUntil([this] { return batchTexts_.size() == 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(screen_->headerFeed().heroAdmission().isRunning()) << "the batch no longer prepares";

  struct Case {
    const char* name;
    QString given;
    qsizetype analysed;
    qsizetype snacks;
    bool fieldError;
  };
  const QList<Case> cases = {
      {"another list", QStringLiteral("https://media.example/v/3 https://media.example/v/4"), 0, 1, false},
      {"words", QStringLiteral("just some words"), 0, 1, true},
      {"one link", QStringLiteral("https://media.example/v/5"), 1, 1, false},
  };
  for (const Case& c : cases) {
    startFromField(c.given);
    EXPECT_EQ(snacks_.size(), c.snacks) << c.name;
    EXPECT_EQ(screen_->fieldError().state().has_value(), c.fieldError) << c.name;
    ASSERT_TRUE(app::testing::runUntil([&] { return analysed_.size() == c.analysed; }, std::chrono::seconds(20)))
        << c.name;
  }
  ASSERT_FALSE(snacks_.isEmpty());
  EXPECT_EQ(snacks_.first(), l10n::AppLocalizations::homeLinksWaitForBatch());
  ASSERT_TRUE(app::testing::runUntil([this] { return starts_->total() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(batchTexts_.size(), 1) << "the second list may not open while the first batch prepares";

  // The batch ends: the waiting list goes to the batch import as if given now.
  batchGate_->complete(true);
  ASSERT_TRUE(app::testing::runUntil([this] { return batchTexts_.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_TRUE(batchTexts_.last().contains(QStringLiteral("https://media.example/v/3")) &&
              batchTexts_.last().contains(QStringLiteral("https://media.example/v/4")))
      << batchTexts_.last().toStdString();
  ASSERT_TRUE(app::testing::runUntil([this] { return !screen_->headerFeed().heroAdmission().isRunning(); },
                                     std::chrono::seconds(10)));
}

// Closing home while yt-dlp waits for a slow site stops the analysis: its process goes long before
// the site would answer, and a second screen's analysis of another link runs as usual.
TEST_F(SingleLinkRoadTest, ClosingHomeMidAnalysisStopsTheToolsProcess) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  const QString path = QStringLiteral("/") + clips.relativePath(clips.webm);
  const QString slow = server_->url(path);
  server_->setDelay(path, std::chrono::minutes(10));
  useRealAnalysis();
  makeScreen();
  startFromField(slow);
  ASSERT_TRUE(extraction_->state().isExtracting);
  const QByteArray needle = slow.toUtf8();
  ASSERT_TRUE(app::testing::runUntil([&] { return !app::testing::processesWith(needle).isEmpty(); },
                                     std::chrono::minutes(1)))
      << "yt-dlp never started";
  screen_.reset();
  EXPECT_FALSE(extraction_->state().isBusy());
  // Well inside the tool's own read timeout (20 s), after which it would give up by itself.
  EXPECT_TRUE(app::testing::runUntil([&] { return app::testing::processesWith(needle).isEmpty(); },
                                     std::chrono::seconds(10)))
      << app::testing::processesWith(needle).size() << " yt-dlp processes of the closed screen still run";
  EXPECT_EQ(useCase_->inFlightCount(), 0);

  makeScreen();
  startFromField(clipLink_);
  ASSERT_TRUE(settled());
  EXPECT_EQ(starts_->total(), 1) << "the next screen's analysis did not finish";
  EXPECT_EQ(extraction_->state(), downloads::ExtractionState::idle());
}

// The analysis runs with a lease of the browser's cookies for the link, and the lease goes once
// the analysis has ended.
TEST_F(SingleLinkRoadTest, TheAnalysisSendsTheBrowsersCookiesFromALeaseThatGoesWithIt) {
  useRealAnalysis();
  const QString folder = tempDir().filePath(QStringLiteral("leases"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  auto leases = std::make_shared<downloads::CookieLeaseStore>(std::make_shared<RoadBrowserCookies>(), folder);
  QStringList handedOut;
  cookiesFileForUrl_ = [leases, &handedOut](QString url) -> QCoro::Task<std::optional<QString>> {
    std::optional<QString> path = co_await leases->leaseUnheld(std::move(url));
    if (path) handedOut.append(*path);
    co_return path;
  };
  releaseCookiesFile_ = [leases](const QString& path) { leases->release(path); };
  makeScreen();

  server_->clearRequests();
  startFromField(clipLink_);
  ASSERT_TRUE(app::testing::runUntil([this] { return starts_->total() == 1; }, std::chrono::minutes(3)));
  ASSERT_TRUE(settled());
  ASSERT_EQ(handedOut.size(), 1);
  bool sent = false;
  for (const app::testing::RecordedRequest& request : server_->requests()) {
    sent = sent || request.header("Cookie").contains("road-signed-in");
  }
  EXPECT_TRUE(sent) << "yt-dlp read the lease";
  EXPECT_TRUE(app::testing::runUntil([&] { return !QFile::exists(handedOut.first()); }, std::chrono::seconds(10)))
      << "the lease outlived its analysis";
  EXPECT_TRUE(QDir(folder).isEmpty());
}

// While a link is read its placeholder row shows what is known: the radar's preview when it is of
// this link, else a light preview of its own, which fills only what is missing; a poor or failing
// light preview leaves the row as it is.
TEST_F(SingleLinkRoadTest, ThePlaceholderRowTakesTheRadarsOrALightPreviewWhileTheLinkIsRead) {
  auto release = std::make_shared<QTimer>();
  release->setSingleShot(true);
  release->start(std::chrono::hours(1));
  makeExtraction([release](QString, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                     -> QCoro::Task<core::Result<VideoInfo>> {
    co_await qCoro(release.get()).waitForTimeout();
    co_return core::Result<VideoInfo>::failure(core::AppException::download(QStringLiteral("late")));
  });
  const auto preview = [](const QString& link, const char* title, bool fetched) {
    downloads::VideoPreview shown;
    shown.rawUrl = link;
    shown.title = QString::fromLatin1(title);
    shown.thumbnailUrl = link + QStringLiteral(".jpg");
    shown.uploader = QStringLiteral("Uploader of ") + QString::fromLatin1(title);
    shown.hasFetchedMetadata = fetched;
    return shown;
  };
  struct Case {
    const char* name;
    std::optional<QString> radarLink;  // none: the radar has nothing
    // "rich", "poor" (not fetched) or "fails".
    const char* light;
    std::optional<QString> title;
    int lightAsked;
  };
  const QString other = server_->url(QStringLiteral("/other.mp4"));
  const Case cases[] = {
      {"the radar's preview of this link", clipLink_, "rich", QStringLiteral("Radar"), 0},
      {"the radar shows another link", other, "rich", QStringLiteral("Light"), 1},
      {"no radar, a rich light preview", std::nullopt, "rich", QStringLiteral("Light"), 1},
      {"a light preview not fetched", std::nullopt, "poor", std::nullopt, 1},
      {"a failing light preview", std::nullopt, "fails", std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    clipboardPreview_ = [&]() -> std::optional<downloads::VideoPreview> {
      if (!c.radarLink) return std::nullopt;
      return preview(*c.radarLink, "Radar", true);
    };
    const QString light = QString::fromLatin1(c.light);
    lightPreview_ = [&, light](QString link) -> QCoro::Task<downloads::VideoPreview> {
      ++asked;
      if (light == QLatin1String("fails")) throw std::runtime_error("no preview");
      co_return preview(link, "Light", light == QLatin1String("rich"));
    };
    makeScreen();
    startFromField(clipLink_);
    ASSERT_TRUE(extraction_->state().isExtracting);
    app::testing::runFor(std::chrono::milliseconds(50));
    const downloads::ExtractionState& state = extraction_->state();
    EXPECT_EQ(asked, c.lightAsked);
    EXPECT_EQ(state.provisionalTitle, c.title);
    if (c.title) {
      EXPECT_EQ(state.provisionalThumbnail, clipLink_ + QStringLiteral(".jpg"));
      EXPECT_EQ(state.provisionalUploader, QStringLiteral("Uploader of ") + *c.title);
    } else {
      EXPECT_FALSE(state.provisionalThumbnail.has_value());
    }
    screen_.reset();
    EXPECT_FALSE(extraction_->state().isBusy());
  }
  release->start(0);
  app::testing::runFor(std::chrono::milliseconds(50));
}

// The download manager's hand-off: the list is shown as a manual link is read, and after a start
// (from a live analysis, then from the cache) it is told the link and the rows listed before it.
TEST_F(SingleLinkRoadTest, TheManagerIsToldToShowTheListAndThenTheNewRowOfEachStart) {
  makeExtraction([](QString url, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                     -> QCoro::Task<core::Result<VideoInfo>> {
    VideoInfo info;
    info.url = url;
    info.title = QStringLiteral("stand-in");
    info.availableQualities = {road_testing::roadQuality("720p")};
    co_return core::Result<VideoInfo>::success(info);
  });
  QStringList steps;
  QList<QSet<qint64>> befores;
  revealHistoryForRequest_ = [&] { steps.append(QStringLiteral("reveal")); };
  synchronizeHistoryForHandoff_ = [&](QString link, QSet<qint64> before) -> QCoro::Task<void> {
    steps.append(QStringLiteral("synchronize ") + link);
    befores.append(before);
    co_return;
  };
  makeScreen();
  downloads::DownloadEntity listed;
  listed.id = 7;
  listed.url = QStringLiteral("https://videos.example/listed");
  rows_.append(listed);
  // Ids 8 on: the stand-in start numbers rows by count.
  rows_.append(listed);
  rows_.last().id = 8;

  startFromField(clipLink_);
  ASSERT_TRUE(settled());
  startFromField(clipLink_);
  ASSERT_TRUE(settled());
  EXPECT_EQ(starts_->total(), 2);
  EXPECT_EQ(analysed_.size(), 1) << "the second start is decided from the cache";
  const QString synchronized = QStringLiteral("synchronize ") + clipLink_;
  EXPECT_EQ(steps, (QStringList{QStringLiteral("reveal"), synchronized, QStringLiteral("reveal"), synchronized}));
  ASSERT_EQ(befores.size(), 2);
  EXPECT_EQ(befores[0], (QSet<qint64>{7, 8}));
  EXPECT_EQ(befores[1], (QSet<qint64>{7, 8, 3})) << "the first start's row is no new one for the second";

  // A link that starts nothing is not handed over.
  sheet_.choice.reset();
  preset_.useManualMode = true;
  startFromField(clipLink_);
  ASSERT_TRUE(settled());
  EXPECT_EQ(steps.size(), 5);
  EXPECT_EQ(steps.last(), QStringLiteral("reveal"));
}

TEST_F(SingleLinkRoadTest, ALinkTheListHoldsAsksFirstAndStartsOnlyWhenToldTo) {
  makeExtraction([](QString url, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                     -> QCoro::Task<core::Result<VideoInfo>> {
    VideoInfo info;
    info.url = url;
    info.title = QStringLiteral("stand-in");
    info.availableQualities = {road_testing::roadQuality("720p")};
    co_return core::Result<VideoInfo>::success(info);
  });
  DuplicateLinkChoice answer = DuplicateLinkChoice::cancel;
  QList<std::pair<qint64, bool>> asked;
  std::vector<qint64> revealed;
  askDuplicateLink_ = [&](DuplicateDownload duplicate) -> QCoro::Task<DuplicateLinkChoice> {
    asked.append({duplicate.row.id, duplicate.unfinished});
    co_return answer;
  };
  revealDownload_ = [&](qint64 id) -> QCoro::Task<void> {
    revealed.push_back(id);
    co_return;
  };
  makeScreen();
  downloads::DownloadEntity done;
  done.id = 7;
  done.url = clipLink_;
  done.status = downloads::DownloadStatus::completed;
  rows_.append(done);

  const struct {
    const char* what;
    DuplicateLinkChoice answer;
    std::vector<qint64> revealed;
    qsizetype starts;
  } cases[] = {
      {"cancelled", DuplicateLinkChoice::cancel, {}, 0},
      {"shown", DuplicateLinkChoice::showIt, {7}, 0},
      {"downloaded again", DuplicateLinkChoice::downloadAgain, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer = c.answer;
    asked.clear();
    revealed.clear();
    const qsizetype startsBefore = starts_->total();
    const qsizetype analysesBefore = analysed_.size();
    startFromField(clipLink_ + QStringLiteral("?utm_source=feed"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(asked, (QList<std::pair<qint64, bool>>{{7, false}}));
    EXPECT_EQ(revealed, c.revealed);
    EXPECT_EQ(starts_->total() - startsBefore, c.starts);
    EXPECT_EQ(analysed_.size() - analysesBefore, c.starts) << "nothing is analysed for a link not started";
    if (c.starts == 0) {
      EXPECT_FALSE(screen_->linkField().text().isEmpty()) << "the link stays in the field";
      EXPECT_EQ(screen_->road().snapshots().size(), 0);
    }
  }

  // A link whose only row failed is simply tried again.
  rows_.clear();
  done.status = downloads::DownloadStatus::failed;
  rows_.append(done);
  asked.clear();
  startFromField(clipLink_);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(starts_->total(), 2);
}

// A link to one media file whose start the preset and the settings decide alone is started at
// once, with no analysis: the download's own run reads the link. Anything that needs the analysis
// or the user (a page, a manifest's ladder, a known site, manual mode, a preset for one site, a
// sound file under a video preset) is analysed first, as before.
TEST_F(SingleLinkRoadTest, AMediaFileLinkTheSettingsDecideStartsWithNoAnalysisAndTheRestIsAnalysedFirst) {
  makeExtraction([](QString url, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                     -> QCoro::Task<core::Result<VideoInfo>> {
    VideoInfo info;
    info.url = url;
    info.title = QStringLiteral("stand-in");
    info.availableQualities = {road_testing::roadQuality("720p")};
    co_return core::Result<VideoInfo>::success(info);
  });
  startsFromTheLinkAlone_ = true;
  makeScreen();
  struct Case {
    const char* name;
    QString link;
    bool manual = false;
    std::optional<QString> scope;
    bool linkAlone = false;
    bool audioPreset = false;
    QString startKey = QStringLiteral("ytdlp:best:mp4");
    // Every slot taken when the link comes: the start queues and its run describes it later.
    bool slotsBusy = false;
  };
  const QList<Case> cases{
      {"a media file", clipLink_, false, std::nullopt, true},
      {"a media file while every slot is busy", server_->url(QStringLiteral("/later.mp4")), false, std::nullopt, true,
       false, QStringLiteral("ytdlp:best:mp4"), true},
      {"a sound file under a video preset", server_->url(QStringLiteral("/song.mp3")), false, std::nullopt, false},
      {"an m4a file under a video preset", server_->url(QStringLiteral("/song.m4a")), false, std::nullopt, false},
      {"a sound file under an audio preset", server_->url(QStringLiteral("/tune.flac")), false, std::nullopt, true,
       true, QStringLiteral("ytdlp:audio:mp3")},
      {"a video file under an audio preset", server_->url(QStringLiteral("/talk.webm")), false, std::nullopt, true,
       true, QStringLiteral("ytdlp:audio:mp3")},
      {"a page", server_->url(QStringLiteral("/page.html")), false, std::nullopt, false},
      {"a manifest", server_->url(QStringLiteral("/ladder/master.m3u8")), false, std::nullopt, false},
      {"a known site", QStringLiteral("https://vimeo.com/clip.mp4"), false, std::nullopt, false},
      {"manual mode", server_->url(QStringLiteral("/manual.mp4")), true, std::nullopt, false},
      {"a preset for one site", server_->url(QStringLiteral("/scoped.mp4")), false, QStringLiteral("youtube"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rows_.clear();
    for (qint64 id = 1; c.slotsBusy && id <= 11; ++id) {
      downloads::DownloadEntity busy;
      busy.id = 100 + id;
      busy.url = server_->url(QStringLiteral("/busy-%1.mp4").arg(id));
      busy.status = id <= 10 ? downloads::DownloadStatus::downloading : downloads::DownloadStatus::queued;
      rows_.append(busy);
    }
    analysed_.clear();
    starts_->qualityStarts.clear();
    sheet_.choice = std::nullopt;
    preset_.useManualMode = c.manual;
    preset_.currentConfig.platformScope = c.scope;
    preset_.currentConfig.audioOnly = c.audioPreset;
    startFromField(c.link);
    ASSERT_TRUE(settled());
    if (c.linkAlone) {
      EXPECT_TRUE(analysed_.isEmpty());
      ASSERT_EQ(starts_->qualityStarts.size(), 1);
      const road_testing::RecordingStarts::QualityStart& start = starts_->qualityStarts.first();
      EXPECT_TRUE(start.describedByRun);
      EXPECT_EQ(start.quality.encryptedUrl, c.startKey);
      // The row shows the link until the run describes the media.
      EXPECT_EQ(start.info.title, c.link);
      EXPECT_EQ(start.info.url, c.link);
    } else {
      EXPECT_EQ(analysed_, QStringList{c.link});
      for (const road_testing::RecordingStarts::QualityStart& start : starts_->qualityStarts) {
        EXPECT_FALSE(start.describedByRun);
      }
    }
  }
}

// A link started with no analysis may lead to a page the list already holds a download of: once the
// run has described it, the user is asked as for a link given twice, and only "download again"
// lets the run deliver.
TEST_F(SingleLinkRoadTest, AMediaFileStartedWithNoAnalysisAsksOnceItsRunFindsAListedPage) {
  startsFromTheLinkAlone_ = true;
  QList<DuplicateDownload> asked;
  DuplicateLinkChoice choice = DuplicateLinkChoice::cancel;
  askDuplicateLink_ = [&](DuplicateDownload duplicate) -> QCoro::Task<DuplicateLinkChoice> {
    asked.append(duplicate);
    co_return choice;
  };
  QList<qint64> revealed;
  revealDownload_ = [&](qint64 id) -> QCoro::Task<void> {
    revealed.append(id);
    co_return;
  };
  makeExtraction([](QString, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                     -> QCoro::Task<core::Result<VideoInfo>> {
    co_return core::Result<VideoInfo>::failure(core::AppException::download(QStringLiteral("not analysed")));
  });
  makeScreen();
  downloads::DownloadEntity listed;
  listed.id = 40;
  listed.url = QStringLiteral("https://media.example/watch/9");
  listed.status = downloads::DownloadStatus::completed;
  rows_.append(listed);
  startFromField(clipLink_);
  ASSERT_TRUE(settled());
  ASSERT_EQ(starts_->qualityStarts.size(), 1);
  const auto keep = starts_->qualityStarts.first().keepDuplicate;
  ASSERT_TRUE(keep);
  const auto keeps = [&](QString page) { return app::testing::awaitTask(keep(99, VideoInfo{}, std::move(page))); };

  // The run's own page is the link, asked about before the start; a page nobody has is new.
  EXPECT_TRUE(keeps(clipLink_));
  EXPECT_TRUE(keeps(QStringLiteral("https://media.example/watch/10")));
  EXPECT_TRUE(asked.isEmpty());

  struct Case {
    DuplicateLinkChoice choice;
    bool keeps;
    bool shows;
  };
  for (const Case c : {Case{DuplicateLinkChoice::cancel, false, false}, Case{DuplicateLinkChoice::showIt, false, true},
                       Case{DuplicateLinkChoice::downloadAgain, true, false}}) {
    asked.clear();
    revealed.clear();
    choice = c.choice;
    EXPECT_EQ(keeps(QStringLiteral("https://media.example/watch/9")), c.keeps);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().row.id, 40);
    ASSERT_EQ(revealed.size(), c.shows ? 1 : 0);
    if (c.shows) EXPECT_EQ(revealed.first(), 40);
  }
}

// The media the run describes may be listed under another link: a row whose plan noted the same
// media asks once, as a link given again does. The row of the link itself was asked about before
// the start and is not asked about again; a file the generic extractor names is no such media.
TEST_F(SingleLinkRoadTest, AMediaFileStartedWithNoAnalysisAsksWhenItsRunDescribesMediaAnotherLinkHas) {
  startsFromTheLinkAlone_ = true;
  QList<DuplicateDownload> asked;
  DuplicateLinkChoice choice = DuplicateLinkChoice::downloadAgain;
  askDuplicateLink_ = [&](DuplicateDownload duplicate) -> QCoro::Task<DuplicateLinkChoice> {
    asked.append(duplicate);
    co_return choice;
  };
  makeExtraction([](QString, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                     -> QCoro::Task<core::Result<VideoInfo>> {
    co_return core::Result<VideoInfo>::failure(core::AppException::download(QStringLiteral("not analysed")));
  });
  makeScreen();
  const QString key = QStringLiteral("vimeo:76979871");
  const auto listedRow = [&key](qint64 id, const QString& url) {
    downloads::DownloadEntity row;
    row.id = id;
    row.url = url;
    row.status = downloads::DownloadStatus::completed;
    downloads::RetryDownloadPlan plan;
    plan.mediaKey = key;
    row.executionPlanJson = plan.toJsonString();
    return row;
  };
  rows_.append(listedRow(40, QStringLiteral("https://vimeo.com/76979871")));
  rows_.append(listedRow(41, clipLink_));
  startFromField(clipLink_);
  ASSERT_TRUE(settled());
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked.first().row.id, 41);
  ASSERT_EQ(starts_->qualityStarts.size(), 1);
  const auto keep = starts_->qualityStarts.first().keepDuplicate;
  ASSERT_TRUE(keep);
  const auto keeps = [&](const QString& extractor, const QString& id) {
    VideoInfo info;
    info.extractor = extractor;
    info.mediaId = id;
    return app::testing::awaitTask(keep(99, info, clipLink_));
  };

  asked.clear();
  choice = DuplicateLinkChoice::cancel;
  EXPECT_TRUE(keeps(QStringLiteral("generic"), QStringLiteral("76979871")));
  EXPECT_TRUE(keeps(QStringLiteral("vimeo"), QStringLiteral("1")));
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_FALSE(keeps(QStringLiteral("vimeo"), QStringLiteral("76979871")));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked.first().row.id, 40);
}

// A link analysed first (or decided from its kept analysis) whose media another listed link has
// asks before its start, like the same link would; media of another id asks nothing.
TEST_F(SingleLinkRoadTest, AnAnalysedLinkAsksWhenItsMediaIsListedUnderAnotherLink) {
  QString mediaId = QStringLiteral("76979871");
  makeExtraction([&mediaId](QString url, std::optional<QString>, downloads::ExtractVideoInfoOptions)
                     -> QCoro::Task<core::Result<VideoInfo>> {
    VideoInfo info;
    info.url = url;
    info.title = QStringLiteral("stand-in");
    info.extractor = QStringLiteral("Vimeo");
    info.mediaId = mediaId;
    info.availableQualities = {road_testing::roadQuality("720p")};
    co_return core::Result<VideoInfo>::success(info);
  });
  DuplicateLinkChoice answer = DuplicateLinkChoice::cancel;
  QList<qint64> asked;
  std::vector<qint64> revealed;
  askDuplicateLink_ = [&](DuplicateDownload duplicate) -> QCoro::Task<DuplicateLinkChoice> {
    asked.append(duplicate.row.id);
    co_return answer;
  };
  revealDownload_ = [&](qint64 id) -> QCoro::Task<void> {
    revealed.push_back(id);
    co_return;
  };
  makeScreen();
  downloads::DownloadEntity listed;
  listed.id = 40;
  listed.url = QStringLiteral("https://vimeo.com/channels/staffpicks/76979871");
  listed.status = downloads::DownloadStatus::completed;
  downloads::RetryDownloadPlan plan;
  plan.mediaKey = QStringLiteral("vimeo:76979871");
  listed.executionPlanJson = plan.toJsonString();
  rows_.append(listed);

  const struct {
    const char* what;
    QString link;
    DuplicateLinkChoice answer;
    std::vector<qint64> revealed;
    qsizetype starts;
  } cases[] = {
      {"analysed, cancelled", clipLink_, DuplicateLinkChoice::cancel, {}, 0},
      {"analysed, shown", clipLink_ + QStringLiteral("?take=2"), DuplicateLinkChoice::showIt, {40}, 0},
      {"analysed, downloaded again", clipLink_ + QStringLiteral("?take=3"), DuplicateLinkChoice::downloadAgain, {}, 1},
      {"from the kept analysis, cancelled", clipLink_ + QStringLiteral("?take=3"), DuplicateLinkChoice::cancel, {}, 0},
      {"from the kept analysis, downloaded again", clipLink_ + QStringLiteral("?take=3"),
       DuplicateLinkChoice::downloadAgain, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answer = c.answer;
    asked.clear();
    revealed.clear();
    const qsizetype startsBefore = starts_->total();
    startFromField(c.link);
    ASSERT_TRUE(settled());
    EXPECT_EQ(asked, QList<qint64>{40});
    EXPECT_EQ(revealed, c.revealed);
    EXPECT_EQ(starts_->total() - startsBefore, c.starts);
    if (c.starts == 0) EXPECT_EQ(screen_->linkField().text(), c.link) << "a link not started stays in the field";
    // A started row is taken off the list again, as the user may: its analysis stays kept.
    rows_.removeIf([](const downloads::DownloadEntity& row) { return row.id != 40; });
  }
  EXPECT_EQ(analysed_.size(), 3) << "the last two were decided from the kept analysis";

  // Media of another id is not the listed one.
  mediaId = QStringLiteral("1");
  asked.clear();
  const qsizetype startsBefore = starts_->total();
  startFromField(clipLink_ + QStringLiteral("?take=4"));
  ASSERT_TRUE(settled());
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(starts_->total() - startsBefore, 1);
}

}  // namespace
}  // namespace app::intake
