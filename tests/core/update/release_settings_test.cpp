#include "core/update/release_settings.h"

#include "core/update/release_signature.h"
#include "core/update/release_trust.h"
#include "features/settings/settings_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace app::core {
namespace {

using settings::testing::finish;

TEST(ReleaseSettingsTest, TheReleaseHostIsAnHttpsOriginOrTheDefault) {
  testing::TempDir dir;
  auto preferences = settings::testing::openStore(dir.filePath(QStringLiteral("preferences.json")));
  ASSERT_TRUE(preferences);
  const QString key = QString::fromLatin1(kReleaseEndpointRootKey);
  EXPECT_EQ(releaseEndpointRoot(nullptr), defaultReleaseEndpointRoot());
  EXPECT_EQ(releaseEndpointRoot(preferences.get()), defaultReleaseEndpointRoot());
  EXPECT_EQ(defaultReleaseEndpointRoot().scheme(), QStringLiteral("https"));
  const struct {
    const char* setting;
    const char* root;  // empty: the default
  } cases[] = {{"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
               {" https://releases.test/ ", "https://releases.test"},
               {"http://127.0.0.1:8080", ""},
               {"file:///tmp/releases", ""},
               {"https://user:pw@releases.test", ""},
               {"https://releases.test/other/path", ""},
               {"https://releases.test?x=1", ""},
               {"   ", ""}};
  for (const auto& c : cases) {
    ASSERT_TRUE(finish(preferences->setString(key, QString::fromLatin1(c.setting))));
    const QUrl expected = *c.root ? QUrl(QString::fromLatin1(c.root)) : defaultReleaseEndpointRoot();
    EXPECT_EQ(releaseEndpointRoot(preferences.get()), expected) << c.setting;
  }
}

TEST(ReleaseSettingsTest, TheRingTrustsTheAcceptedSuccessorsKeptInThePreferences) {
  testing::TempDir dir;
  auto preferences = settings::testing::openStore(dir.filePath(QStringLiteral("preferences.json")));
  ASSERT_TRUE(preferences);
  // The test build is made with no release key: nothing it downloads could verify by itself.
  EXPECT_TRUE(builtInReleaseKeys().isEmpty());
  EXPECT_TRUE(releaseKeyRing(preferences.get())->trusted().isEmpty());
  const QString successor = QStringLiteral("RWQBAgMEBQYHCCgpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZH");
  ASSERT_TRUE(finish(preferences->setStringList(QString::fromLatin1(kAcceptedReleaseKeysKey),
                                                {successor, QStringLiteral("not a key")})));
  const auto ring = releaseKeyRing(preferences.get());
  ASSERT_EQ(ring->trusted().size(), 1);
  EXPECT_EQ(ring->trusted().front().toText(), successor);
}

}  // namespace
}  // namespace app::core
