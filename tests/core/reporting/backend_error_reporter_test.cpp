/*
 * Follows an error from its capture to the crash report that leaves the app. The reporter collects
 * breadcrumbs and tags, adds the recent log and a severity, and then posts to the backend service
 * when one is wired or else hands the payload to a sink. In the fixture that sink fills a list,
 * while the fake backend records what was posted, so a test can tell which route a report took.
 * Delivery may come after the capture call has finished, which is why tests wait with runUntil
 * before they look.
 */
#include "core/reporting/backend_error_reporter.h"

#include "core/backend/backend_service.h"
#include "core/backend/backend_test_support.h"
#include "core/errors/app_exception.h"
#include "core/reporting/crash_outbox.h"
#include "core/reporting/reporter_sinks.h"
#include "core/reporting/telemetry_policy.h"
#include "support/await_task.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDir>

namespace app::reporting {
namespace {

using core::AppException;
using nlohmann::ordered_json;

// The base fixture supplies the credential store, the fake backend, the client factory and the
// temporary folder; this class adds the two callbacks a reporter needs and records what they
// receive.
class BackendErrorReporterTest : public backend::testing::BackendFixture {
 protected:
  // Both callbacks capture the fixture, so a reporter made here may not outlive the test. The log
  // reader answers the same text whatever number of lines is asked for, and notes that number.
  std::unique_ptr<BackendErrorReporter> makeReporter(QString log = QStringLiteral("line one\nline two")) {
    return std::make_unique<BackendErrorReporter>(
        [this, log](int maxLines) -> QCoro::Task<QString> {
          askedLines_ = maxLines;
          co_return log;
        },
        [this](backend::CrashPayloadInput input) { pending_.push_back(std::move(input)); });
  }
  // The same key is stored for the client and accepted by the fake backend, so that authorised
  // requests succeed. The caller has to keep the returned pointer, as the reporter does not keep
  // the service alive.
  std::shared_ptr<backend::BackendService> wiredService() {
    const QString key = QStringLiteral("mdk_service0123456789abcdef");
    finish(store_->write(QString::fromLatin1(backend::credential_keys::kApiKey), key));
    backend_.acceptKey(key);
    backend_.setData(QStringLiteral("/crashes"), ordered_json{{"id", "srv-1"}});
    return std::make_shared<backend::BackendService>(makeClient(), policy_);
  }
  // Leaving out the stack or the context passes no value, which is different from an empty text:
  // an empty context is still written to the metadata.
  void capture(BackendErrorReporter& reporter, const core::ExceptionPtr& error,
               std::optional<QString> stack = std::nullopt, std::optional<QString> context = std::nullopt) {
    app::testing::awaitTask(reporter.captureException(error, std::move(stack), std::move(context)));
  }

  std::shared_ptr<core::TelemetryPolicy> policy_ = std::make_shared<core::TelemetryPolicy>(true, true);
  // Reports that took the unwired route, in order of arrival and as yet unscrubbed.
  std::vector<backend::CrashPayloadInput> pending_;
  // The number of lines the reporter last asked the log reader for; 0 until it has asked.
  int askedLines_ = 0;
};

// 31 numbered steps and one more make 32 breadcrumbs. With room for 30 the oldest two, 0 and 1,
// fall out, so the list begins with step 2.
TEST_F(BackendErrorReporterTest, KeepsTheLatestThirtyBreadcrumbsAndForgetsEverythingWhenSwitchedOff) {
  auto reporter = makeReporter();
  for (int i = 0; i < 31; ++i) reporter->addBreadcrumb(QStringLiteral("step %1").arg(i), ordered_json());
  reporter->addBreadcrumb(QStringLiteral("with data"), ordered_json{{"route", "home"}});
  ASSERT_EQ(reporter->breadcrumbs().size(), 30u);
  EXPECT_EQ(reporter->breadcrumbs().front()["message"], "step 2");
  // Null data leaves the key out altogether, whereas an empty map passed through the sink gives an
  // empty object.
  EXPECT_FALSE(reporter->breadcrumbs().front().contains("data"));
  EXPECT_EQ(reporter->breadcrumbs().back()["data"]["route"], "home");
  const QString stamp = QString::fromStdString(reporter->breadcrumbs().back()["timestamp"].get<std::string>());
  EXPECT_TRUE(QDateTime::fromString(stamp, Qt::ISODateWithMs).isValid()) << stamp.toStdString();
  EXPECT_FALSE(stamp.endsWith(QLatin1Char('Z')));
  // The local wall-clock time of the call, to the millisecond.
  EXPECT_LE(std::abs(QDateTime::fromString(stamp, Qt::ISODateWithMs).secsTo(QDateTime::currentDateTime())), 2) << stamp.toStdString();
  // Ten characters of date, the T and twelve of time down to the millisecond make 23. A zone
  // offset or a Z would make the text longer.
  EXPECT_EQ(stamp.size(), 23) << stamp.toStdString();
  reporter->setTag(QStringLiteral("screen"), QStringLiteral("home"));
  // Setting a tag again replaces its value, so one key remains.
  reporter->setTag(QStringLiteral("screen"), QStringLiteral("queue"));
  EXPECT_EQ(reporter->tags(), (ordered_json{{"screen", "queue"}}));

  // Switching off both clears what was collected and makes later breadcrumbs, tags and captures do
  // nothing.
  reporter->setEnabled(false);
  reporter->addBreadcrumb(QStringLiteral("ignored"), ordered_json());
  reporter->setTag(QStringLiteral("ignored"), QStringLiteral("x"));
  capture(*reporter, AppException::network(QStringLiteral("ignored")).clone());
  // Lets the event loop run before the check that nothing arrived; a report still on its way would
  // otherwise go unnoticed.
  app::testing::runFor(std::chrono::milliseconds(0));
  EXPECT_TRUE(reporter->breadcrumbs().empty());
  EXPECT_TRUE(reporter->tags().empty());
  EXPECT_TRUE(pending_.empty());
  // Switching on again starts from nothing: what was cleared does not return, and what was added
  // in between was never kept.
  reporter->setEnabled(true);
  EXPECT_TRUE(reporter->breadcrumbs().empty());
  EXPECT_FALSE(reporter->reportMetadata(std::nullopt, ordered_json::object()));
}

TEST_F(BackendErrorReporterTest, BreadcrumbsAndCapturesOfOtherPartsReachItThroughItsSinks) {
  // Held as a shared pointer because the sinks made from it have to notice when the reporter is
  // gone.
  std::shared_ptr<BackendErrorReporter> reporter = makeReporter();
  const VariantBreadcrumbSink breadcrumb = breadcrumbSinkOf(reporter);
  breadcrumb(QStringLiteral("secure_credential_fallback"), {{QStringLiteral("ttl_hours"), 24}});
  // Nested values have to survive the change from QVariant to JSON: the inner map becomes an
  // object, the list an array, and booleans, numbers and texts keep their types.
  breadcrumb(QStringLiteral("webview.load_finished"),
             {{QStringLiteral("ok"), true},
              {QStringLiteral("page"), QVariantMap{{QStringLiteral("host"), QStringLiteral("example.org")},
                                                   {QStringLiteral("tries"), QVariantList{1, QStringLiteral("two")}}}}});
  breadcrumb(QStringLiteral("download.retry"), {});
  const ordered_json crumbs = reporter->breadcrumbs();
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[0]["data"], (ordered_json{{"ttl_hours", 24}}));
  EXPECT_EQ(crumbs[1]["data"], (ordered_json{{"ok", true}, {"page", {{"host", "example.org"}, {"tries", {1, "two"}}}}}));
  EXPECT_EQ(crumbs[2]["data"], ordered_json::object());

  // The start gate's capture: a report with its context, waiting for the backend.
  const ContextCapture capture = contextCaptureOf(reporter);
  // The local variable hides the fixture's helper of the same name. Nothing is awaited here, so
  // the report shows up only as the event loop runs.
  capture(AppException::storage(QStringLiteral("The native core did not start")).clone(), QStringLiteral("native_bridge_init"));
  ASSERT_TRUE(app::testing::runUntil([&] { return !pending_.empty(); }, std::chrono::seconds(10)));
  const ordered_json metadata = ordered_json::parse(pending_.front().metadata.value_or(QString()).toStdString());
  EXPECT_EQ(metadata["context"], "native_bridge_init");
  // The three breadcrumbs sent through the other sink travel with the report, which shows that
  // both sinks feed the same reporter.
  EXPECT_EQ(metadata["breadcrumbs"].size(), 3u);
  EXPECT_TRUE(pending_.front().errorMessage.value_or(QString()).contains(QStringLiteral("did not start")));

  // Sinks kept by longer-lived parts never keep the reporter, and do nothing once it is gone.
  reporter.reset();
  breadcrumb(QStringLiteral("after"), {});
  capture(AppException::storage(QStringLiteral("after")).clone(), QStringLiteral("native_bridge_init"));
  app::testing::runFor(std::chrono::milliseconds(0));
  EXPECT_EQ(pending_.size(), 1u);
}

// With no breadcrumbs, tags, context or scope there is no metadata at all. A null scope and an
// empty object both count as no scope.
TEST_F(BackendErrorReporterTest, MetadataCarriesOnlyWhatApplies) {
  auto reporter = makeReporter();
  EXPECT_FALSE(reporter->reportMetadata(std::nullopt, ordered_json::object()));
  EXPECT_FALSE(reporter->reportMetadata(std::nullopt, ordered_json()));
  // A context counts even when empty.
  EXPECT_EQ(reporter->reportMetadata(QString(), ordered_json::object()), QStringLiteral("{\"context\":\"\"}"));
  reporter->setTag(QStringLiteral("brand"), QStringLiteral("tarnu"));
  reporter->addBreadcrumb(QStringLiteral("opened"), ordered_json());
  const ordered_json metadata = ordered_json::parse(
      reporter->reportMetadata(QStringLiteral("queue"), ordered_json{{"op", "startup.backend_init"}})->toStdString());
  // The order of keys is part of the check. It holds because ordered_json keeps the order of
  // insertion, where the default JSON type would sort them and put context before tags.
  std::vector<std::string> keys;
  for (const auto& item : metadata.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"breadcrumbs", "tags", "context", "scope"}));
  EXPECT_EQ(metadata["scope"]["op"], "startup.backend_init");
}

// With no service set, the report goes to the sink as a complete payload, including the log and
// the time of the crash, so nothing has to be looked up again when it is sent later.
TEST_F(BackendErrorReporterTest, BeforeWiringAReportWaitsInThePendingQueueWithTheRecentLog) {
  auto reporter = makeReporter();
  reporter->addBreadcrumb(QStringLiteral("opened"), ordered_json());
  capture(*reporter, AppException::network(QStringLiteral("database is locked")).clone(), std::nullopt,
          QStringLiteral("library"));
  ASSERT_TRUE(app::testing::runUntil([&] { return !pending_.empty(); }, std::chrono::seconds(10)));
  const backend::CrashPayloadInput& report = pending_.front();
  EXPECT_EQ(askedLines_, 100);
  // A missing stack is replaced by this fixed text, so the field is filled even when the caller
  // had nothing to give.
  EXPECT_EQ(report.stackTrace, QStringLiteral("No stack trace"));
  // The severity comes from the message: a locked database matches a critical rule.
  EXPECT_EQ(report.severity, QStringLiteral("critical"));
  EXPECT_TRUE(report.errorMessage->contains(QStringLiteral("database is locked")));
  EXPECT_EQ(report.diagnosticLog, QStringLiteral("line one\nline two"));
  EXPECT_TRUE(report.crashedAt && report.crashedAt->isValid());
  EXPECT_TRUE(report.metadata->contains(QStringLiteral("\"context\":\"library\"")));

  // An empty log is no log at all.
  auto quiet = makeReporter(QString());
  // Both reporters fill the same list, so the second report is awaited as size 2. This one has no
  // breadcrumbs, tags or context, and its metadata therefore stays unset.
  capture(*quiet, AppException::network(QStringLiteral("other")).clone(), QStringLiteral("#0 main"));
  ASSERT_TRUE(app::testing::runUntil([&] { return pending_.size() == 2; }, std::chrono::seconds(10)));
  EXPECT_FALSE(pending_.back().diagnosticLog);
  EXPECT_EQ(pending_.back().stackTrace, QStringLiteral("#0 main"));
  EXPECT_FALSE(pending_.back().metadata);
}

// The home folder is planted in both the log and the message, and a mail address in the message,
// so that scrubbing is tested on more than one field.
TEST_F(BackendErrorReporterTest, AfterWiringAReportGoesStraightToTheBackendScrubbed) {
  auto reporter = makeReporter(QStringLiteral("opened ") + QDir::homePath() + QStringLiteral("/Videos/a.mp4"));
  const std::shared_ptr<backend::BackendService> service = wiredService();
  reporter->setBackendService(service);
  const QString message = QStringLiteral("failed for someone@example.org at ") + QDir::homePath() + QStringLiteral("/x");
  app::testing::awaitTask(reporter->captureExceptionWithScope(AppException::network(message).clone(), {},
                                                             ordered_json{{"op", "downloads.smart_queue_priority"}},
                                                             QStringLiteral("#0 app::bridge::call")));
  ASSERT_TRUE(app::testing::runUntil([&] { return backend_.requestCount(QStringLiteral("/crashes")) == 1; },
                                     std::chrono::seconds(30)));
  EXPECT_TRUE(pending_.empty());
  const ordered_json body = backend_.bodiesOf(QStringLiteral("/crashes")).front();
  // The whole body is searched as one text, so a leak shows in whatever field it ends up.
  const std::string text = body.dump();
  EXPECT_EQ(text.find(QDir::homePath().toStdString()), std::string::npos) << text;
  EXPECT_EQ(text.find("someone@example.org"), std::string::npos) << text;
  // The message alone matches no rule. The bridge frame in the stack is what lifts the report from
  // medium to high.
  EXPECT_EQ(body["severity"], "high");
  EXPECT_EQ(body["kind"], "app_code");
  EXPECT_TRUE(body.contains("diagnostic_log"));
  EXPECT_NE(text.find("downloads.smart_queue_priority"), std::string::npos);
}

// The backend belongs to a container that reports through this reporter; once it is gone, reports
// wait again instead of keeping it alive.
TEST_F(BackendErrorReporterTest, OnceTheWiredServiceIsGoneReportsWaitAgain) {
  auto reporter = makeReporter();
  std::shared_ptr<backend::BackendService> service = wiredService();
  reporter->setBackendService(service);
  const std::weak_ptr<backend::BackendService> watched = service;
  // Drops the test's own pointer. If the watched one has then expired, the reporter can only have
  // held a weak reference.
  service.reset();
  EXPECT_TRUE(watched.expired()) << "the reporter keeps the service alive";
  capture(*reporter, AppException::storage(QStringLiteral("row not saved")).clone());
  ASSERT_TRUE(app::testing::runUntil([&] { return pending_.size() == 1; }, std::chrono::seconds(10)));
  // The capture found no service to post to and fell back to the sink, so the backend saw no
  // request.
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/crashes")), 0);
}

TEST_F(BackendErrorReporterTest, ConnectionFailuresOfTheBackendAreNeverReported) {
  // A real connection failure of the backend client, against a server that has gone.
  auto client = makeClient();
  // Stopping the server makes the next request fail in the transport itself, which gives a genuine
  // error to work with and not one built by hand. The call needs no key, so no wired service is
  // set up.
  backend_.server().stop();
  const auto refused = finish(client->postNoAuth(QStringLiteral("/bootstrap/events"), ordered_json::object()));
  ASSERT_TRUE(refused.isFailure());
  // The transport failure itself, as the client offers it for reporting.
  ASSERT_EQ(reporter_->reports.size(), 1);
  // The member reporter_ belongs to the base fixture and records what the client offers for
  // reporting. The local reporter created below is the one under test.
  const core::ExceptionPtr failure = reporter_->reports.front().error;
  ASSERT_TRUE(backend::isBackendNetworkFailure(*failure));

  auto reporter = makeReporter();
  capture(*reporter, failure);
  // A plain error after it shows the queue is running; the connection failure never reaches it.
  capture(*reporter, AppException::network(QStringLiteral("plain")).clone());
  ASSERT_TRUE(app::testing::runUntil([&] { return !pending_.empty(); }, std::chrono::seconds(10)));
  ASSERT_EQ(pending_.size(), 1u);
  // Since the list holds exactly one report and it is the plain error, the earlier capture was
  // dropped and not just delayed.
  EXPECT_EQ(pending_.front().errorMessage, AppException::network(QStringLiteral("plain")).toString());
}

// Takes the long way round: capture, file on disk, drain, post. The reporter is never given a
// service, so the drain is the only route to the backend.
TEST_F(BackendErrorReporterTest, AReportBeforeWiringBecomesAnOutboxFileThatTheDrainPostsScrubbed) {
  // Declared before the reporter, whose sink uses it, so that it is destroyed after the reporter.
  CrashOutbox outbox;
  const QString folder = dir_.filePath(QStringLiteral("pending_crashes"));
  outbox.configure([] { return true; }, folder);
  BackendErrorReporter reporter([](int) -> QCoro::Task<QString> { co_return QString(); },
                                BackendErrorReporter::outboxSink(outbox));
  // Tags end up in the metadata, so a mail address here checks that scrubbing reaches that part as
  // well as the message.
  reporter.setTag(QStringLiteral("account"), QStringLiteral("someone@example.org"));
  capture(reporter, AppException::network(QStringLiteral("failed at ") + QDir::homePath() + QStringLiteral("/a.mp4")).clone());
  // The file appears only after the capture has returned, so draining without this wait could find
  // an empty folder.
  ASSERT_TRUE(app::testing::runUntil([&] { return QDir(folder).entryList(QDir::Files).size() == 1; },
                                     std::chrono::seconds(10)));
  EXPECT_EQ(app::testing::awaitTask(outbox.drain(wiredService())), 1);
  ASSERT_EQ(backend_.requestCount(QStringLiteral("/crashes")), 1);
  const std::string body = backend_.bodiesOf(QStringLiteral("/crashes")).front().dump();
  EXPECT_EQ(body.find(QDir::homePath().toStdString()), std::string::npos) << body;
  EXPECT_EQ(body.find("someone@example.org"), std::string::npos) << body;
  // A posted report has to leave the folder, or the next drain would send it a second time.
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

// Checks the order of the rules as well as the rules. The first message contains both a locked
// database and a failed assertion, and critical wins over high because it is tried first.
TEST(CrashSeverityTest, TheFirstMatchingRuleDecides) {
  struct Case {
    const char* message;
    // Without a value only the message decides. With one, the same plain message becomes high for
    // a bridge frame and stays medium for a frame elsewhere in the app.
    std::optional<QString> stack;
    const char* severity;
  };
  const std::vector<Case> cases = {
      {"Database is locked; Assertion failed", std::nullopt, "critical"},
      {"std::bad_alloc", std::nullopt, "critical"},
      {"SqliteException: disk I/O error", std::nullopt, "critical"},
      {"ASSERT failure in QList::at: \"index out of range\"", std::nullopt, "high"},
      {"This application failed to start because no Qt platform plugin could be initialized. "
       "Could not load the Qt platform plugin \"xcb\"",
       std::nullopt, "high"},
      {"NativeBridgeException: call failed", std::nullopt, "high"},
      {"plain failure", QStringLiteral("#0 0x1 in app::bridge::NativeCalls::probe()"), "high"},
      {"plain failure", QStringLiteral("#0 0x1 in app::core::run()"), "medium"},
      {"setFoo is deprecated", std::nullopt, "low"},
      {"A row overflowed by 12 pixels", std::nullopt, "low"},
      {"", std::nullopt, "medium"},
  };
  for (const Case& c : cases) {
    // The message is printed on failure to show which row broke. An empty message matches nothing
    // and gets medium, the level for whatever no rule claims.
    EXPECT_EQ(classifyCrashSeverity(QString::fromUtf8(c.message), c.stack), QString::fromLatin1(c.severity)) << c.message;
  }
}

}  // namespace
}  // namespace app::reporting
