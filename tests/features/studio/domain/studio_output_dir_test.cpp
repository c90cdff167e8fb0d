/*
 * Checks how the studio picks, stores and shows its output folder. On a first start a
 * StudioOutputDirNotifier asks a downloads lookup, then a documents lookup, appends a folder named
 * after the brand and stores the result; later starts read the stored text and leave the lookups
 * alone. The tests replace both lookups with lambdas and share one preference store between
 * successive notifiers to imitate a restart. Folder names for display, the XDG user folder file
 * and the output name notifier are checked as well.
 */
#include "features/studio/domain/studio_output_dir.h"

#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using testing::awaitTask;
using testing::runUntil;

class StudioOutputDirTest : public ::testing::Test {
 protected:
  // Opens the store on a file in the test's own folder, so no real preferences are read or
  // changed. A failure to open throws and ends the test.
  std::shared_ptr<preferences::PreferenceStore> openStore() {
    preferences::PreferenceStore::Options options;
    options.filePath = dir_.filePath(QStringLiteral("preferences.json"));
    return awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  }
  // Makes a lookup that answers with the given path and counts its calls when a counter is passed.
  // The counter is captured by pointer, so it must outlive the notifier that holds the lookup.
  static StudioOutputDirNotifier::FolderLookup folder(QString path, int* asked = nullptr) {
    return [path, asked] {
      if (asked) ++*asked;
      return core::Result<QString>::success(path);
    };
  }
  static StudioOutputDirNotifier::FolderLookup failing() {
    return [] { return core::Result<QString>::failure(core::PlainException(QStringLiteral("no folder"))); };
  }
  // Reads the store directly, past the notifier. An empty optional means the key is missing, which
  // differs from a stored empty text.
  std::optional<QString> stored(const std::shared_ptr<preferences::PreferenceStore>& store) const {
    return store->getString(QString::fromLatin1(kStudioOutputDirKey)).dataOrThrow();
  }
  testing::TempDir dir_;
};

TEST_F(StudioOutputDirTest, FirstStartStoresTheBrandFolderInDownloadsAndTheNextReadsItBack) {
  std::shared_ptr<preferences::PreferenceStore> store = openStore();
  int asked = 0;
  {
    StudioOutputDirNotifier first(store, {folder(QStringLiteral("/home/u/Downloads"), &asked), failing(), QStringLiteral("Tarnu")});
    // The folder is looked up and stored after construction, so the test waits for the stored
    // value before it compares.
    ASSERT_TRUE(runUntil([&] { return stored(store).has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(first.value(), QStringLiteral("/home/u/Downloads/Tarnu Studio"));
  }
  EXPECT_EQ(stored(store), QStringLiteral("/home/u/Downloads/Tarnu Studio"));
  // This lookup would answer with another folder, so a second start that asked again would show up
  // both in the value and in the counter.
  StudioOutputDirNotifier second(store, {folder(QStringLiteral("/elsewhere"), &asked), failing(), QStringLiteral("Tarnu")});
  EXPECT_EQ(second.value(), QStringLiteral("/home/u/Downloads/Tarnu Studio"));
  // Both notifiers share the counter, so 1 means the first start asked once and the second not at
  // all.
  EXPECT_EQ(asked, 1);
}

TEST_F(StudioOutputDirTest, WithoutDownloadsTheDocumentsFolderHoldsIt) {
  std::shared_ptr<preferences::PreferenceStore> store = openStore();
  // The downloads lookup succeeds with an empty path here. That counts as no folder, just as a
  // failure does.
  StudioOutputDirNotifier notifier(store, {folder(QString()), folder(QStringLiteral("/home/u/Documents")), QStringLiteral("DORVK")});
  ASSERT_TRUE(runUntil([&] { return notifier.value().has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(notifier.value(), QStringLiteral("/home/u/Documents/DORVK Studio"));
}

TEST_F(StudioOutputDirTest, WithNeitherFolderNothingIsStoredAndTheNextStartTriesAgain) {
  std::shared_ptr<preferences::PreferenceStore> store = openStore();
  StudioOutputDirNotifier notifier(store, {failing(), failing(), QStringLiteral("Tarnu")});
  // Nothing signals that the notifier has given up, so the test gives it 50 ms before checking
  // that nothing happened.
  testing::runFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(notifier.value().has_value());
  // The key itself must be missing: a stored empty text would count as a choice and stop the next
  // start from asking.
  EXPECT_FALSE(store->containsKey(QString::fromLatin1(kStudioOutputDirKey)));
}

TEST_F(StudioOutputDirTest, AStoredEmptyTextIsAChoiceAndAsksNoPlatform) {
  std::shared_ptr<preferences::PreferenceStore> store = openStore();
  ASSERT_TRUE(awaitTask(store->setString(QString::fromLatin1(kStudioOutputDirKey), QString())));
  int asked = 0;
  StudioOutputDirNotifier notifier(store, {folder(QStringLiteral("/d"), &asked), failing(), QStringLiteral("Tarnu")});
  testing::runFor(std::chrono::milliseconds(20));
  // An optional compares equal to a text only when it holds a value, so this also proves that the
  // empty choice is present and not unset.
  EXPECT_EQ(notifier.value(), QString());
  EXPECT_EQ(asked, 0);
}

TEST_F(StudioOutputDirTest, TheUsersChoiceTakesTheTextAsGivenAndSurvivesARestart) {
  std::shared_ptr<preferences::PreferenceStore> store = openStore();
  // A relative path with a right-to-left override and a line break. The stored value must keep all
  // of it; only the display text is changed.
  const QString odd = QStringLiteral("relative/\u202Egnp.exe\nname");
  {
    StudioOutputDirNotifier notifier(store, {folder(QStringLiteral("/d")), failing(), QStringLiteral("Tarnu")});
    EXPECT_TRUE(awaitTask(notifier.setDir(odd)));
    EXPECT_EQ(notifier.value(), odd);
  }
  // With both lookups failing, the value can only have come from the store.
  StudioOutputDirNotifier again(store, {failing(), failing(), QStringLiteral("Tarnu")});
  EXPECT_EQ(again.value(), odd);
  // Shown on one line without the controls that would turn the rest around.
  EXPECT_EQ(displayFolderText(odd), QStringLiteral("relative/gnp.exe name"));
}

TEST(StudioOutputFolderName, TheRowNamesTheFoldersLastPathComponent) {
  // Trailing slashes are ignored, however many there are, but the root has no other component and
  // stays a slash.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("/home/u/Downloads/Tarnu Studio"), QStringLiteral("Tarnu Studio")},
      {QStringLiteral("/home/u/out/"), QStringLiteral("out")},
      {QStringLiteral("/home/u/out//"), QStringLiteral("out")},
      {QStringLiteral("/"), QStringLiteral("/")},
      {QStringLiteral("relative"), QStringLiteral("relative")},
      {QStringLiteral("/top"), QStringLiteral("top")},
  };
  for (const auto& [folder, name] : cases) EXPECT_EQ(folderNameText(folder), name) << folder.toStdString();
}

TEST_F(StudioOutputDirTest, XdgDownloadsIsReadFromTheUsersFolderFile) {
  // The variable belongs to the whole process, so its value is kept and put back at the end for
  // the tests that follow.
  const QByteArray before = qgetenv("XDG_CONFIG_HOME");
  // The lookup reads user-dirs.dirs from this folder, which lets each case supply its own file.
  qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
  struct Case {
    const char* file;
    QString expected;
  };
  const Case cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", QDir::homePath() + QStringLiteral("/Fetched")},
      {"XDG_DOWNLOAD_DIR=\"/srv/all downloads\"\n", QStringLiteral("/srv/all downloads")},
      // Pointing at the home folder turns the folder off; a relative one is not a folder.
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", QString()},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", QString()},
      {"# none configured\n", QString()},
  };
  for (const Case& c : cases) {
    dir_.writeFile(QStringLiteral("user-dirs.dirs"), QByteArray(c.file));
    EXPECT_EQ(StudioOutputDirNotifier::xdgDownloadsFolder().dataOrThrow(), c.expected) << c.file;
  }
  // With no file at all the answer is still a success with an empty path; a failure would make
  // dataOrThrow throw.
  QFile::remove(dir_.filePath(QStringLiteral("user-dirs.dirs")));
  EXPECT_EQ(StudioOutputDirNotifier::xdgDownloadsFolder().dataOrThrow(), QString());
  qputenv("XDG_CONFIG_HOME", before);
}

TEST(StudioOutputNameTest, EmitsOnlyOnChange) {
  StudioOutputNameNotifier name;
  int changes = 0;
  QObject::connect(&name, &StudioOutputNameNotifier::changed, [&] { ++changes; });
  name.set(QStringLiteral("clip"));
  name.set(QStringLiteral("clip"));
  name.set(QString());
  // The first set and the change to empty text count; the repeated clip does not.
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace app::studio
