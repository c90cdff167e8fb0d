/*
 * Lets a test build take its version, and its orders to fail, hang or wait, from the install tree
 * it runs in. runningTreeFolder finds the tree, testTreePackageInfo accepts it by its manifest,
 * and the marker checks build on both. Without APP_TEST_TREE_VERSION the queries give false or
 * nothing and the hold returns at once.
 */
#include "app/host/test_tree_version.h"

#include "core/config/brand_config.h"
#include "core/logging/app_logger.h"
#include "core/update/install_tree.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QThread>

namespace app::host {

bool testTreeVersionBuiltIn() {
#ifdef APP_TEST_TREE_VERSION
  return true;
#else
  return false;
#endif
}

#ifdef APP_TEST_TREE_VERSION
namespace {

// "<tree>" of "<tree>/bin/<program>", or empty.
QString runningTreeFolder() {
  // The link is resolved first, so the folder names are those of the real file:
  // "/opt/demo/bin/app" lies in "bin" and gives "/opt/demo", while "/opt/demo/app" gives an empty
  // string.
  const QFileInfo executable(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
  if (executable.dir().dirName() != QLatin1String("bin")) return {};
  return QFileInfo(executable.path()).path();
}

}  // namespace
#endif

std::optional<core::PackageInfo> testTreePackageInfo() {
#ifdef APP_TEST_TREE_VERSION
  const QString tree = runningTreeFolder();
  if (tree.isEmpty()) return std::nullopt;
  std::string error;
  const auto manifest = core::install_tree::readManifest(QFile::encodeName(tree).toStdString(), &error);
  // A missing or unreadable manifest, another brand's bundle and an empty version all end alike,
  // with no package info.
  if (!manifest || QString::fromStdString(manifest->bundle) != core::BrandConfig::current().bundleIdentifier() ||
      manifest->version.empty()) {
    return std::nullopt;
  }
  // Only the version is replaced; the other fields stay as compiled.
  core::PackageInfo info = core::AppConstants::compiledPackageInfo();
  info.version = QString::fromStdString(manifest->version);
  return info;
#else
  return std::nullopt;
#endif
}

#ifdef APP_TEST_TREE_VERSION
namespace {

// A marker counts only in a tree whose manifest was accepted, and only as a file: a folder of that
// name does not match.
bool runningTreeHolds(const QString& name) {
  const QString tree = runningTreeFolder();
  return !tree.isEmpty() && testTreePackageInfo().has_value() && QFileInfo(QDir(tree).filePath(name)).isFile();
}

}  // namespace
#endif

bool testTreeFailsItsStart() {
#ifdef APP_TEST_TREE_VERSION
  return runningTreeHolds(QStringLiteral("test-fail-start"));
#else
  return false;
#endif
}

bool testTreeHangsItsStart() {
#ifdef APP_TEST_TREE_VERSION
  return runningTreeHolds(QStringLiteral("test-hang-start"));
#else
  return false;
#endif
}

void testTreeHoldStartWhileMarked() {
#ifdef APP_TEST_TREE_VERSION
  const QString marker = qEnvironmentVariable(kTestHoldStartVariable);
  // The file must exist at this moment; one created later holds nothing. The wait below blocks the
  // calling thread, looks every 50 ms and has no time limit.
  if (marker.isEmpty() || runningTreeFolder().isEmpty() || !testTreePackageInfo().has_value() ||
      !QFileInfo::exists(marker)) {
    return;
  }
  core::appLogger.warning(QStringLiteral("[Host] this start is held while ") + marker + QStringLiteral(" exists"));
  while (QFileInfo::exists(marker)) QThread::msleep(50);
  core::appLogger.warning(QStringLiteral("[Host] this start goes on"));
#endif
}

}  // namespace app::host
