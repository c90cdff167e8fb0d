// The downloads list as a window shows it: the seeded database in entry order, a new order applied
// without a reset while the selection stays, the empty states, the grid columns, the title's
// tooltip through the delegate, an Arabic title drawn right to left, and screenshots of every
// brand and theme.

#include "features/download_views/list/downloads_list.h"

#include "download_list_seed_fixture.h"
#include "features/download_views/public/list/overflow_tooltip_text.h"
#include "features/downloads/public/analysis/extraction_notifier.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "support/saved_looks.h"
#include "support/stepped_animations.h"
#include "widgets/theme/app_theme.h"
#include "widgets/theme/app_theme_controller.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>

#include <QtCore/QDir>
#include <QtGui/QHelpEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolTip>

#include <chrono>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

// Identities in row order, so comparing two results checks which entries are there and where they
// stand. A repeated entry has an identity of its own, so duplicates count as well.
QStringList listWidgetIds(const DownloadsListModel& model) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row) out.append(model.identityAt(row));
  return out;
}


// The seeded downloads, memberships and sessions come from the base fixture; this one adds the
// playlist execution summaries, a default-filtered view of the downloads and a list widget. The
// widget gets default-constructed sources, so the tests feed it through its setters.
class DownloadsListSeedTest : public testing::DownloadListSeedTest {
 protected:
  void SetUp() override {
    // The base has to run first: the lines below read db_ and downloads_, which it owns.
    testing::DownloadListSeedTest::SetUp();
    executions::PlaylistExecutionRepository repository(*db_);
    auto summaries = testing::awaitTask(repository.getItemSummaries());
    // A fatal failure here ends SetUp before list_ exists, and GoogleTest then skips the test
    // body, so no test dereferences a null list_.
    ASSERT_TRUE(summaries.isSuccess());
    summaries_ = summaries.dataOrThrow();
    filtered_ = computeFilteredDownloads(downloads_, FilterState(), {});
    list_ = std::make_unique<DownloadsList>(DownloadsList::Sources{});
    list_->resize(1100, 800);
  }

  // Turns on the kinds of entries the seeded database can fill. A test that wants fewer copies the
  // result and clears single flags, as the first comparison of the order test does with
  // executions.
  DownloadsListOptions allDownloads() const {
    DownloadsListOptions options;
    options.groupSourcePlaylists = true;
    options.includeUserPlaylistMemberships = true;
    options.includePlaylistExecutions = true;
    options.includeProvisionalWork = true;
    return options;
  }

  QHash<QString, executions::PlaylistExecutionHistorySummary> summaries_;
  FilteredDownloads filtered_;
  std::unique_ptr<DownloadsList> list_;
};

// The helper is given a factory rather than a list, because it needs one list that lives through
// the language switch and one built fresh to compare it with. Pending results are set so that the
// refresh bar is part of what is compared.
TEST_F(DownloadsListSeedTest, TheRefreshBarShowsTheNewLanguageAsAFreshOneDoes) {
  const QStringList differences = app::testing::liveSwitchDifferences([&] {
    auto* list = new DownloadsList(DownloadsList::Sources{});
    list->setDownloads(filtered_, allDownloads());
    list->setPendingResults(true, [] {});
    list->resize(1100, 800);
    return list;
  });
  // Joined into one string so that a failure prints each difference on its own line; an empty list
  // joins to an empty string.
  EXPECT_EQ(differences.join(QLatin1Char('\n')).toStdString(), "");
}

// Runs in three stages on one widget: the grouped entries without executions, the same with
// executions, then a new sort order and a staged deletion. Each stage starts from the rows the one
// before left, so their order matters.
TEST_F(DownloadsListSeedTest, ShowsTheSeededEntriesAndKeepsTheSelectionThroughANewOrder) {
  list_->setMemberships(memberships_);
  DownloadsListOptions grouped = allDownloads();
  grouped.includePlaylistExecutions = false;
  list_->setDownloads(filtered_, grouped);
  // The grouping's entries (as the entry tests give them for the same database), each where its
  // first download stands in the host's order.
  const QList<DownloadListItem> built = buildDownloadListItems(filtered_.downloads, std::nullopt, true, memberships_);
  EXPECT_EQ(listWidgetIds(list_->model()).join(' ').toStdString(),
            testing::listTestIdentities(sortByVisibleDownloadOrder(built, filtered_.downloads)).join(' ').toStdString());
  // The comparison above uses sortByVisibleDownloadOrder for its expected side, so an entry lost
  // in that function would be missing from both. Sorting the identities by text and comparing with
  // the unsorted grouping checks the set of entries without it.
  QStringList sortedShown = listWidgetIds(list_->model());
  QStringList sortedBuilt = testing::listTestIdentities(built);
  sortedShown.sort();
  sortedBuilt.sort();
  EXPECT_EQ(sortedShown, sortedBuilt);

  list_->setExecutions(sessions_, summaries_);
  list_->setDownloads(filtered_, allDownloads());
  const QStringList shown = listWidgetIds(list_->model());
  // Makes sure the comparison below covers execution entries at all; without any, it would merely
  // repeat the grouped case.
  const qsizetype executions = std::count_if(shown.begin(), shown.end(), [](const QString& id) {
    return id.startsWith(QLatin1String("execution_"));
  });
  EXPECT_GT(executions, 0);
  // A running execution without downloads leads; a finished one without downloads trails.
  DownloadsListObserved observed;
  // Executions and summaries go in as pointers to fixture members, which live longer than the
  // composing call below.
  observed.executions = &sessions_;
  observed.executionSummaries = &summaries_;
  observed.memberships = memberships_;
  EXPECT_EQ(shown.join(' ').toStdString(),
            testing::listTestIdentities(composeDownloadsListEntries(filtered_.downloads, allDownloads(), observed)).join(' ').toStdString());

  list_->show();
  QListView& view = list_->view();
  // The entry is remembered by identity, not by row, because the new order may put it elsewhere.
  // Row 3 needs at least four entries in the seed.
  const QString picked = list_->model().identityAt(3);
  view.setCurrentIndex(list_->model().index(3));
  // Created after the list was filled, so it counts resets caused by the new order alone.
  QSignalSpy resets(&list_->model(), &QAbstractItemModel::modelReset);
  FilterState byName;
  byName.sortOption = SortOption::nameAZ;
  const FilteredDownloads renamed = computeFilteredDownloads(downloads_, byName, {});
  list_->setDownloads(renamed, allDownloads());
  // Proves that sorting by name really changed the rows. If the order had stayed the same, the
  // checks on resets and the current row would pass without testing anything.
  EXPECT_NE(listWidgetIds(list_->model()), shown);
  EXPECT_EQ(resets.count(), 0);
  ASSERT_TRUE(view.currentIndex().isValid());
  EXPECT_EQ(list_->model().identityAt(view.currentIndex().row()), picked);

  // A staged deletion hides its row at once.
  const qint64 failed = seed_.id(QStringLiteral("status_failed"));
  // The staged ids are a filter over the downloads already set: no setDownloads call is needed to
  // hide the row (-1 means not found) or, with an empty set, to bring it back.
  list_->setStagedDeletionIds({failed});
  EXPECT_EQ(list_->model().rowOfDownload(failed), -1);
  list_->setStagedDeletionIds({});
  EXPECT_GE(list_->model().rowOfDownload(failed), 0);
}

// Walks one list through its states: empty without a button, empty with a button, blank, then a
// grid at several widths.
TEST(DownloadsListWidgetTest, EmptyStatesAndGridColumns) {
  DownloadsList list(DownloadsList::Sources{});
  list.resize(900, 600);
  list.show();
  // The X server's answer to the first size must not arrive after a later resize.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  DownloadsListOptions options;
  list.setDownloads(QList<downloads::DownloadEntity>{}, options);
  EXPECT_TRUE(list.showsEmptyState());
  // Without a browser callback there is nothing for a button to do, so the empty state has none.
  // Setting the callback below adds it to the state already on screen, with no new setDownloads
  // call.
  EXPECT_TRUE(list.emptyState()->findChildren<QPushButton*>().isEmpty());
  int opened = 0;
  list.setOnOpenBrowser([&opened] { ++opened; });
  // Looked up again after the callback is set, since the earlier search found no button.
  const QList<QPushButton*> buttons = list.emptyState()->findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 1);
  buttons.front()->click();
  EXPECT_EQ(opened, 1);
  // With the empty state switched off, an empty list shows neither rows nor a message, which is a
  // state of its own apart from showsEmptyState.
  options.showEmptyState = false;
  list.setDownloads(QList<downloads::DownloadEntity>{}, options);
  EXPECT_TRUE(list.showsNothing());

  QList<downloads::DownloadEntity> rows;
  // Seven rows fill more than one line at up to three columns, so the index of the first wrapped
  // cell exists at every width below.
  for (qint64 id = 1; id <= 7; ++id) rows.append(testing::listTestRow(id, QStringLiteral("clip %1.mp4").arg(id)));
  options.viewMode = QStringLiteral("grid");
  list.setDownloads(rows, options);
  ASSERT_FALSE(list.showsNothing());
  // Whatever the list needs beside its viewport, such as a scroll bar or frame. The widths below
  // are meant for the viewport, so this is added to each: a wanted 428 resizes the list to 428
  // plus this value.
  const int scrollbar = list.width() - list.view().viewport()->width();
  // 216, 428 and 640 lie 212 apart, the cost of one more column. The pair 639 and 640 pins the
  // step: one pixel short still gives two columns, the exact width gives three.
  for (const auto& [width, columns] : {std::pair{216, 1}, {428, 2}, {639, 2}, {640, 3}}) {
    list.resize(width + scrollbar, 600);
    // A shown window's new size arrives with the X server's answer, later under load.
    const int wanted = width + scrollbar;
    ASSERT_TRUE(testing::runUntil([&] { return list.width() == wanted; }, 10s)) << width;
    // Lets events still queued after the resize run, so that the column count and cell rectangles
    // are read from the new layout.
    QApplication::processEvents();
    EXPECT_EQ(list.gridColumns(), columns) << width;
    // The last cell of the first line and the first of the next.
    const QRect first = list.view().visualRect(list.model().index(0));
    // Rows count from 0, so with two columns row 2 opens the second line. It must share its left
    // edge with row 0 and lie lower.
    const QRect wrapped = list.view().visualRect(list.model().index(columns));
    EXPECT_EQ(wrapped.left(), first.left()) << width;
    EXPECT_GT(wrapped.top(), first.top()) << width;
  }
}

// The spinner of a provisional row steps every 50 ms of the animation clock, on frames the clock
// ticks anyway; the frames between its steps repaint nothing of the list.
TEST(DownloadsListWidgetTest, AProvisionalRowsSpinnerStepsOnTheAnimationClock) {
  // Time for the animation moves with the step calls below, not with the machine's speed, which
  // makes the number of paints predictable.
  app::testing::SteppedAnimations clock;
  // Shared with the fake analysis, which waits until this turns true. The test thereby decides how
  // long the provisional row lives.
  auto release = std::make_shared<bool>(false);
  downloads::ExtractionNotifier::Dependencies deps;
  // Stands in for the real analysis: it polls the flag every 5 ms without blocking the event loop.
  // A coroutine lambda reads its captures from the closure, not from its own frame, so the closure
  // must stay alive until the run has ended.
  deps.analyse = [release](QString, std::optional<QString>, downloads::ExtractVideoInfoOptions) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
    while (!*release) co_await QCoro::sleepFor(5ms);
    // Ends in a failure, so the test needs no video info and no finished download follows.
    co_return core::Result<downloads::VideoInfo>::failure(core::AppException::download(QStringLiteral("stopped")));
  };
  auto extraction = std::make_shared<downloads::ExtractionNotifier>(std::move(deps));
  DownloadsList::Sources sources;
  sources.extraction = extraction;
  DownloadsList list(sources);
  list.resize(900, 400);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  DownloadsListOptions options;
  options.includeProvisionalWork = true;
  // No downloads, so the provisional entry is the single row and rowCount() == 1 is enough to know
  // it has arrived.
  list.setDownloads(QList<downloads::DownloadEntity>{}, options);
  const QString link = QStringLiteral("https://example.test/watch?v=spin");
  ASSERT_TRUE(extraction->tryBeginRequest(link));
  // A QCoro task starts at once and runs to its first suspension. It is kept here so that the test
  // can await its end instead of leaving it running.
  QCoro::Task<bool> running = extraction->startExtraction(link, std::nullopt);
  ASSERT_TRUE(testing::runUntil([&] { return list.model().rowCount() == 1; }, 5s));
  clock.step(16);

  // Counts paint events and returns false, so that they still reach the viewport and the rows are
  // drawn as usual.
  struct Paints final : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++count;
      return false;
    }
    int count = 0;
  } paints;
  // Installed on the viewport because an item view paints its rows there, not on the view itself.
  // The frame stepped before this is left out of the count.
  list.view().viewport()->installEventFilter(&paints);
  // 400 ms in frames of 16 ms: eight steps.
  for (int frame = 0; frame < 25; ++frame) clock.step(16);
  list.view().viewport()->removeEventFilter(&paints);
  // 25 frames of 16 ms make 400 ms, or eight steps of 50 ms. One either way is allowed because 50
  // is no multiple of 16, so a step falls on the next frame. Repainting on each frame would give
  // about 25.
  EXPECT_GE(paints.count, 7);
  EXPECT_LE(paints.count, 9);

  *release = true;
  (void)testing::awaitTask(std::move(running), 10s);
}

// The analysis's changes reach the list once per turn of the event loop: a burst of them (the
// claim, the page's title, the analysis starting) composes once at the next turn and shows the
// last of them; changes a turn apart each show, until the row goes with the analysis.
TEST(DownloadsListWidgetTest, TheAnalysisReachesTheListOncePerTurnAndEachStepItShowsIsSeen) {
  auto release = std::make_shared<bool>(false);
  downloads::ExtractionNotifier::Dependencies deps;
  deps.analyse = [release](QString, std::optional<QString>, downloads::ExtractVideoInfoOptions) -> QCoro::Task<core::Result<downloads::VideoInfo>> {
    while (!*release) co_await QCoro::sleepFor(5ms);
    co_return core::Result<downloads::VideoInfo>::failure(core::AppException::download(QStringLiteral("stopped")));
  };
  auto extraction = std::make_shared<downloads::ExtractionNotifier>(std::move(deps));
  DownloadsList::Sources sources;
  sources.extraction = extraction;
  DownloadsList list(sources);
  list.resize(900, 400);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  DownloadsListOptions options;
  options.includeProvisionalWork = true;
  list.setDownloads(QList<downloads::DownloadEntity>{}, options);
  // The spies start on an empty list that has already composed once, so their counts belong to the
  // analysis alone.
  QSignalSpy inserted(&list.model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&list.model(), &QAbstractItemModel::dataChanged);
  QSignalSpy removed(&list.model(), &QAbstractItemModel::rowsRemoved);
  // Gives a copy of the provisional entry if it is the single row, and nothing for another row
  // count or another kind of entry. The copy does not depend on the entry the next composition
  // replaces.
  const auto shown = [&list]() -> std::optional<ExtractionProvisionalItem> {
    if (list.model().rowCount() != 1) return std::nullopt;
    const auto* item = std::get_if<ExtractionProvisionalItem>(&list.model().entryAt(0));
    return item ? std::optional<ExtractionProvisionalItem>(*item) : std::nullopt;
  };

  const QString link = QStringLiteral("https://example.test/watch?v=burst");
  int publishes = 0;
  // Sender and receiver share a thread, so this runs inside each emitting call and the count is
  // exact before the event loop turns.
  QObject::connect(extraction.get(), &downloads::ExtractionNotifier::changed, &list, [&publishes] { ++publishes; });
  ASSERT_TRUE(extraction->tryBeginRequest(link));
  extraction->updateProvisionalMetadata(std::nullopt, QStringLiteral("Page title"), std::nullopt, link);
  QCoro::Task<bool> running = extraction->startExtraction(link, std::nullopt);
  // One signal each for the claim, the title and the start. This shows there was a burst to merge,
  // and the empty list below shows that none of it was composed yet.
  ASSERT_EQ(publishes, 3);
  EXPECT_EQ(list.model().rowCount(), 0) << "the list composed inside the turn that told it";
  QCoreApplication::processEvents();
  ASSERT_TRUE(shown().has_value());
  EXPECT_EQ(shown()->title, QStringLiteral("Page title"));
  EXPECT_EQ(shown()->phase, ExtractionProvisionalPhase::extracting);
  // One insertion and no dataChanged means a single composition. Had each signal composed, the
  // claim would have inserted the row and the title would then have changed it.
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(changed.count(), 0) << "the burst was composed more than once";

  // One change per turn: each one shows.
  for (const QString& title : {QStringLiteral("Second title"), QStringLiteral("Third title")}) {
    // Handling events after each title closes the turn, so the two updates cannot merge: two
    // titles, two dataChanged signals.
    extraction->updateProvisionalMetadata(std::nullopt, title, std::nullopt, link);
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown().has_value());
    EXPECT_EQ(shown()->title, title);
  }
  EXPECT_EQ(changed.count(), 2);
  // Cancelling takes the row away while the fake analysis is still waiting. The flag is set and
  // the task awaited afterwards, so that nothing keeps running past the test.
  extraction->cancelExtraction();
  QCoreApplication::processEvents();
  EXPECT_EQ(list.model().rowCount(), 0);
  EXPECT_EQ(removed.count(), 1);

  *release = true;
  (void)testing::awaitTask(std::move(running), 10s);
}

TEST(DownloadsListWidgetTest, RowsFollowAThemeSwitchUntilTheHostGivesALook) {
  theme::AppThemeController controller(core::BrandConfig::current().brand(), nullptr);
  // Set before the lists are built, so that the start does not depend on the theme mode of the
  // machine.
  controller.setThemeMode(theme::ThemeModeChoice::light);
  DownloadsList following(DownloadsList::Sources{});
  DownloadsList given(DownloadsList::Sources{});
  // Taken while the light mode is in force. The assertion after it guards the premise: a dark look
  // here would make the later comparisons meaningless.
  DownloadListTheme light = DownloadListTheme::current();
  ASSERT_EQ(light.brightness, theme::Brightness::light);
  given.setLook(light);
  for (DownloadsList* list : {&following, &given}) {
    list->resize(600, 400);
    list->show();
    list->setDownloads(QList<downloads::DownloadEntity>{testing::listTestRow(1, QStringLiteral("clip.mp4"))}, {});
  }
  controller.setThemeMode(theme::ThemeModeChoice::dark);
  QApplication::processEvents();
  EXPECT_EQ(following.look().brightness, theme::Brightness::dark);
  // The list's look and the look in the delegate's style are separate values; both must follow, or
  // the rows would keep painting in the old colours.
  EXPECT_EQ(following.delegate().inputs().style.look, following.look()) << "the rows paint the old look";
  EXPECT_EQ(given.look(), light) << "a look the host gave was replaced";
  controller.setThemeMode(theme::ThemeModeChoice::light);
  QApplication::processEvents();
  // Switching back shows that the list goes on following after the first change.
  EXPECT_EQ(following.look().brightness, theme::Brightness::light);
}

// Needs no database: the rows are made by hand and the list is shown at a fixed size, so its
// rectangles and pixels can be read.
class DownloadsListPaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.resize(1000, 400);
    list_.show();
  }

  // Events are handled before returning, so callers can read row rectangles and grab pictures
  // straight away.
  void show(const QList<downloads::DownloadEntity>& rows) {
    rows_ = rows;
    list_.setDownloads(rows_, {});
    QApplication::processEvents();
  }

  // Where the title of `row` lies as the delegate lays it out.
  DownloadItemCardLayout layoutOf(int row) {
    // Uses the view's rectangle and the delegate's own row view and style, so the result is in
    // viewport coordinates and matches the pixels of a viewport grab.
    const QRect rect = list_.view().visualRect(list_.model().index(row));
    return DownloadItemCard::layout(list_.delegate().rows().rowViewAt(row), list_.delegate().inputs().style, {}, rect);
  }

  DownloadsList list_{DownloadsList::Sources{}};
  QList<downloads::DownloadEntity> rows_;
};

TEST_F(DownloadsListPaintTest, AnArabicTitleIsDrawnRightToLeftInALeftToRightRow) {
  // In a right-to-left paragraph the Latin run of the title goes to the left end; in a
  // left-to-right one the Arabic words would be there.
  const DownloadListTheme look{theme::Brightness::light, core::Brand::tarnu};
  list_.setLook(look);
  show({testing::listTestRow(1, QStringLiteral("a.mp4"),
                             [](downloads::DownloadEntity& d) { d.title = QString::fromUtf8("مرحبا بالعالم XXXX"); })});
  // The row itself must run left to right; otherwise the title's direction could come from the
  // widget instead of from its text.
  ASSERT_EQ(list_.layoutDirection(), Qt::LeftToRight);
  const QImage drawn = list_.view().viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QRectF title = layoutOf(0).title;
  const QFont font = DownloadItemCard::titleFont(list_.delegate().inputs().style);
  // The compared strip ends where the Latin run ends, so the Arabic words to its right play no
  // part.
  const int latinEnd = static_cast<int>(title.left() + QFontMetricsF(font).horizontalAdvance(QStringLiteral("XXXX")));

  // The same run drawn alone at the title's start over the row's own colour.
  QImage reference = drawn.copy();
  // The row's own colour, sampled at mid height just inside the title's right edge, which the
  // short title does not reach.
  const QColor row = drawn.pixelColor(static_cast<int>(title.right()) - 2, static_cast<int>(title.center().y()));
  {
    QPainter painter(&reference);
    // Wipes the whole drawn title from the copy, so that the Latin run painted next is the only
    // text left in that area.
    painter.fillRect(title, row);
    paintOverflowText(painter, title, QStringLiteral("XXXX"), font, QColor::fromRgb(look.roles().text));
  }
  int inked = 0;
  for (int x = static_cast<int>(title.left()); x < latinEnd; ++x) {
    for (int y = static_cast<int>(title.top()); y < static_cast<int>(title.bottom()); ++y) {
      // Fatal on purpose: the first differing pixel ends the test instead of reporting every one
      // in the strip.
      ASSERT_EQ(drawn.pixel(x, y), reference.pixel(x, y)) << x << "," << y;
      if (reference.pixel(x, y) != row.rgba()) ++inked;
    }
  }
  // Two blank strips would also be equal, so some pixels must differ from the row's colour.
  EXPECT_GT(inked, 20) << "the reference drew something";
}

// The surface around and under the rows is the look's, not the application's theme.
TEST_F(DownloadsListPaintTest, TheBackgroundAroundTheRowsIsTheLooks) {
  // The application keeps one brand's light theme while the list is given other brands' looks, so
  // a background taken from the application would show up as the wrong colour.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  for (const core::Brand brand : {core::Brand::brantiko, core::Brand::pelmor}) {
    for (const theme::Brightness brightness : {theme::Brightness::light, theme::Brightness::dark}) {
      const DownloadListTheme look{brightness, brand};
      list_.setLook(look);
      show({testing::listTestRow(1, QStringLiteral("a.mp4"))});
      const QImage drawn = list_.view().viewport()->grab().toImage();
      const QRect row = list_.view().visualRect(list_.model().index(0, 0));
      // Keeps the sample clear of the row: it is taken 10 pixels above the bottom edge, and with
      // 20 free pixels below the row that leaves about 10 between them.
      ASSERT_LT(row.bottom() + 20, drawn.height());
      const QColor below = drawn.pixelColor(drawn.width() / 2, drawn.height() - 10);
      // rgb() ignores transparency on both sides, so only the colour itself is compared.
      EXPECT_EQ(below.rgb(), QColor::fromRgba(look.roles().surface1).rgb())
          << core::brandName(brand).toStdString() << (brightness == theme::Brightness::dark ? " dark " : " light ")
          << below.name().toStdString();
    }
  }
}

TEST_F(DownloadsListPaintTest, ATitleOneCharacterTooLongShowsItsTooltipThroughTheDelegate) {
  // The longest title that fits, found by the row's own tooltip rule, then one character more.
  downloads::DownloadEntity probe = testing::listTestRow(1, QStringLiteral("a.mp4"));
  show({probe});
  const QRect rect = list_.view().visualRect(list_.model().index(0));
  QString title = QStringLiteral("W");
  // Each round tries one character more than title holds and stops when that gets a tooltip. If 60
  // fit and 61 do not, title ends with 60, and the checks below use 60 and 61.
  while (true) {
    probe.title = title + QLatin1Char('W');
    const DownloadRowView row = downloadRowViewFrom(probe);
    const DownloadItemCardStyle& style = list_.delegate().inputs().style;
    if (DownloadItemCard::titleTooltip(row, style, DownloadItemCard::layout(row, style, {}, rect))) break;
    title += QLatin1Char('W');
    // Ends the search with a failure if no length ever gets a tooltip; the loop would otherwise
    // not finish.
    ASSERT_LT(title.size(), 400);
  }

  // Shows a row with the given title, sends the delegate a help event at the title's centre, and
  // returns whether it was handled together with the tooltip's text.
  auto ask = [this](const QString& shown) {
    show({testing::listTestRow(1, QStringLiteral("a.mp4"), [&shown](downloads::DownloadEntity& d) { d.title = shown; })});
    QToolTip::hideText();
    // The delegate is called directly, so the option that the view would normally prepare is
    // filled in here.
    QStyleOptionViewItem option;
    option.initFrom(list_.view().viewport());
    option.rect = list_.view().visualRect(list_.model().index(0));
    const QPoint at = layoutOf(0).title.center().toPoint();
    QHelpEvent event(QEvent::ToolTip, at, list_.view().viewport()->mapToGlobal(at));
    const bool shownTip = list_.delegate().helpEvent(&event, &list_.view(), option, list_.model().index(0));
    return std::pair{shownTip, QToolTip::isVisible() ? QToolTip::text() : QString()};
  };
  EXPECT_EQ(ask(title), (std::pair{false, QString()}));
  const QString tooLong = title + QLatin1Char('W');
  EXPECT_EQ(ask(tooLong), (std::pair{true, tooLong}));
  // Tooltips belong to the application, not to the list, so this one is put away before other
  // tests run.
  QToolTip::hideText();
}

// One row of each status, as the screenshots show them.
QList<downloads::DownloadEntity> rowOfEachStatus() {
  const downloads::DownloadStatus statuses[] = {downloads::DownloadStatus::downloading, downloads::DownloadStatus::paused, downloads::DownloadStatus::failed,
                                     downloads::DownloadStatus::completed, downloads::DownloadStatus::queued, downloads::DownloadStatus::converting,
                                     downloads::DownloadStatus::cancelled};
  QList<downloads::DownloadEntity> rows;
  // The bound equals the length of the array above; a status added there needs the bound raised
  // too.
  for (int i = 0; i < 7; ++i) {
    rows.append(testing::listTestRow(i + 1, QStringLiteral("clip %1.mp4").arg(i + 1), [&](downloads::DownloadEntity& d) {
      d.url = QStringLiteral("http://127.0.0.1:9/v/%1").arg(i);
      d.title = QStringLiteral("Download number %1 of the screenshot").arg(i + 1);
      d.status = statuses[i];
      d.totalBytes = 200LL * 1024 * 1024;
      // Progress differs from row to row: 20 of 200 MiB (10%) in the first up to 140 of 200 (70%)
      // in the seventh, whatever the status.
      d.downloadedBytes = (i + 1) * 20LL * 1024 * 1024;
      d.platform = QStringLiteral("vimeo");
    }));
  }
  return rows;
}

TEST_F(DownloadsListPaintTest, ScreenshotsOfEveryBrandAndTheme) {
  const QList<downloads::DownloadEntity> rows = rowOfEachStatus();
  list_.resize(1100, 560);
  const QString folder = testing::screenshotDirectory();
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const theme::Brightness brightness : {theme::Brightness::light, theme::Brightness::dark}) {
      for (const QString& mode : {QStringLiteral("list"), QStringLiteral("compact"), QStringLiteral("grid")}) {
        // The compact mode is drawn for one brand, which makes 18 pictures: four brands in list
        // and grid, plus one in compact, each in light and dark.
        if (mode == QLatin1String("compact") && brand != core::Brand::pelmor) continue;
        list_.setLook({brightness, brand});
        DownloadsListOptions options;
        options.viewMode = mode;
        list_.setDownloads(rows, options);
        // Runs the event loop for a moment so that the new look, mode and rows are laid out before
        // the grab.
        testing::runFor(50ms);
        const QImage frame = list_.grab().toImage();
        // Brand, mode and brightness all go into the name; without one of them a later picture
        // would overwrite an earlier one.
        const QString name = QStringLiteral("downloads_list_%1_%2_%3.png")
                                 .arg(core::brandName(brand), mode,
                                      brightness == theme::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"));
        // The test fails if a file cannot be written; what the pictures show is not compared here.
        ASSERT_TRUE(frame.save(QDir(folder).filePath(name))) << name.toStdString();
      }
    }
  }
}

// Each brand's rows (and Pelmor's compact ones) as they were drawn when the brand's looks were
// last meant to change.
TEST_F(DownloadsListPaintTest, EveryBrandDrawsItsSavedLook) {
  const QList<downloads::DownloadEntity> rows = rowOfEachStatus();
  list_.resize(900, 480);
  ::app::testing::movePointerAway();
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (const QString& mode : {QStringLiteral("list"), QStringLiteral("compact")}) {
      if (mode == QLatin1String("compact") && brand != core::Brand::pelmor) continue;
      // The list's frame and rows follow the application's theme as well as the list's look.
      theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
      // Light only, so the saved name needs just brand and mode. The loops give five pictures:
      // four in list mode and one in compact.
      list_.setLook({theme::Brightness::light, brand});
      DownloadsListOptions options;
      options.viewMode = mode;
      list_.setDownloads(rows, options);
      // A new stepped clock for each picture, made after the rows are set, so that animated rows
      // settle before the grab and one picture's animation time does not carry into the next.
      testing::SteppedAnimations clock;
      testing::settleLook(clock);
      testing::expectSavedLook(list_.grab().toImage(),
                               QStringLiteral("downloads_list_%1_%2").arg(core::brandName(brand), mode));
    }
  }
}

}  // namespace
}  // namespace app::download_views
