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
  // The rows sit in a bordered table.
  bool tableFrame = false;
  // Of the badges on a thumbnail.
  int badgeRadius = 3;
  ListRowMetrics rows;
  // The compact density's rows; none: the brand offers no compact rows.
  std::optional<ListRowMetrics> compactRows;
};

// The answers to the questions screens and flows ask of a brand.
struct BrandTraits {
  ManagerTraits manager;
  CommandBarTraits commandBar;
  ListTraits list;
  // The quick download sheet loads the shared destination before Download can be pressed, and
  // a folder the user picked there becomes the shared one.
  bool destinationFirstDownload = false;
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
  virtual QUrl privacyPolicyUrl() const = 0;
  virtual QUrl termsOfUseUrl() const = 0;
  // Only Pelmor has one.
  virtual std::optional<QUrl> copyrightPolicyUrl() const { return std::nullopt; }

  // Class-family tests: a TarnuBrand is Tarnu, Dorvick or Pelmor; a DorvickBrand is Dorvick or Pelmor.
  bool isTarnuFamily() const;
  bool isDorvickFamily() const;
  bool isBrantiko() const { return brand() == Brand::brantiko; }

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

// The per-user application-support folder of a brand: $XDG_DATA_HOME/<brand word> on Linux
// (~/.local/share/tarnu). Home of the database and the logs folder. Not created here.
QString applicationSupportDirectory(const BrandConfig& config = BrandConfig::current());

}  // namespace app::core
