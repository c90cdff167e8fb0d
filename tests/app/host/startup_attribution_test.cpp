#include "app/host/startup_attribution.h"
#include "core/desktop/host_channel.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace app::host {
namespace {

using namespace std::chrono_literals;

class StartupAttributionTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    executable_ = tempDir().writeFile(QStringLiteral("bin/tarnu"), "#!");
    StartupAttributionOptions options;
    options.bundleIdentifier = QStringLiteral("com.tarnu.app");
    options.runningExecutable = executable_;
    // Reads registerStatus_ when it is called, so a test can set the status after SetUp has handed
    // the callback over.
    options.registerEntry = [this](const std::function<void(int)>& done) {
      ++registrations_;
      done(registerStatus_);
    };
    registerStartupAttribution(messenger_, QStringLiteral("com.tarnu.app"), std::move(options), &context_);
  }

  // The reply may come later through the event loop, so the loop runs until it is there. After a
  // timeout the fallback is notImplemented, which the checks for success or an error code don't
  // accept.
  desktop::MethodReply ensureRegistered(const QVariant& arguments) {
    std::optional<desktop::MethodReply> reply;
    messenger_.channel(QStringLiteral("com.tarnu.app/startup_attribution"))
        .invokeOnHost(QStringLiteral("ensureRegistered"), arguments, [&](const desktop::MethodReply& answer) { reply = answer; });
    EXPECT_TRUE(testing::runUntil([&] { return reply.has_value(); }, 10s));
    return reply.value_or(desktop::MethodReply::notImplemented());
  }

  // The path is a QVariant so that a case can pass something other than text.
  static QVariantMap identity(const QString& bundle, const QVariant& path) {
    return {{QStringLiteral("bundleIdentifier"), bundle}, {QStringLiteral("executablePath"), path}};
  }

  QObject context_;
  desktop::HostMessenger messenger_;
  QString executable_;
  int registrations_ = 0;
  int registerStatus_ = 0;
};

TEST_F(StartupAttributionTest, TheRunningExecutableByAnyPathRegistersEveryTime) {
  // Three spellings of one file: its own path, a symbolic link to it, and a path with "." and ".."
  // in it. Comparing the texts would refuse the last two.
  const QString link = tempDir().filePath(QStringLiteral("link-to-tarnu"));
  ASSERT_TRUE(QFile::link(executable_, link));
  const QString dotted = tempDir().filePath(QStringLiteral("bin/./../bin/tarnu"));
  for (const QString& path : {executable_, link, dotted}) {
    const desktop::MethodReply reply = ensureRegistered(identity(QStringLiteral("com.tarnu.app"), path));
    EXPECT_TRUE(reply.isSuccess()) << path.toStdString();
    EXPECT_EQ(reply.value, QVariant(true));
  }
  // One registration for each request: an earlier success does not make a later call skip the
  // work.
  EXPECT_EQ(registrations_, 3);
}

TEST_F(StartupAttributionTest, AMissingOrForeignIdentityIsRefusedWithoutRegistering) {
  struct Case {
    const char* name;
    QVariant arguments;
    const char* code;
    QVariant details;
  };
  // Has the same content as the running executable, so the refusal below rests on which file it
  // is.
  const QString other = tempDir().writeFile(QStringLiteral("bin/other"), "#!");
  // Arguments of the wrong shape give INVALID_ARGS without details; a well-formed identity that
  // doesn't match gives STARTUP_ATTRIBUTION_FAILED with 1. "com.Tarnu.app" differs by one capital,
  // so the bundle comparison heeds case. A path to a missing file counts as a mismatch, not as a
  // bad argument.
  const Case cases[] = {
      {"no arguments", QVariant(), "INVALID_ARGS", QVariant()},
      {"path as a number", identity(QStringLiteral("com.tarnu.app"), 7), "INVALID_ARGS", QVariant()},
      {"list", QVariantList{executable_}, "INVALID_ARGS", QVariant()},
      {"another bundle", identity(QStringLiteral("com.Tarnu.app"), executable_), "STARTUP_ATTRIBUTION_FAILED", 1},
      {"another executable", identity(QStringLiteral("com.tarnu.app"), other), "STARTUP_ATTRIBUTION_FAILED", 1},
      {"missing file", identity(QStringLiteral("com.tarnu.app"), tempDir().filePath(QStringLiteral("gone"))),
       "STARTUP_ATTRIBUTION_FAILED", 1},
  };
  for (const Case& item : cases) {
    const desktop::MethodReply reply = ensureRegistered(item.arguments);
    EXPECT_EQ(reply.kind, desktop::MethodReply::Kind::error) << item.name;
    EXPECT_EQ(reply.code, QString::fromLatin1(item.code)) << item.name;
    EXPECT_EQ(reply.details, item.details) << item.name;
  }
  EXPECT_EQ(ensureRegistered(QVariant()).message, QStringLiteral("Missing startup identity"));
  EXPECT_EQ(ensureRegistered(identity(QStringLiteral("x"), executable_)).message,
            QStringLiteral("Startup identity does not match the running app"));
  // Eight requests were refused by now, six in the loop and two for their messages, and none of
  // them reached registerEntry.
  EXPECT_EQ(registrations_, 0);
}

TEST_F(StartupAttributionTest, AFailedRegistrationAnswersItsStatus) {
  // A nonzero status from registerEntry is a failure. The 2 must come back as the details, apart
  // from the 1 that a mismatch gives.
  registerStatus_ = 2;
  const desktop::MethodReply reply = ensureRegistered(identity(QStringLiteral("com.tarnu.app"), executable_));
  EXPECT_EQ(reply.code, QStringLiteral("STARTUP_ATTRIBUTION_FAILED"));
  EXPECT_EQ(reply.details, QVariant(2));
  // A map without its two entries is treated like no arguments.
  EXPECT_EQ(ensureRegistered(QVariantMap()).code, QStringLiteral("INVALID_ARGS"));
  std::optional<desktop::MethodReply> unknown;
  messenger_.channel(QStringLiteral("com.tarnu.app/startup_attribution"))
      .invokeOnHost(QStringLiteral("register"), {}, [&](const desktop::MethodReply& answer) { unknown = answer; });
  ASSERT_TRUE(testing::runUntil([&] { return unknown.has_value(); }, 10s));
  EXPECT_EQ(unknown->kind, desktop::MethodReply::Kind::notImplemented);
}

}  // namespace
}  // namespace app::host
