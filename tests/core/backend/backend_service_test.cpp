/*
 * Runs BackendService against a loopback server and checks both what it sends and how it reads the
 * answers. The fixture stores a key, has the server accept it and builds one client and one
 * service around a telemetry policy the test can still change. A test typically sets the answer
 * for a route, makes a call and gets its result through finish, then looks at the requests
 * recorded for that route. Requests add up during a test, so front() gives the first one on a
 * route and back() the latest.
 */
#include "core/backend/backend_service.h"

#include "backend_test_support.h"
#include "core/errors/result.h"
#include "core/reporting/telemetry_policy.h"

#include <nlohmann/json.hpp>

#include <QtCore/QDir>

namespace app::backend {
namespace {

using app::testing::LoopbackBackend;
using nlohmann::ordered_json;
using testing::BackendFixture;

const QString kServiceKey = QStringLiteral("mdk_service0123456789abcdef");

// Lists keys as they were inserted, which ordered_json preserves and plain nlohmann::json would
// sort. Comparing against a vector therefore fails on a changed order as well as on a missing or
// extra key.
std::vector<std::string> keysInOrder(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

class BackendServiceTest : public BackendFixture {
 protected:
  // The base class comes first because store_ and backend_ belong to it. The key must then be both
  // in the store and accepted by the server before a test makes a call that carries it.
  void SetUp() override {
    BackendFixture::SetUp();
    finish(store_->write(QString::fromLatin1(credential_keys::kApiKey), kServiceKey));
    backend_.acceptKey(kServiceKey);
    client_ = makeClient();
    // The service gets the same policy object that policy_ holds, so a later setSwitches changes
    // what this service lets out without building a new one.
    service_ = std::make_unique<BackendService>(client_, policy_);
  }
  QString failureOf(const auto& result) {
    return result.isFailure() ? result.exceptionOrNull()->toString() : QStringLiteral("(success)");
  }

  std::shared_ptr<core::TelemetryPolicy> policy_ = std::make_shared<core::TelemetryPolicy>(true, true);
  std::shared_ptr<BackendClient> client_;
  std::unique_ptr<BackendService> service_;
};

TEST_F(BackendServiceTest, ReportsGoOutOnlyWithinTheSwitches) {
  const ordered_json events = ordered_json::array({{{"event_type", "app_open"}, {"event_data", "{}"}}});
  // With both switches off the calls refuse in different ways: events report success, a download
  // error yields false, and crashes and crash status fail with an error. A caller cannot take
  // success from trackEvents as proof that something was sent.
  policy_->setSwitches(false, false);
  EXPECT_TRUE(finish(service_->trackEvents(events)).isSuccess());
  EXPECT_EQ(finish(service_->submitDownloadError({})).dataOrThrow(), false);
  EXPECT_EQ(failureOf(finish(service_->submitCrash({}))), QStringLiteral("Exception: Diagnostic telemetry is disabled"));
  EXPECT_EQ(failureOf(finish(service_->getCrashStatus({QStringLiteral("c1")}))),
            QStringLiteral("Exception: Diagnostic telemetry is disabled"));
  EXPECT_EQ(backend_.server().requests().size(), 0);

  CrashSubmission chosen;
  // A crash the user chose to send goes out even with the switches off.
  chosen.userChoice = true;
  chosen.payload.stackTrace = QStringLiteral("#0 main");
  backend_.setData(QStringLiteral("/crashes"), ordered_json{{"id", "srv-1"}});
  EXPECT_EQ(finish(service_->submitCrash(chosen)).dataOrThrow().id, QStringLiteral("srv-1"));
  // One request and not two: the crash refused above was not kept for later.
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/crashes")), 1);

  policy_->setSwitches(true, false);
  EXPECT_TRUE(finish(service_->trackEvents(events)).isSuccess());
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/analytics/events")), 1);
  EXPECT_EQ(finish(service_->submitDownloadError({QStringLiteral("E1"), QStringLiteral("failed"), QStringLiteral("download"),
                                                  QString(), QStringLiteral("youtube")}))
                .dataOrThrow(),
            true);
  const ordered_json report = backend_.bodiesOf(QStringLiteral("/analytics/download-errors")).front();
  // The fourth value, left unset, has no key in the report, while url is sent although the caller
  // gives none.
  EXPECT_EQ(keysInOrder(report), (std::vector<std::string>{"url", "platform", "error_code", "error_phase", "error_message"}));
  EXPECT_EQ(report["url"], "");
}

TEST_F(BackendServiceTest, EventsAndReportsAreScrubbedAndEventDataStaysJson) {
  const QString home = QDir::homePath();
  // Event data is JSON inside a string, so a secret sits one level deeper than in note. The
  // scrubber has to change it without breaking the inner quoting.
  const std::string data = ordered_json{{"contact", "someone@example.org"},
                                        {"file", (home + QStringLiteral("/Videos/clip.mp4")).toStdString()},
                                        {"link", "https://host.example/v?token=abcdef0123456789abcdef"},
                                        {"api_key", kServiceKey.toStdString()}}
                               .dump();
  const ordered_json events = ordered_json::array(
      {{{"event_type", "download_started"}, {"event_data", data}, {"note", "mail someone@example.org"}}});
  ASSERT_TRUE(finish(service_->trackEvents(events)).isSuccess());
  ASSERT_TRUE(finish(service_->submitDownloadError({QStringLiteral("E"), QStringLiteral("at ") + home + QStringLiteral("/x by a@b.io"),
                                                    QStringLiteral("p"), QString::fromStdString(data), QStringLiteral("youtube")}))
                  .isSuccess());
  for (const QString& route : {QStringLiteral("/analytics/events"), QStringLiteral("/analytics/download-errors")}) {
    // Searches the raw bytes and not parsed fields, so a leak under an unexpected key is found as
    // well.
    const QByteArray body = backend_.requestsFor(route).front().body;
    for (const QString& secret : {home, QStringLiteral("someone@example.org"), QStringLiteral("a@b.io"),
                                  QStringLiteral("abcdef0123456789abcdef"), kServiceKey})
      EXPECT_FALSE(body.contains(secret.toUtf8())) << route.toStdString() << " holds " << secret.toStdString();
  }
  const ordered_json sent = backend_.bodiesOf(QStringLiteral("/analytics/events")).front();
  ASSERT_EQ(keysInOrder(sent), std::vector<std::string>{"events"});
  // With exceptions turned off, broken JSON gives a discarded value and the next check fails
  // plainly instead of a throw ending the test.
  const ordered_json inner = ordered_json::parse(sent["events"][0]["event_data"].get<std::string>(), nullptr, false);
  ASSERT_TRUE(inner.is_object());
  EXPECT_EQ(inner["api_key"], "[REDACTED]");
}

TEST_F(BackendServiceTest, TheCrashPayloadKeepsItsOrderAndLimits) {
  CrashPayloadInput input;
  input.stackTrace = QString();
  input.errorMessage = QStringLiteral("at ") + QDir::homePath() + QStringLiteral("/a.cpp");
  input.appVersion = QStringLiteral("3.1.0");
  // Two spaces, twenty letters and one space make 23 characters. Trimming has to come before the
  // cut to 20: cutting first would keep the two spaces and leave 18 letters.
  input.build = QStringLiteral("  ") + QString(20, QLatin1Char('b')) + QStringLiteral(" ");
  input.crashedAt = QDateTime(QDate(2026, 12, 31), QTime(13, 0, 0, 250), QTimeZone(3600));
  input.nativeSignature = QString(501, QLatin1Char('n'));
  input.severity = QStringLiteral("critical");
  input.metadata = QStringLiteral(R"({"mail":"a@b.io"})");
  input.diagnosticLog = QStringLiteral("line one\nto a@b.io");
  const ordered_json payload = BackendService::crashPayload(input);
  EXPECT_EQ(keysInOrder(payload), (std::vector<std::string>{"stack_trace", "error_message", "app_version", "kind", "build", "crashed_at",
                                                       "native_signature", "os", "os_version", "severity", "metadata",
                                                       "diagnostic_log"}));
  EXPECT_EQ(payload["stack_trace"], "");
  EXPECT_EQ(payload["build"], std::string(20, 'b'));
  EXPECT_EQ(payload["crashed_at"], "2026-12-31T12:00:00.250Z");
  EXPECT_EQ(payload["native_signature"].get<std::string>().size(), 500u);
  EXPECT_EQ(payload["os"], "linux");
  EXPECT_EQ(payload["kind"], kApplicationCodeCrashKind);
  EXPECT_FALSE(payload["metadata"].get<std::string>().find("a@b.io") != std::string::npos);
  EXPECT_FALSE(payload["error_message"].get<std::string>().find(QDir::homePath().toStdString()) != std::string::npos);

  // Cut to 20 without an ellipsis, unlike texts shortened by clipToServerLimit.
  input.build = QString(21, QLatin1Char('c'));
  EXPECT_EQ(BackendService::crashPayload(input)["build"], std::string(20, 'c'));
  // A build of spaces is empty once trimmed and its key disappears, like the unset error message,
  // metadata and signature below. The stack trace behaves differently: it is unset too and is
  // still sent.
  input.build = QStringLiteral("   ");
  input.errorMessage.reset();
  input.metadata = QString();
  input.nativeSignature = QString();
  const ordered_json bare = BackendService::crashPayload(input);
  EXPECT_EQ(keysInOrder(bare), (std::vector<std::string>{"stack_trace", "app_version", "kind", "crashed_at", "os", "os_version", "severity",
                                                    "diagnostic_log"}));
  // The same input gives the same payload, so nothing in it may come from the clock or a random
  // source.
  EXPECT_EQ(bare, BackendService::crashPayload(input));
}

TEST_F(BackendServiceTest, CrashStatusAsksForTheFirstFiftyAndDropsBadItems) {
  QStringList ids;
  // Ids run from c0 to c119, so index 49 in the request must be c49 and the last 70 must not be in
  // it.
  for (int i = 0; i < 120; ++i) ids.append(QStringLiteral("c%1").arg(i));
  // The number 4 is skipped instead of failing the list, and c1, which has no state, reads as
  // open. An items value that is not a list fails the call, as the end of the test shows.
  backend_.setData(QStringLiteral("/crashes/status"),
                   ordered_json::parse(R"({"items": [{"crash_id": "c1"}, 4, {"crash_id": ""}, {"crash_id": "c2", "state": "fixed"}]})"));
  const QList<CrashStatusItem> items = finish(service_->getCrashStatus(ids)).dataOrThrow();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0].state, QStringLiteral("open"));
  EXPECT_EQ(items[1].state, QStringLiteral("fixed"));
  EXPECT_EQ(backend_.bodiesOf(QStringLiteral("/crashes/status")).front()["crash_ids"].size(), 50u);
  EXPECT_EQ(backend_.bodiesOf(QStringLiteral("/crashes/status")).front()["crash_ids"][49], "c49");
  // An empty list is still sent, with crash_ids as an empty array and not missing.
  ASSERT_TRUE(finish(service_->getCrashStatus({})).isSuccess());
  EXPECT_EQ(backend_.bodiesOf(QStringLiteral("/crashes/status")).back()["crash_ids"], ordered_json::array());
  backend_.setData(QStringLiteral("/crashes/status"), ordered_json{{"items", "none"}});
  EXPECT_TRUE(finish(service_->getCrashStatus({})).isFailure());
}

TEST_F(BackendServiceTest, ListsAreReadWholeOrNotAtAll) {
  ordered_json many = ordered_json::array();
  for (int i = 0; i < 10000; ++i) many.push_back({{"id", "a" + std::to_string(i)}, {"type", i % 2 ? "critical" : "info"}});
  backend_.setData(QStringLiteral("/announcements"), many);
  EXPECT_EQ(finish(service_->getAnnouncements()).dataOrThrow().size(), 10000u);
  // The bad title sits in the last of 10000 entries, so a parser that handed back what it had read
  // so far would be caught.
  many[9999]["title"] = 5;
  backend_.setData(QStringLiteral("/announcements"), many);
  EXPECT_TRUE(finish(service_->getAnnouncements()).isFailure());

  backend_.setData(QStringLiteral("/config/flags"), ordered_json::parse(R"([{"key": "engine_gpu_encode_off", "enabled": true}, {"key": "x"}])"));
  const QList<FeatureFlagResponse> flags = finish(service_->getFlags()).dataOrThrow();
  EXPECT_EQ(flags, (QList<FeatureFlagResponse>{{QStringLiteral("engine_gpu_encode_off"), true}, {QStringLiteral("x"), false}}));
  backend_.setData(QStringLiteral("/config/flags"), ordered_json::parse(R"([{"key": "a"}, 7])"));
  EXPECT_TRUE(finish(service_->getFlags()).isFailure());
  backend_.setData(QStringLiteral("/config/remote"), ordered_json::object());
  EXPECT_TRUE(finish(service_->getRemoteConfig()).isFailure());

  // The fraction makes file_size a floating-point value, which this optional integer refuses even
  // though 123.0 is whole.
  backend_.setData(QStringLiteral("/updates/check"), ordered_json::parse(R"({"update_available": true, "file_size": 123.0})"));
  EXPECT_TRUE(finish(service_->checkUpdate(QStringLiteral("1.0.0"))).isFailure());
  const QByteArray target = backend_.requestsFor(QStringLiteral("/updates/check")).front().target;
  // Compares the end of the target, so the path in front may carry a prefix while the order of the
  // parameters is fixed.
  EXPECT_TRUE(target.endsWith("?platform=linux&version=1.0.0&channel=stable&brand=tarnu")) << target.constData();
}

// Each form of the app asks for its own release: a copy run as an AppImage names that form in the
// check, and what it reads is the AppImage's artifact, while the install folder's copy reads the
// archive's; an answer that names the artifact as before (no form of its own) reads as it did.
TEST_F(BackendServiceTest, EachFormOfTheAppReadsTheArtifactOfItsOwnForm) {
  // APPIMAGE belongs to the whole process, so its value is saved first. qgetenv returns an empty
  // array both for an unset and for an empty variable; the separate test tells them apart.
  const std::optional<QByteArray> previous =
      qEnvironmentVariableIsSet("APPIMAGE") ? std::optional<QByteArray>(qgetenv("APPIMAGE")) : std::nullopt;
  const auto offer = [](const char* address, const char* checksum, int size) {
    return ordered_json{{"update_available", true}, {"authoritative", true}, {"latest_version", "2.0.0"},
                        {"download_url", address}, {"file_size", size}, {"checksum", checksum}};
  };
  // 64 hexadecimal digits each, with a different letter, so a checksum read from the wrong
  // artifact shows up.
  const std::string folderSum(64, 'a'), appImageSum(64, 'b');
  backend_.setData(QStringLiteral("/updates/check"), offer("https://releases.test/app-2.0.0.tar.zst", folderSum.c_str(), 100));
  // The route's general answer is the archive; the AppImage platform gets an answer of its own.
  // Address, checksum and size differ between the two, so a mix-up shows in the fields compared
  // below.
  backend_.setUpdateAnswer(QString::fromLatin1(kAppImageUpdatePlatform),
                           offer("https://releases.test/App-2.0.0.AppImage", appImageSum.c_str(), 200));
  struct Case {
    const char* appImage;
    const char* platform;
    const char* address;
    const std::string& checksum;
    qint64 size;
  };
  for (const Case& c : {Case{nullptr, "linux", "https://releases.test/app-2.0.0.tar.zst", folderSum, 100},
                        Case{"/home/user/Apps/App.AppImage", "linux-appimage", "https://releases.test/App-2.0.0.AppImage", appImageSum, 200},
                        // Empty counts as unset, as for the release manifest.
                        Case{"", "linux", "https://releases.test/app-2.0.0.tar.zst", folderSum, 100}}) {
    SCOPED_TRACE(c.appImage ? c.appImage : "(unset)");
    if (c.appImage)
      qputenv("APPIMAGE", c.appImage);
    else
      qunsetenv("APPIMAGE");
    const int before = backend_.requestCount(QStringLiteral("/updates/check"));
    const core::Result<UpdateCheckResponse> answer = finish(service_->checkUpdate(QStringLiteral("1.0.0")));
    ASSERT_TRUE(answer.isSuccess()) << failureOf(answer).toStdString();
    const UpdateCheckResponse& read = answer.dataOrThrow();
    EXPECT_EQ(read.download_url, QString::fromLatin1(c.address));
    EXPECT_EQ(read.checksum, QString::fromStdString(c.checksum));
    EXPECT_EQ(read.file_size, c.size);
    EXPECT_TRUE(read.hasValidArtifactMetadata());
    const QList<app::testing::RecordedRequest> requests = backend_.requestsFor(QStringLiteral("/updates/check"));
    // Requests from earlier cases are still recorded, hence the count taken beforehand: there must
    // be one more, and the newest is this case's.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_TRUE(requests.back().target.contains(QByteArray("?platform=") + c.platform + "&version=1.0.0&"))
        << requests.back().target.constData();
  }
  if (previous)
    qputenv("APPIMAGE", *previous);
  else
    qunsetenv("APPIMAGE");
}

TEST_F(BackendServiceTest, ATicketIsCreatedListedAndAnswered) {
  backend_.setData(QStringLiteral("/tickets"), ordered_json::parse(R"({"id": "T-1", "device_id": "dev", "subject": "Stuck", "messages": []})"));
  TicketDraft draft{QStringLiteral("download"), QStringLiteral("log of a@b.io"), QStringLiteral("It stops"), QStringLiteral("Stuck")};
  const TicketResponse created = finish(service_->createTicket(draft)).dataOrThrow();
  EXPECT_EQ(created.id, QStringLiteral("T-1"));
  const ordered_json sent = backend_.bodiesOf(QStringLiteral("/tickets")).front();
  EXPECT_EQ(keysInOrder(sent), (std::vector<std::string>{"subject", "category", "message", "diagnostic_log"}));
  EXPECT_EQ(sent["diagnostic_log"].get<std::string>().find("a@b.io"), std::string::npos);

  // Creating and listing share a route, but one answers with an object and the other with a list,
  // so the answer is changed before the list is read.
  backend_.script(QStringLiteral("/tickets"), LoopbackBackend::success(ordered_json::parse(R"([{"id": "T-1", "status": "resolved"}])")));
  const QList<TicketListResponse> listed = finish(service_->listTickets(true)).dataOrThrow();
  ASSERT_EQ(listed.size(), 1);
  EXPECT_EQ(listed[0].status, QStringLiteral("resolved"));

  backend_.setData(QStringLiteral("/tickets/T-1/messages"), ordered_json::parse(R"({"id": "m1", "sender_type": "device", "content": "more"})"));
  EXPECT_EQ(finish(service_->sendTicketMessage(QStringLiteral("T-1"), QStringLiteral("more"))).dataOrThrow().id, QStringLiteral("m1"));
  backend_.setData(QStringLiteral("/tickets/T-1"),
                   ordered_json::parse(R"({"id": "T-1", "device_id": "dev", "messages": [{"id": "m1"}, {"id": "m2", "sender_type": "agent"}]})"));
  const TicketResponse answered = finish(service_->getTicket(QStringLiteral("T-1"))).dataOrThrow();
  // messages is optional; ASSERT leaves the test here before the next line could dereference an
  // empty one.
  ASSERT_TRUE(answered.messages);
  EXPECT_EQ(answered.messages->back().senderType, QStringLiteral("agent"));
}

TEST_F(BackendServiceTest, AnIdThatCannotGoIntoAPathSendsNothing) {
  const int before = backend_.server().requests().size();
  // These ids would change the path, start a query or break the line, or are empty or too long;
  // %2e%2e is two dots once decoded. They must be refused before sending, with a failed result.
  for (const QString& id : {QStringLiteral("../devices/register"), QStringLiteral("a/b"), QStringLiteral("a?b=1"), QString(),
                            QString(129, QLatin1Char('a')), QStringLiteral("%2e%2e"), QStringLiteral("id\n")}) {
    EXPECT_TRUE(finish(service_->getTicket(id)).isFailure()) << id.toStdString();
    EXPECT_TRUE(finish(service_->sendTicketMessage(id, QStringLiteral("x"))).isFailure());
    EXPECT_TRUE(finish(service_->getAiSession(id)).isFailure());
    EXPECT_TRUE(finish(service_->sendAiMessage(id, QStringLiteral("x"))).isFailure());
    EXPECT_TRUE(finish(service_->escalateSession(id, QStringLiteral("x"))).isFailure());
  }
  EXPECT_EQ(backend_.server().requests().size(), before);
  backend_.setData(QStringLiteral("/assistant/sessions/s_1-A"), ordered_json::parse(R"({"id": "s_1-A", "device_id": "d"})"));
  EXPECT_TRUE(finish(service_->getAiSession(QStringLiteral("s_1-A"))).isSuccess());
}

TEST_F(BackendServiceTest, AConversationMessageIsSentInTheBackendsForm) {
  backend_.setData(QStringLiteral("/conversation/messages"), ordered_json::parse(R"({"id": "th", "messages": [{"id": "1", "author": "team"}]})"));
  ConversationMessage message;
  message.text = QString(50001, QLatin1Char('w'));
  message.timeZoneName = QStringLiteral("Central European Summer Time");
  // 15 hours is 900 minutes, brought down to 840, or 14 hours; -900 further down becomes -840.
  message.timeZoneOffsetMinutes = 15 * 60;
  // Too long a locale is left out, not shortened: ui_locale is absent from the keys below, while
  // the long zone name still goes out, with 16 characters.
  message.uiLocale = QString(17, QLatin1Char('l'));
  message.card = DeviceCardDto{};
  const ConversationThreadDto thread = finish(service_->sendConversationMessage(message)).dataOrThrow();
  EXPECT_EQ(latestSupportMessageId(thread), QStringLiteral("1"));
  const ordered_json sent = backend_.bodiesOf(QStringLiteral("/conversation/messages")).front();
  EXPECT_EQ(keysInOrder(sent), (std::vector<std::string>{"text", "card", "tz_offset_min", "tz_abbr"}));
  const QString text = QString::fromStdString(sent["text"].get<std::string>());
  EXPECT_EQ(text.size(), 50000);
  EXPECT_TRUE(text.endsWith(QChar(0x2026)));
  EXPECT_EQ(sent["tz_offset_min"], 840);
  EXPECT_EQ(QString::fromStdString(sent["tz_abbr"].get<std::string>()).size(), 16);

  // Starts from defaults again, so the card and the earlier zone name are gone; tz_abbr is still
  // sent.
  message = ConversationMessage{};
  message.kind = QStringLiteral("question");
  message.mineSeemsDifferent = true;
  message.uiLocale = QStringLiteral("de-DE");
  message.timeZoneOffsetMinutes = -900;
  message.diagnosticLog = QStringLiteral("x");
  ASSERT_TRUE(finish(service_->sendConversationMessage(message)).isSuccess());
  const ordered_json second = backend_.bodiesOf(QStringLiteral("/conversation/messages")).back();
  EXPECT_EQ(keysInOrder(second),
            (std::vector<std::string>{"kind", "text", "diagnostic_log", "mine_seems_different", "ui_locale", "tz_offset_min", "tz_abbr"}));
  EXPECT_EQ(second["tz_offset_min"], -840);

  // An object without the thread's keys reads as an empty conversation and does not fail.
  backend_.setData(QStringLiteral("/conversation"), ordered_json{{"other", 1}});
  EXPECT_TRUE(finish(service_->getConversation()).dataOrThrow().isEmpty());
  // The text element is skipped, and 12.0 gives 12, since this key takes numbers with a fraction.
  backend_.setData(QStringLiteral("/ideas/mine"), ordered_json::parse(R"({"ideas": [{"words": "dark mode", "people_band": 12.0}, "x"]})"));
  const QList<MyIdeaDto> ideas = finish(service_->listMyIdeas()).dataOrThrow();
  ASSERT_EQ(ideas.size(), 1);
  EXPECT_EQ(ideas[0].peopleBand, 12);
  EXPECT_TRUE(finish(service_->deleteConversation()).isSuccess());
  EXPECT_EQ(backend_.requestsFor(QStringLiteral("/conversation")).back().method, "DELETE");
}

TEST_F(BackendServiceTest, TheAssistantEscalatesToATicket) {
  backend_.setData(QStringLiteral("/assistant/sessions"), ordered_json::parse(R"({"id": "s1", "device_id": "d", "messages": [{"id": "m"}]})"));
  EXPECT_EQ(finish(service_->createAiSession(QStringLiteral("hello"))).dataOrThrow().messages->size(), 1);
  // The answer has the user's message but no assistant message, so the call fails even though the
  // server did answer.
  backend_.setData(QStringLiteral("/assistant/sessions/s1/messages"), ordered_json::parse(R"({"user_message": {"id": "u"}})"));
  EXPECT_TRUE(finish(service_->sendAiMessage(QStringLiteral("s1"), QStringLiteral("more"))).isFailure());
  backend_.setData(QStringLiteral("/assistant/sessions/s1/escalate"),
                   ordered_json::parse(R"({"session": {"id": "s1", "device_id": "d"}, "ticket_id": "T-9"})"));
  EXPECT_EQ(finish(service_->escalateSession(QStringLiteral("s1"), QStringLiteral("help"))).dataOrThrow().ticketId, QStringLiteral("T-9"));
  backend_.setData(QStringLiteral("/assistant/sessions/s1/escalate"), ordered_json::parse(R"({"session": {"id": "s1", "device_id": "d"}})"));
  EXPECT_FALSE(finish(service_->escalateSession(QStringLiteral("s1"), QStringLiteral("help"))).dataOrThrow().ticketId);
  EXPECT_EQ(backend_.bodiesOf(QStringLiteral("/assistant/sessions/s1/escalate")).front(), (ordered_json{{"subject", "help"}}));
}

TEST_F(BackendServiceTest, TheIncidentFeedIsFetchedWithoutTheKey) {
  backend_.setData(QStringLiteral("/incidents/feed"), ordered_json::parse(R"({"incidents": [{"id": "i1"}]})"));
  // The service hands back the raw object and the caller parses it. The outer shape is still
  // checked here: a list in place of an object fails at this step, as the last lines show.
  const ordered_json raw = finish(service_->getIncidentFeedRaw()).dataOrThrow();
  EXPECT_EQ(IncidentFeedDto::fromJson(raw).dataOrThrow().incidents.size(), 1);
  const app::testing::RecordedRequest request = backend_.requestsFor(QStringLiteral("/incidents/feed")).front();
  // The client has a stored key at this point, yet the request goes without it.
  EXPECT_FALSE(request.hasHeader("X-API-Key"));
  EXPECT_TRUE(request.target.endsWith("?brand=tarnu"));
  backend_.setData(QStringLiteral("/incidents/feed"), ordered_json::array());
  EXPECT_TRUE(finish(service_->getIncidentFeedRaw()).isFailure());
}

}  // namespace
}  // namespace app::backend
