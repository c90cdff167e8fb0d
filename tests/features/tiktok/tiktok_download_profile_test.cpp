/*
 * Checks how download options travel between a preference file and the objects that use them:
 * repository, notifier and providers. The tests open stores through a shared fixture helper that
 * names one file in a temporary directory, so a second store opened in the same test reads what
 * the first one wrote. A flag shared with the store's write hook makes saving fail on demand.
 * Coroutines are run to their end with awaitTask, so the steps of a test happen strictly in the
 * order written.
 */
#include "core/errors/result.h"
#include "core/preferences/preference_store.h"
#include "features/tiktok/data/tiktok_download_profile_repository.h"
#include "features/tiktok/tiktok_providers.h"
#include "features/tiktok/ui/tiktok_download_profile_notifier.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <atomic>

namespace app::tiktok {
namespace {

using executions::TikTokDownloadOptions;
using preferences::PreferenceJson;
using testing::awaitTask;

class TikTokDownloadProfileTest : public ::testing::Test {
 protected:
  // Each call names the same file, which lets a test play an application restart by calling it
  // twice. The write hook either refuses or passes the bytes on to the normal atomic write.
  std::shared_ptr<preferences::PreferenceStore> openStore() {
    preferences::PreferenceStore::Options options;
    options.filePath = dir_.filePath(QStringLiteral("preferences.json"));
    // The hook captures its own shared pointer instead of the fixture, so the flag stays valid for
    // as long as a store holds the hook.
    std::shared_ptr<std::atomic<bool>> refuse = refuseWrites_;
    options.persist = [refuse](const QString& path, const QByteArray& contents) {
      return !*refuse && preferences::PreferenceStore::atomicWrite(path, contents);
    };
    return awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow();
  }

  testing::TempDir dir_;
  // Read by the hook at every write, so a test can open a store normally and turn failures on
  // afterwards.
  std::shared_ptr<std::atomic<bool>> refuseWrites_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(TikTokDownloadProfileTest, UnreadableStoredProfilesReadAsTheDefaultsAndStayUntouched) {
  const TikTokDownloadOptions defaults;
  // The defaults are pinned down here because the loop compares against them, and the other tests
  // set just the fields they want to differ.
  ASSERT_TRUE(defaults.hdVideo && defaults.photos && defaults.createLibraryFolder);
  ASSERT_FALSE(defaults.sdVideo || defaults.watermarkedVideo || defaults.mp3Audio || defaults.saveLocation);
  // A bad value has to be rejected as a whole. The case with every output off is well-formed, yet
  // it must not pass on its "/x" folder, and the case with the mistyped library folder must not
  // pass on its valid sdVideo flag.
  const struct {
    const char* name;
    std::optional<PreferenceJson> stored;
  } cases[] = {
      {"absent", std::nullopt},
      {"blank", PreferenceJson("  \n ")},
      {"not JSON", PreferenceJson("{\"kind\":\"tiktok_outputs\",")},
      {"JSON but no object", PreferenceJson("[1,2]")},
      {"another kind", PreferenceJson(R"({"kind":"preset","version":2,"hdVideo":true})")},
      {"flag of the wrong type", PreferenceJson(
           R"({"kind":"tiktok_outputs","version":2,"hdVideo":"yes","sdVideo":false,"watermarkedVideo":false,"mp3Audio":false,"photos":false})")},
      {"every output off", PreferenceJson(
           R"({"kind":"tiktok_outputs","version":2,"hdVideo":false,"sdVideo":false,"watermarkedVideo":false,"mp3Audio":false,"photos":false,"saveLocation":"/x","createLibraryFolder":false})")},
      {"library folder of the wrong type", PreferenceJson(
           R"({"kind":"tiktok_outputs","version":2,"hdVideo":false,"sdVideo":true,"watermarkedVideo":false,"mp3Audio":false,"photos":false,"saveLocation":null,"createLibraryFolder":"on"})")},
      {"a number instead of text", PreferenceJson(42)},
  };
  std::shared_ptr<preferences::PreferenceStore> store = openStore();
  for (const auto& c : cases) {
    // Names the case in a failure message, since all cases share the same checks.
    SCOPED_TRACE(c.name);
    // Each put replaces the value of the case before. If one failed silently, the checks would run
    // against the wrong input, so the test stops here.
    ASSERT_TRUE(awaitTask(store->put(QString::fromLatin1(kTikTokDownloadProfileKey), c.stored)));
    TikTokDownloadProfileRepository repository(store);
    EXPECT_EQ(repository.load(), defaults);
    // The notifier is built after the put because the check below expects the stored value to be
    // reflected without any further call.
    TikTokDownloadProfileNotifier notifier(std::make_shared<TikTokDownloadProfileRepository>(store));
    EXPECT_EQ(notifier.state(), defaults);
    // Nothing is rewritten until the user applies.
    EXPECT_EQ(store->get(QString::fromLatin1(kTikTokDownloadProfileKey)), c.stored);
  }
}

TEST_F(TikTokDownloadProfileTest, ApplySavesTheOptionsAndAFreshStoreReadsThemBack) {
  auto repository = std::make_shared<TikTokDownloadProfileRepository>(openStore());
  TikTokDownloadProfileNotifier notifier(repository);
  int changes = 0;
  QObject::connect(&notifier, &TikTokDownloadProfileNotifier::changed, [&changes] { ++changes; });
  TikTokDownloadOptions chosen;
  // Five fields move away from their defaults, so a load that fell back to the defaults could not
  // pass for a successful one.
  chosen.hdVideo = false;
  chosen.mp3Audio = true;
  chosen.photos = false;
  chosen.saveLocation = QStringLiteral("/media/Movies");
  chosen.createLibraryFolder = false;
  ASSERT_TRUE(awaitTask(notifier.apply(chosen)).isSuccess());
  EXPECT_EQ(notifier.state(), chosen);
  // One apply emits one change, however many fields differ.
  EXPECT_EQ(changes, 1);

  // The first store is still alive here, so the second can learn of the options only from the
  // file. The write must therefore be done by the time apply completes.
  std::shared_ptr<preferences::PreferenceStore> reopened = openStore();
  EXPECT_EQ(TikTokDownloadProfileRepository(reopened).load(), chosen);
  // The value is kept as one string holding JSON text, not as a nested JSON object, so it is read
  // with getString and compared character by character.
  const std::optional<QString> text = reopened->getString(QString::fromLatin1(kTikTokDownloadProfileKey)).dataOrThrow();
  ASSERT_TRUE(text);
  // The options JSON without a preset, keys in their fixed order.
  EXPECT_EQ(*text, QStringLiteral(R"({"kind":"tiktok_outputs","version":2,"hdVideo":false,"sdVideo":false,)"
                                  R"("watermarkedVideo":false,"mp3Audio":true,"photos":false,"saveLocation":"/media/Movies",)"
                                  R"("createLibraryFolder":false})"));
}

TEST_F(TikTokDownloadProfileTest, AFailedSaveKeepsTheStateAndNoStoreMakesTheProfileVolatile) {
  auto repository = std::make_shared<TikTokDownloadProfileRepository>(openStore());
  TikTokDownloadProfileNotifier notifier(repository);
  TikTokDownloadOptions chosen;
  chosen.sdVideo = true;
  *refuseWrites_ = true;
  // The hook answers false, the save fails, and apply reports that. The state must stay at the
  // defaults, or it would show options that were never stored.
  EXPECT_TRUE(awaitTask(notifier.apply(chosen)).isFailure());
  EXPECT_EQ(notifier.state(), TikTokDownloadOptions{});

  // Without a store, saving counts as success and the choice lives in this notifier alone; a new
  // repository without a store loads the defaults again.
  TikTokDownloadProfileNotifier volatileProfile(std::make_shared<TikTokDownloadProfileRepository>(nullptr));
  EXPECT_TRUE(awaitTask(volatileProfile.apply(chosen)).isSuccess());
  EXPECT_EQ(volatileProfile.state(), chosen);
  EXPECT_EQ(TikTokDownloadProfileRepository(nullptr).load(), TikTokDownloadOptions{});
}

TEST_F(TikTokDownloadProfileTest, TheLibraryBrandTakesTheSaveLocationFromTheDownloadDestination) {
  std::shared_ptr<preferences::PreferenceStore> store = openStore();
  TikTokDownloadOptions stored;
  stored.mp3Audio = true;
  stored.saveLocation = QStringLiteral("/stored/folder");
  // Saved before the providers exist, so the profile they create can start from it.
  ASSERT_TRUE(awaitTask(TikTokDownloadProfileRepository(store).save(stored)).isSuccess());

  // Shared with the callback, so the test can change the answer between reloads. While the
  // optional is empty, the callback reports a failure.
  auto destination = std::make_shared<std::optional<core::Result<QString>>>();
  TikTokProviders::Dependencies deps;
  deps.preferences = store;
  deps.saveLocationFollowsDestination = true;
  // Captures of a coroutine lambda live in the lambda object and not in the coroutine frame, so
  // the stored callback has to outlive a running call.
  deps.downloadDestination = [destination]() -> QCoro::Task<core::Result<QString>> {
    if (*destination) co_return **destination;
    co_return core::Result<QString>::failure(core::PlainException(QStringLiteral("loading")));
  };
  TikTokProviders providers(deps);
  // Fetched once and checked after each reload: the reloads must update this same notifier.
  std::shared_ptr<TikTokDownloadProfileNotifier> profile = providers.tiktokDownloadProfileProvider();
  // Nothing known yet: no save location, the rest as stored.
  awaitTask(providers.reloadSaveLocationFromDestination());
  // The stored folder must not show through while the destination is unknown; mp3Audio proves that
  // the other stored options were still loaded.
  EXPECT_EQ(profile->state().saveLocation, std::nullopt);
  EXPECT_TRUE(profile->state().mp3Audio);

  *destination = core::Result<QString>::success(QStringLiteral("/library/Clips"));
  awaitTask(providers.reloadSaveLocationFromDestination());
  EXPECT_EQ(profile->state().saveLocation, QStringLiteral("/library/Clips"));
  // A later failure keeps the last known destination.
  destination->reset();
  awaitTask(providers.reloadSaveLocationFromDestination());
  EXPECT_EQ(profile->state().saveLocation, QStringLiteral("/library/Clips"));

  // The other brands keep the stored folder.
  deps.saveLocationFollowsDestination = false;
  // Built on the same store, so this also shows that following the destination did not overwrite
  // the stored folder.
  TikTokProviders other(deps);
  EXPECT_EQ(other.tiktokDownloadProfileProvider()->state().saveLocation, QStringLiteral("/stored/folder"));
}

}  // namespace
}  // namespace app::tiktok
