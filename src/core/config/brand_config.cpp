/*
 * Maps each brand to its fixed data: names, web addresses, support address and UI traits. The
 * build's brand word goes through brandFromString to resolve(), which holds one constant object
 * per brand, and current() keeps a reference to the chosen one. Names and page addresses come from
 * that object's virtual methods, while traits() and supportEmail() select by the value of brand().
 * The objects and traits are function-local statics, built on first use and not changed
 * afterwards, so references to them can be kept.
 */
#include "core/config/brand_config.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>

#include <array>

#ifndef APP_BRAND_WORD
// Used when the build defines no brand word. A defined word that matches no brand does not end up
// here: brandFromString turns it into pelmor. The value must be a string literal, since
// QStringLiteral takes nothing else.
#define APP_BRAND_WORD "tarnu"
#endif

namespace app::core {
namespace {

// Web bases and support addresses of the four brands, kept together so that a deployment changes
// them in one place. Pelmor's base keeps its trailing "/" on purpose: its paths are joined by
// joinWebAddress, which drops it.
struct BrandWeb {
  const char* website;
  const char* supportEmail;
};
constexpr BrandWeb kTarnuWeb{"https://tarnu.app", "support@tarnu.app"};
constexpr BrandWeb kBrantikoWeb{"https://brantiko.com", "support@brantiko.com"};
constexpr BrandWeb kDorvickWeb{"https://dorvick.media", "support@dorvick.media"};
constexpr BrandWeb kPelmorWeb{"https://pelmor.app/", "support@pelmor.app"};

// The brands brandFromString can recognise. One left out here would still compile, but its word
// would resolve to pelmor.
constexpr std::array<Brand, 4> kBrands{Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor};

QUrl mailTo(const char* address) { return QUrl(QStringLiteral("mailto:") + QLatin1String(address)); }

// Joins the two as they are, so base must not end in "/" and path must begin with one; a base that
// may end in a slash goes through joinWebAddress.
QUrl concatenated(const char* base, const char* path) {
  return QUrl(QLatin1String(base) + QLatin1String(path));
}

}  // namespace

QString brandName(Brand brand) {
  // No default label, so a compiler that checks enum switches can report a brand without a name.
  // The return below covers values outside the enumerators.
  switch (brand) {
    case Brand::tarnu: return QStringLiteral("tarnu");
    case Brand::brantiko: return QStringLiteral("brantiko");
    case Brand::dorvick: return QStringLiteral("dorvick");
    case Brand::pelmor: return QStringLiteral("pelmor");
  }
  return QStringLiteral("pelmor");
}

QString toString(Brand brand) { return QStringLiteral("Brand.") + brandName(brand); }

// Case does not matter, but the rest must match exactly: "TARNU" gives tarnu, while "tarnu " with
// its trailing space gives pelmor.
Brand brandFromString(const QString& word) {
  const QString lower = word.toLower();
  for (Brand brand : kBrands) {
    if (brandName(brand) == lower) return brand;
  }
  return Brand::pelmor;
}

QString backendTypeName(BackendType type) {
  return type == BackendType::php ? QStringLiteral("php") : QStringLiteral("go");
}

QString toString(BackendType type) { return QStringLiteral("BackendType.") + backendTypeName(type); }

QUrl joinWebAddress(const QString& base, const QString& path) {
  // Matches a single slash at the end: "a/" becomes "a", "a//" becomes "a/" and "a" stays as it
  // is. Static so that the pattern is built once.
  static const QRegularExpression trailingSlash(QStringLiteral("/$"));
  QString trimmed = base;
  trimmed.remove(trailingSlash);
  return QUrl(trimmed + path);
}

// ---- BrandConfig -------------------------------------------------------------------------------

void BrandConfig::init() { (void)current(); }

// Depends on brand() alone, so Dorvick and Pelmor get their own address although their classes
// derive from Tarnu's.
QString BrandConfig::supportEmail() const {
  switch (brand()) {
    case Brand::tarnu: return QLatin1String(kTarnuWeb.supportEmail);
    case Brand::brantiko: return QLatin1String(kBrantikoWeb.supportEmail);
    case Brand::dorvick: return QLatin1String(kDorvickWeb.supportEmail);
    case Brand::pelmor: return QLatin1String(kPelmorWeb.supportEmail);
  }
  return QLatin1String(kPelmorWeb.supportEmail);
}

const BrandConfig& BrandConfig::current() {
  // Function-local static: resolved once, thread-safe, and the same instance with or without init().
  static const BrandConfig& config = resolve(brandFromString(QStringLiteral(APP_BRAND_WORD)));
  return config;
}

const BrandConfig& BrandConfig::resolve(Brand brand) {
  static const TarnuBrand tarnu;
  static const BrantikoBrand brantiko;
  static const DorvickBrand dorvick;
  static const PelmorBrand pelmor;
  // Positional: the order must follow PerBrand's fields (tarnu, brantiko, dorvick, pelmor). All
  // four pointers convert to the same type, so a swap would compile and hand out the wrong brand.
  static const PerBrand<const BrandConfig*> configs{&tarnu, &brantiko, &dorvick, &pelmor};
  return *configs[brand];
}

// Each lambda starts from the defaults in BrandTraits and sets what its brand changes. Class
// inheritance plays no part: Dorvick derives from Tarnu but shares a trait with it only where its
// own block sets the same value, as with header.labelRow. All four values are built on the first
// call, whichever brand asks.
const BrandTraits& BrandConfig::traits() const {
  static const BrandTraits tarnu = [] {
    BrandTraits traits;
    // In field order: card, dialog, input, button, chip and controlRadius are 3 px and
    // squareCorners is true. A field inserted into ShapeTraits would shift these values.
    traits.shape = {3, 3, 3, 3, 3, 3, true};
    traits.theme.schemeAccent = true;
    traits.header.labelRow = true;
    traits.logoOnOptionalUpdate = true;
    return traits;
  }();
  static const BrandTraits brantiko = [] {
    BrandTraits traits;
    traits.manager.glyphFilterToggle = true;
    traits.manager.controlSize = 36;
    traits.manager.searchExpandedWidth = 210;
    traits.manager.tabPixelSize = 13;
    traits.commandBar.height = 74;
    traits.commandBar.gap = 4;
    traits.commandBar.downloadWideWidth = 260;
    traits.commandBar.downloadNarrowWidth = 204;
    traits.commandBar.minimumFieldWidth = 320;
    traits.commandBar.minimumFieldWidthLargeText = 220;
    traits.list.titlePixelSize = 14;
    traits.list.titleWeight = 400;
    traits.list.cornerRadius = 4;
    traits.list.badgeRadius = 12;
    // Rows at least 80 px high, a thumbnail of 104 x 62, a 36 px action button with an 18 px icon,
    // and an action lane 250 px wide.
    traits.list.rows = {80, 104, 62, 36, 18, 250};
    traits.shape = {12, 12, 8, 999, 999, 12, false};
    traits.theme.outlinedCards = false;
    traits.settings.tintedHover = true;
    traits.brandedDownloadFolder = true;
    return traits;
  }();
  static const BrandTraits dorvick = [] {
    BrandTraits traits;
    traits.list.badgeRadius = 12;
    // This and the next line belong together: the rail loses its brand block, so the window strip
    // gets a slot for the brand.
    traits.navigation.railBrandBlock = false;
    traits.navigation.stripBrandSlot = true;
    traits.navigation.exploreDestination = true;
    traits.header.labelRow = true;
    traits.header.quickAutoStart = false;
    traits.settings.rowsTakeFocus = false;
    traits.settings.sidebarSplash = true;
    traits.brandedDownloadFolder = true;
    return traits;
  }();
  static const BrandTraits pelmor = [] {
    BrandTraits traits;
    traits.manager.onCard = false;
    traits.manager.pagedHistory = true;
    traits.manager.scopeTabs = true;
    traits.manager.overflowControls = true;
    traits.manager.glyphFilterToggle = true;
    traits.manager.controlSize = 40;
    traits.manager.searchExpandedWidth = 210;
    traits.manager.tabPixelSize = 16;
    traits.commandBar.height = 60;
    traits.commandBar.downloadWideWidth = 252;
    traits.commandBar.downloadLabelPixelSize = 20;
    traits.commandBar.downloadLabelWeight = 600;
    traits.list.cornerRadius = 0;
    traits.list.tableFrame = true;
    traits.list.badgeRadius = 12;
    traits.list.rows = {90, 128, 72, 48, 20, 160};
    // Only this brand has compact rows; in the others the optional stays empty. The height drops
    // from 90 to 60 and the thumbnail from 128 x 72 to 88 x 50, while button, icon and lane keep
    // 48, 20 and 160, so the button still fits the lower row.
    traits.list.compactRows = ListRowMetrics{60, 88, 50, 48, 20, 160};
    traits.list.mediumTitles = true;
    traits.manager.darkSearchIconSize = 20;
    traits.navigation.railStyle = RailStyle::banner;
    traits.navigation.stripBrandSlot = true;
    traits.navigation.followingDestination = true;
    traits.navigation.libraryDestinations = true;
    traits.header.outlinedBatchButton = true;
    traits.header.batchButtonWidth = 112;
    traits.header.pasteButtonSize = 40;
    traits.header.downloadButtonRadius = 10;
    traits.header.downloadButtonEdge = false;
    traits.header.saveLocationArrow = true;
    traits.header.emptyFieldStartsDownload = true;
    traits.header.inlineAutomationRow = true;
    traits.header.settingsScrollBarAlwaysOn = true;
    traits.settings.rowsTakeFocus = false;
    traits.settings.searchResultHover = false;
    traits.settings.aboutBrandBlock = true;
    traits.destinationFirstDownload = true;
    traits.brandedDownloadFolder = true;
    // This trait and geoBypass default to true, so they have to be switched off explicitly; the
    // other three brands keep them on.
    traits.platformSubfolders = false;
    traits.geoBypass = false;
    traits.libraryFiling = true;
    traits.fixedNewTabShortcuts = true;
    return traits;
  }();
  // Same positional order as the table in resolve().
  static const PerBrand<const BrandTraits*> all{&tarnu, &brantiko, &dorvick, &pelmor};
  return *all[brand()];
}

const BrandTraits& brandTraits(Brand brand) { return BrandConfig::resolve(brand).traits(); }

// ---- Brantiko ----------------------------------------------------------------------------------

QString BrantikoBrand::displayName() const { return QStringLiteral("Brantiko"); }
QString BrantikoBrand::bundleIdentifier() const { return QStringLiteral("com.quorvale.brantiko"); }
QUrl BrantikoBrand::websiteUrl() const { return QUrl(QLatin1String(kBrantikoWeb.website)); }
QUrl BrantikoBrand::contactUrl() const { return concatenated(kBrantikoWeb.website, "/contactUs/"); }
QUrl BrantikoBrand::privacyPolicyUrl() const { return concatenated(kBrantikoWeb.website, "/privacyPolicy/"); }
QUrl BrantikoBrand::termsOfUseUrl() const { return concatenated(kBrantikoWeb.website, "/termService/"); }

// ---- Tarnu -------------------------------------------------------------------------------------

QString TarnuBrand::displayName() const { return QStringLiteral("Tarnu"); }
QString TarnuBrand::bundleIdentifier() const { return QStringLiteral("com.tarnu.app"); }
QUrl TarnuBrand::websiteUrl() const { return QUrl(QLatin1String(kTarnuWeb.website)); }
QUrl TarnuBrand::contactUrl() const { return mailTo(kTarnuWeb.supportEmail); }
QUrl TarnuBrand::privacyPolicyUrl() const { return concatenated(kTarnuWeb.website, "/privacy"); }
QUrl TarnuBrand::termsOfUseUrl() const { return concatenated(kTarnuWeb.website, "/terms"); }

// ---- Dorvick (its media site is its website) ---------------------------------------------------

QString DorvickBrand::displayName() const { return QStringLiteral("DORVK"); }
QString DorvickBrand::bundleIdentifier() const { return QStringLiteral("com.dorvick.app"); }
QUrl DorvickBrand::websiteUrl() const { return QUrl(QLatin1String(kDorvickWeb.website)); }
// TarnuBrand, the base class, already implements contactUrl, so without this override the code
// would compile and the link would lead to Tarnu's support address.
QUrl DorvickBrand::contactUrl() const { return mailTo(kDorvickWeb.supportEmail); }
QUrl DorvickBrand::privacyPolicyUrl() const {
  return joinWebAddress(QLatin1String(kDorvickWeb.website), QStringLiteral("/privacy-policy"));
}
QUrl DorvickBrand::termsOfUseUrl() const {
  return joinWebAddress(QLatin1String(kDorvickWeb.website), QStringLiteral("/terms-of-use"));
}

// ---- Pelmor ------------------------------------------------------------------------------------

QString PelmorBrand::displayName() const { return QStringLiteral("Pelmor"); }
// The base class is DorvickBrand, so a missing override here would yield Dorvick's value without a
// compile error. backendType is left inherited and comes from TarnuBrand: go.
QString PelmorBrand::bundleIdentifier() const { return QStringLiteral("com.pelmor.app"); }
QUrl PelmorBrand::websiteUrl() const { return QUrl(QLatin1String(kPelmorWeb.website)); }
QUrl PelmorBrand::contactUrl() const {
  return joinWebAddress(QLatin1String(kPelmorWeb.website), QStringLiteral("/contact/"));
}
QUrl PelmorBrand::privacyPolicyUrl() const {
  return joinWebAddress(QLatin1String(kPelmorWeb.website), QStringLiteral("/legal/privacy-policy/"));
}
QUrl PelmorBrand::termsOfUseUrl() const {
  return joinWebAddress(QLatin1String(kPelmorWeb.website), QStringLiteral("/legal/terms-of-use/"));
}
std::optional<QUrl> PelmorBrand::copyrightPolicyUrl() const {
  return joinWebAddress(QLatin1String(kPelmorWeb.website), QStringLiteral("/legal/copyright-policy/"));
}

// ---- Folders -----------------------------------------------------------------------------------

QString applicationSupportDirectory(const BrandConfig& config) {
  // GenericDataLocation is $XDG_DATA_HOME (~/.local/share); pinned to the brand word rather than
  // Qt's organisation/application pair so that the folder does not depend on QCoreApplication names.
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') +
         config.brandWord();
}

}  // namespace app::core
