/*
 * Checks, on plain strings and without window or event loop, how servicesDeepLink packs raw text
 * into a download link and how parseLaunchArguments sorts a command line into a LaunchRequest.
 */
#include "app/host/launch_request.h"

#include <gtest/gtest.h>

namespace app::host {
namespace {

TEST(ServicesDeepLink, EncodesEverythingButTheUnreservedCharacters) {
  struct Case {
    const char* raw;
    const char* link;
  };
  // Encoding works on UTF-8 bytes, so "é" becomes the two escapes %C3%A9. A space becomes %20, and
  // a literal "%" becomes %25 so that decoding gives the raw text back.
  const Case cases[] = {
      {"a b/c?d=1", "tarnu://download?url=a%20b%2Fc%3Fd%3D1"},
      {"https://x.test/v?id=1&t=2#s", "tarnu://download?url=https%3A%2F%2Fx.test%2Fv%3Fid%3D1%26t%3D2%23s"},
      {"AZaz09-._~", "tarnu://download?url=AZaz09-._~"},
      {"é%+", "tarnu://download?url=%C3%A9%25%2B"},
      {"", "tarnu://download?url="},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(servicesDeepLink(QStringLiteral("tarnu"), QString::fromUtf8(item.raw)), QString::fromUtf8(item.link))
        << item.raw;
  }
}

TEST(LaunchArguments, SortLinksDownloadTextsAndActionsAndLeaveTheRestToTheLibrary) {
  const QString huge(kMaxLaunchArgumentBytes + 1, QLatin1Char('x'));
  // The scheme matches in upper case, but "tarnux" is another scheme. "--download" takes the
  // argument after it with its blanks kept; the last one has nothing after it and adds no text.
  const LaunchRequest request = parseLaunchArguments(
      {QStringLiteral("--background"), QStringLiteral("TARNU://download?url=a"), QStringLiteral("tarnux://no"),
       QStringLiteral("https://x.test/v"), QStringLiteral("--download"), QStringLiteral(" a b/c?d=1 "),
       QStringLiteral("tarnu://") + huge, QStringLiteral("--settings"), QStringLiteral("--download-selection"),
       QStringLiteral("--download")},
      QStringLiteral("tarnu"));
  EXPECT_EQ(request.uris, QStringList{QStringLiteral("TARNU://download?url=a")});
  EXPECT_EQ(request.downloadTexts, (QStringList{QStringLiteral("https://x.test/v"), QStringLiteral(" a b/c?d=1 ")}));
  EXPECT_TRUE(request.openSettings);
  EXPECT_TRUE(request.downloadSelection);
}

TEST(LaunchArguments, CarryABoundedNumberOfLinks) {
  QStringList many;
  for (int index = 0; index < kMaxLaunchLinks + 10; ++index) many.append(QStringLiteral("tarnu://l%1").arg(index));
  const LaunchRequest request = parseLaunchArguments(many, QStringLiteral("tarnu"));
  EXPECT_EQ(request.uris.size(), kMaxLaunchLinks);
  // The surplus is not cut from the front: the first link given stays first.
  EXPECT_EQ(request.uris.first(), QStringLiteral("tarnu://l0"));
}

}  // namespace
}  // namespace app::host
