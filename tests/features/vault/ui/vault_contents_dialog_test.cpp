// The vault's contents in a real window over a real database and vault folder: the way in opens
// the vault first, the list shows each item, "Restore to…" puts the files in the chosen folder,
// "Verify" names the damaged item, and a damaged vault says so right after the unlock.

#include "features/vault/ui/vault_contents_dialog.h"

#include "core/config/brand_config.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/database/schema/schema_test_database.h"
#include "core/database/schema/typed_statements.h"
#include "features/vault/data/vault_capacity_repository.h"
#include "features/vault/data/vault_contents_service.h"
#include "features/vault/data/vault_crypto.h"
#include "features/vault/data/vault_move_service.h"
#include "features/vault/data/vault_reconciliation_service.h"
#include "features/vault/data/vault_repository.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "support/temp_dir.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QStandardItemModel>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

#include <gtest/gtest.h>

namespace app::vault {
namespace {

using l10n::AppLocalizations;
using namespace std::chrono_literals;
using testing::awaitTask;
using testing::runUntil;

// Goes to the key service in SetUp. Costlier parameters would slow the setup and every unlock in
// this fixture.
constexpr VaultKdfParams kCheapContentsKdf{8, 1, 1};

// Builds the real services over one temporary folder and one database, with the vault already set
// up under a passphrase. The services take the database, repository and capacity by reference, so
// those are made first and must outlive them.
class VaultContentsDialogTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Language and theme belong to the whole process, so they are set for each test and not taken
    // from whichever test ran before.
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    db_ = std::make_unique<testing::SchemaTestDatabase>(tempDir().filePath(QStringLiteral("vault.db")));
    paths_ = VaultPathResolver(tempDir().filePath(QStringLiteral("Vault")));
    ASSERT_TRUE(paths_.ensureLayout().isSuccess());
    repository_ = std::make_unique<VaultRepositoryImpl>(*db_, paths_);
    capacity_ = std::make_unique<VaultCapacityRepository>(*db_);
    moves_ = std::make_unique<VaultMoveService>(*db_, *repository_, *capacity_, paths_, nullptr, VaultMoveService::Options{});
    contents_ = std::make_shared<VaultContentsService>(*db_, *repository_, paths_);
    keys_ = std::make_shared<VaultKeyServiceImpl>(paths_, std::make_shared<core::InMemorySecureStorage>(),
                                                 VaultKeyServiceImpl::Options{[] { return qint64(1'800'000'000'000); }, kCheapContentsKdf});
    ASSERT_TRUE(awaitTask(keys_->setup(VaultUnlockMode::passphrase, QStringLiteral("correct horse"))).isSuccess());
    reconciliation_ = std::make_unique<VaultReconciliationService>(*db_, *repository_, *capacity_, paths_,
                                                                   tempDir().filePath(QStringLiteral("engine_downloads")));
    VaultNotifier::Options options;
    // Asks for the list when it is called, so a reconciliation that runs after the notifier was
    // built is still seen. The null check covers the time when the service has been released.
    options.leftForAttention = [this] { return reconciliation_ ? reconciliation_->lastLeftForAttention() : QStringList(); };
    // The task is a parameter of the inner coroutine and so lives in its frame until it ends. A
    // task captured by the lambda would be gone at the first wait. Dropping the outer QCoro task
    // does not stop the coroutine.
    options.runUnawaited = [](QCoro::Task<void> task) {
      [](QCoro::Task<void> inner) -> QCoro::Task<void> { co_await std::move(inner); }(std::move(task));
    };
    notifier_ = std::make_unique<VaultNotifier>(keys_, paths_, std::move(options));
    // The tests start only after the notifier's first look at the vault has finished.
    awaitTask(notifier_->ready());
    host_.resize(800, 600);
    host_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host_));
    out_ = tempDir().filePath(QStringLiteral("Out"));
    ASSERT_TRUE(QDir().mkpath(out_));
  }
  // Dialogs go first because they were given a raw pointer to the notifier. The database is closed
  // after the services released here, and the repository and capacity go later with the members.
  void TearDown() override {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(widget)) delete widget;
    }
    notifier_.reset();
    reconciliation_.reset();
    contents_.reset();
    moves_.reset();
    // A SetUp that stopped early may leave no database, and a closed one must not be closed again.
    if (db_ && !db_->isClosed()) EXPECT_TRUE(awaitTask(db_->close()).isSuccess());
    TempDirTest::TearDown();
  }

  // Puts a file into the vault the way a finished download gets there: a source file, a completed
  // row in the downloads table, then the move. Returns the id of the new vault item. The vault
  // must be unlocked, since the move needs the current master key.
  QString vaulted(const QString& name, const QByteArray& bytes) {
    // Each name gets its own source folder, for example "src-clip.mp4" holding "clip.mp4".
    const QString folder = tempDir().filePath(QStringLiteral("src-") + name);
    EXPECT_TRUE(QDir().mkpath(folder));
    QFile file(QDir(folder).filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const qint64 id = awaitTask(database::insertInto(db_->downloads(), database::DownloadsCompanion::insert(QStringLiteral("https://example.test/v"), name,
                                                                                                         folder, QStringLiteral("completed"))))
                          .dataOrThrow();
    // An empty outcome code means that the move succeeded.
    EXPECT_EQ(vaultMoveOutcomeCode(awaitTask(moves_->moveToVault(id, keys_->currentMasterKey()))), QString());
    // The highest rowid is the item just added, as nothing else adds items in between.
    auto rows = awaitTask(db_->customSelect(QStringLiteral("SELECT id FROM vault_items ORDER BY rowid DESC LIMIT 1"), {})).dataOrThrow();
    return rows.rows.front().at(0).toText().value();
  }
  // Gives the path of an item's sealed file, so that a test can damage or remove it. The first row
  // is taken without a check, so the item must have an object.
  QString objectOf(const QString& item) {
    auto rows = awaitTask(db_->customSelect(QStringLiteral("SELECT id FROM vault_objects WHERE vault_item_id = ?"), {database::SqlValue(item)}))
                    .dataOrThrow();
    return paths_.objectFile(rows.rows.front().at(0).toText().value()).dataOrThrow();
  }
  // The folder panel reads folderAnswer when it is called, so a test can change the answer between
  // two restores on the same dialog. The other two panels answer as if cancelled.
  VaultFilePanels panels() {
    VaultFilePanels given;
    given.chooseFolder = [this](QWidget*, const QString&) { return folderAnswer; };
    given.chooseSaveFile = [](QWidget*, const QString&, const QString&) { return QString(); };
    given.chooseOpenFile = [](QWidget*, const QString&) { return QString(); };
    return given;
  }
  // Runs the event loop until a visible top-level window of the wanted class exists, for at most
  // ten seconds. It returns null when none came, so callers assert on the result before they use
  // it.
  template <typename Dialog>
  static Dialog* waitFor() {
    const auto shown = [] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) return dialog;
      }
      // Both returns of the lambda must deduce the same type, which a bare nullptr would not give.
      return static_cast<Dialog*>(nullptr);
    };
    (void)runUntil([&] { return shown() != nullptr; }, 10s);
    return shown();
  }

  // Members are destroyed in reverse order, so the database, declared first, goes after everything
  // that refers to it.
  std::unique_ptr<testing::SchemaTestDatabase> db_;
  VaultPathResolver paths_{QString()};
  std::unique_ptr<VaultRepositoryImpl> repository_;
  std::unique_ptr<VaultCapacityRepository> capacity_;
  std::unique_ptr<VaultMoveService> moves_;
  std::shared_ptr<VaultContentsService> contents_;
  std::unique_ptr<VaultReconciliationService> reconciliation_;
  std::shared_ptr<VaultKeyServiceImpl> keys_;
  std::unique_ptr<VaultNotifier> notifier_;
  QWidget host_;
  QString out_;
  // What the next folder panel returns; empty stands for a cancelled panel.
  QString folderAnswer;
};

TEST_F(VaultContentsDialogTest, TheWayInUnlocksListsRestoresAndVerifies) {
  const QByteArray clip(120'000, 'k');
  awaitTask(notifier_->unlock(QStringLiteral("correct horse")));
  const QString item = vaulted(QStringLiteral("clip.mp4"), clip);
  const QString other = vaulted(QStringLiteral("other.mp4"), QByteArray(60'000, 'o'));
  // Locked again so that the way in has to ask for the passphrase; adding the files needed it
  // open.
  notifier_->lock();

  // The task runs up to the first dialog and waits there. It is kept and awaited at the end, when
  // the dialogs are gone.
  auto route = openVaultContents(&host_, notifier_.get(), contents_, panels());
  VaultUnlockDialog* unlock = waitFor<VaultUnlockDialog>();
  ASSERT_NE(unlock, nullptr);
  unlock->secretField()->setText(QStringLiteral("correct horse"));
  awaitTask(unlock->unlock());
  VaultContentsDialog* dialog = waitFor<VaultContentsDialog>();
  ASSERT_NE(dialog, nullptr);
  // The rows are loaded after the dialog shows, so their number is waited for.
  ASSERT_TRUE(runUntil([dialog] { return dialog->model()->rowCount() == 2; }, 10s));
  QStringList names;
  for (int row = 0; row < 2; ++row) names.append(dialog->model()->item(row, 0)->text());
  // Sorted because the test makes no claim about the order of the rows.
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("other.mp4")}));
  EXPECT_EQ(dialog->model()->item(0, 3)->text(), AppLocalizations::vaultStatusActive());
  EXPECT_FALSE(dialog->message()->isVisible());  // the quick check found nothing

  // Restore the clip: a cancelled folder panel does nothing, then the chosen folder gets the file.
  for (int row = 0; row < 2; ++row) {
    if (dialog->model()->item(row, 0)->text() == QStringLiteral("clip.mp4")) dialog->list()->setCurrentIndex(dialog->model()->index(row, 0));
  }
  folderAnswer.clear();
  awaitTask(dialog->restoreSelected());
  // Restoring with an empty answer must not write anything, not even to the folder used next.
  EXPECT_TRUE(QDir(out_).isEmpty());
  folderAnswer = out_;
  awaitTask(dialog->restoreSelected());
  QFile restored(QDir(out_).filePath(QStringLiteral("clip.mp4")));
  ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
  EXPECT_EQ(restored.readAll(), clip);
  EXPECT_EQ(dialog->message()->text(), AppLocalizations::vaultRestoredTo(out_));
  // This folder was not created, and the restore has to report that instead of claiming success.
  folderAnswer = tempDir().filePath(QStringLiteral("missing"));
  awaitTask(dialog->restoreSelected());
  EXPECT_EQ(dialog->message()->text(), AppLocalizations::vaultRestoreFolderUnavailable());

  // One flipped byte: Verify names the item and its kind of damage.
  const QString object = objectOf(other);
  QFile sealed(object);
  ASSERT_TRUE(sealed.open(QIODevice::ReadWrite));
  QByteArray bytes = sealed.readAll();
  // Flipping one bit in the middle keeps the file's length, so only a check of the contents can
  // notice it.
  bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x04);
  // Reading left the position at the end; without going back, the write would append a second copy
  // and change the size.
  sealed.seek(0);
  sealed.write(bytes);
  sealed.close();
  dialog->verifyButton()->click();
  // A click gives no task to await, so the test polls until the check is over and its result
  // shows.
  ASSERT_TRUE(runUntil([dialog] { return !dialog->busy() && dialog->problems()->isVisible(); }, 30s));
  EXPECT_EQ(dialog->problems()->text(), AppLocalizations::vaultVerifyProblem(QStringLiteral("other.mp4"), AppLocalizations::vaultHealthAltered()));
  // The undamaged item must not be listed beside the damaged one.
  EXPECT_FALSE(dialog->problems()->text().contains(QStringLiteral("clip.mp4")));
  (void)item;

  // A lock closes the contents.
  notifier_->lock();
  // The route ends only when the contents dialog closes, so its completion also shows that the
  // lock closed it.
  awaitTask(std::move(route));
}

TEST_F(VaultContentsDialogTest, AnUnlockWhoseQuickCheckFindsAProblemSaysSo) {
  awaitTask(notifier_->unlock(QStringLiteral("correct horse")));
  const QString item = vaulted(QStringLiteral("clip.mp4"), QByteArray(90'000, 'q'));
  // Here the sealed file is missing altogether, which the quick check can see without reading
  // contents.
  ASSERT_TRUE(QFile::remove(objectOf(item)));
  // The vault is already open, so the contents dialog comes up with no unlock dialog before it.
  auto route = openVaultContents(&host_, notifier_.get(), contents_, panels());
  VaultContentsDialog* dialog = waitFor<VaultContentsDialog>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(runUntil([dialog] { return dialog->message()->isVisible(); }, 30s));
  EXPECT_EQ(dialog->message()->text(), AppLocalizations::vaultQuickCheckProblem());
  // Closing the dialog lets the route finish; awaiting it while the dialog is open would not end.
  dialog->reject();
  awaitTask(std::move(route));
}

TEST_F(VaultContentsDialogTest, TheRowsTheStartLeftUnsettledAreShownUntilAStartSettlesThem) {
  awaitTask(notifier_->unlock(QStringLiteral("correct horse")));
  vaulted(QStringLiteral("clip.mp4"), QByteArray(90'000, 'q'));
  {
    // The starting point: no reconciliation has run yet, so there is nothing to show. isHidden()
    // is asked because isVisible() would be false for any child of a dialog that was never shown.
    VaultContentsDialog settled(notifier_.get(), contents_, panels(), &host_);
    EXPECT_TRUE(settled.attention()->isHidden());
  }
  // A download saved straight into the inbox, in no reservation's folder, cannot be adopted.
  const qint64 loose = awaitTask(database::insertInto(db_->downloads(), database::DownloadsCompanion::insert(
                                                                            QStringLiteral("https://example.test/w"), QStringLiteral("loose.mp4"),
                                                                            paths_.inboxDir(), QStringLiteral("completed"))))
                           .dataOrThrow();
  // The run itself succeeds although it leaves a row behind; the row is reported through
  // lastLeftForAttention().
  ASSERT_TRUE(awaitTask(reconciliation_->runStartupReconciliation()).isSuccess());

  auto route = openVaultContents(&host_, notifier_.get(), contents_, panels());
  VaultContentsDialog* dialog = waitFor<VaultContentsDialog>();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(runUntil([dialog] { return dialog->model()->rowCount() == 1; }, 10s));
  EXPECT_TRUE(dialog->attention()->isVisible());
  // The text is a line with the count, then one line for each row with the download's id and the
  // reason code.
  EXPECT_EQ(dialog->attention()->text(), AppLocalizations::vaultReconciliationLeftRows(1) + QStringLiteral("\ndownload %1: legacy_vault_inbox_unadoptable").arg(loose));
  l10n::activateLanguage(QStringLiteral("de"));
  QApplication::processEvents();
  // The expected text is built after the switch, so it is the German one. The open dialog must
  // have rebuilt its own text to match.
  EXPECT_TRUE(dialog->attention()->text().startsWith(AppLocalizations::vaultReconciliationLeftRows(1)));

  const QString folder = testing::screenshotDirectory() + QStringLiteral("/vault");
  QDir().mkpath(folder);
  // Two themes by two languages give four pictures of the dialog that is still open, such as
  // "contents-unsettled-dark-ar.png".
  for (const bool dark : {false, true}) {
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar")}) {
      l10n::activateLanguage(language);
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu), false);
      QApplication::processEvents();
      dialog->grab().save(folder + QStringLiteral("/contents-unsettled-%1-%2.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"), language));
    }
  }
  // Both settings are process-wide and are put back before the test goes on.
  l10n::activateLanguage(QStringLiteral("en"));
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);

  // Once a start settles the row, the next dialog has nothing to say of it.
  ASSERT_TRUE(awaitTask(db_->customStatement(QStringLiteral("DELETE FROM downloads WHERE id = ?"), {database::SqlValue(loose)})).isSuccess());
  // A new run replaces the earlier list of unsettled rows, now that the row behind it is deleted.
  ASSERT_TRUE(awaitTask(reconciliation_->runStartupReconciliation()).isSuccess());
  dialog->reject();
  awaitTask(std::move(route));
  VaultContentsDialog after(notifier_.get(), contents_, panels(), &host_);
  EXPECT_TRUE(after.attention()->isHidden());
}

TEST_F(VaultContentsDialogTest, TheContentsShowTheNewLanguageAsFreshOnesDoAndTheirPictures) {
  awaitTask(notifier_->unlock(QStringLiteral("correct horse")));
  vaulted(QStringLiteral("clip.mp4"), QByteArray(90'000, 'q'));
  // Waits for the one row, so that a switched dialog and a fresh one are compared with the same
  // contents.
  const auto prepared = [](QWidget* widget) {
    auto* dialog = qobject_cast<VaultContentsDialog*>(widget);
    (void)runUntil([dialog] { return dialog->model()->rowCount() == 1; }, 10s);
  };
  // The factory makes a new dialog at each call. An empty list means that a dialog switched while
  // open shows the same as one created in that language.
  EXPECT_EQ(testing::liveSwitchDifferences([&] { return new VaultContentsDialog(notifier_.get(), contents_, panels(), &host_); },
                                           {QStringLiteral("ar"), QStringLiteral("de")}, prepared),
            QStringList{});

  const QString folder = testing::screenshotDirectory() + QStringLiteral("/vault");
  QDir().mkpath(folder);
  for (const bool dark : {false, true}) {
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar")}) {
      l10n::activateLanguage(language);
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu), false);
      VaultContentsDialog dialog(notifier_.get(), contents_, panels(), nullptr);
      prepared(&dialog);
      // The vault is intact here, so the notice is switched on by hand to appear in the picture.
      dialog.showQuickCheckNotice();
      dialog.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
      dialog.grab().save(folder + QStringLiteral("/contents-%1-%2.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"), language));
    }
  }
  l10n::activateLanguage(QStringLiteral("en"));
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::vault
