// The batch operations bar over the real queue: what a selection offers, the width at which the
// actions fold into the more menu, and bulk rename and move of real files through the notifier,
// with hostile titles and target folders that refuse the files.

#include "features/download_views/public/list/toolbar/batch_operations_bar.h"
#include "features/download_views/list/toolbar/collapsible_download_search.h"
#include "features/download_views/list/toolbar/download_manager_toolbar.h"

#include "core/files/file_utils.h"
#include "features/downloads/public/domain/services/batch_file_operations_service.h"
#include "features/downloads/public/queue/download_selection_providers.h"
#include "features/downloads/queue/native_queue_test_support.h"
#include "l10n/app_localizations.h"
#include "support/build_paths.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;
using l10n::AppLocalizations;
using BarAction = BatchBarAction;

// A row without a file behind it. The rules tests create nothing on disk: whether a file is
// missing comes only from the state's fileMissingIds.
downloads::DownloadEntity bobRow(qint64 id, downloads::DownloadStatus status) {
  downloads::DownloadEntity d;
  d.id = id;
  d.status = status;
  d.filename = QStringLiteral("clip%1.mp4").arg(id);
  d.savePath = QStringLiteral("/tmp/none");
  d.engine = downloads::DownloadEngine::ytdlp;
  return d;
}

TEST(BatchOperationsRulesTest, TheSelectionOffersWhatItsDownloadsAllow) {
  downloads::DownloadsState state;
  state.downloads = {bobRow(1, downloads::DownloadStatus::paused), bobRow(2, downloads::DownloadStatus::downloading),
                     bobRow(3, downloads::DownloadStatus::completed), bobRow(4, downloads::DownloadStatus::completed),
                     bobRow(5, downloads::DownloadStatus::failed)};
  state.fileMissingIds = {4};
  // 5 lies outside the bar's downloads: it counts in nothing.
  const QList<downloads::DownloadEntity> scope = state.downloads.mid(0, 4);
  // Row 5 is selected and failed, but it is not in the scope, so it reaches neither scoped nor
  // retryable.
  const BatchSelectionActions offered = batchSelectionActions({1, 2, 3, 4, 5}, scope, state);
  EXPECT_EQ(offered.scoped, (QList<qint64>{1, 2, 3, 4}));
  EXPECT_EQ(offered.pausable, (QList<qint64>{2}));
  EXPECT_EQ(offered.resumable, (QList<qint64>{1}));
  EXPECT_TRUE(offered.retryable.isEmpty());
  // The completed download whose file is missing can be neither renamed nor moved.
  EXPECT_EQ(offered.fileIds, (QList<qint64>{3}));
  // Deleting does not need the file, so row 4 stays deletable although its file is missing.
  EXPECT_EQ(offered.deletable, (QList<qint64>{3, 4}));

  // Retry is absent because its list is empty. With the first two flags false, as in the next
  // call, rename, move and delete leave the bar and the more button comes last; the final flag
  // adds the trailing slot before the clear button.
  EXPECT_EQ(batchBarActions(offered, true, true, false),
            (QList<BarAction>{BarAction::pause, BarAction::resume, BarAction::addToPlaylist, BarAction::rename, BarAction::move,
                           BarAction::deleteSelected, BarAction::clearSelection}));
  EXPECT_EQ(batchBarActions(offered, false, false, true),
            (QList<BarAction>{BarAction::pause, BarAction::resume, BarAction::addToPlaylist, BarAction::trailing,
                           BarAction::clearSelection, BarAction::more}));

  const QSet<qint64> before{1, 2, 3};
  // The handled ids leave the selection and an id that was not in it, here 9, changes nothing. The
  // result is a new set; the one passed in stays as it was.
  EXPECT_EQ(selectionAfterBatchAction(before, {2, 9}), (QSet<qint64>{1, 3}));
  EXPECT_EQ(before, (QSet<qint64>{1, 2, 3}));
}

// Sending goes as a whole: only with a service, and only when every selected download in the bar
// is live and has its file.
TEST(BatchOperationsRulesTest, SendingToADeviceNeedsAServiceAndEveryFile) {
  downloads::DownloadsState state;
  state.downloads = {bobRow(1, downloads::DownloadStatus::completed), bobRow(2, downloads::DownloadStatus::completed),
                     bobRow(3, downloads::DownloadStatus::completed), bobRow(4, downloads::DownloadStatus::failed)};
  state.fileMissingIds = {3};
  const QList<downloads::DownloadEntity> scope = state.downloads;
  struct Case {
    const char* name;
    QSet<qint64> selection;
    bool service;
    QList<qint64> sendable;
  };
  // One unfit download empties the whole list: {1, 3} gives nothing, not {1}. An id outside the
  // scope is dropped before that check, so {1, 9} still gives {1}.
  const Case cases[] = {
      {"all files, with a service", {1, 2}, true, {1, 2}},
      {"all files, no service", {1, 2}, false, {}},
      {"one file missing", {1, 3}, true, {}},
      {"one not completed", {1, 4}, true, {}},
      // An id outside the bar's downloads takes no part.
      {"one outside the bar", {1, 9}, true, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchSelectionActions offered = batchSelectionActions(c.selection, scope, state, c.service);
    EXPECT_EQ(offered.sendable, c.sendable);
    // The button follows the list: it is shown exactly when there is something to send.
    EXPECT_EQ(batchBarActions(offered, true, true, false).contains(BarAction::sendToDevice), !c.sendable.isEmpty());
  }
  const BatchSelectionActions offered = batchSelectionActions({1, 2}, scope, state, true);
  // Sending keeps its place on the bar when rename and move are folded away.
  EXPECT_EQ(batchBarActions(offered, false, false, false),
            (QList<BarAction>{BarAction::sendToDevice, BarAction::addToPlaylist, BarAction::clearSelection,
                              BarAction::more}));
}

// Puts a real bar over a real notifier and database, with files in save_. A test first writes its
// rows with fileRow, then calls makeBar, then select and press. The order matters: makeBar waits
// until the notifier has downloads, so it fails when no row exists yet.
class BatchOperationsBarTest : public testing::NativeQueueTest {
protected:
  void SetUp() override {
    NativeQueueTest::SetUp();
    // A skip in the base SetUp only leaves that function, so this one has to stop by itself.
    if (IsSkipped()) return;
    l10n::activateLanguage(QStringLiteral("en"));
  }

  void TearDown() override {
    // The bar does not exist when a test was skipped before makeBar.
    if (bar_) controls::AppSnackBar::dismiss(bar_.get());
    // Dialogs and their barriers leave first, as they do while the window stays open.
    testing::runFor(std::chrono::milliseconds(50));
    // The bar goes before the base class tears down the queue, and before the selection and
    // pending providers to which it holds plain pointers.
    bar_.reset();
    // The mount points lie inside tempDir(), so they are detached before the base class cleans up.
    // MNT_DETACH works even when a file there is still open.
    for (const QByteArray& path : mounts_) ::umount2(path.constData(), MNT_DETACH);
    NativeQueueTest::TearDown();
  }

  // Writes a file and inserts a completed row that points at it, and returns the row's id. Name
  // and folder must agree between the two, because rename and move find the file through the row.
  qint64 fileRow(const QString& name, std::optional<QString> title = std::nullopt,
                 std::optional<QString> uploader = std::nullopt, const QByteArray& bytes = QByteArrayLiteral("media")) {
    QFile file(QDir(save_).filePath(name));
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    return insertRow(downloads::DownloadStatus::completed, QStringLiteral("https://example.test/%1").arg(name),
                     [&](downloads::NewDownloadRow& row) {
                       row.filename = name;
                       row.savePath = save_;
                       row.title = title;
                       row.uploader = uploader;
                     });
  }

  void makeBar(int width = 1200) {
    createNotifier([this](downloads::DownloadsNotifier::Dependencies& deps) {
      // Rename and move run through the real file service on the test's database, so the tests can
      // check both the disk and the rows.
      deps.fileOperations.batchFiles = std::make_shared<downloads::BatchFileOperationsService>(*db_);
    });
    // The rows are loaded asynchronously; without this wait the bar could start with an empty
    // list.
    ASSERT_TRUE(pumpUntilTrue([&] { return !notifier_->state().downloads.isEmpty(); }));
    auto services = std::make_shared<DownloadActionServices>();
    services->downloads = notifier_;
    // Plain pointers to fixture members, so both providers must outlive the bar.
    services->lists.selection = &selection_;
    services->lists.pendingDeletions = &pending_;
    // Read at this point, so a test that wants a send service has to set sendToDevice_ before
    // makeBar. pickedFolder_ can still be changed later.
    services->handOffs.sendToDevice = sendToDevice_;
    BatchOperationsBarServices bar;
    bar.actions = services;
    // The folder the picker answers, read when it is asked.
    bar.pickFolder = [this](QWidget*, QString) { return answer(pickedFolder_); };
    bar_ = std::make_unique<BatchOperationsBar>(std::move(bar));
    bar_->resize(width, 48);
    bar_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar_.get()));
    const auto feed = [this] { bar_->setDownloads(notifier_->state().downloads); };
    // The bar is the context object, so the connection ends with it and feed never runs on a
    // destroyed bar.
    QObject::connect(notifier_.get(), &downloads::DownloadsNotifier::changed, bar_.get(), feed);
    // The rows arrived before the connection was made, so the current state is handed over once by
    // hand.
    feed();
  }

  // The folder is taken by value, so the coroutine's own frame holds it. An empty value stands for
  // a picker closed without a choice.
  static QCoro::Task<std::optional<QString>> answer(std::optional<QString> folder) { co_return folder; }

  // Replaces the whole selection; it does not add to it.
  void select(const QList<qint64>& ids) { selection_.set(QSet<qint64>(ids.begin(), ids.end())); }

  // The text of the toast now shown for the bar, or an empty string when there is none.
  QString message() const {
    controls::SnackToast* toast = controls::AppSnackBar::current(bar_.get());
    return toast ? toast->message() : QString();
  }

  // Runs the action through its button and waits for its end.
  void press(BarAction action) {
    QAbstractButton* button = bar_->button(action);
    ASSERT_NE(button, nullptr);
    bool finished = false;
    QObject::connect(bar_.get(), &BatchOperationsBar::actionFinished, bar_.get(),
                     [&finished, action](BarAction done) { finished = finished || done == action; });
    // Clicked only after the connection exists, because an action may finish before click()
    // returns.
    button->click();
    ASSERT_TRUE(testing::runUntil([&] { return finished; }, 20s));
  }

  QString filenameOf(qint64 id) { return column(id, QStringLiteral("filename")); }
  QString savePathOf(qint64 id) { return column(id, QStringLiteral("save_path")); }

  // A small file system of its own at `path`; none when this machine does not allow mounts.
  bool mountTmpfs(const QString& path, const char* options, unsigned long flags = 0) {
    // mount needs an existing directory to mount on.
    QDir().mkpath(path);
    const QByteArray where = QFile::encodeName(path);
    // Mounting usually needs privileges, so a refusal is reported to the caller, which skips its
    // test instead of failing.
    if (::mount("tmpfs", where.constData(), "tmpfs", flags, options) != 0) return false;
    // Only mounts that succeeded are noted, so TearDown detaches nothing else.
    mounts_.append(where);
    return true;
  }

  downloads::BatchSelectionProvider selection_;
  PendingDownloadDeletionIdsProvider pending_;
  std::optional<QString> pickedFolder_;
  std::function<QCoro::Task<void>(QWidget*, QList<qint64>)> sendToDevice_;
  std::unique_ptr<BatchOperationsBar> bar_;
  DownloadSearchText searchText_;
  // Kept in the file system's encoding, the form in which umount2 takes a path.
  QList<QByteArray> mounts_;
};

TEST_F(BatchOperationsBarTest, WithAServiceTheSendButtonHandsOverTheSelection) {
  const qint64 a = fileRow(QStringLiteral("a.mp4"));
  const qint64 b = fileRow(QStringLiteral("b.mp4"));
  QList<qint64> sent;
  // The coroutine reaches sent through the lambda's capture, so the stored function has to live
  // until the task ends.
  sendToDevice_ = [&sent](QWidget*, QList<qint64> ids) -> QCoro::Task<void> {
    sent = ids;
    co_return;
  };
  makeBar();
  select({a, b});
  ASSERT_NE(bar_->button(BarAction::sendToDevice), nullptr);
  press(BarAction::sendToDevice);
  // Compared as sets, because the order in which the ids arrive is not fixed here.
  EXPECT_EQ(QSet<qint64>(sent.begin(), sent.end()), (QSet<qint64>{a, b}));
}

TEST_F(BatchOperationsBarTest, RenamesRealFilesToBareNamesInsideTheirFolder) {
  // Each accented letter takes two bytes in UTF-8, so the title has 200 + 1 + 100 = 301 bytes. The
  // single x moves the letters behind it from even to odd offsets, so a cut counted in bytes can
  // fall inside a letter.
  const QString longTitle = QString(100, QChar(0x00E9)) + QStringLiteral("x") + QString(50, QChar(0x00E9));  // > 300 bytes
  const qint64 a = fileRow(QStringLiteral("a.mp4"), QStringLiteral("alpha"));
  const qint64 b = fileRow(QStringLiteral("b.mp4"), QStringLiteral("beta"));
  const qint64 c = fileRow(QStringLiteral("c.mp4"), QStringLiteral("../../etc/passwd"));
  // The explicit length keeps the zero byte: 3 + 1 + 4 = 8. Without it the text would end after
  // "nul".
  const qint64 d = fileRow(QStringLiteral("d.webm"), QString::fromUtf8("nul\0byte", 8));
  const qint64 e = fileRow(QStringLiteral("e.mp4"), longTitle);
  const qint64 f = fileRow(QStringLiteral("f.mp4"), QStringLiteral(".."));
  // Numbered in the list's order, newest first: f is 1 and a is 6. The name b wants is taken already.
  QFile taken(QDir(save_).filePath(QStringLiteral("5 - beta.mp4")));
  // This file has no row in the database, so the clash can only be noticed on disk.
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  // Taken before the rename and compared afterwards, to show that the title with "../" put nothing
  // next to the save folder.
  const QStringList outside = QDir(tempDir().path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  makeBar();
  select({a, b, c, d, e, f});
  ASSERT_TRUE(bar_->shownActions().contains(BarAction::rename));

  // Through the real dialog: OK waits for a pattern that is more than blanks.
  bar_->button(BarAction::rename)->click();
  // The button is clicked directly instead of through press(), which would wait for the end of an
  // action that is itself waiting for this dialog.
  BatchRenameDialog* dialog = nullptr;
  ASSERT_TRUE(testing::runUntil([&] {
    // The dialog is a top-level window that may open a little after the click, so it is looked for
    // again until it is visible.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<BatchRenameDialog*>(w); found && found->isVisible()) dialog = found;
    }
    return dialog != nullptr;
  }, 5s));
  EXPECT_FALSE(dialog->okButton()->isEnabled());
  QTest::keyClicks(dialog->field(), QStringLiteral("   "));
  EXPECT_FALSE(dialog->okButton()->isEnabled());
  // The blanks around the pattern are trimmed: the names below start with the number and have no
  // space before the extension.
  dialog->field()->setText(QStringLiteral("  {index} - {title} "));
  EXPECT_TRUE(dialog->okButton()->isEnabled());
  bool finished = false;
  QObject::connect(bar_.get(), &BatchOperationsBar::actionFinished, bar_.get(), [&](BarAction) { finished = true; });
  dialog->okButton()->click();
  ASSERT_TRUE(testing::runUntil([&] { return finished; }, 20s));

  EXPECT_EQ(filenameOf(a), QStringLiteral("6 - alpha.mp4"));
  // The name was taken, so a counter goes before the extension and the existing file is not
  // overwritten.
  EXPECT_EQ(filenameOf(b), QStringLiteral("5 - beta (2).mp4"));
  // Each slash becomes an underscore, which leaves one plain file name instead of a path.
  EXPECT_EQ(filenameOf(c), QStringLiteral("4 - .._.._etc_passwd.mp4"));
  for (const qint64 id : {a, b, c, d, e, f}) {
    const QString name = filenameOf(id);
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(savePathOf(id), save_);
    EXPECT_FALSE(name.contains(QLatin1Char('/')) || name.contains(QChar(0)));
    EXPECT_FALSE(name == QLatin1String(".") || name == QLatin1String("..") || name.startsWith(QLatin1Char('-')) ||
                 name.startsWith(QLatin1Char('.')));
    for (const QChar ch : name) EXPECT_NE(ch.category(), QChar::Other_Control);
    // The limit holds for the name without its extension; 5 more bytes leave room for the longest
    // one here, ".webm".
    EXPECT_LE(name.toUtf8().size(), core::FileUtils::kFileNameByteLimit + 5);
    EXPECT_TRUE(QFile::exists(QDir(save_).filePath(name)));
  }
  // Six renamed files and the one that held b's name. A smaller number would mean that one file
  // had replaced another.
  EXPECT_EQ(QDir(save_).entryList(QDir::Files).size(), 7);
  EXPECT_EQ(QDir(tempDir().path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outside);
  EXPECT_EQ(message(), AppLocalizations::batchOpsSuccessRename(6));
  // A complete success clears the selection, unlike the partial failures in the tests below.
  EXPECT_TRUE(selection_.value().isEmpty());
}

TEST_F(BatchOperationsBarTest, AMoveWithOneFileGoneWarnsTwoToOneAndKeepsTheSelection) {
  const qint64 a = fileRow(QStringLiteral("a.mp4"));
  const qint64 b = fileRow(QStringLiteral("b.mp4"));
  const qint64 c = fileRow(QStringLiteral("c.mp4"));
  makeBar();
  select({a, b, c});
  // The folder is not created here, so the move has to make it.
  pickedFolder_ = tempDir().filePath(QStringLiteral("target"));
  // Removed just before the move, after the bar offered it.
  ASSERT_TRUE(QFile::remove(QDir(save_).filePath(QStringLiteral("b.mp4"))));
  press(BarAction::move);
  // Two files moved, one failed: a missing file does not stop the ones after it.
  EXPECT_EQ(message(), AppLocalizations::batchOpsPartialFailure(2, 1));
  // After a partial failure the whole selection stays, including a and c, which did move.
  EXPECT_EQ(selection_.value(), (QSet<qint64>{a, b, c}));
  EXPECT_EQ(QDir(*pickedFolder_).entryList(QDir::Files), (QStringList{QStringLiteral("a.mp4"), QStringLiteral("c.mp4")}));
  EXPECT_EQ(savePathOf(a), *pickedFolder_);
  // The row of the lost file keeps its old folder; only rows whose file really moved are updated.
  EXPECT_EQ(savePathOf(b), save_);
}

TEST_F(BatchOperationsBarTest, TargetsThatRefuseTheFilesEndInThePartialWarning) {
  struct Case {
    const char* name;
    const char* options;
    unsigned long flags;
    QByteArray bytes;
  };
  const QList<Case> cases{
      {"read-only file system", "size=1m", MS_RDONLY, QByteArrayLiteral("media")},
      {"full file system", "size=64k", 0, QByteArray(256 * 1024, 'x')},
  };
  QList<qint64> ids;
  // Each file has 256 KiB, four times the size of the 64k target, so not even one fits there. The
  // read-only target refuses files of any size.
  for (int i = 0; i < 2; ++i) ids.append(fileRow(QStringLiteral("clip%1.mp4").arg(i), std::nullopt, std::nullopt, cases[1].bytes));
  makeBar();
  // Both rounds use the same two files, which works only because a failed move leaves them in
  // place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString target = tempDir().filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
    // The skip ends the whole test, not only this case.
    if (!mountTmpfs(target, c.options, c.flags)) GTEST_SKIP() << "no tmpfs mounts here";
    select(ids);
    pickedFolder_ = target;
    press(BarAction::move);
    // None moved, two failed: a total failure uses the same message as a partial one.
    EXPECT_EQ(message(), AppLocalizations::batchOpsPartialFailure(0, 2));
    EXPECT_EQ(selection_.value(), QSet<qint64>(ids.begin(), ids.end()));
    // Nothing half-copied stays behind, and the files are where they were.
    EXPECT_TRUE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    for (const qint64 id : ids) {
      // The database must agree with the disk: as long as the file has not moved, its row names
      // the old folder.
      EXPECT_EQ(savePathOf(id), save_);
      EXPECT_TRUE(QFile::exists(QDir(save_).filePath(filenameOf(id))));
    }
  }
}

TEST_F(BatchOperationsBarTest, AMoveToAnotherFileSystemCopiesThenDeletes) {
  const qint64 a = fileRow(QStringLiteral("a.mp4"), std::nullopt, std::nullopt, QByteArrayLiteral("first"));
  const QString target = tempDir().filePath(QStringLiteral("other-volume"));
  // A plain rename cannot cross file systems, so a mounted target forces the path that copies the
  // file and then removes the source.
  if (!mountTmpfs(target, "size=1m")) GTEST_SKIP() << "no tmpfs mounts here";
  makeBar();
  select({a});
  pickedFolder_ = target;
  press(BarAction::move);
  EXPECT_EQ(message(), AppLocalizations::batchOpsSuccessMove(1));
  EXPECT_TRUE(selection_.value().isEmpty());
  // The source goes only as part of a move that worked; the read below shows that the content
  // arrived whole.
  EXPECT_FALSE(QFile::exists(QDir(save_).filePath(QStringLiteral("a.mp4"))));
  QFile moved(QDir(target).filePath(QStringLiteral("a.mp4")));
  ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
  EXPECT_EQ(moved.readAll(), QByteArrayLiteral("first"));
}

TEST_F(BatchOperationsBarTest, NarrowBarsFoldRenameAndMoveIntoTheMoreMenuAndEscapeClears) {
  const qint64 a = fileRow(QStringLiteral("a.mp4"));
  makeBar(1200);
  select({a});
  // The count takes its width and 16 px from the bar; the action area decides.
  const int extra = 24 + bar_->countLabel()->sizeHint().width() + 16;
  // The limit is 980 px for the action area: 979 folds rename and move away, and 980 shows them
  // again.
  bar_->resize(979 + extra, 48);
  // The event loop has to run so that the bar can react to its new size.
  testing::runFor(20ms);
  EXPECT_FALSE(bar_->isWide());
  EXPECT_TRUE(bar_->shownActions().contains(BarAction::more));
  EXPECT_FALSE(bar_->shownActions().contains(BarAction::rename));
  bar_->resize(980 + extra, 48);
  testing::runFor(20ms);
  EXPECT_TRUE(bar_->isWide());
  EXPECT_TRUE(bar_->shownActions().contains(BarAction::rename));
  EXPECT_EQ(bar_->countLabel()->text(), AppLocalizations::batchOpsSelected(1));

  QAbstractButton* clear = bar_->button(BarAction::clearSelection);
  clear->setFocus();
  // The key goes to a focused child button and not to the bar, which must still react to it.
  QTest::keyClick(clear, Qt::Key_Escape);
  EXPECT_TRUE(selection_.value().isEmpty());
  // An empty selection hides the whole bar.
  EXPECT_TRUE(bar_->isHidden());
}

// Saves one picture of the toolbar and the bar for each theme, without comparing them to anything;
// only showing the window is asserted.
TEST_F(BatchOperationsBarTest, Screenshots) {
  const qint64 a = fileRow(QStringLiteral("a.mp4"));
  const qint64 b = fileRow(QStringLiteral("b.mp4"));
  makeBar(1100);
  select({a, b});
  QDir(testing::screenshotDirectory()).mkpath(QStringLiteral("toolbar"));
  for (const bool dark : {false, true}) {
    // The theme applies to the whole application, so the light one is set again at the end for the
    // tests that follow.
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu)
                                : theme::AppTheme::lightTheme(core::Brand::tarnu),
                           false);
    QWidget page;
    page.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&page);
    auto* toolbar = new QWidget;
    auto* layout = new DownloadManagerToolbarLayout(toolbar);
    auto* tabs = new QLabel(QStringLiteral("All   Videos   Audio   Images"));
    auto* row = new QWidget;
    auto* controls = new QHBoxLayout(row);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    CollapsibleDownloadSearchOptions options;
    options.hint = AppLocalizations::homeSearchPlaceholder();
    options.keepOpen = true;
    // Layouts give the widgets added to them to the page, which deletes them at the end of each
    // round.
    controls->addWidget(new CollapsibleDownloadSearch(&searchText_, options));
    controls->addWidget(new DownloadViewModeMenu(QStringLiteral("grid")));
    layout->setLeading(tabs);
    layout->setTrailing(new DownloadManagerControlsScroll(row));
    column->addWidget(toolbar);
    // For this round the page is the bar's parent, while bar_ still owns it.
    bar_->setParent(&page);
    column->addWidget(bar_.get());
    // Changing a widget's parent hides it, so it has to be shown again.
    bar_->show();
    column->addStretch(1);
    page.resize(1160, 160);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Gives layout and running animations time to settle before the picture is taken.
    testing::runFor(std::chrono::milliseconds(350));
    page.grab().save(testing::screenshotDirectory() + QStringLiteral("/toolbar/batch-bar-") +
                     (dark ? QStringLiteral("dark.png") : QStringLiteral("light.png")));
    // The bar must leave the page before the page is destroyed. Otherwise the page would delete it
    // as a child, and bar_ would later delete it a second time.
    bar_->setParent(nullptr);
  }
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::download_views
