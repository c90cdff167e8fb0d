/*
 * Checks the functions that pick the desktop folder, the save picker's start folder and the
 * default save folder, each against a home made for the test. The fixture swaps two environment
 * variables of the whole process, so these tests must not run beside other threads that read them.
 * Each test then writes its own user-dirs.dirs into that home, or takes the home away, and calls
 * the functions directly.
 */
#include "features/home/domain/save_location_folders.h"

#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace app::home {
namespace {

// Points HOME and the XDG config folder at a fresh folder for the test's lifetime.
class SaveLocationFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldHome_ = qgetenv("HOME");
    oldConfig_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", temp.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", temp.filePath(QStringLiteral(".config")).toLocal8Bit());
  }
  void TearDown() override {
    qputenv("HOME", oldHome_);
    // A null array means the variable was unset, while an empty one means it was set to nothing.
    // Putting a null array back would leave the variable present but empty.
    if (oldConfig_.isNull()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", oldConfig_);
    }
  }

  app::testing::TempDir temp;
  QByteArray oldHome_;
  QByteArray oldConfig_;
};

TEST_F(SaveLocationFoldersTest, DesktopFollowsXdgUserDirsAndNeedsAHome) {
  // No user-dirs file exists yet, so the answer is the plain Desktop folder under the home.
  EXPECT_EQ(desktopFolder(), temp.filePath(QStringLiteral("Desktop")));
  temp.writeFile(QStringLiteral(".config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  QDir().mkpath(temp.filePath(QStringLiteral("Schreibtisch")));
  EXPECT_EQ(desktopFolder(), temp.filePath(QStringLiteral("Schreibtisch")));
  // A home that is set but empty must count as no home, just like the unset one below.
  qputenv("HOME", QByteArray());
  EXPECT_EQ(desktopFolder(), std::nullopt);
  qunsetenv("HOME");
  EXPECT_EQ(desktopFolder(), std::nullopt);
}

TEST_F(SaveLocationFoldersTest, PickerDefaultIsUnderDownloadsAndFailsWithoutAHome) {
  const core::Result<QString> tarnu = savePickerDefaultFolder(core::Brand::tarnu);
  // Stops the test on failure, since the next line dereferences dataOrNull().
  ASSERT_TRUE(tarnu.isSuccess()) << tarnu.toString().toStdString();
  EXPECT_TRUE(tarnu.dataOrNull()->startsWith(temp.path())) << tarnu.dataOrNull()->toStdString();
  qunsetenv("HOME");
  EXPECT_TRUE(savePickerDefaultFolder(core::Brand::tarnu).isFailure());
  EXPECT_FALSE(QFile::exists(QStringLiteral("/Downloads")));
}

TEST_F(SaveLocationFoldersTest, DefaultSaveFolderIsTheXdgDownloadsOrTheBrandsFolderInIt) {
  temp.writeFile(QStringLiteral(".config/user-dirs.dirs"), "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  const QString fetched = temp.filePath(QStringLiteral("Fetched"));
  // "~/Downloads" is accepted as written although the XDG folder here is Fetched, while the
  // absolute Downloads path is not. A trailing slash and outer blanks are ignored, a brand's
  // folder counts for that brand only, and "Fetched/../Films" lies outside.
  const std::vector<std::tuple<QString, core::Brand, bool>> cases{
      {QStringLiteral("~/Downloads"), core::Brand::tarnu, true},
      {fetched, core::Brand::tarnu, true},
      {fetched + QStringLiteral("/"), core::Brand::tarnu, true},
      {QStringLiteral(" ") + fetched + QStringLiteral(" "), core::Brand::tarnu, true},
      {fetched + QStringLiteral("/Brantiko"), core::Brand::brantiko, true},
      {fetched + QStringLiteral("/Brantiko"), core::Brand::tarnu, false},
      {fetched + QStringLiteral("/../Films"), core::Brand::tarnu, false},
      {temp.filePath(QStringLiteral("Downloads")), core::Brand::tarnu, false},
      {QStringLiteral("Fetched"), core::Brand::tarnu, false},
      {QString(), core::Brand::tarnu, false},
  };
  for (const auto& [folder, brand, expected] : cases) {
    EXPECT_EQ(isDefaultSaveFolder(folder, brand), expected) << folder.toStdString() << " " << brandName(brand).toStdString();
  }
  // Without a home Qt would answer folders under "/".
  qunsetenv("HOME");
  EXPECT_FALSE(isDefaultSaveFolder(QStringLiteral("~/Downloads"), core::Brand::tarnu));
  EXPECT_FALSE(isDefaultSaveFolder(QStringLiteral("/Downloads"), core::Brand::tarnu));
}

}  // namespace
}  // namespace app::home
