// The save-location edit of the working preset: the real controller and preference file, a real
// host widget, the real file system, and a stand-in folder chooser.

#include "features/home/ui/preset_chip_fixture.h"
#include "features/settings/public/presets/preset_keys.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using settings::FormatPresetChanges;

class SaveLocationEditTest : public ::testing::Test, public testing::PresetChipFixture {
 protected:
  SaveLocationEditTest() {
    host.resize(400, 300);
    host.show();
    folder = temp.filePath(QStringLiteral("Movies"));
    QDir().mkpath(folder);
  }
  // The body runs before the members are destroyed, so the snack bar is dismissed while its host
  // still exists.
  ~SaveLocationEditTest() override { controls::AppSnackBar::dismiss(&host); }

  // Every call makes a new bundle, but the gate, the chooser and the controller behind it are the
  // fixture's, so consecutive or overlapping edits affect each other.
  void edit(core::Brand brand = core::Brand::tarnu) {
    app::testing::awaitTask(editActiveDownloadLocation(&host, services(brand)));
  }
  // Gives an empty text when no toast is up, so an empty result means that the flow reported
  // nothing.
  QString snack() {
    controls::SnackToast* toast = controls::AppSnackBar::current(&host);
    return toast ? toast->message() : QString();
  }
  void setLocation(std::optional<QString> location, bool vault = false) {
    FormatPresetChanges changes;
    if (location) {
      changes.saveLocation = *location;
    } else {
      changes.saveLocation = std::nullopt;
    }
    changes.saveToVault = vault;
    update(changes);
  }

  QWidget host;
  QString folder;
};

TEST_F(SaveLocationEditTest, ChosenFolderIsStoredAndVaultTurnedOff) {
  setLocation(std::nullopt, true);
  settingsState.downloadPath = defaultFolder;
  // The settings and the picker default name the same path in this test. It is created here
  // because the fixture only sets the path.
  QDir().mkpath(defaultFolder);
  chooser->answers.push_back(core::Result<QString>::success(folder));
  edit();
  EXPECT_EQ(chooser->starts, QStringList{defaultFolder});
  EXPECT_EQ(chooser->titles, QStringList{QStringLiteral("Choose a download folder")});
  EXPECT_EQ(working().saveLocation, folder);
  EXPECT_FALSE(working().saveToVault);
  // The gate must be free again however an edit ends, or every later edit would be ignored. The
  // tests for failure and for a vanished view check the same.
  EXPECT_FALSE(gate->busy);
}

TEST_F(SaveLocationEditTest, SameFolderChangesNothingUnlessSavingToTheVault) {
  setLocation(folder);
  const settings::ActivePresetState before = controller->state();
  chooser->answers.push_back(core::Result<QString>::success(folder));
  edit();
  EXPECT_EQ(controller->state(), before);

  // The folder is unchanged but the vault is on, so choosing it again is a real change: it directs
  // saving back to the folder.
  setLocation(folder, true);
  chooser->answers.push_back(core::Result<QString>::success(folder));
  edit();
  EXPECT_EQ(working().saveLocation, folder);
  EXPECT_FALSE(working().saveToVault);
}

TEST_F(SaveLocationEditTest, SecondEditWhileTheChooserIsOpenIsIgnored) {
  setLocation(folder);
  chooser->hold = true;
  const QString other = temp.filePath(QStringLiteral("Other"));
  QDir().mkpath(other);
  chooser->answers.push_back(core::Result<QString>::success(other));
  bool firstDone = false;
  // The coroutine reaches its captures through the lambda object, so the lambda is a named local
  // that lives until the task is done. A temporary would be gone after the first suspension.
  const auto runFirst = [&]() -> QCoro::Task<> {
    co_await editActiveDownloadLocation(&host, services());
    firstDone = true;
  };
  QCoro::Task<> first = runFirst();
  // Pumps the event loop until the first edit is inside the chooser. Before that point the second
  // edit would not test the overlap.
  ASSERT_TRUE(app::testing::runUntil([&] { return chooser->open == 1; }, 5s));
  EXPECT_TRUE(gate->busy);
  edit();  // the header's control while the popover's chooser is open
  // `hold` is still set, so a second edit that got as far as the chooser would have been recorded
  // as a second start and would have waited there.
  EXPECT_EQ(chooser->starts.size(), 1);
  // The held chooser polls this flag every 10 milliseconds, so the first edit goes on only once
  // the event loop runs again.
  chooser->hold = false;
  ASSERT_TRUE(app::testing::runUntil([&] { return firstDone; }, 5s));
  EXPECT_EQ(working().saveLocation, other);
  EXPECT_FALSE(gate->busy);
}

TEST_F(SaveLocationEditTest, PresetSwitchedWhileTheChooserIsOpenDropsTheChoice) {
  // Start from another active preset, so that a switch back to the default is a switch.
  ASSERT_TRUE(app::testing::awaitTask(
      store->setString(QString::fromLatin1(settings::presetkeys::activePresetId), QStringLiteral("720p_compact"))));
  // The controller takes the active preset from the store when it is built, so the id is written
  // first and the controller replaced afterwards. Bundles made later by `services()` point to the
  // new one.
  controller = std::make_unique<settings::ActivePresetController>(settings::BuiltinPresetsSeeder::canonicalBuiltins(),
                                                                   store);
  ASSERT_EQ(controller->state().activePresetId, QStringLiteral("720p_compact"));
  setLocation(folder);
  const QString other = temp.filePath(QStringLiteral("Other"));
  QDir().mkpath(other);
  chooser->answers.push_back(core::Result<QString>::success(other));
  // Another preset becomes active while the chooser is open.
  chooser->onAnswer = [this] {
    // Taking the active preset out of the list forces the controller to another one. The hook runs
    // before the chooser answers, so the flow resumes with a preset it did not start from.
    QList<settings::FormatPresetExtended> without;
    for (const auto& preset : settings::BuiltinPresetsSeeder::canonicalBuiltins()) {
      if (preset.id != controller->state().activePresetId) without << preset;
    }
    controller->onPresetListChanged(without);
  };
  const QString idBefore = controller->state().activePresetId;
  edit();
  EXPECT_NE(controller->state().activePresetId, idBefore);
  // The folder was picked for the earlier preset, so it must not end up in the one now active, and
  // no message is shown about it.
  EXPECT_NE(working().saveLocation, other);
  EXPECT_TRUE(snack().isEmpty());
}

TEST_F(SaveLocationEditTest, DeletedFolderFromTheChooserShowsThePermissionSnack) {
  setLocation(folder);
  // Only a path, never created: the chooser reports success for a folder that is not there, and
  // the stored location has to stay as it was.
  const QString gone = temp.filePath(QStringLiteral("Gone"));
  chooser->answers.push_back(core::Result<QString>::success(gone));
  edit();
  EXPECT_EQ(snack(), QStringLiteral("Permission needed: ") + gone);
  EXPECT_EQ(working().saveLocation, folder);
}

TEST_F(SaveLocationEditTest, StoredLocationThatIsAFileStartsAtTheDefaultFolder) {
  // The path exists but is no folder, so the flow does not ask about a missing folder and falls
  // back to the default as the start. The cancel then leaves the odd location stored.
  const QString file = temp.writeFile(QStringLiteral("movie.mp4"), "x");
  setLocation(file);
  edit();  // cancelled
  EXPECT_EQ(chooser->starts, QStringList{defaultFolder});
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(working().saveLocation, file);
}

TEST_F(SaveLocationEditTest, EmptyLocationShowsEmptyAndStartsAtTheDefault) {
  setLocation(QString());
  // Set to a folder other than the default, so the check shows that an empty stored text leads to
  // the picker default and not to the download path of the settings.
  settingsState.downloadPath = folder;
  edit();
  EXPECT_EQ(chooser->starts, QStringList{defaultFolder});
}

TEST_F(SaveLocationEditTest, ChooserFailingTwiceShowsTheErrorSnack) {
  const QString deleted = temp.filePath(QStringLiteral("a/b"));
  setLocation(deleted);
  const auto missing = std::make_shared<const core::FileSystemException>(
      QStringLiteral("Folder chooser failed"), deleted, core::OsError::fromErrno(ENOENT));
  // Two failures are queued because the flow opens the chooser a second time after the first
  // fails. The question about the missing folder comes once, is answered with `recreate`, and both
  // attempts start at that folder.
  chooser->answers.push_back(core::Result<QString>::failure(missing));
  chooser->answers.push_back(core::Result<QString>::failure(missing));
  edit();
  EXPECT_EQ(chooser->starts, (QStringList{deleted, deleted}));
  EXPECT_EQ(asked, QStringList{deleted});
  EXPECT_TRUE(snack().startsWith(QStringLiteral("Error: Folder chooser failed"))) << snack().toStdString();
  EXPECT_FALSE(gate->busy);
}

TEST_F(SaveLocationEditTest, WithoutHomeTheDefaultFolderFailsVisibly) {
  // The variable belongs to the whole process, so it is saved here and put back before the checks,
  // and later tests find it unchanged.
  const QByteArray home = qgetenv("HOME");
  qunsetenv("HOME");
  PresetChipServices s = services();
  s.resolvePickerDefault = nullptr;  // the brand's real default
  setLocation(QStringLiteral("~/x"));
  app::testing::awaitTask(editActiveDownloadLocation(&host, s));
  qputenv("HOME", home);
  EXPECT_TRUE(chooser->starts.isEmpty());
  EXPECT_TRUE(snack().startsWith(QStringLiteral("Error: "))) << snack().toStdString();
  // Joining an empty home with the folder name would give this path, so the check makes sure that
  // nothing was created at the root.
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/Downloads")));
}

TEST_F(SaveLocationEditTest, DorvickOpensThePlainChooserAtTheStoredFolder) {
  const QString deleted = temp.filePath(QStringLiteral("gone/away"));
  setLocation(deleted);
  // This brand skips the handling of a missing folder: no question, no recreation, and the chooser
  // gets the stored path even though it does not exist.
  edit(core::Brand::dorvick);
  EXPECT_EQ(chooser->starts, QStringList{deleted});
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_FALSE(QFileInfo::exists(deleted));
}

TEST_F(SaveLocationEditTest, ViewGoneEndsSilently) {
  // Allocated on the heap because the hook deletes it in the middle of the flow. A local widget
  // would be destroyed a second time at the end of the test.
  auto* view = new QWidget;
  view->show();
  chooser->answers.push_back(core::Result<QString>::success(folder));
  chooser->onAnswer = [view] { delete view; };
  const settings::ActivePresetState before = controller->state();
  app::testing::awaitTask(editActiveDownloadLocation(view, services()));
  // The chosen folder exists and would be stored normally, so an equal state shows that the flow
  // stopped once its view was gone.
  EXPECT_EQ(controller->state(), before);
  EXPECT_FALSE(gate->busy);
}

}  // namespace
}  // namespace app::home
