// The save-location check against the real file system (a folder, a file, a FIFO, links) and
// against a stand-in probe that answers when told, which plays a mount that hangs and answers that
// arrive out of order; and the control in a window: warning, tooltip, and the edit it runs.

#include "features/home/header/save_location_action.h"

#include "features/home/ui/preset_chip_fixture.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sys/stat.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;

// Blocks each probe until the test answers for its folder, as stat() on a hung mount would.
class GatedFolderProbe {
 public:
  // The state lives on the heap because the closures from function() share it. A probe thread can
  // still be inside its wait while this object is being destroyed.
  GatedFolderProbe() : state_(std::make_shared<State>()) {}
  // Lets every probe still waiting go, so no thread outlives the test blocked.
  ~GatedFolderProbe() {
    // Sets the flag and notifies but joins nothing. A waiter wakes after the lock is released and
    // finishes on its own reference to the state.
    const std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->wake.notify_all();
  }

  // The closure captures the shared state rather than `this`, so it stays valid however long the
  // check or its threads keep it.
  std::function<bool(const QString&)> function() const {
    return [state = state_](const QString& folder) {
      std::unique_lock lock(state->mutex);
      // Recorded before the wait, so a test that sees calls(folder) == 1 knows the question has
      // been asked, even though its answer is still out.
      state->calls.push_back(folder);
      // The wait gives up the mutex while it sleeps, so probes for other folders can enter and
      // block side by side, and answer() and calls() stay usable.
      state->wake.wait(lock, [&] { return state->released || state->answers.contains(folder); });
      // A probe let go by the destructor has no entry in the table and reports its folder as
      // absent.
      return state->answers.value(folder, false);
    };
  }
  // The answer stays in the table. Given before the question, it makes the later probe return
  // without blocking; given again for the same folder, it replaces the earlier one.
  void answer(const QString& folder, bool present) {
    const std::lock_guard lock(state_->mutex);
    state_->answers.insert(folder, present);
    // Everyone is woken because the waiters share one condition variable but wait for different
    // folders. Those whose folder has no answer yet go back to sleep.
    state_->wake.notify_all();
  }
  int calls(const QString& folder) const {
    const std::lock_guard lock(state_->mutex);
    return static_cast<int>(std::count(state_->calls.begin(), state_->calls.end(), folder));
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    QHash<QString, bool> answers;
    std::vector<QString> calls;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

// The options keep a closure, not the reference to `probe`. The recheck interval stays at its
// default, and tests that need a tick call recheck() themselves.
SaveLocationCheck::Options gatedOptions(const GatedFolderProbe& probe) {
  SaveLocationCheck::Options options;
  options.folderExists = probe.function();
  return options;
}

TEST(SaveFolderExists, AnswersForWhatIsAtThePath) {
  app::testing::TempDir temp;
  const QString folder = temp.filePath(QStringLiteral("Films"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = temp.filePath(QStringLiteral("note.txt"));
  QFile touch(file);
  ASSERT_TRUE(touch.open(QIODevice::WriteOnly));
  touch.close();
  const QString fifo = temp.filePath(QStringLiteral("pipe"));
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  const QString linkToFolder = temp.filePath(QStringLiteral("to-films"));
  ASSERT_TRUE(QFile::link(folder, linkToFolder));
  const QString dangling = temp.filePath(QStringLiteral("to-nothing"));
  // A symbolic link can be made to a target that doesn't exist. "gone" is never created, so this
  // link leads nowhere.
  ASSERT_TRUE(QFile::link(temp.filePath(QStringLiteral("gone")), dangling));

  // Spaces around the path and a slash at its end must not change the answer, and a link counts as
  // what it leads to. The expectation for "~" is worked out at run time because the account
  // running the test may have no home folder.
  const std::vector<std::pair<QString, bool>> cases{
      {folder, true},
      {folder + QLatin1Char('/'), true},
      {QStringLiteral("  ") + folder + QStringLiteral("  "), true},
      {file, false},
      // Only looked at, never opened: a FIFO with no writer would block an open.
      {fifo, false},
      {linkToFolder, true},
      {dangling, false},
      {temp.filePath(QStringLiteral("missing")), false},
      {QStringLiteral("~"), QFileInfo(QDir::homePath()).isDir()},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(saveFolderExists(path), expected) << path.toStdString();
}

TEST(SaveLocationCheck, BlankTextCountsAsPresentWithoutAsking) {
  GatedFolderProbe probe;
  SaveLocationCheck check(gatedOptions(probe));
  // Covers both a null string and one of blanks only.
  for (const QString& text : {QString(), QStringLiteral("   ")}) {
    check.schedule(text);
    EXPECT_FALSE(check.missing());
    EXPECT_FALSE(check.recheckRunning());
    EXPECT_EQ(probe.calls(text), 0);
  }
}

TEST(SaveLocationCheck, MissingFolderIsRecheckedUntilItExists) {
  app::testing::TempDir temp;
  const QString folder = temp.filePath(QStringLiteral("Later"));
  SaveLocationCheck check;
  QList<bool> seen;
  // Collects each signal, so the comparison at the end also proves that the recheck that found the
  // folder still missing announced nothing.
  QObject::connect(&check, &SaveLocationCheck::missingChanged, [&](bool missing) { seen << missing; });
  check.schedule(folder);
  ASSERT_TRUE(app::testing::runUntil([&] { return check.missing(); }, 10s));
  EXPECT_TRUE(check.recheckRunning());

  // Still missing at the next tick: nothing changes, the timer keeps going.
  check.recheck();
  // Waits on probing() because missing() is already true here: waiting for that would return at
  // once, before the recheck had its answer.
  ASSERT_TRUE(app::testing::runUntil([&] { return !check.probing(folder); }, 10s));
  EXPECT_TRUE(check.missing());
  EXPECT_TRUE(check.recheckRunning());

  ASSERT_TRUE(QDir().mkpath(folder));
  check.recheck();
  ASSERT_TRUE(app::testing::runUntil([&] { return !check.missing(); }, 10s));
  EXPECT_FALSE(check.recheckRunning());
  EXPECT_EQ(seen, (QList<bool>{true, false}));

  // The same text again asks nothing.
  check.schedule(folder);
  // Read straight after schedule(), before the event loop runs, so a question started by the
  // repeated text would still show as outstanding.
  EXPECT_FALSE(check.probing(folder));
}

// The ticks are an hour apart here: only the watch on the disk can notice the changes.
TEST(SaveLocationCheck, FollowsAChosenFolderAppearingAndGoingOnDisk) {
  app::testing::TempDir temp;
  const QString parent = temp.filePath(QStringLiteral("Media"));
  const QString folder = parent + QStringLiteral("/Films");
  const QString aside = temp.filePath(QStringLiteral("Aside"));
  SaveLocationCheck::Options options;
  options.recheckInterval = 1h;
  options.isDefaultFolder = [](const QString&) { return false; };
  SaveLocationCheck check(options);
  check.schedule(folder);
  ASSERT_TRUE(app::testing::runUntil([&] { return check.missing() && !check.probing(folder); }, 10s));
  // Neither Media nor Films exists yet, so the watch sits on the nearest ancestor that does, the
  // temp folder.
  EXPECT_EQ(check.watchedFolder(), temp.path());
  EXPECT_FALSE(QFileInfo::exists(folder));

  // One change on the disk and the state the check must reach after it: whether the folder is
  // missing, and which folder is then watched.
  struct Step {
    const char* what;
    std::function<bool()> change;
    bool missing;
    QString watched;
  };
  // The order matters, as each step starts from the disk the one before left. While Media exists
  // the watch stays on it, not on Films, since Films coming, going or being renamed is a change in
  // Media's listing. When Media goes too, the watch climbs back to the temp folder.
  const std::vector<Step> steps{
      {"the parent appears", [&] { return QDir().mkdir(parent); }, true, parent},
      {"the folder appears", [&] { return QDir().mkdir(folder); }, false, parent},
      {"the folder is renamed away", [&] { return QDir().rename(folder, aside); }, true, parent},
      {"a folder is renamed into place", [&] { return QDir().rename(aside, folder); }, false, parent},
      {"the parent goes with the folder", [&] { return QDir(parent).removeRecursively(); }, true, temp.path()},
      {"both come back at once", [&] { return QDir().mkpath(folder); }, false, parent},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.change());
    // All three are awaited together because a single one may not move. When the parent appears,
    // missing() stays true and the watched folder is what changes; when Films is renamed away, the
    // watched folder stays and missing() changes.
    ASSERT_TRUE(app::testing::runUntil(
        [&] { return check.missing() == step.missing && check.watchedFolder() == step.watched && !check.probing(folder); },
        10s));
  }

  // Files written inside the folder are no change of the folder.
  const QString partFile = folder + QStringLiteral("/clip.part");
  QFile part(partFile);
  ASSERT_TRUE(part.open(QIODevice::WriteOnly));
  part.write("x");
  part.close();
  // Something that must not happen can't be awaited, so the event loop gets a fixed time in which
  // a wrong reaction could show.
  app::testing::runFor(400ms);
  EXPECT_FALSE(check.missing());

  check.dispose();
  EXPECT_TRUE(check.watchedFolder().isEmpty());
}

TEST(SaveLocationCheck, LateAnswerForAnOlderFolderIsDropped) {
  const QString older = QStringLiteral("/mnt/older");
  const QString newer = QStringLiteral("/mnt/newer");
  for (const bool olderAnswersFirst : {false, true}) {
    SCOPED_TRACE(olderAnswersFirst ? "older answers first" : "newer answers first");
    GatedFolderProbe probe;
    SaveLocationCheck check(gatedOptions(probe));
    check.schedule(older);
    check.schedule(newer);
    // Both questions must be out before either is answered; otherwise the test would not control
    // the order in which the answers arrive.
    ASSERT_TRUE(app::testing::runUntil([&] { return probe.calls(older) == 1 && probe.calls(newer) == 1; }, 10s));
    if (olderAnswersFirst) {
      probe.answer(older, false);
      ASSERT_TRUE(app::testing::runUntil([&] { return !check.probing(older); }, 10s));
      // The older folder was just reported absent while the newer one is still unanswered. A check
      // that took any answer as its own would warn here.
      EXPECT_FALSE(check.missing());
      probe.answer(newer, true);
    } else {
      probe.answer(newer, true);
      ASSERT_TRUE(app::testing::runUntil([&] { return !check.probing(newer); }, 10s));
      // Here the "absent" comes last, after the newer folder was found, so it would overwrite the
      // right result if it were not matched to its folder.
      probe.answer(older, false);
    }
    ASSERT_TRUE(app::testing::runUntil([&] { return !check.probing(older) && !check.probing(newer); }, 10s));
    EXPECT_FALSE(check.missing());
    EXPECT_FALSE(check.recheckRunning());
    EXPECT_EQ(check.probedFolder(), newer);
  }
}

TEST(SaveLocationCheck, FolderThatNeverAnswersCountsAsMissingWithoutPilingUpProbes) {
  const QString hung = QStringLiteral("/mnt/hung/Downloads");
  const QString local = QStringLiteral("/home/someone/Downloads");
  GatedFolderProbe probe;
  // Answered in advance, so the probe for this folder never blocks.
  probe.answer(local, true);
  SaveLocationCheck check(gatedOptions(probe));
  check.schedule(hung);
  ASSERT_TRUE(app::testing::runUntil([&] { return probe.calls(hung) == 1; }, 10s));
  // The event loop runs on while the answer is outstanding; the tick is armed for it.
  app::testing::runFor(30ms);
  EXPECT_TRUE(check.probing(hung));
  EXPECT_FALSE(check.missing());
  EXPECT_TRUE(check.recheckRunning());

  // A whole tick without an answer: missing. Further ticks do not ask again.
  check.recheck();
  // No event loop runs between the tick and this line: recheck() itself has to turn the unanswered
  // question into a missing folder.
  EXPECT_TRUE(check.missing());
  check.recheck();
  check.recheck();
  app::testing::runFor(30ms);
  // Three ticks have passed by now and the probe was still asked once. Asking on each tick would
  // leave one more blocked thread every time.
  EXPECT_EQ(probe.calls(hung), 1);
  EXPECT_TRUE(check.recheckRunning());

  // Another folder is still checked while the hung one holds its thread.
  check.schedule(local);
  ASSERT_TRUE(app::testing::runUntil([&] { return !check.missing(); }, 10s));
  EXPECT_FALSE(check.recheckRunning());

  // Back to the hung folder: its first question is still out, so none is added, and its late
  // answer counts once it comes.
  check.schedule(hung);
  EXPECT_EQ(probe.calls(hung), 1);
  probe.answer(hung, true);
  ASSERT_TRUE(app::testing::runUntil([&] { return !check.probing(hung); }, 10s));
  EXPECT_FALSE(check.missing());
  EXPECT_FALSE(check.recheckRunning());
}

TEST(SaveLocationCheck, DisposeStopsTheTimerAndDropsAnswers) {
  GatedFolderProbe probe;
  SaveLocationCheck check(gatedOptions(probe));
  check.schedule(QStringLiteral("/mnt/a"));
  ASSERT_TRUE(app::testing::runUntil([&] { return probe.calls(QStringLiteral("/mnt/a")) == 1; }, 10s));
  // Disposed while the question is still out, so the "absent" given below arrives at a check that
  // has already stopped.
  check.dispose();
  EXPECT_FALSE(check.recheckRunning());
  probe.answer(QStringLiteral("/mnt/a"), false);
  // probing() still follows the question after dispose(). Waiting for it to end shows that the
  // answer came in and was dropped, not that it was still on its way.
  ASSERT_TRUE(app::testing::runUntil([&] { return !check.probing(QStringLiteral("/mnt/a")); }, 10s));
  EXPECT_FALSE(check.missing());
  EXPECT_FALSE(check.recheckRunning());
}

// ---- the control -------------------------------------------------------------------------------

class SaveLocationActionTest : public ::testing::Test, public testing::PresetChipFixture {};

// A fresh home per case: HOME and the XDG config folder point into it.
class FreshHome {
 public:
  // `home` is declared before the saved values, so the temp folder is created while the old
  // environment still holds. The variables are changed for the whole process, which is why the
  // destructor must put them back.
  FreshHome() : oldHome_(qgetenv("HOME")), oldConfig_(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toLocal8Bit());
  }
  ~FreshHome() {
    qputenv("HOME", oldHome_);
    // qgetenv() gives a null array for a variable that was not set, as opposed to an empty one.
    // Such a variable is removed again instead of being left behind empty.
    if (oldConfig_.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", oldConfig_);
    }
  }
  // A copy would restore the environment a second time, possibly while another home is in use.
  FreshHome(const FreshHome&) = delete;
  FreshHome& operator=(const FreshHome&) = delete;

  app::testing::TempDir home;

 private:
  QByteArray oldHome_;
  QByteArray oldConfig_;
};

TEST_F(SaveLocationActionTest, MakesTheDefaultFolderOnAFreshHomeAndWarnsOnlyForOthers) {
  struct Case {
    const char* what;
    core::Brand brand;
    // Content for .config/user-dirs.dirs; when empty, no such file is written.
    QByteArray userDirs;
    // What is typed into the field; when empty, the absolute path of `folder` is used.
    QString text;
    // Relative to the home folder.
    QString folder;
    bool warns;
  };
  // What counts as the default depends on the brand and the XDG file: Downloads for tarnu,
  // Downloads/Brantiko for brantiko, and the folder XDG names if there is one. So the same
  // Downloads is made in the first case but warned about once XDG names Fetched.
  const std::vector<Case> cases{
      {"the Downloads folder", core::Brand::tarnu, {}, {}, QStringLiteral("Downloads"), false},
      {"the placeholder", core::Brand::tarnu, {}, QStringLiteral("~/Downloads"), QStringLiteral("Downloads"), false},
      {"the XDG download folder", core::Brand::tarnu, "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n", {},
       QStringLiteral("T\u00e9l\u00e9chargements"), false},
      {"the brand's folder", core::Brand::brantiko, {}, {}, QStringLiteral("Downloads/Brantiko"), false},
      {"a chosen folder", core::Brand::tarnu, {}, {}, QStringLiteral("Films"), true},
      {"another brand's folder", core::Brand::tarnu, {}, {}, QStringLiteral("Downloads/Brantiko"), true},
      {"Downloads when XDG names another", core::Brand::tarnu, "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", {},
       QStringLiteral("Downloads"), true},
      {"a default that cannot be made", core::Brand::tarnu, "XDG_DOWNLOAD_DIR=\"$HOME/note/Downloads\"\n", {},
       QStringLiteral("note/Downloads"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FreshHome fresh;
    // A plain file named "note" makes "note/Downloads" impossible to create, which the last case
    // relies on.
    fresh.home.writeFile(QStringLiteral("note"), "not a folder");
    if (!c.userDirs.isEmpty()) fresh.home.writeFile(QStringLiteral(".config/user-dirs.dirs"), c.userDirs);
    const QString folder = fresh.home.filePath(c.folder);
    const QString text = c.text.isEmpty() ? folder : c.text;
    SaveLocationCheck::Options options;
    options.recheckInterval = 1h;
    SaveLocationAction action(services(c.brand), nullptr, options);
    QList<bool> seen;
    // Connected before the first check, so even a brief warning would be recorded.
    QObject::connect(action.check(), &SaveLocationCheck::missingChanged, [&](bool missing) { seen << missing; });
    action.checkFolder(text);
    // Questions are looked up by the text as given, so for the placeholder this asks about
    // "~/Downloads" and not the resolved path.
    ASSERT_TRUE(app::testing::runUntil([&] { return !action.check()->probing(text); }, 10s));
    EXPECT_EQ(action.folderMissing(), c.warns);
    // The two outcomes exclude each other: a folder that is warned about must not have been
    // created, and one that was created gives no warning.
    EXPECT_EQ(QFileInfo(folder).isDir(), !c.warns);
    // The warning never shows for a moment before the folder is made.
    EXPECT_EQ(seen, c.warns ? QList<bool>{true} : QList<bool>{});
  }
}

TEST_F(SaveLocationActionTest, DefaultFolderRemovedLaterIsMadeAgain) {
  FreshHome fresh;
  const QString folder = fresh.home.filePath(QStringLiteral("Downloads"));
  SaveLocationCheck::Options options;
  // With ticks an hour apart, the folder's return can't be owed to the timer within the 10 s
  // allowed below.
  options.recheckInterval = 1h;
  SaveLocationAction action(services(), nullptr, options);
  action.checkFolder(folder);
  ASSERT_TRUE(app::testing::runUntil([&] { return QFileInfo(folder).isDir() && !action.check()->probing(folder); }, 10s));
  ASSERT_TRUE(QDir(folder).removeRecursively());
  // The same condition as before the removal, but removeRecursively() has already deleted the
  // folder, so it holds again only once the folder has been made anew.
  ASSERT_TRUE(app::testing::runUntil([&] { return QFileInfo(folder).isDir() && !action.check()->probing(folder); }, 10s));
  EXPECT_FALSE(action.folderMissing());
}

TEST_F(SaveLocationActionTest, WarnsWhileTheFolderIsMissingAndEditsThePreset) {
  QWidget window;
  window.resize(320, 80);
  // The window owns the control and deletes it when it goes out of scope.
  auto* action = new SaveLocationAction(services(), &window);
  action->setGeometry(20, 20, 176, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const QString folder = temp.filePath(QStringLiteral("Gone"));
  action->setLabel(QStringLiteral("Gone"));
  action->checkFolder(folder);
  ASSERT_TRUE(app::testing::runUntil([&] { return action->folderMissing(); }, 10s));
  EXPECT_EQ(action->toolTip(), QStringLiteral("This folder doesn't exist. Choose another folder or create it again."));
  ASSERT_TRUE(QDir().mkpath(folder));
  // Asks at once instead of leaving the test to wait for the next tick.
  action->check()->recheck();
  ASSERT_TRUE(app::testing::runUntil([&] { return !action->folderMissing(); }, 10s));
  EXPECT_EQ(action->toolTip(), QStringLiteral("Save location"));

  // Activation runs the preset's save-location edit: the chosen folder becomes the preset's.
  const QString chosen = temp.filePath(QStringLiteral("Chosen"));
  ASSERT_TRUE(QDir().mkpath(chosen));
  // The answer is queued before the key press because the edit takes it from the chooser while it
  // runs.
  chooser->answers.push_back(core::Result<QString>::success(chosen));
  action->setFocus(Qt::TabFocusReason);
  QTest::keyClick(action, Qt::Key_Space);
  ASSERT_TRUE(app::testing::runUntil([&] { return working().saveLocation == chosen; }, 10s));
  // One key press must open the chooser exactly once.
  EXPECT_EQ(chooser->starts.size(), 1);
}

}  // namespace
}  // namespace app::home
