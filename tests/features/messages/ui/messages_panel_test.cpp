/*
 * Drives the messages panel as a user would, by clicking, typing, dragging and pressing keys, then
 * checks the widgets, the requests the loopback backend received, the local store and the
 * analytics events. The fixture builds one chain: the service and the local store feed the
 * messages providers, and the panel and its composer point to those same providers, so a change on
 * one side shows on the other. The clock, log, titles and incident feed are fixture fields read
 * through callbacks. The usual course is to prepare store and answers, call show() and wait in the
 * event loop. The panel must go before its window, and both before the providers.
 */
#include "features/messages/ui/messages_panel.h"

#include "core/backend/analytics_service.h"
#include "core/backend/backend_service.h"
#include "core/backend/backend_test_support.h"
#include "core/config/brand_config.h"
#include "core/reporting/telemetry_policy.h"
#include "core/support/support_local_store.h"
#include "core/update/app_update_notifier.h"
#include "core/utils/text_runes.h"
#include "features/messages/messages_providers.h"
#include "features/messages/ui/messages_composer.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/language_switch_check.h"
#include "widgets/controls/chip.h"
#include "widgets/theme/app_theme_controller.h"

#include <QCoro/QCoroTask>

#include <QtCore/QDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::messages {
namespace {

using L = l10n::AppLocalizations;
using namespace std::chrono_literals;
using app::testing::LoopbackBackend;
using nlohmann::ordered_json;
using RowKind = MessagesTimelineModel::RowKind;

const QString kPanelKey = QStringLiteral("mdk_panel0123456789abcdefgh");

// Collects events in the order they come in instead of sending them, so a test can check their
// number, category and properties.
class RecordingAnalytics final : public backend::AnalyticsService {
 public:
  struct Event {
    backend::TelemetryCategory category;
    QString name;
    backend::AnalyticsProperties properties;
  };
  // No category is passed here, so the event is stored as usage. A test that finds another
  // category therefore knows that trackIn() was called.
  void track(const QString& event, const backend::AnalyticsProperties& properties) override {
    events.append({backend::TelemetryCategory::usage, event, properties});
  }
  void trackIn(backend::TelemetryCategory category, const QString& event, const backend::AnalyticsProperties& properties) override {
    events.append({category, event, properties});
  }
  QList<Event> events;
};

// Keeps the order of the properties, which the tests compare along with the names.
QStringList propertyNames(const backend::AnalyticsProperties& properties) {
  QStringList names;
  for (const auto& [name, value] : properties) names.append(name);
  return names;
}

// Gives an invalid QVariant for a name that isn't there, so comparing it with an expected value
// fails.
QVariant property(const backend::AnalyticsProperties& properties, const char* name) {
  for (const auto& [key, value] : properties) {
    if (key == QLatin1String(name)) return value;
  }
  return {};
}

// ordered_json keeps its keys in insertion order, where the plain nlohmann type would sort them.
// The list therefore shows the order in which the keys were written.
QStringList keysOf(const ordered_json& object) {
  QStringList keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.append(QString::fromStdString(it.key()));
  return keys;
}

// The standing answer to a send: the user's message followed by an automatic reply. The ids t1 and
// m2 turn up again in the stored reply cursor "t1:m2".
ordered_json sentThread() {
  return {{"id", "t1"},
          {"created_at", "2026-12-31T11:00:00Z"},
          {"messages",
           {{{"id", "m1"}, {"author", "you"}, {"content", "It fails"}, {"created_at", "2026-12-31T11:00:00Z"}},
            {{"id", "m2"}, {"author", "automatic"}, {"content", "We are on it"}, {"created_at", "2026-12-31T11:00:01Z"}}}}};
}

// A panel over the loopback backend, with the real messages state and local support store, shown
// in a window of the panel's width.
class MessagesPanelTest : public backend::testing::BackendFixture {
 protected:
  // The hooks and the local store are made before the providers, which keep a raw pointer to the
  // store. The key is stored and accepted before the first request can go out.
  void SetUp() override {
    BackendFixture::SetUp();
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), kPanelKey));
    backend_.acceptKey(kPanelKey);
    service_ = std::make_shared<backend::BackendService>(makeClient(), std::make_shared<core::TelemetryPolicy>(true, true));
    hooks_ = std::make_shared<support::ConversationDeletedHooks>();
    local_ = std::make_unique<support::SupportLocalNotifier>(std::make_shared<support::SupportLocalRepository>(preferences_), hooks_);
    MessagesProviders::Dependencies deps;
    deps.preferences = preferences_;
    deps.loadConversation = [service = service_] { return service->getConversation(); };
    deps.local = local_.get();
    deps.toSupport = [this] { ++toSupport_; };
    providers_ = std::make_unique<MessagesProviders>(std::move(deps));
    // Messages need both this flag and the server's mark in the next line. With either of them
    // missing, open() would go to Support and the panel state would stay closed.
    providers_->enabled().setFlags({{messagesFlagKey(), true}});
    finish(providers_->server()->record(true));
    // An empty conversation and a successful send are the standing answers; a test scripts single
    // answers on top of them.
    backend_.setData("/conversation", ordered_json{{"threads", ordered_json::array()}});
    backend_.setData("/conversation/messages", sentThread());
  }
  // The panel has two owners, panel_ and, through the layout, the window as its parent. Deleting
  // the panel first takes it out of the window; in the other order the window would delete it and
  // panel_ would do so again.
  void TearDown() override {
    panel_.reset();
    window_.reset();
    BackendFixture::TearDown();
  }

  // The panel and its composer get the same notifiers, so a card attached through one is seen by
  // the other. Providers, local store and fixture are held by plain pointers and have to outlive
  // the panel.
  MessagesPanelDependencies panelDeps() {
    MessagesPanelDependencies deps;
    deps.panel = &providers_->panel();
    deps.conversation = &providers_->conversation();
    deps.lastRead = &providers_->lastRead();
    deps.hasConversation = &providers_->hasAnyConversation();
    deps.local = local_.get();
    deps.ideas = [service = service_] { return service->listMyIdeas(); };
    deps.updates = updates_;
    // Gives the field as it is at the time of the call, so a test can still fill the feed after
    // SetUp.
    deps.feed = [this] { return feed_; };
    deps.siteLabel = [](const QString& site) { return site == QLatin1String("youtube") ? QStringLiteral("YouTube") : site; };
    auto composer = std::make_shared<MessagesComposerDependencies>();
    composer->panel = deps.panel;
    composer->conversation = deps.conversation;
    composer->hasConversation = deps.hasConversation;
    composer->local = local_.get();
    composer->backend = service_;
    composer->preferences = preferences_;
    composer->analytics = analytics_;
    // The rows are built from the local store at each call, so a failure recorded while the panel
    // is showing can be offered too.
    composer->failedRows = [this] {
      QList<AttachableRow> rows;
      for (const support::FailureFacts& facts : local_->state().facts) rows.append({facts.id, facts.site, facts.code, facts.at});
      return rows;
    };
    // No value means that the download isn't listed, which is not the same as an empty title.
    composer->downloadTitle = [this](qint64 id) -> std::optional<QString> {
      if (titles_.contains(id)) return titles_.value(id);
      return std::nullopt;
    };
    composer->recentLog = [this]() -> QCoro::Task<QString> { co_return log_; };
    composer->clock = [this] { return clock_; };
    deps.composer = composer;
    return deps;
  }

  // Opens the panel state and puts a new panel into a new window. The returned pointer still
  // belongs to panel_ and ends with it. A test that calls this again resets panel_ and window_
  // first, in that order.
  MessagesPanel* show() {
    providers_->panel().open();
    MessagesPanelDependencies deps = panelDeps();
    window_ = std::make_unique<QWidget>();
    window_->resize(360, 760);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    panel_ = std::make_unique<MessagesPanel>(std::move(deps));
    layout->addWidget(panel_.get());
    // The composer gets its failed rows through a callback, so it has to be told when the store
    // changes. The panel is the context of the connection, which ends with it, so the captured
    // pointer isn't used after the panel is gone.
    QObject::connect(local_.get(), &support::SupportLocalNotifier::stateChanged, panel_.get(),
                     [panel = panel_.get()] { panel->composer()->failedRowsChanged(); });
    window_->show();
    EXPECT_TRUE(app::testing::runUntil([this] { return window_->isVisible(); }, 10s));
    QApplication::processEvents();
    return panel_.get();
  }

  // Searches the window at any depth and gives null if no widget has both this name and this type.
  template <typename T = QPushButton>
  T* find(const QString& name) const {
    return window_->findChild<T*>(name);
  }
  QPlainTextEdit* input() const { return panel_->composer()->input(); }
  // isVisibleTo() asks whether the widget would show if the window did, so the answer doesn't
  // depend on the window being on screen. A widget that doesn't exist counts as not visible.
  bool visible(const QString& name) const {
    QWidget* widget = find<QWidget>(name);
    return widget != nullptr && widget->isVisibleTo(window_.get());
  }
  // An ASSERT that fails in here returns from this helper alone, and the calling test goes on. The
  // wait ends when sending() is false, whether the send worked or not.
  void sendAndWait() {
    QPushButton* send = find(QStringLiteral("messages_send"));
    ASSERT_TRUE(send && send->isEnabled());
    send->click();
    ASSERT_TRUE(app::testing::runUntil([this] { return !panel_->composer()->sending(); }, 30s));
  }
  // Site and code are fixed, so failures made here count as the same kind unless a test changes a
  // field. The id is also the number of the download in titles_ and the row id of the card.
  support::FailureFacts facts(const char* id, support::SupportTime at) {
    support::FailureFacts one;
    one.id = QString::fromLatin1(id);
    one.site = QStringLiteral("youtube");
    one.code = QStringLiteral("botWall");
    one.phase = QStringLiteral("download");
    one.at = at;
    one.engine = QStringLiteral("2026.11.30");
    one.proxy = true;
    return one;
  }
  // The same instant as clock_ in UTC: 12:00 at an offset of 5:30 is 06:30.
  support::SupportTime clockNow() const {
    return support::SupportTime(std::chrono::milliseconds(clock_.toUTC().toMSecsSinceEpoch()));
  }
  // The kinds in the order of the rows, so one comparison covers what is shown and where.
  QList<RowKind> rowKinds() const {
    QList<RowKind> kinds;
    for (const MessagesTimelineModel::Row& row : panel_->model().rows()) kinds.append(row.kind);
    return kinds;
  }

  // Members are destroyed from the last to the first. In this order the panel and window go before
  // the providers, and the providers before the local store they point to.
  std::shared_ptr<backend::BackendService> service_;
  std::shared_ptr<support::ConversationDeletedHooks> hooks_;
  std::unique_ptr<support::SupportLocalNotifier> local_;
  std::unique_ptr<MessagesProviders> providers_;
  std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
  QHash<qint64, QString> titles_;
  QString log_;
  // An offset of 5 hours 30 minutes, sent as 330 minutes. It is fixed here, so the zone of the
  // machine has no part in it.
  QDateTime clock_ = QDateTime(QDate(2026, 12, 31), QTime(12, 0), Qt::OffsetFromUTC, 5 * 3600 + 1800);
  int toSupport_ = 0;
  QPointer<const core::AppUpdateNotifier> updates_;
  backend::IncidentFeedDto feed_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<MessagesPanel> panel_;
};

TEST_F(MessagesPanelTest, ASendCarriesTheCardTitleScrubbedLogAndChoicesAndUpdatesEverythingLocally) {
  // Two youtube failures with the same code, 3 hours and 1 hour old, and one on another site
  // between them. Failure 7 is the newest and so the one that will be offered.
  finish(local_->recordFailure(facts("4", clockNow() - 3h)));
  support::FailureFacts other = facts("3", clockNow() - 2h);
  other.site = QStringLiteral("vimeo");
  finish(local_->recordFailure(other));
  finish(local_->recordFailure(facts("7", clockNow() - 1h)));
  // Stored under the id of the failure that gets attached, as the title is looked up by the card's
  // row.
  titles_.insert(7, QStringLiteral("Clip title"));
  log_ = QStringLiteral("12:00 started\n12:01 mail jane@example.com failed");
  show();
  ASSERT_TRUE(visible(QStringLiteral("messages_attach_failed")));
  find(QStringLiteral("messages_attach_failed"))->click();
  EXPECT_EQ(providers_->panel().state().kind, std::optional<QString>(QStringLiteral("problem")));
  ASSERT_TRUE(providers_->panel().state().card);
  // The offer goes once a card is attached, and the card's own chip takes its place.
  EXPECT_FALSE(visible(QStringLiteral("messages_attach_failed")));
  EXPECT_TRUE(visible(QStringLiteral("messages_card_chip")));
  find(QStringLiteral("messages_chip_log"))->click();
  find(QStringLiteral("messages_chip_title"))->click();
  find(QStringLiteral("messages_chip_different"))->click();
  EXPECT_TRUE(providers_->panel().state().mineDifferent);
  find(QStringLiteral("messages_what_is_sent"))->click();
  const QStringList sent = find<QLabel>(QStringLiteral("messages_what_is_sent_list"))->text().split(QLatin1Char('\n'));
  // The ticked title and log chips add a line each, while the mark for a different problem adds
  // none.
  EXPECT_EQ(sent, (QStringList{"• " + L::messagesSentWords(), "• " + L::messagesSentCard(), "• " + L::messagesSentTitle(),
                               "• " + L::messagesSentLog(), "• " + L::messagesSentTo()}));
  // The spaces at both ends must be gone from the text in the body, which is compared below.
  input()->setPlainText(QStringLiteral("  The clip stops at 10%  "));
  sendAndWait();

  const QList<ordered_json> bodies = backend_.bodiesOf("/conversation/messages");
  ASSERT_EQ(bodies.size(), 1);
  const ordered_json& body = bodies[0];
  // The whole list is compared, so a key that is added, missing or moved fails here.
  EXPECT_EQ(keysOf(body), (QStringList{"kind", "text", "card", "diagnostic_log", "mine_seems_different", "ui_locale", "tz_offset_min", "tz_abbr"}));
  EXPECT_EQ(body["kind"], "problem");
  EXPECT_EQ(body["text"], "The clip stops at 10%");
  EXPECT_EQ(body["card"]["site"], "youtube");
  EXPECT_EQ(body["card"]["error_code"], "botWall");
  EXPECT_EQ(body["card"]["engine_version"], "2026.11.30");
  EXPECT_EQ(body["card"]["proxy_in_use"], true);
  EXPECT_EQ(body["card"]["video_title"], "Clip title");
  EXPECT_EQ(body["card"]["phase"], "download");
  EXPECT_EQ(body["card"]["failed_count"], 2) << "both youtube bot-wall failures, not the vimeo one";
  // The clock stands at 06:30 UTC. Failure 4 is 3 hours older, 03:30, and failure 7 is 1 hour
  // older, 05:30; the vimeo failure between them changes neither.
  EXPECT_EQ(body["card"]["first_failed_at"], "2026-12-31T03:30:00.000Z");
  EXPECT_EQ(body["card"]["last_failed_at"], "2026-12-31T05:30:00.000Z");
  EXPECT_TRUE(body["card"].contains("app_version"));
  const QString sentLog = QString::fromStdString(body["diagnostic_log"].get<std::string>());
  // The log still goes out with its other words; just the mail address has to be gone from it.
  EXPECT_TRUE(sentLog.startsWith(QStringLiteral("12:00 started")));
  EXPECT_FALSE(sentLog.contains(QStringLiteral("jane@example.com")));
  EXPECT_EQ(body["tz_offset_min"], 330);

  // Locally: the conversation mark, the reply watch, the mark, the thread and a fresh panel state.
  EXPECT_TRUE(local_->state().hasConversation);
  // The mark is kept under the row id of the card, so it belongs to that one failure.
  EXPECT_EQ(local_->state().mineDifferent, QStringList{"7"});
  // The cursor is made of the thread's id and the id of its last reply.
  EXPECT_EQ(preferences_->getString(QString::fromLatin1(support::kTicketPollLastReplyIdsKey)).dataOrThrow(),
            std::optional<QString>(QStringLiteral("t1:m2")));
  ASSERT_EQ(providers_->conversation().state().threads.size(), 1);
  EXPECT_EQ(providers_->conversation().state().threads[0].id, QStringLiteral("t1"));
  EXPECT_EQ(providers_->panel().state(), MessagesPanelState{.open = true});
  EXPECT_TRUE(input()->toPlainText().isEmpty());
  EXPECT_FALSE(find<controls::Chip>(QStringLiteral("messages_chip_log"))->isChecked());
  EXPECT_TRUE(visible(QStringLiteral("messages_delete")));
  // Rows may follow the state a little later, so they are waited for and not read at once.
  EXPECT_TRUE(app::testing::runUntil([this] { return rowKinds().contains(RowKind::bubble); }, 10s));

  ASSERT_EQ(analytics_->events.size(), 1);
  const RecordingAnalytics::Event& event = analytics_->events[0];
  EXPECT_EQ(event.name, QStringLiteral("messages_send_result"));
  EXPECT_EQ(event.category, backend::TelemetryCategory::diagnostics);
  // A successful send has neither a status nor a code among its properties; a failed one has both.
  EXPECT_EQ(propertyNames(event.properties), (QStringList{"outcome", "kind", "has_card", "has_log", "tz_len"}));
  EXPECT_EQ(property(event.properties, "outcome"), QVariant(QStringLiteral("ok")));
  EXPECT_EQ(property(event.properties, "has_card"), QVariant(true));
  EXPECT_EQ(property(event.properties, "has_log"), QVariant(true));
  // Analytics gets the length of the zone's abbreviation and not the abbreviation itself. It is
  // checked against the one in the body, because the text can differ between systems.
  EXPECT_EQ(property(event.properties, "tz_len").toInt(), QString::fromStdString(body["tz_abbr"].get<std::string>()).size());
}

TEST_F(MessagesPanelTest, AFailedSendKeepsTheTextAndTheChoicesAndRecordsItsStatus) {
  // Scripted for one request, so the second send of this test meets the standing success answer.
  backend_.script("/conversation/messages", LoopbackBackend::errorEnvelope(400, QStringLiteral("TEXT_REFUSED")));
  show();
  providers_->panel().setKind(QStringLiteral("idea"));
  input()->setPlainText(QStringLiteral("Dark mode please"));
  find(QStringLiteral("messages_chip_log"))->click();
  sendAndWait();
  EXPECT_TRUE(panel_->composer()->sendFailed());
  EXPECT_TRUE(visible(QStringLiteral("messages_error")));
  EXPECT_EQ(find<QLabel>(QStringLiteral("messages_error"))->text(), L::messagesSendFailed());
  // The words, the topic and the log chip are left as they were, so the user can send again
  // without typing.
  EXPECT_EQ(input()->toPlainText(), QStringLiteral("Dark mode please"));
  EXPECT_EQ(providers_->panel().state().kind, std::optional<QString>(QStringLiteral("idea")));
  EXPECT_TRUE(find<controls::Chip>(QStringLiteral("messages_chip_log"))->isChecked());
  // A refused send starts no conversation, so the local mark must not be set.
  EXPECT_FALSE(local_->state().hasConversation);
  ASSERT_EQ(analytics_->events.size(), 1);
  const backend::AnalyticsProperties& properties = analytics_->events[0].properties;
  // Status and code come straight after the outcome, before the properties that a successful send
  // has as well.
  EXPECT_EQ(propertyNames(properties), (QStringList{"outcome", "status", "code", "kind", "has_card", "has_log", "tz_len"}));
  EXPECT_EQ(property(properties, "outcome"), QVariant(QStringLiteral("failed")));
  EXPECT_EQ(property(properties, "status").toInt(), 400);
  EXPECT_EQ(property(properties, "code"), QVariant(QStringLiteral("TEXT_REFUSED")));
  EXPECT_EQ(property(properties, "kind"), QVariant(QStringLiteral("idea")));
  EXPECT_EQ(property(properties, "has_log"), QVariant(true)) << "the log was asked for, even an empty one";

  // The next try clears the line.
  sendAndWait();
  EXPECT_FALSE(panel_->composer()->sendFailed());
  EXPECT_FALSE(visible(QStringLiteral("messages_error")));
}

TEST_F(MessagesPanelTest, SendIsOffForABlankTextAndOnForACardAloneAndHugeTextsAreClipped) {
  show();
  QPushButton* send = find(QStringLiteral("messages_send"));
  EXPECT_FALSE(send->isEnabled());
  // Spaces, a line break and a tab together still count as blank.
  input()->setPlainText(QStringLiteral(" \n\t "));
  EXPECT_FALSE(send->isEnabled());
  // A card is enough by itself. The text is then sent as an empty string and not left out, as the
  // body below shows.
  providers_->panel().openWithCard(backend::DeviceCardDto{.site = QStringLiteral("vimeo"), .errorCode = QStringLiteral("http403")},
                                   QStringLiteral("3"));
  EXPECT_TRUE(send->isEnabled());
  // Attach title is off: the title never goes, even with the download still listed.
  titles_.insert(3, QStringLiteral("Vimeo clip"));
  sendAndWait();
  // value(0) gives a null JSON value if no request came in, so the check of the text fails instead
  // of reading past the end of the list.
  ordered_json body = backend_.bodiesOf("/conversation/messages").value(0);
  EXPECT_EQ(body["text"], "");
  EXPECT_FALSE(body["card"].contains("video_title"));
  EXPECT_FALSE(body.contains("diagnostic_log"));

  // A megabyte pasted in, at a zone 15 hours ahead.
  clock_ = QDateTime(QDate(2026, 12, 31), QTime(12, 0), Qt::OffsetFromUTC, 15 * 3600);
  // 99 letters and a line break make 100 characters, and 10486 times that is 1,048,600.
  input()->setPlainText((QString(99, QLatin1Char('x')) + QLatin1Char('\n')).repeated(10486));
  sendAndWait();
  body = backend_.bodiesOf("/conversation/messages").value(1);
  const QString text = QString::fromStdString(body["text"].get<std::string>());
  // The limit of 50000 counts code points and includes the ellipsis, so 49999 of them are left for
  // the text.
  EXPECT_EQ(core::codePointCount(text), 50000);
  EXPECT_TRUE(text.endsWith(QChar(0x2026)));
  // 15 hours are 900 minutes; the value is held at 840, which is 14 hours.
  EXPECT_EQ(body["tz_offset_min"], 840);
  EXPECT_LE(core::codePointCount(QString::fromStdString(body["tz_abbr"].get<std::string>())), 16);
}

TEST_F(MessagesPanelTest, StartersTopicsAndTheOfferedFailureFollowThePanelState) {
  // 30 hours is past the limit of 24, so failure 6, recorded next, is the one that can be offered.
  finish(local_->recordFailure(facts("5", clockNow() - 30h)));
  finish(local_->recordFailure(facts("6", clockNow() - 2h)));
  show();
  EXPECT_TRUE(visible(QStringLiteral("messages_starters")));
  EXPECT_TRUE(visible(QStringLiteral("messages_attach_failed")));
  // The stored site is "youtube"; the button shows the name that siteLabel gives for it.
  EXPECT_EQ(find(QStringLiteral("messages_attach_failed"))->text(), QStringLiteral("+ ") + L::messagesChipCard(QStringLiteral("YouTube")));

  find(QStringLiteral("messages_starter_idea"))->click();
  EXPECT_EQ(providers_->panel().state().kind, std::optional<QString>(QStringLiteral("idea")));
  EXPECT_FALSE(visible(QStringLiteral("messages_starters")));
  EXPECT_TRUE(visible(QStringLiteral("messages_kind_chip")));
  EXPECT_FALSE(visible(QStringLiteral("messages_attach_failed"))) << "no failure is offered with an idea";
  // A click on the chip of the topic takes the topic away, which brings the starters back.
  find(QStringLiteral("messages_kind_chip"))->click();
  EXPECT_FALSE(providers_->panel().state().kind);
  EXPECT_TRUE(visible(QStringLiteral("messages_starters")));

  find(QStringLiteral("messages_attach_failed"))->click();
  EXPECT_EQ(providers_->panel().state().cardRowId, std::optional<QString>(QStringLiteral("6")));
  EXPECT_TRUE(visible(QStringLiteral("messages_chip_title")));
  EXPECT_TRUE(visible(QStringLiteral("messages_chip_different")));
  find(QStringLiteral("messages_card_chip"))->click();
  EXPECT_FALSE(providers_->panel().state().card);
  EXPECT_FALSE(visible(QStringLiteral("messages_attach_failed"))) << "the removed failure is not offered again; the other is too old";
  // Recording changes the local store, and the connection made in show() passes that on to the
  // composer. No new panel is needed for the offer to appear.
  finish(local_->recordFailure(facts("8", clockNow() - 1h)));
  EXPECT_TRUE(visible(QStringLiteral("messages_attach_failed"))) << "another failure can be";

  // Pasted secrets warn until they are taken out.
  input()->setPlainText(QStringLiteral("my key is mdk_ABCDEFGHIJKLMNOP12 thanks"));
  EXPECT_TRUE(visible(QStringLiteral("messages_secret_warning")));
  find(QStringLiteral("messages_secret_remove"))->click();
  // One of the two spaces around the key goes with it, so the words left are parted by a single
  // space.
  EXPECT_EQ(input()->toPlainText(), QStringLiteral("my key is thanks"));
  EXPECT_FALSE(visible(QStringLiteral("messages_secret_warning")));
}

TEST_F(MessagesPanelTest, DeletingAsksFirstThenClearsTheConversationAndRunsTheHooks) {
  backend_.setData("/conversation", ordered_json{{"threads", {sentThread()}}});
  finish(local_->markHasConversation());
  // Stored by hand here, so that its absence at the end shows that deleting removed it.
  finish(preferences_->setString(QString::fromLatin1(support::kTicketPollLastReplyIdsKey), QStringLiteral("t1:m2")));
  int hookRuns = 0;
  // A hook is a coroutine that returns a result; this one counts its runs and reports success.
  hooks_->add([&hookRuns]() -> QCoro::Task<core::Result<void>> {
    ++hookRuns;
    co_return core::Result<void>::success();
  });
  show();
  // The test calls no refresh(): showing the panel is what starts the load.
  ASSERT_TRUE(app::testing::runUntil([this] { return providers_->conversation().state().hasThreads(); }, 20s));

  // The confirmation is a top-level window and may not be found under window_, so all windows are
  // searched. A closed box can exist a little longer, hence the check that it is visible. Null
  // means that no confirmation is showing.
  const auto confirmation = [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == QLatin1String("messages_delete_confirm") && box->isVisible())
        return box;
    }
    return static_cast<QMessageBox*>(nullptr);
  };
  // Cancel changes nothing.
  find(QStringLiteral("messages_delete"))->click();
  ASSERT_TRUE(app::testing::runUntil([&] { return confirmation() != nullptr; }, 10s));
  EXPECT_EQ(confirmation()->text(), L::messagesDeleteConfirm());
  confirmation()->findChild<QPushButton*>(QStringLiteral("messages_delete_cancel"))->click();
  app::testing::runUntil([&] { return confirmation() == nullptr; }, 10s);
  // Loads use the same path, so the method and not the number of requests shows whether a delete
  // was sent.
  for (const app::testing::RecordedRequest& request : backend_.requestsFor("/conversation")) EXPECT_NE(request.method, "DELETE");

  find(QStringLiteral("messages_delete"))->click();
  ASSERT_TRUE(app::testing::runUntil([&] { return confirmation() != nullptr; }, 10s));
  confirmation()->findChild<QPushButton*>(QStringLiteral("messages_delete_yes"))->click();
  // No order is assumed between clearing the mark and clearing the threads, so each of them is
  // waited for.
  ASSERT_TRUE(app::testing::runUntil([this] { return !local_->state().hasConversation; }, 20s));
  ASSERT_TRUE(app::testing::runUntil([this] { return providers_->conversation().state().threads.isEmpty(); }, 20s));
  int deletes = 0;
  for (const app::testing::RecordedRequest& request : backend_.requestsFor("/conversation")) {
    if (request.method == "DELETE") ++deletes;
  }
  EXPECT_EQ(deletes, 1);
  EXPECT_EQ(hookRuns, 1);
  // The key must have no value at all; an empty string would not pass.
  EXPECT_FALSE(preferences_->getString(QString::fromLatin1(support::kTicketPollLastReplyIdsKey)).dataOrThrow().has_value());
  EXPECT_FALSE(visible(QStringLiteral("messages_delete")));
}

TEST_F(MessagesPanelTest, ClosingThePanelDuringTheConfirmationDeletesNothing) {
  finish(local_->markHasConversation());
  show();
  // click() returns while the confirmation is showing, so the box can't be run as a blocking
  // dialog here; the test could not go on to look for it.
  find(QStringLiteral("messages_delete"))->click();
  QMessageBox* box = nullptr;
  ASSERT_TRUE(app::testing::runUntil([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible()) box = found;
    }
    return box != nullptr;
  }, 10s));
  // The box may be destroyed together with the panel. The guarded pointer is null then, and the
  // click on Yes is left out.
  QPointer<QMessageBox> held(box);
  providers_->panel().close();
  // After this no panel is left to take the answer, so a late Yes must reach neither the backend
  // nor the local mark.
  panel_.reset();
  if (held) held->findChild<QPushButton*>(QStringLiteral("messages_delete_yes"))->click();
  // Gives a request time to go out, if one was started, before the list of requests is checked.
  app::testing::runFor(200ms);
  for (const app::testing::RecordedRequest& request : backend_.requestsFor("/conversation")) EXPECT_NE(request.method, "DELETE");
  EXPECT_TRUE(local_->state().hasConversation);
}

TEST_F(MessagesPanelTest, TheBodyShowsProgressOnlyWhileNothingIsThereThenEmptyLinesAndLoadFailures) {
  finish(local_->markHasConversation());
  // Kept in a variable because it is scripted twice, here and for the retry. The delay holds the
  // load open long enough to look at the panel meanwhile.
  app::testing::HttpBehavior late = LoopbackBackend::success(ordered_json{{"threads", ordered_json::array()}});
  late.delay = 500ms;
  backend_.script("/conversation", late);
  show();
  ASSERT_TRUE(app::testing::runUntil([this] { return providers_->conversation().state().isLoading(); }, 10s));
  // There are neither threads nor local lines yet, so progress is shown in place of a list.
  EXPECT_TRUE(panel_->showsProgress());
  ASSERT_TRUE(app::testing::runUntil([this] { return !providers_->conversation().state().isLoading(); }, 20s));
  EXPECT_FALSE(panel_->showsProgress());
  // An empty answer gives one row of its own kind and not a list without rows.
  EXPECT_EQ(rowKinds(), QList<RowKind>{RowKind::empty});

  // A failed load with a local line: the failure row, then the line.
  finish(local_->addLine(support::LocalLineKind::fixFailedHere, {}));
  backend_.script("/conversation", LoopbackBackend::errorEnvelope(500, QStringLiteral("DOWN")));
  finish(providers_->conversation().refresh());
  EXPECT_EQ(rowKinds(), (QList<RowKind>{RowKind::loadFailed, RowKind::system}));
  QPushButton* retry = find(QStringLiteral("messages_retry"));
  ASSERT_NE(retry, nullptr);
  backend_.script("/conversation", late);
  retry->click();
  ASSERT_TRUE(app::testing::runUntil([this] { return providers_->conversation().state().isLoading(); }, 10s));
  EXPECT_FALSE(panel_->showsProgress()) << "the local line shows while it loads";
  EXPECT_EQ(rowKinds(), QList<RowKind>{RowKind::system}) << "no failure row while retrying";
  // Lets the delayed load end inside the test, so that it isn't still running while the fixture is
  // taken down.
  ASSERT_TRUE(app::testing::runUntil([this] { return !providers_->conversation().state().isLoading(); }, 20s));
}

TEST_F(MessagesPanelTest, TheStripButtonCountsUnreadUpTo99AndOpensAndClosesThePanel) {
  // 99 is the last number shown as it is; from 100 on the badge says "99+".
  EXPECT_EQ(MessagesStripButton::badgeText(99), QStringLiteral("99"));
  EXPECT_EQ(MessagesStripButton::badgeText(100), QStringLiteral("99+"));
  ordered_json messages = ordered_json::array();
  // Three messages from the team and no stored read time, so all three are unread.
  for (int i = 0; i < 3; ++i)
    messages.push_back({{"id", "r" + std::to_string(i)}, {"author", "team"}, {"content", "hi"}, {"created_at", "2026-12-31T11:00:00Z"}});
  backend_.setData("/conversation", ordered_json{{"threads", {{{"id", "t1"}, {"messages", messages}}}}});
  finish(providers_->conversation().refresh());
  QWidget host;
  // The host is the parent and deletes the button when the test ends. The providers it refers to
  // are members of the fixture and live longer.
  auto* button = new MessagesStripButton(providers_->enabled(), providers_->panel(), providers_->unread(), &host);
  host.show();
  EXPECT_TRUE(button->isVisibleTo(&host));
  EXPECT_TRUE(button->badge()->isVisibleTo(&host));
  EXPECT_EQ(button->badge()->text(), QStringLiteral("3"));
  // The count is part of the accessible name as well, and it goes away again together with the
  // badge.
  EXPECT_EQ(button->accessibleName(), L::messagesTitle() + QStringLiteral(" (3)"));
  button->click();
  EXPECT_TRUE(providers_->panel().state().open);
  EXPECT_TRUE(button->isChecked());
  EXPECT_FALSE(button->badge()->isVisibleTo(&host)) << "nothing is unread while the panel is open";
  EXPECT_EQ(button->accessibleName(), L::messagesTitle());
  button->click();
  EXPECT_FALSE(providers_->panel().state().open);

  // Turning the flag off hides the button at once, and open() called directly no longer opens the
  // panel either.
  providers_->enabled().setFlags({});
  EXPECT_FALSE(button->isVisibleTo(&host));
  providers_->panel().open();
  EXPECT_FALSE(providers_->panel().state().open);
  EXPECT_EQ(toSupport_, 1) << "with messages off the Support screen opens instead";
}

// A message's words are selected with the mouse as in a label and copied with the copy shortcut,
// in both layout directions: a drag over them (also past their end), a double click for one word,
// and a press elsewhere lets the selection go.
TEST_F(MessagesPanelTest, AMessagesWordsAreSelectedWithTheMouseAndCopied) {
  const QString words = QStringLiteral("Update the engine, then try again");
  backend_.setData("/conversation",
                   ordered_json{{"threads",
                                 {{{"id", "t1"},
                                   {"messages",
                                    {{{"id", "m1"}, {"author", "you"}, {"content", "Nothing downloads"}, {"created_at", "2026-12-31T11:00:00Z"}},
                                     {{"id", "m2"}, {"author", "team"}, {"content", words.toStdString()}, {"created_at", "2026-12-31T11:01:00Z"}}}}}}}});
  // Loaded once before the loop, so both passes show the same two messages.
  finish(providers_->conversation().refresh());
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
    MessagesPanel* panel = show();
    panel->setLayoutDirection(direction);
    QListView* list = panel->timeline();
    int reply = -1;
    int own = -1;
    // Each bubble is found by its words, so the test doesn't depend on the row numbers. A text
    // rectangle that isn't empty means that the list has laid out the row and it can be clicked.
    ASSERT_TRUE(app::testing::runUntil([&] {
      const QList<MessagesTimelineModel::Row>& rows = panel->model().rows();
      for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].kind != RowKind::bubble) continue;
        if (rows[i].line.text == words) reply = i;
        else own = i;
      }
      return reply >= 0 && own >= 0 && !panel->messageTextRect(reply).isEmpty();
    }, 10s));
    QWidget* viewport = list->viewport();
    const QRect text = panel->messageTextRect(reply);
    EXPECT_TRUE(viewport->rect().contains(text)) << "the words are on screen";
    const int middle = text.center().y();
    // The words read left to right in both layouts; only the bubbles change sides.
    const QPoint start(text.left() + 1, middle);
    // 20 pixels past the words, or the last column of the viewport if that is nearer. The check
    // below makes sure that there is some room beyond the words, or the drag would not overshoot
    // them.
    const QPoint beyond(std::min(text.right() + 20, viewport->width() - 1), middle);
    ASSERT_GT(beyond.x(), text.right());

    // A drag from the first letter to past the last selects all of it.
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // A stop on the way, as a real drag reports positions between the press and the release.
    QTest::mouseMove(viewport, QPoint((start.x() + beyond.x()) / 2, middle));
    QTest::mouseMove(viewport, beyond);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, beyond);
    EXPECT_EQ(panel->selectedText(), words);
    // Emptied first, so the text found afterwards can't be left over from an earlier copy.
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(list, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), words);

    // A drag over part of it selects that part, from its start.
    const QPoint part(text.center().x(), middle);
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    QTest::mouseMove(viewport, part);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, part);
    const QString some = panel->selectedText();
    EXPECT_FALSE(some.isEmpty());
    // Where the middle of the rectangle falls within the words depends on the font. The test
    // therefore asks for a shorter text with the same start and not for an exact one.
    EXPECT_LT(some.size(), words.size());
    EXPECT_TRUE(words.startsWith(some)) << some.toStdString();

    // A double click selects the word under the pointer.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, start);
    EXPECT_EQ(panel->selectedText(), QStringLiteral("Update"));
    QTest::keySequence(list, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Update"));

    // The user's own message is selectable too; a press beside the words lets the selection go,
    // and copying with nothing selected leaves the clipboard alone.
    const QRect mine = panel->messageTextRect(own);
    ASSERT_FALSE(mine.isEmpty());
    // Two pixels inside the right edge, which is over the last word of "Nothing downloads".
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(mine.right() - 2, mine.center().y()));
    EXPECT_EQ(panel->selectedText(), QStringLiteral("downloads"));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() / 2, viewport->height() - 4));
    EXPECT_TRUE(panel->selectedText().isEmpty());
    QTest::keySequence(list, QKeySequence::Copy);
    // Still the word from the copy before; "downloads" was selected but not copied.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Update"));

    // A newer line keeps the rows in front and the selection with them.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, start);
    ASSERT_EQ(panel->selectedText(), QStringLiteral("Update"));
    // A count taken now and not a fixed number, because the line added in the first pass is still
    // in the local store during the second.
    const int before = panel->model().rowCount();
    finish(local_->addLine(support::LocalLineKind::fixReady, {}));
    ASSERT_TRUE(app::testing::runUntil([&] { return panel->model().rowCount() > before; }, 10s));
    // The new row came in behind the reply, so the index found earlier still leads to the same
    // words.
    EXPECT_EQ(panel->model().rows().at(reply).line.text, words);
    EXPECT_EQ(panel->selectedText(), QStringLiteral("Update"));
    // The next pass makes a new panel and window through show(), so these go now, the panel before
    // the window that is its parent.
    panel_.reset();
    window_.reset();
  }
}

TEST_F(MessagesPanelTest, TheCrashFixLineOffersTheUpdateOnlyWhileOneIsAvailableAndLinkedLinesExplainThemselves) {
  // Lives on the stack of this test while the panel refers to it. That is why the panel is reset
  // and updates_ cleared before the test ends.
  core::AppUpdateNotifier updates;
  updates_ = &updates;
  support::SupportLocalNotifier::LineOptions fix;
  // The id becomes part of the button's object name, "messages_line_update_fix-1", by which it is
  // found below.
  fix.id = QStringLiteral("fix-1");
  fix.args = {{QStringLiteral("version"), QStringLiteral("2.5.0")}};
  finish(local_->addLine(support::LocalLineKind::crashFixOffered, fix));
  ordered_json linked = sentThread();
  // A linked row appears for an incident that is in the feed, so the same id is put into feed_
  // below, before the panel is shown.
  linked["incident_id"] = "inc-1";
  linked["link_reason"] = "recent";
  backend_.setData("/conversation", ordered_json{{"threads", {linked}}});
  finish(local_->markHasConversation());
  feed_.incidents.append(backend::IncidentDto{.id = QStringLiteral("inc-1")});
  show();
  ASSERT_TRUE(app::testing::runUntil([this] { return rowKinds().contains(RowKind::linked); }, 20s));
  EXPECT_EQ(find(QStringLiteral("messages_line_update_fix-1")), nullptr);

  core::UpdateCheckResponse offer;
  offer.update_available = true;
  offer.version = QStringLiteral("2.5.0");
  // The button has to be there when this call returns, as nothing runs the event loop before the
  // next check.
  updates.setAnswer(offer);
  ASSERT_NE(find(QStringLiteral("messages_line_update_fix-1")), nullptr);
  EXPECT_EQ(find(QStringLiteral("messages_line_update_fix-1"))->text(), L::settingsUpdate());
  offer.update_available = false;
  updates.setAnswer(offer);
  // The button may be left for the event loop to delete, so after one round both outcomes are
  // accepted: gone or hidden.
  QApplication::processEvents();
  const QPushButton* gone = find(QStringLiteral("messages_line_update_fix-1"));
  EXPECT_TRUE(gone == nullptr || !gone->isVisibleTo(window_.get())) << "the update went, so does its button";

  const int row = int(rowKinds().indexOf(RowKind::linked));
  EXPECT_FALSE(panel_->model().expanded(row));
  const QRect rect = panel_->timeline()->visualRect(panel_->model().index(row));
  // Taken before the click. A taller row afterwards shows that the list has made room for the
  // explanation, and not just that the model changed.
  const int collapsed = rect.height();
  QTest::mouseClick(panel_->timeline()->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_TRUE(panel_->model().expanded(row));
  EXPECT_GT(panel_->timeline()->visualRect(panel_->model().index(row)).height(), collapsed) << "the explanation shows below";
  // By keyboard: Space and Enter on the current line toggle it as well; on any other row they do nothing.
  panel_->timeline()->setFocus();
  panel_->timeline()->setCurrentIndex(panel_->model().index(row));
  // The click has opened the row, so Space closes it here and Enter opens it again.
  QTest::keyClick(panel_->timeline(), Qt::Key_Space);
  EXPECT_FALSE(panel_->model().expanded(row));
  QTest::keyClick(panel_->timeline(), Qt::Key_Return);
  EXPECT_TRUE(panel_->model().expanded(row));
  // Any row but the linked one will do: row 0, or row 1 if the linked row is the first.
  const int other = row == 0 ? 1 : 0;
  ASSERT_LT(other, panel_->model().rowCount());
  panel_->timeline()->setCurrentIndex(panel_->model().index(other));
  QTest::keyClick(panel_->timeline(), Qt::Key_Return);
  // Enter was pressed on the other row, so the linked one stays open.
  EXPECT_TRUE(panel_->model().expanded(row));
  panel_.reset();
  updates_ = nullptr;
}

TEST_F(MessagesPanelTest, ThePanelSwitchesLanguageLiveWithItsComposer) {
  finish(local_->markHasConversation());
  finish(local_->addLine(support::LocalLineKind::fixFailedHere, {}));
  // Set before a panel is built, so the chips of the card and the local line are part of what is
  // compared.
  providers_->panel().openWithCard(backend::DeviceCardDto{.site = QStringLiteral("youtube"), .errorCode = QStringLiteral("botWall")},
                                   QStringLiteral("9"));
  // The helper takes a function that makes a panel and not a finished one, so it decides when the
  // panel is built. Nothing is put into window_ or panel_ here.
  const auto open = [this]() -> QWidget* {
    auto* panel = new MessagesPanel(panelDeps());
    panel->resize(360, 760);
    return panel;
  };
  // An empty list is a pass; otherwise the differences are printed one to a line.
  const QStringList differences = app::testing::liveSwitchDifferences(open);
  EXPECT_TRUE(differences.isEmpty()) << differences.join(QLatin1Char('\n')).toStdString();
}

// The panel with threads, a linked quote, local lines, ideas and the composer with a card, in
// both themes and directions.
TEST_F(MessagesPanelTest, DrawsThreadsLinesIdeasAndTheComposerInBothThemesAndDirections) {
  const QString folder = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("messages"));
  // Saving a picture doesn't create a missing folder, so it is made first.
  QDir().mkpath(folder);
  ordered_json thread = sentThread();
  thread["messages"].push_back({{"id", "m3"}, {"author", "team"}, {"author_name", "Mia"}, {"content", "Could you try again now?"},
                                {"created_at", "2026-12-31T11:20:00Z"}});
  backend_.setData("/conversation", ordered_json{{"threads", {thread}}});
  backend_.setData("/ideas/mine", ordered_json{{"ideas",
                                                {{{"words", "A dark mode for the player"}, {"ladder", "shipped"}, {"shipped_in", "2.4"}},
                                                 {{"words", "Download whole channels"}, {"ladder", "seen"}, {"grouped", true}, {"people_band", 25}}}}});
  finish(local_->markHasConversation());
  support::SupportLocalNotifier::LineOptions line;
  // 11:10 lies between the automatic reply at 11:00:01 and the team's message at 11:20, so the
  // picture has a local line among the server's messages.
  line.at = support::SupportTime(std::chrono::milliseconds(QDateTime(QDate(2026, 12, 31), QTime(11, 10), Qt::UTC).toMSecsSinceEpoch()));
  line.args = {{QStringLiteral("count"), QStringLiteral("2")}, {QStringLiteral("total"), QStringLiteral("3")}};
  finish(local_->addLine(support::LocalLineKind::retryOutcome, line));
  for (const theme::ThemeModeChoice mode : {theme::ThemeModeChoice::light, theme::ThemeModeChoice::dark}) {
    theme::AppThemeController controller(core::BrandConfig::current().brand(), nullptr);
    controller.setThemeMode(mode);
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
      // Set for the whole application before the panel is built, so the window and the panel start
      // out in this direction.
      QApplication::setLayoutDirection(direction);
      show();
      providers_->panel().openWithCard(backend::DeviceCardDto{.site = QStringLiteral("youtube"), .errorCode = QStringLiteral("botWall")},
                                       QStringLiteral("9"));
      input()->setPlainText(QStringLiteral("It stopped again today"));
      // Threads, ideas and the rows made from them arrive one after the other; a picture taken too
      // early could lack some of them.
      ASSERT_TRUE(app::testing::runUntil([this] {
        return providers_->conversation().state().hasThreads() && panel_->ideas() && !panel_->ideas()->loading() &&
               rowKinds().contains(RowKind::idea);
      }, 20s));
      QApplication::processEvents();
      // A word of the team's reply selected, to show the selection's colours.
      for (int row = 0; row < panel_->model().rowCount(); ++row) {
        // Found by its words, because its position depends on how the rows are sorted.
        if (panel_->model().rows().at(row).line.text != QStringLiteral("Could you try again now?")) continue;
        const QRect words = panel_->messageTextRect(row);
        QTest::mouseDClick(panel_->timeline()->viewport(), Qt::LeftButton, {}, QPoint(words.left() + 2, words.center().y()));
      }
      // Without this check a picture that shows no selection would be saved unnoticed.
      EXPECT_EQ(panel_->selectedText(), QStringLiteral("Could"));
      QApplication::processEvents();
      // Gives light, light-rtl, dark and dark-rtl, so no picture overwrites another.
      const QString look = QString::fromLatin1(mode == theme::ThemeModeChoice::dark ? "dark" : "light") +
                           QString::fromLatin1(direction == Qt::RightToLeft ? "-rtl" : "");
      EXPECT_TRUE(window_->grab().save(QDir(folder).filePath(QStringLiteral("panel-") + look + QStringLiteral(".png"))));
      panel_.reset();
      window_.reset();
    }
    // Back to light while the controller still exists, so the dark theme isn't carried over into
    // later tests.
    controller.setThemeMode(theme::ThemeModeChoice::light);
  }
  // The direction belongs to the application and not to the fixture, so it would otherwise stay
  // right to left for the tests that follow.
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::messages
