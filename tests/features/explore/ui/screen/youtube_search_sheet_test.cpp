// The search sheet in a real window over its own search on a yt-dlp stand-in, a loopback TikTok
// search and a loopback suggest endpoint: the initial search, tab switches that search the same
// text once, the cleared field, picking a video or a channel, following with the sign-in offered
// after a sign-in failure, and the search bar with the suggestions chosen by keys or the mouse.

#include "features/explore/ui/screen/youtube_search_sheet.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/l10n/localization_layer.h"
#include "features/downloads/public/queue/download_progress_registry.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/explore/ui/autocomplete_notifier.h"
#include "features/explore/ui/results/youtube_result_delegate.h"
#include "features/explore/ui/screen/author_results_list.h"
#include "features/explore/ui/screen/autocomplete_suggestions.h"
#include "features/explore/ui/screen/youtube_search_bar.h"
#include "features/explore/ui/youtube_search_notifier.h"
#include "features/explore/public/youtube_search_repository.h"
#include "features/explore/youtube_suggest_service.h"
#include "features/tiktok/data/tiktok_author_search_data_source.h"
#include "features/tiktok/public/ui/tiktok_author_search_notifier.h"
#include "support/language_switch_check.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace app::explore {
namespace {

using namespace std::chrono_literals;

// Appends its last argument to "calls" and prints two videos of the query's first word and, for a
// query starting "chan", a channel. The videos share one channel, except for a query holding
// "duo", whose two videos come from two.
QString writeSheetTool(const QString& folder) {
  // Each fixture writes its own copy into its temp folder, so the runs recorded in one test are
  // not counted in another.
  const QString path = QDir(folder).filePath(QStringLiteral("yt-dlp"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  // `arg` fills in just the lowest-numbered marker, `%1`, so the printf formats `%s` and `%06d`
  // reach bash as written. A last argument `ytsearch20:lofi two` leaves `lofi two` in `q`, which
  // gives the titles `lofi two 1` and `lofi two 2`; the ids are sheet000001 and sheet000002 for
  // any query.
  file.write(QStringLiteral(R"SH(#!/bin/bash
last="${@: -1}"
printf '%s\n' "$last" >> '%1/calls'
q="${last#ytsearch*:}"
if [[ "$q" == chan* ]]; then
  printf '{"id":"UCchef","channel_id":"UCchef","title":"Chef","url":"https://www.youtube.com/@chef"}\n'
fi
for i in 1 2; do
  id=$(printf 'sheet%06d' "$i")
  channel=Chef; channel_id=UCchef
  if [[ "$q" == *duo* ]]; then channel="Duo $i"; channel_id="UCduo$i"; fi
  printf '{"id":"%s","title":"%s %s","duration":60,"channel":"%s","channel_id":"%s","url":"https://www.youtube.com/watch?v=%s"}\n' "$id" "$q" "$i" "$channel" "$channel_id" "$id"
done
)SH").arg(folder).toUtf8());
  // Closing flushes the script and gives up the write handle. Linux refuses to execute a file that
  // is still open for writing, so this has to come before the first search.
  file.close();
  // This sets the full permission set, not an addition to it. Without the execute bit the search
  // could not start the script as a program.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

// One author and `hasMore` false, so the list ends with this page. The unique id `chef.tok` is
// what the tests look for again in the row name `tiktok-author-chef.tok` and in the follow key
// `tiktok:chef.tok`.
QByteArray tiktokAnswer() {
  return R"({"code":0,"msg":"success","data":{"user_list":[{"user":{"uniqueId":"chef.tok","nickname":"Chef Tok","id":"id-chef"},"stats":{}}],"cursor":1,"hasMore":false}})";
}

// Owns everything a sheet works with and records what the sheet asks for. Members are destroyed in
// reverse order, so `window` goes while `pending` and `autocomplete`, which `deps()` lends out by
// plain pointer, still exist as objects. Keep the window declared after them.
struct SheetFixture {
  testing::TempDir folder;
  // Serves the one-author answer set in the constructor until a test puts its own answer in place,
  // which it must do before the search runs.
  testing::LoopbackHttpServer tiktokServer;
  // Suggestions: "<text> one", "<text> two", "<text> three" for any text; the answer for "lo" waits
  // until released.
  testing::LoopbackHttpServer suggestServer;
  // Written by the test and read inside the suggest server's responder, which blocks its own
  // thread while the test goes on typing; hence the atomic. It starts true, so a test that doesn't
  // hold the answer back is not delayed.
  std::atomic<bool> releaseOld{true};
  std::unique_ptr<AutocompleteNotifier> autocomplete;
  // One repository for all sheets of a fixture, so `calls` counts the runs of every sheet a test
  // opened.
  std::shared_ptr<const YouTubeSearchRepository> repository;
  std::shared_ptr<downloads::DownloadProgressRegistry> progress = std::make_shared<downloads::DownloadProgressRegistry>();
  // Lent to the result rows by address, so it must stay in place as long as a sheet is using it.
  downloads::DownloadIdSetProvider pending;
  QWidget window;
  // Following: failures to give, in order ("" for success), and what happened.
  QStringList followAnswers;
  // Gets an entry for each attempt, before its outcome is known. Its size therefore counts retries
  // too, and grows while a follow is still held.
  QList<following::ChannelInfo> follows;
  // While true, every started follow waits in a 5 ms polling loop. Setting it back to false lets
  // all the waiting follows go on, not just the oldest one.
  bool holdFollow = false;
  // Holds successful follows only, and is what `followedChannels` reports. It outlives a sheet, so
  // a later sheet of the same fixture finds the channels followed earlier.
  QList<following::SubscribedChannel> followed;
  int signIns = 0;
  // The outcome `signIn` reports. With true, the sheet tries the refused follow a second time.
  bool signInAccepted = true;
  QStringList droppedCookies;
  QStringList picked;

  // Both servers get their answers here, before a test can open a sheet. The constructor returns
  // with the window on screen, which the sheets need as the parent they open over.
  SheetFixture() {
    // Several tests compare with literal English texts such as "Search YouTube", so the language
    // is fixed instead of taken from the machine.
    EXPECT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
    YouTubeSearchRepository::Config config;
    config.ytDlpPath = writeSheetTool(folder.path());
    repository = std::make_shared<const YouTubeSearchRepository>(config);
    tiktokServer.setBehavior(QStringLiteral("/api/user/search"), {.body = tiktokAnswer()});
    suggestServer.setResponder([this](const testing::RecordedRequest& request) -> std::optional<testing::HttpBehavior> {
      // The text is echoed into the suggestions, so it must be fully decoded: a space sent as
      // `%20` would otherwise come back inside the rows as `%20`.
      const QString text = QUrlQuery(QUrl(QString::fromUtf8(request.target)).query()).queryItemValue(
          QStringLiteral("q"), QUrl::FullyDecoded);
      // Only the exact text `lo` waits. `lofi` passes at once, which is how a newer answer can
      // overtake an older one.
      if (text == QLatin1String("lo")) {
        while (!releaseOld) std::this_thread::sleep_for(5ms);
      }
      // The answer is an array holding the text and then the list of suggestions: for `lofi` it is
      // `["lofi",["lofi one","lofi two","lofi three"]]`.
      const QByteArray body = QJsonDocument(QJsonArray{text, QJsonArray{text + QStringLiteral(" one"),
                                                                         text + QStringLiteral(" two"),
                                                                         text + QStringLiteral(" three")}})
                                  .toJson(QJsonDocument::Compact);
      return testing::HttpBehavior{.body = body, .contentType = "application/json"};
    });
    YouTubeSuggestService::Options suggest;
    suggest.endpointRoot = suggestServer.baseUrl();
    autocomplete = std::make_unique<AutocompleteNotifier>(std::make_shared<const YouTubeSuggestService>(suggest));
    window.resize(1000, 800);
    window.show();
    // Shown is not yet exposed: the wait runs the event loop until the window system has really
    // put the window up.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  // Builds a new set for each sheet, but the callbacks capture the fixture itself. The records and
  // switches are thus shared by all its sheets, and the fixture has to outlive any callback that
  // may still run.
  YouTubeSearchSheet::Dependencies deps() {
    YouTubeSearchSheet::Dependencies d;
    d.makeSearch = [this](QObject* parent) {
      YouTubeSearchNotifier::Dependencies search;
      // The lambda keeps its own shared pointer and answers at once with success, so a search in
      // these tests fails or waits only because of the tool run itself.
      search.repository = [repository = repository]()
          -> QCoro::Task<core::Result<std::shared_ptr<const YouTubeSearchRepository>>> {
        co_return core::Result<std::shared_ptr<const YouTubeSearchRepository>>::success(repository);
      };
      return std::make_unique<YouTubeSearchNotifier>(std::move(search), parent);
    };
    d.makeTikTok = [this](QObject* parent) {
      tiktok::TikTokAuthorSearchDataSource::Options options;
      // The root is read from the server when the notifier is made and stored in the lambda, so
      // later calls don't reach back into the fixture.
      options.tikwmRoot = [root = tiktokServer.url(QString())] { return root; };
      return std::make_unique<tiktok::TikTokAuthorSearchNotifier>(
          std::make_shared<const tiktok::TikTokAuthorSearchDataSource>(options), parent);
    };
    // The entries are matched by position, so a change in the order of the row dependencies must
    // be followed here. Two of them are left null; the registry is shared, while `pending` is lent
    // by address.
    d.rows = {nullptr, progress, nullptr, &pending};
    // A borrowed pointer: the fixture keeps ownership, and every sheet it opens listens to the
    // same notifier.
    d.autocomplete = autocomplete.get();
    // Stands in for the real follow: it records the attempt, waits while held, then takes one
    // prepared answer. `info` is taken by value so that it lives in the coroutine and is still
    // valid after the wait.
    d.follow = [this](following::ChannelInfo info) -> QCoro::Task<core::Result<void>> {
      // Recorded before the wait, so a test can wait for the list to grow and know that a follow
      // has started although it is still held.
      follows << info;
      while (holdFollow) co_await QCoro::sleepFor(5ms);
      // The answer is taken after the hold, so two held follows get theirs in the order they wake.
      // An empty list means success, just like an explicit empty string, which is needed only to
      // place a success after a failure.
      const QString answer = followAnswers.isEmpty() ? QString() : followAnswers.takeFirst();
      if (!answer.isEmpty()) {
        // The prepared text is all that tells one failure from another here, so a test chooses
        // between a sign-in failure and a plain one by its wording.
        co_return core::Result<void>::failure(std::make_shared<const core::PlainException>(answer));
      }
      following::SubscribedChannel added;
      // Stored as the follow stores it: a TikTok creator under its platform's id.
      added.channelId = following::FollowedSourceIdentity::isTikTokUrl(info.webpageUrl)
                            ? following::FollowedSourceIdentity::tiktokStorageId(info.id)
                            : info.id;
      added.webpageUrl = info.webpageUrl;
      // Reached on success only; a failed attempt returns earlier and leaves no trace in
      // `followed`.
      followed << added;
      co_return core::Result<void>::success();
    };
    // A copy: `co_return` of a member lvalue would move it out through QCoro's forwarding
    // `return_value`, leaving the fixture's list empty after the first read.
    d.followedChannels = [this]() -> QCoro::Task<QList<following::SubscribedChannel>> {
      co_return QList<following::SubscribedChannel>(followed);
    };
    d.signInPage = [](const QString& link) -> std::optional<SearchSheetSignInPage> {
      // No page for links outside YouTube, so a TikTok follow has no sign-in to offer in these
      // tests.
      if (!link.contains(QStringLiteral("youtube.com"))) return std::nullopt;
      return SearchSheetSignInPage{QStringLiteral("YouTube"), QStringLiteral("https://accounts.example/login")};
    };
    d.signIn = [this](QString, QString) -> QCoro::Task<bool> {
      // Counts the offers, whatever the answer, so a test can also prove that no sign-in was
      // offered.
      ++signIns;
      co_return signInAccepted;
    };
    d.dropCookies = [this](QString link) -> QCoro::Task<void> {
      droppedCookies << link;
      co_return;
    };
    return d;
  }

  // Opens a sheet over the fixture's window and returns once it is exposed. The sheet deletes
  // itself after closing, so a test that looks at it past that point must hold it in a QPointer.
  YouTubeSearchSheet* open(const QString& initial, bool following) {
    YouTubeSearchSheet::Inputs inputs;
    inputs.initialText = initial;
    inputs.followingMode = following;
    // All three callbacks are set in both modes; the mode decides whether a row is picked or
    // followed.
    inputs.onVideoSelected = [this](const QString& link) { picked << QStringLiteral("video ") + link; };
    inputs.onYouTubeChannelSelected = [this](const QString& link) { picked << QStringLiteral("channel ") + link; };
    inputs.onTikTokAuthorSelected = [this](const QString& link) { picked << QStringLiteral("tiktok ") + link; };
    YouTubeSearchSheet* sheet = YouTubeSearchSheet::open(&window, deps(), std::move(inputs));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    return sheet;
  }
  // Runs before any member is destroyed. A test that fails while the answer for `lo` is held would
  // otherwise leave the responder looping on `releaseOld` while its server is torn down.
  ~SheetFixture() {
    releaseOld = true;
    autocomplete->dispose();
  }
  // One line for each run of the tool, in order, such as `ytsearch20:cats`. The script creates the
  // file on its first run, so a file that can't be opened means no run so far and gives an empty
  // list.
  QStringList callLines() const {
    QFile file(folder.filePath(QStringLiteral("calls")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  // Reads the text the rows show rather than the notifier's state, so a comparison also covers the
  // way from the answer to the panel.
  static QStringList rowTexts(YouTubeSearchSheet* sheet) {
    QStringList texts;
    for (AutocompleteSuggestionRow* row : sheet->suggestions()->rows()) texts << row->shownText();
    return texts;
  }
  // The number of tool runs so far, 0 while the file doesn't exist yet. The file ends in a
  // newline, so the empty part after it is skipped and not counted.
  int calls() const {
    QFile file(folder.filePath(QStringLiteral("calls")));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return int(QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts).size());
  }
  // Asks for both conditions, since the list being the shown content doesn't by itself say that
  // rows have arrived.
  static bool listed(YouTubeSearchSheet* sheet) {
    return sheet->youtubeContent() == QStringLiteral("list") && sheet->youtubeModel()->rowCount() > 0;
  }
};

TEST(YouTubeSearchSheetTest, AnInitialTextIsSearchedOnceAfterTheFirstFrameAndSpacesSearchNothing) {
  SheetFixture f;
  // Four spaces trim down to nothing, so this sheet must behave as if it had been opened without a
  // text.
  QPointer<YouTubeSearchSheet> blank = f.open(QStringLiteral("    "), false);
  // The initial search starts only after the first frame, so pending events are run before looking
  // for its absence.
  QCoreApplication::processEvents();
  EXPECT_EQ(blank->youtubeContent(), QStringLiteral("empty"));
  EXPECT_EQ(blank->field()->placeholderText(), QStringLiteral("Search YouTube"));
  blank->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return blank.isNull(); }, 5000));
  // Checked after the blank sheet is gone, so this covers its whole life and lets the count below
  // start from zero.
  EXPECT_EQ(f.calls(), 0);

  YouTubeSearchSheet* sheet = f.open(QStringLiteral("  lofi music  "), false);
  // The field gets the trimmed text, not the text as passed in, and has it before the search has
  // answered.
  EXPECT_EQ(sheet->field()->text(), QStringLiteral("lofi music"));
  // The long limit allows for a real bash process; the wait ends as soon as the rows are there.
  ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::listed(sheet); }, 20000));
  EXPECT_TRUE(sheet->field()->hasFocus());
  EXPECT_EQ(f.calls(), 1);
  EXPECT_LE(sheet->width(), YouTubeSearchSheet::kMaxWidth);
  EXPECT_LE(sheet->height(), YouTubeSearchSheet::kMaxHeight);
  // Escape closes it.
  QPointer<YouTubeSearchSheet> held(sheet);
  QTest::keyClick(sheet->field(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.isNull(); }, 5000));
}

TEST(YouTubeSearchSheetTest, TikTokSearchesTheSameTextAndGoingBackShowsYouTubeWithoutANewRun) {
  SheetFixture f;
  YouTubeSearchSheet* sheet = f.open(QStringLiteral("chef"), false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::listed(sheet); }, 20000));
  // Remembers the count at this point, so the check after the two tab switches is about new runs
  // only.
  const int runs = f.calls();
  QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("search-platform-tiktok")), Qt::LeftButton);
  EXPECT_EQ(sheet->platform(), SearchDialogPlatform::tiktok);
  // The row is found by the name made from the author's unique id, which shows that the loopback
  // answer was parsed and not just that some row exists.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->tiktokModel()->rowOfName(QStringLiteral("tiktok-author-chef.tok")) >= 0; },
                              20000));
  EXPECT_EQ(sheet->tiktokSearch()->state().query, QStringLiteral("chef"));
  QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("search-platform-youtube")), Qt::LeftButton);
  // Checked without waiting: the YouTube rows were kept while the other tab was shown, so they
  // must be there in the same moment.
  EXPECT_TRUE(SheetFixture::listed(sheet));
  QCoreApplication::processEvents();
  EXPECT_EQ(f.calls(), runs);
  // An empty field empties every tab at once.
  sheet->field()->clear();
  // No events are run between clearing and these checks, so clearing must take effect within the
  // call itself.
  EXPECT_EQ(sheet->youtubeContent(), QStringLiteral("empty"));
  EXPECT_TRUE(sheet->tiktokSearch()->state().authors.isEmpty());
  EXPECT_TRUE(sheet->youtubeSearch()->state().query.isEmpty());
  sheet->reject();
}

TEST(YouTubeSearchSheetTest, APickedVideoClosesTheSheetFirstAndAPickedChannelLeavesItOpen) {
  SheetFixture f;
  // The text starts with `chan`, so the tool prints a channel as well as its two videos, and both
  // kinds of row can be clicked in one list.
  QPointer<YouTubeSearchSheet> sheet = f.open(QStringLiteral("chan cooking"), false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::listed(sheet); }, 20000));
  YouTubeResultsModel* model = sheet->youtubeModel();
  int channelRow = -1;
  int videoRow = -1;
  for (int row = 0; row < model->rowCount(); ++row) {
    // The conditional chooses which variable to assign. A later video overwrites an earlier one,
    // so `videoRow` ends up at the last video; rows without a result are passed over.
    if (const YouTubeSearchResult* r = model->resultAt(row)) (r->isChannel() ? channelRow : videoRow) = row;
  }
  ASSERT_GE(channelRow, 0);
  ASSERT_GE(videoRow, 0);
  QListView* list = sheet->youtubeList();
  // Rows are painted and are not widgets, so the click goes to the viewport at the centre of the
  // row's rectangle.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(channelRow)).center());
  EXPECT_EQ(f.picked, QStringList{QStringLiteral("channel https://www.youtube.com/@chef")});
  EXPECT_TRUE(sheet->isVisible());
  // Copied before the click, because picking the video closes the sheet and the model goes with
  // it.
  const QString url = model->resultAt(videoRow)->url;
  // Starts as true so that the check below also fails if `finished` is never emitted.
  bool shownWhenPicked = true;
  // QDialog hides itself before it emits `finished`, so visibility read in this slot tells whether
  // the sheet was already off the screen when it finished.
  QObject::connect(sheet.data(), &QDialog::finished, sheet.data(), [&] { shownWhenPicked = sheet->isVisible(); });
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(videoRow)).center());
  EXPECT_FALSE(shownWhenPicked);
  EXPECT_EQ(f.picked.last(), QStringLiteral("video ") + url);
  // Closing and deletion are separate steps; the object goes later, from the event loop, so this
  // has to wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000));
}

// The traced path: the first attempt fails with 401, the cookies are dropped, one sign-in is
// offered and accepted, and the second attempt fails as well. That second failure is reported and
// starts no further round.
TEST(YouTubeSearchSheetTest, AFollowFailingWith401OffersSignInAndIsRetriedOnceThenReportsTheFailure) {
  SheetFixture f;
  YouTubeSearchSheet* sheet = f.open(QStringLiteral("chef"), true);
  EXPECT_EQ(sheet->field()->placeholderText(), QStringLiteral("Search channels"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::listed(sheet); }, 20000));
  YouTubeResultsModel* model = sheet->youtubeModel();
  // For `chef` the tool prints videos only, so the channel in the first row was drawn from the
  // channel fields of those videos.
  ASSERT_TRUE(model->resultAt(0)->isChannel());
  ASSERT_EQ(model->followStateOf(0), YouTubeResultsModel::FollowState::follow);
  // The key names the channel and not its row, so it still fits after the model changes during the
  // follow.
  const QString key = youtubeFollowKey(*model->resultAt(0));

  f.followAnswers = {QStringLiteral("HTTP Error 401: Unauthorized"), QStringLiteral("still refused")};
  sheet->runFollow(key, youtubeFollowDescription(*model->resultAt(0)));
  // The follow counts as running through the sign-in and the retry, so one wait covers both
  // attempts and the counts below are final.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isFollowRunning(key); }, 5000));
  EXPECT_EQ(f.signIns, 1);
  EXPECT_EQ(f.follows.size(), 2);
  // Exactly one entry: the cookies were dropped for the link of the first attempt, and the second
  // failure dropped none.
  EXPECT_EQ(f.droppedCookies, QStringList{f.follows.first().webpageUrl});
  controls::SnackToast* toast = controls::AppSnackBar::current(sheet);
  ASSERT_NE(toast, nullptr);
  // The toast shows the translated general message, not the text of the exception.
  EXPECT_EQ(toast->message(), l10n::translate(QStringLiteral("followingWorkspace.followFailed")));
  // After a failure the row offers its button again, which the rest of this test relies on to
  // start over.
  EXPECT_EQ(model->followStateOf(0), YouTubeResultsModel::FollowState::follow);

  // A plain failure offers no sign-in; a success turns the row to followed.
  f.followAnswers = {QStringLiteral("timed out"), QString()};
  sheet->runFollow(key, youtubeFollowDescription(*model->resultAt(0)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isFollowRunning(key); }, 5000));
  // Still 1 from the first part, so `timed out` led to no second offer.
  EXPECT_EQ(f.signIns, 1);
  // Takes the empty answer left in the list, which stands for success.
  sheet->runFollow(key, youtubeFollowDescription(*model->resultAt(0)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->followStateOf(0) == YouTubeResultsModel::FollowState::following; }, 5000));
  sheet->reject();
}

TEST(YouTubeSearchSheetTest, ASecondPressWhileAFollowRunsAndASheetClosedMeanwhileDoNothing) {
  SheetFixture f;
  QPointer<YouTubeSearchSheet> sheet = f.open(QStringLiteral("chef"), true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::listed(sheet); }, 20000));
  // A copy, because the model and its results disappear with the sheet while the key is still in
  // use.
  const YouTubeSearchResult channel = *sheet->youtubeModel()->resultAt(0);
  const QString key = youtubeFollowKey(channel);
  f.holdFollow = true;
  // This wording would lead to a sign-in offer on a living sheet, so a missing offer below must
  // come from the sheet being closed.
  f.followAnswers = {QStringLiteral("login required")};
  sheet->runFollow(key, youtubeFollowDescription(channel));
  // The same key is already running, so this call must return without a second attempt.
  sheet->runFollow(key, youtubeFollowDescription(channel));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.follows.size() == 1; }, 5000));
  EXPECT_TRUE(sheet->isFollowRunning(key));
  // The follow is still held at this point, so its coroutine outlives the sheet that started it.
  sheet->reject();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 5000));
  f.holdFollow = false;
  QTest::qWait(0);
  // The answer is taken only after the hold, so an empty list proves that the follow went on and
  // delivered its failure after the sheet had gone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.followAnswers.isEmpty(); }, 5000));
  // Gives the code that waits for the follow a chance to react before its silence is checked.
  QCoreApplication::processEvents();
  // No sign-in was offered and nothing was retried for a sheet that is gone.
  EXPECT_EQ(f.signIns, 0);
  EXPECT_EQ(f.follows.size(), 1);
}

TEST(YouTubeSearchSheetTest, TwoChannelsFollowedInARowEachBusyOnItsOwnRowAndBothEndFollowed) {
  SheetFixture f;
  // With `duo` in the query each video has its own channel, `UCduo1` and `UCduo2`, so two
  // different channels can be followed side by side.
  QPointer<YouTubeSearchSheet> sheet = f.open(QStringLiteral("duo"), true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::listed(sheet); }, 20000));
  YouTubeResultsModel* model = sheet->youtubeModel();
  ASSERT_EQ(model->rowCount(), 2);
  using State = YouTubeResultsModel::FollowState;
  // The name is made of the platform and the channel id, not of the row number, so it stays right
  // if rows move.
  const QString first = QStringLiteral("follow-youtube-UCduo1");
  const QString second = QStringLiteral("follow-youtube-UCduo2");
  EXPECT_EQ(model->index(0).data(YouTubeResultsModel::FollowNameRole).toString(), first);
  EXPECT_EQ(model->index(1).data(YouTubeResultsModel::FollowNameRole).toString(), second);
  QListView* list = sheet->youtubeList();
  // Looks up the button's place for every press, since it is painted and has no widget. The
  // assertion inside returns from this lambda only and not from the test, but still marks the test
  // as failed.
  const auto press = [&](const QString& name) {
    const QRect button = sheet->youtubeFollowButton(name);
    ASSERT_FALSE(button.isEmpty()) << name.toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.center());
  };

  f.holdFollow = true;
  press(first);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.follows.size() == 1; }, 5000));
  EXPECT_EQ(model->followStateOf(0), State::busy);
  // The state belongs to a single row: a running follow must not block or change its neighbour.
  EXPECT_EQ(model->followStateOf(1), State::follow);
  // The busy button takes no press; the other row's follow starts beside the first.
  press(first);
  press(second);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.follows.size() == 2; }, 5000));
  EXPECT_EQ(f.follows[0].id, QStringLiteral("UCduo1"));
  // The second entry being `UCduo2` shows that the press on the busy first button added nothing in
  // between.
  EXPECT_EQ(f.follows[1].id, QStringLiteral("UCduo2"));
  EXPECT_EQ(model->followStateOf(0), State::busy);
  EXPECT_EQ(model->followStateOf(1), State::busy);

  // Both follows wait on this one flag, so both continue; no answers were prepared, so both
  // succeed.
  f.holdFollow = false;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return model->followStateOf(0) == State::following && model->followStateOf(1) == State::following;
  }, 5000));
  EXPECT_FALSE(sheet->isFollowRunning(youtubeFollowKey(*model->resultAt(0))));
  EXPECT_FALSE(sheet->isFollowRunning(youtubeFollowKey(*model->resultAt(1))));
  EXPECT_EQ(f.follows.size(), 2);
  // Two attempts and two successes, so neither follow was lost or run twice.
  EXPECT_EQ(f.followed.size(), 2);
  // A followed row names no follow button any more than it offers one.
  EXPECT_TRUE(sheet->youtubeFollowButton(QStringLiteral("follow-youtube-none")).isEmpty());

  // A TikTok author's follow button spins while its follow runs.
  sheet->selectPlatform(SearchDialogPlatform::tiktok);
  const QString tiktokName = QStringLiteral("follow-tiktok-chef.tok");
  AuthorResultsModel* authors = sheet->tiktokModel();
  // An empty rectangle means there is no such button on screen yet. Waiting for a real one covers
  // both the answer and the layout of the list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->authorFollowButton(SearchDialogPlatform::tiktok, tiktokName).isEmpty(); },
                              20000));
  using AuthorState = AuthorResultsModel::FollowState;
  // Finds the row by name on every call instead of keeping a row pointer while the model changes.
  const auto tiktokState = [&] { return authors->rowAt(authors->rowOfFollowName(tiktokName))->follow; };
  EXPECT_EQ(tiktokState(), AuthorState::follow);
  EXPECT_TRUE(sheet->tiktokList()->isVisible());
  f.holdFollow = true;
  QTest::mouseClick(sheet->tiktokList()->viewport(), Qt::LeftButton, {},
                    sheet->authorFollowButton(SearchDialogPlatform::tiktok, tiktokName).center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.follows.size() == 3; }, 5000));
  EXPECT_EQ(tiktokState(), AuthorState::busy);
  f.holdFollow = false;
  // The key uses the author's unique id, `chef.tok`, whereas the stored follow is built from the
  // id `id-chef`.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isFollowRunning(QStringLiteral("tiktok:chef.tok")); }, 5000));
  EXPECT_EQ(tiktokState(), AuthorState::following);
  sheet->reject();
}

// A page of `count` TikTok authors "author000".. from `first`, with follower counts.
QByteArray manyTikTokAuthors(int count, int first = 0, bool hasMore = false) {
  QJsonArray users;
  for (int i = first; i < first + count; ++i) {
    // Padded to three digits, so 7 gives `author007` and 509 gives `author509`. Up to 999 all
    // names have the same length.
    const QString id = QStringLiteral("author%1").arg(i, 3, 10, QLatin1Char('0'));
    users.append(QJsonObject{{QStringLiteral("user"), QJsonObject{{QStringLiteral("uniqueId"), id},
                                                                 {QStringLiteral("nickname"), QStringLiteral("Author ") + id},
                                                                 {QStringLiteral("id"), QStringLiteral("id-") + id}}},
                             {QStringLiteral("stats"), QJsonObject{{QStringLiteral("followerCount"), 1200 + i}}}});
  }
  // The cursor is the index of the next author: 500 authors from 0 give 500, which the next
  // request sends back to ask for the second page.
  const QJsonObject data{{QStringLiteral("user_list"), users}, {QStringLiteral("cursor"), first + count},
                         {QStringLiteral("hasMore"), hasMore}};
  return QJsonDocument(QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("msg"), QStringLiteral("success")},
                                   {QStringLiteral("data"), data}})
      .toJson(QJsonDocument::Compact);
}

TEST(YouTubeSearchSheetTest, FiveHundredAuthorsArePaintedRowsFollowedByMouseAndByKeyboard) {
  SheetFixture f;
  // The first page holds 500 authors and promises more; the next one ends the list with 10.
  f.tiktokServer.setResponder([](const testing::RecordedRequest& request) -> std::optional<testing::HttpBehavior> {
    const QString cursor =
        QUrlQuery(QUrl(QString::fromUtf8(request.target)).query()).queryItemValue(QStringLiteral("cursor"));
    // A first request may carry no cursor or 0, and both get the large page. Any other cursor gets
    // the closing page of ten.
    const bool first = cursor.isEmpty() || cursor == QLatin1String("0");
    return testing::HttpBehavior{.body = first ? manyTikTokAuthors(500, 0, true) : manyTikTokAuthors(10, 500, false),
                                 .contentType = "application/json"};
  });
  // Opened without a text so that the widgets can be counted before any result exists.
  YouTubeSearchSheet* sheet = f.open(QString(), true);
  sheet->selectPlatform(SearchDialogPlatform::tiktok);
  // Taken after the platform switch, so widgets made by the switch itself are not counted as made
  // by the rows.
  const QList<QWidget*> before = sheet->findChildren<QWidget*>();
  sheet->field()->setText(QStringLiteral("author"));
  // Called directly, so this part of the test doesn't depend on how the text is submitted.
  sheet->performSearch();
  AuthorResultsModel* model = sheet->tiktokModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 500 && sheet->tiktokList()->isVisible(); }, 20000));
  QCoreApplication::processEvents();
  // No widget stands for a row: the sheet holds no more widgets than before the search, bar a few.
  EXPECT_LE(sheet->findChildren<QWidget*>().size(), before.size() + 4);
  EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("tiktok-author-author000")), nullptr);
  // As no widget carries the row's name, the names and the accessible text have to come from the
  // model's roles.
  EXPECT_EQ(model->index(7).data(AuthorResultsModel::NameRole).toString(), QStringLiteral("tiktok-author-author007"));
  EXPECT_EQ(model->index(7).data(AuthorResultsModel::FollowNameRole).toString(), QStringLiteral("follow-tiktok-author007"));
  EXPECT_EQ(model->index(7).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Author author007, @author007"));
  // Rows out of sight have no button on screen.
  EXPECT_TRUE(sheet->authorFollowButton(SearchDialogPlatform::tiktok, QStringLiteral("follow-tiktok-author499")).isEmpty());

  using State = AuthorResultsModel::FollowState;
  QListView* list = sheet->tiktokList();
  // The mouse: a click on the row beside the button does nothing, a click on the button follows.
  const QRect button = sheet->authorFollowButton(SearchDialogPlatform::tiktok, QStringLiteral("follow-tiktok-author000"));
  ASSERT_FALSE(button.isEmpty());
  // The centre of a row lies beside its button. In following mode such a click has no action of
  // its own.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(0)).center());
  QCoreApplication::processEvents();
  EXPECT_TRUE(f.follows.isEmpty());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowAt(0)->follow == State::following; }, 5000));
  ASSERT_EQ(f.follows.size(), 1);
  // The expected link is built from the same author by the same function as the row's description,
  // so the check is about the right author being passed on.
  EXPECT_EQ(f.follows[0].webpageUrl, tiktokFollowDescription(sheet->tiktokSearch()->state().authors[0]).webpageUrl);
  // A followed row's button takes no press.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, button.center());
  QCoreApplication::processEvents();
  EXPECT_EQ(f.follows.size(), 1);

  // The keyboard: Tab from the field (past the bar's buttons) to the list, Down to the third row,
  // Enter follows it.
  sheet->field()->setFocus();
  // Tab may stop at the buttons of the bar first. The limit of 8 presses ends the loop even if the
  // list never gets the focus, and the assertion below then names the widget that has it.
  for (int presses = 0; presses < 8 && !list->hasFocus(); ++presses) {
    // Sent to whichever widget has the focus now, since that changes with every press.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  ASSERT_TRUE(list->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
  // Fixes the starting row, so two presses of Down reach row 2 whatever row the list chose when it
  // got the focus.
  list->setCurrentIndex(model->index(0));
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentIndex().row(), 2);
  // Held so that the busy state can be seen and the second Enter falls into a running follow.
  f.holdFollow = true;
  QTest::keyClick(list, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.follows.size() == 2; }, 5000));
  EXPECT_EQ(model->rowAt(2)->follow, State::busy);
  // Enter again while it runs starts nothing more.
  QTest::keyClick(list, Qt::Key_Return);
  f.holdFollow = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowAt(2)->follow == State::following; }, 5000));
  EXPECT_EQ(f.follows.size(), 2);
  EXPECT_TRUE(f.follows[1].webpageUrl.contains(QStringLiteral("author002"))) << f.follows[1].webpageUrl.toStdString();

  // Far from the end nothing more is asked; within 500 px of it the next page comes and is added
  // under the shown rows, which stay where they were.
  QScrollBar* bar = list->verticalScrollBar();
  // With the distance of 500 px this leaves 700 px to the end, outside the range that loads more;
  // the next position leaves 490 px, just inside it.
  bar->setValue(bar->maximum() - YouTubeSearchSheet::kTikTokLoadMoreDistance - 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(f.tiktokServer.requestCount(QStringLiteral("/api/user/search")), 1);
  bar->setValue(bar->maximum() - YouTubeSearchSheet::kTikTokLoadMoreDistance + 10);
  // Read before the page arrives. The added rows raise the bar's maximum, but its value must stay
  // the same for the shown rows to stay in place.
  const int position = bar->value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 510; }, 20000));
  EXPECT_EQ(f.tiktokServer.requestCount(QStringLiteral("/api/user/search")), 2);
  EXPECT_EQ(bar->value(), position);
  // The new page is added to the model without resetting the rows above it, so a follow done
  // earlier is still shown.
  EXPECT_EQ(model->rowAt(0)->follow, State::following);
  // Indexes run on across the pages: row 509 is the last of the ten authors that start at 500.
  EXPECT_EQ(model->rowAt(509)->name, QStringLiteral("tiktok-author-author509"));
  list->scrollToBottom();
  QCoreApplication::processEvents();
  EXPECT_FALSE(sheet->authorFollowButton(SearchDialogPlatform::tiktok, QStringLiteral("follow-tiktok-author509")).isEmpty());
  sheet->reject();
}

TEST(YouTubeSearchSheetTest, APaintedTikTokAuthorIsPickedByClickAndByEnter) {
  SheetFixture f;
  // Sets up its own inputs with only the TikTok callback and leaves the mode at its default, in
  // which rows are picked and not followed.
  YouTubeSearchSheet::Inputs inputs;
  inputs.initialText = QStringLiteral("chef");
  QStringList picked;
  inputs.onTikTokAuthorSelected = [&](const QString& link) { picked << link; };
  YouTubeSearchSheet* sheet = YouTubeSearchSheet::open(&f.window, f.deps(), std::move(inputs));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  sheet->selectPlatform(SearchDialogPlatform::tiktok);
  AuthorResultsModel* model = sheet->tiktokModel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 1 && sheet->tiktokList()->isVisible(); }, 20000));
  // Picked rows have no follow button.
  EXPECT_EQ(model->rowAt(0)->follow, AuthorResultsModel::FollowState::none);
  EXPECT_TRUE(model->index(0).data(AuthorResultsModel::FollowNameRole).toString().isEmpty());
  QListView* list = sheet->tiktokList();
  // Without a follow button the whole row is one target, so its centre will do.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(0)).center());
  ASSERT_EQ(picked.size(), 1);
  EXPECT_TRUE(picked[0].startsWith(QStringLiteral("https://"))) << picked[0].toStdString();
  list->setFocus();
  list->setCurrentIndex(model->index(0));
  // `Key_Enter` is the key on the number pad; other tests press `Key_Return`. The sheet is still
  // open after the first pick, so the same row can be picked again.
  QTest::keyClick(list, Qt::Key_Enter);
  EXPECT_EQ(picked.size(), 2);
  sheet->reject();
}

TEST(YouTubeSearchSheetTest, AClickOnTheDimmedBackdropClosesTheSheetAndAClickInsideDoesNot) {
  SheetFixture f;
  QPointer<YouTubeSearchSheet> sheet = f.open(QString(), false);
  // The backdrop is a separate widget, held apart so that its own deletion can be checked at the
  // end.
  QPointer<QWidget> backdrop = sheet->backdrop();
  ASSERT_NE(backdrop, nullptr);
  EXPECT_TRUE(backdrop->isVisible());
  EXPECT_EQ(backdrop->geometry(), f.window.rect());
  // The window follows its size.
  f.window.resize(1040, 820);
  ASSERT_TRUE(QTest::qWaitFor([&] { return backdrop->geometry() == f.window.rect(); }, 5000));

  QTest::mouseClick(sheet->field(), Qt::LeftButton);
  // A point in the sheet's bottom left corner, away from the field. Clicks on empty parts of the
  // sheet must not pass for clicks on the backdrop.
  QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(4, sheet->height() - 4));
  QCoreApplication::processEvents();
  ASSERT_FALSE(sheet.isNull());
  EXPECT_TRUE(sheet->isVisible());

  // What lies under the window's corner is the backdrop, not the window's own widgets.
  const QPoint corner = f.window.mapToGlobal(QPoint(6, 6));
  // Asks which widget really receives the pointer there. A backdrop of the right size could still
  // lie below the window's content.
  EXPECT_EQ(QApplication::widgetAt(corner), backdrop.data());
  // A press that ends elsewhere is no click.
  QTest::mousePress(backdrop, Qt::LeftButton, {}, QPoint(6, 6));
  // The release point lies outside the backdrop, so press and release don't make up a click.
  QTest::mouseRelease(backdrop, Qt::LeftButton, {}, QPoint(-20, -20));
  QCoreApplication::processEvents();
  ASSERT_FALSE(sheet.isNull());
  QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(6, 6));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull() && backdrop.isNull(); }, 5000));
}

TEST(YouTubeSearchSheetTest, ALiveLanguageSwitchLeavesNoOldText) {
  SheetFixture f;
  // The two modes have different texts, such as the field's placeholder, so each is checked
  // separately.
  for (const bool following : {false, true}) {
    const QStringList differences = testing::liveSwitchDifferences([&]() -> QWidget* {
      YouTubeSearchSheet::Inputs inputs;
      inputs.followingMode = following;
      // Built directly and without a parent, so neither a backdrop nor the fixture's window takes
      // part in the comparison.
      auto* sheet = new YouTubeSearchSheet(nullptr, f.deps(), std::move(inputs));
      sheet->resize(700, 600);
      return sheet;
    });
    EXPECT_TRUE(differences.isEmpty()) << differences.join(u'\n').toStdString();
  }
}

TEST(YouTubeSearchSheetTest, TheSheetDrawsInEveryBrandThemeAndDirection) {
  SheetFixture f;
  // Names a folder for the images. When it isn't set every combination is still drawn and checked,
  // but nothing is written.
  const QString folder = qEnvironmentVariable("EXPLORE_RESULTS_SHOTS");
  // Authors as the lists show them: verified with counts, a long name, a private account, one
  // followed and one whose follow runs.
  f.tiktokServer.setBehavior(
      QStringLiteral("/api/user/search"),
      {.body = R"({"code":0,"msg":"success","data":{"user_list":[)"
               R"({"user":{"uniqueId":"chef.tok","nickname":"Chef Tok","id":"id-chef","verified":true},"stats":{"followerCount":1250000,"videoCount":312}},)"
               R"({"user":{"uniqueId":"long.name","nickname":"A name far too long to be shown whole on one line of the row","id":"id-long"},"stats":{"followerCount":980}},)"
               R"({"user":{"uniqueId":"hidden","nickname":"Hidden","id":"id-hidden","privateAccount":true},"stats":{"followerCount":42,"videoCount":7}},)"
               R"({"user":{"uniqueId":"followed.one","nickname":"Followed One","id":"id-followed"},"stats":{"followerCount":15300}},)"
               R"({"user":{"uniqueId":"busy.one","nickname":"Busy One","id":"id-busy"},"stats":{"videoCount":12}}],"cursor":5,"hasMore":false}})"});
  for (const QString& mode : {QStringLiteral("pick"), QStringLiteral("suggestions"), QStringLiteral("following"),
                              QStringLiteral("authors"), QStringLiteral("authors-pick")}) {
    // Matches both `authors` and `authors-pick`; they differ in the mode, which the next line
    // decides.
    const bool authors = mode.startsWith(QLatin1String("authors"));
    const bool following = mode == QLatin1String("following") || mode == QLatin1String("authors");
    // `pick` and `suggestions` start with an empty field, the others search `chef` at once.
    YouTubeSearchSheet* sheet = f.open(following || authors ? QStringLiteral("chef") : QString(), following);
    if (following) ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::listed(sheet); }, 20000));
    if (authors) {
      sheet->selectPlatform(SearchDialogPlatform::tiktok);
      ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->tiktokModel()->rowCount() == 5; }, 20000));
      if (following) {
        // Rows follow the order of the answer, counted from 0, so row 3 is `followed.one` and row
        // 4 is `busy.one`.
        AuthorResultsModel* model = sheet->tiktokModel();
        sheet->runFollow(model->rowAt(3)->followKey, model->rowAt(3)->description);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowAt(3)->follow == AuthorResultsModel::FollowState::following; }, 5000));
        // Set only after row 3 has finished, and kept until the sheet is closed, so row 4 is busy
        // in every image of this mode.
        f.holdFollow = true;
        sheet->runFollow(model->rowAt(4)->followKey, model->rowAt(4)->description);
      }
      // The keyboard's row.
      sheet->tiktokList()->setFocus();
      sheet->tiktokList()->setCurrentIndex(sheet->tiktokModel()->index(1));
    }
    if (mode == QLatin1String("suggestions")) {
      // Typed text with its suggestions, the first one highlighted by the keyboard.
      ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->field()->hasFocus(); }, 5000));
      QTest::keyClicks(sheet->field(), QStringLiteral("lofi"));
      ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::rowTexts(sheet).size() == 3; }, 10000));
      QTest::keyClick(sheet->field(), Qt::Key_Down);
    }
    // Four brands, light and dark, and two directions make 16 images for a mode, 80 over the five
    // modes.
    for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
      for (const bool dark : {false, true}) {
        for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
          theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
          sheet->setLayoutDirection(direction);
          // Lets the new theme and direction reach styles and layout before the sheet is drawn
          // into the image.
          QCoreApplication::processEvents();
          const QImage shot = sheet->grab().toImage();
          ASSERT_FALSE(shot.isNull());
          if (!folder.isEmpty()) {
            shot.save(QDir(folder).filePath(
                QStringLiteral("sheet_%1_%2_%3_%4.png")
                    .arg(mode, core::brandName(brand),
                         dark ? QStringLiteral("dark") : QStringLiteral("light"),
                         direction == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr"))));
          }
        }
      }
    }
    sheet->reject();
    // Lets the held follow of the `authors` mode finish, and keeps the next mode from starting
    // with follows on hold.
    f.holdFollow = false;
  }
  // The theme applies to the whole application, so it is set to a fixed one again for tests that
  // run later in this process.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu));
}

TEST(YouTubeSearchSheetTest, EnterInTheFieldSearchesAndLeavesTheSheetOpen) {
  SheetFixture f;
  YouTubeSearchSheet* sheet = f.open(QString(), false);
  QPointer<YouTubeSearchSheet> held(sheet);
  // Typing needs the focus in the field, which it gets from the event loop after opening.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->field()->hasFocus(); }, 5000));
  QTest::keyClicks(sheet->field(), QStringLiteral("cats"));
  // In a QDialog an unhandled Enter can press the default button, so the sheet has to treat this
  // key as a search and keep it from closing anything.
  QTest::keyClick(sheet->field(), Qt::Key_Return);
  // `held` is tested first, so `listed` isn't called on a deleted sheet. The wait also ends when
  // the sheet has gone, and the next line tells the two outcomes apart.
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.isNull() || SheetFixture::listed(sheet); }, 10000));
  ASSERT_FALSE(held.isNull());
  EXPECT_TRUE(sheet->isVisible());
  // One line only: typing the four letters ran no search, and Enter ran exactly one.
  EXPECT_EQ(f.callLines(), QStringList{QStringLiteral("ytsearch20:cats")});
  sheet->reject();
}

TEST(YouTubeSearchBarTest, TheButtonsFollowTheTextAndTheLoadingFlagAndEnterAlwaysSubmits) {
  QWidget window;
  auto* bar = new YouTubeSearchBar(&window);
  bar->setGeometry(10, 10, 600, YouTubeSearchBar::kHeight);
  window.resize(640, 80);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QSignalSpy submits(bar, &YouTubeSearchBar::submitted);
  // Clearing depends on the field holding any character, even spaces. Submitting needs something
  // other than spaces and no running search.
  const struct {
    QString text;
    bool loading;
    bool clear;
    bool submit;
  } cases[] = {
      {QString(), false, false, false},
      {QStringLiteral("   "), false, true, false},
      {QStringLiteral("lofi"), false, true, true},
      {QStringLiteral("lofi"), true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString() + (c.loading ? " loading" : ""));
    bar->field()->setText(c.text);
    bar->setLoading(c.loading);
    EXPECT_EQ(bar->clearShown(), c.clear);
    EXPECT_EQ(bar->submitButton()->isEnabled(), c.submit);
  }
  // Enter submits also while a search runs.
  bar->field()->setFocus();
  // The last case left `lofi` in the field and loading on, so the submit button is disabled here
  // while Enter still gets through.
  QTest::keyClick(bar->field(), Qt::Key_Return);
  EXPECT_EQ(submits.count(), 1);
  // The clear button empties the field and leaves the focus in it.
  bar->setLoading(false);
  // `hasFocus` is true only in the active window, so without this step the focus check below could
  // fail for reasons outside the bar.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  bar->field()->setFocus();
  QAction* clear = bar->findChild<QAction*>(QStringLiteral("youtube-search-clear"));
  ASSERT_NE(clear, nullptr);
  clear->trigger();
  EXPECT_TRUE(bar->field()->text().isEmpty());
  EXPECT_TRUE(bar->field()->hasFocus());
  EXPECT_FALSE(bar->clearShown());
  EXPECT_FALSE(bar->submitButton()->isEnabled());
  EXPECT_EQ(bar->findChild<QLineEdit*>(QStringLiteral("youtube-search-field")), bar->field());
  EXPECT_EQ(bar->findChild<QPushButton*>(QStringLiteral("youtube-search-submit")), bar->submitButton());
}

TEST(AutocompleteSuggestionsTest, EachStateShowsItsContentTwelveShowEightAndHoverLightsOneRow) {
  EXPECT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
  QWidget window;
  auto* panel = new AutocompleteSuggestions(&window);
  panel->setGeometry(0, 0, 800, 600);
  window.resize(800, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QStringList twelve;
  for (int i = 1; i <= 12; ++i) twelve << QStringLiteral("lofi %1").arg(i);
  // The first string holds markup and characters that turn the reading direction, the second a
  // line break and a control character. Such text must lose its invisible characters, while the
  // markup stays readable as plain text.
  const QStringList hostile{QStringLiteral("<b>bold</b>\u202Eevil\u202C"), QStringLiteral("line\nbreak\x01")};
  // One panel goes through the cases in order, so each also checks that the previous content has
  // gone. Loading and an error both win over suggestions that are present; -1 means the rows are
  // not counted in that case.
  const struct {
    AutocompleteState state;
    QString content;
    int rows;
  } cases[] = {
      {{twelve, true, std::nullopt, QStringLiteral("lofi")}, QStringLiteral("loading"), -1},
      {{twelve, false, QStringLiteral("offline"), QStringLiteral("lofi")}, QString(), -1},
      {{{}, false, std::nullopt, QStringLiteral("lofi")}, QString(), -1},
      {{twelve, false, std::nullopt, QStringLiteral("lofi")}, QStringLiteral("suggestions"), 8},
      {{hostile, false, std::nullopt, QStringLiteral("x")}, QStringLiteral("suggestions"), 2},
  };
  for (const auto& c : cases) {
    panel->present(c.state);
    EXPECT_EQ(panel->content(), c.content) << c.state.suggestions.size();
    EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("youtube-autocomplete-loading"))->isVisible(),
              c.content == QLatin1String("loading"));
    EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("youtube-autocomplete-surface"))->isVisible(),
              c.content == QLatin1String("suggestions"));
    if (c.rows >= 0) EXPECT_EQ(panel->rows().size(), c.rows);
  }
  // Network text shows as one plain line.
  EXPECT_EQ(panel->rows()[0]->shownText(), QStringLiteral("<b>bold</b>evil"));
  EXPECT_FALSE(panel->rows()[1]->shownText().contains(u'\n'));
  // Screen readers get the same cleaned text as the eye, not the text from the network.
  EXPECT_EQ(panel->rows()[0]->accessibleName(), panel->rows()[0]->shownText());

  // The surface is at most 720 wide and the list scrolls inside its 420.
  panel->present({twelve, false, std::nullopt, QStringLiteral("lofi")});
  const QWidget* surface = panel->findChild<QWidget*>(QStringLiteral("youtube-autocomplete-surface"));
  EXPECT_LE(surface->width(), AutocompleteSuggestions::kMaxWidth);
  EXPECT_LE(surface->height(), AutocompleteSuggestions::kMaxHeight);
  // The pointer over a row lights only that row; leaving it lights none.
  AutocompleteSuggestionRow* second = panel->rows()[1];
  // The hover state follows from events delivered by the event loop, so it is waited for and not
  // read at once.
  QTest::mouseMove(second, second->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([&] { return second->hovered(); }, 3000));
  for (AutocompleteSuggestionRow* row : panel->rows()) EXPECT_EQ(row->hovered(), row == second);
  // A point at the panel's bottom left corner, outside the surface with the rows.
  QTest::mouseMove(panel, QPoint(2, panel->height() - 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second->hovered(); }, 3000));
  // A click anywhere on a row chooses its suggestion.
  QSignalSpy chosen(panel, &AutocompleteSuggestions::selected);
  QTest::mouseClick(panel->rows()[2], Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.first().first().toString(), QStringLiteral("lofi 3"));
  // The keyboard's highlight runs through the rows and wraps through none.
  EXPECT_EQ(panel->highlighted(), -1);
  panel->moveHighlight(1);
  EXPECT_EQ(panel->highlightedText(), QStringLiteral("lofi 1"));
  panel->moveHighlight(-1);
  EXPECT_EQ(panel->highlighted(), -1);
  panel->moveHighlight(-1);
  EXPECT_EQ(panel->highlightedText(), QStringLiteral("lofi 8"));
}

TEST(YouTubeSearchSheetTest, TypedTextShowsTheServersSuggestionsWhichKeysAndTheMouseSearch) {
  SheetFixture f;
  YouTubeSearchSheet* sheet = f.open(QString(), false);
  QPointer<YouTubeSearchSheet> held(sheet);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->field()->hasFocus(); }, 5000));
  QTest::keyClicks(sheet->field(), QStringLiteral("lofi"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return sheet->youtubeContent() == QStringLiteral("suggestions") && SheetFixture::rowTexts(sheet).size() == 3; },
      10000));
  EXPECT_EQ(SheetFixture::rowTexts(sheet),
            (QStringList{QStringLiteral("lofi one"), QStringLiteral("lofi two"), QStringLiteral("lofi three")}));
  EXPECT_TRUE(sheet->field()->hasFocus());
  // Down, Down, Enter searches the second suggestion.
  QTest::keyClick(sheet->field(), Qt::Key_Down);
  QTest::keyClick(sheet->field(), Qt::Key_Down);
  // The first press goes from no highlight to index 0, the second to index 1.
  EXPECT_EQ(sheet->suggestions()->highlightedText(), QStringLiteral("lofi two"));
  QTest::keyClick(sheet->field(), Qt::Key_Return);
  // The chosen suggestion replaces the typed text right away, before the search has answered.
  EXPECT_EQ(sheet->field()->text(), QStringLiteral("lofi two"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::listed(sheet); }, 10000));
  // A single run, so neither the typing nor the moving highlight started a search.
  EXPECT_EQ(f.callLines(), QStringList{QStringLiteral("ytsearch20:lofi two")});

  // Typing again brings the suggestions back; Escape puts them away and the results show.
  QTest::keyClicks(sheet->field(), QStringLiteral(" x"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return sheet->youtubeContent() == QStringLiteral("suggestions") &&
                   SheetFixture::rowTexts(sheet).value(0) == QStringLiteral("lofi two x one"); },
      10000));
  QTest::keyClick(sheet->field(), Qt::Key_Escape);
  // The first Escape is used up by the suggestions and must not also close the sheet.
  EXPECT_TRUE(sheet->isVisible());
  // The rows of `lofi two` were kept under the suggestions and show again without a new search.
  EXPECT_EQ(sheet->youtubeContent(), QStringLiteral("list"));
  // Enter then searches the field's text as it stands.
  QTest::keyClick(sheet->field(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.callLines().size() == 2; }, 10000));
  EXPECT_EQ(f.callLines().last(), QStringLiteral("ytsearch20:lofi two x"));

  // A click on a suggestion searches it too.
  QTest::keyClicks(sheet->field(), QStringLiteral("y"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return sheet->youtubeContent() == QStringLiteral("suggestions") &&
                   SheetFixture::rowTexts(sheet).value(2) == QStringLiteral("lofi two xy three"); },
      10000));
  // The third row holds `lofi two xy three`: the field read `lofi two x` and one more letter was
  // typed.
  QTest::mouseClick(sheet->suggestions()->rows()[2], Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.callLines().size() == 3; }, 10000));
  EXPECT_EQ(f.callLines().last(), QStringLiteral("ytsearch20:lofi two xy three"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::listed(sheet); }, 10000));
  // With nothing to put away, Escape closes the sheet.
  QTest::keyClick(sheet->field(), Qt::Key_Escape);
  // Hidden is enough here, as the deletion may come later; testing `held` first avoids touching a
  // deleted sheet.
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.isNull() || !held->isVisible(); }, 5000));
}

TEST(YouTubeSearchSheetTest, AnAnswerForAnOlderTextIsNeverShownAndFollowingModeAsksForNone) {
  SheetFixture f;
  // Must be set before `lo` is typed, or its answer could be out before the test holds it back.
  f.releaseOld = false;
  YouTubeSearchSheet* sheet = f.open(QString(), false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->field()->hasFocus(); }, 5000));
  // Every look of the panel while the test runs.
  QStringList seen;
  // The sheet is the context object, so the connection ends with it and the slot can't read rows
  // of a deleted sheet.
  QObject::connect(f.autocomplete.get(), &AutocompleteNotifier::changed, sheet,
                   [&] { seen << SheetFixture::rowTexts(sheet); });
  QTest::keyClicks(sheet->field(), QStringLiteral("lo"));
  // Waits until the server has the request for `lo`. Typing on earlier could change the text
  // before `lo` was ever asked for, and there would be no old answer to test.
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.suggestServer.requests().size() == 1; }, 10000));
  QTest::keyClicks(sheet->field(), QStringLiteral("fi"));
  // The answer for `lofi` arrives while the one for `lo` is still held, so from here on `lo` is
  // out of date.
  ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::rowTexts(sheet).value(0) == QStringLiteral("lofi one"); }, 10000));
  // The old answer goes out now; a later text's answer comes after it.
  f.releaseOld = true;
  QTest::keyClicks(sheet->field(), QStringLiteral("!"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return SheetFixture::rowTexts(sheet).value(0) == QStringLiteral("lofi! one"); }, 10000));
  // Looks through everything shown on the way, because an old answer that flashed up briefly would
  // be gone from the final rows.
  EXPECT_FALSE(seen.contains(QStringLiteral("lo one")));
  // One request each for `lo`, `lofi` and `lofi!`.
  EXPECT_EQ(f.suggestServer.requests().size(), 3);
  sheet->reject();

  // Searching channels to follow asks for no suggestions.
  YouTubeSearchSheet* following = f.open(QString(), true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return following->field()->hasFocus(); }, 5000));
  QTest::keyClicks(following->field(), QStringLiteral("chef"));
  QTest::keyClick(following->field(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return following->youtubeContent() == QStringLiteral("list"); }, 10000));
  // Still 3, although four letters were typed and a search has finished in the meantime.
  EXPECT_EQ(f.suggestServer.requests().size(), 3);
  following->reject();
}

}  // namespace
}  // namespace app::explore
