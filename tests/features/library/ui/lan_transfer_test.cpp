// Sending to a device: the container's empty service entry and count, the controller over a
// service that answers when the test says so, the dialog's pages, and the platform labels.

#include "features/library/ui/lan_transfer_controller.h"
#include "features/library/ui/lan_transfer_dialog.h"
#include "features/library/ui/library_platform_label.h"

#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "support/await_task.h"
#include "widgets/l10n/language_setup.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::library {
namespace {

using namespace std::chrono_literals;

// A service whose answers wait until the test releases them, so a dispose can come in between.
class HeldTransferService final : public LanTransferService {
  Q_OBJECT

 public:
  // Both answers are read when the coroutine returns, so a test can swap them between two polls
  // and the next poll sees the new one.
  core::Result<LanTransferSessionHandle> startAnswer = core::Result<LanTransferSessionHandle>::success({"s1"});
  core::Result<LanTransferState> statusAnswer = core::Result<LanTransferState>::success({"sending", 1, 2});
  // When set, `start` waits for `released`. The signal is not remembered, so it has to be emitted
  // while `start` is already waiting.
  bool holdStart = false;
  int starts = 0;
  int statuses = 0;
  QList<qint64> startedWith;

  // The call is counted and its ids kept before any waiting, so a test can see that a held start
  // has been reached.
  QCoro::Task<core::Result<LanTransferSessionHandle>> start(QList<qint64> downloadIds) override {
    ++starts;
    startedWith = downloadIds;
    if (holdStart) co_await qCoro(this, &HeldTransferService::released);
    co_return startAnswer;
  }
  QCoro::Task<core::Result<LanTransferState>> status(LanTransferSessionHandle) override {
    ++statuses;
    co_return statusAnswer;
  }
  // A fixed number other than 0, so that it can't be mistaken for the container's answer without a
  // service.
  int activeSessionCount() const override { return 3; }

 Q_SIGNALS:
  void released();
};

class LanTransferTest : public ::testing::Test {
 protected:
  // Several tests compare with English texts, so the language must not depend on the machine.
  void SetUp() override { l10n::activateLanguage(QStringLiteral("en")); }
};

TEST_F(LanTransferTest, WithoutAServiceThereIsNothingToSendAndNoSession) {
  const LanTransferProviders none;
  EXPECT_EQ(none.service(), nullptr);
  EXPECT_EQ(none.activeSessionCount(), 0);
  // The count is now the service's own, passed through by the container.
  const LanTransferProviders some(std::make_shared<HeldTransferService>());
  EXPECT_EQ(some.activeSessionCount(), 3);
}

TEST_F(LanTransferTest, ARunningSessionIsPolledUntilAStatusFails) {
  auto service = std::make_shared<HeldTransferService>();
  // A short poll interval keeps the test quick; the 5 second limits below are only upper bounds.
  LanTransferController controller(service, {4, 5}, 20ms);
  EXPECT_TRUE(std::holds_alternative<LanTransferPreparing>(controller.state()));
  testing::awaitTask(controller.start());
  EXPECT_EQ(service->startedWith, (QList<qint64>{4, 5}));
  // Once `start` has finished, the first status is already published and the state has left
  // preparing, without waiting for a poll.
  EXPECT_EQ(controller.state(), LanTransferUiState(LanTransferRunning{{"sending", 1, 2}}));
  EXPECT_TRUE(controller.polling());

  service->statusAnswer = core::Result<LanTransferState>::success({"sending", 2, 2});
  ASSERT_TRUE(testing::runUntil([&] { return controller.state() == LanTransferUiState(LanTransferRunning{{"sending", 2, 2}}); }, 5s));

  // One failed status is enough to end the session's polling. The error's own text, "gone", is not
  // shown; the user gets the general translated message.
  service->statusAnswer = core::Result<LanTransferState>::failure(core::AppException::network(QStringLiteral("gone")));
  ASSERT_TRUE(testing::runUntil([&] { return std::holds_alternative<LanTransferFailed>(controller.state()); }, 5s));
  EXPECT_EQ(std::get<LanTransferFailed>(controller.state()).message, l10n::translate(QStringLiteral("deviceTransfer.failed")));
  EXPECT_FALSE(controller.polling());
  // Polling could stop in name while a timer still fires, so the calls are counted too. The 100 ms
  // wait spans about five intervals, and not one more call may come.
  const int asked = service->statuses;
  testing::runFor(100ms);
  EXPECT_EQ(service->statuses, asked);
}

TEST_F(LanTransferTest, AFailedStartShowsItsMessage) {
  struct Case {
    const char* name;
    core::Result<LanTransferSessionHandle> answer;
    QString message;
  };
  // The network case has a message that tells the user what to do. Any other error falls back to
  // the general text, so "x" must not reach the screen.
  const Case cases[] = {
      {"not on one network", lanTransferNotOnSingleNetwork(),
       QStringLiteral("Connect this computer to a single Wi-Fi or LAN network first.")},
      {"anything else", core::Result<LanTransferSessionHandle>::failure(core::AppException::storage(QStringLiteral("x"))),
       l10n::translate(QStringLiteral("deviceTransfer.failed"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = std::make_shared<HeldTransferService>();
    service->startAnswer = c.answer;
    LanTransferController controller(service, {1});
    testing::awaitTask(controller.start());
    EXPECT_EQ(controller.state(), LanTransferUiState(LanTransferFailed{c.message}));
    EXPECT_FALSE(controller.polling());
    // Without a session handle there is nothing to ask a status for.
    EXPECT_EQ(service->statuses, 0);
  }
}

TEST_F(LanTransferTest, ASessionThatStartsAfterDisposalPublishesNothing) {
  auto service = std::make_shared<HeldTransferService>();
  service->holdStart = true;
  LanTransferController controller(service, {1});
  int changes = 0;
  QObject::connect(&controller, &LanTransferController::stateChanged, [&changes] { ++changes; });
  // The coroutine begins running at the call and stops at the held service. The task is kept so
  // that it can be awaited after the release.
  QCoro::Task<void> starting = controller.start();
  // Disposing comes before the release, so the successful answer reaches a controller that is
  // already closed. It must then drop the answer: no signal, no status request and no timer.
  controller.dispose();
  Q_EMIT service->released();
  // Lets the resumed coroutine run to its end, so the checks below see its final effect and it
  // does not outlive the controller.
  testing::awaitTask(std::move(starting));
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(service->statuses, 0);
  EXPECT_FALSE(controller.polling());
  EXPECT_TRUE(std::holds_alternative<LanTransferPreparing>(controller.state()));
}

TEST_F(LanTransferTest, TheDialogShowsPreparingThenTheStatusAndClosingEndsThePolling) {
  auto service = std::make_shared<HeldTransferService>();
  service->holdStart = true;
  LanTransferDialog dialog(service, {1, 2});
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Send to device"));
  EXPECT_EQ(dialog.closeButton()->text(), QStringLiteral("Close"));
  // The dialog starts the transfer by itself. Waiting for the call makes sure that the service is
  // reached before `released` is emitted; otherwise the start could wait for good.
  ASSERT_TRUE(testing::runUntil([&] { return service->starts == 1; }, 5s));
  EXPECT_TRUE(std::holds_alternative<LanTransferPreparing>(dialog.controller()->state()));
  Q_EMIT service->released();
  ASSERT_TRUE(testing::runUntil([&] { return dialog.controller()->polling(); }, 5s));
  dialog.closeButton()->click();
  // The dialog is on the stack and closing does not destroy it, so its controller can still be
  // asked whether it was disposed.
  EXPECT_TRUE(dialog.controller()->disposed());
  EXPECT_FALSE(dialog.controller()->polling());
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(LanTransferTest, PlatformLabels) {
  const QString local = l10n::translate(QStringLiteral("platforms.local"));
  const QString unknown = l10n::translate(QStringLiteral("platforms.unknown"));
  struct Case {
    std::optional<QString> platform;
    QString label;
  };
  // Names are trimmed and compared without regard to case, and null, empty and blank all count as
  // unknown. For "youtube:tab" the part after the colon does not reach the label. A name without a
  // special spelling gets a capital first letter, so "peertube" becomes "Peertube".
  const Case cases[] = {
      {QStringLiteral("  LOCAL "), local},
      {std::nullopt, unknown},
      {QString(), unknown},
      {QStringLiteral("   "), unknown},
      {QStringLiteral("UnKnown"), unknown},
      {QStringLiteral("youtube:tab"), QStringLiteral("YouTube")},
      {QStringLiteral("soundcloud"), QStringLiteral("SoundCloud")},
      {QStringLiteral("peertube"), QStringLiteral("Peertube")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform.value_or(QStringLiteral("<none>")).toStdString());
    EXPECT_EQ(libraryPlatformLabel(c.platform), c.label);
  }
  // If both keys gave the same text, the cases above could not tell local from unknown.
  EXPECT_NE(local, unknown);
}

}  // namespace
}  // namespace app::library

#include "lan_transfer_test.moc"
