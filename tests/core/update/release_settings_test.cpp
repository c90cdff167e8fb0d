/*
 * Checks how the update settings turn stored text into a release host and a set of trusted keys.
 * The first two tests write raw values through a preferences store in a temporary folder, wait for
 * the write with finish, and read them back through the functions under test. The last one goes
 * through an environment variable that names a key file, which is state of the whole process and
 * has to be unset again. Input that cannot be used is not reported as an error: a bad host gives
 * the default, and an unreadable key is left out.
 */
#include "core/update/release_settings.h"

#include "core/update/release_signature.h"
#include "core/update/release_trust.h"
#include "core/update/test_release_keys.h"
#include "support/minisign_key.h"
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
  // No store at all and a store without the key both give the default.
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
    // All cases overwrite the same key, so each write must be finished before the root is read.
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
  // The ring starts empty, so the single key found later can only come from the preferences.
  EXPECT_TRUE(releaseKeyRing(preferences.get())->trusted().isEmpty());
  const QString successor = QStringLiteral("RWQBAgMEBQYHCCgpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZH");
  // One good key and one text that is no key: the bad entry is skipped and the good one still
  // counts, hence a size of 1.
  ASSERT_TRUE(finish(preferences->setStringList(QString::fromLatin1(kAcceptedReleaseKeysKey),
                                                {successor, QStringLiteral("not a key")})));
  const auto ring = releaseKeyRing(preferences.get());
  ASSERT_EQ(ring->trusted().size(), 1);
  EXPECT_EQ(ring->trusted().front().toText(), successor);
}

// A test build may be told to trust a key its tests made, through a file the variable names; the
// ring then holds it as an anchor beside the built-in ones.
TEST(ReleaseSettingsTest, ATestBuildTrustsTheKeysOfTheFileTheVariableNames) {
  ASSERT_TRUE(testReleaseKeysBuiltIn()) << "the tests are built as a test build";
  testing::TempDir dir;
  const testing::MinisignKey key(dir.path(), QStringLiteral("test"));
  const QByteArray variable(kTestReleaseKeysVariable);
  // Also catches a variable already set outside the test, which would falsify the reads below.
  EXPECT_TRUE(testReleaseKeysFromEnvironment().isEmpty());
  qputenv(variable.constData(), QFile::encodeName(dir.filePath(QStringLiteral("test.pub"))));
  const QList<MinisignPublicKey> read = testReleaseKeysFromEnvironment();
  // Built while the variable names the good file. The store is null and there are no built-in
  // keys, so its one key must come from that file.
  const auto ring = releaseKeyRing(nullptr);
  // A file that holds no key, and one that is not there: nothing.
  QFile garbage(dir.filePath(QStringLiteral("garbage.pub")));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write("untrusted comment: none\nnot a key at all\n");
  garbage.close();
  qputenv(variable.constData(), QFile::encodeName(garbage.fileName()));
  const QList<MinisignPublicKey> fromGarbage = testReleaseKeysFromEnvironment();
  qputenv(variable.constData(), QFile::encodeName(dir.filePath(QStringLiteral("missing.pub"))));
  const QList<MinisignPublicKey> fromMissing = testReleaseKeysFromEnvironment();
  qunsetenv(variable.constData());
  // The reads are kept in variables and compared only now, after the variable is unset, because a
  // failed ASSERT_EQ leaves the test at once and would leave the variable set for later tests.
  ASSERT_EQ(read.size(), 1);
  EXPECT_EQ(read.front(), key.publicKey());
  ASSERT_EQ(ring->trusted().size(), 1);
  EXPECT_EQ(ring->trusted().front(), key.publicKey());
  EXPECT_TRUE(fromGarbage.isEmpty());
  EXPECT_TRUE(fromMissing.isEmpty());
}

}  // namespace
}  // namespace app::core
