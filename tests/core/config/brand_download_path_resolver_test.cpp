/*
 * Checks which folder is offered for downloads, using real folders on disk. The resolver gets a
 * brand config and two lookups, and turns to Documents when Downloads cannot be used.
 * resolveFirstLaunchDefault creates the branded folder, while resolvePickerDefault only works out
 * its path; tarnu has no folder of its own and uses the system folder directly. Tests pass either
 * the system lookups or stubs that fail. They share the same two folders, so they must not run
 * side by side in one HOME.
 */
#include "core/config/brand_download_path_resolver.h"

#include "core/config/brand_config.h"
#include "core/files/file_system_exception.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <stdexcept>

namespace app::core {
namespace {

// Works in the private HOME of the test run: its Downloads and Documents folders are emptied
// before and after every test.
class BrandDownloadPathResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    downloads_ = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    documents_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(downloads_.startsWith(QDir::homePath()));
    ASSERT_TRUE(documents_.startsWith(QDir::homePath()));
    clean();
  }
  void TearDown() override { clean(); }

  // removeRecursively deletes the folders themselves and not only their contents, so a test starts
  // with no Downloads or Documents at all. The tests that expect nothing to be created rely on
  // this.
  void clean() {
    QDir(downloads_).removeRecursively();
    QDir(documents_).removeRecursively();
  }

  // A plain file where the branded folder should go.
  static void blockWithFile(const QString& parent, const QString& name) {
    // The parent was removed by clean() and has to be made again first. Opening for writing
    // creates an empty file, and as long as it holds the name no directory can be created there.
    ASSERT_TRUE(QDir().mkpath(parent));
    QFile file(QDir(parent).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  // Reports the error as a returned failure. A lookup that throws is a separate case, covered by a
  // lambda further down.
  static Result<QString> failingLookup() {
    return Result<QString>::failure(FileSystemException(QStringLiteral("lookup failed")));
  }

  // Serve both as the folders that clean() deletes and as the start of the paths that the tests
  // expect.
  QString downloads_;
  QString documents_;
};

// The folder carries the display name, "DORVK", not the brand word. Downloads does not exist yet
// at this point, so the resolver has to create both levels.
TEST_F(BrandDownloadPathResolverTest, DorvickCreatesItsFolderInDownloads) {
  const BrandDownloadPathResolver resolver(BrandConfig::resolve(Brand::dorvick),
                                           &BrandDownloadPathResolver::systemDownloadsFolder,
                                           &BrandDownloadPathResolver::systemDocumentsFolder);
  const Result<QString> folder = resolver.resolveFirstLaunchDefault();
  ASSERT_TRUE(folder.isSuccess()) << folder.toString().toStdString();
  EXPECT_EQ(folder.dataOrThrow(), downloads_ + QStringLiteral("/DORVK"));
  EXPECT_TRUE(QFileInfo(folder.dataOrThrow()).isDir());
  // A second run finds the folder in place.
  EXPECT_EQ(resolver.resolveFirstLaunchDefault(), folder);
}

// Here the Downloads lookup succeeds and only creating the folder fails. That must lead to
// Documents just as a failed lookup does.
TEST_F(BrandDownloadPathResolverTest, DorvickFallsBackToDocumentsWhenDownloadsCannotHoldTheFolder) {
  blockWithFile(downloads_, QStringLiteral("DORVK"));
  const BrandDownloadPathResolver resolver(BrandConfig::resolve(Brand::dorvick),
                                           &BrandDownloadPathResolver::systemDownloadsFolder,
                                           &BrandDownloadPathResolver::systemDocumentsFolder);
  const Result<QString> folder = resolver.resolveFirstLaunchDefault();
  ASSERT_TRUE(folder.isSuccess()) << folder.toString().toStdString();
  EXPECT_EQ(folder.dataOrThrow(), documents_ + QStringLiteral("/DORVK"));
  EXPECT_TRUE(QFileInfo(folder.dataOrThrow()).isDir());
}

TEST_F(BrandDownloadPathResolverTest, FallsBackToDocumentsWhenDownloadsIsMissingOrFails) {
  // Three ways of having no Downloads: a success that holds an empty path, a returned failure, and
  // an exception. The resolver must treat them alike, so an empty path may not be used as a parent
  // folder and the exception may not reach the caller.
  const BrandDownloadPathResolver::FolderLookup downloadsLookups[] = {
      [] { return Result<QString>::success(QString()); },
      &BrandDownloadPathResolverTest::failingLookup,
      [] () -> Result<QString> { throw std::runtime_error("no bus"); },
  };
  for (const auto& lookup : downloadsLookups) {
    const BrandDownloadPathResolver resolver(BrandConfig::resolve(Brand::pelmor), lookup,
                                             &BrandDownloadPathResolver::systemDocumentsFolder);
    const Result<QString> folder = resolver.resolveFirstLaunchDefault();
    ASSERT_TRUE(folder.isSuccess()) << folder.toString().toStdString();
    EXPECT_EQ(folder.dataOrThrow(), documents_ + QStringLiteral("/Pelmor"));
  }
}

// Both places are tried before giving up, and the one error that comes back names both of them.
TEST_F(BrandDownloadPathResolverTest, FailsWhenNeitherDownloadsNorDocumentsCanHoldTheFolder) {
  blockWithFile(downloads_, QStringLiteral("Brantiko"));
  blockWithFile(documents_, QStringLiteral("Brantiko"));
  const BrandDownloadPathResolver resolver(BrandConfig::resolve(Brand::brantiko),
                                           &BrandDownloadPathResolver::systemDownloadsFolder,
                                           &BrandDownloadPathResolver::systemDocumentsFolder);
  const Result<QString> folder = resolver.resolveFirstLaunchDefault();
  ASSERT_TRUE(folder.isFailure());
  // The cast checks the type of the stored exception. A null has to end the test here, before
  // message() is read through it.
  const auto* error = dynamic_cast<const FileSystemException*>(folder.exceptionOrNull().get());
  ASSERT_NE(error, nullptr) << folder.toString().toStdString();
  EXPECT_EQ(error->message(), QStringLiteral("Could not create a default download folder in Downloads or Documents"));

  // The file put into Downloads above is still there, so this resolver also moves on to Documents,
  // where now the lookup itself fails.
  const BrandDownloadPathResolver noDocuments(BrandConfig::resolve(Brand::brantiko),
                                              &BrandDownloadPathResolver::systemDownloadsFolder,
                                              &BrandDownloadPathResolverTest::failingLookup);
  EXPECT_TRUE(noDocuments.resolveFirstLaunchDefault().isFailure());
}

// For tarnu both calls give the same path, with no subfolder added. The path is returned even
// though the folder does not exist, so a caller may not assume that it does.
TEST_F(BrandDownloadPathResolverTest, TarnuUsesDownloadsItselfAndCreatesNothing) {
  const BrandDownloadPathResolver resolver(BrandConfig::resolve(Brand::tarnu),
                                           &BrandDownloadPathResolver::systemDownloadsFolder,
                                           &BrandDownloadPathResolver::systemDocumentsFolder);
  EXPECT_EQ(resolver.resolveFirstLaunchDefault(), Result<QString>::success(downloads_));
  EXPECT_EQ(resolver.resolvePickerDefault(), Result<QString>::success(downloads_));
  EXPECT_FALSE(QFileInfo::exists(downloads_));

  // Without Downloads it is Documents; a failing Documents lookup reaches the caller.
  const BrandDownloadPathResolver noDownloads(BrandConfig::resolve(Brand::tarnu),
                                              &BrandDownloadPathResolverTest::failingLookup,
                                              &BrandDownloadPathResolver::systemDocumentsFolder);
  EXPECT_EQ(noDownloads.resolveFirstLaunchDefault(), Result<QString>::success(documents_));
  // With both lookups failing there is no third place to fall back to, and the result is a
  // failure.
  const BrandDownloadPathResolver nothing(BrandConfig::resolve(Brand::tarnu),
                                          &BrandDownloadPathResolverTest::failingLookup,
                                          &BrandDownloadPathResolverTest::failingLookup);
  EXPECT_TRUE(nothing.resolveFirstLaunchDefault().isFailure());
}

// Asking for the picker default must leave the disk as it was. Only the first-launch call may
// create the folder, so the path returned here can be one that does not exist yet.
TEST_F(BrandDownloadPathResolverTest, PickerDefaultNamesTheBrandFolderWithoutCreatingIt) {
  const BrandDownloadPathResolver resolver(BrandConfig::resolve(Brand::pelmor),
                                           &BrandDownloadPathResolver::systemDownloadsFolder,
                                           &BrandDownloadPathResolver::systemDocumentsFolder);
  EXPECT_EQ(resolver.resolvePickerDefault(), Result<QString>::success(downloads_ + QStringLiteral("/Pelmor")));
  EXPECT_FALSE(QFileInfo::exists(downloads_ + QStringLiteral("/Pelmor")));
}

}  // namespace
}  // namespace app::core
