#include "app/host/test_tree_version.h"

#include "core/config/brand_config.h"
#include "core/update/install_tree.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace app::host {

bool testTreeVersionBuiltIn() {
#ifdef APP_TEST_TREE_VERSION
  return true;
#else
  return false;
#endif
}

std::optional<core::PackageInfo> testTreePackageInfo() {
#ifdef APP_TEST_TREE_VERSION
  const QFileInfo executable(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
  if (executable.dir().dirName() != QLatin1String("bin")) return std::nullopt;
  const QString tree = QFileInfo(executable.path()).path();
  std::string error;
  const auto manifest = core::install_tree::readManifest(QFile::encodeName(tree).toStdString(), &error);
  if (!manifest || QString::fromStdString(manifest->bundle) != core::BrandConfig::current().bundleIdentifier() ||
      manifest->version.empty()) {
    return std::nullopt;
  }
  core::PackageInfo info = core::AppConstants::compiledPackageInfo();
  info.version = QString::fromStdString(manifest->version);
  return info;
#else
  return std::nullopt;
#endif
}

}  // namespace app::host
