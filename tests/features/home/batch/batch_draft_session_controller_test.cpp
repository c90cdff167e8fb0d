// The batch draft session: probes two at a time, stale answers after close, a newer probe or a
// removal, the YouTube fast path, playlist loading, selection and the frozen copy for acceptance.

#include "core/database/database_errors.h"
#include "features/downloads/records/video_preview.h"
#include "features/home/batch/batch_draft_session_controller.h"
#include "batch_test_support.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QObject>

#include <gtest/gtest.h>

#include <chrono>

namespace app::home {
namespace {

using namespace batchtest;
using app::testing::awaitTask;
using app::testing::runUntil;
using namespace std::chrono_literals;

// Answers by input: "fail" fails, "single" is one video, anything else a playlist of three. Held
// probes wait until the test releases them, in the order they started.
class HeldAdapter final : public browse::SourceBrowseAdapter {
 public:
  // Refusing by input text lets a single link in a batch end as unsupported while its neighbours
  // are probed.
  bool supports(const browse::SourceInputHint& hint) const override { return !hint.input.contains(QStringLiteral("unsupported")); }
  QString adapterName() const override { return QStringLiteral("held"); }

  // The request is taken by value so that it stays alive in the coroutine while the probe is held.
  QCoro::Task<core::Result<browse::SourceBrowseResult>> probe(browse::SourceBrowseRequest request) override {
    using R = core::Result<browse::SourceBrowseResult>;
    // Tickets count from zero and a held probe goes on once releasedUpTo exceeds its ticket: a
    // value of 2 lets tickets 0 and 1 finish and keeps ticket 2 waiting.
    const int ticket = started++;
    ++inFlight;
    maxInFlight = std::max(maxInFlight, inFlight);
    while (hold && releasedUpTo <= ticket) co_await QCoro::sleepFor(2ms);
    // Lowered after the wait, so inFlight tells a test how many probes are being held at that
    // moment.
    --inFlight;
    const QString input = request.hint.input;
    // Matching is by substring and in this order, so a link containing both words would fail.
    if (input.contains(QStringLiteral("fail"))) {
      co_return R::failure(browse::SourceBrowseException(browse::SourceBrowseFailureKind::sourceUnavailable,
                                                          QStringLiteral("gone")));
    }
    if (input.contains(QStringLiteral("single"))) {
      browse::SourceBrowseResult one;
      one.platform = core::VideoPlatform::youtube;
      one.kind = browse::SourceKind::singleMedia;
      one.rawInput = input;
      one.title = QStringLiteral("One");
      one.page.entries = {mediaEntry(QStringLiteral("single00001"))};
      co_return R::success(one);
    }
    // The ticket becomes part of the playlist id, which lets a test tell whose answer the session
    // kept.
    co_return R::success(playlistResult(QStringLiteral("PL") + QString::number(ticket), 3));
  }

  // Lets one more ticket through; the held probe notices at its next short sleep.
  void releaseNext() { ++releasedUpTo; }

  // Off by default, so a probe then runs to its end without suspending. Turn it on before the
  // probes start, or there is nothing to hold.
  bool hold = false;
  int started = 0;
  int inFlight = 0;
  // High-water mark of probes running together. It is not reset between sessions.
  int maxInFlight = 0;
  int releasedUpTo = 0;
};

// Puts a real session controller on top of the held adapter, with hints that mark any input as
// probeable, so that the adapter's answer decides the outcome.
class BatchDraftSessionControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test and the factory share this one adapter, so changing its fields acts on probes that
    // are already waiting.
    adapter_ = std::make_shared<HeldAdapter>();
    factory_ = std::make_shared<browse::SourceProbeCoordinatorFactory>(
        [](const QString& input) {
          browse::SourceInputHint hint;
          hint.input = input;
          hint.inputKind = browse::SourceInputKind::collection;
          hint.sourceKind = browse::SourceKind::fixedCollection;
          hint.platform = core::VideoPlatform::youtube;
          hint.isProbeable = true;
          return hint;
        },
        browse::SourceBrowseAdapters{adapter_});
    controller_ = std::make_unique<BatchDraftSessionController>(factory_, routing());
  }

  // Returns a router that treats any line as a probeable collection. Entries therefore start out
  // as sources and become direct media only through what a probe or the fast path finds.
  static BatchDraftRoutingService routing() {
    return BatchDraftRoutingService([](const QString& input) {
      browse::SourceInputHint hint;
      hint.input = input;
      hint.inputKind = browse::SourceInputKind::collection;
      hint.isProbeable = true;
      return hint;
    });
  }

  // Opens a session and returns its first snapshot. On failure it records the error and gives back
  // an empty snapshot, so the caller goes on. Entry ids start at "batch-entry-1" again when a
  // session is reopened.
  BatchDraftSessionSnapshot open(const QStringList& lines) {
    auto opened = controller_->open(lines);
    EXPECT_TRUE(opened.isSuccess());
    return opened.isSuccess() ? opened.dataOrThrow() : BatchDraftSessionSnapshot{};
  }

  // Releases held probes one by one until the task is done.
  template <typename T>
  T drain(QCoro::Task<T> task) {
    bool done = false;
    std::optional<T> value;
    // The lambda captures nothing and takes its state as parameters, because the lambda object
    // itself is gone after this statement while its coroutine still runs. The referenced locals
    // live until the wrapper has been awaited below.
    auto wrapper = [](QCoro::Task<T> inner, bool& finished, std::optional<T>& out) -> QCoro::Task<void> {
      out = co_await std::move(inner);
      finished = true;
    }(std::move(task), done, value);
    while (!done) {
      // Waits for a probe that has started but is not released, so tickets are not released ahead
      // of time. With two started and none released, two rounds free them, and the third waits
      // until another probe starts.
      if (!runUntil([&] { return done || adapter_->started > adapter_->releasedUpTo; }, 60s)) {
        ADD_FAILURE() << "no probe came to wait";
        break;
      }
      if (!done) adapter_->releaseNext();
    }
    // The wrapper has to finish before this function returns, since it writes to the locals done
    // and value.
    awaitTask(std::move(wrapper));
    return std::move(*value);
  }

  // A missing id yields a default state rather than an error, so use contains on the states to
  // prove that an entry is gone.
  BatchDraftEntryStatus status(const BatchDraftSessionSnapshot& snapshot, const QString& id) {
    return snapshot.states.value(id).status;
  }

  std::shared_ptr<HeldAdapter> adapter_;
  std::shared_ptr<browse::SourceProbeCoordinatorFactory> factory_;
  std::unique_ptr<BatchDraftSessionController> controller_;
};

// Mixes one link for each kind of outcome and checks that a failed or unsupported entry does not
// fail the run.
TEST_F(BatchDraftSessionControllerTest, ProbesTwoAtATimeAndReportsEveryEntry) {
  open({QStringLiteral("https://a.test/single"), QStringLiteral("https://a.test/list"), QStringLiteral("https://a.test/fail"),
        QStringLiteral("https://a.test/unsupported"), QStringLiteral("https://a.test/list2")});
  // Without holding, a probe would start and end in one go and the high-water mark would stay at
  // 1, proving nothing about the limit of two.
  adapter_->hold = true;
  int progress = 0;
  const auto probed = drain(controller_->probeAll([&](const BatchDraftSessionSnapshot&) { ++progress; }));
  ASSERT_TRUE(probed.isSuccess()) << probed.toString().toStdString();
  EXPECT_EQ(adapter_->maxInFlight, 2);
  // Progress is reported once per entry, and the failed and unsupported ones count as well.
  EXPECT_EQ(progress, 5);
  const auto& snapshot = probed.dataOrThrow();
  EXPECT_EQ(status(snapshot, QStringLiteral("batch-entry-1")), BatchDraftEntryStatus::directReady);
  EXPECT_EQ(status(snapshot, QStringLiteral("batch-entry-2")), BatchDraftEntryStatus::requiresSelection);
  EXPECT_EQ(status(snapshot, QStringLiteral("batch-entry-3")), BatchDraftEntryStatus::failed);
  EXPECT_TRUE(snapshot.states.value(QStringLiteral("batch-entry-3")).error);
  EXPECT_EQ(status(snapshot, QStringLiteral("batch-entry-4")), BatchDraftEntryStatus::unsupported);
  // The single video counts by itself, while the two playlists add nothing until items are picked.
  // That one item is enough to allow acceptance.
  EXPECT_EQ(snapshot.selectedItemCount, 1);
  EXPECT_TRUE(snapshot.canAccept);
  // The one-video answer has turned the source entry into a direct one; std::get would throw if it
  // were still a source.
  const auto& direct = std::get<BatchDirectMediaEntry>(snapshot.entries.front());
  EXPECT_EQ(direct.canonicalMediaId, QStringLiteral("single00001"));
  // Finished entries are not probed again.
  const int before = adapter_->started;
  // Of the five entries none may start another probe, neither the failed one nor the playlists
  // still waiting for a selection.
  EXPECT_TRUE(awaitTask(controller_->probeAll()).isSuccess());
  EXPECT_EQ(adapter_->started, before);
}

// Closes, supersedes and removes while probes are held, then releases them and checks that the
// session shows nothing of the outdated answers.
TEST_F(BatchDraftSessionControllerTest, LateAnswersAfterCloseRemovalOrANewerProbeLeaveNoTrace) {
  // Three links against a limit of two leave one queued, which must not start once the session is
  // closed.
  open({QStringLiteral("https://a.test/l1"), QStringLiteral("https://a.test/l2"), QStringLiteral("https://a.test/l3")});
  adapter_->hold = true;
  bool done = false;
  core::Result<BatchDraftSessionSnapshot> result = core::Result<BatchDraftSessionSnapshot>::success({});
  // Starts the run without waiting for it, so that the test can act while probes are pending. The
  // controller and both outputs are passed by reference and must outlive the coroutine.
  auto all = [](BatchDraftSessionController& c, bool& finished, core::Result<BatchDraftSessionSnapshot>& out) -> QCoro::Task<void> {
    out = co_await c.probeAll();
    finished = true;
  }(*controller_, done, result);
  // Both probes must be waiting before the close; otherwise the answers would not be late.
  ASSERT_TRUE(runUntil([&] { return adapter_->inFlight == 2; }, 60s));
  controller_->close();
  // Any ticket below 100 may now finish, so a third probe would not be stuck if it started; the
  // count of two shows that it did not.
  adapter_->releasedUpTo = 100;
  awaitTask(std::move(all));
  // Closing is not an error for the pending run: it succeeds with an empty snapshot.
  ASSERT_TRUE(result.isSuccess());
  EXPECT_TRUE(result.dataOrThrow().entries.isEmpty());
  EXPECT_EQ(adapter_->started, 2);
  EXPECT_FALSE(controller_->isOpen());

  // A newer probe of the same entry wins; a removed entry's answer is dropped.
  open({QStringLiteral("https://a.test/l1"), QStringLiteral("https://a.test/l2")});
  // Brings the release mark back from 100 to the 2 probes started so far. Left at 100, the next
  // probes, from ticket 2 on, would run straight through and nothing could overlap.
  adapter_->releasedUpTo = adapter_->started;
  // These take tickets 2, 3 and 4, with the first two aimed at the same entry.
  auto first = controller_->probeEntry(QStringLiteral("batch-entry-1"));
  auto second = controller_->probeEntry(QStringLiteral("batch-entry-1"));
  auto removed = controller_->probeEntry(QStringLiteral("batch-entry-2"));
  // Three in flight shows that single-entry probes are not bound by the limit of two that probeAll
  // keeps.
  ASSERT_TRUE(runUntil([&] { return adapter_->inFlight == 3; }, 60s));
  EXPECT_EQ(controller_->remove(QStringLiteral("batch-entry-2")).dataOrThrow(), true);
  adapter_->releasedUpTo = 1000;
  // The caller whose entry was removed still gets a success, holding the current session without
  // that entry.
  const auto late = awaitTask(std::move(removed));
  ASSERT_TRUE(late.isSuccess());
  EXPECT_EQ(late.dataOrThrow().entries.size(), 1);
  EXPECT_FALSE(late.dataOrThrow().states.contains(QStringLiteral("batch-entry-2")));
  // The superseded probe also ends in success; its playlist is simply not stored.
  EXPECT_TRUE(awaitTask(std::move(first)).isSuccess());
  const auto latest = awaitTask(std::move(second));
  ASSERT_TRUE(latest.isSuccess());
  const auto& source = std::get<BatchSourceEntry>(latest.dataOrThrow().entries.front());
  // The second probe's playlist (ticket numbers count every probe started).
  EXPECT_EQ(source.browseResult->canonicalSourceId, QStringLiteral("PL") + QString::number(adapter_->started - 2));
  EXPECT_EQ(status(latest.dataOrThrow(), QStringLiteral("batch-entry-1")), BatchDraftEntryStatus::requiresSelection);
}

// Walks one playlist from probe to plan, trying the refused calls along the way and checking that
// they leave the session as it was.
TEST_F(BatchDraftSessionControllerTest, SelectionRulesAndTheFrozenCopy) {
  open({QStringLiteral("https://a.test/list")});
  ASSERT_TRUE(awaitTask(controller_->probeAll()).isSuccess());
  // One line repeats an open entry and one is new, so the session grows by one.
  const auto added = controller_->addInputs({QStringLiteral("https://a.test/list"), QStringLiteral("https://a.test/other")});
  ASSERT_TRUE(added.isSuccess());
  EXPECT_EQ(added.dataOrThrow().duplicateCount, 1);
  EXPECT_TRUE(added.dataOrThrow().isDirty);
  // The duplicate used up number 2 without becoming an entry, so ids need not match positions in
  // the list.
  EXPECT_EQ(batchEntryId(added.dataOrThrow().entries.at(1)), QStringLiteral("batch-entry-3"));
  // Blank input is a failure rather than an empty addition, and the two entries stay.
  EXPECT_TRUE(controller_->addInputs({QStringLiteral(" ")}).isFailure());
  EXPECT_EQ(controller_->snapshot().entries.size(), 2);

  const QString id = QStringLiteral("batch-entry-1");
  // Taken as a copy, so the browse result stays usable while the session changes underneath.
  const BatchSourceEntry source = std::get<BatchSourceEntry>(controller_->snapshot().entries.front());
  const auto selection = pick(*source.browseResult, 2);
  // A preset for a media key that is not among the two picked items.
  SourceItemPresets stray{{browse::SourceSelectionKey{core::VideoPlatform::youtube, QStringLiteral("zzz")}, QStringLiteral("{}")}};
  const auto refused = controller_->resolveSourceSelection(id, *source.browseResult, selection, QStringLiteral("{}"), {},
                                                           browse::SourceInputScope::defaultScope, stray);
  ASSERT_TRUE(refused.isFailure());
  EXPECT_EQ(refused.exceptionOrNull()->toString(),
            QStringLiteral("Invalid argument (requestedPresetByItem): Only selected media may carry an item preset."));
  // The refusal changes nothing: the entry still waits for its selection.
  EXPECT_EQ(status(controller_->snapshot(), id), BatchDraftEntryStatus::requiresSelection);
  // An empty selection cannot resolve a source. Just the end of the text is compared, as the code
  // and entry id stand there.
  EXPECT_TRUE(controller_->resolveSourceSelection(id, *source.browseResult, {}, QStringLiteral("{}"), {},
                                                  browse::SourceInputScope::defaultScope)
                  .exceptionOrNull()
                  ->toString()
                  .endsWith(QStringLiteral("batch_source_child_selection_empty:batch-entry-1")));
  ASSERT_TRUE(controller_->resolveSourceSelection(id, *source.browseResult, selection, QStringLiteral("{}"), {},
                                                  browse::SourceInputScope::defaultScope)
                  .isSuccess());
  EXPECT_EQ(status(controller_->snapshot(), id), BatchDraftEntryStatus::selected);
  EXPECT_EQ(controller_->snapshot().selectedItemCount, 2);
  // Probing again could replace the list the selection was made from, so the picks must be cleared
  // first.
  EXPECT_EQ(awaitTask(controller_->probeEntry(id)).exceptionOrNull()->toString(),
            QStringLiteral("Bad state: batch_source_selection_must_be_cleared:batch-entry-1"));
  // This entry was added after the probe run and has no selection, so there is nothing yet to
  // organize.
  EXPECT_EQ(controller_->updateSourceOrganization(QStringLiteral("batch-entry-3"), {}).exceptionOrNull()->toString(),
            QStringLiteral("Bad state: batch_source_entry_not_resolved:batch-entry-3"));
  ASSERT_TRUE(controller_->updateSourceOrganization(id, {QStringLiteral("/srv"), QStringLiteral("Trip"), std::nullopt}).isSuccess());

  // The copy must match the live entries and states exactly, but it starts out as not dirty.
  auto copy = controller_->captureForAcceptance();
  ASSERT_TRUE(copy.isSuccess());
  const auto frozen = copy.dataOrThrow()->snapshot();
  EXPECT_FALSE(frozen.isDirty);
  EXPECT_TRUE(frozen.states == controller_->snapshot().states);
  EXPECT_TRUE(frozen.entries == controller_->snapshot().entries);
  // The identity map names the selected source alone. The unprobed third entry neither needs an
  // identity nor blocks the plan, because another entry can be accepted.
  const auto plan = copy.dataOrThrow()->buildAcceptancePlan(
      QStringLiteral("b"), QStringLiteral("{}"), {}, {{id, {QStringLiteral("e1"), QStringLiteral("s1")}}}, QStringLiteral("Batch"));
  ASSERT_TRUE(plan.isSuccess()) << plan.toString().toStdString();
  // The organization set on the entry after its selection has to reach the acceptance.
  EXPECT_EQ(plan.dataOrThrow().acceptances.front().organization.requestedCollectionName, QStringLiteral("Trip"));

  // Once closed, the session refuses changes until it is opened again.
  controller_->close();
  EXPECT_EQ(controller_->addInputs({QStringLiteral("x")}).exceptionOrNull()->toString(),
            QStringLiteral("Bad state: Batch Draft session has not been opened."));
}

// Checks that YouTube links are prepared from one preview fetch each and that the adapter is left
// for other links and for loading a playlist later.
TEST_F(BatchDraftSessionControllerTest, YouTubeLinksTakeTheFastPath) {
  int fetches = 0;
  // The fetch is replaced by a counter with fixed answers. Of the two base addresses, the first
  // ends up in the rebuilt watch link and the second in the thumbnail link.
  const YouTubeBatchPreview preview(
      [&](QString url) -> QCoro::Task<core::Result<downloads::VideoPreview>> {
        ++fetches;
        downloads::VideoPreview made;
        made.rawUrl = url;
        made.title = QStringLiteral("Fetched");
        made.uploader = QStringLiteral("Someone");
        co_return core::Result<downloads::VideoPreview>::success(made);
      },
      QStringLiteral("http://127.0.0.1:1"), QStringLiteral("http://127.0.0.1:2"));
  // Replaces the fixture's controller but keeps its factory, so the adapter still counts the
  // probes that bypass the fast path. The preview is captured by reference and must outlive the
  // probes.
  controller_ = std::make_unique<BatchDraftSessionController>(
      factory_, routing(), [&preview](BatchDraftEntry entry) { return preview.prepare(std::move(entry)); });
  // A video inside a playlist, a short link whose list id contains a dot, and a link that is not
  // YouTube.
  open({QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLabc_-1&index=3"),
        QStringLiteral("https://youtu.be/aaaaaaaaaaa?list=PL.bad"), QStringLiteral("https://a.test/list")});
  const auto probed = awaitTask(controller_->probeAll());
  ASSERT_TRUE(probed.isSuccess());
  // Two fetches against one adapter probe: the two YouTube links did not reach the adapter.
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(adapter_->started, 1);
  const auto& entries = probed.dataOrThrow().entries;
  const auto& inList = std::get<BatchSourceEntry>(entries.at(0));
  // The playlist is known but its items are not loaded, which is what the later load call clears.
  EXPECT_TRUE(inList.needsPlaylistLoad);
  // The anchor keeps the video and its index from the link, here position 3.
  EXPECT_EQ(inList.hint.anchor, (browse::SourceAnchor{QStringLiteral("dQw4w9WgXcQ"), 3}));
  EXPECT_EQ(inList.browseResult->rawInput, QStringLiteral("http://127.0.0.1:1/watch?v=dQw4w9WgXcQ&list=PLabc_-1&index=3"));
  EXPECT_EQ(inList.directMedia->title, QStringLiteral("Fetched"));
  EXPECT_EQ(inList.directMedia->thumbnail, QStringLiteral("http://127.0.0.1:2/vi/dQw4w9WgXcQ/hqdefault.jpg"));
  // The list id with a dot is not taken as a playlist, so this link becomes plain direct media.
  const auto& plain = std::get<BatchDirectMediaEntry>(entries.at(1));
  EXPECT_EQ(plain.canonicalMediaId, QStringLiteral("aaaaaaaaaaa"));
  // The video in a playlist counts as that one video until other items are picked.
  EXPECT_EQ(probed.dataOrThrow().selectedItemCount, 2);
  EXPECT_EQ(status(probed.dataOrThrow(), QStringLiteral("batch-entry-1")), BatchDraftEntryStatus::requiresSelection);

  // Now the adapter is asked and its three items replace the preview's list. The entry's own video
  // has to survive the load, so it stays available beside the items.
  const auto loaded = awaitTask(controller_->loadPlaylistForSelection(QStringLiteral("batch-entry-1")));
  ASSERT_TRUE(loaded.isSuccess()) << loaded.toString().toStdString();
  EXPECT_FALSE(loaded.dataOrThrow().needsPlaylistLoad);
  EXPECT_EQ(loaded.dataOrThrow().browseResult->page.entries.size(), 3);
  EXPECT_TRUE(loaded.dataOrThrow().directMedia.has_value());
}

// Covers the short, shorts and watch forms. The query name is matched regardless of case, as "V="
// shows. No id is found for a link with just a list, an unknown path, a ten-character id or
// another host, even if the rest looks right.
TEST(YouTubeBatchPreview, FindsTheVideoIdOfEachLinkForm) {
  const QList<std::pair<const char*, std::optional<QString>>> cases{
      {"https://youtu.be/dQw4w9WgXcQ", QStringLiteral("dQw4w9WgXcQ")},
      {"https://www.youtube.com/shorts/dQw4w9WgXcQ", QStringLiteral("dQw4w9WgXcQ")},
      {"https://m.youtube.com/watch?V=dQw4w9WgXcQ", QStringLiteral("dQw4w9WgXcQ")},
      {"https://www.youtube.com/watch?list=PL1", std::nullopt},
      {"https://www.youtube.com/a/b/dQw4w9WgXcQ", std::nullopt},
      {"https://youtu.be/dQw4w9WgXc", std::nullopt},
      {"https://vimeo.com/watch?v=dQw4w9WgXcQ", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(YouTubeBatchPreview::videoIdForUrl(QString::fromLatin1(url)), expected) << url;
  }
}

}  // namespace
}  // namespace app::home

