/*
 * Checks how a usable Python is found, remembered and given a certificate file. The fixture writes
 * small fake programs into a temporary folder and passes them as candidates of a PythonSearch,
 * whose runner records the calls. detectZipappPythonCached() asks the remembered path first, then
 * the candidates in order, and updates the preference; preparePythonCaBundle() writes or removes a
 * file in the tool folder.
 */
#include "core/tools/python_runtime.h"

#include "core/tools/tool_versions.h"

#include "support/temp_dir.h"
#include "tools_test_support.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <gtest/gtest.h>

namespace app::core {
namespace {

using testing::FakeTool;
using testing::versionTool;
using testing::writeToolFile;

class PythonRuntimeTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    preferences_ = testing::openPreferences(tempDir().filePath(QStringLiteral("preferences.json")));
  }
  QString python(const QString& name, const QByteArray& version) const {
    return writeToolFile(tempDir().filePath(QStringLiteral("py")), name, versionTool(version));
  }
  std::optional<QString> cached() const {
    return preferences_->getString(QString::fromLatin1(kCachedZipappPythonKey)).dataOrNull();
  }
  PythonSearch search(const QStringList& candidates) const { return PythonSearch{candidates, recorder_.runner()}; }

  std::shared_ptr<preferences::PreferenceStore> preferences_;
  testing::RecordingRunner recorder_;
};

TEST_F(PythonRuntimeTest, FindsTheFirstPythonThatRunsTheZipApplication) {
  const QString old = python(QStringLiteral("python3"), "Python 3.9.18");
  const QString modern = python(QStringLiteral("python3.12"), "Python 3.12.1");
  const QString missing = tempDir().filePath(QStringLiteral("py/python3.13"));
  QCoro::waitFor(preferences_->setString(QString::fromLatin1(kLegacyCachedPythonKey), QStringLiteral("/old")));

  // The missing file is passed over and 3.9.18 is too old, so the third candidate wins and is
  // stored. The value under the legacy key is not used, and the key is removed.
  const auto found = QCoro::waitFor(detectZipappPythonCached(preferences_, search({missing, old, modern})));
  EXPECT_EQ(found, modern);
  EXPECT_EQ(cached(), modern);
  EXPECT_FALSE(preferences_->containsKey(QString::fromLatin1(kLegacyCachedPythonKey)));

  // A gallery-dl package install is content with 3.10.
  const QString ten = python(QStringLiteral("python3.10"), "Python 3.10.4");
  // 3.9.18 is refused and 3.10.4 is taken, though a newer one follows: the order of the candidates
  // decides, not the highest version.
  EXPECT_EQ(QCoro::waitFor(detectGalleryDlPython(search({old, ten, modern}))), ten);
  EXPECT_EQ(QCoro::waitFor(detectGalleryDlPython(search({old}))), std::nullopt);
}

TEST_F(PythonRuntimeTest, KeepsACachedPythonThatCannotBeAsked) {
  FakeTool silent;
  // With exit code 1 the version stays unknown, which is not the same as known to be too old. The
  // remembered path is then kept, and the one recorded call shows that the candidates were not
  // tried.
  silent.exitCode = 1;
  const QString flaky = writeToolFile(tempDir().filePath(QStringLiteral("py")), QStringLiteral("python3.11"), silent);
  const QString modern = python(QStringLiteral("python3.12"), "Python 3.12.1");
  QCoro::waitFor(preferences_->setString(QString::fromLatin1(kCachedZipappPythonKey), flaky));

  EXPECT_EQ(QCoro::waitFor(detectZipappPythonCached(preferences_, search({modern}))), flaky);
  EXPECT_EQ(recorder_.calls(), QStringList{QStringLiteral("python3.11 --version")});
}

TEST_F(PythonRuntimeTest, ReplacesACachedPythonThatIsTooOld) {
  const QString old = python(QStringLiteral("python3.9"), "Python 3.9.18");
  const QString modern = python(QStringLiteral("python3.12"), "Python 3.12.1");
  // Here the version can be read and is too low, so the remembered path is given up and the search
  // result takes its place.
  QCoro::waitFor(preferences_->setString(QString::fromLatin1(kCachedZipappPythonKey), old));
  EXPECT_EQ(QCoro::waitFor(detectZipappPythonCached(preferences_, search({modern}))), modern);
  EXPECT_EQ(cached(), modern);

  // Nothing suitable at all: the key goes.
  QCoro::waitFor(preferences_->setString(QString::fromLatin1(kCachedZipappPythonKey), old));
  EXPECT_EQ(QCoro::waitFor(detectZipappPythonCached(preferences_, search({old}))), std::nullopt);
  EXPECT_FALSE(preferences_->containsKey(QString::fromLatin1(kCachedZipappPythonKey)));

  // Without a store the search still runs.
  EXPECT_EQ(QCoro::waitFor(detectZipappPythonCached(nullptr, search({old, modern}))), modern);
}

TEST_F(PythonRuntimeTest, CertificateFileOnlyForAPythonWithoutItsOwnStore) {
  const QString toolFolder = tempDir().filePath(QStringLiteral("tools"));
  QDir().mkpath(toolFolder);
  const QString bundle = toolFolder + u'/' + QString::fromLatin1(kPythonCaBundleName);
  const QByteArray pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const QString roots = tempDir().writeFile(QStringLiteral("roots.pem"), pem);

  // An answer of 0 stands for a Python without its own certificates, and the 1 further down for
  // one that has them. Both programs are called python3, so they need separate folders.
  const QString bare = writeToolFile(tempDir().filePath(QStringLiteral("bare")), QStringLiteral("python3"), versionTool("0"));
  EXPECT_EQ(QCoro::waitFor(preparePythonCaBundle(bare, toolFolder, runToolProgram, roots)), bundle);
  QFile written(bundle);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), pem);
  written.close();

  // System roots that hold no certificate keep what was written before.
  const QString empty = tempDir().writeFile(QStringLiteral("empty.pem"), "nothing");
  EXPECT_EQ(QCoro::waitFor(preparePythonCaBundle(bare, toolFolder, runToolProgram, empty)), bundle);

  const QString equipped = writeToolFile(tempDir().filePath(QStringLiteral("equipped")), QStringLiteral("python3"), versionTool("1"));
  // A Python with its own certificates gets no path back, and the bundle left by the earlier calls
  // is deleted.
  EXPECT_EQ(QCoro::waitFor(preparePythonCaBundle(equipped, toolFolder, runToolProgram, roots)), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(bundle));

  // Puts the file back, since the call above removed it; without it the check for the case with no
  // Python would prove nothing.
  QFile::copy(roots, bundle);
  EXPECT_EQ(QCoro::waitFor(preparePythonCaBundle(std::nullopt, toolFolder, runToolProgram, roots)), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(bundle));
}

TEST(PythonRuntimeSystemTest, DebianPythonHasItsOwnCertificates) {
  const QString python = testing::installedSystemTool(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
  testing::TempDir folder;
  EXPECT_EQ(QCoro::waitFor(preparePythonCaBundle(python, folder.path())), std::nullopt);
  // The installed version is not known here, so the expected value comes from the version output
  // itself: detection has to agree with runsYtDlpZipapp().
  EXPECT_EQ(QCoro::waitFor(detectZipappPythonCached(nullptr, PythonSearch{{python}, runToolProgram})).has_value(),
            runsYtDlpZipapp(QCoro::waitFor(runToolProgram(python, {QStringLiteral("--version")}, std::chrono::seconds(10))).standardOutput));
}

}  // namespace
}  // namespace app::core
