// The save folder picker on the real file system, with a stand-in chooser that records where it
// was opened and a stand-in question that records what it was asked.

#include "features/home/domain/save_folder_picker.h"

#include "core/errors/app_exception.h"
#include "core/files/file_system_exception.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>

namespace app::home {
namespace {

using core::Result;

// The kind of failure that makes the picker prepare the folder again and reopen the chooser,
// because ENOENT means the path does not exist.
core::ExceptionPtr missingPathFailure() {
  return std::make_shared<const core::FileSystemException>(QStringLiteral("Cannot open"), QStringLiteral("/x"),
                                                           core::OsError::fromErrno(ENOENT));
}

class SaveFolderPickerTest : public ::testing::Test {
 protected:
  // Each call answers with the next queued outcome; without one it chooses its start folder.
  SaveFolderPicker picker() {
    // The operations capture the fixture and read its fields when they are called, so a test can
    // change the answer, the default folder or the queued outcomes right up to choose.
    SaveFolderPicker::Operations ops;
    ops.resolveDefaultFolder = [this]() -> QCoro::Task<Result<QString>> { co_return Result<QString>::success(defaultFolder); };
    ops.pickFolder = [this](QString start) -> QCoro::Task<Result<QString>> {
      // The start is recorded before the hook runs, so the hook can tell the first opening from
      // the second by the size of starts.
      starts.push_back(start);
      if (onPick) onPick(start);
      if (!pickOutcomes.empty()) {
        // Copied before pop_front, because front returns a reference to the element that is about
        // to be destroyed.
        Result<QString> next = pickOutcomes.front();
        pickOutcomes.pop_front();
        co_return next;
      }
      co_return Result<QString>::success(start);
    };
    ops.confirmMissingFolder = [this](QString path) -> QCoro::Task<std::optional<MissingSaveFolderChoice>> {
      asked.push_back(path);
      co_return answer;
    };
    ops.isActive = [this] { return active; };
    // Collects preparation failures separately from the result, since choose can report one here
    // and still succeed with the default folder.
    ops.onPrepareFailed = [this](const core::ExceptionPtr& error) { prepareFailures.push_back(error); };
    return SaveFolderPicker(std::move(ops));
  }

  // Uses a new picker for each call, so nothing carries over between calls except the fixture's
  // fields. The temporary picker lives until awaitTask has returned, which covers the whole
  // coroutine.
  Result<QString> choose(const QString& initial) { return app::testing::awaitTask(picker().choose(initial)); }

  app::testing::TempDir temp;
  // Only the path is set; the folder does not exist at first. It must be declared after temp,
  // which its initializer uses.
  QString defaultFolder = temp.filePath(QStringLiteral("Downloads"));
  std::optional<MissingSaveFolderChoice> answer = MissingSaveFolderChoice::recreate;
  bool active = true;
  std::deque<Result<QString>> pickOutcomes;
  std::function<void(const QString&)> onPick;
  QStringList starts;
  QStringList asked;
  QList<core::ExceptionPtr> prepareFailures;
};

TEST_F(SaveFolderPickerTest, ExistingFolderOpensTheChooserThere) {
  const QString folder = temp.filePath(QStringLiteral("Movies"));
  ASSERT_TRUE(QDir().mkpath(folder));
  // The trailing slash is removed: both the chooser's start and the returned path are the plain
  // folder.
  EXPECT_EQ(choose(folder + QStringLiteral("/")).dataOrNull(), folder);
  EXPECT_EQ(starts, QStringList{folder});
  EXPECT_TRUE(asked.isEmpty());
}

TEST_F(SaveFolderPickerTest, UnusableStartFoldersOpenAtTheDefaultWithoutAsking) {
  const QString file = temp.writeFile(QStringLiteral("a-file"), "x");
  // A symbolic link whose target was never created. It must lead to the default folder, and the
  // checks at the end confirm that the link is kept and its target is not created through it.
  const QString dangling = temp.filePath(QStringLiteral("dangling"));
  ASSERT_TRUE(QFile::link(temp.filePath(QStringLiteral("gone")), dangling));
  // A single name of 4000 characters, far beyond the 255 bytes that common file systems allow, so
  // the system refuses the path itself.
  const QString tooLong = QStringLiteral("/") + QString(4000, QLatin1Char('a'));
  for (const QString& start : {QStringLiteral("~/x"), QStringLiteral("relative/folder"), QString(), QStringLiteral("   "),
                               file, dangling, tooLong}) {
    SCOPED_TRACE(start.left(60).toStdString());
    // Only starts is cleared in each round. The questions and the preparation failures add up over
    // all seven start values, which is why one failure is expected after the loop.
    starts.clear();
    EXPECT_EQ(choose(start).dataOrNull(), defaultFolder);
    EXPECT_EQ(starts, QStringList{defaultFolder});
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(QFileInfo(defaultFolder).isDir());
  }
  // Only the name that the file system refused was reported; the others are ordinary.
  ASSERT_EQ(prepareFailures.size(), 1);
  EXPECT_TRUE(QFileInfo(dangling).isSymLink());
  EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("gone"))));
}

TEST_F(SaveFolderPickerTest, MissingFolderAsksOnceAndRecreateBuildsItWithItsParents) {
  // Neither the folder nor its two parents exist, so recreating it has to build the whole chain.
  const QString deleted = temp.filePath(QStringLiteral("deep/er/Movies"));
  EXPECT_EQ(choose(deleted).dataOrNull(), deleted);
  EXPECT_EQ(asked, QStringList{deleted});
  EXPECT_TRUE(QFileInfo(deleted).isDir());
  EXPECT_EQ(starts, QStringList{deleted});
}

TEST_F(SaveFolderPickerTest, ChooserMissingPathIsRetriedOnceWithoutAskingAgain) {
  const QString deleted = temp.filePath(QStringLiteral("Shows"));
  pickOutcomes.push_back(Result<QString>::failure(missingPathFailure()));
  // The folder vanishes again before the chooser opens; the second preparation recreates it
  // without asking again.
  onPick = [&](const QString& start) {
    // Removes the folder during the first opening only. Doing so again would undo the second
    // preparation and make the check for the folder fail.
    if (starts.size() == 1) QDir(start).removeRecursively();
  };
  EXPECT_EQ(choose(deleted).dataOrNull(), deleted);
  EXPECT_TRUE(QFileInfo(deleted).isDir());
  EXPECT_EQ(starts, (QStringList{deleted, deleted}));
  EXPECT_EQ(asked, QStringList{deleted});
}

TEST_F(SaveFolderPickerTest, ChooserFailingTwiceReachesTheCaller) {
  // One failure for each of the two openings. The second one is returned to the caller, and there
  // is no third attempt.
  pickOutcomes.push_back(Result<QString>::failure(missingPathFailure()));
  pickOutcomes.push_back(Result<QString>::failure(missingPathFailure()));
  const Result<QString> result = choose(defaultFolder);
  ASSERT_TRUE(result.isFailure());
  EXPECT_EQ(starts.size(), 2);
}

TEST_F(SaveFolderPickerTest, OtherChooserFailuresAreNotRetried) {
  // A permission failure does not mean a missing path, so preparing the folder again could not
  // help and the chooser opens just once.
  pickOutcomes.push_back(Result<QString>::failure(core::AppException::permission(QStringLiteral("denied"))));
  EXPECT_TRUE(choose(defaultFolder).isFailure());
  EXPECT_EQ(starts.size(), 1);
}

TEST_F(SaveFolderPickerTest, AnswersOfTheQuestion) {
  const QString deleted = temp.filePath(QStringLiteral("Old/Folder"));
  // Cancelling and closing the question without an answer are treated alike. The result is a
  // success with an empty path, meaning nothing was chosen, so callers must check for that and not
  // only for failure.
  for (const std::optional<MissingSaveFolderChoice> given :
       {std::optional<MissingSaveFolderChoice>(MissingSaveFolderChoice::cancel), std::optional<MissingSaveFolderChoice>()}) {
    answer = given;
    starts.clear();
    const Result<QString> result = choose(deleted);
    EXPECT_TRUE(result.isSuccess());
    EXPECT_EQ(result.dataOrNull(), QString());
    EXPECT_TRUE(starts.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(deleted));
    // Not even the default folder may be created after a cancel. The useDefault case therefore has
    // to come after the loop, because it does create that folder.
    EXPECT_FALSE(QFileInfo::exists(defaultFolder));
  }
  answer = MissingSaveFolderChoice::useDefault;
  EXPECT_EQ(choose(deleted).dataOrNull(), defaultFolder);
  EXPECT_TRUE(QFileInfo(defaultFolder).isDir());
  EXPECT_FALSE(QFileInfo::exists(deleted));
}

TEST_F(SaveFolderPickerTest, MissingDefaultFolderIsCreatedWithoutAsking) {
  // The default folder is missing here too, but unlike any other missing folder it is created
  // without a question.
  const Result<QString> result = choose(defaultFolder);
  EXPECT_EQ(result.dataOrNull(), defaultFolder) << result.toString().toStdString();
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_TRUE(QFileInfo(defaultFolder).isDir());
}

TEST_F(SaveFolderPickerTest, DefaultPathThatIsAFileFails) {
  // Replaces the default folder's path with a regular file before choose reads it. The unusable
  // start "~/x" then sends the picker to a default it cannot open or create.
  defaultFolder = temp.writeFile(QStringLiteral("Downloads"), "not a folder");
  const Result<QString> result = choose(QStringLiteral("~/x"));
  ASSERT_TRUE(result.isFailure());
  const auto* error = dynamic_cast<const core::FileSystemException*>(result.exceptionOrNull().get());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message(), QStringLiteral("The default folder path is not a directory"));
  EXPECT_EQ(error->path(), defaultFolder);
  // The failure is found while preparing, before the chooser has been opened.
  EXPECT_TRUE(starts.isEmpty());
}

TEST_F(SaveFolderPickerTest, UncreatableFolderIsReportedAndTheDefaultOpens) {
  const QString blocker = temp.writeFile(QStringLiteral("blocker"), "x");
  // A path below a regular file can never become a folder, so creating it is bound to fail even
  // though the user agreed to it.
  const QString underFile = blocker + QStringLiteral("/child");
  // ENOTDIR reads as "not found", so the user is asked; creating it then fails.
  EXPECT_EQ(choose(underFile).dataOrNull(), defaultFolder);
  EXPECT_EQ(asked, QStringList{underFile});
  // The failure is passed to the handler once, and the picker then goes on with the default folder
  // instead of returning an error.
  EXPECT_EQ(prepareFailures.size(), 1);
  EXPECT_EQ(starts, QStringList{defaultFolder});
}

TEST_F(SaveFolderPickerTest, ViewGoneWhileAskingCreatesNothing) {
  const QString deleted = temp.filePath(QStringLiteral("Later"));
  SaveFolderPicker::Operations ops;
  ops.resolveDefaultFolder = [this]() -> QCoro::Task<Result<QString>> { co_return Result<QString>::success(defaultFolder); };
  ops.pickFolder = [this](QString start) -> QCoro::Task<Result<QString>> {
    starts.push_back(start);
    co_return Result<QString>::success(start);
  };
  ops.confirmMissingFolder = [this](QString) -> QCoro::Task<std::optional<MissingSaveFolderChoice>> {
    // The view disappears while the question is open, yet the answer is still to recreate. The
    // picker has to check isActive again after the wait, otherwise it would create a folder and
    // open a chooser for a view that is gone.
    active = false;
    co_return MissingSaveFolderChoice::recreate;
  };
  ops.isActive = [this] { return active; };
  const Result<QString> result = app::testing::awaitTask(SaveFolderPicker(std::move(ops)).choose(deleted));
  EXPECT_EQ(result.dataOrNull(), QString());
  EXPECT_FALSE(QFileInfo::exists(deleted));
  EXPECT_TRUE(starts.isEmpty());
}

TEST(SaveFolderPickerOpenAtExisting, DropsMissingStartFoldersAndRetriesOnce) {
  app::testing::TempDir temp;
  QStringList starts;
  std::deque<Result<QString>> outcomes;
  // Records the start and answers with the queued outcomes in order. Once they are used up it
  // returns a fixed path that differs from every start, so the result cannot be mistaken for the
  // start folder.
  const auto pick = [&](QString start) -> QCoro::Task<Result<QString>> {
    starts.push_back(start);
    if (outcomes.empty()) co_return Result<QString>::success(QStringLiteral("/chosen"));
    Result<QString> next = outcomes.front();
    outcomes.pop_front();
    co_return next;
  };
  for (const QString& start : {QStringLiteral("  "), temp.filePath(QStringLiteral("missing"))}) {
    starts.clear();
    EXPECT_EQ(app::testing::awaitTask(SaveFolderPicker::openAtExistingFolder(start, pick)).dataOrNull(),
              QStringLiteral("/chosen"));
    // A blank or missing start is passed on as an empty string and the folder is not created,
    // unlike in choose.
    EXPECT_EQ(starts, QStringList{QString()});
  }
  starts.clear();
  // The folder exists, so it is tried first. After the missing-path failure the second opening
  // drops the start instead of repeating it.
  outcomes.push_back(Result<QString>::failure(missingPathFailure()));
  EXPECT_EQ(app::testing::awaitTask(SaveFolderPicker::openAtExistingFolder(temp.path(), pick)).dataOrNull(),
            QStringLiteral("/chosen"));
  EXPECT_EQ(starts, (QStringList{temp.path(), QString()}));
}

TEST(SaveFolderPickerMissingPath, WhichFailuresMeanAMissingPath) {
  using core::FileSystemException;
  using core::OsError;
  // The system error is optional, so the case of a file system exception without one can be built
  // as well; it does not count as a missing path.
  const auto fs = [](std::optional<OsError> os) {
    return std::make_shared<const FileSystemException>(QStringLiteral("x"), QStringLiteral("/p"), os);
  };
  const auto plain = [](const char* text) { return std::make_shared<const core::PlainException>(QString::fromUtf8(text)); };
  EXPECT_TRUE(SaveFolderPicker::isMissingPathError(fs(OsError::fromErrno(ENOENT))));
  EXPECT_TRUE(SaveFolderPicker::isMissingPathError(fs(OsError::fromErrno(ENOTDIR))));
  EXPECT_FALSE(SaveFolderPicker::isMissingPathError(fs(OsError::fromErrno(EACCES))));
  EXPECT_FALSE(SaveFolderPicker::isMissingPathError(fs(std::nullopt)));
  // For plain exceptions the code is searched for in the message text, whatever its case. It may
  // be followed by a full stop, but not by another digit: "0x800700031" only begins like a known
  // code and must not match.
  EXPECT_TRUE(SaveFolderPicker::isMissingPathError(plain("picker failed: 0X80070003")));
  EXPECT_TRUE(SaveFolderPicker::isMissingPathError(plain("HRESULT 0x80070002.")));
  EXPECT_FALSE(SaveFolderPicker::isMissingPathError(plain("code 0x800700031")));
  EXPECT_FALSE(SaveFolderPicker::isMissingPathError(plain("unrelated")));
  // A null exception is accepted and simply gives false.
  EXPECT_FALSE(SaveFolderPicker::isMissingPathError(nullptr));
}

}  // namespace
}  // namespace app::home
