// The vault's setup, unlock and recovery dialogs in real windows over a real vault folder: what
// each step allows, every refusal, the recovery file on disk, and the flow that puts the right
// dialog in front of the user.

#include "features/vault/ui/vault_dialogs.h"

#include "core/config/brand_config.h"
#include "core/credentials/in_memory_secure_storage.h"
#include "core/credentials/keychain_secure_storage.h"
#include "core/utils/detached_task.h"
#include "features/vault/public/domain/vault_error.h"
#include "features/vault/ui/vault_secret_form.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/child_runs.h"
#include "support/language_switch_check.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "widgets/controls/segmented_button.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QPromise>
#include <QtCore/QStandardPaths>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace app::vault {
namespace {

using l10n::AppLocalizations;
using namespace std::chrono_literals;
using testing::awaitTask;
using testing::runUntil;

// Used by every key service of this fixture. Wrong attempts and setups are frequent below, and
// each would take longer with costlier parameters.
constexpr VaultKdfParams kCheapDialogKdf{8, 1, 1};

// A keychain whose writes wait while its gate is held (from the start, so the PIN probe stays
// unanswered, until the test opens it).
class GatedSecureStorage final : public core::SecureStorage {
 public:
  // The gate exists from the start, so write() and open() can use it without a null check.
  GatedSecureStorage() { hold(); }
  // Reads and removals pass straight through; only writes wait.
  QCoro::Task<core::Result<std::optional<QString>>> read(QString key) override { co_return co_await inner_.read(key); }
  QCoro::Task<core::Result<void>> write(QString key, QString value) override {
    // Keeps the gate this write is waiting on. hold() may put a new one in gate_ meanwhile, and
    // this write must still follow the gate it met first.
    const std::shared_ptr<QPromise<void>> gate = gate_;
    co_await gate->future();
    co_return co_await inner_.write(key, value);
  }
  QCoro::Task<core::Result<void>> remove(QString key) override { co_return co_await inner_.remove(key); }
  // Writes wait from now on until the next open().
  void hold() {
    // A gate that is still closed is kept. Replacing it would leave the writes already waiting on
    // the old one with nobody to release them, since open() finishes only the current gate.
    if (gate_ && !gate_->future().isFinished()) return;
    gate_ = std::make_shared<QPromise<void>>();
    // The promise must be started before its future counts as running and can be finished.
    gate_->start();
  }
  void open() {
    // A second open() does nothing, so a promise is not finished twice.
    if (!gate_->future().isFinished()) gate_->finish();
  }

 private:
  std::shared_ptr<QPromise<void>> gate_;
  core::InMemorySecureStorage inner_;
};

// The idle lock on a clock the test moves.
class SteppedIdleTimer final : public VaultIdleTimer {
 public:
  // Starting again replaces both the deadline and the action, counted from the stepped time. With
  // a delay of 300 seconds at time 0, advancing by 299 does nothing and one second more runs the
  // action.
  void start(std::chrono::milliseconds delay, std::function<void()> action) override {
    deadline_ = now_ + delay;
    action_ = std::move(action);
  }
  void cancel() override { action_ = nullptr; }
  // An action is pending exactly while one is stored; cancelling and firing both clear it.
  bool isPending() const override { return bool(action_); }
  void advance(std::chrono::milliseconds by) {
    now_ += by;
    // The action is taken out before it runs, so it fires once, and a start() made from inside it
    // is not wiped afterwards.
    if (action_ && now_ >= deadline_) std::exchange(action_, nullptr)();
  }

 private:
  std::chrono::milliseconds now_{0};
  std::chrono::milliseconds deadline_{0};
  std::function<void()> action_;
};

// Gives each test a visible host window, an empty vault folder and scripted file panels. Tests
// either create the vault through the dialogs or make one beforehand with makeVault(), then build
// a notifier over it with vault().
class VaultDialogsTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    host.resize(700, 560);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  }
  void TearDown() override {
    // Deleting a dialog deletes the dialogs it owns, which are top-level windows of the same list:
    // each is held by a guard that clears when it goes.
    QList<QPointer<QWidget>> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(widget)) dialogs.append(widget);
    }
    // A guard that has cleared yields null, and deleting null does nothing.
    for (const QPointer<QWidget>& dialog : dialogs) delete dialog.data();
    // The notifier goes after the dialogs, which hold a plain pointer to it.
    notifier_.reset();
    TempDirTest::TearDown();
  }

  // Resolvers made here all name the same folder, so separate services see one vault on disk.
  VaultPathResolver paths() const { return VaultPathResolver(tempDir().filePath(QStringLiteral("Vault"))); }
  // A new key service over the same folder, sharing nothing in memory with an earlier one. The
  // clock reads the member at each call, so a test moves time by changing it.
  std::shared_ptr<VaultKeyServiceImpl> keysWith(std::shared_ptr<core::SecureStorage> keychain) {
    return std::make_shared<VaultKeyServiceImpl>(paths(), std::move(keychain), VaultKeyServiceImpl::Options{[this] { return now; }, kCheapDialogKdf});
  }
  // The notifier after its initial check, over a keychain that works unless told otherwise.
  VaultNotifier& vault(std::shared_ptr<core::SecureStorage> keychain = std::make_shared<core::InMemorySecureStorage>(),
                       std::shared_ptr<VaultIdleTimer> timer = nullptr) {
    // The default keychain is a new, empty one and not the member of the same name. A vault made
    // with makeVault() must be opened with vault(keychain), or the secret stored for its PIN is
    // not found.
    VaultNotifier::Options options;
    options.timer = std::move(timer);
    // Copied now: a test must assign resetStep before it calls vault().
    options.reset = resetStep;
    options.runUnawaited = [](QCoro::Task<void> task) {
      // Passing the task as a parameter keeps it alive in the coroutine's frame while it runs on
      // its own.
      [](QCoro::Task<void> inner) -> QCoro::Task<void> { co_await std::move(inner); }(std::move(task));
    };
    // Replaces the notifier of an earlier call, so references and dialogs from that call must not
    // be used any more.
    notifier_ = std::make_unique<VaultNotifier>(keysWith(std::move(keychain)), paths(), std::move(options));
    awaitTask(notifier_->ready());
    return *notifier_;
  }
  // Creates a vault on disk with a key service that is then dropped, so a notifier built
  // afterwards finds it locked. The recovery code and file are kept because they are handed out
  // only by this setup.
  void makeVault(VaultUnlockMode mode, const QString& secret) {
    auto made = awaitTask(keysWith(keychain)->setup(mode, secret));
    // A failed assertion leaves this helper but not the calling test, which then goes on without a
    // vault.
    ASSERT_TRUE(made.isSuccess());
    recoveryCode = made.dataOrThrow().recoveryCode;
    recoveryFile = made.dataOrThrow().recoveryFileBytes;
  }

  // The answers are read at the time of each call, so one set of panels serves a whole test. The
  // save panel also records its title and the suggested name.
  VaultFilePanels panels() {
    VaultFilePanels given;
    given.chooseSaveFile = [this](QWidget*, const QString& title, const QString& suggested) {
      saveTitles.append(title + QLatin1Char('|') + suggested);
      return saveAnswer;
    };
    given.chooseOpenFile = [this](QWidget*, const QString&) { return openAnswer; };
    return given;
  }

  // Sends real key presses, so the field's own input rules apply, which setText() could pass by.
  // The selected old text is replaced by the first key; an empty text sends no key and leaves the
  // field as it was.
  static void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
  }
  static void enter(QWidget* widget) { QTest::keyClick(widget, Qt::Key_Return); }

  // Looks once, without waiting, and returns null when no such window is visible. The tests also
  // use it to show that no dialog came up.
  template <typename Dialog>
  static Dialog* shown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) return dialog;
    }
    return nullptr;
  }
  template <typename Dialog>
  static Dialog* waitFor() {
    (void)runUntil([] { return shown<Dialog>() != nullptr; }, 10s);
    Dialog* dialog = shown<Dialog>();
    // Key presses and focus need a window the display has really shown, not just one marked
    // visible.
    if (dialog) (void)QTest::qWaitForWindowExposed(dialog);
    return dialog;
  }

  // A setup dialog whose PIN answer has arrived.
  VaultSetupDialog* setupDialog(VaultNotifier& notifier) {
    // Owned by the host and left open at the end of a test; TearDown deletes it.
    auto* dialog = new VaultSetupDialog(&notifier, panels(), &host);
    dialog->open();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // Until this answer arrives the create button is off and Enter does nothing.
    awaitTask(dialog->pinAnswered());
    return dialog;
  }
  // Works in whichever mode the form is in, and the default text suits a PIN. Returns with the
  // dialog on its recovery step, where it cannot simply be closed.
  void finishSetup(VaultSetupDialog* dialog, const QString& pin = QStringLiteral("2468")) {
    type(dialog->form()->secretField(), pin);
    type(dialog->form()->confirmField(), pin);
    enter(dialog->form()->confirmField());
    ASSERT_TRUE(runUntil([dialog] { return dialog->inRecoveryStep(); }, 30s));
  }

  // The key service's clock. Adding to it ends a wait after wrong attempts without sleeping.
  qint64 now = 1'800'000'000'000;
  // Left empty unless a test sets it, in which case the notifier has no reset step.
  std::function<QCoro::Task<core::Result<void>>()> resetStep;
  QWidget host;
  // Shared by makeVault() and the notifiers that open its vault, as the PIN needs what setup
  // stored here.
  std::shared_ptr<core::SecureStorage> keychain = std::make_shared<core::InMemorySecureStorage>();
  std::unique_ptr<VaultNotifier> notifier_;
  // Empty stands for a cancelled panel, here and in openAnswer.
  QString saveAnswer;
  QString openAnswer;
  // One entry per save panel, in the form "title|suggested name", so their number can be checked
  // too.
  QStringList saveTitles;
  QString recoveryCode;
  QByteArray recoveryFile;
};

TEST_F(VaultDialogsTest, WithoutAKeychainThePinSegmentIsOffAndTheNoteShows) {
  // Without a keychain there is no place for the device secret a PIN relies on. Segment 0 is the
  // PIN and segment 1 the passphrase, which must then be chosen already.
  VaultNotifier& notifier = vault(nullptr);
  VaultSetupDialog* dialog = setupDialog(notifier);
  EXPECT_FALSE(dialog->form()->modeSelector()->segment(0)->isEnabled());
  EXPECT_TRUE(dialog->form()->modeSelector()->segment(1)->isChecked());
  EXPECT_EQ(dialog->form()->mode(), VaultUnlockMode::passphrase);
  EXPECT_TRUE(dialog->form()->pinNote()->isVisible());
  EXPECT_EQ(dialog->form()->pinNote()->text(), AppLocalizations::vaultPinUnavailable());
  EXPECT_EQ(dialog->form()->secretField()->placeholderText(), AppLocalizations::vaultPassphraseHint());
  // Letters go into a passphrase.
  type(dialog->form()->secretField(), QStringLiteral("ab1"));
  EXPECT_EQ(dialog->form()->secretField()->text(), QStringLiteral("ab1"));
}

TEST_F(VaultDialogsTest, CreateRefusesWhatCannotBeASecretAndRunsNoSetup) {
  struct Case {
    const char* label;
    int segment;
    QString secret;
    QString confirm;
    QString message;
  };
  const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91");  // 3 characters, 6 UTF-16 units
  const QString combining = QString::fromUtf8("e\xCC\x81" "e\xCC\x81" "e\xCC\x81");             // 6 units
  // 1,048,576 characters against a limit of 1024.
  const QString huge(1024 * 1024, QLatin1Char('x'));
  // The lower limits are 4 for a PIN and 8 for a passphrase, in UTF-16 units. Three emoji are 12
  // bytes and the three accented letters 9 bytes in UTF-8, so a count in bytes would have let both
  // through; 6 units are too few.
  const Case cases[] = {
      {"empty pin", 0, {}, {}, AppLocalizations::vaultTooShort(4)},
      {"3-digit pin", 0, QStringLiteral("123"), QStringLiteral("123"), AppLocalizations::vaultTooShort(4)},
      {"7-character passphrase", 1, QStringLiteral("abcdefg"), QStringLiteral("abcdefg"), AppLocalizations::vaultTooShort(8)},
      {"emoji counted in units", 1, emoji, emoji, AppLocalizations::vaultTooShort(8)},
      {"combining marks counted in units", 1, combining, combining, AppLocalizations::vaultTooShort(8)},
      {"different pins", 0, QStringLiteral("1234"), QStringLiteral("1235"), AppLocalizations::vaultMismatch()},
      {"a megabyte pasted", 1, huge, huge, AppLocalizations::vaultTooLong(1024)},
  };
  VaultNotifier& notifier = vault();
  VaultSetupDialog* dialog = setupDialog(notifier);
  // One dialog goes through all cases, so each must leave it usable for the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dialog->form()->modeSelector()->segment(c.segment)->click();
    // Pasted text, as a user would put in emoji or a megabyte.
    dialog->form()->secretField()->setText(c.secret);
    dialog->form()->confirmField()->setText(c.confirm);
    enter(dialog->form()->confirmField());
    EXPECT_EQ(dialog->form()->errorLabel()->text(), c.message);
    EXPECT_TRUE(dialog->form()->errorLabel()->isVisible());
    // The refusal comes within the key press itself: no work was started and no key store written.
    EXPECT_FALSE(dialog->busy());
    EXPECT_FALSE(QFile::exists(paths().keystoreFile()));
  }
  // A PIN takes digits only.
  dialog->form()->modeSelector()->segment(0)->click();
  type(dialog->form()->secretField(), QStringLiteral("12a3"));
  // The letter is dropped as it is typed, and the digits around it stay.
  EXPECT_EQ(dialog->form()->secretField()->text(), QStringLiteral("123"));
  EXPECT_EQ(dialog->form()->secretField()->echoMode(), QLineEdit::Password);
}

TEST_F(VaultDialogsTest, NothingIsCreatedBeforeThePinAnswerAndASecondEnterStartsNoSecondSetup) {
  auto gated = std::make_shared<GatedSecureStorage>();
  // Returns although the gate is shut, so the notifier's first check does not wait for a keychain
  // write.
  VaultNotifier& notifier = vault(gated);
  // Not made with setupDialog(), which waits for the PIN answer and would not return while the
  // gate is shut.
  auto* dialog = new VaultSetupDialog(&notifier, panels(), &host);
  dialog->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  // The field has the focus once the window is active, which on a busy display comes after it shows.
  EXPECT_TRUE(QTest::qWaitFor([dialog] { return dialog->form()->secretField()->hasFocus(); }));
  EXPECT_FALSE(dialog->createButton()->isEnabled());
  type(dialog->form()->secretField(), QStringLiteral("2468"));
  type(dialog->form()->confirmField(), QStringLiteral("2468"));
  enter(dialog->form()->confirmField());
  // The fields are valid, so only the missing PIN answer can have held the setup back.
  EXPECT_FALSE(dialog->busy());
  EXPECT_FALSE(dialog->form()->pinAnswerKnown());

  gated->open();
  awaitTask(dialog->pinAnswered());
  // The text typed before the answer is still there, so the button comes on without further input.
  EXPECT_TRUE(dialog->createButton()->isEnabled());
  EXPECT_EQ(dialog->form()->mode(), VaultUnlockMode::pin);
  int finished = 0;
  QObject::connect(dialog, &VaultSetupDialog::setupFinished, [&finished] { ++finished; });
  // The setup's key write waits, so the busy state is seen however fast the machine is.
  gated->hold();
  enter(dialog->form()->confirmField());
  // Enter makes the dialog busy at once, before the event loop runs. The key write then keeps it
  // so until the gate opens.
  EXPECT_TRUE(dialog->busy());
  EXPECT_FALSE(dialog->cancelButton()->isEnabled());
  EXPECT_TRUE(dialog->createButton()->text().isEmpty());
  // Pressed again while busy; a second setup would show as a second finished signal below.
  enter(dialog->form()->confirmField());
  gated->open();
  ASSERT_TRUE(runUntil([dialog] { return dialog->inRecoveryStep(); }, 30s));
  // Delivers signals still in the queue, so a late second one would be counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(notifier.isUnlocked());
}

TEST_F(VaultDialogsTest, ASetupThatFailsOnDiskLeavesTheDialogUsableWithAMessage) {
  // A file where the vault's folder belongs: the key store cannot be written.
  {
    // The file closes at the end of the block and stays where the vault's root folder should be
    // created.
    QFile blocker(paths().root());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  // With no keychain the form is in passphrase mode, and the 11 characters typed below pass its
  // length check, so the disk is what fails.
  VaultNotifier& notifier = vault(nullptr);
  VaultSetupDialog* dialog = setupDialog(notifier);
  type(dialog->form()->secretField(), QStringLiteral("long enough"));
  type(dialog->form()->confirmField(), QStringLiteral("long enough"));
  enter(dialog->form()->confirmField());
  ASSERT_TRUE(runUntil([dialog] { return !dialog->busy(); }, 30s));
  EXPECT_FALSE(dialog->inRecoveryStep());
  // The message carries details that depend on the system, so only its first ten characters are
  // compared.
  EXPECT_TRUE(dialog->form()->errorLabel()->text().startsWith(AppLocalizations::vaultSetupFailed(QString()).left(10)));
  EXPECT_EQ(dialog->form()->secretField()->text(), QStringLiteral("long enough"));  // the fields keep their text
  EXPECT_TRUE(dialog->cancelButton()->isEnabled());
  EXPECT_FALSE(notifier.isUnlocked());
  dialog->cancelButton()->click();
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(VaultDialogsTest, TheRecoveryStepClosesOnlyAfterTheFileIsSavedAndTheBoxTicked) {
  VaultNotifier& notifier = vault();
  VaultSetupDialog* dialog = setupDialog(notifier);
  finishSetup(dialog);
  EXPECT_EQ(dialog->windowTitle(), AppLocalizations::vaultRecoveryTitle());
  EXPECT_TRUE(dialog->codeBox()->textInteractionFlags() & Qt::TextSelectableByMouse);
  // Four groups of five digits or capitals joined by hyphens, 23 characters in all.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-Z]{5}(-[0-9A-Z]{5}){3}$")).match(dialog->codeBox()->text()).hasMatch());
  EXPECT_FALSE(dialog->okButton()->isEnabled());
  // Escape rejects an ordinary QDialog. Here the code on screen would be lost with it, so the key
  // must do nothing.
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog->isVisible());

  // Ticking alone is not enough; a cancelled panel changes nothing.
  dialog->acknowledgeBox()->click();
  EXPECT_FALSE(dialog->okButton()->isEnabled());
  // The empty answer plays a cancelled panel.
  saveAnswer.clear();
  awaitTask(dialog->saveRecoveryFile());
  // Exactly one panel opened so far, with the suggested file name after the bar.
  EXPECT_EQ(saveTitles, QStringList{AppLocalizations::vaultSaveRecoveryFile() + QStringLiteral("|tarnu-vault-recovery.json")});
  EXPECT_FALSE(dialog->fileSaved());
  EXPECT_FALSE(dialog->okButton()->isEnabled());

  // A folder nobody may write to: the message shows and OK stays off.
  const QString locked = tempDir().filePath(QStringLiteral("locked"));
  ASSERT_TRUE(QDir().mkpath(locked));
  // Mode 0500 allows listing and entering the folder but not creating files in it.
  ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0500), 0);
  // Root is not bound by the mode bits. If the folder still counts as writable the case proves
  // nothing and is passed over.
  const bool rootBypasses = ::access(QFile::encodeName(locked).constData(), W_OK) == 0;
  if (!rootBypasses) {
    saveAnswer = locked + QStringLiteral("/recovery.json");
    awaitTask(dialog->saveRecoveryFile());
    EXPECT_TRUE(dialog->saveError()->isVisible());
    EXPECT_EQ(dialog->saveError()->text(), AppLocalizations::vaultRecoveryFileSaveFailed());
    EXPECT_FALSE(dialog->okButton()->isEnabled());
  }
  // A missing folder fails the same way, whoever runs the test.
  saveAnswer = tempDir().filePath(QStringLiteral("missing/recovery.json"));
  awaitTask(dialog->saveRecoveryFile());
  EXPECT_TRUE(dialog->saveError()->isVisible());
  EXPECT_FALSE(dialog->okButton()->isEnabled());

  // A save over an existing file replaces it, owner-only.
  saveAnswer = tempDir().filePath(QStringLiteral("recovery.json"));
  {
    // Closed at the end of the block, so the save meets a finished file of other contents.
    QFile old(saveAnswer);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old contents that are longer than nothing");
  }
  awaitTask(dialog->saveRecoveryFile());
  EXPECT_TRUE(dialog->fileSaved());
  // The success also has to take away the message left by the failed save before it.
  EXPECT_FALSE(dialog->saveError()->isVisible());
  QFile saved(saveAnswer);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_TRUE(VaultKeyServiceImpl::isRecoveryFile(saved.readAll()));
  // The keyword is needed because a function has the same name as the struct.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(saveAnswer).constData(), &info), 0);
  // The mask removes the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file may be left beside the saved one. Hidden names are listed too, since a name
  // with a leading dot would otherwise be missed.
  EXPECT_TRUE(QDir(tempDir().path()).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden).isEmpty());
  // The box has been ticked since before the first save, so the saved file was the last condition
  // open.
  EXPECT_TRUE(dialog->okButton()->isEnabled());

  // Clearing the box turns OK off again; saving alone is not enough either.
  dialog->acknowledgeBox()->click();
  EXPECT_FALSE(dialog->okButton()->isEnabled());
  dialog->acknowledgeBox()->click();
  dialog->okButton()->click();
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  ::chmod(QFile::encodeName(locked).constData(), 0700);
}

TEST_F(VaultDialogsTest, EnsureVaultUnlockedShowsTheDialogTheStateNeeds) {
  // Still checking: nothing shows.
  {
    VaultNotifier::Options slow;
    // Stays unfinished, which holds the notifier in its checking state for as long as the test
    // needs.
    QPromise<void> maintenance;
    maintenance.start();
    slow.startupMaintenance = [future = maintenance.future()]() -> QCoro::Task<core::Result<void>> {
      co_await QFuture<void>(future);
      co_return core::Result<void>::success();
    };
    VaultNotifier checking(keysWith(keychain), paths(), std::move(slow));
    // Gives the notifier every chance to move on; it must still be checking because the
    // maintenance has not ended.
    QCoreApplication::processEvents();
    ASSERT_TRUE(std::holds_alternative<VaultChecking>(checking.state()));
    EXPECT_FALSE(awaitTask(ensureVaultUnlocked(&host, &checking, panels())).has_value());
    EXPECT_EQ(shown<QDialog>(), nullptr);
    // The maintenance is ended and awaited inside the block, so that nothing still waits on the
    // notifier when it is destroyed.
    maintenance.finish();
    awaitTask(checking.ready());
  }

  // makeVault() was not called, so the folder holds no vault and the flow has to begin with setup.
  VaultNotifier& notifier = vault();
  // No vault and the setup cancelled: none.
  {
    // The flow runs at once up to its dialog and is then suspended. The test works the dialog and
    // reads the answer when the flow ends.
    auto flow = ensureVaultUnlocked(&host, &notifier, panels());
    VaultSetupDialog* setup = waitFor<VaultSetupDialog>();
    ASSERT_NE(setup, nullptr);
    setup->cancelButton()->click();
    EXPECT_FALSE(awaitTask(std::move(flow)).has_value());
  }
  // A completed setup opens the vault without an unlock dialog.
  {
    auto flow = ensureVaultUnlocked(&host, &notifier, panels());
    VaultSetupDialog* setup = waitFor<VaultSetupDialog>();
    ASSERT_NE(setup, nullptr);
    awaitTask(setup->pinAnswered());
    finishSetup(setup);
    // The panels read this only when asked, so setting it after the flow began is in time.
    saveAnswer = tempDir().filePath(QStringLiteral("r.json"));
    awaitTask(setup->saveRecoveryFile());
    setup->acknowledgeBox()->click();
    int unlockDialogs = 0;
    // Catches an unlock dialog that takes the focus even briefly, which a look after the flow
    // ended would miss.
    QMetaObject::Connection watch = QObject::connect(qApp, &QApplication::focusChanged, [&unlockDialogs](QWidget*, QWidget* now) {
      if (now && qobject_cast<VaultUnlockDialog*>(now->window())) ++unlockDialogs;
    });
    setup->okButton()->click();
    auto opened = awaitTask(std::move(flow));
    // The slot writes to a local variable of this block, so it is disconnected before the block
    // ends.
    QObject::disconnect(watch);
    ASSERT_TRUE(opened.has_value());
    // The flow must hand over a usable key and not just report that the vault is open.
    EXPECT_FALSE(opened->masterKey->isZero());
    EXPECT_EQ(unlockDialogs, 0);
    EXPECT_EQ(shown<VaultUnlockDialog>(), nullptr);
  }
  // Open already: nothing shows, the idle lock restarts.
  {
    auto flow = ensureVaultUnlocked(&host, &notifier, panels());
    EXPECT_TRUE(awaitTask(std::move(flow)).has_value());
    EXPECT_EQ(shown<QDialog>(), nullptr);
  }
  // Locked: the unlock dialog; closed without opening, none; opened, the state.
  notifier.lock();
  {
    auto flow = ensureVaultUnlocked(&host, &notifier, panels());
    VaultUnlockDialog* unlock = waitFor<VaultUnlockDialog>();
    ASSERT_NE(unlock, nullptr);
    // Closing the unlock dialog ends the flow without a value; the vault stays locked for the next
    // block.
    unlock->cancelButton()->click();
    EXPECT_FALSE(awaitTask(std::move(flow)).has_value());
  }
  {
    auto flow = ensureVaultUnlocked(&host, &notifier, panels());
    VaultUnlockDialog* unlock = waitFor<VaultUnlockDialog>();
    ASSERT_NE(unlock, nullptr);
    // The PIN that finishSetup() typed by default in the setup above.
    type(unlock->secretField(), QStringLiteral("2468"));
    enter(unlock->secretField());
    auto opened = awaitTask(std::move(flow));
    EXPECT_TRUE(opened.has_value());
    EXPECT_FALSE(unlock && unlock->isVisible());
  }
  // A screen that went away meanwhile gets nothing shown.
  notifier.lock();
  host.hide();
  // With its window hidden the flow answers at once with no value, although the vault is locked
  // and would need a dialog.
  EXPECT_FALSE(awaitTask(ensureVaultUnlocked(&host, &notifier, panels())).has_value());
  EXPECT_EQ(shown<VaultUnlockDialog>(), nullptr);
}

TEST_F(VaultDialogsTest, TheUnlockDialogFollowsEveryOutcome) {
  makeVault(VaultUnlockMode::pin, QStringLiteral("2468"));
  // The same keychain as in makeVault(), since the right PIN must work at the end.
  VaultNotifier& notifier = vault(keychain);
  auto* dialog = new VaultUnlockDialog(&notifier, panels(), &host);
  dialog->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  EXPECT_TRUE(QTest::qWaitFor([dialog] { return dialog->secretField()->hasFocus(); }));
  EXPECT_EQ(dialog->windowTitle(), AppLocalizations::navVault());

  // Empty: nothing happens.
  enter(dialog->secretField());
  // Still locked and without a message, so an empty field does not count as an attempt.
  EXPECT_TRUE(std::holds_alternative<VaultLocked>(notifier.state()));
  EXPECT_FALSE(dialog->errorLabel()->isVisible());

  // Wrong twice: the message and an empty field; the third and fourth wrong ones bring the wait.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    type(dialog->secretField(), QStringLiteral("0000"));
    awaitTask(dialog->unlock());
    // The field is emptied after each attempt while the dialog stays open for the next.
    EXPECT_TRUE(dialog->secretField()->text().isEmpty());
    EXPECT_TRUE(dialog->isVisible());
  }
  // The wait is taken from the notifier's state, so the message is compared with the number it was
  // made from.
  const auto wait = std::get<VaultLocked>(notifier.state()).retryAfterSeconds;
  ASSERT_TRUE(wait.has_value());
  EXPECT_GT(*wait, 0);
  EXPECT_TRUE(dialog->errorLabel()->isVisible());
  EXPECT_EQ(dialog->errorLabel()->text(), AppLocalizations::vaultThrottled(*wait));
  // While throttled even the right PIN is refused, with the wait.
  type(dialog->secretField(), QStringLiteral("2468"));
  awaitTask(dialog->unlock());
  EXPECT_FALSE(notifier.isUnlocked());
  EXPECT_TRUE(std::get<VaultLocked>(notifier.state()).retryAfterSeconds.has_value());
  // Moves the key service's clock past the wait. The next secret is judged again, and a wrong one
  // gets the plain message instead of the wait.
  now += 60'000;
  type(dialog->secretField(), QStringLiteral("1111"));
  awaitTask(dialog->unlock());
  EXPECT_EQ(dialog->errorLabel()->text(), AppLocalizations::vaultWrongSecret());

  // Moved again so that a wait from the last wrong PIN cannot hold back the right one.
  now += 60'000;
  type(dialog->secretField(), QStringLiteral("2468"));
  awaitTask(dialog->unlock());
  EXPECT_TRUE(notifier.isUnlocked());
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(VaultDialogsTest, AForgottenPinIsReplacedThroughTheRecoveryCode) {
  makeVault(VaultUnlockMode::pin, QStringLiteral("2468"));
  VaultNotifier& notifier = vault(keychain);
  auto* unlock = new VaultUnlockDialog(&notifier, panels(), &host);
  unlock->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(unlock));
  EXPECT_EQ(unlock->forgotButton()->text(), AppLocalizations::vaultForgotSecret());
  unlock->forgotButton()->click();
  // The button's dialog opens a little later, so its pointer is checked before its visibility.
  ASSERT_TRUE(runUntil([unlock] { return unlock->recoveryDialog() && unlock->recoveryDialog()->isVisible(); }, 10s));
  auto* recovery = qobject_cast<VaultRecoveryDialog*>(unlock->recoveryDialog());
  ASSERT_NE(recovery, nullptr);

  // Codes of the wrong form are refused before anything is tried.
  for (const QString& bad : {QStringLiteral(""), QStringLiteral("ABCDE-12345"), QStringLiteral("ILOU0-00000-00000-00000"),
                             QStringLiteral("ABCDE-12345-FGHJK-67890-X"), QStringLiteral("ÄBCDE-12345-FGHJK-67890")}) {
    SCOPED_TRACE(bad.toStdString());
    // The samples are an empty text, two groups instead of four, the letters I, L, O and U, one
    // character too many, and a letter outside ASCII.
    recovery->codeField()->setText(bad);
    awaitTask(recovery->submit());
    EXPECT_EQ(recovery->errorLabel()->text(), AppLocalizations::vaultRecoveryCodeInvalid());
    EXPECT_FALSE(recovery->inNewSecretStep());
  }
  // A well-formed code that is not this vault's.
  recovery->codeField()->setText(QStringLiteral("00000-00000-00000-00000"));
  awaitTask(recovery->submit());
  // A code of the right form gets a different message, which shows that it was really tried
  // against the vault.
  EXPECT_EQ(recovery->errorLabel()->text(), AppLocalizations::vaultRecoveryWrong());

  // Typed in lower case with spaces.
  QString typed = recoveryCode.toLower();
  // Each hyphen becomes two spaces and one more goes in front, as a user might copy the code by
  // hand. Case and spacing must not matter.
  typed.replace(QLatin1Char('-'), QStringLiteral("  "));
  type(recovery->codeField(), QStringLiteral(" ") + typed);
  enter(recovery->codeField());
  // The step changes while work may still be running, so the end of the busy state is awaited as
  // well.
  ASSERT_TRUE(runUntil([recovery] { return recovery->inNewSecretStep() && !recovery->busy(); }, 30s));
  // The recovery code alone opens the vault; the new secret is chosen afterwards.
  EXPECT_TRUE(notifier.isUnlocked());
  EXPECT_TRUE(unlock->isVisible());  // still under the recovery dialog
  EXPECT_EQ(recovery->windowTitle(), AppLocalizations::vaultNewSecretTitle());

  // A new passphrase.
  recovery->form()->modeSelector()->segment(1)->click();
  // Text with letters and a blank, which needs the passphrase mode chosen just before. The vault
  // changes from a PIN to a passphrase here.
  type(recovery->form()->secretField(), QStringLiteral("new passphrase"));
  type(recovery->form()->confirmField(), QStringLiteral("new passphrase"));
  enter(recovery->form()->confirmField());
  // Finishing the recovery closes the unlock dialog under it too, since the vault is open.
  ASSERT_TRUE(runUntil([unlock] { return !unlock->isVisible(); }, 30s));

  notifier.lock();
  // The old PIN must fail as a plain wrong secret. One failure brings no wait, so the new
  // passphrase can be tried right after it.
  awaitTask(notifier.unlock(QStringLiteral("2468")));
  EXPECT_EQ(std::get<VaultLocked>(notifier.state()).reason, QStringLiteral("wrong_secret"));
  awaitTask(notifier.unlock(QStringLiteral("new passphrase")));
  EXPECT_TRUE(notifier.isUnlocked());
}

TEST_F(VaultDialogsTest, AResetNeedsTheTypedWordAndLeadsToSettingUpAgain) {
  makeVault(VaultUnlockMode::pin, QStringLiteral("2468"));
  // The reset's outward effects: its marker first, then the keys; a failing one stops in between.
  int resets = 0;
  // Makes the first reset stop after its marker and lets the second go through.
  bool failNext = true;
  // Assigned before vault() copies it. It refers to the counters above by reference, so they have
  // to live as long as the notifier may call it.
  resetStep = [&]() -> QCoro::Task<core::Result<void>> {
    ++resets;
    if (auto marked = paths().markResetPending(); marked.isFailure()) co_return marked;
    if (std::exchange(failNext, false)) co_return core::Result<void>::failure(VaultResetException(QStringLiteral("vault_reset_engine_stop_failed")));
    // The marker is cleared only after the keys are gone, so a stop at any point before that
    // leaves the vault marked as half reset.
    if (auto keys = co_await keysWith(keychain)->reset(); keys.isFailure()) co_return keys;
    co_return paths().clearResetPending();
  };
  VaultNotifier& notifier = vault(keychain);
  bool ensured = false;
  std::optional<VaultUnlocked> outcome;
  // Its arguments are copied into the coroutine; a capturing lambda would be gone by the first wait.
  const auto ensure = [](QWidget* context, VaultNotifier* vault, VaultFilePanels given, bool* done,
                         std::optional<VaultUnlocked>* answer) -> QCoro::Task<void> {
    *answer = co_await ensureVaultUnlocked(context, vault, std::move(given));
    *done = true;
  };
  // Runs beside the test, which works the dialogs meanwhile and learns of the end through the
  // flag. The coroutine writes to local variables of this test, so the test must not return before
  // the flag is set.
  core::runDetached(ensure(&host, &notifier, panels(), &ensured, &outcome), QStringLiteral("[test]"));
  // A guarded pointer, because the flow may delete this dialog once the reset is done.
  const QPointer<VaultUnlockDialog> unlock = waitFor<VaultUnlockDialog>();
  ASSERT_NE(unlock, nullptr);
  EXPECT_EQ(unlock->resetButton()->text(), AppLocalizations::vaultResetOpen());
  QTest::mouseClick(unlock->resetButton(), Qt::LeftButton);
  // The reset dialog is owned by the unlock dialog and opens on top of it.
  ASSERT_TRUE(runUntil([unlock] { return unlock->resetDialog() && unlock->resetDialog()->isVisible(); }, 10s));
  auto* reset = qobject_cast<VaultResetDialog*>(unlock->resetDialog());
  ASSERT_NE(reset, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(reset));
  EXPECT_TRUE(QTest::qWaitFor([reset] { return reset->wordField()->hasFocus(); }));
  EXPECT_EQ(reset->promptLabel()->text(), AppLocalizations::vaultResetConfirmHint(AppLocalizations::vaultResetConfirmWord()));

  // Anything but the word shown starts nothing, by button or by Enter.
  for (const QString& wrong : {QString(), QStringLiteral("RESE"), QStringLiteral("RESET!"), QStringLiteral("reset vault")}) {
    SCOPED_TRACE(wrong.toStdString());
    // The field is empty at first, so the empty sample leaves it so. The others are a word cut
    // short, one with a sign added and one with a second word.
    type(reset->wordField(), wrong);
    EXPECT_FALSE(reset->resetButton()->isEnabled());
    // Enter does not go through the disabled button, so it needs its own check.
    enter(reset->wordField());
    EXPECT_EQ(resets, 0);
  }
  // Letter case and blanks around it aside.
  type(reset->wordField(), QStringLiteral("  ") + AppLocalizations::vaultResetConfirmWord().toLower() + QStringLiteral(" "));
  EXPECT_TRUE(reset->resetButton()->isEnabled());

  // A reset that stops after its marker: the message, and the vault stays shut for this run.
  QTest::mouseClick(reset->resetButton(), Qt::LeftButton);
  // The button gives no task to await, so the end is seen by the busy state and the message
  // together.
  ASSERT_TRUE(runUntil([reset] { return !reset->busy() && reset->errorLabel()->isVisible(); }, 10s));
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(reset->errorLabel()->text(), AppLocalizations::vaultResetFailed(QStringLiteral("vault_reset_engine_stop_failed")));
  EXPECT_TRUE(reset->isVisible());
  EXPECT_EQ(std::get<VaultLocked>(notifier.state()).reason, QStringLiteral("vault_reset_pending"));
  // Even the right PIN is refused while the reset is unfinished, as opening would bring back a
  // vault that is partly deleted.
  awaitTask(notifier.unlock(QStringLiteral("2468")));
  EXPECT_FALSE(notifier.isUnlocked());
  EXPECT_EQ(unlock->errorLabel()->text(), AppLocalizations::vaultResetUnfinished());
  // Setting up is refused as well: a new vault must not be laid over one whose reset has yet to
  // finish.
  EXPECT_TRUE(awaitTask(notifier.setup(VaultUnlockMode::passphrase, QStringLiteral("a passphrase"))).isFailure());

  // Again, by keyboard: the vault is gone and setup follows at once.
  reset->wordField()->setFocus();
  // The word typed earlier is still in the field, so Enter alone starts the second reset.
  enter(reset->wordField());
  auto* setup = waitFor<VaultSetupDialog>();
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(resets, 2);
  // The unlock dialog may be hidden or already deleted; the guard makes both cases safe to ask
  // about.
  EXPECT_TRUE(!unlock || !unlock->isVisible());
  EXPECT_TRUE(std::holds_alternative<VaultSetupRequired>(notifier.state()));
  EXPECT_FALSE(QFileInfo::exists(paths().keystoreFile()));
  // Without this the next start would run the reset again, over the new vault.
  EXPECT_FALSE(paths().isResetPending());
  awaitTask(setup->pinAnswered());
  finishSetup(setup);
  EXPECT_TRUE(notifier.isUnlocked());
  // The flow waits until the setup dialog closes, even though the vault is already open behind the
  // recovery step.
  EXPECT_FALSE(ensured);
  // The qualified call goes straight to QDialog and past an override in the setup dialog, so it
  // closes as accepted without a saved recovery file.
  setup->QDialog::done(QDialog::Accepted);
  ASSERT_TRUE(runUntil([&] { return ensured; }, 10s));
  EXPECT_TRUE(outcome.has_value());
}

TEST_F(VaultDialogsTest, TheRecoveryFileIsCheckedBeforeItIsUsed) {
  makeVault(VaultUnlockMode::passphrase, QStringLiteral("correct horse"));
  VaultNotifier& notifier = vault(keychain);
  auto* recovery = new VaultRecoveryDialog(&notifier, panels(), &host);
  recovery->open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(recovery));

  // Returns the path; the file is closed, and so fully written, when the lambda ends.
  const auto write = [this](const QString& name, const QByteArray& bytes) {
    const QString path = tempDir().filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  };
  struct Case {
    const char* label;
    QString path;
  };
  // The samples are a file far too large, one that is not JSON, one that is valid JSON of another
  // type, and a path where nothing was written.
  const Case cases[] = {
      {"10 MB", write(QStringLiteral("big.json"), QByteArray(10 * 1024 * 1024, '{'))},
      {"not JSON", write(QStringLiteral("text.json"), QByteArrayLiteral("recovery code: ABCDE"))},
      {"another type", write(QStringLiteral("other.json"), QByteArrayLiteral(R"({"type":"something.else","v":2,"wrapped":"AAAA"})"))},
      {"missing", tempDir().filePath(QStringLiteral("gone.json"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    openAnswer = c.path;
    awaitTask(recovery->openRecoveryFile());
    EXPECT_EQ(recovery->errorLabel()->text(), AppLocalizations::vaultRecoveryFileInvalid());
    // A refused file must not be shown as the chosen one.
    EXPECT_FALSE(recovery->fileLabel()->isVisible());
  }
  // The saved file with its code opens the vault.
  openAnswer = write(QStringLiteral("tarnu-vault-recovery.json"), recoveryFile);
  awaitTask(recovery->openRecoveryFile());
  EXPECT_FALSE(recovery->errorLabel()->isVisible());
  // Only the file's name is shown, not the folder it came from.
  EXPECT_EQ(recovery->fileLabel()->text(), AppLocalizations::vaultRecoveryFileChosen(QStringLiteral("tarnu-vault-recovery.json")));
  recovery->codeField()->setText(recoveryCode);
  // The file does not open the vault by itself; the code that belongs to it is still needed.
  awaitTask(recovery->submit());
  EXPECT_TRUE(recovery->inNewSecretStep());
  EXPECT_TRUE(notifier.isUnlocked());
}

// The in-memory keychain: in this binary a gnome-keyring started after the key service tests' ones
// refuses the PIN probe; those tests cover the real keyring.
TEST_F(VaultDialogsTest, APinVaultFromSetupThroughTheIdleLockToUnlock) {
  // Shared with the notifier, so the test can move the same timer the idle lock waits on.
  auto timer = std::make_shared<SteppedIdleTimer>();
  VaultNotifier& notifier = vault(keychain, timer);

  auto flow = ensureVaultUnlocked(&host, &notifier, panels());
  VaultSetupDialog* setup = waitFor<VaultSetupDialog>();
  ASSERT_NE(setup, nullptr);
  awaitTask(setup->pinAnswered());
  EXPECT_TRUE(setup->form()->modeSelector()->segment(0)->isEnabled());
  EXPECT_FALSE(setup->form()->pinNote()->isVisible());
  EXPECT_EQ(setup->form()->mode(), VaultUnlockMode::pin);
  // Six digits, to show that a PIN may be longer than the least of four.
  finishSetup(setup, QStringLiteral("975310"));
  saveAnswer = tempDir().filePath(QStringLiteral("tarnu-vault-recovery.json"));
  awaitTask(setup->saveRecoveryFile());
  setup->acknowledgeBox()->click();
  setup->okButton()->click();
  ASSERT_TRUE(awaitTask(std::move(flow)).has_value());

  // The stepped time has not moved since the vault was opened. 299 seconds leave it open, and one
  // more reaches the limit of 300, at which the timer fires.
  timer->advance(std::chrono::seconds(299));
  EXPECT_TRUE(notifier.isUnlocked());
  timer->advance(std::chrono::seconds(1));
  ASSERT_TRUE(std::holds_alternative<VaultLocked>(notifier.state()));

  auto reopen = ensureVaultUnlocked(&host, &notifier, panels());
  VaultUnlockDialog* unlock = waitFor<VaultUnlockDialog>();
  ASSERT_NE(unlock, nullptr);
  // The wrong attempts bring on the wait, and the dialog has to show the same number of seconds as
  // the state.
  for (int attempt = 0; attempt < 4; ++attempt) {
    type(unlock->secretField(), QStringLiteral("111111"));
    awaitTask(unlock->unlock());
  }
  const auto wait = std::get<VaultLocked>(notifier.state()).retryAfterSeconds;
  ASSERT_TRUE(wait.has_value());
  EXPECT_EQ(unlock->errorLabel()->text(), AppLocalizations::vaultThrottled(*wait));
  // Only the key service's clock moves here; the idle timer keeps its own time and does not fire.
  now += 60'000;
  type(unlock->secretField(), QStringLiteral("975310"));
  enter(unlock->secretField());
  EXPECT_TRUE(awaitTask(std::move(reopen)).has_value());
}

// Set only for the child process; its presence tells the test to do the real work and not start
// another child.
constexpr char kDialogsKeyringChildVariable[] = "VAULT_DIALOGS_KEYRING_CHILD";

// The same road on a real gnome-keyring of the test's own, run in a child process (the keychain
// library keeps its first Secret Service connection for the process's life): the PIN segment is
// on, the PIN's device secret is in the keyring, the idle lock shuts the vault and the PIN opens
// it again. Once the keyring is gone the PIN opens nothing, the dialog says why, and no wrong
// secret is counted.
TEST_F(VaultDialogsTest, APinVaultOnARealKeyringFromSetupThroughTheIdleLockToUnlock) {
  if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) GTEST_SKIP() << "no gnome-keyring";
  // The parent only starts this same binary with a filter for this one test, waits up to 240
  // seconds and passes on the result.
  if (!qEnvironmentVariableIsSet(kDialogsKeyringChildVariable)) {
    QProcess child;
    QProcessEnvironment environment = testing::childTestEnvironment();
    environment.insert(QString::fromLatin1(kDialogsKeyringChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=VaultDialogsTest.APinVaultOnARealKeyringFromSetupThroughTheIdleLockToUnlock")});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QByteArray out = child.readAllStandardOutput() + child.readAllStandardError();
    // Asked before the exit code, because a skipped test also ends with 0 and would pass for a
    // success.
    if (out.contains("[  SKIPPED ]")) GTEST_SKIP() << out.toStdString();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // A filter that matched nothing would also exit with 0, so the summary has to name one passed
    // test.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    return;
  }
  testing::KeyringDaemon keyring;
  // A text that is not empty is the reason why the keyring did not start, and the test is then
  // skipped with it.
  const QString refused = keyring.start(tempDir().filePath(QStringLiteral("home")), QByteArray("vault-dialogs-password"));
  if (!refused.isEmpty()) GTEST_SKIP() << refused.toStdString();
  auto real = std::make_shared<core::KeychainSecureStorage>(QStringLiteral("vault-dialogs-test"), std::chrono::seconds(20));
  auto timer = std::make_shared<SteppedIdleTimer>();
  VaultNotifier& notifier = vault(real, timer);

  auto flow = ensureVaultUnlocked(&host, &notifier, panels());
  VaultSetupDialog* setup = waitFor<VaultSetupDialog>();
  ASSERT_NE(setup, nullptr);
  awaitTask(setup->pinAnswered());
  EXPECT_TRUE(setup->form()->modeSelector()->segment(0)->isEnabled());
  EXPECT_FALSE(setup->form()->pinNote()->isVisible());
  // An assertion and not an expectation: in passphrase mode the rest would say nothing about the
  // keyring.
  ASSERT_EQ(setup->form()->mode(), VaultUnlockMode::pin);
  finishSetup(setup, QStringLiteral("975310"));
  saveAnswer = tempDir().filePath(QStringLiteral("tarnu-vault-recovery.json"));
  awaitTask(setup->saveRecoveryFile());
  setup->acknowledgeBox()->click();
  setup->okButton()->click();
  ASSERT_TRUE(awaitTask(std::move(flow)).has_value());
  // Read through the storage itself, so the secret is known to be in the real keyring and not just
  // in the notifier's memory.
  const auto stored = awaitTask(real->read(QString::fromLatin1(VaultKeyServiceImpl::kDeviceSecretItem)));
  ASSERT_TRUE(stored.isSuccess()) << stored.toString().toStdString();
  EXPECT_TRUE(stored.dataOrThrow().has_value() && !stored.dataOrThrow()->isEmpty()) << "no device secret in the keyring";

  // The whole idle time in one step.
  timer->advance(std::chrono::seconds(300));
  ASSERT_TRUE(std::holds_alternative<VaultLocked>(notifier.state()));
  auto reopen = ensureVaultUnlocked(&host, &notifier, panels());
  VaultUnlockDialog* unlock = waitFor<VaultUnlockDialog>();
  ASSERT_NE(unlock, nullptr);
  type(unlock->secretField(), QStringLiteral("975310"));
  enter(unlock->secretField());
  ASSERT_TRUE(awaitTask(std::move(reopen)).has_value());

  // The keyring gone between set-up and unlock.
  keyring.kill();
  // Locked after the keyring has gone, so the next unlock has to ask for the secret and cannot get
  // it.
  notifier.lock();
  auto refusedOpen = ensureVaultUnlocked(&host, &notifier, panels());
  VaultUnlockDialog* again = waitFor<VaultUnlockDialog>();
  ASSERT_NE(again, nullptr);
  type(again->secretField(), QStringLiteral("975310"));
  awaitTask(again->unlock());
  ASSERT_TRUE(std::holds_alternative<VaultLocked>(notifier.state()));
  const std::optional<QString> reason = std::get<VaultLocked>(notifier.state()).reason;
  // Either code is accepted: a lost service may be reported as unavailable or as holding no
  // secret.
  EXPECT_TRUE(reason == QStringLiteral("service_unavailable") || reason == QStringLiteral("device_secret_missing"))
      << reason.value_or(QStringLiteral("<none>")).toStdString();
  // The dialog names the reason by its code, as it does for every reason but a wrong secret.
  EXPECT_TRUE(again->errorLabel()->isVisible());
  EXPECT_EQ(again->errorLabel()->text(), reason.value_or(QString()));
  QFile keystore(paths().keystoreFile());
  ASSERT_TRUE(keystore.open(QIODevice::ReadOnly));
  // Reads the count from the key store on disk. A keyring failure must not bring the user closer
  // to a wait.
  EXPECT_TRUE(keystore.readAll().contains("\"failedAttempts\":0")) << "a missing keyring counted as a wrong PIN";
  again->cancelButton()->click();
  EXPECT_FALSE(awaitTask(std::move(refusedOpen)).has_value());
}

TEST_F(VaultDialogsTest, EveryDialogShowsTheNewLanguageAsAFreshOneDoes) {
  makeVault(VaultUnlockMode::pin, QStringLiteral("2468"));
  VaultNotifier& notifier = vault(keychain);
  // Only the setup dialog has an answer to wait for; before it arrives the form looks different
  // and the comparison would depend on timing.
  const auto prepared = [](QWidget* widget) {
    if (auto* setup = qobject_cast<VaultSetupDialog*>(widget)) awaitTask(setup->pinAnswered());
  };
  // The factory makes a dialog for each comparison, and the empty list means that a switched one
  // and a fresh one look alike.
  EXPECT_EQ(testing::liveSwitchDifferences([&] { return new VaultSetupDialog(&notifier, panels(), &host); }, {QStringLiteral("ar"), QStringLiteral("de")}, prepared),
            QStringList{});
  EXPECT_EQ(testing::liveSwitchDifferences([&] { return new VaultUnlockDialog(&notifier, panels(), &host); }), QStringList{});
  EXPECT_EQ(testing::liveSwitchDifferences([&] { return new VaultRecoveryDialog(&notifier, panels(), &host); }), QStringList{});
  EXPECT_EQ(testing::liveSwitchDifferences([&] { return new VaultResetDialog(&notifier, &host); }), QStringList{});
}

// Pictures of every dialog and step, light and dark, right to left, in every brand, to be looked at.
TEST_F(VaultDialogsTest, Screenshots) {
  makeVault(VaultUnlockMode::pin, QStringLiteral("2468"));
  VaultNotifier& notifier = vault(keychain);
  const QString folder = testing::screenshotDirectory() + QStringLiteral("/vault");
  QDir().mkpath(folder);
  // Shows the widget and lets pending events finish first, so the picture is of a window that has
  // been laid out and painted.
  const auto save = [&](QWidget* widget, const QString& name) {
    widget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
    QCoreApplication::processEvents();
    widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
  };
  // Four brands, two themes and two languages make 16 rounds of four pictures each, 64 in all.
  for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::pelmor, core::Brand::dorvick}) {
    for (const bool dark : {false, true}) {
      for (const QString& language : {QStringLiteral("en"), QStringLiteral("ar")}) {
        l10n::activateLanguage(language);
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        const QString tag = QStringLiteral("-%1-%2-%3").arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"), language);

        // No owner, so each dialog is a window of its own and is released at the end of the round.
        auto setup = std::make_unique<VaultSetupDialog>(&notifier, panels(), nullptr);
        awaitTask(setup->pinAnswered());
        // Two digits are below the least of four, so create() brings up the error text for the
        // picture.
        setup->form()->secretField()->setText(QStringLiteral("12"));
        setup->form()->confirmField()->setText(QStringLiteral("12"));
        setup->create();
        save(setup.get(), QStringLiteral("setup") + tag);

        VaultUnlockDialog unlock(&notifier, panels(), nullptr);
        // The attempts go through the notifier while the dialog exists, so it has to follow the
        // state by itself to show the wait.
        for (int attempt = 0; attempt < 3; ++attempt) awaitTask(notifier.unlock(QStringLiteral("0000")));
        save(&unlock, QStringLiteral("unlock-throttled") + tag);
        // Moves past the wait, so the attempts of the next round are judged anew.
        now += 120'000;

        VaultRecoveryDialog recovery(&notifier, panels(), nullptr);
        // Too short to be a code, which puts the error into the picture.
        recovery.codeField()->setText(QStringLiteral("abc"));
        awaitTask(recovery.submit());
        save(&recovery, QStringLiteral("recovery") + tag);

        VaultResetDialog reset(&notifier, nullptr);
        // The first two letters of the word in the current language, so the reset button is still
        // off.
        reset.wordField()->setText(AppLocalizations::vaultResetConfirmWord().left(2));
        save(&reset, QStringLiteral("reset") + tag);
      }
    }
  }
  // The recovery step needs a vault made there.
  for (const bool dark : {false, true}) {
    l10n::activateLanguage(QStringLiteral("en"));
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    // Removes the vault made before, so that the dialog sets up a new one.
    QDir(paths().root()).removeRecursively();
    // This destroys the notifier used above, so the earlier reference is no longer valid from here
    // on.
    VaultNotifier& fresh = vault();
    auto setup = std::make_unique<VaultSetupDialog>(&fresh, panels(), nullptr);
    awaitTask(setup->pinAnswered());
    setup->show();
    // Typing needs the window on screen, so the dialog is shown before this and not left to
    // save().
    finishSetup(setup.get());
    save(setup.get(), QStringLiteral("setup-recovery-") + (dark ? QStringLiteral("dark") : QStringLiteral("light")));
  }
  l10n::activateLanguage(QStringLiteral("en"));
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
}

}  // namespace
}  // namespace app::vault
