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

// What installing the Windows data root produced; this build only carries the hook.
struct WindowsDataRoot {
  QString roamingAppData;
  QString localAppData;
  bool operator==(const WindowsDataRoot&) const = default;
};

// Answers a known-folder id ("{3EB685DB-...}") with its path.
using KnownFolderLookup = std::function<QString(const QString& knownFolderId)>;

// Nothing on every system other than Windows.
std::optional<WindowsDataRoot> installWindowsDataRoot(const KnownFolderLookup& knownFolderLookup = {});
// Start-up calls this right after the brand is resolved; it never fails start-up.
std::optional<WindowsDataRoot> installWindowsDataRootSafely();

}  // namespace app::core
