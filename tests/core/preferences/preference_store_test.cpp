#include "core/preferences/preference_store.h"
#include "core/preferences/preference_read_ahead.h"

#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QThreadPool>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace app::preferences {
namespace {

using settings::testing::fileBytes;
using settings::testing::fileJson;
using settings::testing::finish;
using settings::testing::openStore;
using settings::testing::ScriptedDisk;

class PreferenceStoreTest : public app::testing::TempDirTest {
 protected:
  QString path() const { return tempDir().filePath(QStringLiteral("prefs/preferences.json")); }
};

TEST_F(PreferenceStoreTest, TypedReadsKeepTheStoredTypeApartAndFailOnAnyOther) {
  const auto store = openStore(path());
  ASSERT_TRUE(store);
  ASSERT_TRUE(finish(store->setBool(QStringLiteral("b"), true)));
  ASSERT_TRUE(finish(store->setInt(QStringLiteral("i"), 1080)));
  ASSERT_TRUE(finish(store->setDouble(QStringLiteral("d"), 1.0)));
  ASSERT_TRUE(finish(store->setString(QStringLiteral("s"), QStringLiteral("élan"))));
  ASSERT_TRUE(finish(store->setStringList(QStringLiteral("l"), {QStringLiteral("en"), QStringLiteral("de")})));

  // Read back from a fresh store over the same file, so the file keeps the kinds too.
  const auto reopened = openStore(path());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->getBool(QStringLiteral("b")).dataOrThrow(), true);
  EXPECT_EQ(reopened->getInt(QStringLiteral("i")).dataOrThrow(), 1080);
  EXPECT_EQ(reopened->getDouble(QStringLiteral("d")).dataOrThrow(), 1.0);
  EXPECT_EQ(reopened->getString(QStringLiteral("s")).dataOrThrow(), QStringLiteral("élan"));
  EXPECT_EQ(reopened->getStringList(QStringLiteral("l")).dataOrThrow(), (QStringList{QStringLiteral("en"), QStringLiteral("de")}));
  EXPECT_EQ(reopened->getInt(QStringLiteral("missing")).dataOrThrow(), std::nullopt);

  // 1.0 is no integer and 1080 no double; a bool is neither.
  EXPECT_TRUE(reopened->getInt(QStringLiteral("d")).isFailure());
  EXPECT_TRUE(reopened->getDouble(QStringLiteral("i")).isFailure());
  EXPECT_TRUE(reopened->getInt(QStringLiteral("b")).isFailure());
  EXPECT_TRUE(reopened->getBool(QStringLiteral("s")).isFailure());
  EXPECT_TRUE(reopened->getString(QStringLiteral("l")).isFailure());
  EXPECT_TRUE(reopened->getStringList(QStringLiteral("s")).isFailure());
}

TEST_F(PreferenceStoreTest, ListsWithOtherThanTextsAreNoTextLists) {
  settings::testing::writeFile(tempDir().filePath(QStringLiteral("p.json")), R"({"l": ["a", 1], "big": 18446744073709551615})");
  const auto store = openStore(tempDir().filePath(QStringLiteral("p.json")));
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->getStringList(QStringLiteral("l")).isFailure());
  EXPECT_TRUE(store->getInt(QStringLiteral("big")).isFailure());
  EXPECT_TRUE(store->get(QStringLiteral("l")).has_value());
}

TEST_F(PreferenceStoreTest, KeysKeepTheOrderOfTheirFirstWriteAcrossRewritesRemovalsAndReopening) {
  const auto store = openStore(path());
  ASSERT_TRUE(store);
  for (const char* key : {"zeta", "alpha", "mid"}) ASSERT_TRUE(finish(store->setInt(QLatin1String(key), 1)));
  ASSERT_TRUE(finish(store->setInt(QStringLiteral("zeta"), 2)));  // keeps its place
  ASSERT_TRUE(finish(store->remove(QStringLiteral("alpha"))));
  ASSERT_TRUE(finish(store->setInt(QStringLiteral("alpha"), 3)));  // comes back last
  const QStringList expected = {QStringLiteral("zeta"), QStringLiteral("mid"), QStringLiteral("alpha")};
  EXPECT_EQ(store->keys(), expected);
  EXPECT_EQ(openStore(path())->keys(), expected);
}

TEST_F(PreferenceStoreTest, AWriteTheDiskRefusesReportsFalseButTheViewShowsItAtOnce) {
  const auto disk = std::make_shared<ScriptedDisk>();
  const auto store = openStore(path(), disk);
  ASSERT_TRUE(finish(store->setString(QStringLiteral("k"), QStringLiteral("kept"))));
  disk->refuseNext();
  QCoro::Task<bool> refused = store->setString(QStringLiteral("k"), QStringLiteral("new"));
  // The view changes before the write completes.
  EXPECT_EQ(store->getString(QStringLiteral("k")).dataOrThrow(), QStringLiteral("new"));
  EXPECT_FALSE(finish(std::move(refused)));
  EXPECT_EQ(fileJson(path())["k"], "kept");
}

TEST_F(PreferenceStoreTest, OverlappingWritesReachTheDiskInTheOrderTheyWereMade) {
  const auto store = openStore(path());
  std::vector<QCoro::Task<bool>> writes;
  for (int i = 0; i < 20; ++i) writes.push_back(store->setInt(QStringLiteral("n"), i));
  for (auto& write : writes) EXPECT_TRUE(finish(std::move(write)));
  EXPECT_EQ(fileJson(path())["n"], 19);
}

// Background writes of one moment share one file write; each answers only once it is stored, and
// an ordinary write made between them is never left as the file's last word over a newer value.
TEST_F(PreferenceStoreTest, GatheredWritesShareOneFileWriteAndNeverFallBehindAnOrdinaryOne) {
  const auto disk = std::make_shared<ScriptedDisk>();
  const auto store = openStore(path(), disk);
  std::vector<QCoro::Task<bool>> burst;
  for (int i = 0; i < 3; ++i) burst.push_back(store->putSoon(QStringLiteral("n%1").arg(i), PreferenceJson(i)));
  for (auto& write : burst) EXPECT_TRUE(finish(std::move(write)));
  EXPECT_EQ(disk->writes(), 1);
  EXPECT_EQ(fileJson(path()), PreferenceJson::parse(R"({"n0":0,"n1":1,"n2":2})"));

  QCoro::Task<bool> first = store->putSoon(QStringLiteral("a"), PreferenceJson(1));
  QCoro::Task<bool> ordinary = store->setInt(QStringLiteral("b"), 2);
  QCoro::Task<bool> newer = store->putSoon(QStringLiteral("a"), PreferenceJson(3));
  EXPECT_TRUE(finish(std::move(first)));
  EXPECT_TRUE(finish(std::move(ordinary)));
  EXPECT_TRUE(finish(std::move(newer)));
  EXPECT_EQ(fileJson(path())["a"], 3);
  EXPECT_EQ(fileJson(path())["b"], 2);

  // A refused shared write is refused for each value in it; the view keeps them.
  const int before = disk->writes();
  disk->refuseNext();
  QCoro::Task<bool> refusedOne = store->putSoon(QStringLiteral("c"), PreferenceJson(true));
  QCoro::Task<bool> refusedTwo = store->putSoon(QStringLiteral("d"), PreferenceJson(false));
  EXPECT_FALSE(finish(std::move(refusedOne)));
  EXPECT_FALSE(finish(std::move(refusedTwo)));
  EXPECT_EQ(disk->writes() - before, 1);
  EXPECT_FALSE(fileJson(path()).contains("c"));
  EXPECT_EQ(store->getBool(QStringLiteral("c")).dataOrThrow(), std::optional<bool>(true));
}

// A value put with the next write costs no file write of its own: the view shows it at once, the
// next write of any key stores it (a gathered one too), a reload keeps it, and closing the store
// stores one no write took.
TEST_F(PreferenceStoreTest, AValuePutWithTheNextWriteIsStoredByThatWriteOrAtClose) {
  const auto disk = std::make_shared<ScriptedDisk>();
  auto store = openStore(path(), disk);
  ASSERT_TRUE(finish(store->setInt(QStringLiteral("a"), 1)));
  const int before = disk->writes();

  store->putWithNextWrite(QStringLiteral("count"), PreferenceJson(1));
  EXPECT_EQ(store->getInt(QStringLiteral("count")).dataOrThrow(), std::optional<qint64>(1));
  ASSERT_TRUE(finish(store->reload()).isSuccess());
  EXPECT_EQ(store->getInt(QStringLiteral("count")).dataOrThrow(), std::optional<qint64>(1)) << "kept by a reload";
  EXPECT_EQ(disk->writes(), before);
  EXPECT_FALSE(fileJson(path()).contains("count"));

  ASSERT_TRUE(finish(store->setInt(QStringLiteral("b"), 2)));
  EXPECT_EQ(disk->writes(), before + 1);
  EXPECT_EQ(fileJson(path())["count"], 1);

  QCoro::Task<bool> gathered = store->putSoon(QStringLiteral("c"), PreferenceJson(3));
  store->putWithNextWrite(QStringLiteral("count"), PreferenceJson(2));
  EXPECT_TRUE(finish(std::move(gathered)));
  EXPECT_EQ(disk->writes(), before + 2);
  EXPECT_EQ(fileJson(path())["count"], 2) << "joined the gathered write still open";

  store->putWithNextWrite(QStringLiteral("count"), PreferenceJson(3));
  EXPECT_EQ(fileJson(path())["count"], 2);
  store.reset();
  EXPECT_EQ(disk->writes(), before + 3);
  EXPECT_EQ(fileJson(path())["count"], 3) << "stored when the store closed";
  EXPECT_EQ(openStore(path())->getInt(QStringLiteral("count")).dataOrThrow(), std::optional<qint64>(3));
}

TEST_F(PreferenceStoreTest, AnUnparsableFileIsKeptAsideAndAnEmptyStoreOpens) {
  QDir().mkpath(QFileInfo(path()).absolutePath());
  settings::testing::writeFile(path(), "{\"settings_download_path\": \"/home/u/Vid");
  const auto store = openStore(path());
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->keys().isEmpty());
  const QStringList aside = QFileInfo(path()).absoluteDir().entryList({QStringLiteral("preferences.json.corrupt-*")});
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(fileBytes(QFileInfo(path()).absoluteDir().filePath(aside.first())),
            QByteArray("{\"settings_download_path\": \"/home/u/Vid"));
  // The next write cannot destroy what was there.
  ASSERT_TRUE(finish(store->setBool(QStringLiteral("x"), true)));
  EXPECT_EQ(QFileInfo(path()).absoluteDir().entryList({QStringLiteral("preferences.json.corrupt-*")}).size(), 1);
}

// A read started ahead holds the file as it was then: only the next open of that file takes it,
// once, and a dropped one is read again.
TEST_F(PreferenceStoreTest, AReadStartedAheadIsTakenOnceAndOnlyByAnOpenOfItsFile) {
  const QString other = tempDir().filePath(QStringLiteral("prefs/other.json"));
  QDir().mkpath(QFileInfo(path()).absolutePath());
  settings::testing::writeFile(path(), R"({"k": "ahead"})");
  settings::testing::writeFile(other, R"({"k": "other"})");
  auto text = [](const std::shared_ptr<PreferenceStore>& store) {
    return store ? store->getString(QStringLiteral("k")).dataOrThrow().value_or(QString()) : QStringLiteral("(none)");
  };

  readPreferencesAhead(path());
  // The pool thread has read it before the file changes.
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(text(openStore(other)), QStringLiteral("other"));
  settings::testing::writeFile(path(), R"({"k": "changed"})");
  EXPECT_EQ(text(openStore(path())), QStringLiteral("ahead"));
  EXPECT_EQ(text(openStore(path())), QStringLiteral("changed"));

  readPreferencesAhead(path());
  QThreadPool::globalInstance()->waitForDone();
  settings::testing::writeFile(path(), R"({"k": "after the drop"})");
  dropPreferencesReadAhead();
  EXPECT_EQ(text(openStore(path())), QStringLiteral("after the drop"));
}

TEST_F(PreferenceStoreTest, AnInterruptedWriteLeavesTheLastFileAndItsTemporaryIsCleanedUp) {
  {
    const auto store = openStore(path());
    ASSERT_TRUE(finish(store->setString(QStringLiteral("k"), QStringLiteral("v"))));
  }
  // What a crash between writing the temporary file and the rename leaves behind: a process
  // that has ended, in the older name form and in today's.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const QString gone = QString::number(ended);
  const QStringList leftovers{path() + QStringLiteral(".tmp-") + gone, path() + QStringLiteral(".tmp-") + gone + QStringLiteral("-3")};
  // A write of a process that still runs (this one: another store on the same file) is in flight.
  const QString inFlight = path() + QStringLiteral(".tmp-") + QString::number(::getpid()) + QStringLiteral("-77");
  for (const QString& file : leftovers + QStringList{inFlight}) settings::testing::writeFile(file, "{\"k\": \"half");
  const auto store = openStore(path());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->getString(QStringLiteral("k")).dataOrThrow(), QStringLiteral("v"));
  for (const QString& file : leftovers) EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
  EXPECT_TRUE(QFileInfo::exists(inFlight));
}

TEST_F(PreferenceStoreTest, TheFileIsOwnerOnly) {
  const auto store = openStore(path());
  ASSERT_TRUE(finish(store->setBool(QStringLiteral("k"), true)));
  const QFileDevice::Permissions permissions = QFileInfo(path()).permissions();
  EXPECT_TRUE(permissions.testFlag(QFileDevice::ReadOwner));
  EXPECT_FALSE(permissions.testFlag(QFileDevice::ReadOther));
  EXPECT_FALSE(permissions.testFlag(QFileDevice::ReadGroup));
}

TEST_F(PreferenceStoreTest, ReloadReadsWhatAnotherWriterStoredAndKeepsWritesMadeMeanwhile) {
  const auto store = openStore(path());
  ASSERT_TRUE(finish(store->setInt(QStringLiteral("a"), 1)));
  // Another writer of the same file (a settings import, say).
  const auto other = openStore(path());
  ASSERT_TRUE(finish(other->setInt(QStringLiteral("b"), 2)));

  QCoro::Task<core::Result<void>> reloading = store->reload();
  QCoro::Task<bool> writing = store->setInt(QStringLiteral("c"), 3);
  EXPECT_TRUE(finish(std::move(reloading)).isSuccess());
  EXPECT_TRUE(finish(std::move(writing)));
  EXPECT_EQ(store->getInt(QStringLiteral("b")).dataOrThrow(), 2);
  EXPECT_EQ(store->getInt(QStringLiteral("c")).dataOrThrow(), 3);
}

TEST_F(PreferenceStoreTest, AReloadOfADamagedFileFailsAndKeepsTheView) {
  const auto store = openStore(path());
  ASSERT_TRUE(finish(store->setInt(QStringLiteral("a"), 1)));
  settings::testing::writeFile(path(), "not json");
  EXPECT_TRUE(finish(store->reload()).isFailure());
  EXPECT_EQ(store->getInt(QStringLiteral("a")).dataOrThrow(), 1);
}

}  // namespace
}  // namespace app::preferences
