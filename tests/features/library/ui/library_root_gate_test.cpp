/*
 * Runs the gate that must confirm the library root before the library is used, with scripted
 * dialogs in place of real ones. A test queues answers, calls ensure() and then compares the
 * questions asked, the messages shown, the settings and the stored root. ensure() builds a gate
 * whose callbacks write into the fixture, so later questions and later calls see earlier changes.
 * Answers are used up in order, and a question with no answer left counts as cancelled or refused.
 */
#include "features/library/ui/library_root_gate.h"

#include "features/library/data/library_root_service.h"
#include "features/library/ui/library_screens_test_support.h"
#include "features/settings/public/domain/settings_state.h"
#include "l10n/app_localizations.h"

#include <QCoro/QCoroTask>

#include <deque>

namespace app::library {
namespace {

// Answers the gate's questions from a script and records what was asked.
class ScriptedGateDialogs final : public LibraryRootGateDialogs {
 public:
  std::deque<bool> postDownload;
  std::deque<std::optional<LibraryRootAction>> roots;
  std::deque<std::optional<LibraryRootChangeMode>> modes;
  std::deque<QString> picks;
  // Questions in the order they came, with the candidate folder spelled just as the gate passed
  // it. Picker calls are kept apart in pickerStarts.
  QStringList asked;
  QStringList pickerStarts;
  QStringList messages;

  QCoro::Task<bool> askPostDownloadOrganization() override {
    asked.append(QStringLiteral("postDownload"));
    co_return next(postDownload, false);
  }
  QCoro::Task<std::optional<LibraryRootAction>> askRoot(QString candidate) override {
    asked.append(QStringLiteral("root ") + candidate);
    co_return next(roots, std::optional<LibraryRootAction>());
  }
  QCoro::Task<std::optional<LibraryRootChangeMode>> askChangeMode() override {
    asked.append(QStringLiteral("changeMode"));
    co_return next(modes, std::optional<LibraryRootChangeMode>());
  }
  QCoro::Task<QString> pickFolder(QString startFolder) override {
    pickerStarts.append(startFolder);
    co_return next(picks, QString());
  }
  void showMessage(QString message) override { messages.append(message); }

 private:
  // Takes the oldest answer, or the fallback once the queue is empty. The fallbacks are false,
  // nullopt and an empty path, so a gate that asks more often than planned is turned down and
  // comes to an end instead of looping.
  template <typename T>
  static T next(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T value = queue.front();
    queue.pop_front();
    return value;
  }
};

class LibraryRootGateTest : public testing::LibraryScreensTest {
 protected:
  void SetUp() override {
    LibraryScreensTest::SetUp();
    dialogs_ = std::make_shared<ScriptedGateDialogs>();
    state_.downloadPath = root_;
  }

  // Runs the gate once to its end and returns its answer. Without a candidate the gate works on
  // the download folder from the settings.
  bool ensure(std::optional<QString> candidate = std::nullopt) {
    LibraryRootGate gate;
    gate.library = providers_.get();
    // Returns the current state_ on every call, so the gate sees what its own update callbacks
    // have just changed.
    gate.settings = [this] { return state_; };
    gate.updatePostDownloadAction = [this](settings::PostDownloadAction action) -> QCoro::Task<bool> {
      state_.postDownloadAction = action;
      co_return true;
    };
    gate.updateDownloadPath = [this](QString path) -> QCoro::Task<bool> {
      // Refuses before anything is written, so both copies of the download path keep their old
      // value.
      if (refusePath_) co_return false;
      state_.downloadPath = path;
      // The container reads the download folder from downloadPath_ and the gate from state_, so
      // the two have to change together.
      downloadPath_ = path;
      co_return true;
    };
    gate.dialogs = dialogs_;
    return testing::awaitTask(ensureLibraryRootConfirmed(std::move(gate), std::move(candidate)));
  }

  // A read that fails also gives nullopt, the same as no confirmed root.
  std::optional<QString> storedRoot() {
    const core::Result<std::optional<QString>> stored = testing::awaitTask(providers_->rootService().confirmedRoot());
    return stored.isSuccess() ? stored.dataOrThrow() : std::nullopt;
  }

  void confirmNow(const QString& folder) {
    // An assertion in a helper leaves the helper and not the test that called it; the test goes on
    // with the failure recorded.
    ASSERT_TRUE(testing::awaitTask(providers_->rootService().confirm(folder)).isSuccess());
  }

  std::shared_ptr<ScriptedGateDialogs> dialogs_;
  settings::SettingsState state_;
  bool refusePath_ = false;
};

TEST_F(LibraryRootGateTest, AConfirmedRootPassesWithoutAQuestionUnlessThePostDownloadActionMovesFiles) {
  confirmNow(root_);
  // The two actions that move files lead to a question. Refusing it answers false and keeps the
  // action; accepting it sets the action to none and lets the gate pass.
  struct Case {
    settings::PostDownloadAction action;
    std::deque<bool> answers;
    bool expected;
    QStringList asked;
    settings::PostDownloadAction after;
  } cases[] = {
      {settings::PostDownloadAction::none, {}, true, {}, settings::PostDownloadAction::none},
      {settings::PostDownloadAction::openFolder, {}, true, {}, settings::PostDownloadAction::openFolder},
      {settings::PostDownloadAction::openFile, {}, true, {}, settings::PostDownloadAction::openFile},
      {settings::PostDownloadAction::moveToFolder, {false}, false, {QStringLiteral("postDownload")},
       settings::PostDownloadAction::moveToFolder},
      {settings::PostDownloadAction::deleteAfterMove, {true}, true, {QStringLiteral("postDownload")},
       settings::PostDownloadAction::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    // New dialogs for each case, so that asked starts empty and no answer is carried over.
    dialogs_ = std::make_shared<ScriptedGateDialogs>();
    dialogs_->postDownload = c.answers;
    state_.postDownloadAction = c.action;
    EXPECT_EQ(ensure(), c.expected);
    EXPECT_EQ(dialogs_->asked, c.asked);
    EXPECT_EQ(state_.postDownloadAction, c.after);
  }
}

TEST_F(LibraryRootGateTest, ConfirmingTheShownFolderStoresItsIdentityAndCancellingAnswersFalse) {
  // The nullopt stands for a cancelled dialog: nothing may be stored.
  dialogs_->roots = {std::nullopt};
  EXPECT_FALSE(ensure());
  EXPECT_EQ(storedRoot(), std::nullopt);

  dialogs_->roots = {LibraryRootAction::confirm};
  EXPECT_TRUE(ensure());
  // The store holds the folder's identity, not the path as typed, so the expected value goes
  // through identity() too.
  EXPECT_EQ(storedRoot(), std::optional<QString>(LibraryRootService::identity(root_)));
  EXPECT_EQ(state_.downloadPath, root_);
  // Asked once more: confirmed now, so no question.
  dialogs_->asked.clear();
  EXPECT_TRUE(ensure());
  EXPECT_TRUE(dialogs_->asked.isEmpty());
}

TEST_F(LibraryRootGateTest, AnotherFolderPickedAfterACancelledPickerAsksHowToChangeAndIsStoredAsDownloadFolder) {
  confirmNow(root_);
  const QString next = tempDir().filePath(QStringLiteral("Next"));
  ASSERT_TRUE(QDir().mkpath(next));
  // The empty path is a cancelled picker. The second pick has a needless "/./" to show which
  // places keep the spelling and which do not.
  dialogs_->picks = {QString(), next + QStringLiteral("/./")};
  dialogs_->modes = {LibraryRootChangeMode::useNewFolder};
  // Given by the settings screen, the new folder goes through the same questions.
  dialogs_->roots = {LibraryRootAction::change, LibraryRootAction::change, LibraryRootAction::confirm};
  EXPECT_TRUE(ensure(tempDir().filePath(QStringLiteral("Unused"))));
  EXPECT_EQ(dialogs_->asked, (QStringList{QStringLiteral("root ") + tempDir().filePath(QStringLiteral("Unused")),
                                          QStringLiteral("root ") + tempDir().filePath(QStringLiteral("Unused")),
                                          QStringLiteral("root ") + next + QStringLiteral("/./"),
                                          QStringLiteral("changeMode")}));
  // The picker opens in the folder that contains the candidate, not in the candidate itself.
  EXPECT_EQ(dialogs_->pickerStarts.first(), QDir::cleanPath(tempDir().path()));
  EXPECT_EQ(storedRoot(), std::optional<QString>(LibraryRootService::identity(next)));
  // The download path keeps the picked spelling, while the stored root above is compared as an
  // identity.
  EXPECT_EQ(state_.downloadPath, next + QStringLiteral("/./"));
}

TEST_F(LibraryRootGateTest, TheStoredRootSpelledWithATrailingSeparatorNeedsNoChangeQuestion) {
  confirmNow(root_);
  dialogs_->roots = {LibraryRootAction::confirm};
  // Unconfirmed as typed only because the spelling differs from the download folder's.
  EXPECT_TRUE(ensure(root_ + QLatin1Char('/')));
  // Both spellings have the same identity, so this is no change of root. A comparison of plain
  // strings would have led to the question.
  EXPECT_FALSE(dialogs_->asked.contains(QStringLiteral("changeMode")));
  EXPECT_EQ(LibraryRootService::identity(state_.downloadPath), LibraryRootService::identity(root_));
}

TEST_F(LibraryRootGateTest, ARefusedConfirmationShowsItsMessageAndAsksAgainUntilCancelled) {
  // A folder that cannot be confirmed as a library root. It is set in the settings and in the
  // container's path, so that both speak of the same folder.
  state_.downloadPath = QStringLiteral("/proc");
  downloadPath_ = QStringLiteral("/proc");
  dialogs_->roots = {LibraryRootAction::confirm, LibraryRootAction::confirm, std::nullopt};
  state_.postDownloadAction = settings::PostDownloadAction::moveToFolder;
  // One answer is enough, because the question comes once, before the root is asked about. Asked
  // again in the loop, it would get the fallback false.
  dialogs_->postDownload = {true};
  EXPECT_FALSE(ensure());
  // Two confirmations are refused with a message each; the cancelled third question adds none.
  EXPECT_EQ(dialogs_->messages.size(), 2);
  EXPECT_FALSE(dialogs_->messages.value(0).isEmpty());
  EXPECT_EQ(dialogs_->asked.count(QStringLiteral("postDownload")), 1);
  EXPECT_EQ(dialogs_->asked.count(QStringLiteral("root /proc")), 3);
  EXPECT_EQ(storedRoot(), std::nullopt);
}

TEST_F(LibraryRootGateTest, ADownloadFolderTheStoreRefusesAnswersFalseWithTheSaveFailure) {
  confirmNow(root_);
  // The confirmed root under another spelling, while the settings still point to Old, so the
  // download path has to be saved.
  const QString other = root_ + QLatin1Char('/');
  state_.downloadPath = tempDir().filePath(QStringLiteral("Old"));
  refusePath_ = true;
  // No root answer is queued, and a cancelled question shows no message, so the message below has
  // to come from the refused save.
  EXPECT_FALSE(ensure(other));
  EXPECT_EQ(dialogs_->messages, QStringList{l10n::AppLocalizations::homePreferenceSaveFailed()});
}

}  // namespace
}  // namespace app::library
