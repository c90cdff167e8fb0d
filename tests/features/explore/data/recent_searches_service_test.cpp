// The recent searches in a real preference file.

#include "features/explore/data/recent_searches_service.h"

#include "core/errors/result.h"
#include "core/preferences/preference_store.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

// Runs the recent-search service over a preference file in a temporary folder, checking both the
// list each call answers with and what a later read finds. The helper waits for the asynchronous
// open and hands the service a shared store, so a second call on the same path shows what reached
// the disk. One test carries a single list through adds, a removal, overflow and clearing, each
// step relying on the order the previous one left. The other writes the file by hand before
// opening the store, so the service starts from a value of the wrong type.
std::shared_ptr<preferences::PreferenceStore> openStore(const QString& path) {
  preferences::PreferenceStore::Options options;
  options.filePath = path;
  auto opened = testing::awaitTask(preferences::PreferenceStore::open(options));
  EXPECT_TRUE(opened.isSuccess());
  return opened.dataOrThrow();
}

TEST(RecentSearchesServiceTest, NewestFirstFifteenAtMostExactComparison) {
  const testing::TempDir folder;
  const QString path = folder.filePath(QStringLiteral("preferences.json"));
  RecentSearchesService service(openStore(path));
  EXPECT_EQ(service.getRecentSearches().dataOrThrow(), QStringList());
  for (const char* q : {"a", "b", "c"}) EXPECT_TRUE(testing::awaitTask(service.addSearch(QString::fromLatin1(q))).isSuccess());
  // The list is c, b, a here. The text is trimmed to "a", which is already stored, so that entry
  // moves to the front and the length stays three.
  EXPECT_EQ(testing::awaitTask(service.addSearch(QStringLiteral(" a "))).dataOrThrow(), (QStringList{"a", "c", "b"}));
  EXPECT_EQ(testing::awaitTask(service.addSearch(QStringLiteral("A"))).dataOrThrow(),
            (QStringList{"A", "a", "c", "b"}));
  // A blank search still succeeds, but it adds nothing and answers with the unchanged list of
  // four.
  EXPECT_EQ(testing::awaitTask(service.addSearch(QStringLiteral("  "))).dataOrThrow().size(), 4);
  // Removal compares the text as given, without the trimming that adding does: " a" equals none of
  // A, a, c and b, so four remain.
  EXPECT_EQ(testing::awaitTask(service.removeSearch(QStringLiteral(" a"))).dataOrThrow().size(), 4);
  // Sixteen adds on top of four entries make twenty different searches. The newest fifteen stay,
  // q15 down to q1; q0 and the four older ones drop off the end.
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(testing::awaitTask(service.addSearch(QStringLiteral("q%1").arg(i))).isSuccess());
  const QStringList full = service.getRecentSearches().dataOrThrow();
  ASSERT_EQ(full.size(), 15);
  EXPECT_EQ(full.first(), QStringLiteral("q15"));
  EXPECT_EQ(full.last(), QStringLiteral("q1"));
  // What a reopened store reads is what was written.
  EXPECT_EQ(RecentSearchesService(openStore(path)).getRecentSearches().dataOrThrow(), full);
  EXPECT_EQ(testing::awaitTask(service.clearAll()).dataOrThrow(), QStringList());
  EXPECT_EQ(RecentSearchesService(openStore(path)).getRecentSearches().dataOrThrow(), QStringList());
}

TEST(RecentSearchesServiceTest, AStoredValueThatIsNoListFailsToReadAndIsReplacedByAnAdd) {
  const testing::TempDir folder;
  const QString path = folder.filePath(QStringLiteral("preferences.json"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"youtube_recent_searches": "cats"})");
  file.close();
  RecentSearchesService service(openStore(path));
  EXPECT_TRUE(service.getRecentSearches().isFailure());
  // Removing needs the current list and so fails with it, while the add below starts a new list
  // and drops the unusable value.
  EXPECT_TRUE(testing::awaitTask(service.removeSearch(QStringLiteral("cats"))).isFailure());
  EXPECT_EQ(testing::awaitTask(service.addSearch(QStringLiteral("dogs"))).dataOrThrow(), QStringList{"dogs"});
  EXPECT_EQ(service.getRecentSearches().dataOrThrow(), QStringList{"dogs"});
}

}  // namespace
}  // namespace app::explore
