// The recent searches' notifier over a real preference file.

#include "features/explore/ui/recent_searches_notifier.h"

#include "core/errors/result.h"
#include "core/preferences/preference_store.h"
#include "features/explore/data/recent_searches_service.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFile>

#include <gtest/gtest.h>

namespace app::explore {
namespace {

// Each call opens a store of its own from the file, so a second one sees what has reached the disk
// and not what the first holds in memory. After a failed open dataOrThrow() throws, so a test
// never goes on with a null store.
std::shared_ptr<preferences::PreferenceStore> openNotifierStore(const QString& path) {
  preferences::PreferenceStore::Options options;
  options.filePath = path;
  auto opened = testing::awaitTask(preferences::PreferenceStore::open(options));
  EXPECT_TRUE(opened.isSuccess());
  return opened.dataOrThrow();
}

TEST(RecentSearchesNotifierTest, LoadsAtOnceAndPublishesWhatWasStored) {
  const testing::TempDir folder;
  const QString path = folder.filePath(QStringLiteral("preferences.json"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The list is stored newest first, the order the notifier publishes.
  file.write(R"({"youtube_recent_searches": ["b", "a"]})");
  file.close();
  RecentSearchesNotifier notifier(std::make_shared<RecentSearchesService>(openNotifierStore(path)));
  // Nothing is awaited between the constructor and this check, so the stored list has to be read
  // during construction.
  EXPECT_FALSE(notifier.state().isLoading);
  EXPECT_EQ(notifier.searches(), (QStringList{"b", "a"}));
  int changes = 0;
  QObject::connect(&notifier, &RecentSearchesNotifier::changed, [&] { ++changes; });
  // The text is trimmed before it is compared, so " a " finds the stored "a" and moves it to the
  // front: b, a becomes a, b with no duplicate.
  testing::awaitTask(notifier.addSearch(QStringLiteral(" a ")));
  EXPECT_EQ(notifier.searches(), (QStringList{"a", "b"}));
  testing::awaitTask(notifier.removeSearch(QStringLiteral("b")));
  EXPECT_EQ(notifier.searches(), QStringList{"a"});
  testing::awaitTask(notifier.clearAll());
  EXPECT_EQ(notifier.searches(), QStringList());
  // One signal for each of the add, the removal and the clearing. The initial load came before the
  // connection and is not counted.
  EXPECT_EQ(changes, 3);
  // Reopening the file shows that the clearing was written out.
  EXPECT_EQ(RecentSearchesService(openNotifierStore(path)).getRecentSearches().dataOrThrow(), QStringList());
}

TEST(RecentSearchesNotifierTest, AStoredValueThatIsNoListIsAnErrorUntilAnAddReplacesIt) {
  const testing::TempDir folder;
  const QString path = folder.filePath(QStringLiteral("preferences.json"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Valid JSON, but an object where a list is expected.
  file.write(R"({"youtube_recent_searches": {"q": 1}})");
  file.close();
  RecentSearchesNotifier notifier(std::make_shared<RecentSearchesService>(openNotifierStore(path)));
  EXPECT_TRUE(notifier.state().error.has_value());
  EXPECT_EQ(notifier.searches(), QStringList());
  // A removal has no list to work on, so the error stays and the stored value is not taken for an
  // empty list.
  testing::awaitTask(notifier.removeSearch(QStringLiteral("q")));
  EXPECT_TRUE(notifier.state().error.has_value());
  // An add starts a new list with the one entry, which clears the error.
  testing::awaitTask(notifier.addSearch(QStringLiteral("dogs")));
  EXPECT_FALSE(notifier.state().error.has_value());
  EXPECT_EQ(notifier.searches(), QStringList{"dogs"});
}

}  // namespace
}  // namespace app::explore
