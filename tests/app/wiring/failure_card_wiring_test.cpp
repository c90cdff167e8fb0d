// The right panel's failed card in the composed app: the failure advice it shows and learns from,
// its report entry, the failure section's try-again through the incident watcher, the stored
// cookies it asks about, and the ticket notice's click that opens the messages panel.

#include "app/wiring/failure_card_wiring.h"
#include "features/home/handoffs/home_container_fixture.h"

#include "app/wiring/right_panel_item_view_wiring.h"
#include "app/wiring/support_wiring.h"
#include "core/constants/app_constants.h"
#include "features/download_views/item_view/right_panel_item_view.h"
#include "features/download_views/item_view/status_card.h"
#include "features/downloads/data/download_local_data_source.h"
#include "features/downloads/queue/download_telemetry.h"
#include "features/incidents/domain/failure_advice.h"
#include "features/incidents/domain/incident_feed_notifier.h"
#include "features/incidents/domain/incident_watcher.h"
#include "features/incidents/ui/failure_advice_views.h"
#include "features/messages/domain/messages_state.h"
#include "features/messages/messages_providers.h"
#include "features/support/domain/support_faq.h"
#include "features/support/ui/contact_support_dialog.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/right_panel.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;

class FailureCardWiringTest : public HomeContainerTest {
 protected:
  void TearDown() override {
    window_.reset();
    HomeContainerTest::TearDown();
  }

  // A failed download of a loopback link nothing answers on, so its retry fails again at once.
  qint64 failedRow(const QString& name, downloads::DownloadErrorCode code) {
    downloads::DownloadLocalDataSource source(container_->database());
    downloads::NewDownloadRow row;
    row.url = QStringLiteral("http://127.0.0.1:9/") + name + QStringLiteral(".mp4");
    row.filename = name + QStringLiteral(".mp4");
    row.title = name;
    row.savePath = folder_;
    row.initialStatus = downloads::DownloadStatus::failed;
    row.platform = QStringLiteral("other");
    row.downloadMethod = QStringLiteral("ytdlp");
    row.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(code, QStringLiteral("timed out"));
    const core::Result<qint64> inserted = app::testing::awaitTask(source.insertDownload(std::move(row)));
    EXPECT_TRUE(inserted.isSuccess());
    const qint64 id = inserted.isSuccess() ? inserted.dataOrThrow() : -1;
    EXPECT_TRUE(app::testing::runUntil([&] { return live(id).has_value(); }, 10s));
    return id;
  }

  std::optional<downloads::DownloadEntity> live(qint64 id) {
    for (const downloads::DownloadEntity& d : downloads().state().downloads) {
      if (d.id == id) return d;
    }
    return std::nullopt;
  }

  void openPanel() {
    window_ = std::make_unique<QWidget>();
    window_->resize(1240, 900);
    host_ = new navigation::RightPanelHost(&container_->shell().rightPanel(), {}, window_.get());
    downloads::installRightPanelItemView(*container_, *host_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  download_views::RightPanelItemView* view() const { return qobject_cast<download_views::RightPanelItemView*>(host_->panel()->body()); }
  download_views::StatusCard* card() const { return view() ? view()->card() : nullptr; }

  bool showsFailedCardOf(qint64 id) {
    return view() && view()->shownRecord() && view()->shownRecord()->id == id && card() && view()->failureHelp();
  }

  std::unique_ptr<QWidget> window_;
  navigation::RightPanelHost* host_ = nullptr;
};

TEST_F(FailureCardWiringTest, TheCardShowsItsAdviceReportsItOnceAndItsRetryGoesThroughTheListsRetry) {
  const qint64 id = failedRow(QStringLiteral("slow"), downloads::DownloadErrorCode::networkTimeout);
  openPanel();
  incidents::FailureAdviceNotifier& advice = container_->backend().failureAdvice();
  container_->shell().rightPanel().showDetail(*live(id));
  ASSERT_TRUE(app::testing::runUntil([&] { return showsFailedCardOf(id); }, 10s));

  // The built-in hint of the code, as the advice chose it; its marker reports it once.
  EXPECT_EQ(card()->subtitle(), incidents::adviceText(QStringLiteral("networkTimeout")));
  const QString reported = downloads::downloadTelemetryKey(*live(id)) + QStringLiteral("|networkTimeout");
  ASSERT_TRUE(app::testing::runUntil([&] { return advice.reportedKeys().contains(reported); }, 10s));
  EXPECT_EQ(advice.reportedKeys().count(reported), 1);
  EXPECT_EQ(view()->failureHelp()->findChild<QFrame*>(QStringLiteral("failure_same_error_line")), nullptr);

  // Report a problem: the contact dialog with the download's link.
  ASSERT_NE(card()->button(QStringLiteral("reportError")), nullptr);
  QTest::mouseClick(card()->button(QStringLiteral("reportError")), Qt::LeftButton);
  support::ContactSupportDialog* dialog = nullptr;
  ASSERT_TRUE(app::testing::runUntil([&] {
    dialog = qobject_cast<support::ContactSupportDialog*>(QApplication::activeModalWidget());
    return dialog != nullptr;
  }, 30s));
  EXPECT_TRUE(dialog->body().contains(QStringLiteral("URL: http://127.0.0.1:9/slow.mp4"))) << dialog->body().toStdString();
  dialog->reject();
  app::testing::runUntil([] { return QApplication::activeModalWidget() == nullptr; }, 10s);

  // Retry: the advice waits on the retry's end, and the list's own retry runs the download again.
  bool left = false;
  QObject::connect(&downloads(), &downloads::DownloadsNotifier::changed, window_.get(), [&] {
    if (const auto d = live(id); d && d->status != downloads::DownloadStatus::failed) left = true;
  });
  ASSERT_NE(card()->button(QStringLiteral("retry")), nullptr);
  QTest::mouseClick(card()->button(QStringLiteral("retry")), Qt::LeftButton);
  EXPECT_TRUE(advice.hasPendingRetry(id));
  ASSERT_TRUE(app::testing::runUntil([&] { return left; }, 30s));
  // Failing again a moment later proves nothing: the advice had not been on screen for a minute.
  ASSERT_TRUE(app::testing::runUntil([&] { return live(id) && live(id)->status == downloads::DownloadStatus::failed; }, 60s));
  app::testing::runUntil([&] { return !advice.hasPendingRetry(id); }, 10s);
  EXPECT_FALSE(advice.hasPendingRetry(id));
  EXPECT_TRUE(advice.state().disproven.isEmpty());
}

TEST_F(FailureCardWiringTest, AdviceThatDidNotHelpAddsTheSameErrorLineHereAndAPersonInsteadElsewhere) {
  const qint64 first = failedRow(QStringLiteral("first"), downloads::DownloadErrorCode::networkTimeout);
  const qint64 second = failedRow(QStringLiteral("second"), downloads::DownloadErrorCode::networkTimeout);
  // The first download's advice was followed a minute later and the same error came back.
  const QString stored = QStringLiteral(R"({"disproven": [{"error_code": "networkTimeout", "advice_id": "networkTimeout",
      "app_version": "%1", "published": "", "download_key": "%2", "at": "2027-01-01T10:00:00Z"}], "reported": []})")
                             .arg(core::AppConstants::appVersion(), downloads::downloadTelemetryKey(*live(first)));
  ASSERT_TRUE(app::testing::awaitTask(container_->sharedPreferences().setString(QLatin1String(incidents::kFailureAdviceKey), stored)));
  openPanel();
  ASSERT_EQ(container_->backend().failureAdvice().state().disproven.size(), 1);

  container_->shell().rightPanel().showDetail(*live(first));
  ASSERT_TRUE(app::testing::runUntil([&] { return showsFailedCardOf(first); }, 10s));
  EXPECT_EQ(card()->subtitle(), incidents::adviceText(QStringLiteral("networkTimeout")));
  auto* line = view()->failureHelp()->findChild<QFrame*>(QStringLiteral("failure_same_error_line"));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->findChild<QLabel*>(QStringLiteral("same_error_text"))->text(), l10n::translate("signals.advice.sameError"));
  auto* person = line->findChild<QPushButton*>(QStringLiteral("same_error_person"));
  ASSERT_NE(person, nullptr);
  // Team messages are off here: the person is found on the Support screen.
  QTest::mouseClick(person, Qt::LeftButton);
  EXPECT_EQ(container_->shell().navigation()->state(), navigation::AppDestination::support);

  container_->shell().rightPanel().showDetail(*live(second));
  ASSERT_TRUE(app::testing::runUntil([&] { return showsFailedCardOf(second); }, 10s));
  EXPECT_TRUE(card()->subtitle().isEmpty()) << card()->subtitle().toStdString();
  EXPECT_EQ(view()->failureHelp()->findChild<QFrame*>(QStringLiteral("failure_same_error_line")), nullptr);
  auto* marker = view()->failureHelp()->findChild<incidents::AdviceShownMarker*>();
  ASSERT_NE(marker, nullptr);
  app::testing::runFor(50ms);
  EXPECT_FALSE(marker->reported()) << "no advice was on screen";
}

TEST_F(FailureCardWiringTest, PublishedAdviceWithHelpOffersShowMeHowOnTheSupportScreensFaq) {
  const qint64 id = failedRow(QStringLiteral("tls"), downloads::DownloadErrorCode::sslError);
  // The feed as the last answer left it: advice for this code with a help entry.
  ASSERT_TRUE(app::testing::awaitTask(container_->sharedPreferences().setString(
      QLatin1String(incidents::kIncidentFeedCacheKey),
      QStringLiteral(R"({"incidents": [], "advice": [{"platform": "macos", "error_code": "sslError", "advice_id": "macPythonCertificates"}]})"))));
  openPanel();
  ASSERT_EQ(container_->backend().incidentFeed().advice().size(), 1);
  container_->shell().rightPanel().showDetail(*live(id));
  ASSERT_TRUE(app::testing::runUntil([&] { return showsFailedCardOf(id); }, 10s));
  EXPECT_EQ(card()->subtitle(), l10n::translate("signals.advice.macPythonCertificates"));
  download_views::StatusActionButton* help = card()->button(QStringLiteral("showMeHow"));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->action().label, l10n::translate("signals.advice.showMeHow"));
  QTest::mouseClick(help, Qt::LeftButton);
  navigation::NavigationNotifier& navigation = *container_->shell().navigation();
  EXPECT_EQ(navigation.state(), navigation::AppDestination::support);
  EXPECT_EQ(support::SupportFaqFocusProvider::of(navigation).value(), std::optional(QStringLiteral("macPythonCertificates")));
}

TEST_F(FailureCardWiringTest, TheSectionsTryAgainRetriesTheFailedDownloadsOfItsSiteAndCode) {
  const qint64 id = failedRow(QStringLiteral("again"), downloads::DownloadErrorCode::networkTimeout);
  const qint64 other = failedRow(QStringLiteral("else"), downloads::DownloadErrorCode::diskFull);
  bool left = false;
  bool otherLeft = false;
  QObject context;
  QObject::connect(&downloads(), &downloads::DownloadsNotifier::changed, &context, [&] {
    if (const auto d = live(id); d && d->status != downloads::DownloadStatus::failed) left = true;
    if (const auto d = live(other); d && d->status != downloads::DownloadStatus::failed) otherLeft = true;
  });
  downloads::failureSectionTryAgain(*container_)(QStringLiteral("other"), QStringLiteral("networkTimeout"));
  ASSERT_TRUE(app::testing::runUntil([&] { return left; }, 30s));
  EXPECT_TRUE(container_->backend().incidentWatcher().isTryingAgain(QStringLiteral("other|networkTimeout")));
  EXPECT_FALSE(otherLeft);
  // The retried download fails again at the closed port, and the series ends with it.
  incidents::IncidentWatcher& watcher = container_->backend().incidentWatcher();
  ASSERT_TRUE(app::testing::runUntil([&] { return !watcher.isTryingAgain(QStringLiteral("other|networkTimeout")); }, 60s));
  EXPECT_EQ(live(id)->status, downloads::DownloadStatus::failed);
}

TEST_F(FailureCardWiringTest, ATicketNoticesClickBringsTheWindowUpWithTheMessagesPanelOrSupport) {
  QWidget window;
  window.resize(400, 300);
  const std::function<void(const QString&)> click = shell::ticketNoticeOpensMessages(*container_, &window);
  // Team messages are off in this profile: the Support screen instead of the panel.
  click(QStringLiteral("t-1"));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(container_->shell().navigation()->state(), navigation::AppDestination::support);
  EXPECT_FALSE(container_->backend().messages().panel().state().open);
  // A window already gone leaves the panel's answer as it is.
  auto closing = std::make_unique<QWidget>();
  const std::function<void(const QString&)> later = shell::ticketNoticeOpensMessages(*container_, closing.get());
  closing.reset();
  later(QStringLiteral("t-2"));
  EXPECT_EQ(container_->shell().navigation()->state(), navigation::AppDestination::support);
}

// The stored cookies' list, read in the background: nothing until read, sites matched without
// regard to case, one change for a read that found another list, and a refresh during a read
// reading once more after it.
TEST(PlatformCookiePresenceTest, ReadsInTheBackgroundAndMatchesSitesIgnoringCase) {
  QList<QStringList> answers{{QStringLiteral("YouTube")}, {QStringLiteral("YouTube")}, {QStringLiteral("YouTube"), QStringLiteral("vimeo")}};
  int reads = 0;
  downloads::PlatformCookiePresence presence([&]() -> QCoro::Task<QStringList> {
    const QStringList answer = answers.value(reads, {});
    ++reads;
    co_await QCoro::sleepFor(5ms);
    co_return answer;
  });
  int changes = 0;
  QObject::connect(&presence, &downloads::PlatformCookiePresence::changed, [&] { ++changes; });
  EXPECT_FALSE(presence.has(QStringLiteral("youtube")));
  presence.refresh();
  presence.refresh();  // during the read: once more after it
  EXPECT_FALSE(presence.loaded());
  ASSERT_TRUE(app::testing::runUntil([&] { return reads == 2 && presence.loaded(); }, 10s));
  app::testing::runFor(50ms);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(changes, 1) << "the second read found the same list";
  EXPECT_TRUE(presence.has(QStringLiteral("youtube")));
  EXPECT_TRUE(presence.has(QStringLiteral("YOUTUBE")));
  EXPECT_FALSE(presence.has(QStringLiteral("vimeo")));
  EXPECT_FALSE(presence.has(QString()));
  presence.refresh();
  ASSERT_TRUE(app::testing::runUntil([&] { return changes == 2; }, 10s));
  EXPECT_TRUE(presence.has(QStringLiteral("Vimeo")));
}

}  // namespace
}  // namespace app::home
