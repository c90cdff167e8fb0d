#include "core/startup/app_startup.h"

#include "bridge/native_bridge.h"
#include "core/startup/native_bridge_failure_screen.h"
#include "core/update/app_update_notifier.h"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>

#include <gtest/gtest.h>

#include <memory>

namespace app::core {
namespace {

TEST(AppStartupTest, TheFirstPageIsTheFailureScreenOnlyWhenTheNativeCoreFailed) {
  AppUpdateNotifier updates;
  QWidget window;

  const std::unique_ptr<QWidget> normal(createFirstScreen(StartupOutcome{}, &updates, &window));
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(qobject_cast<NativeBridgeFailureScreen*>(normal.get()), nullptr);

  const auto failure = std::make_shared<bridge::NativeBridgeException>(
      bridge::NativeBridgeException::Reason::libraryMissing, QStringLiteral("Could not load the native core library"));
  const std::unique_ptr<QWidget> failed(createFirstScreen(StartupOutcome{failure}, &updates, &window));
  auto* screen = qobject_cast<NativeBridgeFailureScreen*>(failed.get());
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->findChild<QTextEdit*>(QStringLiteral("native-bridge-failure-details"))->toPlainText(),
            QStringLiteral("NativeBridgeException: Could not load the native core library"));

  // The screen listens to the app's update answer.
  auto* update = screen->findChild<QPushButton*>(QStringLiteral("native-bridge-failure-update"));
  ASSERT_NE(update, nullptr);
  EXPECT_FALSE(update->isVisibleTo(screen));
  updates.setAnswer(UpdateCheckResponse{true, false});
  EXPECT_TRUE(update->isVisibleTo(screen));
}

}  // namespace
}  // namespace app::core
