// The source download dialog's decisions over a real browse session on a scripted source: the
// selection across pages, child sources and clears, the titles, the failures, the options and
// the submission.

#include "features/home/source_dialog/source_dialog_controller.h"

#include "core/errors/result.h"
#include "features/browse/data/source_browse_adapters.h"
#include "features/browse/public/domain/source_probe_coordinator.h"
#include "features/intake/public/domain/url_classifier_service.h"
#include "features/home/source_dialog/source_dialog_labels.h"
#include "features/home/source_dialog/source_picker_routing.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QWidget>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace app::home {
namespace {

using app::testing::awaitTask;
using browse::SourceBrowseEntry;
using browse::SourceBrowseException;
using browse::SourceBrowseFailureKind;
using browse::SourceBrowseResult;
using browse::SourceInputScope;
using browse::SourceKind;
using browse::SourcePickerMode;
using browse::SourcePickerSurface;
using browse::SourceSelectionKey;
using l10n::AppLocalizations;

// 45 search results ("id1".."id45"); the second is the playlist "PLchild" of 3 results of its own.
struct ScriptedSource {
  // Counts the calls that reach the source. Tests compare it before and after a step to tell
  // whether that step asked the source for anything.
  int calls = 0;
  // Positions are 1-based and both ends are included. The loop stops at the last row that exists,
  // so a range past the end gives fewer rows or an empty list, not an error: 41 to 60 gives the
  // five rows id41 to id45. A url containing "PLchild", as the playlist row's own url does, is
  // answered with that playlist's three rows.
  QList<browse::YouTubeSearchResult> range(const QString& url, int start, int end) {
    ++calls;
    const bool child = url.contains(u"PLchild");
    QList<browse::YouTubeSearchResult> out;
    for (int position = start; position <= end && position <= (child ? 3 : 45); ++position) {
      browse::YouTubeSearchResult result;
      result.id = (child ? QStringLiteral("child") : QStringLiteral("id")) + QString::number(position);
      result.title = result.id;
      result.url = QStringLiteral("https://www.youtube.com/watch?v=") + result.id;
      result.durationSeconds = 30;
      // Row 2 is first filled like a plain video and then turned into a collection. Its title
      // stays "id2" because the title was set before the id changed, and it loses its duration.
      // The child's own second row is left a video, so the nesting ends at one level.
      if (!child && position == 2) {
        result.id = QStringLiteral("PLchild");
        result.url = QStringLiteral("https://www.youtube.com/playlist?list=PLchild");
        result.durationSeconds.reset();
      }
      out.append(result);
    }
    return out;
  }
};

// Serves as the factory's classifier: it takes whatever text it gets as a probeable YouTube search
// for that same text, so "cats" needs no real classification.
browse::SourceInputHint searchHint(const QString& input) {
  browse::SourceInputHint hint;
  hint.input = input;
  hint.inputKind = browse::SourceInputKind::search;
  hint.sourceKind = browse::SourceKind::search;
  hint.platform = core::VideoPlatform::youtube;
  hint.isProbeable = true;
  hint.searchQuery = input;
  return hint;
}

// Every probe fails with the given value.
class FailingAdapter final : public browse::SourceBrowseAdapter {
 public:
  // The adapter keeps the error for its lifetime and hands out the same one on each probe, so a
  // retry through it fails in the same way.
  explicit FailingAdapter(core::ExceptionPtr error) : error_(std::move(error)) {}
  // Accepts every hint, so the kind of input cannot keep a case from reaching the failing probe.
  bool supports(const browse::SourceInputHint&) const override { return true; }
  QString adapterName() const override { return QStringLiteral("failing"); }
  // The failure travels as a value in the Result. Nothing is thrown, so the code under test meets
  // it on the same path as a reported probe error.
  QCoro::Task<core::Result<SourceBrowseResult>> probe(browse::SourceBrowseRequest) override {
    co_return core::Result<SourceBrowseResult>::failure(error_);
  }

 private:
  core::ExceptionPtr error_;
};

// Owns what one dialog needs. The controller is declared last and so is destroyed first, while the
// factory, the list and the flag that its callbacks reach through `this` still exist. Because
// those callbacks hold `this`, the fixture must stay where it was built and not be moved.
struct DialogFixture {
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  std::shared_ptr<const browse::SourceProbeCoordinatorFactory> factory;
  QList<SourceBrowseDownloadSubmission> submitted;
  // What the submit callback returns. It is read at the time of each submission, so a test can
  // refuse one and accept the next on the same controller.
  bool answer = true;
  std::unique_ptr<SourceDialogController> controller;

  DialogFixture() {
    // The adapter's callback captures this shared pointer by value instead of the fixture, so the
    // scripted source lives as long as the adapter does.
    std::shared_ptr<ScriptedSource> shared = source;
    auto adapter = std::make_shared<browse::LegacyYouTubeSearchBrowseAdapter>(
        [shared](QString url, int start, int end,
                 std::optional<QString>) -> QCoro::Task<core::Result<QList<browse::YouTubeSearchResult>>> {
          // The range is computed without suspending. The url is a by-value parameter and so
          // belongs to the coroutine's frame, while `shared` belongs to the lambda object, which
          // must outlive the task.
          co_return core::Result<QList<browse::YouTubeSearchResult>>::success(shared->range(url, start, end));
        });
    factory = std::make_shared<browse::SourceProbeCoordinatorFactory>(searchHint, browse::SourceBrowseAdapters{adapter});
  }

  // Builds a fresh set of callbacks on each call. The probe callback reads `factory` when it is
  // invoked, not here, so a test may put another factory into the fixture before it opens the
  // dialog.
  SourceDialogServices services() {
    SourceDialogServices services;
    services.probeCoordinatorFactory = [this]() -> QCoro::Task<core::Result<SourceDialogServices::Factory>> {
      co_return core::Result<SourceDialogServices::Factory>::success(factory);
    };
    // Only the id is set. Whatever else a test finds in the preset comes from its defaults or from
    // the request, such as a TikTok profile's save location.
    services.workingPreset = [] {
      settings::FormatPresetExtended preset;
      preset.id = QStringLiteral("p1");
      return preset;
    };
    return services;
  }

  // Builds the controller and waits for its start to finish, so the caller gets a dialog that has
  // already loaded or failed. The submit callback is always replaced, so one set by a test in its
  // request is lost. A second call on the same fixture destroys the earlier controller and leaves
  // references to it dangling.
  SourceDialogController& open(SourceDialogRequest request = {}) {
    if (request.input.isEmpty()) request.input = QStringLiteral("cats");
    request.onSubmit = [this](SourceBrowseDownloadSubmission submission) -> QCoro::Task<bool> {
      // The submission is recorded before the answer is given, so refused ones are in the list
      // too: one refusal and one success leave two entries.
      submitted.append(std::move(submission));
      co_return answer;
    };
    controller = std::make_unique<SourceDialogController>(std::move(request), services());
    awaitTask(controller->start());
    return *controller;
  }

  // Takes a 0-based position on the page now shown, whereas an entry's own `index` counts from 1
  // across the whole source: on page 2, row(0) has index 21. There must be a loaded page. Tests
  // copy a row they need after changing pages.
  const SourceBrowseEntry& row(int index) const { return controller->page()->entries.at(index); }
  // Counts the root's picks together with those saved from children: two root picks and three
  // saved child picks give 5.
  int combined() const { return int(controller->selection().combined().entries().size()); }
};

TEST(SourceDialogControllerTest, SelectionTravelsAcrossPagesChildrenAndTheReviewList) {
  DialogFixture f;
  SourceDialogController& c = f.open();
  // The presentation is built once and asked again after each change, so its answers must follow
  // the controller's current state and not the state at construction.
  const SourceDialogPresentation v(c);
  // An assertion and not an expectation, because the rows read below need a loaded page.
  ASSERT_EQ(v.body(), SourceDialogBody::ready);
  EXPECT_EQ(v.title(), AppLocalizations::sourcePickerTitleDownloadSearchResults());
  // The empty name fields take the source's title.
  EXPECT_EQ(c.options().folderName(), QStringLiteral("cats"));
  EXPECT_TRUE(v.showsSingleEntryDownload());
  EXPECT_FALSE(v.closeNeedsConfirmation());

  // Copied while page 1 is shown. Both entries are used later, when other pages or a child are on
  // screen.
  const SourceBrowseEntry first = f.row(0);
  const SourceBrowseEntry playlist = f.row(1);
  c.selection().setSelected(first, true);
  c.selection().setSelected(f.row(2), true);
  c.selection().setSelected(playlist, true);  // a collection row cannot be picked: refused, nothing breaks
  EXPECT_EQ(f.combined(), 2);
  EXPECT_FALSE(v.showsSingleEntryDownload());
  awaitTask(c.loadPage(2));
  // Index 21 as the first row of page 2 means that a page holds 20 rows, so the 45 results make
  // pages of 20, 20 and 5.
  ASSERT_EQ(f.row(0).index, 21);
  // Two picks from page 1 and this one make 3, so changing pages did not drop the earlier ones.
  c.selection().setSelected(f.row(0), true);
  EXPECT_EQ(f.combined(), 3);
  EXPECT_EQ(v.primaryButtonLabel(), AppLocalizations::sourcePickerDownloadSelectedCount(3));
  EXPECT_TRUE(v.closeNeedsConfirmation());

  c.selection().setReviewing(true);
  // The entry is removed by its key while page 2 is shown, so the removal cannot depend on the row
  // being on screen. The picks left are id3 and id21.
  c.selection().remove(SourceSelectionKey::of(first));
  EXPECT_EQ(f.combined(), 2);
  awaitTask(c.switchScope(browse::SourceInputScope::defaultScope));  // the same tab: nothing
  // Page 1 has to be loaded again for two reasons: to see that the removed row is not ticked
  // there, and because the playlist's row must be on the shown page for the child to open below.
  awaitTask(c.loadPage(1));
  EXPECT_FALSE(v.isSelected(first));

  // A child's picks are dropped by the back arrow and kept by the primary button.
  struct Step {
    // True leaves the child as the primary button does, false as the back arrow does.
    bool save;
    int rootCountAfter;
  };
  // The discarding pass has to come first. It leaves the root at 2 and saves nothing, so the
  // second pass also opens an empty child; its three picks then make 2 + 3 = 5. In the other order
  // the second opening would show three saved picks, and the check for zero would fail.
  for (const Step step : {Step{false, 2}, Step{true, 5}}) {
    awaitTask(c.openChild(playlist));
    ASSERT_TRUE(c.isChild());
    EXPECT_EQ(v.title(), AppLocalizations::sourcePickerTitleSelectMedia());
    EXPECT_EQ(v.backTooltip(), AppLocalizations::sourcePickerBackToSearch());
    // Inside a child only the child's own picks are counted: 0 here, although the root still holds
    // 2. For the same reason the button below offers to add 3 and not 5.
    EXPECT_EQ(v.countedSelection().entries().size(), 0);
    c.selection().setCurrentPageSelected(true);
    EXPECT_EQ(v.primaryButtonLabel(), AppLocalizations::sourcePickerAddItems(3));
    c.backFromChild(step.save);
    EXPECT_FALSE(c.isChild());
    EXPECT_EQ(f.combined(), step.rootCountAfter);
  }
  // Reopened, the child shows its saved picks; emptied and left with the primary button, its
  // saved selection goes.
  awaitTask(c.openChild(playlist));
  EXPECT_EQ(v.countedSelection().entries().size(), 3);
  // Unticking the page changes only the open child. The saved picks are still there, which is why
  // the primary button stays enabled with nothing ticked: pressing it is how the saved selection
  // gets removed.
  c.selection().setCurrentPageSelected(false);
  EXPECT_TRUE(v.canRemoveSavedChildSelection());
  EXPECT_EQ(v.primaryButtonLabel(), AppLocalizations::sourcePickerRemovePlaylistSelection());
  EXPECT_TRUE(v.primaryButtonEnabled());
  // Saving an empty child takes its three picks out of the total, 5 back to 2, and drops its entry
  // instead of keeping an empty one.
  c.backFromChild(true);
  EXPECT_EQ(f.combined(), 2);
  EXPECT_TRUE(c.selection().savedChildren().empty());
}

TEST(SourceDialogControllerTest, ClearAllAndUndoCoverTheRootAndEveryChild) {
  DialogFixture f;
  SourceDialogController& c = f.open();
  const SourceDialogPresentation v(c);
  const SourceBrowseEntry playlist = f.row(1);
  c.selection().setSelected(f.row(0), true);
  awaitTask(c.openChild(playlist));
  c.selection().setCurrentPageSelected(true);
  c.backFromChild(true);
  // One root pick and the child's three. The clear and the undo below have to act on both parts,
  // or the count would stop at 1 or 3.
  ASSERT_EQ(f.combined(), 4);

  c.selection().clearAll();
  EXPECT_EQ(f.combined(), 0);
  EXPECT_TRUE(c.selection().hasUndo());
  c.selection().undoClear();
  EXPECT_EQ(f.combined(), 4);
  // An undo can be used once: after it has restored the picks there is nothing left to undo.
  EXPECT_FALSE(c.selection().hasUndo());
  EXPECT_TRUE(v.isSelected(f.row(0)));

  // A box checked between the clear and the undo drops the undo.
  c.selection().clearAll();
  c.selection().setSelected(f.row(2), true);
  EXPECT_FALSE(c.selection().hasUndo());
  // With the undo gone this call changes nothing. The count of 1 is the row ticked since the
  // clear; a restored selection would have brought back the earlier four.
  c.selection().undoClear();
  EXPECT_EQ(f.combined(), 1);

  // Removing the last entry of a child's saved picks removes that child's selection.
  c.selection().clearAll();
  awaitTask(c.openChild(playlist));
  // The child is open here, so row(0) is the playlist's first result, child1, and not the root's
  // id1.
  c.selection().setSelected(f.row(0), true);
  c.backFromChild(true);
  ASSERT_EQ(c.selection().savedChildren().size(), 1u);
  // The root was cleared above, so the front entry of the combined selection is the child's single
  // saved pick.
  c.selection().remove(c.selection().combined().entries().front().key);
  EXPECT_TRUE(c.selection().savedChildren().empty());
}

TEST(SourceDialogControllerTest, RefusedMovesKeepTheDialogAsItWas) {
  DialogFixture f;
  SourceDialogController& c = f.open();
  const SourceDialogPresentation v(c);
  const SourceBrowseEntry playlist = f.row(1);
  awaitTask(c.loadPage(2));
  // Taken after page 2 has loaded, so any request made by the refused moves below would show as a
  // difference.
  const int calls = f.source->calls;
  // The row is not on the shown page any more: the session refuses, the dialog stays on page 2.
  awaitTask(c.openChild(playlist));
  EXPECT_FALSE(c.isChild());
  // A refusal must also clear the busy state, or the dialog would stay blocked after a move that
  // did nothing.
  EXPECT_FALSE(c.busy());
  EXPECT_EQ(c.page()->pageNumber, 2);
  // A page below 1 is refused the same way.
  awaitTask(c.loadPage(0));
  EXPECT_FALSE(c.busy());
  EXPECT_EQ(c.page()->pageNumber, 2);
  EXPECT_EQ(f.source->calls, calls);
  EXPECT_TRUE(v.canGoPrevious());
  // Page 3 holds positions 41 to 45, the last of the results, so there is no next page.
  awaitTask(c.loadPage(3));
  EXPECT_FALSE(v.canGoNext());
  EXPECT_EQ(v.body(), SourceDialogBody::ready);
}

// A one-page result with three entries, e1 to e3, for tests that hand the dialog a finished result
// instead of letting it probe. Callers change single fields afterwards to reach an edge case.
SourceBrowseResult resultOf(browse::SourceKind kind, core::VideoPlatform platform = core::VideoPlatform::youtube) {
  SourceBrowseResult result;
  result.kind = kind;
  result.platform = platform;
  result.rawInput = QStringLiteral("https://example.test/source");
  result.canonicalSourceUrl = QStringLiteral("https://www.tiktok.com/@someone");
  // The spaces are deliberate input: the folder name taken from this title is expected without
  // them, as "Source title".
  result.title = QStringLiteral("  Source title  ");
  for (int i = 1; i <= 3; ++i) {
    SourceBrowseEntry entry;
    entry.platform = platform;
    entry.id = QStringLiteral("e") + QString::number(i);
    entry.rawUrl = QStringLiteral("https://example.test/e") + QString::number(i);
    entry.canonicalUrl = entry.rawUrl;
    entry.title = entry.id;
    entry.index = i;
    result.page.entries.append(entry);
  }
  result.page.hasMore = false;
  result.capabilities = browse::SourceCapabilities{browse::SourceCapability::select};
  return result;
}

TEST(SourceDialogControllerTest, TitlesFollowSurfaceModeAndKind) {
  struct Case {
    SourcePickerSurface surface;
    SourcePickerMode mode;
    browse::SourceKind kind;
    QString title;
  };
  // On the channel and author surfaces the rows differ only by mode. On the search surface the
  // kind matters as well: in draft mode an author, a collection, a search and a single item each
  // have their own title, while in download mode an author reads the same as search results.
  const QList<Case> cases = {
      {SourcePickerSurface::channel, SourcePickerMode::download, browse::SourceKind::channel, AppLocalizations::sourcePickerTitleDownloadFromChannel()},
      {SourcePickerSurface::channel, SourcePickerMode::batchDraft, browse::SourceKind::channel, AppLocalizations::sourcePickerTitleSelectFromChannel()},
      {SourcePickerSurface::author, SourcePickerMode::download, browse::SourceKind::author, AppLocalizations::sourcePickerTitleDownloadFromAuthor()},
      {SourcePickerSurface::author, SourcePickerMode::batchDraft, browse::SourceKind::author, AppLocalizations::sourcePickerTitleSelectFromAuthor()},
      {SourcePickerSurface::search, SourcePickerMode::download, browse::SourceKind::fixedCollection, AppLocalizations::sourcePickerTitleDownloadPlaylistVideos()},
      {SourcePickerSurface::search, SourcePickerMode::batchDraft, browse::SourceKind::fixedCollection, AppLocalizations::sourcePickerTitleSelectPlaylistVideos()},
      {SourcePickerSurface::search, SourcePickerMode::download, browse::SourceKind::author, AppLocalizations::sourcePickerTitleDownloadSearchResults()},
      {SourcePickerSurface::search, SourcePickerMode::batchDraft, browse::SourceKind::search, AppLocalizations::sourcePickerTitleSelectSearchResults()},
      {SourcePickerSurface::search, SourcePickerMode::batchDraft, browse::SourceKind::author, AppLocalizations::sourcePickerTitleSelectAuthorMedia()},
      {SourcePickerSurface::search, SourcePickerMode::batchDraft, browse::SourceKind::singleMedia, AppLocalizations::sourcePickerTitleSelectSourceMedia()},
  };
  for (const Case& test : cases) {
    // A new fixture for each case starts the call counter at 0, so the check on it below concerns
    // this case alone.
    DialogFixture f;
    SourceDialogRequest request;
    request.surface = test.surface;
    request.mode = test.mode;
    request.initialResult = resultOf(test.kind);
    SourceDialogController& c = f.open(request);
    const SourceDialogPresentation v(c);
    // The streamed numbers identify the failing row of the table, since the titles alone would not
    // show which inputs led to them.
    EXPECT_EQ(v.title(), test.title) << int(test.surface) << int(test.mode) << int(test.kind);
    // An opened result is shown at once: no probe.
    EXPECT_EQ(f.source->calls, 0);
    EXPECT_EQ(v.body(), SourceDialogBody::ready);
    // The label is asked for an empty selection, so the count in it is 0 and only the mode decides
    // the wording.
    EXPECT_EQ(v.primaryActionLabel(browse::SourceExplicitSelection()),
              test.mode == SourcePickerMode::batchDraft ? AppLocalizations::sourcePickerAddToBatch(0)
                                                        : AppLocalizations::sourcePickerDownloadSelectedCount(0));
  }
}

TEST(SourceDialogControllerTest, TheSubmissionIsTheDialogsStateAndReopensAsIt) {
  DialogFixture f;
  SourceDialogRequest request;
  request.surface = SourcePickerSurface::author;
  request.input = QStringLiteral("https://www.tiktok.com/@someone");
  executions::TikTokDownloadOptions profile;
  profile.saveLocation = QStringLiteral("/tmp/tiktok");
  profile.createLibraryFolder = false;
  request.initialTikTokOptions = profile;
  request.initialResult = resultOf(browse::SourceKind::author, core::VideoPlatform::tiktok);
  SourceDialogController& c = f.open(request);
  const SourceDialogPresentation v(c);
  ASSERT_TRUE(v.isTikTokAuthorRoot());
  // The profile's save location and folder choice reach the preset and the options.
  EXPECT_EQ(c.options().preset().saveLocation, QStringLiteral("/tmp/tiktok"));
  EXPECT_FALSE(c.options().createFolder());
  EXPECT_EQ(c.options().folderName(), QStringLiteral("Source title"));

  // The last output on stays on, yet counts as an edit.
  executions::TikTokDownloadOptions only;
  // With photos off, HD video is the one output left on, so switching it off below would leave a
  // download with no output at all.
  only.hdVideo = true;
  only.photos = false;
  c.options().setTikTok(only);
  executions::TikTokDownloadOptionsChanges off;
  off.hdVideo = false;
  c.options().setTikTok(c.options().tiktok().copyWith(off));
  EXPECT_TRUE(c.options().tiktok().hdVideo);
  EXPECT_TRUE(c.options().edited());

  c.options().setCreateFolder(true);
  // The padded name is submitted trimmed, "  Trip  " as "Trip", and the playlist name made only of
  // spaces is submitted as empty.
  c.options().setFolderName(QStringLiteral("  Trip  "));
  c.options().setPlayerPlaylistName(QStringLiteral("   "));
  c.selection().setSelected(f.row(0), true);
  c.selection().setSelected(f.row(2), true);
  // A refused submission must return false and clear both activity flags, so that the dialog stays
  // open and can submit again. The accepted one afterwards leaves `closing` set.
  f.answer = false;
  EXPECT_FALSE(awaitTask(c.submit(c.selection().combined())));
  EXPECT_FALSE(c.activity().submitting);
  EXPECT_FALSE(c.activity().closing);
  f.answer = true;
  EXPECT_TRUE(awaitTask(c.submit(c.selection().combined())));
  EXPECT_TRUE(c.activity().closing);
  ASSERT_EQ(f.submitted.size(), 2);
  // Refers to an element of this fixture's list, so nothing may be submitted through `f` while it
  // is in use. The dialog reopened below has its own fixture and its own list.
  const SourceBrowseDownloadSubmission& sent = f.submitted.back();
  EXPECT_EQ(sent.folderName, QStringLiteral("Trip"));
  EXPECT_EQ(sent.playerPlaylistName, QString());
  EXPECT_TRUE(sent.createFolder);
  // TikTok and Instagram authors never make a player playlist.
  EXPECT_FALSE(sent.createPlayerPlaylist);
  EXPECT_FALSE(sent.effectiveCreatePlayerPlaylist());
  EXPECT_EQ(sent.selection.entries().size(), 2);
  const nlohmann::ordered_json options = sent.downloadOptionsJson();
  // The empty default makes a missing "kind" fail this comparison instead of throwing.
  EXPECT_EQ(options.value("kind", std::string()), "tiktok_outputs");
  EXPECT_TRUE(options.contains("advancedPreset"));

  // Reopened in batchDraft mode from its submission: the same choices, and no probe.
  DialogFixture again;
  SourceDialogRequest reopen;
  reopen.surface = SourcePickerSurface::author;
  reopen.mode = SourcePickerMode::batchDraft;
  reopen.input = request.input;
  reopen.initialSubmission = sent;
  SourceDialogController& d = again.open(reopen);
  const SourceDialogPresentation dv(d);
  EXPECT_EQ(again.source->calls, 0);
  // Equality of the whole selection, not just its size, shows that the reopened dialog carries the
  // same picks without having loaded the source.
  EXPECT_EQ(d.selection().combined(), sent.selection);
  EXPECT_EQ(d.options().folderName(), QStringLiteral("Trip"));
  EXPECT_EQ(d.options().tiktok(), sent.tiktokOptions);
  EXPECT_EQ(d.options().preset(), sent.preset);
  EXPECT_TRUE(d.options().createFolder());
  EXPECT_FALSE(dv.showsSingleEntryDownload());
  EXPECT_EQ(dv.primaryButtonLabel(), AppLocalizations::sourcePickerAddToBatch(2));
}

TEST(SourceDialogControllerTest, FailuresNameWhatHappenedWhereItHappened) {
  struct Case {
    SourcePickerSurface surface;
    QString input;
    core::ExceptionPtr error;
    SourceDialogBody body;
    bool recovery;
    QString title;
    QString message;
  };
  // The first two errors carry a failure kind that the dialog can turn into specific words. The
  // plain one carries none and ends in the general advice to check the connection.
  const auto auth = std::make_shared<const SourceBrowseException>(SourceBrowseFailureKind::authenticationRequired, QStringLiteral("login"));
  const auto gone = std::make_shared<const SourceBrowseException>(SourceBrowseFailureKind::sourceUnavailable, QStringLiteral("gone"));
  const auto plain = std::make_shared<const core::PlainException>(QStringLiteral("socket"));
  // The first two rows share one error and differ in surface and link: sign-in recovery is
  // expected for the Instagram author and not for the YouTube channel, though both are told to
  // sign in. The two "gone" rows show that the title and the message change with the surface.
  const QList<Case> cases = {
      {SourcePickerSurface::author, QStringLiteral("https://www.instagram.com/someone/"), auth, SourceDialogBody::failure, true,
       AppLocalizations::sourcePickerSignInRequired(), AppLocalizations::sourcePickerSignInToLoad(QStringLiteral("Instagram"))},
      {SourcePickerSurface::channel, QStringLiteral("https://www.youtube.com/@someone"), auth, SourceDialogBody::failure, false,
       AppLocalizations::sourcePickerSignInRequired(), AppLocalizations::sourcePickerSignInToLoad(QStringLiteral("YouTube"))},
      {SourcePickerSurface::channel, QStringLiteral("https://www.youtube.com/@someone"), gone, SourceDialogBody::failure, false,
       AppLocalizations::sourcePickerChannelLoadFailed(), AppLocalizations::sourcePickerChannelUnavailable()},
      {SourcePickerSurface::search, QStringLiteral("https://example.test/page"), gone, SourceDialogBody::failure, false,
       AppLocalizations::sourcePickerSearchLoadFailed(), AppLocalizations::sourcePickerSourceUnavailable(QStringLiteral("YouTube"))},
      {SourcePickerSurface::author, QStringLiteral("https://www.tiktok.com/@someone"), plain, SourceDialogBody::failure, false,
       AppLocalizations::sourcePickerAuthorLoadFailed(), AppLocalizations::sourcePickerCheckConnection()},
  };
  for (const Case& test : cases) {
    DialogFixture f;
    // Replaced before open(), whose services read the fixture's factory when asked. The classifier
    // marks any input as probeable, so each link, whatever its host, gets as far as the failing
    // adapter.
    f.factory = std::make_shared<browse::SourceProbeCoordinatorFactory>(
        [](const QString& input) {
          browse::SourceInputHint hint;
          hint.input = input;
          hint.inputKind = browse::SourceInputKind::channel;
          hint.isProbeable = true;
          return hint;
        },
        browse::SourceBrowseAdapters{std::make_shared<FailingAdapter>(test.error)});
    SourceDialogRequest request;
    request.surface = test.surface;
    request.input = test.input;
    SourceDialogController& c = f.open(request);
    const SourceDialogPresentation v(c);
    ASSERT_EQ(v.body(), test.body) << test.input.toStdString();
    const core::ExceptionPtr error = v.failureError();
    EXPECT_EQ(v.isAuthorAuthenticationFailure(error), test.recovery);
    EXPECT_EQ(v.failureTitle(error), test.title);
    EXPECT_EQ(v.failureMessage(error), test.message);
  }

  // A factory that cannot be had: the open fails, Retry opens again.
  DialogFixture f;
  // Captured by reference in the callback below, so clearing it between start and retry repairs
  // the same controller's services without rebuilding anything.
  bool broken = true;
  SourceDialogServices services = f.services();
  services.probeCoordinatorFactory = [&]() -> QCoro::Task<core::Result<SourceDialogServices::Factory>> {
    if (broken) co_return core::Result<SourceDialogServices::Factory>::failure(std::make_shared<const core::PlainException>(QStringLiteral("no yt-dlp")));
    co_return core::Result<SourceDialogServices::Factory>::success(f.factory);
  };
  SourceDialogRequest request;
  request.input = QStringLiteral("cats");
  // Built directly because open() would install the fixture's own services. It is declared after
  // the flag and the fixture that the callback refers to, so it is destroyed before them.
  SourceDialogController c(request, services);
  const SourceDialogPresentation v(c);
  awaitTask(c.start());
  EXPECT_EQ(v.body(), SourceDialogBody::failure);
  EXPECT_EQ(v.failureMessage(v.failureError()), AppLocalizations::sourcePickerCheckConnection());
  broken = false;
  // The retry must ask for the factory again. Had the dialog kept the first failure, it would not
  // reach the ready state here.
  awaitTask(c.retry());
  EXPECT_EQ(v.body(), SourceDialogBody::ready);
  EXPECT_FALSE(c.activity().retrying);
}

TEST(SourceDialogLabelsTest, RowsHeadersAndPresetsReadAsTheyShould) {
  SourceBrowseResult result = resultOf(browse::SourceKind::channel);
  // A handle is a path segment that starts with "@" and has something after it. A channel id has
  // no handle, and neither has a bare "@".
  const QList<std::pair<QString, std::optional<QString>>> handles = {
      {QStringLiteral("https://www.youtube.com/@maker/videos"), QStringLiteral("@maker")},
      {QStringLiteral("https://www.youtube.com/channel/UC123"), std::nullopt},
      {QStringLiteral("https://www.youtube.com/@/videos"), std::nullopt},
  };
  for (const auto& [url, handle] : handles) {
    result.canonicalSourceUrl = url;
    EXPECT_EQ(SourceDialogLabels::channelHandle(result), handle) << url.toStdString();
  }
  const QList<std::pair<std::optional<QString>, bool>> pictures = {
      {QStringLiteral("https://i.test/a.jpg"), true},  {QStringLiteral("http://i.test/a.jpg"), false},
      {QStringLiteral("https:///a.jpg"), false},       {QStringLiteral("javascript:alert(1)"), false},
      {QStringLiteral("file:///etc/passwd"), false},   {QStringLiteral("   "), false},
      {std::nullopt, false},
  };
  for (const auto& [url, loadable] : pictures) EXPECT_EQ(SourceDialogLabels::isLoadableImageUrl(url), loadable);

  SourceBrowseEntry entry = result.page.entries.front();
  entry.title = QString();
  EXPECT_EQ(SourceDialogLabels::entryTitle(entry), AppLocalizations::sourcePickerUnavailableMedia());
  EXPECT_EQ(SourceDialogLabels::publishedLabel(entry), QStringLiteral("—"));
  // The padding and the capitals check that the status is trimmed and compared without regard to
  // case before it is matched.
  entry.liveStatus = QStringLiteral(" IS_UPCOMING ");
  EXPECT_EQ(SourceDialogLabels::publishedLabel(entry), AppLocalizations::sourcePickerScheduled());
  EXPECT_EQ(SourceDialogLabels::streamStatus(entry).text, AppLocalizations::sourcePickerUpcoming());
  // Outside titles stay one plain line: bidi overrides and breaks go, long ones are cut.
  entry.title = QString(QChar(0x202E)) + QStringLiteral("evil\nline") + QString(10000, QLatin1Char('x'));
  const QString shown = SourceDialogLabels::entryTitle(entry);
  EXPECT_FALSE(shown.contains(QChar(0x202E)));
  EXPECT_FALSE(shown.contains(QLatin1Char('\n')));
  EXPECT_LE(shown.size(), 301);

  settings::FormatPresetExtended video;
  video.containerFormat = QStringLiteral("mp4");
  video.maxResolution = 1080;
  // The container is shown in capitals and the height gets a "p". In the audio preset below,
  // "Auto" is replaced by a translated word and a height of 0 reads as best quality.
  EXPECT_EQ(sourcePresetSummary(video), AppLocalizations::navVideo() + QStringLiteral("  ·  MP4  ·  1080p"));
  settings::FormatPresetExtended audio;
  audio.audioOnly = true;
  audio.containerFormat = QStringLiteral("Auto");
  audio.maxResolution = 0;
  EXPECT_EQ(sourcePresetSummary(audio), AppLocalizations::navAudio() + QStringLiteral("  ·  ") +
                                            AppLocalizations::homePresetFormatAuto() + QStringLiteral("  ·  ") +
                                            AppLocalizations::sourcePickerPresetBestQuality());
  // The icon's address keeps the scheme, host and port of the source and replaces the whole path.
  // A source that is not a web address, such as the ftp one below, gives none.
  result.canonicalSourceUrl = QStringLiteral("http://127.0.0.1:8080/list/page.html");
  EXPECT_EQ(SourceDialogLabels::faviconUrl(result), QStringLiteral("http://127.0.0.1:8080/favicon.ico"));
  result.canonicalSourceUrl = QStringLiteral("ftp://host/x");
  EXPECT_EQ(SourceDialogLabels::faviconUrl(result), std::nullopt);
}

TEST(SourcePickerRoutingTest, ChannelsAuthorsAndProbedCollectionsOpenTheDialog) {
  // The media file rows include one with a capitalised extension and a query after it, so the
  // extension must be found in the path and compared without regard to case.
  const QList<std::pair<QString, SourcePickerRoute>> cases = {
      {QStringLiteral("https://www.youtube.com/@maker/videos"), SourcePickerRoute::channel},
      {QStringLiteral("https://www.tiktok.com/@someone"), SourcePickerRoute::author},
      {QStringLiteral("https://www.instagram.com/someone/"), SourcePickerRoute::author},
      {QStringLiteral("http://127.0.0.1:8080/page.html"), SourcePickerRoute::probe},
      // A media file is one item: analysed at once, never probed for a collection.
      {QStringLiteral("http://127.0.0.1:8080/clip.mp4"), SourcePickerRoute::none},
      {QStringLiteral("https://cdn.example.test/a/b/Song.M4A?sig=1"), SourcePickerRoute::none},
      {QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), SourcePickerRoute::none},
      {QStringLiteral("https://www.youtube.com/playlist?list=PL123"), SourcePickerRoute::none},
      {QStringLiteral("https://www.youtube.com/results"), SourcePickerRoute::none},
  };
  for (const auto& [link, route] : cases) {
    EXPECT_EQ(sourcePickerRouteFor(intake::UrlClassifierService::instance().classifySource(link)), route) << link.toStdString();
  }
  SourceBrowseResult one = resultOf(browse::SourceKind::fixedCollection);
  // One entry with no known total is not worth a picker. Once the total says 2, the same single
  // entry is, because more exist than were loaded. A single media source is refused even with
  // three entries.
  one.page.entries.resize(1);
  EXPECT_FALSE(isPickableCollection(one));
  one.totalCount = 2;
  EXPECT_TRUE(isPickableCollection(one));
  EXPECT_FALSE(isPickableCollection(resultOf(browse::SourceKind::singleMedia)));
  EXPECT_TRUE(isPickableCollection(resultOf(browse::SourceKind::fixedCollection)));
}

// The factory's readers are made on first use: a link that opens no dialog is told from the link
// alone and never has them made. Without a classifier the factory tells it, as before.
TEST(SourcePickerRoutingTest, OnlyALinkThatMayOpenTheDialogHasTheProbeFactoryBuilt) {
  // Only the parent that the call needs. Creating a QWidget requires a running QApplication, so
  // this test cannot run under a plain main.
  QWidget context;
  // Returns how many times the factory was requested for one link. The counter is local and
  // captured by reference, which works because the task is awaited to its end before the function
  // returns.
  const auto opens = [&context](const QString& link, bool classifies) {
    int built = 0;
    SourcePickerRoutingDependencies deps;
    // Counts the request and then fails it, so no dialog opens for any link and the count alone
    // tells the cases apart.
    deps.services.probeCoordinatorFactory = [&built]() -> QCoro::Task<core::Result<SourceDialogServices::Factory>> {
      ++built;
      co_return core::Result<SourceDialogServices::Factory>::failure(
          std::make_shared<const core::PlainException>(QStringLiteral("no readers here")));
    };
    if (classifies) {
      deps.services.classify = [](const QString& input) {
        return intake::UrlClassifierService::instance().classifySource(input);
      };
    }
    const bool shown = awaitTask(openSourcePickerFor(&context, link, std::move(deps)));
    EXPECT_FALSE(shown) << link.toStdString();
    return built;
  };
  EXPECT_EQ(opens(QStringLiteral("http://127.0.0.1:8080/clip.mp4"), true), 0);
  EXPECT_EQ(opens(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"), true), 0);
  EXPECT_EQ(opens(QStringLiteral("https://www.youtube.com/@maker/videos"), true), 1);
  EXPECT_EQ(opens(QStringLiteral("http://127.0.0.1:8080/page.html"), true), 1);
  // The same clip gave 0 above with a classifier. Without one the link alone decides nothing, so
  // the factory is requested once.
  EXPECT_EQ(opens(QStringLiteral("http://127.0.0.1:8080/clip.mp4"), false), 1);
}

}  // namespace
}  // namespace app::home
