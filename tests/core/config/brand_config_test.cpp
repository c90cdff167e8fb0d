/*
 * Follows a brand from its word to its settings: brandFromString turns text into a Brand,
 * BrandConfig::resolve turns that into a shared config object, and the getters of that object give
 * names, flags and addresses. Most tests walk a table with one row per case. Configs are compared
 * by address as well as by value, because callers hold references to them. The last test also
 * needs XDG_DATA_HOME in the environment of the run.
 */
#include "core/config/brand_config.h"

#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

namespace app::core {
namespace {

// Only the whole word counts, in any case. Nothing is trimmed, so " tarnu" gives pelmor, and so
// does "Brand.tarnu", the text that toString returns. Bad input is not reported: a caller cannot
// tell an unknown word from a real "pelmor".
TEST(BrandTest, FromStringIgnoresCaseAndFallsBackToPelmor) {
  struct Case {
    const char* word;
    Brand expected;
  };
  const Case cases[] = {
      {"tarnu", Brand::tarnu},       {"TARNU", Brand::tarnu},     {"Brantiko", Brand::brantiko},
      {"dorVICK", Brand::dorvick},   {"pelmor", Brand::pelmor},   {"", Brand::pelmor},
      {"unknown", Brand::pelmor},    {" tarnu", Brand::pelmor},   {"Brand.tarnu", Brand::pelmor},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(brandFromString(QString::fromUtf8(c.word)), c.expected) << c.word;
  }
}

// There are two text forms: toString adds the type as a prefix, while brandName and
// backendTypeName give the bare word. Only the bare word may be stored and parsed again, which the
// loop checks for the four brands it lists.
TEST(BrandTest, TextForms) {
  EXPECT_EQ(toString(Brand::tarnu), QStringLiteral("Brand.tarnu"));
  EXPECT_EQ(toString(Brand::pelmor), QStringLiteral("Brand.pelmor"));
  EXPECT_EQ(toString(BackendType::go), QStringLiteral("BackendType.go"));
  EXPECT_EQ(backendTypeName(BackendType::php), QStringLiteral("php"));
  for (Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    EXPECT_EQ(brandFromString(brandName(brand)), brand);
  }
}

// The addresses are compared, not the contents. A reference taken before init() must still be the
// current config after init() has run twice, so init() may not build a new object.
TEST(BrandConfigTest, CurrentIsOneCachedInstanceWithOrWithoutInit) {
  const BrandConfig& before = BrandConfig::current();
  BrandConfig::init();
  BrandConfig::init();
  EXPECT_EQ(&BrandConfig::current(), &before);
  // Resolving the current brand by name must lead to the very object that current() returns, not
  // to an equal copy.
  EXPECT_EQ(&BrandConfig::resolve(before.brand()), &before);
  EXPECT_EQ(&BrandConfig::resolve(Brand::dorvick), &BrandConfig::resolve(Brand::dorvick));
}

// The last two columns pin the class families. dorvick and pelmor are both a TarnuBrand and a
// DorvickBrand, tarnu is a TarnuBrand only, and brantiko is neither. Family does not settle the
// flags: dorvick turns off update retries and compact chrome, while pelmor has both on.
TEST(BrandConfigTest, ValuesPerBrand) {
  struct Case {
    Brand brand;
    const char* word;
    const char* displayName;
    const char* bundleId;
    BackendType backend;
    bool retriesUpdates;
    bool compactChrome;
    bool illustratedSetup;
    bool tarnuFamily;
    bool dorvickFamily;
  };
  const Case cases[] = {
      {Brand::tarnu, "tarnu", "Tarnu", "com.tarnu.app", BackendType::go, true, true, false, true, false},
      {Brand::brantiko, "brantiko", "Brantiko", "com.quorvale.brantiko", BackendType::php, true, true, true, false,
       false},
      {Brand::dorvick, "dorvick", "DORVK", "com.dorvick.app", BackendType::go, false, false, false, true, true},
      {Brand::pelmor, "pelmor", "Pelmor", "com.pelmor.app", BackendType::go, true, true, false, true, true},
  };
  for (const Case& c : cases) {
    // Names the row in each failure message below, since the expectations themselves do not print
    // it.
    SCOPED_TRACE(c.word);
    const BrandConfig& config = BrandConfig::resolve(c.brand);
    EXPECT_EQ(config.brand(), c.brand);
    EXPECT_EQ(config.brandWord(), QLatin1String(c.word));
    // The brand word doubles as the URL scheme. The display name cannot be derived from it:
    // dorvick is shown as "DORVK".
    EXPECT_EQ(config.urlScheme(), QLatin1String(c.word));
    EXPECT_EQ(config.displayName(), QLatin1String(c.displayName));
    EXPECT_EQ(config.bundleIdentifier(), QLatin1String(c.bundleId));
    EXPECT_EQ(config.backendType(), c.backend);
    EXPECT_EQ(config.retriesInterruptedAppUpdates(), c.retriesUpdates);
    EXPECT_EQ(config.usesCompactBrowserChrome(), c.compactChrome);
    EXPECT_EQ(config.usesIllustratedBinarySetup(), c.illustratedSetup);
    // A dynamic_cast of a pointer gives null when the object is not of that class, so comparing
    // with null tests membership without throwing.
    EXPECT_EQ(dynamic_cast<const TarnuBrand*>(&config) != nullptr, c.tarnuFamily);
    EXPECT_EQ(dynamic_cast<const DorvickBrand*>(&config) != nullptr, c.dorvickFamily);
  }
}

TEST(BrandConfigTest, WebAddressJoinKeepsExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"https://pelmor.app/", "/legal/privacy-policy/", "https://pelmor.app/legal/privacy-policy/"},
      {"https://pelmor.app", "/legal/privacy-policy/", "https://pelmor.app/legal/privacy-policy/"},
      {"https://media.example/site/", "/terms-of-use", "https://media.example/site/terms-of-use"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(joinWebAddress(QLatin1String(c.base), QLatin1String(c.path)).toString(), QLatin1String(c.expected))
        << c.base;
  }
}

// Mostly schemes and path endings are checked, so the host of an address can change without
// touching this test.
TEST(BrandConfigTest, PathsAndRolesOfWebAddresses) {
  const BrandConfig& tarnu = BrandConfig::resolve(Brand::tarnu);
  const BrandConfig& brantiko = BrandConfig::resolve(Brand::brantiko);
  const BrandConfig& dorvick = BrandConfig::resolve(Brand::dorvick);
  const BrandConfig& pelmor = BrandConfig::resolve(Brand::pelmor);

  // A contact address may be a mail link, so code that opens it cannot count on a web page.
  EXPECT_EQ(tarnu.contactUrl().scheme(), QStringLiteral("mailto"));
  EXPECT_EQ(dorvick.contactUrl().scheme(), QStringLiteral("mailto"));
  EXPECT_TRUE(tarnu.privacyPolicyUrl().toString().endsWith(QStringLiteral("/privacy")));
  EXPECT_TRUE(tarnu.termsOfUseUrl().toString().endsWith(QStringLiteral("/terms")));
  EXPECT_TRUE(brantiko.contactUrl().toString().endsWith(QStringLiteral("/contactUs/")));
  EXPECT_TRUE(brantiko.privacyPolicyUrl().toString().endsWith(QStringLiteral("/privacyPolicy/")));
  EXPECT_TRUE(brantiko.termsOfUseUrl().toString().endsWith(QStringLiteral("/termService/")));
  EXPECT_TRUE(dorvick.privacyPolicyUrl().toString().endsWith(QStringLiteral("/privacy-policy")));
  EXPECT_TRUE(dorvick.termsOfUseUrl().toString().endsWith(QStringLiteral("/terms-of-use")));
  EXPECT_TRUE(pelmor.contactUrl().toString().endsWith(QStringLiteral("/contact/")));
  EXPECT_TRUE(pelmor.termsOfUseUrl().toString().endsWith(QStringLiteral("/legal/terms-of-use/")));

  // Pelmor's configured base ends with "/": the join must not double it.
  const QString privacy = pelmor.privacyPolicyUrl().toString();
  EXPECT_TRUE(privacy.startsWith(pelmor.websiteUrl().toString().chopped(1) + QStringLiteral("/legal/"))) << privacy.toStdString();
  EXPECT_FALSE(privacy.contains(QStringLiteral("//legal")));

  // Must stop the test when empty, because the next line dereferences the optional.
  ASSERT_TRUE(pelmor.copyrightPolicyUrl().has_value());
  EXPECT_TRUE(pelmor.copyrightPolicyUrl()->toString().endsWith(QStringLiteral("/legal/copyright-policy/")));
  EXPECT_FALSE(tarnu.copyrightPolicyUrl().has_value());
  EXPECT_FALSE(brantiko.copyrightPolicyUrl().has_value());
  EXPECT_FALSE(dorvick.copyrightPolicyUrl().has_value());
  for (const BrandConfig* config : {&tarnu, &brantiko, &dorvick, &pelmor}) {
    EXPECT_TRUE(config->websiteUrl().isValid());
    EXPECT_EQ(config->websiteUrl().scheme(), QStringLiteral("https"));
  }
}

// The folder is named after the brand word, so dorvick gets "/dorvick" and not "/DORVK". Without
// an argument the current brand is used.
TEST(BrandConfigTest, ApplicationSupportFolderIsTheBrandWordInXdgDataHome) {
  const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
  // With the variable unset, the expected paths below would start at the file system root, so the
  // test stops here.
  ASSERT_FALSE(dataHome.isEmpty());
  EXPECT_EQ(applicationSupportDirectory(BrandConfig::resolve(Brand::dorvick)), dataHome + QStringLiteral("/dorvick"));
  EXPECT_EQ(applicationSupportDirectory(), dataHome + QLatin1Char('/') + BrandConfig::current().brandWord());
}

}  // namespace
}  // namespace app::core
