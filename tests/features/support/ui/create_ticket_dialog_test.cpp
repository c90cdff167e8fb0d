/*
 * Follows a support ticket from the form to the backend and on to the notice about its answer. The
 * fixture sets up a loopback backend with a stored key, and counts log reads, created tickets and
 * notices through the callbacks it gives the dialog. Creating a ticket also writes a reply cursor
 * to the preferences, which the poll service later reads to tell new answers from old ones. The
 * other tests cover refused input, a failed request and prefilled fields.
 */
#include "features/support/ui/create_ticket_dialog.h"

#include "app/host/desktop/stand_in_notification_server.h"
#include "core/backend/backend_service.h"
#include "core/backend/backend_test_support.h"
#include "core/desktop/notification_center_service.h"
#include "core/desktop/notification_service.h"
#include "core/reporting/telemetry_policy.h"
#include "core/support/support_local_store.h"
#include "features/support/public/domain/ticket_poll_service.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"

#include <nlohmann/json.hpp>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::support {
namespace {

using namespace std::chrono_literals;
using app::testing::LoopbackBackend;
using nlohmann::ordered_json;

const QString kCreateKey = QStringLiteral("mdk_service0123456789abcdef");

// The ticket comes back without messages, so the cursor saved for it starts with no reply id.
ordered_json createdTicket(const char* id) {
  return {{"id", id}, {"device_id", "d"}, {"subject", "s"}, {"category", "technical"}, {"status", "open"},
          {"messages", ordered_json::array()}};
}

// The dialog in a real window against the loopback backend; the created ticket then gets an
// answer that the reply poll tells in the app and on a stand-in notification server.
class CreateTicketDialogTest : public backend::testing::BackendFixture {
 protected:
  void SetUp() override {
    BackendFixture::SetUp();
    // The same key goes into the credential store and into the backend's list of accepted keys, so
    // requests from the service are let in. The base set-up runs first because it provides what
    // these lines use.
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), kCreateKey));
    backend_.acceptKey(kCreateKey);
    service_ = std::make_shared<backend::BackendService>(makeClient(), std::make_shared<core::TelemetryPolicy>(true, true));
  }

  // Opens the dialog with callbacks that point into the fixture, so a test must drop the dialog
  // before the fixture ends. The prefill is empty unless a test passes one.
  std::unique_ptr<CreateTicketDialog> dialog(CreateTicketDialog::Prefill prefill = {}) {
    CreateTicketDialog::Dependencies deps;
    deps.backend = service_;
    deps.preferences = preferences_;
    // Counting the reads lets a test prove that the log was never fetched, not merely left out of
    // the request. A coroutine lambda reaches its captures through the closure object, which
    // therefore has to live until the read is done.
    deps.recentLogs = [this]() -> QCoro::Task<QString> {
      ++logReads_;
      co_return log_;
    };
    deps.notify = [this](const QString& text) { notices_.append(text); };
    auto shown = std::make_unique<CreateTicketDialog>(std::move(deps), [this] { ++created_; }, std::move(prefill));
    shown->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
    return shown;
  }

  template <typename T>
  T* part(QWidget& dialog, const char* name) {
    T* found = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(found) << name;
    return found;
  }

  // Returns the parsed bodies of the creation requests. Other methods on the same path, such as
  // reading the ticket list, aren't counted.
  QList<ordered_json> posts() const {
    QList<ordered_json> bodies;
    for (const app::testing::RecordedRequest& request : backend_.requestsFor("/tickets")) {
      if (request.method == "POST") bodies.append(ordered_json::parse(request.body.toStdString()));
    }
    return bodies;
  }

  std::shared_ptr<backend::BackendService> service_;
  // One harmless line and one with a token and a user's home directory, so a test can tell
  // scrubbing from dropping the whole log.
  QString log_ = QStringLiteral("12:00 started\n12:01 fetching https://x.example/v?token=abc123secret for /home/alice/a.mp4");
  int logReads_ = 0;
  int created_ = 0;
  QStringList notices_;
};

TEST_F(CreateTicketDialogTest, ATicketCreatedByKeyboardReachesTheBackendOnceWithTheScrubbedLogAndItsAnswerIsTold) {
  // The notification server has to be on the bus before the notification service is initialized
  // further down.
  app::testing::StandInNotificationServer server;
  ASSERT_TRUE(server.registered());
  backend_.script("/tickets", LoopbackBackend::success(createdTicket("tk_1")));
  std::unique_ptr<CreateTicketDialog> shown = dialog();
  auto* subject = part<QLineEdit>(*shown, "create-ticket-subject");
  QTest::keyClicks(subject, QStringLiteral("  Downloads stop  "));
  // Tab moves on to the category box. It starts at general, so one Down gives billing and the next
  // gives technical.
  QTest::keyClick(subject, Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(shown->category(), QStringLiteral("billing"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(shown->category(), QStringLiteral("technical"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" It stops at 50% <b>&</b> "));
  // A bidi override cannot be typed by a key; it is pasted.
  part<QPlainTextEdit>(*shown, "create-ticket-message")->insertPlainText(QStringLiteral("\u202Ehi "));
  // Two quick Ctrl+Enter presses create one ticket.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
  // No event loop runs on purpose between the two presses, so the second arrives while the first
  // ticket is still being sent.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(app::testing::runUntil([&] { return created_ > 0; }, 20s));
  // Leaves time for a second request to arrive before the counts are checked.
  app::testing::runFor(200ms);
  EXPECT_EQ(created_, 1);
  EXPECT_FALSE(shown->isVisible());
  const QList<ordered_json> sent = posts();
  // Stops the test here if the count is wrong, since the lines below index the first entry.
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0]["subject"], "Downloads stop");
  EXPECT_EQ(sent[0]["category"], "technical");
  // The override and "hi " were inserted at the cursor, behind the typed text. Trimming removes
  // the spaces at both ends but keeps the inner ones, the markup and the override.
  EXPECT_EQ(sent[0]["message"], "It stops at 50% <b>&</b> \u202Ehi");
  const std::string sentLog = sent[0]["diagnostic_log"];
  EXPECT_NE(sentLog.find("12:00 started"), std::string::npos);
  EXPECT_EQ(sentLog.find("abc123secret"), std::string::npos);
  EXPECT_EQ(sentLog.find("alice"), std::string::npos);
  // A cursor reads as ticket id, colon, last known reply. Nothing follows the colon yet, so the
  // first answer from support will count as new.
  EXPECT_EQ(TicketPollService::readCursors(*preferences_).serialize(), QStringLiteral("tk_1:"));

  // The support side answers: the next pass tells it once in the app and once on the desktop.
  desktop::NotificationCenterService center(preferences_);
  desktop::NotificationService notifications;
  app::testing::awaitTask(notifications.initialize(nullptr));
  TicketPollService::Dependencies deps;
  deps.backend = service_;
  deps.preferences = preferences_;
  // The poll service gets plain pointers to the center and the notification service. Both are
  // declared before it and so are destroyed after it.
  deps.center = &center;
  deps.notifications = &notifications;
  deps.systemNotificationsEnabled = [] { return true; };
  deps.conversationExists = [] { return false; };
  deps.firstDelay = 10ms;
  TicketPollService poll(std::move(deps));
  int passes = 0;
  // Connected before start(), so the first pass can't finish unnoticed.
  QObject::connect(&poll, &TicketPollService::passFinished, [&] { ++passes; });
  // The list entry carries no messages; they are served only under the ticket's own path.
  backend_.setData("/tickets", ordered_json::array({{{"id", "tk_1"}, {"subject", "Downloads stop"}, {"status", "open"}}}));
  backend_.setData("/tickets/tk_1", {{"id", "tk_1"}, {"device_id", "d"}, {"status", "open"},
                                     {"messages", ordered_json::array({{{"id", "m1"}, {"sender_type", "device"}},
                                                                       {{"id", "m2"}, {"sender_type", "admin"}}})}});
  poll.start();
  ASSERT_TRUE(app::testing::runUntil([&] { return passes == 1; }, 20s));
  // The ticket has two messages but yields one notice: m1 came from the user's device, and only m2
  // is an answer.
  ASSERT_EQ(center.notifications().size(), 1u);
  EXPECT_EQ(center.notifications().front().type, desktop::AppNotificationType::ticketReply);
  ASSERT_TRUE(app::testing::runUntil([&] { return server.notices().size() == 1; }, 5s));
  // The cursor has moved from empty to m2, which marks that answer as told.
  EXPECT_EQ(TicketPollService::readCursors(*preferences_).serialize(), QStringLiteral("tk_1:m2"));
}

TEST_F(CreateTicketDialogTest, BlankFieldsAreRefusedWithoutARequestAndAFailureKeepsTheForm) {
  std::unique_ptr<CreateTicketDialog> shown = dialog();
  part<QLineEdit>(*shown, "create-ticket-subject")->setText(QStringLiteral("   "));
  // Waiting for the whole submission makes the empty request list conclusive, with no extra pause
  // needed.
  app::testing::awaitTask(shown->submit());
  EXPECT_TRUE(part<QLabel>(*shown, "create-ticket-subject-error")->isVisible());
  EXPECT_TRUE(part<QLabel>(*shown, "create-ticket-message-error")->isVisible());
  EXPECT_TRUE(posts().isEmpty());

  // Without the log ticked none is read or sent; a refused request keeps everything typed.
  part<QLineEdit>(*shown, "create-ticket-subject")->setText(QStringLiteral("Subject"));
  part<QPlainTextEdit>(*shown, "create-ticket-message")->setPlainText(QStringLiteral("Words"));
  auto* attach = part<QCheckBox>(*shown, "create-ticket-attach-logs");
  attach->setFocus();
  // One press of Space must leave the box unticked, which also shows that attaching the log is on
  // by default.
  QTest::keyClick(attach, Qt::Key_Space);
  ASSERT_FALSE(attach->isChecked());
  backend_.script("/tickets", LoopbackBackend::errorEnvelope(500, "INTERNAL"));
  app::testing::awaitTask(shown->submit());
  EXPECT_EQ(logReads_, 0);
  // The blank attempt above sent nothing, so the single request is the one the backend refused.
  ASSERT_EQ(posts().size(), 1);
  EXPECT_FALSE(posts()[0].contains("diagnostic_log"));
  EXPECT_TRUE(shown->isVisible());
  EXPECT_TRUE(part<QLabel>(*shown, "create-ticket-failure")->isVisible());
  EXPECT_EQ(notices_, QStringList{l10n::AppLocalizations::supportTicketSendFailed()});
  EXPECT_EQ(part<QPlainTextEdit>(*shown, "create-ticket-message")->toPlainText(), QStringLiteral("Words"));
  EXPECT_EQ(created_, 0);
  // A failed creation must leave no cursor behind, because there is no ticket whose answers could
  // be polled.
  EXPECT_FALSE(preferences_->containsKey(QString::fromLatin1(kTicketPollLastReplyIdsKey)));
}

TEST_F(CreateTicketDialogTest, AFailureCardPrefillsSubjectMessageAndCategory) {
  // Pairs the category handed to the dialog with the one it must show; a missing category falls
  // back to general.
  struct Case {
    std::optional<QString> category;
    QString shown;
  };
  for (const Case& one : {Case{QStringLiteral("technical"), QStringLiteral("technical")}, Case{std::nullopt, QStringLiteral("general")},
                          Case{QStringLiteral("account_access"), QStringLiteral("account_access")}}) {
    std::unique_ptr<CreateTicketDialog> shown = dialog({QStringLiteral("youtube · networkTimeout"), QStringLiteral("It failed"), one.category});
    EXPECT_EQ(part<QLineEdit>(*shown, "create-ticket-subject")->text(), QStringLiteral("youtube · networkTimeout"));
    EXPECT_EQ(part<QPlainTextEdit>(*shown, "create-ticket-message")->toPlainText(), QStringLiteral("It failed"));
    EXPECT_EQ(shown->category(), one.shown);
    // The item data holds the category key rather than the visible label, so the check doesn't
    // depend on the language.
    EXPECT_EQ(part<QComboBox>(*shown, "create-ticket-category")->currentData().toString(), one.shown);
  }
}

}  // namespace
}  // namespace app::support
