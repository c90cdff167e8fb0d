/*
 * Loads the native core library through NativeBridge and runs calls against it, checking that
 * failures come back as Result values with a reason instead of being thrown. The bridge is static
 * state shared by the whole process, so the fixture unloads it around every test, and tests that
 * need the library load it themselves. Loading checks the entry points and the interface version;
 * the contract digest is compared in a separate step afterwards. Asynchronous calls run to
 * completion through awaitTask(), and bridgeError() then gives access to the reason.
 */
#include "bridge/native_bridge.h"

#include "bridge/native_calls.h"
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

// Returns null when there is no error or when it is of another type, such as NativeCoreError, so a
// test can assert on the kind before reading the reason. The pointer refers to the object held by
// the given error and must not outlive it.
const NativeBridgeException* bridgeError(const core::ExceptionPtr& error) {
  return dynamic_cast<const NativeBridgeException*>(error.get());
}

class NativeBridgeTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A library left loaded by an earlier test in this process would make the uninitialised checks
    // fail and would keep another path from being loaded.
    NativeBridge::shutdown();
  }
  void TearDown() override { NativeBridge::shutdown(); }
};

TEST_F(NativeBridgeTest, LoadsTheLibraryBesideTheApplicationAndChecksItsVersion) {
  EXPECT_TRUE(QFileInfo::exists(NativeBridge::defaultLibraryPath())) << NativeBridge::defaultLibraryPath().toStdString();
  EXPECT_FALSE(NativeBridge::isInitialized());
  // Before loading, the version is absent rather than zero, so it cannot be mistaken for a real
  // one.
  EXPECT_EQ(NativeBridge::version(), std::nullopt);

  const core::Result<void> loaded = NativeBridge::initialize();
  ASSERT_TRUE(loaded.isSuccess()) << loaded.toString().toStdString();
  EXPECT_TRUE(NativeBridge::isInitialized());
  // The version reported by the loaded library must equal the constant from the header this test
  // was compiled with.
  EXPECT_EQ(NativeBridge::version(), NATIVE_CORE_INTERFACE_VERSION);
  EXPECT_TRUE(NativeBridge::initialize().isSuccess()) << "a second start-up call changes nothing";
}

TEST_F(NativeBridgeTest, LoadFailuresAreValuesWithTheirReason) {
  // The path lies in the temporary directory, where no such file was written, so loading stops at
  // the file itself.
  const core::Result<void> missing = NativeBridge::initialize(tempDir().filePath(QStringLiteral("libappnative.so")));
  ASSERT_TRUE(missing.isFailure());
  ASSERT_NE(bridgeError(missing.exceptionOrNull()), nullptr);
  EXPECT_EQ(bridgeError(missing.exceptionOrNull())->reason(), Reason::libraryMissing);

  // A real shared library that is not the native core.
  const core::Result<void> foreign = NativeBridge::initialize(QStringLiteral("libz.so.1"));
  // This library does load, but it lacks the expected entry points, so the reason differs from
  // that of an absent file. The failed attempt must also leave the bridge uninitialised, which the
  // calls below depend on.
  ASSERT_TRUE(foreign.isFailure());
  ASSERT_NE(bridgeError(foreign.exceptionOrNull()), nullptr);
  EXPECT_EQ(bridgeError(foreign.exceptionOrNull())->reason(), Reason::symbolMissing);
  EXPECT_FALSE(NativeBridge::isInitialized());

  const QString file = tempDir().writeFile(QStringLiteral("a.bin"), "abc");
  // Both calls run while the list is being built, before the first assertion. The file exists, so
  // the only thing that can fail is the bridge that was not loaded.
  for (const core::Result<QString>& call :
       {testing::awaitTask(fileSha256(file)), testing::awaitTask(fileIdentity(file))}) {
    ASSERT_TRUE(call.isFailure());
    ASSERT_NE(bridgeError(call.exceptionOrNull()), nullptr);
    EXPECT_EQ(bridgeError(call.exceptionOrNull())->reason(), Reason::notInitialized);
    EXPECT_EQ(call.exceptionOrNull()->toString(),
              QStringLiteral("NativeBridgeException: The native core library is not initialised"));
  }
}

// Checks the answers against values obtained without the library: the well-known SHA-256 of the
// three bytes abc, and the file's own stat data.
TEST_F(NativeBridgeTest, CallsAnswerDigestsIdentitiesAndErrors) {
  ASSERT_TRUE(NativeBridge::initialize().isSuccess());
  const QString file = tempDir().writeFile(QStringLiteral("a.bin"), "abc");
  EXPECT_EQ(testing::awaitTask(fileSha256(file)).dataOrNull(),
            QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

  // The struct keyword is required because the function stat hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
  const std::optional<QString> identity = testing::awaitTask(fileIdentity(file)).dataOrNull();
  ASSERT_TRUE(identity.has_value());
  // The identity is five fields joined by colons: device, inode, size, modification time in
  // nanoseconds, and a last one of which only the presence is checked.
  const QStringList parts = identity->split(QLatin1Char(':'));
  ASSERT_EQ(parts.size(), 5) << identity->toStdString();
  EXPECT_EQ(parts[0].toULongLong(), static_cast<qulonglong>(info.st_dev));
  EXPECT_EQ(parts[1].toULongLong(), static_cast<qulonglong>(info.st_ino));
  // The size is 3 because the file holds just abc.
  EXPECT_EQ(parts[2].toLongLong(), 3);
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005. The cast
  // comes before the multiplication so that it is done in 64 bits whatever the width of time_t.
  EXPECT_EQ(parts[3].toLongLong(), static_cast<qlonglong>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec);

  const QString missing = tempDir().filePath(QStringLiteral("missing"));
  // A file that cannot be opened is a failed call, not a bridge problem, and the system's error
  // number is passed on with it.
  for (const core::Result<QString>& call :
       {testing::awaitTask(fileSha256(missing)), testing::awaitTask(fileIdentity(missing))}) {
    ASSERT_TRUE(call.isFailure());
    const NativeBridgeException* error = bridgeError(call.exceptionOrNull());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->reason(), Reason::callFailed);
    EXPECT_EQ(error->errorCode(), ENOENT);
  }
}

// The same call on the same file succeeds, fails after shutdown and succeeds again after a reload,
// so only the state of the bridge can explain the difference.
TEST_F(NativeBridgeTest, ShutdownStopsNewCalls) {
  ASSERT_TRUE(NativeBridge::initialize().isSuccess());
  const QString file = tempDir().writeFile(QStringLiteral("a.bin"), "abc");
  ASSERT_TRUE(testing::awaitTask(fileSha256(file)).isSuccess());
  NativeBridge::shutdown();
  EXPECT_TRUE(testing::awaitTask(fileSha256(file)).isFailure());
  ASSERT_TRUE(NativeBridge::initialize().isSuccess());
  EXPECT_TRUE(testing::awaitTask(fileSha256(file)).isSuccess());
}

// Libraries built beside the real one for another contract (see src/native/CMakeLists.txt).
QString fixtureLibrary(const char* name) {
  // The path is the real library's directory, then native-fixtures, the fixture's name and the
  // ordinary library file name. Only the directory tells a fixture from the real one.
  return QFileInfo(NativeBridge::defaultLibraryPath()).absolutePath() + QStringLiteral("/native-fixtures/") +
         QLatin1String(name) + QLatin1Char('/') + NativeBridge::libraryFileName();
}

TEST_F(NativeBridgeTest, RefusesALibraryOfAnotherBuild) {
  // Same interface, another contract digest: it loads, and the contract check refuses it.
  const QString foreignBuild = fixtureLibrary("foreign-build");
  // Checked first so that a fixture that was not built shows up as such and not as a refusal by
  // the bridge.
  ASSERT_TRUE(QFileInfo::exists(foreignBuild)) << foreignBuild.toStdString();
  ASSERT_TRUE(NativeBridge::initialize(foreignBuild).isSuccess());
  const core::Result<QString> reported = testing::awaitTask(nativeBridgeAbi());
  ASSERT_TRUE(reported.isSuccess()) << reported.toString().toStdString();
  // The digest can be read even from a library that will be refused, because loading does not
  // compare it. That is what lets the error below quote both sides.
  EXPECT_NE(*reported.dataOrNull(), NativeBridge::expectedAbiDigest());

  const core::Result<void> verified = testing::awaitTask(verifyNativeBridgeAbi());
  ASSERT_TRUE(verified.isFailure());
  const auto* mismatch = dynamic_cast<const NativeBridgeMismatch*>(verified.exceptionOrNull().get());
  ASSERT_NE(mismatch, nullptr) << verified.toString().toStdString();
  // The exception keeps the full reported digest, while its text shows only the first 12
  // characters of each.
  EXPECT_EQ(mismatch->reported(), *reported.dataOrNull());
  EXPECT_EQ(verified.exceptionOrNull()->toString(),
            QStringLiteral("NativeBridgeMismatch: the engine library belongs to another build of this app (engine "
                           "bridge %1, app bridge %2). The installation is incomplete.")
                .arg(reported.dataOrNull()->left(12), NativeBridge::expectedAbiDigest().left(12)));

  // The start-up step fails on it the same way.
  const core::Result<void> started =
      testing::awaitTask(initNativeBridge(tempDir().filePath(QStringLiteral("panics")), QStringLiteral("tarnu@0.1.0")));
  ASSERT_TRUE(started.isFailure());
  EXPECT_NE(dynamic_cast<const NativeBridgeMismatch*>(started.exceptionOrNull().get()), nullptr);
  // The foreign build is still loaded here. initialize() changes nothing on a loaded bridge, so
  // without this unload the next library would not be tried.
  NativeBridge::shutdown();

  // Another interface: refused before anything is called.
  const core::Result<void> foreignInterface = NativeBridge::initialize(fixtureLibrary("foreign-interface"));
  ASSERT_TRUE(foreignInterface.isFailure());
  ASSERT_NE(bridgeError(foreignInterface.exceptionOrNull()), nullptr);
  // A wrong interface version is reported as contentHashMismatch by initialize() itself, unlike
  // the digest difference above, which only verification finds.
  EXPECT_EQ(bridgeError(foreignInterface.exceptionOrNull())->reason(), Reason::contentHashMismatch);
  EXPECT_FALSE(NativeBridge::isInitialized());

  // The real library passes.
  ASSERT_TRUE(NativeBridge::initialize().isSuccess());
  EXPECT_EQ(testing::awaitTask(nativeBridgeAbi()).dataOrNull(), NativeBridge::expectedAbiDigest());
  EXPECT_TRUE(testing::awaitTask(verifyNativeBridgeAbi()).isSuccess());
  EXPECT_EQ(NativeBridge::expectedAbiDigest().size(), 64);
}

// Unlike NativeBridge::initialize(), which accepts a repeated call, NativeCoreLib::init() reports
// the second one as a failure. The start-up step has to recognise that reason and carry on.
TEST_F(NativeBridgeTest, StartUpStepCountsASecondInitialisationAsDone) {
  const core::Result<void> first = NativeCoreLib::init();
  ASSERT_TRUE(first.isSuccess()) << first.toString().toStdString();
  const core::Result<void> second = NativeCoreLib::init();
  ASSERT_TRUE(second.isFailure());
  EXPECT_EQ(bridgeError(second.exceptionOrNull())->reason(), Reason::alreadyInitialized);
  // Lowercased before the search, so the check does not depend on the capitals in the message.
  EXPECT_TRUE(second.exceptionOrNull()->toString().toLower().contains(QLatin1String("already initialized")));

  // Neither directory level has been created by this test, so the start-up step must make the
  // parent as well. The isDir() check at the end confirms it.
  const QString panics = tempDir().filePath(QStringLiteral("support/panics"));
  // The library is already loaded by init() above, so even the first run meets the repeated
  // initialisation. The second run also finds the panic directory in place.
  for (int run = 0; run < 2; ++run) {
    const core::Result<void> started = testing::awaitTask(initNativeBridge(panics, QStringLiteral("tarnu@0.1.0")));
    EXPECT_TRUE(started.isSuccess()) << started.toString().toStdString();
  }
  EXPECT_TRUE(QFileInfo(panics).isDir());
}

TEST_F(NativeBridgeTest, CallsBeforeInitialisationFailAtOnce) {
  for (const core::Result<void>& call :
       {testing::awaitTask(downloadManagerInit(10)), testing::awaitTask(downloadPause(QStringLiteral("t"))),
        testing::awaitTask(initTelemetry(tempDir().path(), QStringLiteral("tarnu@0.1.0")))}) {
    ASSERT_TRUE(call.isFailure());
    EXPECT_EQ(bridgeError(call.exceptionOrNull())->reason(), Reason::notInitialized);
  }
  // Verification passes on the reason of the call it makes. A library that is not loaded must not
  // be reported as one from another build.
  EXPECT_EQ(bridgeError(testing::awaitTask(verifyNativeBridgeAbi()).exceptionOrNull())->reason(), Reason::notInitialized);
}

// With the library loaded, the call reaches the core and is turned down there. The error is
// therefore a NativeCoreError with an unsupported: prefix, not a NativeBridgeException.
TEST_F(NativeBridgeTest, PlatformlessCallsAnswerUnsupported) {
  ASSERT_TRUE(NativeBridge::initialize().isSuccess());
  const core::Result<bool> youtube = testing::awaitTask(nativeYoutubeCommandAttempt(QStringLiteral("a1"), QStringLiteral("pause")));
  for (const core::ExceptionPtr& error : {youtube.exceptionOrNull()}) {
    const auto* native = dynamic_cast<const NativeCoreError*>(error.get());
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(native->message().startsWith(QLatin1String("unsupported:"))) << native->message().toStdString();
  }
}

}  // namespace
}  // namespace app::bridge
