#include "core/credentials/keychain_secure_storage.h"

#include "features/settings/settings_test_support.h"
#include "support/child_runs.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QStandardPaths>

#include <gtest/gtest.h>

#include <cstdlib>

namespace app::core {
namespace {

using settings::testing::drainEvents;
using settings::testing::finish;

constexpr char kSessionVariable[] = "APP_TEST_KEYCHAIN_SESSION";
// Exit status of the session script when no keyring could be started.
constexpr int kNoKeyring = 77;

// Runs one test of this file again inside a private session bus, so that nothing here can reach
// the keyring of the user running the tests. With "keyring" as its mode it first starts a
// gnome-keyring of its own (unlocked with a throwaway password) and stops it afterwards; with
// "bare" the test sees no bus at all.
const char kSessionScript[] = R"(
keyring=
if [ "$3" = keyring ]; then
  printf '%s' test-keyring-password | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  ready=no
  for attempt in $(seq 100); do
    if dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      ready=yes
      break
    fi
    sleep 0.1
  done
  if [ "$ready" != yes ]; then
    kill "$keyring" 2>/dev/null
    exit 77
  fi
fi
if [ "$3" = bare ]; then
  # No bus at all: nothing can be activated either.
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus
  export DBUS_SESSION_BUS_ADDRESS
fi
"$1" --gtest_filter="$2"
status=$?
if [ -n "$keyring" ]; then
  kill "$keyring" 2>/dev/null
  wait "$keyring" 2>/dev/null
fi
exit $status
)";

// The mode this process runs in: empty outside a session.
QString sessionMode() { return qEnvironmentVariable(kSessionVariable); }

// Runs the current test again inside a session of the given mode; skips when the session
// cannot be had here.
void runInSession(const QString& mode) {
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "dbus-send"}) {
    if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) GTEST_SKIP() << tool << " is not installed";
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString filter = QString::fromLatin1(test->test_suite_name()) + QLatin1Char('.') + QString::fromLatin1(test->name());
  QProcess session;
  QProcessEnvironment environment = testing::childTestEnvironment();
  environment.insert(QLatin1String(kSessionVariable), mode);
  session.setProcessEnvironment(environment);
  session.setProcessChannelMode(QProcess::MergedChannels);
  session.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QLatin1String(kSessionScript),
                 QStringLiteral("sh"), QCoreApplication::applicationFilePath(), filter, mode});
  ASSERT_TRUE(session.waitForStarted());
  ASSERT_TRUE(session.waitForFinished(180000));
  const QByteArray output = session.readAll();
  if (session.exitCode() == kNoKeyring) GTEST_SKIP() << "the keyring could not start:\n" << output.constData();
  EXPECT_EQ(session.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(session.exitCode(), 0) << output.constData();
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.constData();
}

TEST(KeychainSecureStorageTest, StoresReadsAndRemovesThroughTheSecretService) {
  if (sessionMode().isEmpty()) {
    runInSession(QStringLiteral("keyring"));
    return;
  }

  KeychainSecureStorage storage(QStringLiteral("com.example.settings-tests"), std::chrono::seconds(20));
  KeychainSecureStorage otherService(QStringLiteral("com.example.other-tests"), std::chrono::seconds(20));
  const QString key = QStringLiteral("settings_proxy_url|http://alice@proxy.example:3128");

  EXPECT_EQ(finish(storage.read(key)).dataOrThrow(), std::nullopt);
  const Result<void> written = finish(storage.write(key, QStringLiteral("s3cr%40t ünïcode")));
  ASSERT_TRUE(written.isSuccess()) << written.toString().toStdString();
  EXPECT_EQ(finish(storage.read(key)).dataOrThrow(), QStringLiteral("s3cr%40t ünïcode"));
  // Items are filed per service.
  EXPECT_EQ(finish(otherService.read(key)).dataOrThrow(), std::nullopt);

  ASSERT_TRUE(finish(storage.write(key, QStringLiteral("second"))).isSuccess());
  EXPECT_EQ(finish(storage.read(key)).dataOrThrow(), QStringLiteral("second"));

  ASSERT_TRUE(finish(storage.remove(key)).isSuccess());
  EXPECT_EQ(finish(storage.read(key)).dataOrThrow(), std::nullopt);
  // Removing what is not there is no error.
  EXPECT_TRUE(finish(storage.remove(key)).isSuccess());
  drainEvents();
}

TEST(KeychainSecureStorageTest, WithoutASecretServiceEveryCallFailsInsteadOfFallingBackToAFile) {
  if (sessionMode().isEmpty()) {
    runInSession(QStringLiteral("bare"));
    return;
  }
  KeychainSecureStorage storage(QStringLiteral("com.example.settings-tests"), std::chrono::seconds(20));
  const Result<void> written = finish(storage.write(QStringLiteral("k"), QStringLiteral("hunter2-value")));
  const Result<std::optional<QString>> read = finish(storage.read(QStringLiteral("k")));
  drainEvents();
  ASSERT_TRUE(written.isFailure());
  EXPECT_TRUE(read.isFailure());
  EXPECT_FALSE(written.exceptionOrNull()->toString().contains(QStringLiteral("hunter2")));
  // Nor did the secret land in a plain settings file instead.
  QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    EXPECT_FALSE(file.readAll().contains("hunter2")) << file.fileName().toStdString();
  }
}

}  // namespace
}  // namespace app::core
