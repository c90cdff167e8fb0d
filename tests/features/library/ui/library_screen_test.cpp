/*
 * Drives the real library window against a temporary library: tree, table, grid, inspector,
 * banners, live language switch and screenshots. All tests share one World, built once for the
 * suite, with a database, preferences, providers, a watched root folder and one LibraryScreen;
 * input goes in as key presses, clicks or calls on the state, and results are read from the
 * widgets and models. Changes on disk travel through the watch or a refresh into the database and
 * from there to the models, so most checks wait. State carries over from test to test, so a test
 * has to undo what later ones rely on, and the order in which they stand matters.
 */
#include "features/library/ui/library_screen.h"
#include "widgets/theme/app_colors.h"

#include "core/config/brand_config.h"
#include "core/database/queries/media_queries.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/process/contained_process_runner.h"
#include "features/library/data/library_folder_watch.h"
#include "features/library/data/library_media_metadata_service.h"
#include "features/library/data/library_root_service.h"
#include "features/library/domain/library_workspace_values.h"
#include "features/library/library_test_support.h"
#include "features/library/ui/collections_pane.h"
#include "features/library/ui/library_banners.h"
#include "features/library/ui/library_content.h"
#include "features/library/ui/library_inspector.h"
#include "features/library/ui/library_listing_providers.h"
#include "features/library/ui/library_providers.h"
#include "features/library/ui/library_toolbar.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "support/media_clips.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTableView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

namespace app::library {
namespace {

using testing::awaitTask;

// One library for every test of this file: a real database, preferences and a Library Root with
// 450 files, three folders (one nested) and a clip made by ffmpeg; one window shows it.
struct World {
  // Declared first and so destroyed last: the directory is deleted only after the members that
  // keep files in it are gone.
  QTemporaryDir dir;
  QString root;
  std::unique_ptr<database::AppDatabase> db;
  std::shared_ptr<preferences::PreferenceStore> preferences;
  // Was given a plain pointer to db, as the screen was to the providers, so these have to be taken
  // down in reverse.
  std::unique_ptr<LibraryProviders> providers;
  std::unique_ptr<LibraryScreen> screen;
  QString clip;
};

// Set in SetUpTestSuite and null again after TearDownTestSuite; the fixture's helpers use it
// without a check.
World* world = nullptr;

// A file that cannot be opened is skipped silently; the loss would show only later, as a wrong row
// count.
void writeFile(const QString& path, const QByteArray& bytes = "clip") {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// Returns a new screen that the caller has to own; the fixture and the screenshots put it in a
// unique_ptr. Screens opened on one World share its providers and preferences, so page, sort and
// stored choices pass from one to the next. The 300 ms debounce lets changes on disk show up soon
// enough for the waits in the tests.
LibraryScreen* openScreen(World& w, LibraryScreenMode mode = LibraryScreenMode::folders) {
  LibraryScreenState::Dependencies deps;
  deps.providers = w.providers.get();
  deps.preferences = w.preferences;
  deps.createWatch = [] { return std::make_unique<LibraryFolderWatch>(); };
  deps.debounceMs = 300;
  return new LibraryScreen(mode, std::move(deps));
}

// The window is shared and gtest by default runs the tests in the order written. The banner test
// deletes Music for good, so tests that need two folders or 202 rows have to stand before it.
class LibraryScreenWindowTest : public ::testing::Test {
 protected:
  // The order matters: the files exist before the root is confirmed, so they are found as a
  // finished library and not as a stream of changes, and the screen is opened last, on a confirmed
  // root it can watch at once.
  static void SetUpTestSuite() {
    l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
    world = new World();
    World& w = *world;
    w.root = w.dir.filePath(QStringLiteral("Library"));
    // Numbers are padded to three digits, item000 to item449, so that name order is also number
    // order.
    for (int i = 0; i < 450; ++i) writeFile(w.root + QStringLiteral("/item%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
    writeFile(w.root + QStringLiteral("/Films/Drama/inside.mp4"));
    QDir().mkpath(w.root + QStringLiteral("/Music"));
    // The only real video; the other files just hold the text "clip". It stands directly in Films,
    // beside the Drama folder.
    w.clip = w.root + QStringLiteral("/Films/aaa clip.mp4");
    // ffmpeg draws one second of test picture at 320 by 180 and 30000/1001 frames a second, the
    // very values the inspector test reads back.
    testing::makeMediaFile(w.clip, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                    QStringLiteral("testsrc=size=320x180:rate=30000/1001:duration=1"),
                                    QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
    w.db = std::make_unique<database::AppDatabase>(
        database::LazyExecutor::forFile(w.dir.filePath(QStringLiteral("tarnu.db")), database::holdDatabaseForThisProcess));
    preferences::PreferenceStore::Options store;
    store.filePath = w.dir.filePath(QStringLiteral("preferences.json"));
    w.preferences = awaitTask(preferences::PreferenceStore::open(store)).dataOrThrow();
    LibraryProviders::Dependencies dependencies;
    dependencies.database = w.db.get();
    dependencies.preferences = w.preferences;
    // The lambda keeps its own copy of the path, so it does not depend on the local reference w.
    dependencies.downloadPath = [root = w.root] { return root; };
    // A path inside the temporary directory takes the place of the user's home.
    dependencies.homeDirectory = w.dir.filePath(QStringLiteral("home"));
    // Media files are probed through the contained process runner, with the test host executable
    // as its launcher.
    dependencies.metadataOptions = [] {
      LibraryMediaMetadataOptions options;
      core::ContainedProcessSettings settings;
      settings.launcherPath = testing::hostExecutable();
      options.runner = containedMediaProbeRunner(settings);
      return options;
    };
    w.providers = std::make_unique<LibraryProviders>(std::move(dependencies));
    (void)awaitTask(w.providers->rootService().confirm(w.root));
    // Set before the screen opens, because the tests address rows by number and need a fixed
    // order.
    w.providers->setSort(LibrarySort::nameAscending);
    w.screen.reset(openScreen(w));
    w.screen->resize(1600, 900);
    w.screen->show();
    (void)QTest::qWaitFor([&] { return w.screen->state().rootSync().watching(); }, 15000);
  }

  // The screen goes before the providers and the providers before the database is closed, since
  // each holds a plain pointer to the next.
  static void TearDownTestSuite() {
    // A pass still running uses the library's services: let it end before they go.
    world->screen->state().dispose();
    (void)QTest::qWaitFor([] { return !world->screen->state().rootSync().passRunning(); }, 20000);
    world->screen.reset();
    world->providers.reset();
    (void)awaitTask(world->db->close());
    delete world;
    world = nullptr;
  }

  // Brings the window back to its full size, to All files and to an empty selection. It does not
  // touch view mode, folder filter, language, theme or layout direction, so a test that changes
  // one of these has to put it back. The assertion also catches a suite setup whose wait for the
  // watch ran out, as that result was dropped there.
  void SetUp() override {
    ASSERT_TRUE(world && world->screen->state().rootSync().watching()) << "the shared window did not start";
    screen().resize(1600, 900);
    state().navigation().selectNode(libraryAllFilesSelection());
    state().clearSelection();
    QCoreApplication::processEvents();
  }

  LibraryScreen& screen() { return *world->screen; }
  LibraryScreenState& state() { return world->screen->state(); }
  QTableView* table() { return screen().content()->table(); }

  // True once the listing holds a successful result and the content shows its list and not some
  // other state. Both are needed, because the widget can lag behind the data.
  bool settled() {
    const auto& items = world->providers->listing().items();
    return items && items->isSuccess() && screen().content()->shownState() == QLatin1String("list");
  }

  // Folder rows count too: the first page of All files has 2 folders and 200 files, so 202. A
  // failed wait leaves only this helper and the test goes on, printing the count that was found.
  void waitForRows(int rows) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && table()->model()->rowCount() == rows; }, 10000))
        << table()->model()->rowCount();
  }

  // Gives a point in the viewport's coordinates, which can be clicked only while the row is
  // scrolled into view.
  QPoint rowCentre(int row) { return table()->visualRect(table()->model()->index(row, 0)).center(); }

  // Scrolls first, because a click is sent to a position and would miss a row outside the
  // viewport.
  void click(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    table()->scrollTo(table()->model()->index(row, 0));
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, modifiers, rowCentre(row));
  }

  // The tree's top-level row of that name.
  QModelIndex folderRow(const QString& name) {
    // Looks only at direct children of the root node, so Drama inside Films is not found. An
    // unknown name gives an invalid index.
    CollectionTreeModel* model = screen().pane()->model();
    const QModelIndex root = model->indexOfId(QLatin1String(kLibraryRootNodeId));
    for (int i = 0; i < model->rowCount(root); ++i)
      if (model->index(i, 0, root).data().toString() == name) return model->index(i, 0, root);
    return {};
  }

  QString idAt(int row) {
    return table()->model()->index(row, 0).data(LibraryContentModel::idRole).toString();
  }
};

// Walks the tree by keyboard and checks after each step which collection the state shows.
TEST_F(LibraryScreenWindowTest, TreeShowsRecursiveCountsAndFollowsTheKeyboard) {
  CollectionsPane* pane = screen().pane();
  CollectionTreeModel* model = pane->model();
  // The folders come from the first pass, which may still be running when this test starts. Films
  // and Music make two.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model->indexOfId(QLatin1String(kLibraryRootNodeId)).isValid() &&
                                           model->rowCount(model->indexOfId(QLatin1String(kLibraryRootNodeId))) == 2; },
                              5000));
  const QModelIndex root = model->indexOfId(QLatin1String(kLibraryRootNodeId));
  const QModelIndex films = folderRow(QStringLiteral("Films"));
  const QModelIndex music = folderRow(QStringLiteral("Music"));
  ASSERT_TRUE(films.isValid() && music.isValid());
  // Films holds a clip itself and one file in Drama.
  ASSERT_TRUE(QTest::qWaitFor([&] { return films.data(CollectionTreeModel::countRole).toLongLong() == 2; }, 5000));

  // Down from the first folder goes to the second; Right on Films opens it, Right again enters Drama.
  pane->tree()->setFocus();
  pane->tree()->setCurrentIndex(model->index(0, 0, root));
  QTest::keyClick(pane->tree(), Qt::Key_Down);
  // Reads the selection anew at each call and gives null while a system node is shown. The pointer
  // belongs to the current selection, so it should not be kept across a key press.
  const auto shown = [&] { return dynamic_cast<const LibraryCollectionSelection*>(state().selection().get()); };
  ASSERT_TRUE(shown());
  EXPECT_EQ(shown()->collectionId, model->idAt(model->index(1, 0, root)));
  pane->tree()->setCurrentIndex(model->indexOfId(model->idAt(films)));
  QTest::keyClick(pane->tree(), Qt::Key_Right);
  QCoreApplication::processEvents();
  EXPECT_TRUE(state().panes().expandedIds.contains(model->idAt(films)));
  QTest::keyClick(pane->tree(), Qt::Key_Right);
  ASSERT_TRUE(shown());
  EXPECT_EQ(model->data(model->indexOfId(shown()->collectionId), Qt::DisplayRole).toString(), QStringLiteral("Drama"));
  // F2 and Delete only ask for the commands.
  QSignalSpy commands(&state(), &LibraryScreenState::collectionCommandRequested);
  QTest::keyClick(pane->tree(), Qt::Key_F2);
  QTest::keyClick(pane->tree(), Qt::Key_Delete);
  // One request per key, in the order pressed; the first argument of the signal names the command.
  ASSERT_EQ(commands.size(), 2);
  EXPECT_EQ(commands[0][0].toString(), QStringLiteral("rename"));
  EXPECT_EQ(commands[1][0].toString(), QStringLiteral("delete"));
  // The delete command asks first once it has measured the folder: turned down here, so that its
  // question does not keep the focus from the tests after this one.
  QPushButton* cancel = nullptr;
  (void)QTest::qWaitFor(
      [&] {
        cancel = screen().findChild<QPushButton*>(QStringLiteral("library_delete_cancel"));
        return cancel && cancel->isVisible();
      },
      5000);
  if (cancel) cancel->click();
  QCoreApplication::processEvents();
  // Left goes back to the parent.
  QTest::keyClick(pane->tree(), Qt::Key_Left);
  EXPECT_EQ(model->data(model->indexOfId(shown()->collectionId), Qt::DisplayRole).toString(), QStringLiteral("Films"));

  // The filter keeps a deep match with its chain.
  state().switches().toggleCollectionExpanded(model->idAt(films));
  // Right had opened Films and the toggle above shut it again, so finding it expanded below is the
  // work of the filter. "dram" matches Drama by a part of its name and without regard to case.
  state().switches().folderFilterChanged(QStringLiteral("dram"));
  QCoreApplication::processEvents();
  const QModelIndex filteredRoot = model->indexOfId(QLatin1String(kLibraryRootNodeId));
  // Films stays as the parent of the match, while Music has neither a match nor a child that
  // matches.
  ASSERT_EQ(model->rowCount(filteredRoot), 1);
  EXPECT_TRUE(pane->tree()->isExpanded(model->index(0, 0, filteredRoot)));
  // The filter would otherwise still hide Music from the tests that follow.
  state().switches().folderFilterChanged(QString());
}

TEST_F(LibraryScreenWindowTest, ContentsPageSelectAndSwitchViewsWithoutResets) {
  // Two folders and the first 200 of 450 files.
  waitForRows(202);
  // Starts counting after the first page is in, so only what the test itself does is measured.
  QSignalSpy resets(table()->model(), &QAbstractItemModel::modelReset);
  // 450 files at 200 a page make pages of 200, 200 and 50. The count text adds the two folders,
  // hence 452.
  EXPECT_EQ(screen().content()->pageText()->text(), QStringLiteral("Page 1 of 3"));
  EXPECT_EQ(screen().content()->countText()->text(), QStringLiteral("452 items"));
  EXPECT_FALSE(screen().content()->previousPage()->isEnabled());

  // Rows 0 and 1 are folders, so these clicks land on files. Rows 5 to 9 make five, and Ctrl on 12
  // adds a sixth and moves the anchor there.
  click(5);
  click(9, Qt::ShiftModifier);
  EXPECT_EQ(state().picks().selectedIds.size(), 5);
  click(12, Qt::ControlModifier);
  EXPECT_EQ(state().picks().selectedIds.size(), 6);
  EXPECT_EQ(state().picks().anchorItemId, idAt(12));
  QCoreApplication::processEvents();
  // The toolbar trades the breadcrumb for the count.
  EXPECT_FALSE(screen().toolbar()->breadcrumb()->isVisible());
  table()->setFocus();
  QTest::keyClick(table(), Qt::Key_A, Qt::ControlModifier);
  // Select all takes the files of the page shown: neither the two folder rows nor the files of
  // other pages.
  EXPECT_EQ(state().picks().selectedIds.size(), 200);
  QTest::keyClick(table(), Qt::Key_Escape);
  EXPECT_TRUE(state().picks().selectedIds.isEmpty());

  // The drag of a selected row carries the selection; of another row only that row.
  click(3);
  click(4, Qt::ShiftModifier);
  QCoreApplication::processEvents();
  // The model is asked for the drag data directly, so no real drag is needed. The caller owns what
  // mimeData returns.
  std::unique_ptr<QMimeData> selected(table()->model()->mimeData({table()->model()->index(3, 0)}));
  std::unique_ptr<QMimeData> other(table()->model()->mimeData({table()->model()->index(8, 0)}));
  // Ids are joined by line breaks: rows 3 and 4 are selected, so dragging row 3 carries two. Row 8
  // is not selected and carries its own id alone.
  EXPECT_EQ(QString::fromUtf8(selected->data(QLatin1String(kLibraryMediaIdsMime))).split('\n').size(), 2);
  EXPECT_EQ(QString::fromUtf8(other->data(QLatin1String(kLibraryMediaIdsMime))), idAt(8));

  QTest::mouseClick(screen().content()->nextPage(), Qt::LeftButton);
  // Folders stand on the first page only, so the second has exactly 200 rows.
  waitForRows(200);
  EXPECT_TRUE(state().picks().selectedIds.isEmpty());
  QTest::mouseClick(screen().content()->nextPage(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return table()->model()->rowCount() == 50; }, 10000));
  EXPECT_EQ(screen().content()->pageText()->text(), QStringLiteral("Page 3 of 3"));
  EXPECT_FALSE(screen().content()->nextPage()->isEnabled());
  // Paging has to change rows in place: a model reset would make the view lose its current row and
  // scroll position.
  EXPECT_EQ(resets.size(), 0);

  state().switches().toggleView();
  QCoreApplication::processEvents();
  EXPECT_TRUE(screen().content()->grid()->isVisible());
  EXPECT_FALSE(table()->isVisible());
  state().switches().toggleView();
  // The page belongs to the shared providers, so it is put back for the next test.
  state().switches().pageChanged(0);
  waitForRows(202);
}

// Finds the icon by its colour in a picture of the grid, once for each layout direction.
TEST_F(LibraryScreenWindowTest, FolderCardsDrawTheirIconAtTheStartEdge) {
  waitForRows(202);
  state().switches().toggleView();
  QCoreApplication::processEvents();
  QListView* grid = screen().content()->grid();
  const QModelIndex folder = grid->model()->index(0, 0);
  ASSERT_TRUE(folder.data(LibraryContentModel::isFolderRole).toBool());
  const QColor accent = QColor::fromRgba(theme::AppColors::roles().accent);
  // Which half of the first folder card holds the icon's colour.
  const auto iconSide = [&] {
    QCoreApplication::processEvents();
    const QRect card = grid->visualRect(folder);
    // Card positions are used directly as pixel positions in the picture, which holds at a device
    // pixel ratio of 1.
    const QImage shot = grid->viewport()->grab().toImage();
    int left = 0;
    int right = 0;
    // Only the top 50 pixel rows of the card are searched.
    for (int y = card.top(); y < card.top() + 50; ++y)
      for (int x = card.left(); x <= card.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        // The differences of the three channels are added up and have to stay under 30: a pixel
        // off by 10, 10 and 9 still counts, one off by 10 in each does not. This leaves room for
        // slightly blended edges.
        if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue()) < 30)
          ++(x < card.center().x() ? left : right);
      }
    return std::make_pair(left, right);
  };
  const auto [ltrLeft, ltrRight] = iconSide();
  // More than 20 matching pixels show that the icon is there at all; the zero on the other side
  // shows that it is nowhere else.
  EXPECT_GT(ltrLeft, 20);
  EXPECT_EQ(ltrRight, 0);
  screen().setLayoutDirection(Qt::RightToLeft);
  const auto [rtlLeft, rtlRight] = iconSide();
  EXPECT_EQ(rtlLeft, 0);
  EXPECT_GT(rtlRight, 20);
  // Direction and view mode outlive the test, so both are put back.
  screen().setLayoutDirection(Qt::LeftToRight);
  state().switches().toggleView();
  QCoreApplication::processEvents();
}

// At 1000 wide there is no room for the pane or an inline inspector: the pane becomes an overlay
// and the details a sheet.
TEST_F(LibraryScreenWindowTest, NarrowWindowOverlaysThePaneAndOpensTheSheetWithFocusBack) {
  waitForRows(202);
  screen().resize(1000, 800);
  QCoreApplication::processEvents();
  EXPECT_FALSE(screen().pane()->isVisible());
  auto* toggle = screen().toolbar()->findChild<QToolButton*>(QStringLiteral("library_collections_toggle"));
  ASSERT_TRUE(toggle && toggle->isVisible());
  QTest::mouseClick(toggle, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(screen().compactPaneOverlay()->isVisible());
  state().switches().closeCompactPane();
  QCoreApplication::processEvents();
  EXPECT_FALSE(screen().compactPaneOverlay()->isVisible());

  // The table gets the focus first, so that closing the sheet has a definite place to return it
  // to.
  table()->setFocus();
  click(4);
  ASSERT_TRUE(screen().compactInspector());
  EXPECT_EQ(screen().compactInspector()->item()->id, idAt(4));
  EXPECT_FALSE(screen().inspector()->isVisible());
  // The sheet is not counted as an open inspector: inspectorOpen has to be false after it closes,
  // or the inline panel could appear when the window grows.
  screen().closeCompactInspector();
  EXPECT_FALSE(screen().compactInspector());
  EXPECT_FALSE(state().panes().inspectorOpen);
  EXPECT_EQ(QApplication::focusWidget(), table())
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") << " "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
}

TEST_F(LibraryScreenWindowTest, InspectorReadsTheClipAndKeepsTagsAndNotes) {
  state().navigation().selectNode(
      std::make_shared<LibraryCollectionSelection>(screen().pane()->model()->idAt(folderRow("Films"))));
  // Drama, then the clip and inside.mp4's folder's files: the clip is the only file directly in Films.
  waitForRows(2);
  // Row 0 is the Drama folder and row 1 the clip.
  click(1);
  LibraryInspector* inspector = screen().inspector();
  // The values come from probing the file, hence the long wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return inspector->isVisible() && inspector->metadataLoaded(); }, 20000));
  const auto rows = inspector->detailRows();
  // A missing label gives a visible marker, so a failed check tells an absent row from an empty
  // value.
  const auto value = [&](const QString& label) {
    for (const auto& [l, v] : rows)
      if (l == label) return v;
    return QStringLiteral("<none>");
  };
  // 30000 divided by 1001 is about 29.97, and 320 by 180 reduces to 16:9.
  EXPECT_EQ(value(l10n::translate(QStringLiteral("mediaInfo.frameRate"))), QStringLiteral("29.97 FPS"));
  EXPECT_EQ(value(l10n::translate(QStringLiteral("mediaInfo.resolution"))), QStringLiteral("320 x 180"));
  EXPECT_TRUE(inspector->badges().contains(QStringLiteral("16:9")));

  LibraryAnnotations* notes = inspector->annotations();
  ASSERT_TRUE(notes);
  // Tags are trimmed and put in lower case, and one that holds only spaces is refused, so two
  // calls leave one tag.
  notes->addTag(QStringLiteral("  Mixed Case "));
  notes->addTag(QStringLiteral("   "));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes->tags() == QStringList{QStringLiteral("mixed case")}; }, 5000));
  // Chips flow from the leading edge: as many to a row as fit, whatever their widths.
  for (const char* tag : {"a", "b", "c", "d"}) notes->addTag(QString::fromLatin1(tag));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes->tags().size() == 5; }, 5000));
  QList<QRect> chips;
  // Collects the chips in reading order, by row and then from left to right, and holds only when
  // there is a button for each tag and no chip overlaps the one before it. The list is rebuilt at
  // each try, because positions change while the layout settles.
  const auto placed = [&] {
    chips.clear();
    for (const QString& tag : notes->tags()) {
      auto* chip = notes->findChild<QToolButton*>(QStringLiteral("library_tag_") + tag);
      if (!chip) return false;
      chips << chip->geometry();
    }
    std::sort(chips.begin(), chips.end(), [](const QRect& a, const QRect& b) {
      return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x());
    });
    // New chips stand at their first place until the flow has laid them out.
    for (int i = 1; i < chips.size(); ++i) {
      if (chips[i].intersects(chips[i - 1])) return false;
    }
    return chips.size() == 5;
  };
  ASSERT_TRUE(QTest::qWaitFor(placed, 5000));
  EXPECT_EQ(chips[3].y(), chips[0].y()) << "a fourth short chip went to a new row";
  // QRect's right() is the last pixel inside, so one more is taken off: a chip that ends at pixel
  // 39 and one that starts at 46 are 46 - 39 - 1 = 6 apart. The fifth chip is left out because it
  // may stand on a new row.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(chips[i].left() - chips[i - 1].right() - 1, 6);
  for (const char* tag : {"a", "b", "c", "d"}) notes->removeTag(QString::fromLatin1(tag));
  ASSERT_TRUE(QTest::qWaitFor([&] { return notes->tags().size() == 1; }, 5000));
  // Kept now, because the next click makes another item active.
  const QString clipId = state().picks().activeItemId.value_or(QString());
  QTest::keyClicks(notes->noteField(), QStringLiteral("kept through the switch"));
  // Another item within 650 ms: the note is flushed.
  click(0);
  screen().content()->table()->setFocus();
  QTest::qWait(200);
  // Reads the note back through a watch of its own, so the check sees what was stored and not what
  // the field shows.
  auto watch = world->providers->services().watchMediaNote(clipId);
  QString stored;
  watch->listen([&](const core::Result<QString>& note) { stored = note.dataOrNull().value_or(QString()); });
  watch->start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return stored == QStringLiteral("kept through the switch"); }, 5000)) << stored.toStdString();
}

// A download's picture is wider than the panel: it is scaled into it, so the header's menu and close
// button, the values and the actions stay inside the panel, in both directions and in Arabic.
TEST_F(LibraryScreenWindowTest, AThumbnailKeepsTheInspectorInsideItsPanel) {
  state().navigation().selectNode(
      std::make_shared<LibraryCollectionSelection>(screen().pane()->model()->idAt(folderRow("Films"))));
  waitForRows(2);
  click(1);
  LibraryInspector* inspector = screen().inspector();
  ASSERT_TRUE(QTest::qWaitFor([&] { return inspector->isVisible() && inspector->metadataLoaded(); }, 20000));
  const QString picture = world->dir.filePath(QStringLiteral("thumbnail.png"));
  // 1280 is far more than the 480 the panel can be widened to, so an unscaled picture would push
  // the other widgets out.
  QImage wide(1280, 720, QImage::Format_RGB32);
  wide.fill(Qt::darkCyan);
  ASSERT_TRUE(wide.save(picture));
  // A copy of the shown item gets a made-up download with a local picture. It is handed straight
  // to the inspector and not written to the database.
  LibraryMediaItem item = *inspector->item();
  downloads::DownloadEntity download;
  download.id = 1;
  download.localThumbnailPath = picture;
  item.download = download;
  auto* preview = inspector->findChild<QLabel*>(QStringLiteral("library_inspector_preview"));
  ASSERT_TRUE(preview);
  for (const bool arabic : {false, true}) {
    SCOPED_TRACE(arabic ? "ar" : "en");
    l10n::activateLanguage(arabic ? QStringLiteral("ar") : QStringLiteral("en"));
    screen().setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
    // Emptied first, so each language starts from a panel without the item.
    inspector->showItem(std::nullopt);
    inspector->showItem(item);
    // The picture may arrive after showItem has returned; a wide pixmap shows that it is in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->pixmap().width() > 100; }, 10000));
    QTest::qWait(50);
    QCoreApplication::processEvents();
    const QRect panel = inspector->rect();
    // Maps the widget into the inspector's coordinates and asks for all of it to lie inside, so
    // one that sticks out by a single pixel fails.
    const auto inside = [&](QWidget* widget) {
      const QRect placed(widget->mapTo(inspector, QPoint(0, 0)), widget->size());
      return panel.contains(placed);
    };
    for (const char* name : {"library_inspector_close", "library_inspector_more", "library_inspector_preview",
                             "library_inspector_primary_action", "library_inspector_open_folder"}) {
      auto* widget = inspector->findChild<QWidget*>(QLatin1String(name));
      ASSERT_TRUE(widget) << name;
      EXPECT_TRUE(inside(widget)) << name << " at " << widget->mapTo(inspector, QPoint(0, 0)).x() << " of "
                                  << panel.width();
    }
    auto* duration = inspector->findChild<QLabel*>(QStringLiteral("library_inspector_duration"));
    ASSERT_TRUE(duration);
    EXPECT_TRUE(inside(duration)) << duration->mapTo(inspector, QPoint(0, 0)).x();
    // Compared in device independent units, because on a dense screen the pixmap has more pixels
    // than the label has width.
    EXPECT_LE(preview->pixmap().deviceIndependentSize().width(), preview->width());
    EXPECT_TRUE(screen().grab().save(QDir(testing::screenshotDirectory())
                                         .filePath(QStringLiteral("library-inspector-thumbnail-%1.png")
                                                       .arg(arabic ? QStringLiteral("rtl") : QStringLiteral("ltr")))));
  }
  screen().setLayoutDirection(Qt::LeftToRight);
  l10n::activateLanguage(QStringLiteral("en"));
  // Takes the made-up download out of the shared panel again.
  inspector->showItem(std::nullopt);
}

TEST_F(LibraryScreenWindowTest, BannersFollowTheRootAndTheShownFolder) {
  waitForRows(202);
  // The shown folder's directory gone: its banner; the pass then forgets the empty folder.
  const QString musicId = screen().pane()->model()->idAt(folderRow(QStringLiteral("Music")));
  ASSERT_FALSE(musicId.isEmpty());
  state().navigation().selectNode(std::make_shared<LibraryCollectionSelection>(musicId));
  // Music is not made again, so from here on the first page has one folder less.
  ASSERT_TRUE(QDir(world->root + QStringLiteral("/Music")).removeRecursively());
  // The watch can set off the pass before the banner has been seen, so either outcome will do
  // here. The next wait then insists on All files.
  EXPECT_TRUE(QTest::qWaitFor([&] { return screen().unavailableBanner()->isVisible() ||
                                           _sameLibrarySelection(*state().selection(), *libraryAllFilesSelection()); },
                              5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return _sameLibrarySelection(*state().selection(), *libraryAllFilesSelection()); },
                              5000));

  // The root gone: the offline banner and drops refused; back and refreshed: gone again.
  const QString aside = world->root + QStringLiteral(".aside");
  // Renaming keeps the whole library intact next to its old place, so it can come back without a
  // new import.
  ASSERT_TRUE(QDir().rename(world->root, aside));
  awaitTask(state().rootSync().refreshLibrary());
  QCoreApplication::processEvents();
  // Makes sure that the refresh did not create the missing root anew, which would hide the offline
  // state.
  ASSERT_FALSE(QFileInfo::exists(world->root));
  EXPECT_TRUE(screen().offlineBanner()->isVisible());
  EXPECT_FALSE(screen().pane()->dropsAllowed());
  EXPECT_EQ(screen().offlineBanner()->text(), l10n::translate(QStringLiteral("libraryExplorer.storageOfflineBody")));
  ASSERT_TRUE(QDir().rename(aside, world->root));
  awaitTask(state().rootSync().refreshLibrary());
  QCoreApplication::processEvents();
  EXPECT_FALSE(screen().offlineBanner()->isVisible());
  EXPECT_TRUE(screen().pane()->dropsAllowed());
  // The watch went with the root; a new one follows once the root is watched again.
  awaitTask(state().rootSync().watchLibraryRoot(world->root));
  // Awaited here because SetUp of the tests that follow asserts that the root is watched.
  EXPECT_TRUE(state().rootSync().watching());
}

TEST_F(LibraryScreenWindowTest, TheRecoveryBannerShowsWhatTheJournalCouldNotSettleAndRetryClearsIt) {
  // No row count is asked for, since the folders differ once the banner test has run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, 10000));
  EXPECT_FALSE(screen().recoveryBanner()->isVisible());
  // A folder creation the journal kept without its path: recovery can neither finish nor drop it.
  const auto exec = [](const char* sql) {
    ASSERT_TRUE(awaitTask(world->db->customStatement(QString::fromLatin1(sql))).isSuccess()) << sql;
  };
  exec("INSERT INTO library_collections (id, parent_id, name, name_key, sibling_position) "
       "VALUES ('col_stuck', NULL, 'Stuck', 'stuck', 99)");
  exec("INSERT INTO library_file_operations (id, kind, collection_id, phase) "
       "VALUES ('op_stuck', 'collection_create', 'col_stuck', 'prepared')");
  // The rows were added behind the services' back, so the recovery has to be told to read the
  // journal again.
  world->providers->invalidateRecovery();
  ASSERT_TRUE(QTest::qWaitFor([&] { return screen().recoveryBanner()->isVisible(); }, 10000));
  EXPECT_FALSE(screen().recoveryBanner()->text().isEmpty());
  // The text has to differ from that of the offline banner, so that the two troubles can be told
  // apart.
  EXPECT_NE(screen().recoveryBanner()->text(), l10n::translate(QStringLiteral("libraryExplorer.storageOfflineBody")));
  QCoreApplication::processEvents();
  EXPECT_TRUE(screen().grab().save(
      QDir(testing::screenshotDirectory()).filePath(QStringLiteral("library-recovery-banner-light-ltr-1600.png"))));
  // Settled outside (the row gone): the banner's retry reads the journal again and hides it.
  exec("DELETE FROM library_file_operations WHERE id = 'op_stuck'");
  // Both made-up rows go before the retry, so the journal has nothing left to report and the
  // folder does not linger in the shared library.
  exec("DELETE FROM library_collections WHERE id = 'col_stuck'");
  screen().recoveryBanner()->action()->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !screen().recoveryBanner()->isVisible(); }, 10000));
}

TEST_F(LibraryScreenWindowTest, TextsFollowALiveLanguageSwitch) {
  // The helper gets a way to open further screens on the same World and returns a list of
  // differences; an empty list passes, and otherwise the entries are printed.
  const QStringList differences = testing::liveSwitchDifferences([] {
    LibraryScreen* fresh = openScreen(*world);
    fresh->resize(1300, 800);
    return fresh;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join('\n').toStdString();
}

// Pictures to look at: table, grid, the tree with counts, the inspector, the compact sheet and the
// offline banner, light and dark, left to right and Arabic, at 1100 and 1600 wide.
TEST_F(LibraryScreenWindowTest, Screenshots) {
  const QDir directory(testing::screenshotDirectory());
  const auto brand = core::Brand::pelmor;
  // One combination of theme, direction and width. The name becomes the end of the picture's file
  // name.
  struct Look {
    const char* name;
    bool dark;
    bool arabic;
    int width;
  };
  const std::vector<Look> looks{{"light-ltr-1600", false, false, 1600}, {"dark-ltr-1600", true, false, 1600},
                                {"light-rtl-1100", false, true, 1100}, {"dark-rtl-1600", true, true, 1600},
                                {"light-ltr-1100", false, false, 1100}};
  for (const Look& look : looks) {
    // Theme and language are set before the screen is built, so it is drawn in them from the
    // start.
    theme::AppTheme::apply(look.dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
    l10n::activateLanguage(look.arabic ? QStringLiteral("ar") : QStringLiteral("en"));
    // Each look gets a screen of its own, next to the shared one that stays open.
    std::unique_ptr<LibraryScreen> shot(openScreen(*world));
    shot->resize(look.width, 820);
    shot->show();
    LibraryScreenState& s = shot->state();
    // The stored node is restored as the screen starts: All files is chosen after that.
    (void)QTest::qWaitFor([&] { return s.rootSync().watching(); }, 15000);
    s.navigation().selectNode(libraryAllFilesSelection());
    // Opens the first folder of the tree, so that a nested folder and its count are in the
    // picture.
    s.switches().toggleCollectionExpanded(shot->pane()->model()->idAt(
        shot->pane()->model()->index(0, 0, shot->pane()->model()->indexOfId(QLatin1String(kLibraryRootNodeId)))));
    (void)QTest::qWaitFor([&] { return shot->content()->table()->model()->rowCount() > 2; }, 10000);
    QTest::qWait(300);
    // Lets pending events run before the picture is taken. "table" with the first look gives
    // library-table-light-ltr-1600.png.
    const auto save = [&](const char* what) {
      QCoreApplication::processEvents();
      const QString name = QStringLiteral("library-%1-%2.png").arg(QLatin1String(what), QLatin1String(look.name));
      EXPECT_TRUE(shot->grab().save(directory.filePath(name))) << name.toStdString();
    };
    save("table");
    // The tree filtered: matches with their ancestors expanded.
    auto* search = shot->pane()->findChild<QLineEdit*>(QStringLiteral("library_folder_search"));
    if (search) {
      QTest::keyClicks(search, QStringLiteral("dra"));
      QTest::qWait(300);
      save("tree-search");
      // The state's filter is emptied as well, so the next pictures show the whole tree even if
      // the field reports its change later.
      search->clear();
      s.switches().folderFilterChanged(QString());
    }
    const LibraryMediaItem first = s.loadedItems().first();
    // The second argument is true when the inspector has no room beside the list; a true answer
    // means that the caller has to show the sheet itself. The picture is then named after what
    // really opened.
    if (s.revealDownloadDetails(first, !s.layoutFor(shot->width()).inlineInspectorFits)) shot->showCompactInspector(first);
    QTest::qWait(400);
    save(shot->compactInspector() ? "sheet" : "inspector");
    shot->closeCompactInspector();
    s.switches().closeInspector();
    s.switches().toggleView();
    QTest::qWait(200);
    save("grid");
    s.switches().toggleView();
    // Only the flag is set and the root stays on disk. changed() is emitted by hand so that the
    // screen takes up the new value.
    world->providers->setStorageOffline(true);
    Q_EMIT s.changed();
    QTest::qWait(100);
    save("offline");
    world->providers->setStorageOffline(false);
    Q_EMIT s.changed();
    // A collection whose folder has gone: its banner offers to make the folder again. Only rows
    // change, so no pass comes to forget it before the picture.
    const auto collectionRow = [](const QString& sql) {
      return awaitTask(world->db->customStatement(
                           sql, {}, database::tableUpdates(database::TableUpdate::inserted(QStringLiteral("library_collections")))))
          .isSuccess();
    };
    EXPECT_TRUE(collectionRow(QStringLiteral("INSERT INTO library_collections (id, parent_id, name, name_key, sibling_position) "
                                             "VALUES ('col_gone', NULL, 'Gone', 'gone', 98)")));
    (void)QTest::qWaitFor([&] { return shot->pane()->model()->indexOfId(QStringLiteral("col_gone")).isValid(); }, 5000);
    s.navigation().selectNode(std::make_shared<LibraryCollectionSelection>(QStringLiteral("col_gone")), false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shot->unavailableBanner()->isVisible(); }, 5000)) << look.name;
    QTest::qWait(100);
    save("unavailable");
    // The node is left before its row is deleted, so the screen does not stay on a collection that
    // no longer exists.
    s.navigation().selectNode(libraryAllFilesSelection());
    EXPECT_TRUE(collectionRow(QStringLiteral("DELETE FROM library_collections WHERE id = 'col_gone'")));
    // Ends the work of this screen, its watch included, before the next look opens another over
    // the same root.
    s.dispose();
  }
  // Theme and language apply to the whole application and are put back after the last look.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(brand), false);
  l10n::activateLanguage(QStringLiteral("en"));
}

}  // namespace
}  // namespace app::library
