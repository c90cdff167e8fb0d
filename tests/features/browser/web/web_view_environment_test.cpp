// Getting the engine ready: the runtime's parts looked for where the engine looks, and the real
// module loaded from beside the app library.

#include "features/browser/web/web_view_environment.h"

#include "features/browser/web/browser_engine.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLibraryInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace app::browser {
namespace {

class WebViewEnvironmentTest : public app::testing::TempDirTest {
 protected:
  // A runtime laid out like the packaged one, in the test's folder.
  WebEngineRuntimePaths fakeRuntime(bool process, bool resources) {
    WebEngineRuntimePaths paths;
    paths.processPath = tempDir().filePath(QStringLiteral("libexec/QtWebEngineProcess"));
    paths.resourcesFolder = tempDir().filePath(QStringLiteral("resources"));
    QDir().mkpath(tempDir().filePath(QStringLiteral("libexec")));
    QDir().mkpath(paths.resourcesFolder);
    if (process) {
      QFile file(paths.processPath);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("#!/bin/sh\n");
      file.close();
      file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (resources) {
      QFile file(paths.resourcesFolder + QStringLiteral("/qtwebengine_resources.pak"));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    return paths;
  }
};

TEST_F(WebViewEnvironmentTest, AMissingPartOfTheRuntimeNamesItsPackage) {
  const struct {
    bool process;
    bool resources;
    QStringList missing;
  } cases[] = {
      {true, true, {}},
      {false, true, {QStringLiteral("libqt6webenginecore6-bin")}},
      {true, false, {QStringLiteral("libqt6webengine6-data")}},
      {false, false, {QStringLiteral("libqt6webenginecore6-bin"), QStringLiteral("libqt6webengine6-data")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing.join(QLatin1Char(' ')).toStdString());
    QDir(tempDir().path()).removeRecursively();
    QDir().mkpath(tempDir().path());
    const WebEngineRuntimePaths paths = fakeRuntime(c.process, c.resources);
    EXPECT_EQ(missingWebEnginePackages(paths), c.missing);
    if (c.missing.isEmpty()) continue;
    const core::Result<BrowserEngineModule*> loaded = loadBrowserEngineModule(paths);
    ASSERT_TRUE(loaded.isFailure());
    const auto* failure = dynamic_cast<const WebViewEnvironmentInitializationException*>(loaded.exceptionOrNull().get());
    ASSERT_NE(failure, nullptr);
    EXPECT_TRUE(failure->runtimeMissing());
    EXPECT_EQ(failure->packages(), c.missing);
  }
}

TEST_F(WebViewEnvironmentTest, AProgramThatCannotRunCountsAsMissing) {
  WebEngineRuntimePaths paths = fakeRuntime(true, true);
  QFile::setPermissions(paths.processPath, QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_EQ(missingWebEnginePackages(paths), QStringList{QStringLiteral("libqt6webenginecore6-bin")});
}

TEST_F(WebViewEnvironmentTest, TheInstalledRuntimeIsCompleteAndTheRealModuleLoads) {
  EXPECT_EQ(missingWebEnginePackages(), QStringList());
  ASSERT_FALSE(browserEngineModulePath().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(browserEngineModulePath())) << browserEngineModulePath().toStdString();
  const core::Result<BrowserEngineModule*> loaded = loadBrowserEngineModule();
  ASSERT_TRUE(loaded.isSuccess()) << loaded.toString().toStdString();
  EXPECT_NE(loaded.dataOrNull().value_or(nullptr), nullptr);
  // Loading again gives the same module.
  EXPECT_EQ(loadBrowserEngineModule().dataOrNull(), loaded.dataOrNull());
}

TEST_F(WebViewEnvironmentTest, AMissingOrForeignModuleIsAnErrorButNoMissingRuntime) {
  for (const QString& path : {tempDir().filePath(QStringLiteral("absent.so")), tempDir().filePath(QStringLiteral("foreign.so"))}) {
    if (path.endsWith(QStringLiteral("foreign.so"))) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("not a library");
    }
    const core::Result<BrowserEngineModule*> loaded = loadBrowserEngineModule({}, path);
    ASSERT_TRUE(loaded.isFailure()) << path.toStdString();
    const auto* failure = dynamic_cast<const WebViewEnvironmentInitializationException*>(loaded.exceptionOrNull().get());
    ASSERT_NE(failure, nullptr);
    EXPECT_FALSE(failure->runtimeMissing());
  }
}

// The engine ends the whole process when it starts as the administrator with its sandbox on.
TEST(WebViewEnvironmentSandboxTest, TheAdministratorWithTheSandboxOnIsRefusedBeforeTheEngineLoads) {
  const struct {
    uint user;
    const char* disable;
    const char* flags;
    bool refused;
  } cases[] = {
      {0, "", "", true},
      {0, "0", "--disable-gpu", true},
      {0, "1", "", false},
      {0, "", "--disable-gpu --no-sandbox", false},
      {1000, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.user) + " " + c.disable + " " + c.flags);
    EXPECT_EQ(webEngineSandboxRefuses(c.user, QString::fromLatin1(c.disable), QString::fromLatin1(c.flags)), c.refused);
  }
  if (geteuid() != 0) GTEST_SKIP() << "the loader's own check needs the administrator";
  const QByteArray disabled = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  const core::Result<BrowserEngineModule*> loaded = loadBrowserEngineModule();
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", disabled);
  ASSERT_TRUE(loaded.isFailure());
  const auto* refused = dynamic_cast<const WebViewEnvironmentInitializationException*>(loaded.exceptionOrNull().get());
  ASSERT_NE(refused, nullptr);
  EXPECT_TRUE(refused->asAdministrator());
  EXPECT_FALSE(refused->runtimeMissing());
}

}  // namespace
}  // namespace app::browser
