// Links handed to the home screen from outside the header: website download requests (the URL
// scheme and the built-in browser) and the downloads the following screens wait on.

#include "features/intake/public/capture_popup.h"
#include "features/home/handoffs/failed_download_metadata.h"
#include "features/home/handoffs/following_admissions.h"
#include "features/home/handoffs/task_timeout.h"
#include "features/home/handoffs/website_download_handoff.h"
#include "features/home/ui/home_screen.h"

#include "app/shell/route_interfaces.h"
#include "core/utils/detached_task.h"
#include "core/work/work_interfaces.h"
#include "features/settings/public/presets/format_preset_extended.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_code.h"
#include "features/home/domain/url_field_error.h"
#include "features/home/header/link_field_controller.h"
#include "features/intake/road_test_support.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>
#include <QCoro/QCoroSignal>
#include <QtGui/QAction>
#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace app::home {
namespace {

using core::WebsiteDownloadDeepLinkRequest;
using core::WebsiteDownloadQuality;
using core::WebsiteDownloadQualityMode;
using downloads::VideoInfo;
using l10n::AppLocalizations;

// Goes through the same parser as a real deep link, so the tests also cover how its parameters are
// read. The expectation only records a failure; a text that does not parse would still reach the
// dereference below, so callers pass well-formed URIs.
WebsiteDownloadDeepLinkRequest websiteRequest(const QString& deepLink) {
  const std::optional<core::Uri> uri = core::Uri::parse(deepLink);
  EXPECT_TRUE(uri.has_value()) << deepLink.toStdString();
  return WebsiteDownloadDeepLinkRequest::fromUri(*uri);
}

// A built-in preset limited to YouTube and 1080p. The scope matters to many tests below: a YouTube
// link is decided by this preset, while a link to media.example falls through to the quick sheet.
settings::ActivePresetState presetState(bool audioOnly) {
  settings::ActivePresetState state;
  state.activePresetId = QStringLiteral("mine");
  state.currentConfig.id = QStringLiteral("mine");
  state.currentConfig.name = QStringLiteral("Mine");
  state.currentConfig.isBuiltIn = true;
  state.currentConfig.maxResolution = 1080;
  state.currentConfig.platformScope = QStringLiteral("youtube");
  state.currentConfig.audioOnly = audioOnly;
  state.currentConfig.containerFormat = audioOnly ? QStringLiteral("m4a") : QStringLiteral("mkv");
  state.currentConfig.audioCodec = audioOnly ? QStringLiteral("aac") : QStringLiteral("auto");
  // Copied last, after the fields above are set, so that the state starts with no difference
  // between its initial and its current configuration.
  state.initialConfig = state.currentConfig;
  return state;
}

TEST(WebsiteDownloadPresetOverrideTest, TheRequestedQualityBecomesThePresetOfThisStart) {
  struct Case {
    QString quality;
    bool audioOnly;
    std::optional<QString> name;  // none: no override
    qint64 maxResolution;
    QString container;
    bool manual;
  };
  // The starting preset is 1080p in mkv, or m4a when audio only. "720" gives a preset named 720p
  // that keeps mkv; "best" is stored as resolution 0; "240" on the audio preset switches the
  // container to mp4, since a resolution asks for video. "auto" gives no override. "99999999"
  // leaves the preset as it was and only turns manual mode on.
  const QList<Case> cases{
      {QStringLiteral("720"), false, QStringLiteral("720p"), 720, QStringLiteral("mkv"), false},
      {QStringLiteral("best"), false, QStringLiteral("best"), 0, QStringLiteral("mkv"), false},
      {QStringLiteral("240"), true, QStringLiteral("240p"), 240, QStringLiteral("mp4"), false},
      {QStringLiteral("auto"), false, std::nullopt, 0, QString(), false},
      {QStringLiteral("99999999"), false, QStringLiteral("Mine"), 1080, QStringLiteral("mkv"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality.toStdString());
    const std::optional<settings::ActivePresetState> state =
        websiteDownloadPresetOverride(presetState(c.audioOnly), WebsiteDownloadQuality::parse(c.quality));
    // Has to stop the test on a mismatch: past this point a state without an expected name would
    // dereference an empty optional. The "auto" case passes here and leaves at the next line.
    ASSERT_EQ(state.has_value(), c.name.has_value());
    if (!state) continue;
    EXPECT_EQ(state->currentConfig.name, *c.name);
    EXPECT_EQ(state->currentConfig.maxResolution, c.maxResolution);
    EXPECT_EQ(state->currentConfig.containerFormat, c.container);
    EXPECT_EQ(state->useManualMode, c.manual);
    EXPECT_EQ(state->initialConfig, state->currentConfig);
    // In manual mode the user's own preset stays in place, with its id, its built-in mark and its
    // YouTube scope. The checks below hold for a replaced preset, which must lose the scope to
    // apply to a link of any site.
    if (!c.manual) {
      EXPECT_EQ(state->activePresetId, QStringLiteral("website_download_quality"));
      EXPECT_FALSE(state->currentConfig.isBuiltIn);
      EXPECT_FALSE(state->currentConfig.platformScope.has_value());
      EXPECT_FALSE(state->currentConfig.audioOnly);
    }
  }
}

TEST(WebsiteDownloadPresetOverrideTest, TheQuestionNamesHostAndQuality) {
  EXPECT_EQ(websiteDownloadHost(QStringLiteral("https://WWW.Media.Example:8443/v/1")), QStringLiteral("media.example"));
  EXPECT_EQ(websiteDownloadQualityLabel(WebsiteDownloadQuality::parse(QStringLiteral("240"))), QStringLiteral("240p"));
  EXPECT_EQ(websiteDownloadQualityLabel(WebsiteDownloadQuality::parse(std::nullopt)),
            AppLocalizations::homeDeepLinkQualityDefault());
  EXPECT_EQ(websiteDownloadQualityLabel(WebsiteDownloadQuality::parse(QStringLiteral("best"))),
            AppLocalizations::homeDeepLinkQualityBest());
  EXPECT_EQ(websiteDownloadQualityLabel(WebsiteDownloadQuality::parse(QStringLiteral("99999999"))),
            AppLocalizations::homeDeepLinkQualityChoose());
}

// The failure is thrown after the delay, not at the call, so it travels through the waiting
// coroutine in the same way as a late value would.
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value, bool fail = false) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(delay);
  co_await timer;
  if (fail) throw std::runtime_error("failed");
  co_return value;
}

TEST(TaskTimeoutTest, AnswersTheValueInTimeNoneLateAndPassesFailuresOn) {
  using std::chrono::milliseconds;
  // The delay and the limit are far apart, 10 ms against 2000 ms here and 500 ms against 20 ms
  // below, so a slow machine does not turn one outcome into the other.
  EXPECT_EQ(app::testing::awaitTask(withTimeout(valueAfter(milliseconds(10), 7), milliseconds(2000))),
            std::optional<int>(7));
  EXPECT_EQ(app::testing::awaitTask(withTimeout(valueAfter(milliseconds(500), 7), milliseconds(20))), std::nullopt);
  // awaitTask keeps no exception, so the failure is caught inside a coroutine of the test.
  auto failed = [](QCoro::Task<std::optional<int>> waited) -> QCoro::Task<bool> {
    try {
      // A QCoro task is move-only and is awaited here from the coroutine's own parameter, which
      // lives in the frame until the wait has ended.
      co_await std::move(waited);
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  };
  // The task throws after 10 ms, well within the limit, so the exception itself has to come out of
  // withTimeout and not an empty answer.
  EXPECT_TRUE(app::testing::awaitTask(failed(withTimeout(valueAfter(milliseconds(10), 7, true), milliseconds(2000)))));
  // The late task still ends without touching the finished wait.
  app::testing::runFor(milliseconds(600));
}

// The capture popup as a stand-in: records what home tells it.
class StandInPopup final : public intake::CapturePopup {
 public:
  QCoro::Task<void> setActionResult(intake::PopupActionResult result) override {
    // Results are kept in order of arrival, because a failed start reports its cause first and a
    // generic message second.
    results.append(std::move(result));
    co_return;
  }
  // Recorded apart from the results, as a failure both reports itself and unlocks the link for
  // another try.
  void allowDownloadRetry(const QString& link) override { retriesAllowed.append(link); }
  void trackDownload(qint64 downloadId, const QString& operationId, const QString& sourceUrl) override {
    tracked.append(QStringLiteral("%1 %2 %3").arg(downloadId).arg(operationId, sourceUrl));
  }
  QList<intake::PopupActionResult> results;
  QStringList retriesAllowed;
  // "<download id> <operation> <link>" of each download the popup follows to its end.
  QStringList tracked;
};

// The home screen over an analysis that records what it was asked to fetch.
class HomeHandoffTest : public ::testing::Test {
 protected:
  // The members filled at their declaration, such as starts_, popup_ and the empty lists, exist
  // before this runs. The lambdas capture the fixture and read its fields when called, so a test
  // can still change answers, errors and rows after the screen has been built.
  void SetUp() override {
    downloads::ExtractionNotifier::Dependencies analysis;
    analysis.analyse = [this](QString url, std::optional<QString>,
                              downloads::ExtractVideoInfoOptions) -> QCoro::Task<core::Result<VideoInfo>> {
      analysed_.append(url);
      // The error text is read at each analysis, so it stays in force for later links until a test
      // resets it.
      if (analysisError_) {
        co_return core::Result<VideoInfo>::failure(core::AppException::validation(*analysisError_));
      }
      VideoInfo info;
      info.url = url;
      info.title = QStringLiteral("Ladder");
      // Two qualities are on offer. A preset limit of 1080 or 720 ends at 720p, and a limit of 240
      // at 240p, which is how the tests tell which limit was applied.
      info.availableQualities = {intake::road_testing::roadQuality("240p"), intake::road_testing::roadQuality("720p")};
      co_return core::Result<VideoInfo>::success(info);
    };
    extraction_ = std::make_shared<downloads::ExtractionNotifier>(std::move(analysis));
    HomeScreenDependencies deps;
    deps.road.analysis.extraction = extraction_;
    deps.road.decision.starts = starts_;
    deps.road.decision.activePreset = [] { return presetState(false); };
    deps.road.decision.questions = intake::road_testing::sheetQuestions(sheet_);
    // The road's list reads rows_, while the lookup for following downloads reads visibleRows_.
    // Keeping them apart lets a test start a download whose row the lookup does not see yet, or
    // not at all.
    deps.road.list = intake::road_testing::listing([this] { return rows_; });
    auto cookies = std::make_shared<intake::road_testing::AnalysisCookies>();
    cookies->fileForUrl = [this](QString link) -> QCoro::Task<std::optional<QString>> {
      cookieLookups_.append(link);
      // No cookie file is ever supplied; the recorded link is what shows whether home asked for
      // one.
      co_return std::nullopt;
    };
    deps.road.analysis.hooks = cookies;
    starts_->onStart = [this](const VideoInfo& info) {
      downloads::DownloadEntity row;
      // Taken from the size before the append, so the ids run 1, 2, 3. Tests that need a row for
      // the following lookup replace this whole callback.
      row.id = static_cast<qint64>(rows_.size()) + 1;
      row.url = info.url;
      rows_.append(row);
    };
    deps.road.decision.snack = [this](const intake::RoadSnack& snack) { snacks_.append(snack); };
    deps.road.decision.popup = popup_;
    starts_->reportsEachOutput = true;
    // Stands for the yes-or-no question. Without holdAnswers_ it answers at once with answer_,
    // which is false unless a test says otherwise, so a request that does start has been allowed
    // explicitly or was never asked about.
    deps.admissions.confirmWebsiteDownload = [this](QString host, QString quality) -> QCoro::Task<bool> {
      questions_.append({host, quality});
      // Read at the moment of the question, to show which link stands in the field while the user
      // decides.
      askedLinks_.append(screen_->linkField().text());
      if (holdAnswers_) {
        // The counter goes up before the comparison. Two questions open together would raise the
        // peak to 2 and it would stay there, even if the overlap were too short for a test to see.
        mostAsking_ = std::max(mostAsking_, ++asking_);
        // Nothing suspends between recording the link and this wait. Once a test sees the new
        // entry in askedLinks_, the question is already listening and the next trigger reaches it.
        co_await qCoro(&answerGate_, &QAction::triggered);
        --asking_;
      }
      // Read after the gate, so a held question gives the answer that is set when it is released.
      co_return answer_;
    };
    deps.admissions.findDownloadBySource = [this](QString link) -> QCoro::Task<std::optional<qint64>> {
      // Counts calls and not matches, so tests can tell a single look from repeated polling.
      ++lookups_;
      for (const downloads::DownloadEntity& row : visibleRows_) {
        if (row.url == link) co_return row.id;
      }
      co_return std::nullopt;
    };
    screen_ = std::make_unique<HomeScreen>(std::move(deps));
  }

  // A fixed wait for checks that something did not happen, which no condition can announce. Where
  // an event is expected, the tests use runUntil instead.
  void settle() { app::testing::runFor(std::chrono::milliseconds(50)); }

  std::shared_ptr<downloads::ExtractionNotifier> extraction_;
  // Shared with the screen, so a test can read the recorded starts and change the answer or the
  // callback while the screen is in use.
  std::shared_ptr<intake::road_testing::RecordingStarts> starts_ = std::make_shared<intake::road_testing::RecordingStarts>();
  intake::road_testing::ScriptedSheet sheet_;
  std::unique_ptr<HomeScreen> screen_;
  QStringList analysed_;
  QStringList cookieLookups_;
  QList<downloads::DownloadEntity> rows_;
  QList<downloads::DownloadEntity> visibleRows_;
  QList<intake::RoadSnack> snacks_;
  QList<std::pair<QString, QString>> questions_;
  QStringList askedLinks_;
  // Held questions wait until the gate is triggered.
  bool holdAnswers_ = false;
  QAction answerGate_;
  int asking_ = 0;
  int mostAsking_ = 0;
  bool answer_ = false;
  int lookups_ = 0;
  std::optional<QString> analysisError_;
  std::shared_ptr<StandInPopup> popup_ = std::make_shared<StandInPopup>();
};

TEST_F(HomeHandoffTest, ALinkFromOutsideWaitsInTheFieldUntilTheUserSaysYes) {
  const QString link = QStringLiteral("http://127.0.0.1:8123/ladder/master.m3u8");
  screen_->handleWebsiteDownloadDeepLink(
      websiteRequest(QStringLiteral("tarnu://download?url=") + link + QStringLiteral("&quality=240")));
  settle();
  EXPECT_EQ(screen_->linkField().text(), link);
  ASSERT_EQ(questions_.size(), 1);
  EXPECT_EQ(questions_[0], std::make_pair(QStringLiteral("127.0.0.1"), QStringLiteral("240p")));
  EXPECT_TRUE(analysed_.isEmpty()) << "nothing fetched";
  EXPECT_TRUE(cookieLookups_.isEmpty()) << "no cookie exported";
  EXPECT_EQ(starts_->total(), 0);

  // The same link again, now with a yes: the refusal must not have left it marked as waiting or
  // done.
  answer_ = true;
  screen_->handleWebsiteDownloadDeepLink(
      websiteRequest(QStringLiteral("tarnu://download?url=") + link + QStringLiteral("&quality=240")));
  ASSERT_TRUE(app::testing::runUntil([this] { return starts_->total() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(analysed_, QStringList{link});
  ASSERT_EQ(starts_->qualityStarts.size(), 1);
  EXPECT_EQ(starts_->qualityStarts[0].quality.qualityText, QStringLiteral("240p")) << "the 240p preset matched";
}

// Any program may open links of the scheme as often as it likes: 200 in a row ask one question at
// a time, only a bounded number wait for theirs, and a link that already waits is not asked twice.
TEST_F(HomeHandoffTest, ManyRequestsFromOutsideAskOneQuestionAtATime) {
  holdAnswers_ = true;
  const auto link = [](int n) { return QStringLiteral("https://media.example/v/%1").arg(n); };
  // Link 1 arrives twice in a row and link 0 comes back while its own question is open. Both
  // repeats must vanish, or the list of asked links would not be a plain 0, 1, 2 and so on. Links
  // 2 to 196 follow once each, which makes 199 requests for 197 different links.
  QList<int> order = {0, 1, 1, 0};
  for (int n = 2; n < 197; ++n) order.append(n);
  for (const int n : order) screen_->handleWebsiteDownloadDeepLink(websiteRequest(QStringLiteral("tarnu://download?url=") + link(n)));
  ASSERT_TRUE(app::testing::runUntil([this] { return asking_ == 1; }, std::chrono::seconds(5)))
      << "questions open at once: " << asking_;
  EXPECT_EQ(askedLinks_.size(), 1);

  // One request is being asked about and kMaxWaiting more are queued behind it; whatever arrives
  // beyond that is dropped. The test needs this sum to be below 197, so that some links really are
  // turned away.
  const qsizetype expected = 1 + WebsiteDownloadRequestQueue::kMaxWaiting;
  for (int step = 1; step <= expected; ++step) {
    // Each trigger answers the open question with no. Before the last step the loop waits for the
    // next link to be recorded: after step 1 the list must hold more than one entry. After the
    // last step there is no further question, so it waits for the open count to fall to 0.
    answerGate_.trigger();
    ASSERT_TRUE(app::testing::runUntil(
        [&] { return step < expected ? askedLinks_.size() > step : asking_ == 0; }, std::chrono::seconds(5)));
  }
  EXPECT_EQ(mostAsking_, 1);
  QStringList asked;
  // The links that got through are the earliest ones in order of arrival, so the queue drops the
  // newcomers and not those already waiting.
  for (int n = 0; n < expected; ++n) asked.append(link(n));
  EXPECT_EQ(askedLinks_, asked);
  EXPECT_EQ(asking_, 0);
  EXPECT_EQ(starts_->total(), 0);

  // Once the queue is empty a new request is asked about at once.
  screen_->handleWebsiteDownloadDeepLink(websiteRequest(QStringLiteral("tarnu://download?url=") + link(500)));
  ASSERT_TRUE(app::testing::runUntil([this] { return asking_ == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(askedLinks_.last(), link(500));
  answerGate_.trigger();
  ASSERT_TRUE(app::testing::runUntil([this] { return asking_ == 0; }, std::chrono::seconds(5)));
}

TEST_F(HomeHandoffTest, BadRequestsEndInTheirMessageAndStartNothing) {
  // A yes is prepared although no question may come: if one were asked by mistake, the request
  // would go on to a start and the checks at the end would notice.
  answer_ = true;
  for (const QString& deepLink : {QStringLiteral("tarnu://download?url=javascript:alert(1)"),
                                  QStringLiteral("tarnu://download?url=file:///etc/passwd"),
                                  QStringLiteral("tarnu://download?quality=720")}) {
    SCOPED_TRACE(deepLink.toStdString());
    // The tick only counts up and is shared by the three requests, so each one is compared with
    // the value just before it.
    const int attention = screen_->headerFeed().urlAttentionTick();
    // Cleared for each case, or the message of the previous request would satisfy the check for
    // this one.
    screen_->fieldError().clear();
    screen_->handleWebsiteDownloadDeepLink(websiteRequest(deepLink));
    settle();
    ASSERT_TRUE(screen_->fieldError().state().has_value());
    EXPECT_EQ(screen_->fieldError().state()->message, AppLocalizations::homeUrlInvalid());
    EXPECT_EQ(screen_->headerFeed().urlAttentionTick(), attention + 1);
  }
  EXPECT_TRUE(questions_.isEmpty());
  EXPECT_TRUE(analysed_.isEmpty());
  EXPECT_EQ(starts_->total(), 0);
}

TEST_F(HomeHandoffTest, AnUnsupportedQualityWarnsAndLetsTheUserChoose) {
  // Two things have to follow from the yes: the sheet opens, because manual mode takes the
  // decision away from the preset, and a warning says that the wanted format is not available.
  answer_ = true;
  screen_->handleWebsiteDownloadDeepLink(
      websiteRequest(QStringLiteral("tarnu://download?url=https://media.example/v/1&quality=99999999")));
  ASSERT_TRUE(app::testing::runUntil([this] { return sheet_.opened == 1; }, std::chrono::seconds(5)));
  ASSERT_EQ(questions_.size(), 1);
  EXPECT_EQ(questions_[0].second, AppLocalizations::homeDeepLinkQualityChoose());
  const QString hint = downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::formatUnavailable);
  // Other messages may be shown along the way, so the warning is searched for among all of them
  // and not expected at a fixed place.
  EXPECT_TRUE(std::any_of(snacks_.begin(), snacks_.end(), [&](const intake::RoadSnack& snack) {
    return snack.kind == intake::RoadSnackKind::warning && snack.message() == hint;
  }));
}

TEST_F(HomeHandoffTest, TheBrowsersSuggestionStartsWithoutAQuestion) {
  // The second argument, true, marks a request that needs no confirmation. answer_ is still false
  // here, so a start can only mean that the question was skipped.
  screen_->externalAdmissions().handleWebsiteDownload(
      websiteRequest(QStringLiteral("tarnu://download?url=https://media.example/v/2&quality=720")), true);
  ASSERT_TRUE(app::testing::runUntil([this] { return starts_->total() == 1; }, std::chrono::seconds(5)));
  EXPECT_TRUE(questions_.isEmpty());
  EXPECT_EQ(starts_->qualityStarts[0].quality.qualityText, QStringLiteral("720p"));
}

TEST_F(HomeHandoffTest, AFollowingRequestForAListedDownloadAnswersItsIdWithoutStarting) {
  downloads::DownloadEntity row;
  row.id = 41;
  row.url = QStringLiteral("https://media.example/v/3");
  visibleRows_.append(row);
  // The lookup runs before anything is started. It finds row 41 under the same link, so its id is
  // the answer and no analysis is needed.
  EXPECT_EQ(app::testing::awaitTask(screen_->admitFollowingDownload(row.url)), std::optional<qint64>(41));
  EXPECT_TRUE(analysed_.isEmpty());
}

// The fixture's preset is scoped to another site, so the quick sheet decides these starts.
downloads::DownloadConfig sheetChoice() {
  downloads::DownloadConfig config;
  config.selectedQualities = {intake::road_testing::roadQuality("720p")};
  return config;
}

TEST_F(HomeHandoffTest, AFollowingDownloadTheUserClosesTheSheetOnAnswersNoneWithoutWaiting) {
  const QString link = QStringLiteral("https://media.example/v/8");
  // The sheet has no choice set, which plays a user closing it. The single lookup is the one
  // before the start; as nothing was started, there is no row to poll for and the answer comes at
  // once.
  EXPECT_EQ(app::testing::awaitTask(screen_->admitFollowingDownload(link)), std::nullopt);
  EXPECT_EQ(sheet_.opened, 1);
  EXPECT_EQ(starts_->total(), 0);
  EXPECT_EQ(lookups_, 1) << "no waiting for a row of a download that did not start";
}

TEST_F(HomeHandoffTest, AnAdmittedFollowingDownloadAnswersOnceItsRowIsStored) {
  sheet_.choice = sheetChoice();
  const QString link = QStringLiteral("https://media.example/v/4");
  // The row shows up 500 ms after the start was admitted.
  starts_->onStart = [this, link](const VideoInfo&) {
    QTimer::singleShot(500, [this, link] {
      downloads::DownloadEntity row;
      row.id = 77;
      row.url = link;
      visibleRows_.append(row);
    });
  };
  EXPECT_EQ(app::testing::awaitTask(screen_->admitFollowingDownload(link)), std::optional<qint64>(77));
}

TEST_F(HomeHandoffTest, AnAdmittedFollowingDownloadWhoseRowNeverAppearsAnswersNone) {
  sheet_.choice = sheetChoice();
  const QString link = QStringLiteral("https://media.example/v/5");
  // A steady clock is used because it does not jump when the system time is changed. Ten looks
  // have nine pauses between them, so 900 ms fits a pause of about 100 ms.
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(app::testing::awaitTask(screen_->admitFollowingDownload(link)), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(900));
  EXPECT_EQ(lookups_, 11) << "one look before the start, ten after it";
}

TEST_F(HomeHandoffTest, TwoRequestsForOnePageShareTheAnswerAndAGoneScreenAnswersNone) {
  FollowingAdmissionDependencies deps;
  int starts = 0;
  // Admits nothing by itself and leaves no row behind, so both requests stay waiting until the
  // object is destroyed.
  deps.startDownload = [&starts](intake::StartDownloadOptions) -> QCoro::Task<void> {
    ++starts;
    co_return;
  };
  auto admissions = std::make_unique<FollowingAdmissions>(deps);
  // The outer optional tells whether the wait has ended, the inner one carries its answer. With a
  // single optional, an answer of none would look the same as a wait that is still going on.
  std::optional<std::optional<qint64>> first;
  std::optional<std::optional<qint64>> second;
  auto wait = [](FollowingAdmissions* a, QString link, std::optional<std::optional<qint64>>* out) -> QCoro::Task<void> {
    *out = co_await a->admitFollowingDownload(link);
  };
  core::runDetached(wait(admissions.get(), QStringLiteral("https://media.example/v/6"), &first),
                    QStringLiteral("[Home]"));
  // The same page with a tracking parameter. It counts as the link above when answers are shared,
  // but both calls still go through startDownload, hence the 2 below.
  core::runDetached(wait(admissions.get(), QStringLiteral("https://media.example/v/6?utm_source=x"), &second),
                    QStringLiteral("[Home]"));
  settle();
  EXPECT_EQ(starts, 2);
  EXPECT_TRUE(admissions->isWaiting(QStringLiteral("https://media.example/v/6")));
  // Destroyed while both coroutines are suspended inside it. Its end has to release them with an
  // empty answer; otherwise they would hang and the wait below would run out.
  admissions.reset();
  ASSERT_TRUE(app::testing::runUntil([&] { return first && second; }, std::chrono::seconds(5)));
  EXPECT_EQ(*first, std::nullopt);
  EXPECT_EQ(*second, std::nullopt);
}

TEST_F(HomeHandoffTest, AnAutomaticFollowingDownloadUsesTheStoredPresetEvenWhenTheListLostIt) {
  const QString link = QStringLiteral("https://media.example/v/9");
  // The row appears during the start, so the first look after the admission finds it. Before the
  // start the list is empty, which makes the request go through the whole road.
  starts_->onStart = [this, link](const VideoInfo&) {
    downloads::DownloadEntity row;
    row.id = 91;
    row.url = link;
    visibleRows_.append(row);
  };
  // The source's configuration keeps the 720p preset the user chose; the live list has no such id.
  settings::FormatPresetExtended chosen = presetState(false).currentConfig;
  chosen.id = QStringLiteral("deleted");
  chosen.maxResolution = 720;
  // With the YouTube scope left on, the preset would not decide a link to media.example and the
  // sheet would be needed, which an automatic download must not open.
  chosen.platformScope.reset();
  work::SubscriptionAutoDownloadConfig config;
  config.presetId = QStringLiteral("deleted");
  config.destinationPath = QStringLiteral("/tmp/follow");
  // The stored JSON is the sole source of this preset: the live one is called "mine". The unopened
  // sheet shows that the stored copy was used, since the live preset's scope would have led there.
  config.presetJson = QString::fromStdString(chosen.toJson().dump());
  EXPECT_EQ(app::testing::awaitTask(screen_->admitFollowingDownloadAutomatically(link, config)),
            std::optional<qint64>(91));
  EXPECT_EQ(analysed_, QStringList{link});
  EXPECT_EQ(sheet_.opened, 0) << "an automatic download asks nothing";
  ASSERT_EQ(starts_->qualityStarts.size(), 1);
  EXPECT_EQ(starts_->qualityStarts[0].quality.qualityText, QStringLiteral("720p"));
}

TEST_F(HomeHandoffTest, AnAutomaticFollowingDownloadWhileAnAnalysisRunsAnswersNoneAtOnce) {
  FollowingAdmissionDependencies deps;
  int starts = 0;
  // Always busy, while the preset id can be resolved, so the first refusal is due to the running
  // analysis and not to an unknown preset.
  deps.extractionBusy = [] { return true; };
  deps.presetById = [](const QString&) { return std::optional<settings::FormatPresetExtended>(presetState(false).currentConfig); };
  deps.startDownload = [&starts](intake::StartDownloadOptions) -> QCoro::Task<void> {
    ++starts;
    co_return;
  };
  FollowingAdmissions admissions(deps);
  work::SubscriptionAutoDownloadConfig config;
  config.presetId = QStringLiteral("mine");
  config.destinationPath = QStringLiteral("/tmp/follow");
  EXPECT_EQ(app::testing::awaitTask(admissions.admitFollowingDownloadAutomatically(
                QStringLiteral("https://media.example/v/7"), config)),
            std::nullopt);
  // A configuration without a preset id must be answered with none as well. The counter below
  // covers both calls.
  config.presetId.clear();
  EXPECT_EQ(app::testing::awaitTask(admissions.admitFollowingDownloadAutomatically(
                QStringLiteral("https://media.example/v/7"), config)),
            std::nullopt);
  EXPECT_EQ(starts, 0);
}

}  // namespace
}  // namespace app::home

namespace app::home {
namespace {

// The default operation id is the same "op-1" that popupResult puts into the expected results; a
// test that passes another id has to build its expectations by hand.
work::CaptureDownloadRequest captureRequest(const QString& link, bool direct, const QString& operation = QStringLiteral("op-1")) {
  work::CaptureDownloadRequest request;
  request.operationId = operation;
  request.sourceUrl = link;
  request.directDownload = direct;
  return request;
}

intake::PopupActionResult popupResult(intake::PopupActionResult::Kind kind, const QString& link, const QString& fileName = {},
                              const QString& message = {}) {
  return intake::PopupActionResult{kind, QStringLiteral("op-1"), link, fileName, message};
}

// The fixture's preset (up to 1080p, YouTube only) picks 720p for a YouTube link; any other link
// goes to the quick sheet.
const QString kCaptureYouTube = QStringLiteral("https://www.youtube.com/watch?v=AbCdEf12345");
// Outside the scope of the fixture's preset, so this link always needs an answer from the sheet.
const QString kCaptureOther = QStringLiteral("https://media.example/v/20");

TEST_F(HomeHandoffTest, ThePopupHearsHowItsDirectDownloadWent) {
  struct Case {
    const char* name;
    QString link;
    std::optional<downloads::DownloadConfig> sheetChoice;  // for links the preset does not decide
    download_views::DownloadStartResult startAnswer;
    QList<intake::PopupActionResult> expected;
    QStringList retriesAllowed;
    QStringList tracked = {};
  };
  const QString generic = AppLocalizations::downloadsStartFailedGeneric();
  // In the first case the preset picks 720p and the start answers id 5, so the popup hears
  // "started" with the title and follows "5 op-1" and the link. In the failing case it hears "disk
  // full" and then the generic text, and the link is unlocked twice, once per message.
  const QList<Case> cases{
      {"preset starts it", kCaptureYouTube, std::nullopt, download_views::DownloadStartResult::startedWith(5),
       {popupResult(intake::PopupActionResult::Kind::started, kCaptureYouTube, QStringLiteral("Ladder"))}, {},
       {QStringLiteral("5 op-1 ") + kCaptureYouTube}},
      {"the sheet's choice starts it", kCaptureOther, sheetChoice(), download_views::DownloadStartResult::startedWith(6),
       {popupResult(intake::PopupActionResult::Kind::started, kCaptureOther, QStringLiteral("Ladder"))}, {},
       {QStringLiteral("6 op-1 ") + kCaptureOther}},
      // The start's own failure names the cause; the admission adds its generic one.
      {"the start fails", kCaptureYouTube, std::nullopt, download_views::DownloadStartResult{false, {}, false, QStringLiteral("disk full"), {}},
       {popupResult(intake::PopupActionResult::Kind::failed, kCaptureYouTube, {}, QStringLiteral("disk full")),
        popupResult(intake::PopupActionResult::Kind::failed, kCaptureYouTube, {}, generic)},
       {kCaptureYouTube, kCaptureYouTube}},
      {"the user closes the sheet", kCaptureOther, std::nullopt, download_views::DownloadStartResult::startedWith(7),
       {popupResult(intake::PopupActionResult::Kind::failed, kCaptureOther, {}, generic)}, {kCaptureOther}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One popup serves all the cases, so its records are emptied before each; the comparison is
    // for exact lists.
    popup_->results.clear();
    popup_->retriesAllowed.clear();
    popup_->tracked.clear();
    sheet_.choice = c.sheetChoice;
    starts_->answer = c.startAnswer;
    app::testing::awaitTask(screen_->handleCaptureDownloadRequest(captureRequest(c.link, true), {}));
    settle();
    EXPECT_EQ(popup_->results, c.expected);
    EXPECT_EQ(popup_->retriesAllowed, c.retriesAllowed);
    EXPECT_EQ(popup_->tracked, c.tracked);
    EXPECT_FALSE(screen_->road().decision().captureDirect().has_value()) << "the token lives for one request";
  }
}

TEST_F(HomeHandoffTest, MoreOptionsOpensTheSheetEvenWhereThePresetWouldDecideAndTellsThePopupNothing) {
  // False asks for the options. The link is one the preset would normally decide, so an opened
  // sheet proves that the request overrode it. No choice is set, so the sheet closes and nothing
  // starts.
  app::testing::awaitTask(screen_->handleCaptureDownloadRequest(captureRequest(kCaptureYouTube, false), {}));
  settle();
  EXPECT_EQ(sheet_.opened, 1);
  EXPECT_TRUE(starts_->qualityStarts.isEmpty());
  EXPECT_TRUE(popup_->results.isEmpty()) << "a request for options gets no failure";
  EXPECT_FALSE(screen_->road().decision().forcedOptionsUrl().has_value());
  // The next start of the same link is decided by the preset again.
  app::testing::awaitTask(screen_->setUrlAndStart(kCaptureYouTube));
  settle();
  EXPECT_EQ(sheet_.opened, 1);
  EXPECT_EQ(starts_->qualityStarts.size(), 1);
}

TEST_F(HomeHandoffTest, AFailedAnalysisOfTheDirectLinkTellsThePopupOnceWhyAndAPlainStartTellsItNothing) {
  struct Case {
    const char* name;
    QString error;
    intake::PopupActionResult expected;
  };
  const QList<Case> cases{
      {"sign-in wall", QStringLiteral("ERROR: [generic] Login required: sign in to watch"),
       popupResult(intake::PopupActionResult::Kind::authRequired, kCaptureOther)},
      {"missing page", QStringLiteral("ERROR: HTTP Error 404: Not Found"),
       popupResult(intake::PopupActionResult::Kind::failed, kCaptureOther, {},
                   downloads::DownloadErrorCodeX::hint(downloads::DownloadErrorCode::videoNotFound))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    popup_->results.clear();
    popup_->retriesAllowed.clear();
    // Plain error text, as the analysis would deliver it. The cause is recognised from its
    // wording: "Login required" becomes the sign-in result without a message, and "HTTP Error 404"
    // becomes a failure carrying the hint for a missing video.
    analysisError_ = c.error;
    app::testing::awaitTask(screen_->handleCaptureDownloadRequest(captureRequest(kCaptureOther, true), {}));
    settle();
    ASSERT_FALSE(popup_->results.isEmpty());
    // The first entry must name the cause, as that is the message the popup gets before anything
    // more general.
    EXPECT_EQ(popup_->results.first(), c.expected);
    EXPECT_EQ(popup_->retriesAllowed.first(), kCaptureOther);
    EXPECT_FALSE(screen_->road().decision().captureDirect().has_value());
  }
  // A failure of a link the popup did not hand over says nothing to it.
  popup_->results.clear();
  // The 404 error is still set, so this analysis fails too. The popup stays silent because the
  // token of the earlier request is gone.
  app::testing::awaitTask(screen_->setUrlAndStart(QStringLiteral("https://media.example/v/21")));
  settle();
  EXPECT_TRUE(popup_->results.isEmpty());
}

TEST(FailedDownloadMetadataTest, ATitleThatOnlyRestatesTheLinkIsNotUsed) {
  struct Case {
    std::optional<QString> title;
    QString link;
    std::optional<QString> usable;
  };
  const QList<Case> cases{
      {std::nullopt, QStringLiteral("https://media.example/v"), std::nullopt},
      {QStringLiteral("   "), QStringLiteral("https://media.example/v"), std::nullopt},
      {QStringLiteral("WWW.Media.Example"), QStringLiteral("https://www.media.example/v"), std::nullopt},
      {QStringLiteral("youtube.com/watch?v=AbC"), QStringLiteral("https://www.youtube.com/watch?v=AbC"), std::nullopt},
      {QStringLiteral("  A real title "), QStringLiteral("https://www.youtube.com/watch?v=AbC"), QStringLiteral("A real title")},
      {QStringLiteral("media.example"), QStringLiteral("not a link"), QStringLiteral("media.example")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usableMetadataTitle(c.title, c.link), c.usable) << c.link.toStdString();
  }
}

// The default file name ends in ".url", which marks a row that holds a link and not a media file;
// with the failed status this is the kind of row the backfill looks at.
downloads::DownloadEntity failedRecord(qint64 id, const QString& url, std::optional<QString> title,
                                       std::optional<QString> thumbnail, const QString& filename = QStringLiteral("x.url"),
                                       downloads::DownloadStatus status = downloads::DownloadStatus::failed) {
  downloads::DownloadEntity row;
  row.id = id;
  row.url = url;
  row.title = std::move(title);
  row.thumbnail = std::move(thumbnail);
  row.filename = filename;
  row.status = status;
  return row;
}

TEST(FailedDownloadMetadataTest, FailedLinkRowsLackingTitleOrPictureAreCompletedOnceEachOneAfterTheOther) {
  QStringList fetched;
  QStringList enriched;
  int running = 0;
  int mostAtOnce = 0;
  FailedDownloadBackfillDependencies deps;
  deps.fetchPreview = [&](QString link) -> QCoro::Task<downloads::VideoPreview> {
    fetched.append(link);
    // Goes up before the pause and down after it, so two fetches that overlap would raise the peak
    // above 1.
    mostAtOnce = std::max(mostAtOnce, ++running);
    co_await valueAfter(std::chrono::milliseconds(20), 0);
    --running;
    // Thrown after the counter has gone down again, so the failed fetch does not distort the peak
    // for the fetches that follow.
    if (link.endsWith(QLatin1String("/broken"))) throw std::runtime_error("preview failed");
    downloads::VideoPreview preview;
    preview.rawUrl = link;
    preview.title = QStringLiteral("Found");
    // For "/bare" the fetch succeeds but reports that it found no metadata, so the title "Found"
    // must not reach the row.
    preview.hasFetchedMetadata = !link.endsWith(QLatin1String("/bare"));
    co_return preview;
  };
  deps.enrich = [&](downloads::VideoPreview preview) -> QCoro::Task<void> {
    enriched.append(preview.rawUrl);
    co_return;
  };
  FailedDownloadBackfill backfill(std::move(deps));
  const QString picture = QStringLiteral("https://img.example/1.jpg");
  downloads::DownloadEntity fromSource = failedRecord(6, QStringLiteral("https://cdn.example/6"), std::nullopt, picture);
  // The source link takes precedence over the row's own link and is trimmed, so the fetch is made
  // for the media.example address and not for cdn.example.
  fromSource.sourceUrl = QStringLiteral(" https://media.example/source ");
  // Rows 1, 3, 6, 7 and 8 qualify. Row 2 has both title and picture, row 4 is completed, and row 5
  // failed with a media file name. Row 3 has a title, but it only repeats the host. Row 7 lacks
  // the picture, and its "X.URL" shows that the ending is matched without regard to case.
  const QList<downloads::DownloadEntity> rows{
      failedRecord(1, QStringLiteral("https://media.example/untitled"), std::nullopt, picture),
      failedRecord(2, QStringLiteral("https://media.example/complete"), QStringLiteral("A title"), picture),
      failedRecord(3, QStringLiteral("https://media.example/restated"), QStringLiteral("media.example"), picture),
      failedRecord(4, QStringLiteral("https://media.example/done"), std::nullopt, std::nullopt, QStringLiteral("x.mp4"),
                   downloads::DownloadStatus::completed),
      failedRecord(5, QStringLiteral("https://media.example/file"), std::nullopt, std::nullopt, QStringLiteral("x.mp4")),
      fromSource,
      failedRecord(7, QStringLiteral("https://media.example/broken"), QStringLiteral("A title"), std::nullopt, QStringLiteral("X.URL")),
      failedRecord(8, QStringLiteral("https://media.example/bare"), std::nullopt, picture),
  };
  // The broken link comes fourth of the five fetches, so the fifth one also shows that an
  // exception does not end the run.
  app::testing::awaitTask(backfill.backfillFailedDownloadMetadata(rows));
  EXPECT_EQ(fetched, (QStringList{QStringLiteral("https://media.example/untitled"), QStringLiteral("https://media.example/restated"),
                                  QStringLiteral("https://media.example/source"), QStringLiteral("https://media.example/broken"),
                                  QStringLiteral("https://media.example/bare")}));
  EXPECT_EQ(enriched, (QStringList{QStringLiteral("https://media.example/untitled"), QStringLiteral("https://media.example/restated"),
                                   QStringLiteral("https://media.example/source")}))
      << "a failed fetch and a preview that fetched nothing change no row";
  EXPECT_EQ(mostAtOnce, 1);
  // The next list change asks for none of them again.
  fetched.clear();
  app::testing::awaitTask(backfill.backfillFailedDownloadMetadata(rows));
  EXPECT_TRUE(fetched.isEmpty());
}

}  // namespace
}  // namespace app::home

#include "support/build_paths.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QDialog>

namespace app::home {
namespace {

// The question a link from outside the app gets, light and dark, for a person to look at; the
// test checks that the question is open over the window and that a no fetches nothing.
TEST(DeepLinkQuestionScreensTest, TheQuestionNamesHostAndQualityInLightAndDark) {
  l10n::activateLanguage(QStringLiteral("en"));
  // QPixmap::save creates no directories, so the folder must exist before the first picture is
  // written.
  QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home/handoffs"));
  for (bool dark : {false, true}) {
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu)
                                : theme::AppTheme::lightTheme(core::Brand::tarnu),
                           false);
    // Declared ahead of the screen, which is destroyed first, so the reference held by the
    // analysis stays valid. Each theme gets a fresh count.
    int analyses = 0;
    downloads::ExtractionNotifier::Dependencies analysis;
    analysis.analyse = [&analyses](QString, std::optional<QString>,
                                   downloads::ExtractVideoInfoOptions) -> QCoro::Task<core::Result<VideoInfo>> {
      ++analyses;
      co_return core::Result<VideoInfo>::success(VideoInfo{});
    };
    // No confirmWebsiteDownload is supplied here, so the screen asks with its own dialog, which is
    // what the pictures are meant to show.
    HomeScreenDependencies deps;
    deps.road.analysis.extraction = std::make_shared<downloads::ExtractionNotifier>(std::move(analysis));
    deps.road.decision.starts = std::make_shared<intake::road_testing::RecordingStarts>();
    HomeScreen screen(std::move(deps));
    screen.resize(1100, 720);
    screen.show();
    app::testing::runFor(std::chrono::milliseconds(100));
    screen.handleWebsiteDownloadDeepLink(
        websiteRequest(QStringLiteral("tarnu://download?url=https://www.media.example/watch/1&quality=240")));
    QDialog* question = nullptr;
    ASSERT_TRUE(app::testing::runUntil(
        [&] {
          // Looked up anew on every poll, because the dialog is created some time after the
          // request. The pointer is reset as well, so a dialog that has gone is not used later.
          const auto dialogs = screen.findChildren<QDialog*>();
          question = dialogs.isEmpty() ? nullptr : dialogs.first();
          return question != nullptr && question->isVisible();
        },
        std::chrono::seconds(5)));
    // Visible does not yet mean fully drawn; the pause gives layout and painting time to finish
    // before the grab.
    app::testing::runFor(std::chrono::milliseconds(400));
    const QString path = app::testing::screenshotDirectory() + QStringLiteral("/home/handoffs/deep_link_question_") +
                         (dark ? QStringLiteral("dark") : QStringLiteral("light")) + QStringLiteral(".png");
    // The question is a window of its own: drawn over the screen where it stands, so the picture
    // shows what the user sees.
    QPixmap shot = screen.grab();
    {
      QPainter painter(&shot);
      // Both corners are taken in global coordinates and subtracted. With the dialog at (400, 300)
      // and the screen at (100, 50), it is painted at (300, 250) of the screen's picture.
      const QPoint at = question->mapToGlobal(QPoint(0, 0)) - screen.mapToGlobal(QPoint(0, 0));
      painter.drawPixmap(at, question->grab());
    }
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    // QString::replace changes the string it is called on, so it works on a copy and path keeps
    // its own ending.
    EXPECT_TRUE(question->grab().save(QString(path).replace(QStringLiteral(".png"), QStringLiteral("_dialog.png"))));
    EXPECT_EQ(screen.linkField().text(), QStringLiteral("https://www.media.example/watch/1"));
    // Counts as the user's no. The wait after it gives a wrongly started analysis time to show up
    // in the counter.
    question->reject();
    app::testing::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(analyses, 0);
  }
  // The loop ends in the dark theme, so the light one is put back for the tests that run
  // afterwards in the same process.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::home
