#include "core/files/stale_credential_temp_sweeper.h"

#include "core/files/private_files.h"
#include "files_test_helpers.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>

#include <unistd.h>

namespace app::core {
namespace {

using namespace std::chrono_literals;
using Sweep = StaleCredentialTempSweeper::Sweep;
using testing::entryExists;
using testing::setAge;
using testing::writeBytes;

class SweeperTest : public testing::TempDirTest {
 protected:
  QString root() const { return tempDir().path(); }
  QString at(const QString& name) const { return tempDir().filePath(name); }

  // A folder holding the given files (names ending in "/" are subfolders), all of the given age.
  QString makeFolder(const QString& name, const QStringList& contents, std::chrono::seconds age) const {
    const QString folder = at(name);
    QDir().mkpath(folder);
    for (const QString& entry : contents) {
      const QString path = folder + QLatin1Char('/') + entry;
      if (entry.endsWith(QLatin1Char('/'))) {
        QDir().mkpath(path);
      } else {
        writeBytes(path, "x");
      }
    }
    // Dated only once everything exists, because filling a folder moves its own time.
    for (const QString& entry : contents) setAge(folder + QLatin1Char('/') + entry, age);
    setAge(folder, age);
    return folder;
  }
};

TEST_F(SweeperTest, CredentialFoldersGoOnlyWhenOldAndHoldingTheirExpectedFile) {
  struct Case {
    const char* name;
    QStringList contents;
    std::chrono::seconds age;
    bool removed;
  };
  const Case cases[] = {
      {".tarnu-ytdlp-auth-a1", {QStringLiteral("headers.conf")}, 7h, true},
      {".tarnu-ytdlp-auth-a2", {}, 7h, true},
      {".pelmor-gallery-proxy-b", {QStringLiteral("proxy.json")}, 7h, true},
      {".tarnu-ytdlp-cookies-c", {QStringLiteral("cookies.txt")}, 7h, true},
      {"tarnu-browser-extract-d", {QStringLiteral(".cookies.txt")}, 7h, true},
      {".pelmor-ytdlp-webview-e", {QStringLiteral("watch.html")}, 7h, true},
      {".tarnu-ytdlp-auth-young", {QStringLiteral("headers.conf")}, 5h, false},
      {".tarnu-ytdlp-auth-extra", {QStringLiteral("headers.conf"), QStringLiteral("other.txt")}, 7h, false},
      {".tarnu-ytdlp-auth-sub", {QStringLiteral("nested/")}, 7h, false},
      {".tarnu-ytdlp-auth-wrong", {QStringLiteral("cookies.txt")}, 7h, false},
      {"tarnu-browser-extract-f", {QStringLiteral("cookies.txt")}, 7h, false},
      {".tarnu-ytdlp-auth-", {}, 7h, false},
      {"unrelated-folder", {}, 7h, false},
  };
  for (const auto& c : cases) makeFolder(QLatin1String(c.name), c.contents, c.age);

  EXPECT_EQ(StaleCredentialTempSweeper::sweep(Sweep::credentials, root()), 6);
  for (const auto& c : cases) EXPECT_EQ(entryExists(at(QLatin1String(c.name))), !c.removed) << c.name;
}

TEST_F(SweeperTest, FilesAndLinksAreNeverTouched) {
  writeBytes(at(QStringLiteral(".tarnu-ytdlp-auth-file")), "x");
  setAge(at(QStringLiteral(".tarnu-ytdlp-auth-file")), 48h);

  // An old, empty folder elsewhere, reachable through a link with a matching name.
  const testing::TempDir elsewhere;
  const QString target = elsewhere.filePath(QStringLiteral("target"));
  QDir().mkpath(target);
  setAge(target, 48h);
  const QString link = at(QStringLiteral(".tarnu-ytdlp-auth-link"));
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);

  // The expected file itself may not be a link.
  const QString folder = makeFolder(QStringLiteral(".tarnu-ytdlp-cookies-l"), {}, 7h);
  ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(folder + QStringLiteral("/cookies.txt")).constData()), 0);
  setAge(folder, 7h);

  EXPECT_EQ(StaleCredentialTempSweeper::sweep(Sweep::credentials, root()), 0);
  EXPECT_EQ(StaleCredentialTempSweeper::sweep(Sweep::scratch, root()), 0);
  EXPECT_TRUE(entryExists(at(QStringLiteral(".tarnu-ytdlp-auth-file"))));
  EXPECT_TRUE(entryExists(link));
  EXPECT_TRUE(entryExists(target));
  EXPECT_TRUE(entryExists(folder));
}

TEST_F(SweeperTest, FoldersOfOtherUsersStay) {
  if (!testing::runningAsRoot()) GTEST_SKIP() << "only root can hand a folder to another user";
  const QString foreign = makeFolder(QStringLiteral(".tarnu-ytdlp-auth-foreign"), {}, 7h);
  ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
  const QString scratch = makeFolder(QStringLiteral("kvel_df_foreign"), {}, 48h);
  ASSERT_EQ(::chown(QFile::encodeName(scratch).constData(), 65534, 65534), 0);
  EXPECT_EQ(StaleCredentialTempSweeper::sweep(Sweep::credentials, root()), 0);
  EXPECT_EQ(StaleCredentialTempSweeper::sweep(Sweep::scratch, root()), 0);
  EXPECT_TRUE(entryExists(foreign));
  EXPECT_TRUE(entryExists(scratch));
}

TEST_F(SweeperTest, ScratchFoldersGoWhenNothingInsideChangedFor24Hours) {
  makeFolder(QStringLiteral("kvel_df_old"), {QStringLiteral("a.wav"), QStringLiteral("deep/"), QStringLiteral("deep/b.wav")}, 25h);
  makeFolder(QStringLiteral("kvel_twopass_old"), {}, 25h);
  const QString busy = makeFolder(QStringLiteral("kvel_stt_busy"), {QStringLiteral("deep/"), QStringLiteral("deep/c.txt")}, 25h);
  setAge(busy + QStringLiteral("/deep/c.txt"), 1h);
  makeFolder(QStringLiteral("kvel_sub_young"), {}, 23h);
  makeFolder(QStringLiteral("kvel_df_"), {}, 25h);
  makeFolder(QStringLiteral("kvel_other_x"), {}, 25h);

  EXPECT_EQ(StaleCredentialTempSweeper::sweep(Sweep::scratch, root()), 2);
  EXPECT_FALSE(entryExists(at(QStringLiteral("kvel_df_old"))));
  EXPECT_FALSE(entryExists(at(QStringLiteral("kvel_twopass_old"))));
  for (const char* kept : {"kvel_stt_busy", "kvel_sub_young", "kvel_df_", "kvel_other_x"}) {
    EXPECT_TRUE(entryExists(at(QLatin1String(kept)))) << kept;
  }
}

TEST_F(SweeperTest, GalleryStagingFoldersHoldOnlyTheirOwnFiles) {
  makeFolder(QStringLiteral(".pelmor-gdl-a"), {QStringLiteral("1.jpg.part"), QStringLiteral("2.part")}, 25h);
  makeFolder(QStringLiteral(".pelmor-gdl-empty"), {}, 25h);
  makeFolder(QStringLiteral(".pelmor-gdl-finished"), {QStringLiteral("1.part"), QStringLiteral("2.jpg")}, 25h);
  makeFolder(QStringLiteral(".pelmor-gdl-sub"), {QStringLiteral("x.part/")}, 25h);
  makeFolder(QStringLiteral(".pelmor-gdl-young"), {QStringLiteral("1.part")}, 2h);
  makeFolder(QStringLiteral(".pelmor-gallery-direct-a"), {QStringLiteral("transfer.bin"), QStringLiteral("transfer.json")}, 25h);
  makeFolder(QStringLiteral(".pelmor-gallery-direct-b"), {QStringLiteral("photo.jpg")}, 25h);

  EXPECT_EQ(StaleCredentialTempSweeper::sweep(Sweep::galleryCli, root()), 2);
  EXPECT_EQ(StaleCredentialTempSweeper::sweep(Sweep::galleryDirect, root()), 1);
  for (const char* gone : {".pelmor-gdl-a", ".pelmor-gdl-empty", ".pelmor-gallery-direct-a"}) {
    EXPECT_FALSE(entryExists(at(QLatin1String(gone)))) << gone;
  }
  for (const char* kept : {".pelmor-gdl-finished", ".pelmor-gdl-sub", ".pelmor-gdl-young", ".pelmor-gallery-direct-b"}) {
    EXPECT_TRUE(entryExists(at(QLatin1String(kept)))) << kept;
  }
}

TEST_F(SweeperTest, MissingFoldersGiveZero) {
  const QString missing = at(QStringLiteral("missing"));
  EXPECT_EQ(QCoro::waitFor(StaleCredentialTempSweeper::runGalleryCli(missing)), 0);
  EXPECT_EQ(QCoro::waitFor(StaleCredentialTempSweeper::runGalleryDirect(missing)), 0);
  EXPECT_EQ(StaleCredentialTempSweeper::sweep(Sweep::credentials, QString()), 0);
}

TEST_F(SweeperTest, RunSweepsThePrivateRoot) {
  const Result<QString> privateRoot = privateTempRoot();
  ASSERT_TRUE(privateRoot.isSuccess());
  const QString credentials = *privateRoot.dataOrNull() + QStringLiteral("/.tarnu-ytdlp-cookies-x");
  const QString scratch = *privateRoot.dataOrNull() + QStringLiteral("/kvel_df_x");
  for (const QString& folder : {credentials, scratch}) {
    QDir().mkpath(folder);
    setAge(folder, 30h);
  }
  EXPECT_EQ(QCoro::waitFor(StaleCredentialTempSweeper::run()), 1);
  EXPECT_EQ(QCoro::waitFor(StaleCredentialTempSweeper::runScratch()), 1);
  EXPECT_FALSE(entryExists(credentials));
  EXPECT_FALSE(entryExists(scratch));
  QDir(*privateRoot.dataOrNull()).removeRecursively();
  EXPECT_EQ(QCoro::waitFor(StaleCredentialTempSweeper::run()), 0);
}

TEST(SweeperSummary, PluralForms) {
  struct Case {
    Sweep sweep;
    int count;
    const char* line;
  };
  const Case cases[] = {
      {Sweep::credentials, 1, "Reclaimed 1 stale credential temp directory"},
      {Sweep::credentials, 2, "Reclaimed 2 stale credential temp directories"},
      {Sweep::scratch, 1, "Reclaimed 1 stale scratch temp directory"},
      {Sweep::scratch, 3, "Reclaimed 3 stale scratch temp directories"},
      {Sweep::galleryCli, 1, "Reclaimed 1 stale gallery-dl partial folder"},
      {Sweep::galleryCli, 2, "Reclaimed 2 stale gallery-dl partial folders"},
      {Sweep::galleryDirect, 1, "Reclaimed 1 stale gallery transfer workspace"},
      {Sweep::galleryDirect, 5, "Reclaimed 5 stale gallery transfer workspaces"},
  };
  for (const auto& c : cases) EXPECT_EQ(StaleCredentialTempSweeper::summaryLine(c.sweep, c.count), QLatin1String(c.line));
}

}  // namespace
}  // namespace app::core
