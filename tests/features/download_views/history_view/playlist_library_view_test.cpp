/*
 * Tests the playlist library from its data upwards: the status, subtitle and cover functions on
 * hand-built items, then the layout arithmetic and the model, and last the widget on rows read
 * from a seeded database. The fixture turns those rows into items_ before each test, and view
 * tests hand in callbacks that append to opened_ and played_, so a key or click is judged by what
 * lands there. Seeded playlists are found by title through rowTitled. Margins, gaps and card
 * heights are written out as numbers, so a change to the layout has to be made here as well.
 */
#include "features/download_views/history_view/playlist_library_view.h"

#include "features/download_views/list/download_list_seed_fixture.h"
#include "support/build_paths.h"
#include "widgets/theme/app_theme.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::download_views::history {
namespace {

using testing::listTestRow;

// Only id, file name and status vary between rows; listTestRow supplies the rest of the entity
// before the callback sets the status.
downloads::DownloadEntity libraryViewRow(qint64 id, const QString& filename, downloads::DownloadStatus status) {
  return listTestRow(id, filename, [status](downloads::DownloadEntity& row) { row.status = status; });
}

// The title is derived from the id, so id "e" gives "Playlist e", and the accessible names
// expected further down depend on that.
downloads::PlaylistLibraryItem libraryViewItem(const QString& id, downloads::PlaylistLibraryKind kind, QList<downloads::DownloadEntity> downloads) {
  downloads::PlaylistLibraryItem item;
  item.id = id;
  item.title = QStringLiteral("Playlist ") + id;
  item.kind = kind;
  item.downloads = std::move(downloads);
  return item;
}

// One table row: statuses and filenames are the input, and the last three fields are the expected
// answers of three separate queries on the same item.
struct StatusCase {
  const char* name;
  QList<downloads::DownloadStatus> statuses;
  QStringList filenames;  // per download; "v.mp4" when shorter
  QString status;
  bool error;
  bool playable;
};

// The table fixes an order of precedence. No downloads comes first, then anything still running,
// then failures, then the count of completed files. So {failed, waitingForNetwork} reads "0/2
// downloaded" and is no error, while four completed and one failed, with nothing running, read "1
// failed" and are one.
TEST(PlaylistStatsTest, StatusLineColourAndPlayButtonFollowTheDownloads) {
  using S = downloads::DownloadStatus;
  // The wording tells a running list from a resting one: "2/3 downloaded" while a row still runs,
  // "3/5 Completed" when the other two are paused. In that paused case a.jpg and b.txt are not
  // playable, so the play button rests on c.OPUS alone, which shows that the extension is matched
  // without regard to case.
  const QList<StatusCase> cases{
      {"empty", {}, {}, QStringLiteral("No downloads yet"), false, false},
      {"two done one running", {S::completed, S::completed, S::downloading}, {}, QStringLiteral("2/3 downloaded"),
       false, true},
      {"failure while waiting for the network counts as running", {S::failed, S::waitingForNetwork}, {},
       QStringLiteral("0/2 downloaded"), false, false},
      {"four done one failed", {S::completed, S::completed, S::completed, S::completed, S::failed}, {},
       QStringLiteral("1 failed"), true, true},
      {"three done two paused", {S::completed, S::completed, S::completed, S::paused, S::paused},
       {QStringLiteral("a.jpg"), QStringLiteral("b.txt"), QStringLiteral("c.OPUS")}, QStringLiteral("3/5 Completed"),
       false, true},
      {"paused and cancelled count nowhere", {S::paused, S::cancelled}, {}, QStringLiteral("0/2 Completed"), false,
       false},
      {"all done", {S::completed, S::completed}, {}, QStringLiteral("Completed"), false, true},
      {"only an image done", {S::completed}, {QStringLiteral("photo.png")}, QStringLiteral("Completed"), false, false},
      {"a running media file is not playable", {S::merging}, {}, QStringLiteral("0/1 downloaded"), false, false},
      {"no extension", {S::completed}, {QStringLiteral("clip")}, QStringLiteral("Completed"), false, false},
  };
  for (const StatusCase& c : cases) {
    QList<downloads::DownloadEntity> rows;
    for (int i = 0; i < c.statuses.size(); ++i) {
      // Cases without file names are about status alone, so they get a playable name and only the
      // status can hold the play button back.
      const QString name = i < c.filenames.size() ? c.filenames[i] : QStringLiteral("v.mp4");
      rows.append(libraryViewRow(i + 1, name, c.statuses[i]));
    }
    const downloads::PlaylistLibraryItem item = libraryViewItem(QStringLiteral("p"), downloads::PlaylistLibraryKind::user, rows);
    EXPECT_EQ(PlaylistStats::statusLabel(item), c.status) << c.name;
    EXPECT_EQ(PlaylistStats::statusIsError(item), c.error) << c.name;
    EXPECT_EQ(PlaylistStats::from(item).playable > 0, c.playable) << c.name;
  }
}

// The separator belongs to the date: with no downloads the subtitle is the bare kind label, with
// no dangling dot after it.
TEST(PlaylistStatsTest, SubtitleNamesTheKindAndAddsTheDateOnlyWhenThereAreDownloads) {
  const downloads::PlaylistLibraryItem empty = libraryViewItem(QStringLiteral("e"), downloads::PlaylistLibraryKind::user, {});
  EXPECT_TRUE(PlaylistStats::from(empty).updateLabel.isEmpty());
  EXPECT_EQ(playlistCardSubtitle(empty), QStringLiteral("Playlist"));
  EXPECT_EQ(playlistCardAccessibleName(empty), QStringLiteral("Playlist e, 0 items"));

  const downloads::PlaylistLibraryItem batch = libraryViewItem(
      QStringLiteral("b"), downloads::PlaylistLibraryKind::batch, {libraryViewRow(1, QStringLiteral("v.mp4"), downloads::DownloadStatus::completed)});
  // The date's own wording is left open. The expected subtitle is built from this label, so the
  // test pins the order, the dot and the two spaces on either side of it.
  const QString date = PlaylistStats::from(batch).updateLabel;
  EXPECT_FALSE(date.isEmpty());
  EXPECT_EQ(playlistCardSubtitle(batch), QStringLiteral("Batch download  \u00B7  ") + date);
  EXPECT_EQ(playlistCardAccessibleName(batch), QStringLiteral("Playlist b, 1 item"));
  const downloads::PlaylistLibraryItem source = libraryViewItem(QStringLiteral("s"), downloads::PlaylistLibraryKind::source, {});
  EXPECT_EQ(playlistCardSubtitle(source), QStringLiteral("YouTube playlist"));
}

TEST(PlaylistStatsTest, CoverTakesTheFirstTwoDownloadsThatHaveAPicture) {
  // Local and remote are set independently, because a missing local path and an empty one are
  // separate cases below.
  auto withThumb = [](qint64 id, std::optional<QString> local, std::optional<QString> remote) {
    return listTestRow(id, QStringLiteral("v.mp4"), [&](downloads::DownloadEntity& row) {
      row.localThumbnailPath = local;
      row.thumbnail = remote;
    });
  };
  const downloads::PlaylistLibraryItem one = libraryViewItem(
      QStringLiteral("o"), downloads::PlaylistLibraryKind::source,
      {withThumb(1, std::nullopt, std::nullopt), withThumb(2, std::nullopt, QStringLiteral("https://img.test/2.jpg"))});
  // The first row has no picture and is skipped. The second has no local file, so its remote
  // address fills both fields of the cover.
  EXPECT_EQ(playlistCoverPictures(one),
            (QList<PlaylistCoverPicture>{{QStringLiteral("https://img.test/2.jpg"), QStringLiteral("https://img.test/2.jpg")}}));

  // All three rows have a picture and the cover stops at two, so row 3 is left out although it has
  // a local file. Row 1 prefers its local path and keeps the remote address beside it; row 2's
  // empty local path falls back to the remote one.
  const downloads::PlaylistLibraryItem three = libraryViewItem(
      QStringLiteral("t"), downloads::PlaylistLibraryKind::source,
      {withThumb(1, QStringLiteral("/tmp/t1.jpg"), QStringLiteral("https://img.test/1.jpg")),
       withThumb(2, QStringLiteral(""), QStringLiteral("https://img.test/2.jpg")),
       withThumb(3, QStringLiteral("/tmp/t3.jpg"), std::nullopt)});
  const QList<PlaylistCoverPicture> pictures = playlistCoverPictures(three);
  ASSERT_EQ(pictures.size(), 2);
  EXPECT_EQ(pictures[0], (PlaylistCoverPicture{QStringLiteral("/tmp/t1.jpg"), QStringLiteral("https://img.test/1.jpg")}));
  EXPECT_EQ(pictures[1].source, QStringLiteral("https://img.test/2.jpg")) << "an empty local path does not count";
}

// Column count and gap depend on width, card height on text scale. 124 times 1.3 is 161.2, which
// gives 161; a scale of 0.5 still gives 124, and 3.0 stops at 198 instead of reaching 372.
TEST(PlaylistLibraryLayoutTest, ColumnsGapsAndCardHeightFollowWidthAndTextScale) {
  struct Case {
    double width;
    double scale;
    int columns;
    int gap;
    int height;
  };
  // The widths sit on both sides of each breakpoint: 759 and 760 for the second column, 1179.5 and
  // 1180 for the third. The half pixel shows that the width is not rounded up before it is
  // compared.
  for (const Case& c : {Case{320, 1.0, 1, 8, 124}, Case{759, 1.0, 1, 8, 124}, Case{760, 1.0, 2, 16, 124},
                        Case{1179.5, 1.0, 2, 16, 124}, Case{1180, 1.0, 3, 16, 124}, Case{760, 0.5, 2, 16, 124},
                        Case{760, 1.3, 2, 16, 161}, Case{760, 3.0, 2, 16, 198}}) {
    const PlaylistLibraryLayout layout = PlaylistLibraryLayout::forWidth(c.width, c.scale);
    EXPECT_EQ(layout.columns, c.columns) << c.width;
    EXPECT_EQ(layout.gap, c.gap) << c.width;
    EXPECT_EQ(layout.cardHeight, c.height) << c.scale;
    EXPECT_EQ(layout.margins, QMargins(16, 16, 16, 24));
  }
  const PlaylistLibraryLayout three = PlaylistLibraryLayout::forWidth(1180, 1.0);
  // 1180 - 32 of margins - 32 of gaps leaves 1116: three cards of 372.
  EXPECT_EQ(three.cardRect(0, 1180), QRect(16, 16, 372, 124));
  // The third card starts at 16 + 2 * 388 = 792 and ends at 1164, which leaves the right margin of
  // 16.
  EXPECT_EQ(three.cardRect(2, 1180), QRect(16 + 2 * (372 + 16), 16, 372, 124));
  EXPECT_EQ(three.cardRect(3, 1180), QRect(16, 16 + 124 + 16, 372, 124));
  EXPECT_EQ(three.contentHeight(4), 16 + 124 + 16 + 124 + 24);
  // An odd remainder goes to the last column so the grid ends at the right margin.
  const PlaylistLibraryLayout two = PlaylistLibraryLayout::forWidth(761, 1.0);
  // 761 less 32 of margins and one gap of 16 leaves 713, so the cards are 356 and 357 wide. The
  // second runs from 388 to 744; the -1 is there because QRect::right() names the last pixel
  // inside the rectangle.
  EXPECT_EQ(two.cardRect(1, 761).right(), 761 - 16 - 1);
  // With no cards just the top margin of 16 and the bottom margin of 24 remain.
  EXPECT_EQ(PlaylistLibraryLayout::forWidth(500, 1.0).contentHeight(0), 40);
}

// A reset makes a view drop its current index and selection, so a progress update must not cause
// one. The model compares keys in order: the same sequence updates rows in place, anything else
// resets.
TEST(PlaylistLibraryModelTest, SameKeysChangeRowsInPlaceAndOtherKeysReset) {
  PlaylistLibraryModel model;
  const QList<downloads::PlaylistLibraryItem> first{
      libraryViewItem(QStringLiteral("a"), downloads::PlaylistLibraryKind::user, {}),
      libraryViewItem(QStringLiteral("b"), downloads::PlaylistLibraryKind::batch,
                      {libraryViewRow(1, QStringLiteral("v.mp4"), downloads::DownloadStatus::downloading)})};
  model.setItems(first);
  // The spies start after the first setItems, so the initial fill is not counted.
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  QList<downloads::PlaylistLibraryItem> progressed = first;
  progressed[1].downloads[0].status = downloads::DownloadStatus::completed;
  model.setItems(progressed);
  EXPECT_EQ(resets.count(), 0);
  // Row 0 did not change and must stay silent: one signal, whose first argument is the index of
  // row 1.
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes[0][0].toModelIndex().row(), 1);
  EXPECT_EQ(model.index(1).data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Completed"));

  // The same two keys in another order count as a different list, since rows are matched by
  // position.
  QList<downloads::PlaylistLibraryItem> reordered{progressed[1], progressed[0]};
  model.setItems(reordered);
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(model.index(0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Playlist b, 1 item"));
}

// The seeded database read back as the app reads it, turned into the playlist library.
class PlaylistLibraryViewTest : public testing::DownloadListSeedTest {
 protected:
  // The base set-up has to run first, because the lists given to the builder are members inherited
  // from it.
  void SetUp() override {
    DownloadListSeedTest::SetUp();
    items_ = buildPlaylistLibraryItems(std::nullopt, downloads_, memberships_, playlists_);
  }

  // ADD_FAILURE records the failure without leaving the function, which an ASSERT could not do
  // here because the method returns a value. The 0 keeps the caller's index usable as long as the
  // library has an item.
  int rowTitled(const QString& title) const {
    for (int i = 0; i < items_.size(); ++i) {
      if (items_[i].title == title) return i;
    }
    ADD_FAILURE() << "no item " << title.toStdString();
    return 0;
  }

  // Waits until the window is exposed and handles pending events, so that card rectangles read
  // afterwards belong to the new width. A failed ASSERT leaves this helper only; the calling test
  // carries on.
  static void showAt(QWidget& window, int width) {
    window.resize(width, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
  }

  // In the order in which the view shows them, so an index into this list is also a row of the
  // view.
  QList<downloads::PlaylistLibraryItem> items_;
  QList<downloads::PlaylistLibraryItem> opened_;
  QList<PlaylistQueueSeed> played_;
};

// The batch repeats the precedence rule on stored rows: its failed member does not show while
// another is downloading. Queued rows count as running too, hence "3/5 downloaded" for the source
// playlist.
TEST_F(PlaylistLibraryViewTest, SeededPlaylistsShowTheirStatuses) {
  struct Expect {
    QString title;
    downloads::PlaylistLibraryKind kind;
    QString status;
    bool error;
    bool playable;
  };
  const QList<Expect> expected{
      // completed, failed, downloading
      {QStringLiteral("Seed batch"), downloads::PlaylistLibraryKind::batch, QStringLiteral("1/3 downloaded"), false, true},
      // three completed, and the selection's two queued rows
      {QStringLiteral("Seed playlist"), downloads::PlaylistLibraryKind::source, QStringLiteral("3/5 downloaded"), false, true},
      {QStringLiteral("Favourites"), downloads::PlaylistLibraryKind::user, QStringLiteral("Completed"), false, true},
  };
  for (const Expect& e : expected) {
    const downloads::PlaylistLibraryItem& item = items_[rowTitled(e.title)];
    EXPECT_EQ(item.kind, e.kind) << e.title.toStdString();
    EXPECT_EQ(PlaylistStats::statusLabel(item), e.status) << e.title.toStdString();
    EXPECT_EQ(PlaylistStats::statusIsError(item), e.error) << e.title.toStdString();
    EXPECT_EQ(PlaylistStats::from(item).playable > 0, e.playable) << e.title.toStdString();
  }
  // Without this flag the loop would pass unnoticed if the seed had no empty playlist at all.
  bool sawEmpty = false;
  for (const downloads::PlaylistLibraryItem& item : items_) {
    if (!item.downloads.isEmpty()) continue;
    sawEmpty = true;
    EXPECT_EQ(PlaylistStats::statusLabel(item), QStringLiteral("No downloads yet"));
  }
  EXPECT_TRUE(sawEmpty) << "the seed's empty user playlist";
}

// The counts are tied to the full width of the widget, so a frame that took a single pixel from
// the layout would turn 760 into one column. One view is widened step by step, which covers laying
// out again as well.
TEST_F(PlaylistLibraryViewTest, GridHasOneTwoAndThreeColumnsAt759And760And1180) {
  PlaylistLibraryView view(items_, {}, {});
  ASSERT_GE(items_.size(), 3);
  struct Case {
    int width;
    int columns;
  };
  for (const Case& c : {Case{759, 1}, Case{760, 2}, Case{1180, 3}}) {
    showAt(view, c.width);
    EXPECT_EQ(view.cardLayout().columns, c.columns) << c.width;
    const QRect first = view.cardRect(0);
    const QRect second = view.cardRect(1);
    EXPECT_EQ(first.topLeft(), QPoint(16, 16)) << c.width;
    if (c.columns == 1) {
      // bottom() is the last row inside the card, so the next free row is one further. The first
      // card covers 16 to 139 and the second starts at 140 + 8 = 148.
      EXPECT_EQ(second.top(), first.bottom() + 1 + 8) << c.width;
      EXPECT_EQ(second.left(), first.left());
    } else {
      EXPECT_EQ(second.top(), first.top()) << c.width;
      EXPECT_EQ(second.left(), first.right() + 1 + 16) << c.width;
    }
    EXPECT_EQ(view.indexAt(second.center()).row(), 1);
  }
}

// A playable card is two Tab stops, the card and then its play button. The line edit and the push
// button around the view give the focus a place to come from and to go to.
TEST_F(PlaylistLibraryViewTest, TabAndEnterOpenACardAndThePlayButtonPlaysItsSeed) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* before = new QLineEdit(&window);
  auto* view = new PlaylistLibraryView(
      items_, [this](const downloads::PlaylistLibraryItem& item) { opened_.append(item); },
      [this](const downloads::PlaylistLibraryItem& item) { played_.append(playlistPlaySeed(item, items_, downloads_)); }, &window);
  auto* after = new QPushButton(QStringLiteral("after"), &window);
  layout->addWidget(before);
  layout->addWidget(view, 1);
  layout->addWidget(after);
  showAt(window, 900);
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  before->setFocus(Qt::OtherFocusReason);

  // Keys go to whichever widget has the focus, which is the line edit for this first Tab and the
  // view afterwards.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), view);
  EXPECT_EQ(view->currentIndex().row(), 0);
  EXPECT_FALSE(view->playFocused());
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_EQ(opened_[0].key(), items_[0].key());
  EXPECT_TRUE(played_.isEmpty());

  // Walk to the batch card, then onto its play button.
  const int batch = rowTitled(QStringLiteral("Seed batch"));
  while (view->currentIndex().row() < batch) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(view->currentIndex().row(), batch);
  ASSERT_FALSE(view->playFocused());
  QTest::keyClick(view, Qt::Key_Tab);
  ASSERT_TRUE(view->playFocused());
  // Key_Enter is the keypad's key and Key_Return, used above, the main one; both have to activate
  // the focused part.
  QTest::keyClick(view, Qt::Key_Enter);
  ASSERT_EQ(played_.size(), 1);
  EXPECT_EQ(opened_.size(), 1) << "the play button does not open the card";
  // The batch's own list is the queue, unchanged (unfinished members too), started at its file.
  ASSERT_EQ(played_[0].downloads.size(), 3);
  ASSERT_GE(played_[0].startIndex, 0);
  EXPECT_EQ(played_[0].downloads[played_[0].startIndex].id, seed_.id(QStringLiteral("batch_1")));

  // Shift+Tab goes back from the play button to its card.
  QTest::keyClick(view, Qt::Key_Backtab);
  EXPECT_FALSE(view->playFocused());
  EXPECT_EQ(view->currentIndex().row(), batch);

  // Past the last card the focus leaves the view.
  for (int i = 0; i < 2 * items_.size() + 2 && QApplication::focusWidget() == view; ++i)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  // A view has at most two stops per card, so the loop's bound is enough to get out. A view that
  // kept the focus would fail here instead of looping for ever.
  EXPECT_EQ(QApplication::focusWidget(), after);
}

TEST_F(PlaylistLibraryViewTest, ClicksOpenTheCardOrPlayAndADisabledPlayButtonDoesNeither) {
  PlaylistLibraryView view(
      items_, [this](const downloads::PlaylistLibraryItem& item) { opened_.append(item); },
      [this](const downloads::PlaylistLibraryItem& item) { played_.append(playlistPlaySeed(item, items_, downloads_)); });
  showAt(view, 1180);
  const int favourites = rowTitled(QStringLiteral("Favourites"));
  int empty = -1;
  for (int i = 0; i < items_.size(); ++i) {
    if (items_[i].downloads.isEmpty()) empty = i;
  }
  ASSERT_GE(empty, 0);
  // Scrolling comes before the rectangle is read: the click is sent in viewport coordinates, and a
  // card outside the visible part could not be hit.
  view.scrollTo(view.model()->index(favourites, 0));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.playButtonRect(favourites).center());
  ASSERT_EQ(played_.size(), 1);
  EXPECT_TRUE(opened_.isEmpty());
  // Favourites holds two downloads, so the library gives the queue, in the playlist's order.
  const downloads::PlaylistLibraryItem& item = items_[favourites];
  EXPECT_EQ(played_[0].downloads, item.downloads);
  EXPECT_EQ(played_[0].startIndex, 0);

  // 30 right and 10 down from the corner is on the card but off its play button.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cardRect(favourites).topLeft() + QPoint(30, 10));
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_EQ(opened_[0].key(), item.key());

  view.scrollTo(view.model()->index(empty, 0));
  EXPECT_FALSE(view.canPlay(empty));
  // A click on a disabled play button must not fall through to the card beneath it, so both counts
  // keep their earlier value of 1.
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.playButtonRect(empty).center());
  EXPECT_EQ(played_.size(), 1);
  EXPECT_EQ(opened_.size(), 1);
}

// The three sources are tried in turn. A list in the library with several downloads is taken
// whole; a single download falls back to its execution group; an item found in neither gives just
// its own playable files.
TEST_F(PlaylistLibraryViewTest, PlaySeedComesFromTheLibraryThenTheExecutionGroupThenTheItemAlone) {
  // A library item with one download that belongs to a source-execution group of three.
  const QString group = QStringLiteral("yt_PLx__sel_00000000000000ab");
  QList<downloads::DownloadEntity> all;
  for (int i = 1; i <= 3; ++i) {
    all.append(listTestRow(100 + i, QStringLiteral("g%1.mp4").arg(i), [&](downloads::DownloadEntity& row) {
      row.playlistId = group;
      // Ids 101, 102 and 103 get the indexes 3, 2 and 1, so sorting by index reverses them and
      // 101, the one that was asked for, ends up last.
      row.playlistIndex = 4 - i;
    }));
  }
  const downloads::PlaylistLibraryItem single = libraryViewItem(QStringLiteral("one"), downloads::PlaylistLibraryKind::user, {all[0]});
  const PlaylistQueueSeed fromGroup = playlistPlaySeed(single, {single}, all);
  ASSERT_EQ(fromGroup.downloads.size(), 3);
  EXPECT_EQ(fromGroup.downloads[fromGroup.startIndex].id, 101);
  EXPECT_EQ(fromGroup.downloads.front().id, 103) << "ordered by playlist index";

  // The first playable file starts, skipping images and unfinished rows.
  const downloads::PlaylistLibraryItem mixed = libraryViewItem(
      QStringLiteral("mix"), downloads::PlaylistLibraryKind::batch,
      {libraryViewRow(1, QStringLiteral("a.jpg"), downloads::DownloadStatus::completed),
       libraryViewRow(2, QStringLiteral("b.mp4"), downloads::DownloadStatus::downloading),
       libraryViewRow(3, QStringLiteral("c.mp3"), downloads::DownloadStatus::completed),
       libraryViewRow(4, QStringLiteral("d.mkv"), downloads::DownloadStatus::completed)});
  const PlaylistQueueSeed fromLibrary = playlistPlaySeed(mixed, {single, mixed}, {});
  EXPECT_EQ(fromLibrary.downloads, mixed.downloads);
  // The position counts in the unfiltered list: the image and the unfinished row keep places 0 and
  // 1, so c.mp3 is at 2.
  EXPECT_EQ(fromLibrary.startIndex, 2);

  // Without a library or a group the queue is filtered, and just the two completed media files
  // remain.
  const PlaylistQueueSeed alone = playlistPlaySeed(mixed, {}, {});
  ASSERT_EQ(alone.downloads.size(), 2);
  EXPECT_EQ(alone.downloads[0].id, 3);
  EXPECT_EQ(alone.downloads[1].id, 4);

  EXPECT_TRUE(playlistPlaySeed(libraryViewItem(QStringLiteral("img"), downloads::PlaylistLibraryKind::batch,
                                               {libraryViewRow(5, QStringLiteral("p.png"), downloads::DownloadStatus::completed)}),
                               {}, {})
                  .isEmpty());
}

TEST_F(PlaylistLibraryViewTest, ScreenshotsInEveryBrandLightAndDark) {
  // A thumbnail on disk for the cover of one playlist, so that a real picture shows.
  const QString picture = tempDir().filePath(QStringLiteral("cover.png"));
  // A single colour lets one pixel prove that the picture is drawn, however the cover scales or
  // crops it.
  QImage image(320, 180, QImage::Format_RGB32);
  image.fill(QColor(0x2E, 0x7D, 0x32));
  ASSERT_TRUE(image.save(picture));
  QList<downloads::PlaylistLibraryItem> items = items_;
  items[rowTitled(QStringLiteral("Favourites"))].downloads[0].localThumbnailPath = picture;
  PlaylistLibraryView view(items, {}, {});
  showAt(view, 1180);
  view.setFocus(Qt::TabFocusReason);
  QApplication::processEvents();

  const QDir dir(QDir(testing::screenshotDirectory()).filePath(QStringLiteral("playlist_library")));
  ASSERT_TRUE(dir.mkpath(QStringLiteral(".")));
  for (core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
    for (theme::Brightness brightness : {theme::Brightness::light, theme::Brightness::dark}) {
      DownloadListTheme look;
      look.brand = brand;
      look.brightness = brightness;
      // The application theme and the view's look are set separately, so both are given the same
      // brand and brightness.
      theme::AppTheme::apply(theme::AppTheme::themeFor(brightness, false, brand), false);
      view.setLook(look);
      // The cover's decode lands on its own time: wait until its colour fills the front layer, clear of
      // its rounded corner and the count badge.
      const QPoint inCover = PlaylistLibraryDelegate::coverRect(view.cardRect(rowTitled(QStringLiteral("Favourites"))),
                                                                Qt::LeftToRight)
                                 .topLeft() +
                             QPoint(20, 24);
      // Each try grabs the view anew, which also paints it again. On a timeout the failure is
      // recorded and the loop goes on, so the remaining pictures are still written.
      EXPECT_TRUE(testing::DownloadListSeedTest::pumpUntil([&] {
        QApplication::processEvents();
        return view.grab().toImage().pixelColor(inCover) == QColor(0x2E, 0x7D, 0x32);
      })) << "the cover picture did not show";
      const QImage shot = view.grab().toImage();
      const QString name = core::brandName(brand) + (look.dark() ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"));
      EXPECT_TRUE(shot.save(dir.filePath(name))) << name.toStdString();
      // The page takes the look's background, whatever the palette says.
      EXPECT_EQ(shot.pixelColor(4, 4), QColor::fromRgb(look.roles().background)) << name.toStdString();
    }
  }
  // Runs after the loop, so this picture keeps the last brand and its dark look; 759 is the widest
  // single column.
  view.setLayoutDirection(Qt::RightToLeft);
  view.resize(759, 700);
  QApplication::processEvents();
  EXPECT_TRUE(view.grab().save(dir.filePath(QStringLiteral("rtl_one_column.png"))));
}

}  // namespace
}  // namespace app::download_views::history
