// The right panel's failed card in the composed app: the failure advice it shows and learns from,
// its report entry, the failure section's try-again through the incident watcher, the stored
// cookies it asks about, and the ticket notice's click that opens the messages panel; and the team
// loops end to end: a fixed incident announced on the desktop and retried, a team reply read, a
// message sent with a failure's device card, and a deleted conversation taking the crash receipts.

#include "app/wiring/failure_card_wiring.h"
#include "features/crash_signals/public/ui/crash_signal_texts.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/home/banners/session_end_banner.h"
#include "core/constants/app_constants.h"
#include "core/reporting/crash_proof.h"
#include "features/home/handoffs/home_container_fixture.h"

#include "app/host/desktop/stand_in_notification_server.h"
#include "app/startup/startup_service.h"
#include "app/wiring/backend_startup_wiring.h"
#include "app/wiring/messages_panel_wiring.h"
#include "app/wiring/right_panel_item_view_wiring.h"
#include "app/wiring/support_wiring.h"
#include "core/backend/engine_kill_switches.h"
#include "core/desktop/notification_service.h"
#include "core/preferences/preference_store.h"
#include "core/tools/binary_manager.h"
#include "core/tools/binary_type.h"
#include "core/tools/binary_update_history.h"
#include "core/tools/tool_source_preferences.h"
#include "core/tools/update_schedule_service.h"
#include "core/tools/ytdlp_update_bindings.h"
#include "core/tools/ytdlp_update_coordinator.h"
#include "core/tools/ytdlp_version_service.h"
#include "core/desktop/secure_credential_store.h"
#include "core/l10n/localization_layer.h"
#include "core/support/support_local_store.h"
#include "core/constants/app_constants.h"
#include "features/download_views/item_view/right_panel_item_view.h"
#include "features/download_views/item_view/status_card.h"
#include "features/crash_signals/data/crash_signals_state.h"
#include "features/crash_signals/public/domain/crash_signals_controller.h"
#include "features/downloads/public/data/download_local_data_source.h"
#include "features/downloads/public/queue/download_telemetry.h"
#include "features/incidents/domain/failure_advice.h"
#include "features/incidents/domain/incident_feed_notifier.h"
#include "features/incidents/domain/incident_texts.h"
#include "features/incidents/domain/incident_watcher.h"
#include "features/incidents/ui/failure_advice_views.h"
#include "features/messages/domain/messages_state.h"
#include "features/messages/messages_providers.h"
#include "features/support/domain/support_faq.h"
#include "features/messages/ui/messages_composer.h"
#include "features/messages/ui/messages_panel.h"
#include "features/support/ui/contact_support_dialog.h"
#include "support/loopback_backend.h"
#include "support/loopback_http_server.h"
#include "support/fake_tool.h"
#include "support/media_clips.h"
#include "widgets/navigation/app_scaffold.h"
#include "widgets/navigation/navigation_notifier.h"
#include "widgets/navigation/right_panel.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimeZone>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace app::home {
namespace {

using namespace std::chrono_literals;

class FailureCardWiringTest : public HomeContainerTest {
 protected:
  // The advice and the incident watcher read the test's clock, which moves only when told; a ready
  // fix is announced at once.
  void SetUp() override {
    now_ = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    adjustOverrides = [this](core::AppContainer::Overrides& overrides) {
      overrides.supportClock = [this] { return now_; };
      overrides.fixNoticeDelaySeconds = [] { return 0; };
      if (moreOverrides) moreOverrides(overrides);
    };
    HomeContainerTest::SetUp();
  }
  void TearDown() override {
    window_.reset();
    HomeContainerTest::TearDown();
  }

  // A failed download; by default of a loopback link nothing answers on, so its retry fails again
  // at once.
  qint64 failedRow(const QString& name, downloads::DownloadErrorCode code, const QString& url = {},
                   const QString& platform = QStringLiteral("other")) {
    downloads::DownloadLocalDataSource source(container_->database());
    downloads::NewDownloadRow row;
    row.url = url.isEmpty() ? QStringLiteral("http://127.0.0.1:9/") + name + QStringLiteral(".mp4") : url;
    row.filename = name + QStringLiteral(".mp4");
    row.title = name;
    row.savePath = folder_;
    row.initialStatus = downloads::DownloadStatus::failed;
    row.platform = platform;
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
  incidents::IncidentTime now_{};
  // Set before SetUp by a fixture that replaces more of the container.
  std::function<void(core::AppContainer::Overrides&)> moreOverrides;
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

// The user waits a minute on the advice (on the test's clock), retries as it says, and the same
// error comes back: the advice is disproven for this version, its card adds the same-error line,
// and another download that fails that way is offered a person instead of the same advice.
TEST_F(FailureCardWiringTest, AdviceFollowedAMinuteLaterThatFailsAgainIsLearntAsNotHelping) {
  // The closed loopback port refuses the retry just as it refused the first attempt.
  const qint64 id = failedRow(QStringLiteral("waited"), downloads::DownloadErrorCode::connectionRefused);
  const qint64 other = failedRow(QStringLiteral("elsewhere"), downloads::DownloadErrorCode::connectionRefused);
  openPanel();
  incidents::FailureAdviceNotifier& advice = container_->backend().failureAdvice();
  container_->shell().rightPanel().showDetail(*live(id));
  ASSERT_TRUE(app::testing::runUntil([&] { return showsFailedCardOf(id); }, 10s));
  const QString adviceId = QStringLiteral("connectionRefused");
  const QString key = downloads::downloadTelemetryKey(*live(id));
  EXPECT_EQ(card()->subtitle(), incidents::adviceText(adviceId));
  ASSERT_TRUE(app::testing::runUntil([&] { return advice.firstShownAt(adviceId, key, adviceId).has_value(); }, 10s));
  EXPECT_EQ(*advice.firstShownAt(adviceId, key, adviceId), now_);

  now_ += 60s;
  bool left = false;
  QObject::connect(&downloads(), &downloads::DownloadsNotifier::changed, window_.get(), [&] {
    if (const auto d = live(id); d && d->status != downloads::DownloadStatus::failed) left = true;
  });
  ASSERT_NE(card()->button(QStringLiteral("retry")), nullptr);
  QTest::mouseClick(card()->button(QStringLiteral("retry")), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return left; }, 30s));
  ASSERT_TRUE(app::testing::runUntil([&] { return advice.state().disproven.contains(adviceId); }, 60s))
      << "the retry ended " << downloads::name(live(id)->status).toStdString() << ": " << live(id)->errorMessage.value_or(QString()).toStdString();
  const incidents::DisprovenAdvice learnt = advice.state().disproven.value(adviceId);
  EXPECT_EQ(learnt.adviceId, adviceId);
  EXPECT_EQ(learnt.downloadKey, key);
  EXPECT_EQ(learnt.appVersion, core::AppConstants::appVersion());
  EXPECT_EQ(learnt.at, now_);
  EXPECT_FALSE(advice.hasPendingRetry(id));
  // Kept for the next start.
  EXPECT_TRUE(app::testing::runUntil([&] {
    const core::Result<std::optional<QString>> stored = container_->sharedPreferences().getString(QLatin1String(incidents::kFailureAdviceKey));
    return stored.isSuccess() && stored.dataOrThrow().value_or(QString()).contains(key);
  }, 10s));

  // Its own card, failed again, keeps the advice with the same-error line and a person.
  ASSERT_TRUE(app::testing::runUntil([&] {
    return showsFailedCardOf(id) && view()->failureHelp()->findChild<QFrame*>(QStringLiteral("failure_same_error_line")) != nullptr;
  }, 10s));
  EXPECT_EQ(card()->subtitle(), incidents::adviceText(adviceId));
  EXPECT_NE(view()->failureHelp()->findChild<QPushButton*>(QStringLiteral("same_error_person")), nullptr);

  // Another download of that code: no advice that already failed, and nothing reported as shown.
  container_->shell().rightPanel().showDetail(*live(other));
  ASSERT_TRUE(app::testing::runUntil([&] { return showsFailedCardOf(other); }, 10s));
  EXPECT_TRUE(card()->subtitle().isEmpty()) << card()->subtitle().toStdString();
  EXPECT_EQ(view()->failureHelp()->findChild<QFrame*>(QStringLiteral("failure_same_error_line")), nullptr);
  app::testing::runFor(50ms);
  EXPECT_FALSE(advice.reportedKeys().contains(downloads::downloadTelemetryKey(*live(other)) + QStringLiteral("|connectionRefused")));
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

// The running app against the loopback backend (its public incident feed, its flags and the team
// conversation), a stand-in notification server on the session bus and the window as the app
// composes it: the right panel with the failed card and the messages panel with its strip button.
class TeamLoopWiringTest : public FailureCardWiringTest {
 protected:
  void SetUp() override {
    if (!notices_.registered()) GTEST_SKIP() << "no session bus for a notification server";
    desktop::SecureCredentialStore::processMemory()->clear();
    nlohmann::ordered_json flags = nlohmann::ordered_json::array({{{"key", messages::messagesFlagKey().toStdString()}, {"enabled", true}}});
    for (const char* flag : moreFlags) flags.push_back({{"key", flag}, {"enabled", true}});
    backend_.setData(QStringLiteral("/config/flags"), flags);
    backend_.setData(QStringLiteral("/incidents/feed"), nlohmann::ordered_json{{"incidents", nlohmann::ordered_json::array()}});
    extraPreferences += "\"backend_endpoint_root\": \"" + backend_.origin().toUtf8() + "\", ";
    FailureCardWiringTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    app::testing::awaitTask(desktop::NotificationService::instance().initialize(nullptr));
    ASSERT_TRUE(desktop::NotificationService::instance().capabilities().contains(QStringLiteral("actions")));
    // Start-up's backend step: the device registers and the brand's flags arrive.
    core::StartupService::Dependencies services;
    core::addBackendStartup(*container_, services);
    core::StartupService startup(std::move(services));
    settings::testing::finish(startup.initialize({}), 60s);
    ASSERT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 1);
    ASSERT_TRUE(container_->backend().messages().enabled().messagesFlagOn());
  }
  void TearDown() override {
    window_.reset();
    FailureCardWiringTest::TearDown();
  }

  // The feed's answer marks that the backend serves the messages (start-up asks it 30 s after start).
  void readFeed() {
    settings::testing::finish(container_->backend().incidentFeed().refresh(true));
    ASSERT_TRUE(app::testing::runUntil([&] { return container_->backend().messages().enabled().messagesEnabled(); }, 10s));
  }

  void openWindow() {
    navigation::AppScaffoldDependencies dependencies;
    dependencies.navigation = container_->shell().navigation();
    auto scaffold = std::make_unique<navigation::AppScaffold>(std::move(dependencies));
    scaffold_ = scaffold.get();
    host_ = new navigation::RightPanelHost(&container_->shell().rightPanel());
    downloads::installRightPanelItemView(*container_, *host_);
    scaffold->layers().setRightPanel(host_);
    shell::installMessagesPanel(*container_, *scaffold);
    scaffold->resize(1400, 900);
    window_ = std::move(scaffold);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  messages::MessagesPanel* messagesPanel() const {
    auto* panel = window_ ? window_->findChild<messages::MessagesPanel*>() : nullptr;
    return panel && panel->isVisible() ? panel : nullptr;
  }
  messages::MessagesStripButton* stripButton() const {
    return window_ ? window_->findChild<messages::MessagesStripButton*>() : nullptr;
  }

  QList<support::LocalLineKind> lineKinds() const {
    QList<support::LocalLineKind> kinds;
    for (const support::LocalLine& line : container_->backend().supportLocal().state().lines) kinds.append(line.kind);
    return kinds;
  }

  // Opens the messages panel from the strip button and answers its composer.
  messages::MessagesComposer* openComposer() {
    messages::MessagesStripButton* button = stripButton();
    EXPECT_NE(button, nullptr);
    if (!button || !app::testing::runUntil([&] { return button->isVisible(); }, 10s)) return nullptr;
    QTest::mouseClick(button, Qt::LeftButton);
    if (!app::testing::runUntil([&] { return messagesPanel() != nullptr && messagesPanel()->composer() != nullptr; }, 10s)) return nullptr;
    return messagesPanel()->composer();
  }

  // More of the brand's flags the backend turns on, set before SetUp.
  QList<const char*> moreFlags;
  app::testing::StandInNotificationServer notices_;
  app::testing::LoopbackBackend backend_;
  navigation::AppScaffold* scaffold_ = nullptr;
};

// A known incident with a published fix: the user asks to be told from the failed card, the
// watcher's pass announces the fix on the desktop with its two actions, a click on the notice opens
// the messages panel, and "try again" retries the download, which now completes; the timeline says
// how it went and the flag is gone.
TEST_F(TeamLoopWiringTest, AFixedIncidentIsAnnouncedOnTheDesktopAndItsTryAgainRetriesTheDownload) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer media(clips.folder);
  // The installed engine is newer than the fix needs.
  backend_.setData(QStringLiteral("/incidents/feed"), nlohmann::ordered_json::parse(R"({"incidents": [{
      "id": "inc-1", "rev": 2, "site": "youtube", "error_code": "botWall", "state": "fixed",
      "cause": "The site asks every download to prove it is not a robot.", "advice": "Wait for the fix.",
      "published_at": "2026-12-31T08:00:00Z", "last_update_at": "2026-12-31T09:00:00Z",
      "fixed": [{"platform": "macos", "engine_min": "2000.01.01", "at": "2026-12-31T09:00:00Z"}]}]})"));
  const qint64 id = failedRow(QStringLiteral("walled"), downloads::DownloadErrorCode::botWall,
                              media.url(QLatin1Char('/') + clips.relativePath(clips.mp4)), QStringLiteral("youtube"));
  ASSERT_NO_FATAL_FAILURE(readFeed());
  ASSERT_NO_FATAL_FAILURE(openWindow());

  // The failed card's help section: the user asks to be told when it works again.
  container_->shell().rightPanel().showDetail(*live(id));
  QPushButton* tellMe = nullptr;
  ASSERT_TRUE(app::testing::runUntil([&] {
    tellMe = showsFailedCardOf(id) ? view()->failureHelp()->findChild<QPushButton*>(QStringLiteral("tell_me")) : nullptr;
    return tellMe != nullptr && tellMe->isVisible();
  }, 10s));
  QTest::mouseClick(tellMe, Qt::LeftButton);
  support::SupportLocalNotifier& local = container_->backend().supportLocal();
  ASSERT_TRUE(app::testing::runUntil([&] { return local.state().flags.size() == 1; }, 10s));
  EXPECT_EQ(local.state().flags.first().key(), QStringLiteral("youtube|botWall"));

  // The watcher as start-up starts it, and its pass.
  shell::startIncidentWatcher(*container_, window_.get(), {});
  incidents::IncidentWatcher& watcher = container_->backend().incidentWatcher();
  settings::testing::finish(watcher.tick(), 30s);
  ASSERT_TRUE(app::testing::runUntil([&] { return notices_.notices().size() == 1; }, 30s));
  EXPECT_EQ(notices_.notices().first().first, l10n::translate(QStringLiteral("incidents.fixTitle")));
  EXPECT_EQ(notices_.actions().first(),
            (QStringList{QStringLiteral("default"), QString(), QStringLiteral("0"), l10n::translate(QStringLiteral("incidents.fixTryAgain")),
                         QStringLiteral("1"), l10n::translate(QStringLiteral("incidents.fixOpen"))}));
  ASSERT_EQ(local.state().flags.size(), 1);
  EXPECT_EQ(local.state().flags.first().incidentId, std::optional(QStringLiteral("inc-1")));
  EXPECT_TRUE(local.state().flags.first().notifiedAt.has_value());
  EXPECT_TRUE(lineKinds().contains(support::LocalLineKind::fixReady));
  // A second pass announces nothing twice.
  settings::testing::finish(watcher.tick(), 30s);
  app::testing::runFor(100ms);
  EXPECT_EQ(notices_.notices().size(), 1);

  // A click on the notice brings up the messages panel, with the device's lines in its timeline.
  window_->showMinimized();
  ASSERT_TRUE(notices_.invoke(1));
  ASSERT_TRUE(app::testing::runUntil([&] { return messagesPanel() != nullptr; }, 10s));
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_TRUE(container_->backend().messages().panel().state().open);

  // "Try again": the retry reaches the media server, which now serves the clip.
  ASSERT_TRUE(notices_.invoke(1, QStringLiteral("0")));
  ASSERT_TRUE(app::testing::runUntil([&] { return lineKinds().contains(support::LocalLineKind::stuckApology); }, 120s));
  EXPECT_TRUE(local.state().flags.isEmpty());
  EXPECT_EQ(live(id)->status, downloads::DownloadStatus::completed);
  const QList<support::LocalLineKind> kinds = lineKinds();
  ASSERT_TRUE(kinds.contains(support::LocalLineKind::retryOutcome)) << kinds.size();
  for (const support::LocalLine& line : local.state().lines) {
    if (line.kind == support::LocalLineKind::retryOutcome) {
      EXPECT_EQ(line.args.value(QStringLiteral("count")), QStringLiteral("1"));
      EXPECT_EQ(line.args.value(QStringLiteral("total")), QStringLiteral("1"));
    }
  }
  EXPECT_FALSE(kinds.contains(support::LocalLineKind::fixFailedHere));
  EXPECT_TRUE(app::testing::runUntil([&] { return !watcher.isTryingAgain(QStringLiteral("youtube|botWall")); }, 10s));
}

// A team reply in the conversation: the strip button counts it, opening the panel shows it in the
// timeline and reads it.
TEST_F(TeamLoopWiringTest, ATeamReplyRaisesTheUnreadMarkAndOpeningThePanelReadsIt) {
  backend_.setData(QStringLiteral("/conversation"), nlohmann::ordered_json::parse(R"({"threads": [{
      "id": "t1", "created_at": "2026-12-31T10:00:00Z", "messages": [
        {"id": "m1", "author": "you", "content": "Downloads from one site fail", "created_at": "2026-12-31T10:00:00Z"},
        {"id": "m2", "author": "team", "author_name": "Ana", "content": "The new engine fixes it", "created_at": "2026-12-31T10:05:00Z"}]}]})"));
  ASSERT_NO_FATAL_FAILURE(readFeed());
  settings::testing::finish(container_->backend().supportLocal().markHasConversation());
  ASSERT_NO_FATAL_FAILURE(openWindow());
  messages::MessagesStripButton* button = stripButton();
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(app::testing::runUntil([&] { return button->isVisible(); }, 10s));
  EXPECT_FALSE(button->badge()->isVisible());

  // New replies load the conversation, as the ticket watch asks on every reply it finds.
  messages::MessagesProviders& state = container_->backend().messages();
  settings::testing::finish(state.conversation().refresh());
  ASSERT_TRUE(app::testing::runUntil([&] { return state.unread().state() == 1; }, 10s)) << state.unread().state();
  EXPECT_TRUE(button->badge()->isVisible());
  EXPECT_EQ(button->badge()->text(), QStringLiteral("1"));
  EXPECT_TRUE(button->accessibleName().endsWith(QStringLiteral(" (1)"))) << button->accessibleName().toStdString();

  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return messagesPanel() != nullptr; }, 10s));
  messages::MessagesPanel* panel = messagesPanel();
  ASSERT_TRUE(app::testing::runUntil([&] {
    for (const messages::MessagesTimelineModel::Row& row : panel->model().rows()) {
      if (row.kind == messages::MessagesTimelineModel::RowKind::bubble && row.line.text == QStringLiteral("The new engine fixes it")) return true;
    }
    return false;
  }, 10s));
  EXPECT_EQ(state.unread().state(), 0);
  EXPECT_FALSE(button->badge()->isVisible());
  // Read: closing the panel brings no mark back.
  ASSERT_TRUE(app::testing::runUntil([&] { return state.lastRead().state() > QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()); }, 10s));
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return messagesPanel() == nullptr; }, 10s));
  EXPECT_EQ(state.unread().state(), 0);
  EXPECT_FALSE(button->badge()->isVisible());
}

// After a crash, a download the crash interrupted failed when it was picked up again; the session-end
// card offers to resume it, and its resume goes through the download queue's own retry, which now
// reaches the loopback server and completes the download.
TEST_F(TeamLoopWiringTest, TheSessionEndCardResumesAnInterruptedDownloadThroughTheQueuesRetry) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer media(clips.folder);
  const qint64 id = failedRow(QStringLiteral("interrupted"), downloads::DownloadErrorCode::connectionRefused,
                              media.url(QLatin1Char('/') + clips.relativePath(clips.mp4)));
  ASSERT_TRUE(app::testing::runUntil([&] { return live(id).has_value(); }, 10s));

  // The last launch of this very build crashed, as its report proves.
  crash_signals::CrashSignalsController& signals = container_->backend().crashSignals();
  crash_signals::LaunchRecord crashed;
  crashed.state = QStringLiteral("running");
  crashed.pid = 4242;
  crashed.version = core::AppConstants::appVersion();
  crashed.build = core::AppConstants::buildNumber();
  crashed.startedAt = reporting::crashTimeNow() - std::chrono::hours(1);
  crash_signals::ProofFinder finder = [](crash_signals::SignalTime, qint64, crash_signals::SignalTime since,
                                         const reporting::CrashProofRelease&) {
    reporting::NativeCrashProof proof;
    proof.source = QStringLiteral("linux_signal");
    proof.crashedAt = since + std::chrono::minutes(5);
    proof.description = QStringLiteral("SIGSEGV at 0x0");
    return std::optional(proof);
  };
  const crash_signals::LaunchMarker marker{[] { return std::optional<crash_signals::LaunchRecord>(); },
                                           [](const crash_signals::LaunchRecord&) {}};
  EXPECT_EQ(settings::testing::finish(signals.evaluateLaunch(finder, marker, {crashed}), 30s),
            crash_signals::SessionOutcome::crashed);
  settings::testing::finish(signals.onRecoveryFailedRows({id}));
  ASSERT_TRUE(signals.visibleCard().has_value());
  EXPECT_EQ(signals.visibleCard()->interruptedIds, (QList<qint64>{id}));

  SessionEndBannerServices services;
  services.signals = &signals;
  services.downloads = container_->downloads().road().notifier();
  auto banner = std::make_unique<SessionEndBanner>(std::move(services));
  banner->resize(900, 160);
  banner->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(banner.get()));
  ASSERT_TRUE(app::testing::runUntil([&] { return banner->resumeButton()->isVisible(); }, 10s));
  QTest::mouseClick(banner->resumeButton(), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return live(id) && live(id)->status == downloads::DownloadStatus::completed; }, 120s))
      << (live(id) ? live(id)->errorMessage.value_or(QString()).toStdString() : std::string("gone"));
  EXPECT_GE(media.requestCount(QLatin1Char('/') + clips.relativePath(clips.mp4)), 1);
  EXPECT_TRUE(signals.state().card->interruptedIds.isEmpty());
}

// The crash signals' lines in the panel's timeline read exactly as the crash signals word them:
// one text function for the card's neighbours and the panel, none of their own here.
TEST_F(TeamLoopWiringTest, ThePanelShowsTheCrashSignalsLinesInTheirOwnWords) {
  ASSERT_NO_FATAL_FAILURE(readFeed());
  support::SupportLocalNotifier& local = container_->backend().supportLocal();
  const support::SupportTime at = support::SupportTime(std::chrono::seconds(1'798'000'000));
  const QString when = reporting::crashTimeText(at);
  using K = support::LocalLineKind;
  const QList<std::pair<K, support::SupportLocalNotifier::LineOptions>> added{
      {K::crashSeen, {QStringLiteral("sig-crash-1"), at, {{"at", when}, {"reported", "1"}}}},
      {K::downloadsInterrupted, {QStringLiteral("sig-interrupted-1"), at + std::chrono::seconds(1), {{"n", "2"}}}},
      {K::crashFixOffered, {QStringLiteral("sig-fix-1"), at + std::chrono::seconds(2), {{"at", when}, {"version", "2.1.0"}}}},
      {K::crashFixHeld, {QStringLiteral("sig-held-1"), at + std::chrono::seconds(3), {{"at", when}, {"version", "2.1.0"}}}},
      {K::crashAgain, {QStringLiteral("sig-again-1"), at + std::chrono::seconds(4), {{"at", when}, {"version", "2.1.0"}}}}};
  for (const auto& [kind, line] : added) settings::testing::finish(local.addLine(kind, line));
  ASSERT_NO_FATAL_FAILURE(openWindow());
  container_->backend().messages().panel().open();
  ASSERT_TRUE(app::testing::runUntil([&] { return messagesPanel() != nullptr; }, 10s));
  messages::MessagesPanel* panel = messagesPanel();
  for (const support::LocalLine& line : local.state().lines) {
    const std::optional<QString> expected = crash_signals::crashSignalLineText(line);
    ASSERT_TRUE(expected && !expected->isEmpty()) << line.id.toStdString();
    EXPECT_TRUE(app::testing::runUntil([&] {
      for (const messages::MessagesTimelineModel::Row& row : panel->model().rows()) {
        if (row.kind == messages::MessagesTimelineModel::RowKind::system && row.line.text == *expected) return true;
      }
      return false;
    }, 10s)) << line.id.toStdString() << ": " << expected->toStdString();
  }
}

// The user attaches the recent failure from the composer, adds its title and today's log, writes a
// line and sends: the backend gets the text with the device card of that failure, and neither the
// download's folder nor a secret of the log goes out readable.
TEST_F(TeamLoopWiringTest, AComposerSendWithTheFailuresDeviceCardReachesTheBackend) {
  backend_.setData(QStringLiteral("/conversation/messages"), nlohmann::ordered_json::parse(R"({
      "id": "t9", "created_at": "2027-01-01T10:00:00Z", "messages": [
        {"id": "m1", "author": "you", "content": "Videos from this site stop at once", "created_at": "2027-01-01T10:00:00Z"}]})"));
  const qint64 id = failedRow(QStringLiteral("blocked clip"), downloads::DownloadErrorCode::botWall, {}, QStringLiteral("youtube"));
  support::SupportLocalNotifier& local = container_->backend().supportLocal();
  support::FailureFacts facts;
  facts.id = QString::number(id);
  facts.site = QStringLiteral("youtube");
  facts.code = QStringLiteral("botWall");
  facts.phase = QStringLiteral("extraction");
  facts.at = now_;
  facts.engine = QStringLiteral("2026.11.30");
  facts.proxy = true;
  ASSERT_TRUE(settings::testing::finish(local.recordFailure(facts)));
  // Today's log holds a key and the download's folder.
  const QString secret = QStringLiteral("sk_live_9f8e7d6c5b4a39281706f5e4d3c2b1a0");
  core::appLogger.warning(QStringLiteral("[Downloads] request with api_key=") + secret + QStringLiteral(" into ") + folder_);
  ASSERT_NO_FATAL_FAILURE(readFeed());
  ASSERT_NO_FATAL_FAILURE(openWindow());
  messages::MessagesComposer* composer = openComposer();
  ASSERT_NE(composer, nullptr);

  auto* attach = composer->findChild<QPushButton*>(QStringLiteral("messages_attach_failed"));
  ASSERT_TRUE(app::testing::runUntil([&] { return attach->isVisible(); }, 10s));
  QTest::mouseClick(attach, Qt::LeftButton);
  messages::MessagesPanelNotifier& panel = container_->backend().messages().panel();
  ASSERT_TRUE(panel.state().card.has_value());
  EXPECT_EQ(panel.state().cardRowId, std::optional(QString::number(id)));
  auto* title = composer->findChild<QPushButton*>(QStringLiteral("messages_chip_title"));
  auto* log = composer->findChild<QPushButton*>(QStringLiteral("messages_chip_log"));
  ASSERT_TRUE(app::testing::runUntil([&] { return title->isVisible(); }, 10s));
  QTest::mouseClick(title, Qt::LeftButton);
  QTest::mouseClick(log, Qt::LeftButton);
  composer->input()->setFocus();
  QTest::keyClicks(composer->input(), QStringLiteral("  Videos from this site stop at once "));
  auto* send = composer->findChild<QPushButton*>(QStringLiteral("messages_send"));
  ASSERT_TRUE(send->isEnabled());
  QTest::mouseClick(send, Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return !composer->sending() && composer->input()->toPlainText().isEmpty(); }, 30s))
      << "send failed: " << composer->sendFailed();

  const QList<nlohmann::ordered_json> bodies = backend_.bodiesOf(QStringLiteral("/conversation/messages"));
  ASSERT_EQ(bodies.size(), 1);
  const nlohmann::ordered_json& body = bodies.first();
  EXPECT_EQ(body.value("text", ""), "Videos from this site stop at once");
  // Attaching a failure makes it a problem report.
  EXPECT_EQ(body.value("kind", ""), "problem");
  EXPECT_FALSE(body.contains("mine_seems_different"));
  ASSERT_TRUE(body.contains("card") && body["card"].is_object()) << body.dump();
  const nlohmann::ordered_json& card = body["card"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : card.items()) keys.push_back(key);
  std::vector<std::string> expected{"site", "error_code", "phase", "failed_count", "first_failed_at", "last_failed_at", "app_version",
                                    "engine_version"};
  if (card.contains("os")) expected.push_back("os");
  expected.insert(expected.end(), {"proxy_in_use", "video_title"});
  EXPECT_EQ(keys, expected) << card.dump();
  EXPECT_EQ(card.value("site", ""), "youtube");
  EXPECT_EQ(card.value("error_code", ""), "botWall");
  EXPECT_EQ(card.value("phase", ""), "extraction");
  EXPECT_EQ(card.value("failed_count", 0), 1);
  EXPECT_EQ(card.value("first_failed_at", ""), card.value("last_failed_at", "-"));
  const QDateTime failedAt = QDateTime::fromString(QString::fromStdString(card.value("first_failed_at", "")), Qt::ISODateWithMs);
  ASSERT_TRUE(failedAt.isValid()) << card.dump();
  EXPECT_EQ(failedAt.timeSpec(), Qt::UTC);
  EXPECT_LE(std::abs(failedAt.secsTo(QDateTime::currentDateTimeUtc())), 600);
  EXPECT_EQ(card.value("app_version", ""), core::AppConstants::appVersion().toStdString());
  EXPECT_EQ(card.value("engine_version", ""), "2026.11.30");
  EXPECT_EQ(card.value("proxy_in_use", false), true);
  EXPECT_EQ(card.value("video_title", ""), "blocked clip");
  EXPECT_EQ(body.value("tz_offset_min", 99999), QDateTime::currentDateTime().offsetFromUtc() / 60);
  EXPECT_FALSE(body.value("tz_abbr", "").empty());
  EXPECT_TRUE(body.contains("ui_locale"));
  // Nothing of the folder or the key in the clear, in the card or the log.
  ASSERT_TRUE(body.contains("diagnostic_log")) << body.dump();
  EXPECT_NE(body.value("diagnostic_log", "").find("[Downloads] request with"), std::string::npos) << body.dump();
  const std::string sent = body.dump();
  EXPECT_EQ(sent.find(secret.toStdString()), std::string::npos) << sent;
  EXPECT_EQ(sent.find(folder_.toStdString()), std::string::npos) << sent;

  // The thread came back: the device has a conversation, the card is used up, and the panel shows it.
  EXPECT_TRUE(app::testing::runUntil([&] { return local.state().hasConversation; }, 10s));
  EXPECT_FALSE(panel.state().card.has_value());
  EXPECT_TRUE(panel.state().open);
  EXPECT_TRUE(app::testing::runUntil([&] {
    for (const messages::MessagesTimelineModel::Row& row : messagesPanel()->model().rows()) {
      if (row.kind == messages::MessagesTimelineModel::RowKind::bubble && row.line.text == QStringLiteral("Videos from this site stop at once")) return true;
    }
    return false;
  }, 10s));
}

// Crash receipts held from earlier reports; deleting the conversation from the panel clears them
// through the conversation's deletion hooks, in the controller and in its stored state.
class TeamLoopCrashReceiptsTest : public TeamLoopWiringTest {
 protected:
  void SetUp() override {
    // In the profile before the app starts, as an earlier run left them.
    const auto crashedAt = std::chrono::time_point_cast<reporting::CrashTime::duration>(std::chrono::system_clock::now() - 3600s);
    crash_signals::CrashSignalsState held;
    for (const char* crashId : {"c-1", "c-2"}) {
      crash_signals::CrashReceipt receipt;
      receipt.crashId = QString::fromLatin1(crashId);
      receipt.groupId = QStringLiteral("g-7");
      receipt.at = crashedAt;
      receipt.version = core::AppConstants::appVersion();
      held.receipts.append(receipt);
    }
    extraPreferences += "\"" + QByteArray(crash_signals::kCrashSignalsKey) + "\": " +
                        QByteArray::fromStdString(nlohmann::ordered_json(held.toJson().dump()).dump()) + ", ";
    TeamLoopWiringTest::SetUp();
  }

  QList<crash_signals::CrashReceipt> storedReceipts() {
    return crash_signals::CrashSignalsStore(container_->sharedPreferencesHandle()).load().receipts;
  }
};

TEST_F(TeamLoopCrashReceiptsTest, DeletingTheConversationFromThePanelClearsTheCrashReceipts) {
  backend_.setData(QStringLiteral("/conversation"), nlohmann::ordered_json::parse(R"({"threads": [{
      "id": "t1", "created_at": "2026-12-31T10:00:00Z", "messages": [
        {"id": "m1", "author": "you", "content": "The app closed by itself", "created_at": "2026-12-31T10:00:00Z"},
        {"id": "m2", "author": "team", "author_name": "Ana", "content": "Thanks, we see the report", "created_at": "2026-12-31T10:05:00Z"}]}]})"));
  crash_signals::CrashSignalsController& signals = container_->backend().crashSignals();
  ASSERT_EQ(signals.state().receipts.size(), 2) << "the receipts were not read at start";
  ASSERT_EQ(storedReceipts().size(), 2);
  support::SupportLocalNotifier& local = container_->backend().supportLocal();
  ASSERT_TRUE(settings::testing::finish(local.markHasConversation()));
  ASSERT_NO_FATAL_FAILURE(readFeed());
  ASSERT_NO_FATAL_FAILURE(openWindow());
  messages::MessagesComposer* composer = openComposer();
  ASSERT_NE(composer, nullptr);
  messages::MessagesProviders& state = container_->backend().messages();
  settings::testing::finish(state.conversation().refresh());
  ASSERT_TRUE(app::testing::runUntil([&] { return state.conversation().state().hasThreads(); }, 10s));

  auto* remove = composer->findChild<QPushButton*>(QStringLiteral("messages_delete"));
  ASSERT_TRUE(app::testing::runUntil([&] { return remove->isVisible(); }, 10s));
  QTest::mouseClick(remove, Qt::LeftButton);
  QPushButton* yes = nullptr;
  ASSERT_TRUE(app::testing::runUntil([&] {
    yes = window_->findChild<QPushButton*>(QStringLiteral("messages_delete_yes"));
    return yes != nullptr && yes->isVisible();
  }, 10s));
  QTest::mouseClick(yes, Qt::LeftButton);

  ASSERT_TRUE(app::testing::runUntil([&] { return !local.state().hasConversation && !state.conversation().state().hasThreads(); }, 30s));
  bool deleted = false;
  for (const app::testing::RecordedRequest& request : backend_.requestsFor(QStringLiteral("/conversation"))) deleted = deleted || request.method == "DELETE";
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(app::testing::runUntil([&] { return signals.state().receipts.isEmpty(); }, 10s));
  EXPECT_TRUE(app::testing::runUntil([&] { return storedReceipts().isEmpty(); }, 10s));
  EXPECT_FALSE(composer->deleteFailed());
}

// A page that turns every visitor away as a robot, in its status line as a site's bot wall does;
// once let through, it sends them on to the media.
class BotWallLoopbackPage final {
 public:
  BotWallLoopbackPage() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          QByteArray& request = pending_[socket];
          request += socket->readAll();
          if (!request.contains("\r\n\r\n")) return;
          pending_.remove(socket);
          ++visits_;
          if (!through_.isEmpty()) {
            socket->write("HTTP/1.1 302 Found\r\nLocation: " + through_.toUtf8() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
          }
          const QByteArray body = "<html><body>Sign in to confirm you're not a bot</body></html>";
          socket->write("HTTP/1.1 403 Sign in to confirm you're not a bot\r\nContent-Type: text/html\r\nContent-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
          socket->disconnectFromHost();
        });
      }
    });
  }
  QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }
  int visits() const { return visits_; }
  void letThrough(const QString& media) { through_ = media; }

 private:
  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> pending_;
  int visits_ = 0;
  QString through_;
};

// The engine in use is older than the fix needs, and a newer build is published on a loopback
// release host: the watcher's pass finds it installable and announces the fix, and "try again"
// runs the urgent engine update as the app composes it (the container's tool manager, the user's
// auto-update setting and the tools' admission gate) before it retries the download with the new
// engine. The published build is a small script that answers a newer version and hands every
// other call to the real yt-dlp.
class TeamLoopEngineUpdateTest : public TeamLoopWiringTest {
 protected:
  static constexpr char kNewEngine[] = "2030.01.01";
  static inline const QString kEngineAsset = QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download/yt-dlp_linux");

  void SetUp() override {
    systemEngine_ = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (systemEngine_.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    publishEngine();
    extraPreferences += "\"" + QByteArray(core::kToolSourceReleaseApiRootKey) + "\": \"" + releases_.baseUrl().toUtf8() + "\", ";
    // The brand serves the single-file build of the engine.
    moreFlags.append(backend::engine_flags::kYtDlpOneDirOff);
    moreOverrides = [this](core::AppContainer::Overrides& overrides) {
      core::BinaryManager::Options options;
      options.dataFolder = tempDir().filePath(QStringLiteral("engine-data"));
      options.pythonCandidates = {};
      options.sources.codeHostingRoot = releases_.baseUrl();
      options.sources.releaseApiRoot = releases_.baseUrl();
      options.sources.mirrorBases = {};
      options.downloadRetryDelays = {10ms, 10ms};
      overrides.binaryManager = std::make_shared<core::BinaryManager>(std::move(options));
    };
    TeamLoopWiringTest::SetUp();
  }

  void TearDown() override {
    TeamLoopWiringTest::TearDown();
    updates_.reset();
  }

  void publishEngine() {
    const QString folder = tempDir().filePath(QStringLiteral("release"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(QDir(folder).filePath(QStringLiteral("yt-dlp_linux")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/bash\nfor argument in \"$@\"; do\n  if [ \"$argument\" = --version ]; then echo " + QByteArray(kNewEngine) +
               "; exit 0; fi\ndone\necho \"$*\" >> " + app::testing::shellQuote(ranFile().toUtf8()) + "\nexec " +
               app::testing::shellQuote(systemEngine_.toUtf8()) + " \"$@\"\n");
    // As large as a real build, padded after the script's last line.
    ASSERT_TRUE(file.resize(core::binaryMinimumSize(core::BinaryType::ytDlp) + 1000));
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    releases_.addBody(kEngineAsset, bytes, "application/octet-stream");
    releases_.addBody(QStringLiteral("/yt-dlp/yt-dlp-master-builds/releases/latest/download/SHA2-256SUMS"),
                      QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "  yt-dlp_linux\n");
    releases_.addBody(QStringLiteral("/repos/yt-dlp/yt-dlp-master-builds/releases/latest"),
                      R"({"tag_name":")" + QByteArray(kNewEngine) + R"("})", "application/json");
  }

  // Where the published build notes each run other than a version question.
  QString ranFile() const { return tempDir().filePath(QStringLiteral("new-engine-runs.txt")); }
  bool newEngineDownloaded(const QString& url) const {
    QFile runs(ranFile());
    return runs.open(QIODevice::ReadOnly) && runs.readAll().contains(url.toUtf8());
  }

  // The urgent engine update as the app's start-up composes it.
  std::function<QCoro::Task<void>()> urgentEngineUpdate() {
    std::shared_ptr<preferences::PreferenceStore> preferences = container_->sharedPreferences().shared_from_this();
    core::YtDlpVersionService::Options versionOptions;
    versionOptions.releaseApiRoot = core::toolSourcesFromPreferences(preferences.get()).releaseApiRoot;
    core::YtdlpUpdateCoordinator::Options options;
    options.tools = core::YtdlpUpdateOperations::fromManager(container_->tools().binaryManager());
    options.versions = std::make_shared<core::YtDlpVersionService>(std::move(versionOptions));
    options.schedule = std::make_shared<core::UpdateScheduleService>(preferences);
    options.history = history_ = std::make_shared<core::BinaryUpdateHistoryService>(preferences);
    core::YtdlpUpdateWatch::Operations watch;
    core::YtdlpUpdateGuards guards;
    QPointer<settings::SettingsNotifier> settings(&container_->settings().notifier());
    guards.autoUpdateSetting = [settings]() -> std::optional<bool> {
      if (!settings || !settings->isLoaded()) return std::nullopt;
      return settings->state().autoUpdateYtdlp;
    };
    guards.gate = &container_->tools().workAdmissionGate();
    core::applyUpdateGuards(guards, options, watch);
    updates_ = std::make_shared<core::YtdlpUpdateCoordinator>(std::move(options));
    return [coordinator = std::weak_ptr(updates_)]() -> QCoro::Task<void> {
      if (const std::shared_ptr<core::YtdlpUpdateCoordinator> held = coordinator.lock()) co_await held->run(true);
    };
  }

  QString systemEngine_;
  app::testing::LoopbackHttpServer releases_;
  std::shared_ptr<core::YtdlpUpdateCoordinator> updates_;
  std::shared_ptr<core::BinaryUpdateHistoryService> history_;
};

TEST_F(TeamLoopEngineUpdateTest, AFixForANewerEngineIsAnnouncedAndItsTryAgainUpdatesTheEngineBeforeTheRetry) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer media(clips.folder);
  backend_.setData(QStringLiteral("/incidents/feed"), nlohmann::ordered_json::parse(R"({"incidents": [{
      "id": "inc-2", "rev": 1, "site": "youtube", "error_code": "botWall", "state": "fixed",
      "cause": "The site asks every download to prove it is not a robot.", "advice": "Wait for the fix.",
      "published_at": "2026-12-31T08:00:00Z", "last_update_at": "2026-12-31T09:00:00Z",
      "fixed": [{"platform": "macos", "engine_min": "2029.06.01", "at": "2026-12-31T09:00:00Z"}]}]})"));
  const std::optional<QString> before = app::testing::awaitTask(container_->tools().binaryManager().getVersion(core::BinaryType::ytDlp));
  ASSERT_TRUE(before.has_value());
  ASSERT_FALSE(incidents::versionAtLeast(before, QStringLiteral("2029.06.01"))) << before->toStdString();
  BotWallLoopbackPage wall;
  const qint64 id = failedRow(QStringLiteral("walled"), downloads::DownloadErrorCode::networkTimeout,
                              wall.url(QStringLiteral("/watch.mp4")), QStringLiteral("youtube"));
  ASSERT_NO_FATAL_FAILURE(readFeed());
  ASSERT_NO_FATAL_FAILURE(openWindow());

  // A retry with the engine in use meets the bot wall.
  container_->shell().rightPanel().showDetail(*live(id));
  ASSERT_TRUE(app::testing::runUntil([&] { return showsFailedCardOf(id) && card()->button(QStringLiteral("retry")); }, 10s));
  bool left = false;
  QObject::connect(&downloads(), &downloads::DownloadsNotifier::changed, window_.get(), [&] {
    if (const auto d = live(id); d && d->status != downloads::DownloadStatus::failed) left = true;
  });
  QTest::mouseClick(card()->button(QStringLiteral("retry")), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return left; }, 30s));
  ASSERT_TRUE(app::testing::runUntil([&] {
    return live(id) && live(id)->status == downloads::DownloadStatus::failed &&
           downloads::DownloadErrorCodeX::fromStoredMessage(live(id)->errorMessage) == downloads::DownloadErrorCode::botWall;
  }, 120s)) << live(id)->errorMessage.value_or(QString()).toStdString();
  ASSERT_FALSE(newEngineDownloaded(wall.url(QStringLiteral("/watch.mp4"))));
  wall.letThrough(media.url(QLatin1Char('/') + clips.relativePath(clips.mp4)));

  QPushButton* tellMe = nullptr;
  ASSERT_TRUE(app::testing::runUntil([&] {
    tellMe = showsFailedCardOf(id) ? view()->failureHelp()->findChild<QPushButton*>(QStringLiteral("tell_me")) : nullptr;
    return tellMe != nullptr && tellMe->isVisible();
  }, 10s));
  QTest::mouseClick(tellMe, Qt::LeftButton);
  support::SupportLocalNotifier& local = container_->backend().supportLocal();
  ASSERT_TRUE(app::testing::runUntil([&] { return local.state().flags.size() == 1; }, 10s));

  // The pass finds the newer build on the release host, so the fix is usable here.
  shell::startIncidentWatcher(*container_, window_.get(), urgentEngineUpdate());
  incidents::IncidentWatcher& watcher = container_->backend().incidentWatcher();
  settings::testing::finish(watcher.tick(), 30s);
  ASSERT_TRUE(app::testing::runUntil([&] { return notices_.notices().size() == 1; }, 30s))
      << "no notice: the newer engine was not seen as installable";
  EXPECT_EQ(releases_.requestCount(kEngineAsset), 0);

  // "Try again", which the notice's first action starts (called here so that the test waits on its
  // end): the engine is updated first, then the download runs again with it and completes.
  const QString key = QStringLiteral("youtube|botWall");
  const auto apologized = [&] { return lineKinds().contains(support::LocalLineKind::stuckApology); };
  settings::testing::finish(watcher.tryAgain(QStringLiteral("youtube"), QStringLiteral("botWall")), 180s);
  ASSERT_TRUE(apologized())
      << "the series ended early; the engine answers "
      << app::testing::awaitTask(container_->tools().binaryManager().getVersion(core::BinaryType::ytDlp)).value_or(QString()).toStdString();
  EXPECT_GT(releases_.requestCount(kEngineAsset), 0);
  EXPECT_EQ(app::testing::awaitTask(container_->tools().binaryManager().getVersion(core::BinaryType::ytDlp)),
            std::optional(QString::fromLatin1(kNewEngine)));
  const QList<core::BinaryUpdateRecord> records = history_->getHistory();
  ASSERT_EQ(records.size(), 1);
  EXPECT_TRUE(records.first().success);
  EXPECT_EQ(records.first().newVersion, QString::fromLatin1(kNewEngine));
  EXPECT_EQ(live(id)->status, downloads::DownloadStatus::completed);
  EXPECT_TRUE(newEngineDownloaded(wall.url(QStringLiteral("/watch.mp4")))) << "the retry ran the engine from before the update";
  EXPECT_TRUE(local.state().flags.isEmpty());
  // The timeline says the engine was updated, and only then how the retry went.
  qsizetype updated = -1;
  qsizetype outcome = -1;
  const QList<support::LocalLine>& lines = local.state().lines;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == support::LocalLineKind::engineUpdated) {
      updated = i;
      EXPECT_EQ(lines[i].args.value(QStringLiteral("version")), QString::fromLatin1(kNewEngine));
    }
    if (lines[i].kind == support::LocalLineKind::retryOutcome) outcome = i;
  }
  ASSERT_GE(updated, 0);
  EXPECT_GT(outcome, updated);
  EXPECT_TRUE(app::testing::runUntil([&] { return !watcher.isTryingAgain(key); }, 10s));
}

// The real yt-dlp meets the bot wall on a retry: the failure is read as the site's bot wall, the
// card's advice is the bot wall's, and the known incident of that site and code explains it.
TEST_F(TeamLoopWiringTest, ABotWallMetByTheRealEngineIsReadAsTheKnownIncidentWithItsAdvice) {
  BotWallLoopbackPage wall;
  backend_.setData(QStringLiteral("/incidents/feed"), nlohmann::ordered_json::parse(R"({"incidents": [{
      "id": "inc-3", "rev": 1, "site": "youtube", "error_code": "botWall", "state": "investigating",
      "cause": "site_check", "advice": "try_later",
      "published_at": "2026-12-31T08:00:00Z", "last_update_at": "2026-12-31T09:00:00Z"}]})"));
  // Failed at first for another reason, so that the bot wall can only come from the retry.
  const qint64 id = failedRow(QStringLiteral("walled"), downloads::DownloadErrorCode::networkTimeout,
                              wall.url(QStringLiteral("/watch.mp4")), QStringLiteral("youtube"));
  ASSERT_NO_FATAL_FAILURE(readFeed());
  ASSERT_NO_FATAL_FAILURE(openWindow());
  container_->shell().rightPanel().showDetail(*live(id));
  ASSERT_TRUE(app::testing::runUntil([&] { return showsFailedCardOf(id); }, 10s));
  EXPECT_EQ(card()->subtitle(), incidents::adviceText(QStringLiteral("networkTimeout")));
  EXPECT_EQ(view()->failureHelp()->findChild<QWidget*>(QStringLiteral("incident_note")), nullptr);

  bool left = false;
  QObject::connect(&downloads(), &downloads::DownloadsNotifier::changed, window_.get(), [&] {
    if (const auto d = live(id); d && d->status != downloads::DownloadStatus::failed) left = true;
  });
  ASSERT_NE(card()->button(QStringLiteral("retry")), nullptr);
  QTest::mouseClick(card()->button(QStringLiteral("retry")), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return left; }, 30s));
  ASSERT_TRUE(app::testing::runUntil([&] { return live(id) && live(id)->status == downloads::DownloadStatus::failed; }, 120s));
  EXPECT_GT(wall.visits(), 0);
  EXPECT_EQ(downloads::DownloadErrorCodeX::fromStoredMessage(live(id)->errorMessage), downloads::DownloadErrorCode::botWall)
      << live(id)->errorMessage.value_or(QString()).toStdString();

  // The card now gives the bot wall's advice, and the incident's note explains the failure.
  QWidget* note = nullptr;
  ASSERT_TRUE(app::testing::runUntil([&] {
    note = showsFailedCardOf(id) ? view()->failureHelp()->findChild<QWidget*>(QStringLiteral("incident_note")) : nullptr;
    return note != nullptr && note->isVisible() && card()->subtitle() == incidents::adviceText(QStringLiteral("botWall"));
  }, 10s)) << card()->subtitle().toStdString();
  QStringList texts;
  for (const QLabel* label : note->findChildren<QLabel*>()) texts.append(label->text());
  EXPECT_TRUE(texts.contains(incidents::incidentCauseText(QStringLiteral("site_check"), QStringLiteral("youtube"))))
      << texts.join(u'|').toStdString();
  EXPECT_TRUE(texts.contains(incidents::incidentAdviceText(QStringLiteral("try_later")))) << texts.join(u'|').toStdString();
  EXPECT_NE(view()->failureHelp()->findChild<QPushButton*>(QStringLiteral("tell_me")), nullptr);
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
