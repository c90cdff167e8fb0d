// Opening an address in the built-in browser from another screen: what reaches the browser's
// hand-over and where the main window goes.

#include "features/browser/browser_open_coordinator.h"

#include "widgets/navigation/navigation_constants.h"
#include "widgets/navigation/navigation_notifier.h"

#include <gtest/gtest.h>

namespace app::browser {
namespace {

// Each row pairs an input with the address expected back, and nullopt means the input is turned
// down. The first row is trimmed and its scheme and host are lowercased, while the path and query
// keep their case, so "/Watch?v=Ab" survives. An address with no scheme or no host is turned down
// too, as are blank and absent text.
TEST(BrowserOpenCoordinator, OnlyWebAddressesAreNormalised) {
  struct Case {
    std::optional<QString> text;
    std::optional<QString> address;
  };
  const QList<Case> cases{
      {QStringLiteral("  HTTPS://Media.Example/Watch?v=Ab  "), QStringLiteral("https://media.example/Watch?v=Ab")},
      {QStringLiteral("http://127.0.0.1:8080/a"), QStringLiteral("http://127.0.0.1:8080/a")},
      {QStringLiteral("media.example/watch"), std::nullopt},
      {QStringLiteral("ftp://media.example/file"), std::nullopt},
      {QStringLiteral("mailto:someone@media.example"), std::nullopt},
      {QStringLiteral("javascript:alert(1)"), std::nullopt},
      {QStringLiteral("file:///etc/passwd"), std::nullopt},
      {QStringLiteral("http:///nohost"), std::nullopt},
      {QStringLiteral("   "), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrowserOpenCoordinator::normalizeHttpUrl(c.text), c.address) << c.text.value_or(QStringLiteral("<none>")).toStdString();
  }
}

TEST(BrowserOpenCoordinator, AnAddressIsHandedOverWithANewRequestAndTheBrowserShows) {
  auto handOff = std::make_shared<BrowserNavigationHandOff>();
  auto navigation = std::make_shared<navigation::NavigationNotifier>();
  int changes = 0;
  // Connected before the first open, so that the counter sees each change of the hand-over.
  QObject::connect(handOff.get(), &BrowserNavigationHandOff::changed, [&changes] { ++changes; });
  const BrowserOpenCoordinator coordinator(handOff, navigation);

  EXPECT_EQ(coordinator.open(QStringLiteral("https://Media.Example/v/1")), BrowserOpenResult::inAppOpened);
  EXPECT_EQ(navigation->state(), navigation::AppDestination::browser);
  EXPECT_EQ(handOff->initialUrl(), QStringLiteral("https://media.example/v/1"));
  // Request numbers start at 1, and the request carries the normalised address, not the one passed
  // in.
  EXPECT_EQ(handOff->navigationRequest(), (BrowserNavigationRequest{QStringLiteral("https://media.example/v/1"), 1}));

  // The same address again is a new request: the browser loads it once more.
  coordinator.open(QStringLiteral("https://media.example/v/1"));
  EXPECT_EQ(handOff->navigationRequest()->sequence, 2);

  // Anything but a web address shows the browser and hands over nothing.
  navigation->navigateToTab(navigation::AppDestination::home);
  // The window was sent to the home tab first, so finding the browser below shows that these calls
  // navigate by themselves. The unchanged counter, sequence and address show that the earlier
  // request was left alone.
  const int before = changes;
  EXPECT_EQ(coordinator.open(QStringLiteral("javascript:alert(1)")), BrowserOpenResult::inAppOpened);
  EXPECT_EQ(coordinator.open(std::nullopt), BrowserOpenResult::inAppOpened);
  EXPECT_EQ(navigation->state(), navigation::AppDestination::browser);
  EXPECT_EQ(changes, before);
  EXPECT_EQ(handOff->navigationRequest()->sequence, 2);
  EXPECT_EQ(handOff->initialUrl(), QStringLiteral("https://media.example/v/1"));
}

}  // namespace
}  // namespace app::browser
