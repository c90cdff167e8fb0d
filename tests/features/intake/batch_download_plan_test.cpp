// Plans and decisions of a batch: which folder a plan names, how a start's answer becomes a
// decision, how a plan with several outputs counts, and how a playlist preset plans an item.

#include "features/intake/public/batch_download_plan.h"

#include "core/backend/circuit_breaker_service.h"
#include "features/download_views/public/options/download_start_result.h"
#include "features/downloads/queue/platform_circuits.h"
#include "road_test_support.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace app::intake {
namespace {

using downloads::DownloadConfig;
using download_views::DownloadStartResult;
using road_testing::answering;
using road_testing::roadQuality;

// The vault's marker is no folder; a plan whose configuration (or, naming none, the plan itself)
// holds it goes into the vault, and freezing gives it no batch folder.
TEST(BatchDownloadPlanTest, TheEffectiveFolderSkipsBlankAndVaultFoldersAndFreezingFillsOnlyReadyFolderPlans) {
  // The first two fields are the inputs, the folder set in the configuration and the one passed to
  // the plan itself. The last two are what the plan must answer: the folder it really uses, and
  // whether it goes into the vault.
  struct Case {
    std::optional<QString> configFolder;
    std::optional<QString> planFolder;
    std::optional<QString> effective;
    bool vault;
  };
  const QString vault = QStringLiteral("vault://downloads");
  const QList<Case> cases{
      {QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/a"), false},
      {QStringLiteral("  "), QStringLiteral("/b"), QStringLiteral("/b"), false},
      {vault, QStringLiteral("/b"), QStringLiteral("/b"), true},
      {vault, vault, std::nullopt, true},
      {std::nullopt, QStringLiteral(" vault://downloads "), std::nullopt, true},
      {QStringLiteral("/a"), vault, QStringLiteral("/a"), false},
      {std::nullopt, QStringLiteral("vault://downloads/x"), QStringLiteral("vault://downloads/x"), false},
      {std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    DownloadConfig config;
    config.savePathOverride = c.configFolder;
    // The configuration is passed even when it has no folder, so an unset folder in a present
    // configuration must also fall through to the plan's own.
    const BatchDownloadPlan plan = BatchDownloadPlan::ofQuality(config, roadQuality("720p"), c.planFolder);
    const std::string label = c.configFolder.value_or("-").toStdString() + " " + c.planFolder.value_or("-").toStdString();
    EXPECT_EQ(plan.effectiveBasePath(), c.effective) << label;
    EXPECT_EQ(plan.targetsVault(), c.vault) << label;
    const BatchDownloadPlan frozen = plan.freezeDestination(QStringLiteral("/batch"));
    if (c.vault) {
      EXPECT_EQ(frozen, plan) << label;
    } else {
      // Freezing fills a gap and replaces nothing: "/a" stays "/a", and "/batch" appears just in
      // the last row, where neither side named a folder.
      EXPECT_EQ(frozen.effectiveBasePath(), c.effective.value_or(QStringLiteral("/batch"))) << label;
    }
  }
  // A plan that is not ready has nothing to start, so freezing must leave it equal to what it was.
  EXPECT_EQ(BatchDownloadPlan::skipped().freezeDestination(QStringLiteral("/batch")), BatchDownloadPlan::skipped());
  // The marker alone is not enough to target the vault. The outcome counts too, so a skipped plan
  // holding the marker answers false.
  BatchDownloadPlan skippedIntoVault = BatchDownloadPlan::skipped();
  skippedIntoVault.basePathOverride = vault;
  EXPECT_FALSE(skippedIntoVault.targetsVault());
  EXPECT_EQ(BatchDownloadPlan::noMatch().outputCount(), 0);
}

TEST(BatchDownloadPlanTest, AStartAnswerBecomesADecision) {
  struct Case {
    DownloadStartResult result;
    BatchDownloadOutcome outcome;
  };
  // This result carries both a message and the cancelled flag, to show that the flag wins; the
  // message alone would make it a failure.
  DownloadStartResult aborted = DownloadStartResult::failedWith(QStringLiteral("stop"));
  aborted.cancelled = true;
  // A failure without a message is read as a cancellation. To end as failed, a result needs a
  // message and no cancelled flag, as in the "disk full" row.
  const QList<Case> cases{
      {DownloadStartResult::startedWith(5), BatchDownloadOutcome::started},
      {aborted, BatchDownloadOutcome::cancelled},
      {DownloadStartResult::failedWith(std::nullopt), BatchDownloadOutcome::cancelled},
      {DownloadStartResult::failedWith(QStringLiteral("disk full")), BatchDownloadOutcome::failed},
  };
  for (const Case& c : cases) {
    const BatchDownloadDecision decision =
        BatchDownloadDecision::fromStartResult(c.result, QStringLiteral("/f"), std::nullopt, roadQuality("720p"));
    EXPECT_EQ(decision.outcome, c.outcome);
    EXPECT_EQ(decision.basePath, QStringLiteral("/f"));
  }
  // A started result with id 5 and nothing else given must still link that id to the batch item,
  // as a list of exactly one.
  EXPECT_EQ(BatchDownloadDecision::fromStartResult(DownloadStartResult::startedWith(5), {}, {}, {}).linkedDownloadIds(),
            QList<qint64>{5});
  EXPECT_EQ(BatchDownloadDecision::noMatch().message, QStringLiteral("Requested format is not available"));
}

TEST(BatchDownloadPlanTest, ExecutingAPlanStartsItsOutputsAndSkipsWhatIsNotReady) {
  // The recorder is shared by the runs below and is not reset between them, so the counts add up
  // from one step to the next.
  auto starts = std::make_shared<road_testing::RecordingStarts>();
  QObject screen;
  downloads::VideoInfo info;
  info.url = QStringLiteral("https://media.example/v/1");
  // The callback says the run is still wanted each time it is asked, and the screen outlives each
  // run, so neither can end a run early here.
  const auto run = [&](BatchDownloadPlan plan) {
    return app::testing::awaitTask(executeBatchDownloadPlan(starts, info, std::move(plan), [] { return true; }, {}, {},
                                                            QPointer<QObject>(&screen)));
  };
  // Neither plan may reach the starts, which the total of 0 confirms. They still end differently:
  // a skipped plan stays skipped, while a plan without a matching format is reported as failed.
  EXPECT_EQ(run(BatchDownloadPlan::skipped()).outcome, BatchDownloadOutcome::skipped);
  EXPECT_EQ(run(BatchDownloadPlan::noMatch()).outcome, BatchDownloadOutcome::failed);
  EXPECT_EQ(starts->total(), 0);

  // The plan names no folder of its own, so the one given by freezing has to arrive at the start.
  const BatchDownloadDecision single =
      run(BatchDownloadPlan::ofQuality(std::nullopt, roadQuality("720p")).freezeDestination(QStringLiteral("/batch")));
  EXPECT_EQ(single.outcome, BatchDownloadOutcome::started);
  // Asserted rather than expected, because the next line reads the first element.
  ASSERT_EQ(starts->qualityStarts.size(), 1);
  EXPECT_EQ(starts->qualityStarts[0].basePath, QStringLiteral("/batch"));

  // Two selected qualities travel in one configuration start, not as two quality starts. The
  // quality count of 2 further down, one from the run above and one from the vault run, also
  // relies on this.
  DownloadConfig config;
  config.selectedQualities = {roadQuality("720p"), roadQuality("360p")};
  const BatchDownloadDecision several = run(BatchDownloadPlan::ofConfig(config));
  EXPECT_EQ(several.outcome, BatchDownloadOutcome::started);
  EXPECT_EQ(starts->configStarts.size(), 1);
  // The stand-in reports no per-output result: both outputs count as neither started nor aborted.
  EXPECT_EQ(several.failedOutputCount, 2);

  // Into the vault, the starts get the marker itself (they open the vault and reserve), never a
  // frozen batch folder; the decision names no folder.
  const QString marker = QStringLiteral("vault://downloads");
  const BatchDownloadDecision vaulted = run(
      BatchDownloadPlan::ofQuality(std::nullopt, roadQuality("720p"), marker).freezeDestination(QStringLiteral("/batch")));
  EXPECT_EQ(vaulted.outcome, BatchDownloadOutcome::started);
  ASSERT_EQ(starts->qualityStarts.size(), 2);
  EXPECT_EQ(starts->qualityStarts[1].basePath, marker);
  EXPECT_EQ(vaulted.basePath, std::nullopt);
}

TEST(BatchDownloadPlanTest, AnAudioPresetPlansItsFormatAndAVideoPresetWithoutAMatchPlansNoMatch) {
  downloads::VideoInfo info;
  info.url = QStringLiteral("https://media.example/v/2");
  info.title = QStringLiteral("Clip");
  info.availableQualities = {roadQuality("720p"), roadQuality("360p")};
  // The container " Auto " has to be trimmed and then resolved to a real format. Here it becomes
  // MP3, and with the bitrate of 192 the text reads "MP3 · 192kbps".
  settings::FormatPresetExtended audio;
  audio.audioOnly = true;
  audio.containerFormat = QStringLiteral(" Auto ");
  audio.audioBitrate = 192;
  audio.saveLocation = QStringLiteral("/music");
  const BatchDownloadPlan plan = planPlaylistPresetDownload([] { return true; }, audio, info);
  ASSERT_EQ(plan.outcome, BatchDownloadPlanOutcome::ready);
  EXPECT_EQ(plan.quality->qualityText, QStringLiteral("MP3 · 192kbps"));
  EXPECT_EQ(plan.quality->encryptedUrl, QStringLiteral("ytdlp:audio:mp3"));
  EXPECT_TRUE(plan.config->requireProcessTreeContainment);
  // The preset's save location reaches the plan as its effective folder, so freezing with a batch
  // folder would not replace it.
  EXPECT_EQ(plan.effectiveBasePath(), QStringLiteral("/music"));

  // The preset and the media are the same as above, so the callback's answer of false is what
  // turns a ready plan into a cancelled one.
  EXPECT_EQ(planPlaylistPresetDownload([] { return false; }, audio, info).outcome, BatchDownloadPlanOutcome::cancelled);
}

// A direct file in a link list with an MP3 128 kbps preset: its audio is extracted without asking;
// silent streams leave the batch to ask.
TEST(BatchDownloadPlanTest, ABatchedDirectFileWithAnAudioPresetPlansTheExtractionOfItsSound) {
  downloads::VideoInfo info;
  info.url = QStringLiteral("http://127.0.0.1:8080/clip.mp4");
  info.title = QStringLiteral("clip");
  info.availableQualities = {roadQuality("Best Available"), roadQuality("MP4")};
  settings::ActivePresetState state;
  state.currentConfig.audioOnly = true;
  state.currentConfig.containerFormat = QStringLiteral("mp3");
  state.currentConfig.audioQualityIntent = settings::AudioQualityIntent::explicitBitrate;
  state.currentConfig.audioBitrate = 128;
  // Counts how often planning falls back to the question. It carries over from the first plan to
  // the second, so 0 and then 1 means that just the second one asked.
  int asked = 0;
  BatchPlanDependencies deps;
  // The lambda holds its own copy of the state, so the preset has to be complete before this line.
  deps.activePreset = [state] { return state; };
  // The answer is no configuration at all, which planning turns into a skipped item rather than a
  // cancelled one.
  answering(deps.questions).batchQuality = [&asked](downloads::VideoInfo, std::optional<settings::FormatPresetExtended>,
                                                    int) -> QCoro::Task<std::optional<DownloadConfig>> {
    ++asked;
    co_return std::nullopt;
  };
  QObject screen;
  const BatchDownloadPlan plan =
      app::testing::awaitTask(planBatchDownloadDecision(deps, info, {}, 1, QPointer<QObject>(&screen)));
  ASSERT_EQ(plan.outcome, BatchDownloadPlanOutcome::ready);
  EXPECT_EQ(asked, 0);
  // Both optionals are dereferenced below, so the test has to stop here if either is empty.
  ASSERT_TRUE(plan.quality && plan.config);
  EXPECT_EQ(plan.quality->encryptedUrl, QStringLiteral("ytdlp:audio:mp3"));
  EXPECT_EQ(plan.config->fileType, settings::DownloadFileType::audio);
  EXPECT_EQ(plan.config->audioBitrateKbpsFor(*plan.quality), 128);

  // With each quality marked as video only there is no sound to extract, so the same preset can no
  // longer decide alone. The dependencies stay as they were; the media is the one thing that
  // changes.
  for (downloads::Quality& quality : info.availableQualities) quality.isVideoOnly = true;
  const BatchDownloadPlan silent =
      app::testing::awaitTask(planBatchDownloadDecision(deps, info, {}, 1, QPointer<QObject>(&screen)));
  EXPECT_EQ(silent.outcome, BatchDownloadPlanOutcome::skipped);
  EXPECT_EQ(asked, 1);
}

// The wait before a batch analysis, over the real breaker on a clock that moves one second per
// poll (the polls themselves sleep a millisecond).
TEST(BatchDownloadPlanTest, TheBreakerWaitFollowsTheCircuitAndStopsWhenNotWanted) {
  using namespace std::chrono_literals;
  // The link and the key must belong to the same platform: failures are recorded under the key,
  // while the wait is given the link and has to find that circuit itself.
  const QString link = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  const QString key = QStringLiteral("youtube");
  // A row sets up the circuit and what may interrupt the wait. The field firstWaits lists the
  // first reported seconds, not necessarily all of them, and answer is whether the analysis may go
  // ahead.
  struct Case {
    const char* name;
    std::chrono::seconds sinceOpened;  // negative: never opened
    bool probeOut;
    int pollsWanted;  // how many polls the run still wants; -1: all
    bool screenGoes;
    std::vector<int> firstWaits;
    bool answer;
  };
  // The circuit stays open for 60 s. Opened 53 s ago it has 7 s left and reports 8, one more than
  // remains; with 0 s left it still reports 2. At 61 s it is half-open and lets one probe through,
  // so waiting is needed just while that probe is out.
  const std::vector<Case> cases = {
      {"closed: no wait", -1s, false, -1, false, {}, true},
      {"open, 0 s left waits 2 s", 60s, false, -1, false, {2}, true},
      {"open, 7 s left waits 8 s, counted down each second", 53s, false, -1, false, {8, 7, 6}, true},
      {"half-open without a probe: no wait", 61s, false, -1, false, {}, true},
      {"half-open while a probe runs waits 5 s", 61s, true, 1, false, {5}, false},
      {"no longer wanted", 53s, false, 2, false, {8, 7}, false},
      {"the screen went", 53s, false, -1, true, {8}, false},
  };
  for (const Case& c : cases) {
    // The time is shared between the service's clock and the test, so moving it here moves it for
    // the breaker. It starts at a fixed point, which keeps the rows independent of the real time.
    auto now = std::make_shared<std::chrono::system_clock::time_point>(std::chrono::hours(24 * 365 * 50));
    auto service = std::make_shared<backend::CircuitBreakerService>([now] { return *now; });
    if (c.sinceOpened >= 0s) {
      // Three failures are enough to open the circuit. They are recorded before the clock moves,
      // so sinceOpened is counted from the moment of opening.
      for (int n = 0; n < 3; ++n) service->recordFailure(key);
      *now += c.sinceOpened;
      // Exactly 60 s after opening reads "0 s left" while the state is not yet looked at.
      if (c.sinceOpened == 60s) *now -= 500ms;
    }
    auto circuits = std::make_shared<downloads::PlatformCircuits>(service);
    if (c.probeOut) {
      // Asking takes the single half-open probe and does not report back, so the wait below finds
      // it still running. It must happen before the wait starts.
      ASSERT_TRUE(circuits->isRequestAllowed(key)) << c.name;
    }
    // Held by a unique_ptr so that the wait callback can destroy it midway; the QPointer handed to
    // the wait then becomes null.
    auto screen = std::make_unique<QObject>();
    std::vector<int> waits;
    std::vector<QString> platforms;
    int polls = 0;
    // The seconds are reported before the run is asked whether it is still wanted. With
    // pollsWanted at 2, the first question gives 1 < 2 and goes on, the second gives 2 < 2 and
    // stops, which leaves the reports 8 and 7. With 1, a single report is still made.
    const bool answer = app::testing::awaitTask(awaitExtractionBreaker(
        circuits, link,
        [&] { return c.pollsWanted < 0 || ++polls < c.pollsWanted; }, QPointer<QObject>(screen.get()),
        [&](QString platform, int seconds) {
          waits.push_back(seconds);
          platforms.push_back(platform);
          *now += 1s;
          if (c.screenGoes) screen.reset();
        },
        1ms));
    EXPECT_EQ(answer, c.answer) << c.name;
    // The comparison below builds a range of this length from the start of the list, so a shorter
    // list has to stop the test first.
    ASSERT_GE(waits.size(), c.firstWaits.size()) << c.name;
    EXPECT_EQ(std::vector<int>(waits.begin(), waits.begin() + static_cast<std::ptrdiff_t>(c.firstWaits.size())),
              c.firstWaits)
        << c.name;
    // An empty expected list would match the start of any list, so the rows without a wait need
    // this check of their own.
    if (c.firstWaits.empty()) {
      EXPECT_TRUE(waits.empty()) << c.name;
    }
    // The callback gets the name meant for display, "YouTube", not the circuit's key "youtube".
    if (!platforms.empty()) {
      EXPECT_EQ(platforms.front(), QStringLiteral("YouTube")) << c.name;
    }
  }
}

// A TikTok post in a batch: the saved profile's outputs, or the post dialog's in manual mode; the
// plan carries the options to the start.
TEST(BatchDownloadPlanTest, TikTokPostsPlanTheirOutputsFromTheProfile) {
  downloads::VideoInfo info;
  info.url = QStringLiteral("https://www.tiktok.com/@dancer/video/7301");
  // The text is what a reader sees; the key, placed in encryptedUrl, is what tells the HD and SD
  // outputs apart.
  const auto output = [](const char* text, const char* key) {
    downloads::Quality quality = roadQuality(text);
    quality.encryptedUrl = QString::fromLatin1(key);
    return quality;
  };
  info.availableQualities = {output("HD", "gallerydl:tiktok:video:hd"), output("SD", "gallerydl:tiktok:video:sd")};
  // HD is on by default, so adding SD makes the profile select both outputs offered above.
  executions::TikTokDownloadOptions saved;
  saved.sdVideo = true;
  saved.photos = false;
  saved.saveLocation = QStringLiteral("/media/TikTok");
  for (const bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual" : "profile");
    settings::ActivePresetState state;
    state.useManualMode = manual;
    BatchPlanDependencies deps;
    deps.activePreset = [state] { return state; };
    deps.tiktokProfile = [saved] { return saved; };
    std::optional<executions::TikTokDownloadOptions> answer;
    executions::TikTokDownloadOptions hdOnly;
    hdOnly.photos = false;
    // Kept outside the question, which captures it by reference, so that the manual pass can later
    // change the answer to none.
    answer = hdOnly;
    int asked = 0;
    answering(deps.questions).tiktokOutputs = [&](QString, executions::TikTokDownloadOptions initial)
        -> QCoro::Task<std::optional<executions::TikTokDownloadOptions>> {
      ++asked;
      // The dialog has to open with the saved profile as its starting values.
      EXPECT_EQ(initial, saved);
      co_return answer;
    };
    QObject screen;
    const BatchDownloadPlan plan =
        app::testing::awaitTask(planBatchDownloadDecision(deps, info, {}, 1, QPointer<QObject>(&screen)));
    ASSERT_EQ(plan.outcome, BatchDownloadPlanOutcome::ready);
    ASSERT_TRUE(plan.config && plan.tiktokOptions);
    EXPECT_EQ(asked, manual ? 1 : 0);
    // The manual answer leaves SD off and so plans HD alone; the profile plans HD and SD.
    EXPECT_EQ(plan.config->selectedQualities.size(), manual ? 1 : 2);
    EXPECT_EQ(*plan.tiktokOptions, manual ? hdOnly : saved);
    // The dialog's answer replaces the profile as a whole. It names no save location, so the
    // profile's folder must not leak into the manual plan.
    EXPECT_EQ(plan.effectiveBasePath(), manual ? std::nullopt : std::optional<QString>(QStringLiteral("/media/TikTok")));
    if (manual) {
      // A dialog closed without an answer cancels the item, unlike the quality question above,
      // where no answer skips it.
      answer.reset();
      EXPECT_EQ(app::testing::awaitTask(planBatchDownloadDecision(deps, info, {}, 1, QPointer<QObject>(&screen))).outcome,
                BatchDownloadPlanOutcome::cancelled);
    }
  }
}

}  // namespace
}  // namespace app::intake
