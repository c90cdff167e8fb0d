/*
 * Checks how a requested destination id becomes the current one for a brand. NavigationNotifier
 * puts the id through the brand's rule, keeps the result as its state and emits changed when the
 * state differs. NavigationConstants and the free functions answer what a brand offers, which ids
 * behave like home or can hold the panel, and which text names an id. The label test switches the
 * process-wide language, so it has to put English back.
 */
#include "widgets/navigation/navigation_notifier.h"

#include "core/config/brand_config.h"
#include "core/l10n/localization_layer.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/navigation/navigation_constants.h"

#include <QtTest/QSignalSpy>

#include <gtest/gtest.h>

namespace app::navigation {
namespace {

using core::Brand;

// Three outcomes are told apart: -1 leaves the state as it was, an id the brand does not offer
// becomes 0, and other ids are kept as given, even 4242. So 1017 ends as 0 on Tarnu but as 1017 on
// Pelmor, and 1016 ends as 0 on the three brands tried.
TEST(NavigationNotifierTest, NavigateToTabFollowsTheBrandsAvailability) {
  const struct {
    int id;
    Brand brand;
    int expected;
  } cases[] = {
      {-1, Brand::tarnu, 1000},  {-1, Brand::pelmor, 1000},   {1, Brand::tarnu, 0},        {1, Brand::brantiko, 0},
      {1, Brand::dorvick, 1},    {1, Brand::pelmor, 0},       {2, Brand::tarnu, 0},        {2, Brand::dorvick, 2},
      {2, Brand::pelmor, 2},     {1016, Brand::tarnu, 0},     {1016, Brand::dorvick, 0},   {1016, Brand::pelmor, 0},
      {1017, Brand::tarnu, 0},   {1017, Brand::dorvick, 0},   {1017, Brand::pelmor, 1017}, {1018, Brand::brantiko, 0},
      {1018, Brand::pelmor, 1018}, {3, Brand::tarnu, 3},      {4, Brand::tarnu, 4},        {999, Brand::pelmor, 999},
      {1011, Brand::tarnu, 1011}, {3000, Brand::brantiko, 3000}, {4242, Brand::tarnu, 4242}, {0, Brand::dorvick, 0},
  };
  for (const auto& c : cases) {
    NavigationNotifier notifier(c.brand);
    // Start away from home so that "unchanged" and "home" can be told apart.
    notifier.navigateToTab(1000);
    notifier.navigateToTab(c.id);
    EXPECT_EQ(notifier.state(), c.expected) << c.id << " on " << core::brandName(c.brand).toStdString();
  }
}

TEST(NavigationNotifierTest, NotifiesOnlyChangesAndHomeSkipsTheRule) {
  NavigationNotifier notifier(Brand::tarnu);
  QSignalSpy changes(&notifier, &NavigationNotifier::changed);
  EXPECT_EQ(notifier.state(), 0);
  notifier.navigateToTab(0);
  notifier.navigateToTab(1);  // not offered: stays home, nothing to tell
  EXPECT_EQ(changes.count(), 0);
  notifier.navigateToTab(1000);
  notifier.navigateToTab(1000);
  ASSERT_EQ(changes.count(), 1);
  // The signal carries the new id first and the previous one second.
  EXPECT_EQ(changes.at(0).at(0).toInt(), 1000);
  EXPECT_EQ(changes.at(0).at(1).toInt(), 0);
  notifier.navigateToHome();
  EXPECT_EQ(notifier.state(), 0);
  EXPECT_EQ(changes.count(), 2);
}

TEST(NavigationConstantsTest, BrandSwitchesAndDerivedSets) {
  EXPECT_TRUE(NavigationConstants::exploreEnabled(Brand::dorvick));
  EXPECT_FALSE(NavigationConstants::exploreEnabled(Brand::pelmor));
  EXPECT_TRUE(NavigationConstants::followingEnabled(Brand::pelmor));
  // Dorvick still accepts destination 2 in the first test's table, so this switch alone does not
  // decide whether 2 can be opened.
  EXPECT_FALSE(NavigationConstants::followingEnabled(Brand::dorvick));
  EXPECT_TRUE(NavigationConstants::followingStandalone(Brand::pelmor));
  EXPECT_FALSE(NavigationConstants::followingStandalone(Brand::tarnu));
  // The build's brand is the default.
  EXPECT_EQ(NavigationConstants::resolveAvailableDestination(1017),
            NavigationConstants::resolveAvailableDestination(1017, core::BrandConfig::current().brand()));

  // The three sets overlap without being equal: 1018 can hold the panel but is not home-like, and
  // 1017 is strip-coloured only. Ids 3 and -5 are in none of them.
  const struct {
    int id;
    bool homeLike;
    bool panel;
    bool stripColoured;
  } sets[] = {
      {0, true, true, true},       {3, false, false, false},     {4, true, true, true},
      {999, true, true, true},     {1000, false, false, false},  {1017, false, false, true},
      {1018, false, true, true},   {3000, false, false, false},  {-5, false, false, false},
  };
  for (const auto& s : sets) {
    EXPECT_EQ(isHomeLikeDestination(s.id), s.homeLike) << s.id;
    EXPECT_EQ(isPanelCapableDestination(s.id), s.panel) << s.id;
    EXPECT_EQ(isStripColouredDestination(s.id), s.stripColoured) << s.id;
  }
}

TEST(NavigationConstantsTest, SemanticLabelsComeFromTheirKeysAndUnnamedIdsReadAsHome) {
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("en")));
  const struct {
    int id;
    const char* text;
  } labels[] = {
      {0, "Home"},          {1, "Explore"},       {2, "Following"},      {3, "Converter"},  {4, "Home"},
      {1000, "Settings"},   {1011, "Sorting rules"}, {1014, "About"},    {1016, "Home"},    {1017, "Folders"},
      {1018, "Playlists"},  {2000, "Support"},    {2001, "Assistant"},   {3000, "Browser"}, {123456, "Home"},
  };
  for (const auto& l : labels) EXPECT_EQ(appDestinationSemanticLabel(l.id), QString::fromUtf8(l.text)) << l.id;
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("de")));
  EXPECT_EQ(appDestinationSemanticLabel(2001), QStringLiteral("Assistent"));
  // Puts English back for tests that run later in the same process.
  l10n::activateLanguage(QStringLiteral("en"));
}

}  // namespace
}  // namespace app::navigation
