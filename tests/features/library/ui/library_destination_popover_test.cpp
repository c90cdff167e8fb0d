// The destination popover's decisions over a real repository: what is selected and opened for
// each current destination, the breadcrumb, a load that fails and is retried, and new folders
// that are refused or placed at the top.

#include "features/library/public/ui/library_destination_popover.h"

#include "features/library/data/library_repository_test_support.h"
#include "support/language_switch_check.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>

namespace app::library {
namespace {

using namespace std::chrono_literals;

// Opens real popovers on window_ over the base fixture's repository. The name prompt is replaced
// by the queue in names, and the outcome of a finished popover lands in result, so a test scripts
// the answers first and reads the choice afterwards.
class LibraryDestinationPopoverLogicTest : public testing::LibraryRepositoryTest {
 protected:
  // English is set because the tests compare literal texts, and the window is large enough for the
  // popover to take its full height, which some tests check.
  void SetUp() override {
    LibraryRepositoryTest::SetUp();
    l10n::activateLanguage(QStringLiteral("en"));
    QDir().mkpath(root_);
    window_.resize(1000, 700);
  }
  // The popover's services refer to the base fixture's repository, so the popover is finished and
  // the event loop gets 20 ms for work still queued before the base is torn down.
  void TearDown() override {
    controls::AppSnackBar::dismiss(&window_);
    if (popover_) popover_->finish(std::nullopt);
    testing::runFor(20ms);
    LibraryRepositoryTest::TearDown();
  }

  // Returns once the load has ended either way, so a test can look at rows or at the failure at
  // once. The defaults show the computer folder button; selected may name a collection that does
  // not exist.
  LibraryDestinationPopover* open(std::optional<QString> selected, bool computerFolder, bool allowComputer = true) {
    LibraryDestinationPopoverInputs inputs;
    inputs.libraryRoot = root_ + QStringLiteral("/");
    inputs.selectedCollectionId = std::move(selected);
    inputs.computerFolderSelected = computerFolder;
    inputs.allowComputerFolder = allowComputer;
    LibraryDestinationServices services;
    services.repository = [this]() -> LibraryRepository& { return *repository_; };
    services.libraryRoot = [this] { return root_; };
    // Stands in for the dialog: each call records its title and takes the next queued answer, and
    // an empty queue counts as a cancelled prompt.
    services.askFolderName = [this](QWidget*, QString title) -> QCoro::Task<std::optional<QString>> {
      askedTitles << title;
      std::optional<QString> answer = names.isEmpty() ? std::nullopt : names.takeFirst();
      co_return answer;
    };
    popover_ = new LibraryDestinationPopover(std::move(inputs), std::move(services), &window_);
    // The lambda reads whatever popover_ points to at that moment, not the sender, so a test
    // finishes one popover before it opens the next.
    QObject::connect(popover_.data(), &LibraryDestinationPopover::finished, [this] { result = popover_->result(); });
    EXPECT_TRUE(testing::runUntil([&] { return popover_->loaded() || popover_->failed(); }, 10s));
    return popover_;
  }

  // One flag for each visible row from top to bottom, so comparing the list also checks how many
  // rows are shown.
  QList<bool> selectedRows() const {
    QList<bool> out;
    auto* model = popover_->tree()->model();
    for (int i = 0; i < model->rowCount(); ++i) out << model->index(i, 0).data(Qt::UserRole + 5).toBool();
    return out;
  }

  // Runs the new-folder action and waits for its end (a choice or the popover staying open).
  void newFolder() {
    bool ended = false;
    // Both connections are made before the action starts: a QCoro task runs at once up to its
    // first suspension, and a signal sent in that stretch would otherwise be missed.
    auto connection = QObject::connect(popover_.data(), &LibraryDestinationPopover::folderAttemptEnded,
                                       [&ended] { ended = true; });
    auto closed = QObject::connect(popover_.data(), &LibraryDestinationPopover::finished, [&ended] { ended = true; });
    QCoro::Task<void> running = popover_->createFolder();
    ASSERT_TRUE(testing::runUntil([&] { return ended; }, 10s));
    // The lambdas refer to the local flag, and a popover that stays open can send these signals
    // again after this method has returned.
    QObject::disconnect(connection);
    QObject::disconnect(closed);
  }

  // An empty string means that no toast is showing.
  QString message() {
    controls::SnackToast* toast = controls::AppSnackBar::current(&window_);
    return toast ? toast->message() : QString();
  }

  QWidget window_;
  // Becomes null by itself when the popover is deleted, which TearDown relies on.
  QPointer<LibraryDestinationPopover> popover_;
  // Empty until a choice is made, and also after a popover was finished without one.
  std::optional<LibraryDestinationChoice> result;
  QList<std::optional<QString>> names;
  QStringList askedTitles;
};

// Closed, the tree has three rows: Library, Films and Music. Opening Films puts 2024 at index 2
// and makes four, which is why the expected lists differ in length.
TEST_F(LibraryDestinationPopoverLogicTest, TheCurrentDestinationDecidesSelectionExpansionAndBreadcrumb) {
  const LibraryCollection films = create(QStringLiteral("Films"));
  const LibraryCollection year = create(QStringLiteral("2024"), films.id);
  create(QStringLiteral("Music"));
  struct Case {
    const char* name;
    std::optional<QString> selected;
    bool computer;
    QList<bool> selectedRows;
    // The current collection itself is in the set along with its ancestors, even when it has no
    // children to show.
    QSet<QString> expanded;
    QString breadcrumb;
    bool computerChecked;
  };
  const Case cases[] = {
      {"the root", std::nullopt, false, {true, false, false}, {}, "Library", false},
      {"a nested collection", year.id, false, {false, false, true, false}, {films.id, year.id},
       "Library  /  Films  /  2024", false},
      // A folder elsewhere selects no row, though the collection still opens its way.
      {"a computer folder", year.id, true, {false, false, false, false}, {films.id, year.id},
       "Library  /  Films  /  2024", true},
      {"an unknown collection", QStringLiteral("col_gone"), false, {false, false, false}, {}, "Library", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryDestinationPopover* popover = open(c.selected, c.computer);
    ASSERT_TRUE(popover->loaded());
    EXPECT_EQ(selectedRows(), c.selectedRows);
    EXPECT_EQ(popover->expanded(), c.expanded);
    // The whole path is read from the property and the tooltip rather than from the label's own
    // text.
    EXPECT_EQ(popover->breadcrumb()->property("fullText").toString(), c.breadcrumb);
    EXPECT_EQ(popover->breadcrumb()->toolTip(), c.breadcrumb);
    EXPECT_TRUE(popover->newFolderButton()->isEnabled());
    ASSERT_NE(popover->computerFolderButton(), nullptr);
    EXPECT_EQ(popover->computerFolderButton()->isChecked(), c.computerChecked);
    // The next case opens its own popover on the same window, so this one is ended and its queued
    // events are run first.
    popover->finish(std::nullopt);
    testing::runFor(10ms);
  }
}

// The root can be folded only when it has a child. The same steps run first over an empty library,
// where toggling changes nothing, and then with one collection, where the child row disappears.
TEST_F(LibraryDestinationPopoverLogicTest, WithoutCollectionsTheRootRowStandsAloneAndCollapsesNothing) {
  LibraryDestinationPopover* popover = open(std::nullopt, false, false);
  EXPECT_EQ(popover->rowTexts(), QStringList{QStringLiteral("Library")});
  // This role tells whether the row can be folded or unfolded.
  EXPECT_FALSE(popover->tree()->model()->index(0, 0).data(Qt::UserRole + 3).toBool());
  popover->toggleRow(0);
  EXPECT_TRUE(popover->rootExpanded());
  // 40 for the one row and 159 around it make less than the least height.
  EXPECT_EQ(popover->surface()->height(), 239);
  EXPECT_EQ(popover->computerFolderButton(), nullptr);

  create(QStringLiteral("Films"));
  popover->finish(std::nullopt);
  popover = open(std::nullopt, false, true);
  EXPECT_TRUE(popover->tree()->model()->index(0, 0).data(Qt::UserRole + 3).toBool());
  popover->toggleRow(0);
  EXPECT_FALSE(popover->rootExpanded());
  EXPECT_EQ(popover->rowTexts(), QStringList{QStringLiteral("Library")});
  // With the computer folder the parts around the list take 207, so 247 is already above the least
  // height of 239 and is not raised.
  EXPECT_EQ(popover->surface()->height(), 40 + 207);
  popover->chooseRow(0);
  // Choosing the root finishes the popover with the root type and no collection id.
  EXPECT_EQ(result, (LibraryDestinationChoice{LibraryDestinationChoiceType::root, std::nullopt}));
}

TEST_F(LibraryDestinationPopoverLogicTest, AFailedLoadOffersARetryAndNoNewFolder) {
  create(QStringLiteral("Films"));
  // Renaming the table makes the query fail in the database itself; renaming it back below lets
  // the same popover succeed on retry.
  exec(QStringLiteral("ALTER TABLE library_collections RENAME TO library_collections_away"));
  LibraryDestinationPopover* popover = open(std::nullopt, false);
  ASSERT_TRUE(popover->failed());
  EXPECT_FALSE(popover->newFolderButton()->isEnabled());
  // The failed list's fixed height of 168 plus the 207 around it makes 375.
  EXPECT_EQ(popover->surface()->height(), 168 + 207);
  exec(QStringLiteral("ALTER TABLE library_collections_away RENAME TO library_collections"));
  popover->retryButton()->click();
  ASSERT_TRUE(testing::runUntil([&] { return popover->loaded(); }, 10s));
  EXPECT_FALSE(popover->failed());
  EXPECT_TRUE(popover->newFolderButton()->isEnabled());
  // Each level below the root is shown by two leading spaces in these texts.
  EXPECT_EQ(popover->rowTexts(), (QStringList{"Library", "  Films"}));
}

TEST_F(LibraryDestinationPopoverLogicTest, NewFoldersThatAreRefusedOrGoToTheTop) {
  const LibraryCollection films = create(QStringLiteral("Films"));
  LibraryDestinationPopover* popover = open(films.id, false);

  // No answer and a blank answer create nothing.
  names = {std::nullopt, QStringLiteral("   ")};
  newFolder();
  newFolder();
  // The prompt is handed the translation key, not the translated title, and a blank answer does
  // not make it ask a second time.
  EXPECT_EQ(askedTitles, (QStringList{"libraryExplorer.newFolder", "libraryExplorer.newFolder"}));
  EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM library_collections")), 1);

  // A name taken below the parent is refused with its text and the popover stays.
  create(QStringLiteral("Taken"), films.id);
  names = {QStringLiteral("Taken")};
  newFolder();
  EXPECT_EQ(message(), QStringLiteral("A folder with this name already exists here."));
  EXPECT_FALSE(result);
  // The refusal must leave this very popover in place, so that the user can try another name.
  EXPECT_EQ(LibraryDestinationPopover::current(&window_), popover);
  popover->finish(std::nullopt);

  // With a folder elsewhere chosen, the new folder goes to the top, whatever collection is given.
  popover = open(films.id, true);
  names = {QStringLiteral("  Top  ")};
  newFolder();
  // The checks below dereference the choice and its id, so the test stops here if there is none.
  ASSERT_TRUE(result && result->type == LibraryDestinationChoiceType::collection);
  EXPECT_EQ(text(QStringLiteral("SELECT name FROM library_collections WHERE id = ?"), database::sqlArgs(*result->collectionId)),
            QStringLiteral("Top"));
  // The parent of a collection at the top is NULL; COALESCE turns it into a word that can be
  // compared as text.
  EXPECT_EQ(text(QStringLiteral("SELECT COALESCE(parent_id, 'none') FROM library_collections WHERE id = ?"),
                 database::sqlArgs(*result->collectionId)),
            QStringLiteral("none"));
  // The folder is made on disk as well, directly below the library root and under the trimmed
  // name.
  EXPECT_TRUE(QFileInfo(root_ + QStringLiteral("/Top")).isDir());
}

TEST_F(LibraryDestinationPopoverLogicTest, ALiveLanguageSwitchLeavesNoOldText) {
  create(QStringLiteral("Films"));
  // The check is handed a way to build the widget rather than a finished one; each call makes a
  // new host and returns it only when the popover's rows are loaded.
  const QStringList differences = testing::liveSwitchDifferences([this]() -> QWidget* {
    auto* host = new QWidget;
    host->resize(1000, 700);
    LibraryDestinationPopoverInputs inputs;
    inputs.libraryRoot = root_;
    LibraryDestinationServices services;
    // Only the repository is supplied, since nothing here creates a folder or asks for a name.
    services.repository = [this]() -> LibraryRepository& { return *repository_; };
    auto* popover = new LibraryDestinationPopover(std::move(inputs), std::move(services), host);
    EXPECT_TRUE(testing::runUntil([&] { return popover->loaded(); }, 10s));
    return host;
  });
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace app::library
