#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtCore/QtGlobal>

#include <functional>
#include <optional>

namespace app::core {

// The brand a build is made for; the value name is the brand word.
enum class Brand { tarnu, brantiko, dorvick, pelmor };

// "tarnu", "brantiko", "dorvick", "pelmor".
QString brandName(Brand brand);
// "Brand.tarnu" ...
QString toString(Brand brand);
// The first brand whose name equals the lower-cased word; pelmor for anything else.
Brand brandFromString(const QString& word);

enum class BackendType { go, php };

// "go" / "php": what start-up instrumentation sends as "backend".
QString backendTypeName(BackendType type);
// "BackendType.go" / "BackendType.php".
QString toString(BackendType type);

// Website base with one trailing "/" removed, followed by the path (Pelmor and Dorvick addresses).
QUrl joinWebAddress(const QString& base, const QString& path);

// The download manager of a brand.
struct ManagerTraits {
  // Its pieces sit on a card with a border and rounded corners.
  bool onCard = true;
  // The history is read in pages from the database rather than from the live downloads.
  bool pagedHistory = false;
  // The tabs are scopes (all, active, needing attention) over one list; the filter panel offers
  // types and statuses, each counted once however many are picked, and no watch filter.
  bool scopeTabs = false;
  // Batch and view controls sit in an overflow menu, the sort is an icon and the search stays open.
  bool overflowControls = false;
  // The filter toggle is a glyph without a count.
  bool glyphFilterToggle = false;
  int controlSize = 38;
  int searchExpandedWidth = 320;
  // The search field's glyph in the dark theme.
  int darkSearchIconSize = 18;
  int tabPixelSize = 14;
};

// The home header's command bar of a brand.
struct CommandBarTraits {
  int height = 64;
  int gap = 8;
  // The download button from 1040 px of room on, and below.
  int downloadWideWidth = 280;
  int downloadNarrowWidth = 220;
  int downloadLabelPixelSize = 16;
  int downloadLabelWeight = 700;
  // The narrowest link field beside the buttons, at text scales below 1.5 and from 1.5 on.
  int minimumFieldWidth = 240;
  int minimumFieldWidthLargeText = 240;
};

// The extents of one download list row.
struct ListRowMetrics {
  int minHeight = 72;
  int thumbnailWidth = 96;
  int thumbnailHeight = 54;
  int actionButtonSize = 38;
  int actionIconSize = 18;
  int actionLaneWidth = 250;
  bool operator==(const ListRowMetrics&) const = default;
};

// The download list of a brand.
struct ListTraits {
  int titlePixelSize = 16;
  int titleWeight = 600;
  int cornerRadius = 6;
  // The rows sit in a bordered table and are drawn as dense table rows: the status inside the
  // metadata line, icon-only actions, the source name first in the metadata.
  bool tableFrame = false;
  // Titles of grouped and provisional rows are medium weight (regular when light).
  bool mediumTitles = false;
  // Of the badges on a thumbnail.
  int badgeRadius = 3;
  ListRowMetrics rows;
  // The compact density's rows; none: the brand offers no compact rows.
  std::optional<ListRowMetrics> compactRows;
};

// Corner radii of a brand's controls in logical pixels; all four corners alike.
struct ShapeTraits {
  int card = 12;
  int dialog = 14;
  int input = 10;
  // 999: a pill.
  int button = 10;
  int chip = 8;
  // Of the smaller framed controls and their focus rings: filter chips, list dialogs, grid
  // cards, action buttons, the failure screen.
  int controlRadius = 12;
  // The brand's corners are nearly square (its artwork draws them so too).
  bool squareCorners = false;
};

// The theme of a brand.
struct ThemeTraits {
  // In normal contrast the accent is the colour scheme's primary rather than the palette's fixed
  // accent.
  bool schemeAccent = false;
  // Cards are outlined in the normal themes; otherwise they are raised.
  bool outlinedCards = true;
};

enum class RailStyle {
  standard,
  // A tall brand block, one fixed dark palette, roomier items, and support and about in the
  // bottom group, which turns compact on short windows.
  banner,
};

// The navigation chrome of a brand.
struct NavigationTraits {
  RailStyle railStyle = RailStyle::standard;
  // The rail opens with the brand block; otherwise the window strip carries the brand.
  bool railBrandBlock = true;
  // The window strip keeps a slot for the brand.
  bool stripBrandSlot = false;
  bool exploreDestination = false;
  bool followingDestination = false;
  // The library's folders and playlists are destinations of their own.
  bool libraryDestinations = false;
};

// The home screen's header of a brand.
struct HomeHeaderTraits {
  // A row of labels sits above the command bar.
  bool labelRow = false;
  bool outlinedBatchButton = false;
  // 0: the batch button fits its label.
  int batchButtonWidth = 0;
  int pasteButtonSize = 32;
  int downloadButtonRadius = 14;
  // The download button has a darker edge when it has no focus ring.
  bool downloadButtonEdge = true;
  // The save location shows an expand arrow at its end.
  bool saveLocationArrow = false;
  // An empty field offers "start download" rather than the browser.
  bool emptyFieldStartsDownload = false;
  // The automation controls sit in one row without a top rule or separator, captioned where the
  // captions fit, with guidance in manual mode; the switch reads "auto start" with its
  // description as the tip.
  bool inlineAutomationRow = false;
  // The shared download settings show their scroll bar at all times.
  bool settingsScrollBarAlwaysOn = false;
  // In automatic mode a single media link from the download button starts at once with the
  // active preset rather than through the link's analysis.
  bool quickAutoStart = true;
};

// The settings screen of a brand.
struct SettingsTraits {
  // The sections' own rows take keyboard focus; otherwise the keyboard moves through the sidebar.
  bool rowsTakeFocus = true;
  // A press spreads a splash over a sidebar item, and the selected item shows no hover.
  bool sidebarSplash = false;
  // In the light theme a hovered row takes the brand's tint.
  bool tintedHover = false;
  // A hovered search result is highlighted.
  bool searchResultHover = true;
  // About opens with one block of the app's tile and name rather than an identity and a links card.
  bool aboutBrandBlock = false;
};

// The answers to the questions screens and flows ask of a brand.
struct BrandTraits {
  ManagerTraits manager;
  CommandBarTraits commandBar;
  ListTraits list;
  ShapeTraits shape;
  ThemeTraits theme;
  NavigationTraits navigation;
  HomeHeaderTraits header;
  SettingsTraits settings;
  // The quick download sheet loads the shared destination before Download can be pressed, and
  // a folder the user picked there becomes the shared one.
  bool destinationFirstDownload = false;
  // Downloads go into a folder named after the brand inside the user's folder.
  bool brandedDownloadFolder = false;
  // Downloads may be sorted into a subfolder per platform.
  bool platformSubfolders = true;
  // The geo-bypass settings exist and reach yt-dlp.
  bool geoBypass = true;
  // The update banner shows the brand's logo for an optional offer.
  bool logoOnOptionalUpdate = false;
  // Downloads are filed into the media library below a Library Root the user confirmed, and the
  // library suggests playlists for them.
  bool libraryFiling = false;
  // The browser's new tab page starts with fixed platform cells that cannot be removed.
  bool fixedNewTabShortcuts = false;
};

// One value per brand, for tables of plain data (palettes) that code looks up by brand.
template <typename T>
struct PerBrand {
  T tarnu;
  T brantiko;
  T dorvick;
  T pelmor;

  constexpr const T& operator[](Brand brand) const {
    switch (brand) {
      case Brand::tarnu: return tarnu;
      case Brand::brantiko: return brantiko;
      case Brand::dorvick: return dorvick;
      case Brand::pelmor: return pelmor;
    }
    return pelmor;
  }
};

// Everything that differs between brands. One constant instance per brand; the build's brand word
// (APP_BRAND_WORD) picks the one that current() returns for the life of the process.
class BrandConfig {
 public:
  virtual ~BrandConfig() = default;
  Q_DISABLE_COPY_MOVE(BrandConfig)

  // Resolves and caches the configuration; current() does the same on first use.
  static void init();
  static const BrandConfig& current();
  // The constant configuration of a brand (the same instance on every call).
  static const BrandConfig& resolve(Brand brand);

  virtual Brand brand() const = 0;
  // Brand word: database name, log-file prefix, asset folder, URL scheme.
  QString brandWord() const { return brandName(brand()); }
  QString urlScheme() const { return brandWord(); }
  // Application name in texts, window title, tray, user agents; also the branded download folder.
  virtual QString displayName() const = 0;
  // Prefix of the host method-channel names.
  virtual QString bundleIdentifier() const = 0;
  virtual BackendType backendType() const = 0;

  const BrandTraits& traits() const;

  virtual bool retriesInterruptedAppUpdates() const = 0;
  virtual bool usesCompactBrowserChrome() const = 0;
  virtual bool usesIllustratedBinarySetup() const = 0;

  // Website and download page (Dorvick: its media site).
  virtual QUrl websiteUrl() const = 0;
  // A mailto: link to the support address, or a contact page.
  virtual QUrl contactUrl() const = 0;
  // The address mail to support goes to (every brand has one, also those with a contact page).
  QString supportEmail() const;
  virtual QUrl privacyPolicyUrl() const = 0;
  virtual QUrl termsOfUseUrl() const = 0;
  // Only Pelmor has one.
  virtual std::optional<QUrl> copyrightPolicyUrl() const { return std::nullopt; }

 protected:
  BrandConfig() = default;
};

class BrantikoBrand final : public BrandConfig {
 public:
  BrantikoBrand() = default;
  Brand brand() const override { return Brand::brantiko; }
  QString displayName() const override;
  QString bundleIdentifier() const override;
  BackendType backendType() const override { return BackendType::php; }
  bool retriesInterruptedAppUpdates() const override { return true; }
  bool usesCompactBrowserChrome() const override { return true; }
  bool usesIllustratedBinarySetup() const override { return true; }
  QUrl websiteUrl() const override;
  QUrl contactUrl() const override;
  QUrl privacyPolicyUrl() const override;
  QUrl termsOfUseUrl() const override;
};

class TarnuBrand : public BrandConfig {
 public:
  TarnuBrand() = default;
  Brand brand() const override { return Brand::tarnu; }
  QString displayName() const override;
  QString bundleIdentifier() const override;
  BackendType backendType() const override { return BackendType::go; }
  bool retriesInterruptedAppUpdates() const override { return true; }
  bool usesCompactBrowserChrome() const override { return true; }
  bool usesIllustratedBinarySetup() const override { return false; }
  QUrl websiteUrl() const override;
  QUrl contactUrl() const override;
  QUrl privacyPolicyUrl() const override;
  QUrl termsOfUseUrl() const override;
};

class DorvickBrand : public TarnuBrand {
 public:
  DorvickBrand() = default;
  Brand brand() const override { return Brand::dorvick; }
  QString displayName() const override;
  QString bundleIdentifier() const override;
  bool retriesInterruptedAppUpdates() const override { return false; }
  bool usesCompactBrowserChrome() const override { return false; }
  QUrl websiteUrl() const override;
  QUrl contactUrl() const override;
  QUrl privacyPolicyUrl() const override;
  QUrl termsOfUseUrl() const override;
};

class PelmorBrand final : public DorvickBrand {
 public:
  PelmorBrand() = default;
  Brand brand() const override { return Brand::pelmor; }
  QString displayName() const override;
  QString bundleIdentifier() const override;
  bool retriesInterruptedAppUpdates() const override { return true; }
  bool usesCompactBrowserChrome() const override { return true; }
  QUrl websiteUrl() const override;
  QUrl contactUrl() const override;
  QUrl privacyPolicyUrl() const override;
  QUrl termsOfUseUrl() const override;
  std::optional<QUrl> copyrightPolicyUrl() const override;
};

// The traits of a brand's constant configuration.
const BrandTraits& brandTraits(Brand brand);

// The per-user application-support folder of a brand: $XDG_DATA_HOME/<brand word> on Linux
// (~/.local/share/tarnu). Home of the database and the logs folder. Not created here.
QString applicationSupportDirectory(const BrandConfig& config = BrandConfig::current());

}  // namespace app::core
