// The home screen's acceptance of mixed batches and picked sources into durable executions, and
// the one-link auto start, over a real database file.

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/files/file_utils.h"
#include "features/executions/public/data/source_execution_repository.h"
#include "features/home/batch/batch_draft_session_controller.h"
#include "features/home/batch/hero_requests.h"
#include "features/home/batch/home_source_executions.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "l10n/app_localizations.h"
#include "batch_test_support.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace batchtest;
using app::testing::awaitTask;

// "…/single/<id>" is one video, anything else a list of three.
class ListAdapter final : public browse::SourceBrowseAdapter {
 public:
  // Accepts every hint, so the kind of a source is decided by the path of its link in probe() and
  // not by the classifier.
  bool supports(const browse::SourceInputHint&) const override { return true; }
  QString adapterName() const override { return QStringLiteral("list"); }
  // The request is taken by value: a coroutine keeps its parameters in its own frame, while a
  // reference could outlive the caller's object.
  QCoro::Task<core::Result<browse::SourceBrowseResult>> probe(browse::SourceBrowseRequest request) override {
    const QString input = request.hint.input;
    if (input.contains(QStringLiteral("/single/"))) {
      browse::SourceBrowseResult one;
      one.platform = core::VideoPlatform::youtube;
      one.kind = browse::SourceKind::singleMedia;
      one.rawInput = input;
      one.page.entries = {mediaEntry(input.section(QLatin1Char('/'), -1))};
      co_return core::Result<browse::SourceBrowseResult>::success(one);
    }
    co_return core::Result<browse::SourceBrowseResult>::success(playlistResult(input.section(QLatin1Char('/'), -1), 3));
  }
};

class HomeSourceExecutionsTest : public app::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(tempDir().filePath(QStringLiteral("x.db"))));
    // The repository is built on a reference to the database, which therefore has to outlive it;
    // TearDown keeps to that order.
    store_ = std::make_shared<executions::SourceExecutionRepository>(*db_);
    library_ = tempDir().filePath(QStringLiteral("Library"));
    ASSERT_TRUE(QDir().mkpath(library_));
    factory_ = std::make_shared<browse::SourceProbeCoordinatorFactory>(
        [](const QString& input) {
          // Each input is called a probeable collection, even the single videos. That way the
          // drafts depend on the probe's answer and not on how real links are classified.
          browse::SourceInputHint hint;
          hint.input = input;
          hint.inputKind = browse::SourceInputKind::collection;
          hint.isProbeable = true;
          return hint;
        },
        browse::SourceBrowseAdapters{std::make_shared<ListAdapter>()});
  }

  void TearDown() override {
    // Releases the repository before the database it refers to is closed. The null check covers a
    // SetUp that stopped before the database was made.
    store_.reset();
    if (db_) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
  }

  // Builds a new object for each call, while the results are recorded in the fixture. Counters and
  // messages therefore add up over several calls in one test. The temporary lives to the end of
  // the full expression, which is long enough because awaitTask finishes the task within it.
  HomeSourceExecutions home() {
    HomeSourceExecutionDependencies deps;
    deps.commands.repository = store_;
    // Records the id and runs nothing: these tests end where an execution is stored and woken,
    // before any download.
    deps.commands.runExecution = [this](QString id) -> QCoro::Task<void> {
      woken.append(id);
      co_return;
    };
    // The real check against the file system, so the folders used by accepted drafts have to exist
    // in the temp directory.
    deps.commands.canWriteToDirectory = &core::FileUtils::canWriteToDirectory;
    deps.destination.presetNeedsLibraryRoot = [this] { return libraryBrand; };
    deps.destination.ensureLibraryRootConfirmed = [this]() -> QCoro::Task<bool> {
      ++confirmations;
      co_return true;
    };
    deps.destination.libraryRoot = [this] { return library_; };
    deps.destination.downloadPath = [this] { return tempDir().path(); };
    // Reports that launch at login is off, which is the condition under which watching a live
    // stream brings up the prompt.
    deps.liveWatch.refreshLaunchAtLoginDisabled = []() -> QCoro::Task<bool> { co_return true; };
    deps.liveWatch.appName = [] { return QStringLiteral("Tarnu"); };
    deps.screen.showSuccess = [this](QString text) { toasts.append(QStringLiteral("ok:") + text); };
    deps.screen.showError = [this](QString text) { toasts.append(QStringLiteral("error:") + text); };
    deps.screen.showPrompt = [this](QString text, QString, std::function<void()>) {
      toasts.append(QStringLiteral("prompt:") + text);
    };
    deps.screen.clearUrlInput = [this] { ++cleared; };
    return HomeSourceExecutions(std::move(deps));
  }

  // A draft as the dialog leaves it: routed, probed, and each list resolved with its first `picked` items.
  std::shared_ptr<BatchDraftSessionController> draftOf(const QStringList& lines, int picked,
                                                       executions::SourceExecutionOrganizationRequest organization = {}) {
    // The classifier given here matches the one in the factory, so routing and probing agree that
    // each line is a source to be probed.
    auto controller = std::make_shared<BatchDraftSessionController>(factory_, BatchDraftRoutingService([](const QString& input) {
      browse::SourceInputHint hint;
      hint.input = input;
      hint.inputKind = browse::SourceInputKind::collection;
      hint.isProbeable = true;
      return hint;
    }));
    EXPECT_TRUE(controller->open(lines).isSuccess());
    EXPECT_TRUE(awaitTask(controller->probeAll()).isSuccess());
    for (const BatchDraftEntry& entry : controller->snapshot().entries) {
      const auto* source = std::get_if<BatchSourceEntry>(&entry);
      // A direct item has no list to pick from, and a source without a browse result has nothing
      // to resolve. Both stay as they are.
      if (!source || !source->browseResult) continue;
      EXPECT_TRUE(controller
                      ->resolveSourceSelection(source->id, *source->browseResult, pick(*source->browseResult, picked),
                                               QStringLiteral(R"({"maxResolution":720})"), organization,
                                               browse::SourceInputScope::defaultScope)
                      .isSuccess());
    }
    return controller;
  }

  // A failed query gives -1 and not 0, so a test that expects no sessions cannot pass because the
  // database could not be read.
  qint64 sessions() {
    auto found = awaitTask(db_->customSelect(QStringLiteral("SELECT COUNT(*) FROM playlist_execution_sessions"), {}));
    return found.isSuccess() ? found.dataOrThrow().rows.front().at(0).toInteger().value_or(-1) : -1;
  }

  std::shared_ptr<browse::SourceProbeCoordinatorFactory> factory_;
  std::unique_ptr<database::AppDatabase> db_;
  std::shared_ptr<executions::SourceExecutionRepository> store_;
  QString library_;
  bool libraryBrand = false;
  int confirmations = 0;
  int cleared = 0;
  QStringList woken;
  QStringList toasts;
};

TEST_F(HomeSourceExecutionsTest, AcceptsAMixedBatchAsOneExecutionPerGroupInOneStep) {
  auto controller = draftOf({QStringLiteral("https://a.test/single/aaaaaaaaaaa"), QStringLiteral("https://a.test/single/bbbbbbbbbbb"),
                             QStringLiteral("https://a.test/list/PL1")},
                            2);
  // The last field is false, so the path before it is not used as the destination: the draft is
  // accepted although "/ignored" is no folder of this test.
  MixedBatchDownloadSubmission submission{controller, {}, QStringLiteral("/ignored"), false};
  const auto result = awaitTask(home().acceptMixedBatchDraft(submission));
  EXPECT_TRUE(result.accepted);
  // The two single videos share one execution and the list gets its own: three lines, two
  // sessions, and each one is woken once.
  EXPECT_EQ(sessions(), 2);
  EXPECT_EQ(woken.size(), 2);
  // The preset does not ask for the library root, so the user is not asked to confirm it.
  EXPECT_EQ(confirmations, 0);
  // The field is cleared once for the whole batch, not once per execution.
  EXPECT_EQ(cleared, 1);
  // Two groups with four items: one from each single video and the two picked from the list.
  EXPECT_EQ(toasts, QStringList{QStringLiteral("ok:") + l10n::AppLocalizations::mixedBatchAddedItemsInGroups(2, 4)});
}

TEST_F(HomeSourceExecutionsTest, RefusalsKeepTheDraftAndWriteNothing) {
  // The organization asks for the folder "Trip", which belongs under the library root. That is
  // what makes the destination matter in both refusals below.
  auto controller = draftOf({QStringLiteral("https://a.test/list/PL1")}, 2, {std::nullopt, QStringLiteral("Trip"), std::nullopt});
  // The last field is true, so the user has chosen a folder of their own. A library folder cannot
  // be placed there, and the message says why instead of reporting a general failure.
  const auto custom = awaitTask(home().acceptMixedBatchDraft({controller, {}, tempDir().path(), true}));
  EXPECT_FALSE(custom.accepted);
  EXPECT_EQ(toasts.last(), QStringLiteral("error:") + l10n::AppLocalizations::mixedBatchLibraryFolderNeedsLibraryRoot());

  // The library folder went away after the dialog showed it.
  ASSERT_TRUE(QDir(library_).removeRecursively());
  // Submits the same controller again, which works only because the first refusal left the draft
  // open.
  const auto gone = awaitTask(home().acceptMixedBatchDraft({controller, {}, QString(), false}));
  EXPECT_FALSE(gone.accepted);
  EXPECT_EQ(toasts.last(), QStringLiteral("error:") + l10n::AppLocalizations::mixedBatchStartFailedDraftPreserved());
  EXPECT_TRUE(controller->isOpen());
  // The user's two picks survive both refusals, so they can change the destination and try again
  // without choosing anew.
  EXPECT_EQ(controller->snapshot().selectedItemCount, 2);
  // Neither attempt may leave a session behind, and waking one that was not stored would start
  // work without a record.
  EXPECT_EQ(sessions(), 0);
  EXPECT_TRUE(woken.isEmpty());
}

TEST_F(HomeSourceExecutionsTest, TheHeaderStartRunsAsAHeroExecution) {
  settings::ActivePresetState preset;
  preset.currentConfig.id = QStringLiteral("p1");
  // The submission is built from the link and the preset alone, without a probe, so it can be
  // accepted at once.
  auto submission = heroAutoStartSubmission(tempDir().path(), QStringLiteral("https://youtu.be/dQw4w9WgXcQ"), preset);
  ASSERT_TRUE(submission.has_value());
  // The second argument decides the kind of start. With false the execution gets a "hero-" id and
  // the link field is left alone; with true the same submission gets an ordinary id, the field is
  // cleared and a message tells of the new history entry.
  EXPECT_TRUE(awaitTask(home().acceptSourceBrowseExecution(*submission, false)));
  ASSERT_EQ(woken.size(), 1);
  EXPECT_TRUE(woken.front().startsWith(QStringLiteral("hero-")));
  EXPECT_EQ(cleared, 0);
  // Accepting the same submission again makes another execution: the first one does not block it
  // as a duplicate.
  EXPECT_TRUE(awaitTask(home().acceptSourceBrowseExecution(*submission, true)));
  ASSERT_EQ(woken.size(), 2);
  EXPECT_FALSE(woken.at(1).startsWith(QStringLiteral("hero-")));
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(toasts.last(), QStringLiteral("ok:") + l10n::AppLocalizations::mixedBatchAddedToHistory(1));

  // An upcoming stream watched while the app does not start at login asks to change that.
  auto live = *submission;
  // Works on a copy of the entries and builds a new selection from it, so the submission used
  // above keeps its own.
  auto entries = live.selection.entries();
  entries[0].liveStatus = QStringLiteral("is_upcoming");
  live.selection = browse::SourceExplicitSelection(entries);
  EXPECT_TRUE(awaitTask(home().acceptSourceBrowseExecution(live, true)));
  // The stream is accepted all the same. The prompt comes last, so it is the message the user is
  // left with.
  EXPECT_EQ(toasts.last(), QStringLiteral("prompt:") + l10n::AppLocalizations::liveWatchNeedsRunning(QStringLiteral("Tarnu")));
}

TEST(HeroAutoStartSubmission, OnlyOneMediaItemStartsAtOnce) {
  settings::ActivePresetState preset;
  preset.currentConfig.saveLocation = QStringLiteral("/srv/preset");
  // The spaces around the link are there on purpose: the submission must come out as if they had
  // been trimmed.
  const auto shortLink = heroAutoStartSubmission(QStringLiteral("/dl"), QStringLiteral(" https://youtu.be/dQw4w9WgXcQ "), preset);
  const auto watch = heroAutoStartSubmission(QStringLiteral("/dl"), QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3"), preset);
  ASSERT_TRUE(shortLink && watch);
  // The key stands for the video and not for the text of the link. The short form and the watch
  // link with "&t=3" therefore count as the same item, and both canonical links drop the extra
  // parameter.
  EXPECT_EQ(shortLink->selection.entries().front().key, watch->selection.entries().front().key);
  EXPECT_EQ(shortLink->result.canonicalSourceUrl, QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
  EXPECT_EQ(watch->result.canonicalSourceUrl, shortLink->result.canonicalSourceUrl);
  EXPECT_TRUE(shortLink->selection.entries().front().hasStableMediaIdentity);
  // A folder set in the preset wins over the general download path "/dl".
  EXPECT_EQ(shortLink->preset.saveLocation, QStringLiteral("/srv/preset"));
  EXPECT_EQ(shortLink->result.kind, browse::SourceKind::singleMedia);

  // A playlist, search words, a channel and a script link are not one media item. They give no
  // submission, so the caller has to take another road.
  for (const char* input : {"https://www.youtube.com/playlist?list=PLabc", "cat videos", "https://www.youtube.com/@someone",
                            "javascript:alert(1)"}) {
    EXPECT_FALSE(heroAutoStartSubmission(QStringLiteral("/dl"), QString::fromLatin1(input), preset)) << input;
  }
  // In manual mode the user picks the format, so even the link that was accepted above does not
  // start by itself.
  settings::ActivePresetState manual = preset;
  manual.useManualMode = true;
  EXPECT_FALSE(heroAutoStartSubmission(QStringLiteral("/dl"), QStringLiteral("https://youtu.be/dQw4w9WgXcQ"), manual));

  executions::TikTokDownloadOptions tiktok;
  tiktok.saveLocation = QStringLiteral("/srv/tiktok");
  // The TikTok options carry a folder of their own, and it wins over the preset's "/srv/preset":
  // both the preset and the options in the submission end up with "/srv/tiktok".
  const auto post = heroAutoStartSubmission(QStringLiteral("/dl"), QStringLiteral("https://www.tiktok.com/@a/video/7234567890123456789"),
                                            preset, tiktok);
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->preset.saveLocation, QStringLiteral("/srv/tiktok"));
  EXPECT_EQ(post->tiktokOptions.saveLocation, QStringLiteral("/srv/tiktok"));
  // This post is keyed by its link, as the "url:" prefix shows, and is therefore not marked as
  // having a stable identity, unlike the YouTube video above.
  EXPECT_TRUE(post->selection.entries().front().key.id.startsWith(QStringLiteral("url:")));
  EXPECT_FALSE(post->selection.entries().front().hasStableMediaIdentity);
}

}  // namespace
}  // namespace app::home
