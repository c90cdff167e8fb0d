// The library brand's save-location control in a real window over a real database and Library
// Root: the destination popover anchored to it, driven by the keyboard and the pointer, new
// folders at the deepest levels, the label that follows the choice, a window too small for the
// popover, and screenshots light, dark and right to left.

#include "app/wiring/header_library_destination.h"
#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "features/home/header/automation_row.h"
#include "features/home/header/save_location_action.h"
#include "features/home/ui/save_location_destination.h"
#include "features/library/data/library_root_service.h"
#include "features/library/public/domain/library_repository.h"
#include "features/library/public/ui/library_destination_popover.h"
#include "features/library/ui/library_providers.h"

#include "features/home/ui/preset_chip_fixture.h"
#include "core/utils/detached_task.h"
#include "support/build_paths.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using core::Brand;
using library::LibraryDestinationPopover;
using library::NewCollectionDialog;

// Each case gets its own database, Library Root, providers and header row, while the window is
// shared. Members used here without a declaration, such as temp, store, controller, chooser and
// settingsState, come from PresetChipFixture.
class LibraryDestinationPopoverTest : public ::testing::Test, public testing::PresetChipFixture {
 protected:
  // One window for the whole suite; each case puts its own header row into it.
  static void SetUpTestSuite() {
    window_ = new QWidget;
    window_->setObjectName(QStringLiteral("libraryDestinationHost"));
    window_->resize(1200, 720);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }

  void SetUp() override {
    // Created first because the providers below keep a plain pointer to it.
    db_ = std::make_unique<database::AppDatabase>(database::LazyExecutor::forFile(
        temp.filePath(QStringLiteral("library.db")), database::holdWalIndexInProcess));
    // The cases compare English texts such as the "Library" label, so the language is set before
    // any widget is built.
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::pelmor), false);
    // A case may have shrunk the shared window, and one that stopped halfway would leave it small
    // for the next.
    window_->resize(1200, 720);
    root_ = temp.filePath(QStringLiteral("Library"));
    ASSERT_TRUE(QDir().mkpath(root_));
    // The settings and the providers' downloadPath must name the same folder, or the header and
    // the library would work with different roots.
    settingsState.downloadPath = root_;
    library::LibraryProviders::Dependencies deps;
    deps.database = db_.get();
    deps.preferences = store;
    deps.downloadPath = [this] { return root_; };
    deps.homeDirectory = temp.filePath(QStringLiteral("home"));
    library_ = std::make_unique<library::LibraryProviders>(std::move(deps));
    // The root is confirmed before the header row is built and before a case creates collections
    // under it.
    ASSERT_TRUE(app::testing::awaitTask(library_->rootService().confirm(root_)).isSuccess());
    ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());

    library::HeaderLibraryDestinationInputs inputs{library_.get(), services(Brand::pelmor)};
    destination_ = library::makeHeaderLibraryDestination(std::move(inputs));
    HeaderAutomationServices row;
    row.preset = services(Brand::pelmor);
    // The same object is held by the fixture and by the row, so TearDown has to drop both before
    // the library goes away.
    row.preset.libraryDestination = destination_;
    row.preset.openAdvancedDefaults = [](QWidget*) -> QCoro::Task<> { co_return; };
    row_ = new HeaderAutomationRow(std::move(row), window_);
    // 1152 is the window's 1200 less a margin of 24 on each side; the height follows from that
    // width.
    row_->setGeometry(24, 24, 1152, row_->heightForWidth(1152));
    row_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
    // The label is filled in asynchronously. Waiting for the root's name gives each case the same
    // starting point, so a later label change is the result of its own choice.
    ASSERT_TRUE(app::testing::runUntil([&] { return chip()->label() == QStringLiteral("Library"); }, 10s));
  }

  // Takes things down in the reverse order of use: popover, row, destination, library, database.
  // GoogleTest calls this even when SetUp stopped at a failed ASSERT, so some of the members may
  // still be null.
  void TearDown() override {
    // Ending the popover with no choice lets the coroutine that waits for it finish, and the 50 ms
    // below give it time to do so while the library and database still exist.
    if (LibraryDestinationPopover* open = LibraryDestinationPopover::current(window_)) open->finish(std::nullopt);
    controls::AppSnackBar::dismiss(window_);
    app::testing::runFor(50ms);
    delete row_;
    destination_.reset();
    library_.reset();
    // Theme and language belong to the whole application, so they are put back for the tests that
    // run after this one.
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu), false);
    l10n::activateLanguage(QStringLiteral("en"));
    // The close is awaited before the object is destroyed, so a failure to close is reported as a
    // test failure.
    if (db_) EXPECT_TRUE(app::testing::awaitTask(db_->close()).isSuccess());
    db_.reset();
  }

  // Counts the rows in the database itself. A failed query gives -1, which cannot be mistaken for
  // an empty table.
  qint64 collectionCount() {
    auto rows = app::testing::awaitTask(db_->customSelect(QStringLiteral("SELECT COUNT(*) FROM library_collections")));
    if (rows.isFailure() || rows.dataOrThrow().rows.empty()) return -1;
    return rows.dataOrThrow().rows.front().at(0).toInteger().value_or(-1);
  }

  SaveLocationAction* chip() const { return row_->saveLocation(); }

  // Without a parent the collection is made directly under the root. On failure the test is marked
  // as failed but goes on with a default-constructed collection, because an ASSERT cannot be used
  // in a function that returns a value.
  library::LibraryCollection create(const QString& name, std::optional<QString> parent = std::nullopt) {
    auto made = app::testing::awaitTask(library_->repository().createCollection(root_, name, std::move(parent)));
    EXPECT_TRUE(made.isSuccess()) << made.toString().toStdString();
    return made.isSuccess() ? made.dataOrThrow() : library::LibraryCollection();
  }

  // Opens the popover from the chip by the keyboard and waits for its tree.
  LibraryDestinationPopover* openFromChip() {
    chip()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chip(), Qt::Key_Space);
    LibraryDestinationPopover* popover = nullptr;
    // Being on screen is not enough, as the rows are loaded afterwards. A popover that appears but
    // does not load within ten seconds gives null, so callers check the result before using it.
    const bool open = app::testing::runUntil([&] {
      popover = LibraryDestinationPopover::current(window_);
      return popover && popover->loaded();
    }, 10s);
    EXPECT_TRUE(open);
    return open ? popover : nullptr;
  }

  // Until the popover is gone and the choice it gave has been applied.
  void waitClosed() {
    // A failed ASSERT leaves this helper only, not the test that called it. The short run after it
    // gives the code waiting for the popover time to act on the answer.
    ASSERT_TRUE(app::testing::runUntil([&] { return LibraryDestinationPopover::current(window_) == nullptr; }, 10s));
    app::testing::runFor(30ms);
  }

  // Sends the key to the widget that has focus, as a keyboard would, so a wrong focus shows up as
  // a failed case. The tree is the fallback when nothing has focus.
  void key(LibraryDestinationPopover* popover, Qt::Key k) {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : popover->tree(), k);
  }

  // Rows are counted over the visible list, not within a parent: with Films open, "Library" is 0,
  // "Clips" 1, "Films" 2 and "2024" 3.
  int currentRow(LibraryDestinationPopover* popover) const { return popover->tree()->currentIndex().row(); }

  QString message() const {
    controls::SnackToast* toast = controls::AppSnackBar::current(window_);
    return toast ? toast->message() : QString();
  }

  // Static because it outlives the single case; TearDownTestSuite deletes it.
  static inline QWidget* window_ = nullptr;
  std::unique_ptr<database::AppDatabase> db_;
  QString root_;
  std::unique_ptr<library::LibraryProviders> library_;
  std::shared_ptr<SaveLocationDestination> destination_;
  // A child of the shared window, which would keep it until the end of the suite, so TearDown
  // deletes it by hand.
  HeaderAutomationRow* row_ = nullptr;
};

TEST_F(LibraryDestinationPopoverTest, TheKeyboardPicksACollectionBelowTheChipAndTheLabelFollows) {
  create(QStringLiteral("Clips"));
  const library::LibraryCollection films = create(QStringLiteral("Films"));
  const library::LibraryCollection year = create(QStringLiteral("2024"), films.id);

  LibraryDestinationPopover* popover = openFromChip();
  ASSERT_NE(popover, nullptr);
  // Right-aligned to the chip, 8 below it.
  const QRect anchor(chip()->mapTo(window_, QPoint(0, 0)), chip()->size());
  const QRect surface = popover->surface()->geometry();
  EXPECT_EQ(surface.right(), anchor.right());
  // QRect::bottom() is the last row of pixels inside the rectangle, so 1 is added to get the edge
  // before the gap of 8.
  EXPECT_EQ(surface.top(), anchor.bottom() + 1 + 8);
  EXPECT_EQ(surface.width(), 440);
  EXPECT_EQ(QApplication::focusWidget(), popover->tree());
  // Two spaces stand for one level. "2024" is missing because Films is still closed.
  EXPECT_EQ(popover->rowTexts(), (QStringList{"Library", "  Clips", "  Films"}));
  EXPECT_EQ(currentRow(popover), 0);
  EXPECT_EQ(popover->breadcrumb()->property("fullText").toString(), QStringLiteral("Library"));

  // Two steps down go from the root at row 0 to Films at row 2. Right opens it, which puts "2024"
  // at row 3, one more step down.
  key(popover, Qt::Key_Down);
  key(popover, Qt::Key_Down);
  EXPECT_EQ(currentRow(popover), 2);
  key(popover, Qt::Key_Right);
  EXPECT_EQ(popover->rowTexts(), (QStringList{"Library", "  Clips", "  Films", "    2024"}));
  key(popover, Qt::Key_Down);
  key(popover, Qt::Key_Return);
  waitClosed();
  // The choice is stored asynchronously after the popover has closed, so the label is waited for
  // before the stored id is read.
  ASSERT_TRUE(app::testing::runUntil([&] { return chip()->label() == QStringLiteral("2024"); }, 10s));
  EXPECT_EQ(library_->downloadCollectionDestination(), year.id);

  // Open again: the chosen folder's ancestors are open, the keyboard starts on it, and the
  // breadcrumb names the way down.
  popover = openFromChip();
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(popover->expanded(), (QSet<QString>{films.id, year.id}));
  EXPECT_EQ(currentRow(popover), 3);
  EXPECT_EQ(popover->breadcrumb()->property("fullText").toString(), QStringLiteral("Library  /  Films  /  2024"));
  // Up moves from "2024" to its parent Films and Left closes it. Neither counts as a choice, so
  // Escape must leave the stored destination on "2024".
  key(popover, Qt::Key_Up);
  key(popover, Qt::Key_Left);
  EXPECT_EQ(popover->rowTexts(), (QStringList{"Library", "  Clips", "  Films"}));
  key(popover, Qt::Key_Escape);
  waitClosed();
  EXPECT_EQ(library_->downloadCollectionDestination(), year.id);

  // A press outside the surface closes it without a choice; a press on the root row picks the root.
  popover = openFromChip();
  ASSERT_NE(popover, nullptr);
  // The point lies near the bottom left corner, away from the surface, but the press still goes to
  // the popover, which takes it as a wish to close.
  QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(4, window_->height() - 4));
  waitClosed();
  EXPECT_EQ(library_->downloadCollectionDestination(), year.id);
  popover = openFromChip();
  ASSERT_NE(popover, nullptr);
  QListView* tree = popover->tree();
  const QRect rootRow = tree->visualRect(tree->model()->index(0, 0));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rootRow.center() + QPoint(60, 0));
  waitClosed();
  ASSERT_TRUE(app::testing::runUntil([&] { return chip()->label() == QStringLiteral("Library"); }, 10s));
  // The root is stored as no collection at all, not as an id of its own.
  EXPECT_EQ(library_->downloadCollectionDestination(), std::nullopt);
}

TEST_F(LibraryDestinationPopoverTest, ANewFolderFitsBelowTheSeventhLevelButNotBelowTheEighth) {
  std::optional<QString> parent;
  QString folder = root_;
  // Each folder becomes the parent of the next, giving a single chain seven deep, while folder
  // follows the matching path on disk.
  for (int level = 1; level <= 7; ++level) {
    const library::LibraryCollection made = create(QStringLiteral("Level %1").arg(level), parent);
    parent = made.id;
    folder += QStringLiteral("/Level %1").arg(level);
  }
  // Level 7 becomes the destination, so the popover opens with it as the current row and a new
  // folder goes below it.
  ASSERT_TRUE(app::testing::awaitTask(library_->commitDownloadCollectionDestination(parent)).isSuccess());
  ASSERT_TRUE(app::testing::runUntil([&] { return chip()->label() == QStringLiteral("Level 7"); }, 10s));

  LibraryDestinationPopover* popover = openFromChip();
  ASSERT_NE(popover, nullptr);
  // Spaces only create nothing and leave the popover open.
  const auto askName = [&](const QString& typed) {
    // Held by a shared pointer because the connection lives as long as the popover: for a real
    // name the lambda returns without waiting, and the signal may still fire afterwards, when a
    // local variable would be gone.
    auto ended = std::make_shared<bool>(false);
    QObject::connect(popover, &LibraryDestinationPopover::folderAttemptEnded, popover, [ended] { *ended = true; });
    popover->newFolderButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(popover->newFolderButton(), Qt::Key_Space);
    NewCollectionDialog* dialog = nullptr;
    // The dialog opens asynchronously, and keys sent before its field has focus would prove
    // nothing about typing a name.
    ASSERT_TRUE(app::testing::runUntil([&] {
      dialog = window_->findChild<NewCollectionDialog*>();
      return dialog && dialog->isVisible() && QApplication::focusWidget() == dialog->field();
    }, 10s));
    EXPECT_EQ(dialog->field()->maxLength(), 120);
    QTest::keyClicks(dialog->field(), typed);
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    // With a blank name the popover stays open, so the signal is the only thing to wait for. With
    // a real name the popover closes, and the caller waits for that.
    if (typed.trimmed().isEmpty()) ASSERT_TRUE(app::testing::runUntil([&] { return *ended; }, 10s));
  };
  askName(QStringLiteral("   "));
  EXPECT_EQ(LibraryDestinationPopover::current(window_), popover);
  // Still the seven folders of the chain: the blank name added no row.
  EXPECT_EQ(collectionCount(), 7);

  askName(QStringLiteral("Level 8"));
  waitClosed();
  ASSERT_TRUE(app::testing::runUntil([&] { return chip()->label() == QStringLiteral("Level 8"); }, 10s));
  // The folder has to exist both on disk and in the database, where the count goes from 7 to 8.
  EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Level 8")).isDir());
  EXPECT_EQ(collectionCount(), 8);
  const std::optional<QString> eighth = library_->downloadCollectionDestination();
  // The new folder also becomes the destination at once, without being picked in the tree.
  ASSERT_TRUE(eighth && *eighth != *parent);

  // Below the eighth level the name is not even asked for.
  popover = openFromChip();
  ASSERT_NE(popover, nullptr);
  popover->newFolderButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(popover->newFolderButton(), Qt::Key_Space);
  // With level 8 as the current row a new folder would be the ninth level, so the message comes
  // right after the button and no dialog is created.
  ASSERT_TRUE(app::testing::runUntil(
      [&] { return message() == QStringLiteral("Folders can be nested up to 8 levels deep."); }, 10s));
  EXPECT_EQ(window_->findChild<NewCollectionDialog*>(), nullptr);
  EXPECT_EQ(LibraryDestinationPopover::current(window_), popover);
  QTest::keyClick(popover->tree(), Qt::Key_Escape);
  waitClosed();
  // The refusal leaves the popover open and usable, and closing it keeps level 8 as the
  // destination.
  EXPECT_EQ(library_->downloadCollectionDestination(), eighth);
}

TEST_F(LibraryDestinationPopoverTest, AFolderElsewhereAndACollectionReplaceEachOther) {
  const library::LibraryCollection films = create(QStringLiteral("Films"));
  // The collection is stored first and the preset's folder set after it, so both are present when
  // the popover opens and the preset's folder must win.
  ASSERT_TRUE(app::testing::awaitTask(library_->commitDownloadCollectionDestination(films.id)).isSuccess());
  const QString elsewhere = temp.filePath(QStringLiteral("Elsewhere"));
  const QString other = temp.filePath(QStringLiteral("Other"));
  ASSERT_TRUE(QDir().mkpath(elsewhere) && QDir().mkpath(other));
  settings::FormatPresetChanges changes;
  changes.saveLocation = elsewhere;
  update(changes);

  // The preset's own folder is the current destination: the action elsewhere carries the check
  // and picks a folder through the preset's edit, which drops the collection.
  LibraryDestinationPopover* popover = openFromChip();
  ASSERT_NE(popover, nullptr);
  ASSERT_NE(popover->computerFolderButton(), nullptr);
  EXPECT_TRUE(popover->computerFolderButton()->isChecked());
  QAbstractItemModel* rows = popover->tree()->model();
  for (int i = 0; i < rows->rowCount(); ++i) EXPECT_FALSE(rows->index(i, 0).data(Qt::UserRole + 5).toBool()) << i;
  // Queued before the button is pressed, because the chooser takes its answer from this list.
  chooser->answers.push_back(core::Result<QString>::success(other));
  popover->computerFolderButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(popover->computerFolderButton(), Qt::Key_Space);
  // The preset's edit and the removal of the collection finish separately, so each gets its own
  // wait.
  ASSERT_TRUE(app::testing::runUntil([&] { return working().saveLocation == other; }, 10s));
  ASSERT_TRUE(app::testing::runUntil([&] { return !library_->downloadCollectionDestination(); }, 10s));

  // A collection clears the preset's folder again and names itself on the chip.
  popover = openFromChip();
  ASSERT_NE(popover, nullptr);
  // Films is the only collection, so one step down from the root row reaches it.
  key(popover, Qt::Key_Down);
  key(popover, Qt::Key_Return);
  waitClosed();
  ASSERT_TRUE(app::testing::runUntil([&] { return !working().saveLocation; }, 10s));
  EXPECT_EQ(library_->downloadCollectionDestination(), films.id);
  ASSERT_TRUE(app::testing::runUntil([&] { return chip()->label() == QStringLiteral("Films"); }, 10s));
}

TEST_F(LibraryDestinationPopoverTest, AWindowTooSmallKeepsThePopoverInside) {
  // The number is padded to two digits, from "Folder 00" to "Folder 11". Twelve folders are more
  // than the eight that fit without the scroll bar staying visible.
  for (int i = 0; i < 12; ++i) create(QStringLiteral("Folder %1").arg(i, 2, 10, QLatin1Char('0')));
  window_->resize(320, 220);
  ASSERT_TRUE(app::testing::runUntil([&] { return window_->size() == QSize(320, 220); }, 5s));
  library::LibraryDestinationServices services;
  // A plain pointer is enough, since TearDown ends an open popover before it destroys the library.
  library::LibraryProviders* held = library_.get();
  services.repository = [held]() -> library::LibraryRepository& { return held->repository(); };
  services.libraryRoot = [held] { return held->libraryRoot(); };
  services.ensureRootConfirmed = library::confirmedRootGate(*library_);
  // The outer optional tells whether the dialog has ended, the inner one whether a choice was
  // made, so closing without a choice can be told apart from still being open.
  std::optional<std::optional<library::LibraryDestinationChoice>> answer;
  // Everything the coroutine needs is passed as a parameter and lives in its frame. Captures would
  // belong to the temporary lambda, which is gone once this statement ends.
  core::runDetached(
      [](QWidget* context, library::LibraryDestinationServices s,
         std::optional<std::optional<library::LibraryDestinationChoice>>& out) -> QCoro::Task<void> {
        out = co_await library::showLibraryDestinationDialog(context, std::move(s), false, std::nullopt, false);
      }(window_, std::move(services), answer),
      QStringLiteral("[Test]"));
  LibraryDestinationPopover* popover = nullptr;
  ASSERT_TRUE(app::testing::runUntil([&] {
    popover = LibraryDestinationPopover::current(window_);
    return popover && popover->loaded();
  }, 10s));
  EXPECT_EQ(popover->computerFolderButton(), nullptr);
  // A margin of 12 on each side leaves 320 - 24 = 296 by 220 - 24 = 196, although the surface
  // would like to be 440 wide.
  EXPECT_EQ(popover->surface()->geometry(), QRect(12, 12, 296, 196));
  // The thumb stays once more than 8 folders show.
  EXPECT_EQ(popover->tree()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // A larger window places it again, centred.
  window_->resize(1200, 720);
  ASSERT_TRUE(app::testing::runUntil([&] { return popover->surface()->width() == 440; }, 5s));
  // Centred in 1200 by 720: (1200 - 440) / 2 = 380 from the left, and (720 - 503) / 2 = 108.5, cut
  // to 108, from the top.
  EXPECT_EQ(popover->surface()->geometry(), QRect(380, 108, 440, 503));
  QTest::mouseClick(popover->closeButton(), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return answer.has_value(); }, 10s));
  // The dialog has ended, and the value inside is empty: the close button gives no choice.
  EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(LibraryDestinationPopoverTest, Screenshots) {
  const library::LibraryCollection films = create(QStringLiteral("Films"));
  create(QStringLiteral("Clips"));
  const library::LibraryCollection year = create(QStringLiteral("2024"), films.id);
  // Lies below the stored destination, whose own row is opened too, so the overlong name is in the
  // picture.
  create(QStringLiteral("Holidays by the sea, with a name far too long for one row"), year.id);
  create(QStringLiteral("Music"));
  ASSERT_TRUE(app::testing::awaitTask(library_->commitDownloadCollectionDestination(year.id)).isSuccess());
  // Saving an image does not create missing folders, so the target folder is made first.
  QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home"));
  struct Look {
    const char* name;
    bool dark;
    const char* language;
  };
  // Language and theme are switched before the popover opens, so it is built under the look it is
  // pictured in. TearDown restores both after the last round.
  for (const Look look : {Look{"light", false, "en"}, Look{"dark", true, "en"}, Look{"rtl", false, "ar"}}) {
    SCOPED_TRACE(look.name);
    l10n::activateLanguage(QString::fromLatin1(look.language));
    theme::AppTheme::apply(look.dark ? theme::AppTheme::darkTheme(Brand::pelmor) : theme::AppTheme::lightTheme(Brand::pelmor),
                           false);
    LibraryDestinationPopover* popover = openFromChip();
    ASSERT_NE(popover, nullptr);
    // One side is made a std::string because comparing two const char pointers would compare
    // addresses, not text.
    EXPECT_EQ(popover->layoutDirection(), look.language == std::string("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    app::testing::runFor(100ms);
    window_->grab().save(app::testing::screenshotDirectory() + QStringLiteral("/home/library-destination-") +
                         QString::fromLatin1(look.name) + QStringLiteral(".png"));
    // Each round closes its popover so that the next opens a new one. Escape makes no choice, so
    // "2024" stays the destination for all three pictures.
    QTest::keyClick(popover->tree(), Qt::Key_Escape);
    waitClosed();
  }
}

}  // namespace
}  // namespace app::home
