/*
 * Checks the pure path and marker rules for downloads that go to the vault. One group treats the
 * marker text as a setting that may be stored but must not be used as a folder. The other two
 * decide from a path's text whether it lies in an inbox, first by segment names alone and then
 * against a known inbox folder.
 */
#include "features/vault/public/domain/vault_download_destination.h"

#include <gtest/gtest.h>

namespace app::vault {
namespace {

TEST(VaultDownloadDestination, TheMarkerNeverReachesAFolderConsumer) {
  EXPECT_TRUE(VaultDownloadDestination::isMarker(QStringLiteral("vault://downloads")));
  EXPECT_FALSE(VaultDownloadDestination::isMarker(std::nullopt));
  // The marker is matched whole: one trailing slash already makes it something else.
  EXPECT_FALSE(VaultDownloadDestination::isMarker(QStringLiteral("vault://downloads/")));
  EXPECT_EQ(VaultDownloadDestination::normalizeRuntimeOverride(QStringLiteral("vault://downloads")), std::nullopt);
  EXPECT_EQ(VaultDownloadDestination::normalizeRuntimeOverride(QStringLiteral("/home/a/Videos")),
            QStringLiteral("/home/a/Videos"));
  EXPECT_EQ(VaultDownloadDestination::normalizeRuntimeOverride(std::nullopt), std::nullopt);
  // A preset keeps the marker, unlike the runtime override above, which turns it into no value.
  EXPECT_EQ(VaultDownloadDestination::forNullablePreset(std::nullopt), std::nullopt);
  EXPECT_EQ(VaultDownloadDestination::forNullablePreset(QStringLiteral("vault://downloads")),
            QStringLiteral("vault://downloads"));
}

TEST(VaultDownloadDestination, LooksLikeInboxPathWantsTheTwoSegmentsInOrder) {
  const struct {
    const char* path;
    bool expected;
  } cases[] = {
      {"/home/a/.local/share/x/VAULT/Inbox/f.mp4", true},
      {"/home/a/.local/share/x/Vault/inbox", true},
      {"/data/vault//./inbox/f.mp4", true},
      {"/data/vault/x/../inbox/f.mp4", true},
      {"/data/vaultinbox/f.mp4", false},
      {"/data/inbox/vault/f.mp4", false},
      {"/data/vault/x/inbox/f.mp4", false},
      {"", false},
  };
  // Letter case is ignored, and dots are resolved first: "vault/x/../inbox" becomes "vault/inbox"
  // and matches, while "vault/x/inbox" keeps a segment in between and does not.
  for (const auto& c : cases) {
    EXPECT_EQ(VaultDownloadDestination::looksLikeInboxPath(QString::fromUtf8(c.path)), c.expected) << c.path;
  }
}

TEST(VaultDownloadDestination, IsInboxPathComparesWholeSegments) {
  const QString inbox = QStringLiteral("/v/Vault/inbox");
  EXPECT_TRUE(VaultDownloadDestination::isInboxPath(inbox, inbox));
  EXPECT_TRUE(VaultDownloadDestination::isInboxPath(QStringLiteral("/v/Vault/inbox/a/b.mp4"), inbox));
  EXPECT_TRUE(VaultDownloadDestination::isInboxPath(QStringLiteral("/v/Vault/x/../inbox/a"), inbox + QStringLiteral("/")));
  // "inbox2" begins with the same letters, so a plain prefix test would wrongly accept it.
  EXPECT_FALSE(VaultDownloadDestination::isInboxPath(QStringLiteral("/v/Vault/inbox2/a"), inbox));
  // Once the ".." is resolved this is "/v/Vault/objects/a", outside the inbox.
  EXPECT_FALSE(VaultDownloadDestination::isInboxPath(QStringLiteral("/v/Vault/inbox/../objects/a"), inbox));
}

}  // namespace
}  // namespace app::vault
