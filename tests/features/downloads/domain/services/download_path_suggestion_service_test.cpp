/*
 * Checks where downloads are placed: the brand and media folder names, and the creation of the
 * final directory on disk. The naming calls touch no files and are compared directly;
 * resolveAndCreate runs in a temporary directory, with HOME redirected there so that "~" cannot
 * reach the real home. Each creation case looks at both the returned result and what is on disk
 * afterwards.
 */
#include "features/downloads/public/domain/services/download_path_suggestion_service.h"

#include "core/config/brand_config.h"
#include "core/errors/app_exception.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::downloads {
namespace {

using testing::awaitTask;

// The platform name prefixes the video and music folders here. An unknown platform leaves the bare
// media word, and subtitles get no prefix even for a known platform.
TEST(DownloadPathSuggestionServiceTest, BrandFoldersAndSubfolders) {
  EXPECT_EQ(DownloadPathSuggestionService::brandFolder(core::BrandConfig::resolve(core::Brand::tarnu)),
            QStringLiteral("Tarnu App Downloader"));
  EXPECT_EQ(DownloadPathSuggestionService::brandFolder(core::BrandConfig::resolve(core::Brand::dorvick)),
            QStringLiteral("DORVK App Downloader"));
  EXPECT_EQ(DownloadPathSuggestionService::brandFolder(core::BrandConfig::resolve(core::Brand::brantiko)),
            QStringLiteral("Brantiko App Downloader"));
  EXPECT_EQ(DownloadPathSuggestionService::brandFolder(core::BrandConfig::resolve(core::Brand::pelmor)),
            QStringLiteral("Pelmor App Downloader"));
  const DownloadPathSuggestionService service;
  EXPECT_EQ(service.suggestSubdirectory(core::VideoPlatform::tiktok, MediaType::video), QStringLiteral("TikTok Videos"));
  EXPECT_EQ(service.suggestSubdirectory(core::VideoPlatform::youtube, MediaType::audio), QStringLiteral("YouTube Music"));
  EXPECT_EQ(service.suggestSubdirectory(core::VideoPlatform::unknown, MediaType::image), QStringLiteral("Images"));
  EXPECT_EQ(service.suggestSubdirectory(core::VideoPlatform::reddit, MediaType::subtitle), QStringLiteral("Subtitles"));
}

class DownloadPathCreationTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // HOME belongs to the whole process, so the old value is kept for TearDown; otherwise later
    // tests would resolve "~" into this temporary directory.
    home_ = qgetenv("HOME");
    qputenv("HOME", tempDir().filePath(QStringLiteral("home")).toUtf8());
  }
  void TearDown() override { qputenv("HOME", home_); }

  QByteArray home_;
  DownloadPathSuggestionService service_;
};

TEST_F(DownloadPathCreationTest, CreatesTheFolderUnderTheHomeOrRefusesWithItsReason) {
  const core::BrandConfig& tarnu = core::BrandConfig::resolve(core::Brand::tarnu);
  // With the flag set and a brand given, the path is base, brand folder, subfolder. The "home"
  // directory does not exist yet, so missing parents have to be created as well.
  const core::Result<QString> made =
      awaitTask(service_.resolveAndCreate(QStringLiteral("~/Downloads"), QStringLiteral("TikTok Videos"), true, &tarnu));
  ASSERT_TRUE(made.isSuccess());
  EXPECT_EQ(made.dataOrThrow(), tempDir().filePath(QStringLiteral("home/Downloads/Tarnu App Downloader/TikTok Videos")));
  EXPECT_TRUE(QFileInfo(made.dataOrThrow()).isDir());

  // With the flag off the base is used as it stands, and the subfolder argument is ignored.
  const QString plain = tempDir().filePath(QStringLiteral("plain/a"));
  EXPECT_EQ(awaitTask(service_.resolveAndCreate(plain, QStringLiteral("Videos"), false)).dataOrThrow(), plain);
  EXPECT_TRUE(QFileInfo(plain).isDir());
  EXPECT_FALSE(QFileInfo::exists(plain + QStringLiteral("/Videos")));

  // A subfolder cannot climb out of the base.
  const core::Result<QString> climbing =
      awaitTask(service_.resolveAndCreate(plain, QStringLiteral("../../escape"), true, &tarnu));
  ASSERT_TRUE(climbing.isSuccess());
  // Joined directly to the base, plain/a/../../escape would end beside "plain". The trailing slash
  // in the prefix keeps a sibling such as plain/ab from passing.
  EXPECT_TRUE(climbing.dataOrThrow().startsWith(plain + QLatin1Char('/')));
  EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("escape"))));

  // A regular file as the base makes creation fail whatever rights the test runs with, since no
  // directory can be made beneath a file.
  const QString file = tempDir().writeFile(QStringLiteral("a-file"), "x");
  const core::Result<QString> onFile = awaitTask(service_.resolveAndCreate(file, QStringLiteral("Videos"), true, &tarnu));
  ASSERT_TRUE(onFile.isFailure());
  const auto* permission = dynamic_cast<const core::PermissionException*>(onFile.exceptionOrNull().get());
  ASSERT_NE(permission, nullptr);
  // The start and end of the message are fixed, with the full target path at the end; the cause
  // between them is left open.
  EXPECT_TRUE(permission->message().startsWith(QStringLiteral("Cannot create download folder: ")));
  EXPECT_TRUE(permission->message().endsWith(QStringLiteral(" at ") + file + QStringLiteral("/Tarnu App Downloader/Videos")))
      << permission->message().toStdString();

  // Unlike "..", in a subfolder, which is contained, ".." in the base is refused outright, even
  // though x/../y would stay inside the temporary directory.
  const core::Result<QString> dotted =
      awaitTask(service_.resolveAndCreate(tempDir().filePath(QStringLiteral("x/../y")), QStringLiteral("V"), false));
  EXPECT_TRUE(dotted.isFailure());
  EXPECT_FALSE(QFileInfo::exists(tempDir().filePath(QStringLiteral("y"))));
}

}  // namespace
}  // namespace app::downloads
