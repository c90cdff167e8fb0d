#include "bridge/native_bridge.h"

#include "native/native_core.h"
#include "core/files/files_test_helpers.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>

#include <sys/stat.h>

namespace app::bridge {
namespace {

using Reason = NativeBridgeException::Reason;

const NativeBridgeException* bridgeError(const core::ExceptionPtr& error) {
  return dynamic_cast<const NativeBridgeException*>(error.get());
}

class NativeBridgeTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    NativeBridge::shutdown();
  }
  void TearDown() override { NativeBridge::shutdown(); }
};

TEST_F(NativeBridgeTest, LoadsTheLibraryBesideTheApplicationAndChecksItsVersion) {
  EXPECT_TRUE(QFileInfo::exists(NativeBridge::defaultLibraryPath())) << NativeBridge::defaultLibraryPath().toStdString();
  EXPECT_FALSE(NativeBridge::isInitialized());
  EXPECT_EQ(NativeBridge::version(), std::nullopt);

  const core::Result<void> loaded = NativeBridge::initialize();
  ASSERT_TRUE(loaded.isSuccess()) << loaded.toString().toStdString();
  EXPECT_TRUE(NativeBridge::isInitialized());
  EXPECT_EQ(NativeBridge::version(), NATIVE_CORE_INTERFACE_VERSION);
  EXPECT_TRUE(NativeBridge::initialize().isSuccess()) << "a second start-up call changes nothing";
}

TEST_F(NativeBridgeTest, LoadFailuresAreValuesWithTheirReason) {
  const core::Result<void> missing = NativeBridge::initialize(tempDir().filePath(QStringLiteral("libappnative.so")));
  ASSERT_TRUE(missing.isFailure());
  ASSERT_NE(bridgeError(missing.exceptionOrNull()), nullptr);
  EXPECT_EQ(bridgeError(missing.exceptionOrNull())->reason(), Reason::libraryMissing);

  // A real shared library that is not the native core.
  const core::Result<void> foreign = NativeBridge::initialize(QStringLiteral("libz.so.1"));
  ASSERT_TRUE(foreign.isFailure());
  ASSERT_NE(bridgeError(foreign.exceptionOrNull()), nullptr);
  EXPECT_EQ(bridgeError(foreign.exceptionOrNull())->reason(), Reason::symbolMissing);
  EXPECT_FALSE(NativeBridge::isInitialized());

  const QString file = tempDir().writeFile(QStringLiteral("a.bin"), "abc");
  for (const core::Result<QString>& call :
       {testing::awaitTask(fileSha256(file)), testing::awaitTask(fileIdentity(file))}) {
    ASSERT_TRUE(call.isFailure());
    ASSERT_NE(bridgeError(call.exceptionOrNull()), nullptr);
    EXPECT_EQ(bridgeError(call.exceptionOrNull())->reason(), Reason::notInitialized);
    EXPECT_EQ(call.exceptionOrNull()->toString(),
              QStringLiteral("NativeBridgeException: The native core library is not initialised"));
  }
}

TEST_F(NativeBridgeTest, CallsAnswerDigestsIdentitiesAndErrors) {
  ASSERT_TRUE(NativeBridge::initialize().isSuccess());
  const QString file = tempDir().writeFile(QStringLiteral("a.bin"), "abc");
  EXPECT_EQ(testing::awaitTask(fileSha256(file)).dataOrNull(),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
  const std::optional<QString> identity = testing::awaitTask(fileIdentity(file)).dataOrNull();
  ASSERT_TRUE(identity.has_value());
  const QStringList parts = identity->split(QLatin1Char(':'));
  ASSERT_EQ(parts.size(), 5) << identity->toStdString();
  EXPECT_EQ(parts[0].toULongLong(), static_cast<qulonglong>(info.st_dev));
  EXPECT_EQ(parts[1].toULongLong(), static_cast<qulonglong>(info.st_ino));
  EXPECT_EQ(parts[2].toLongLong(), 3);
  EXPECT_EQ(parts[3].toLongLong(), static_cast<qlonglong>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);

  const QString missing = tempDir().filePath(QStringLiteral("missing"));
  for (const core::Result<QString>& call :
       {testing::awaitTask(fileSha256(missing)), testing::awaitTask(fileIdentity(missing))}) {
    ASSERT_TRUE(call.isFailure());
    const NativeBridgeException* error = bridgeError(call.exceptionOrNull());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->reason(), Reason::callFailed);
    EXPECT_EQ(error->errorCode(), ENOENT);
  }
}

TEST_F(NativeBridgeTest, ShutdownStopsNewCalls) {
  ASSERT_TRUE(NativeBridge::initialize().isSuccess());
  const QString file = tempDir().writeFile(QStringLiteral("a.bin"), "abc");
  ASSERT_TRUE(testing::awaitTask(fileSha256(file)).isSuccess());
  NativeBridge::shutdown();
  EXPECT_TRUE(testing::awaitTask(fileSha256(file)).isFailure());
  ASSERT_TRUE(NativeBridge::initialize().isSuccess());
  EXPECT_TRUE(testing::awaitTask(fileSha256(file)).isSuccess());
}

}  // namespace
}  // namespace app::bridge
