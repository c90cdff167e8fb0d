/*
 * Sends real requests from BackendClient to a loopback TLS server and checks what comes back as a
 * Result, what is reported and what is left out. An answer passes through the transport limits,
 * then the JSON envelope, and ends as data, a NetworkException or a FormatException. For calls
 * with a key, the server must accept it and store_ must hold it before the request goes out.
 * Answers are set on backend_ per path ahead of the call, and reporter_ collects the breadcrumbs
 * and reports in order.
 */
#include "core/backend/backend_client.h"

#include "backend_test_support.h"
#include "core/database/database_errors.h"
#include "core/errors/app_exception.h"
#include "core/errors/result.h"
#include "core/network/http_client.h"

#include <nlohmann/json.hpp>

namespace app::backend {
namespace {

using app::testing::HttpBehavior;
using app::testing::LoopbackBackend;
using nlohmann::ordered_json;
using testing::BackendFixture;

class BackendClientTest : public BackendFixture {};

// The parts of a NetworkException that callers can act on. data holds the error code or reason
// from the answer and stays empty when there was none.
struct Expected {
  QString message;
  std::optional<int> status;
  core::AnyValue data;
};

// Flattens a result for comparison. Anything other than a NetworkException, success included,
// gives a marker text with no status or data, so the mismatch is readable and nothing null is
// dereferenced.
Expected networkFailureOf(const core::Result<BackendData>& result) {
  const auto* network = dynamic_cast<const core::NetworkException*>(result.exceptionOrNull().get());
  if (!network) return {QStringLiteral("<not a network failure: %1>").arg(result.exceptionOrNull() ? result.exceptionOrNull()->toString() : QStringLiteral("success")), {}, {}};
  return {network->message(), network->statusCode(), network->data()};
}

TEST_F(BackendClientTest, AnswersAreUnwrappedFromTheEnvelopeAndFailuresMappedRowByRow) {
  auto client = makeClient();
  // The key is needed on both sides: the server checks it, and the client reads it from the store
  // under this name.
  backend_.acceptKey(QStringLiteral("mdk_test"));
  finish(store_->write(QStringLiteral("backend_api_key"), QStringLiteral("mdk_test")));

  backend_.setData(QStringLiteral("/config/remote"), ordered_json{{"rows", 3}});
  const core::Result<BackendData> ok = finish(client->get(QStringLiteral("/config/remote")));
  ASSERT_TRUE(ok.isSuccess());
  // The caller receives only the content of data; the envelope around it is gone.
  EXPECT_EQ(*ok.dataOrThrow(), (ordered_json{{"rows", 3}}));

  // An envelope may succeed without a data field. That gives a success holding an empty value,
  // which callers must expect before dereferencing.
  backend_.script(QStringLiteral("/config/remote"), LoopbackBackend::envelope(200, ordered_json{{"success", true}}));
  const core::Result<BackendData> noData = finish(client->get(QStringLiteral("/config/remote")));
  ASSERT_TRUE(noData.isSuccess());
  EXPECT_FALSE(noData.dataOrThrow().has_value());

  struct Row {
    const char* name;
    HttpBehavior answer;
    Expected expected;
  };
  // The table fixes the fallbacks. The server's message wins; an error object without one gives
  // Server error, and an answer without an error object gives Server error with the status, as in
  // (503). data takes the error code in its JSON type, so 17 stays a number, or else the reason
  // inside data. An envelope error on a 200 keeps 200 as its status, and success must be a real
  // boolean: the text "true" counts as a failure with Unknown error.
  const std::vector<Row> rows = {
      {"envelope error on a success status", LoopbackBackend::errorEnvelope(200, QStringLiteral("NOT_FOUND"), QStringLiteral("No such ticket")),
       {QStringLiteral("No such ticket"), 200, core::AnyValue(QStringLiteral("NOT_FOUND"))}},
      {"success as a text", LoopbackBackend::envelope(200, ordered_json{{"success", "true"}}), {QStringLiteral("Unknown error"), 200, {}}},
      {"404 NOT_FOUND", LoopbackBackend::errorEnvelope(404, QStringLiteral("NOT_FOUND"), QStringLiteral("Not here")),
       {QStringLiteral("Not here"), 404, core::AnyValue(QStringLiteral("NOT_FOUND"))}},
      {"500 with an error object", LoopbackBackend::errorEnvelope(500, QStringLiteral("INTERNAL"), QStringLiteral("Broke")),
       {QStringLiteral("Broke"), 500, core::AnyValue(QStringLiteral("INTERNAL"))}},
      {"500 with a numeric code", LoopbackBackend::envelope(500, ordered_json{{"success", false}, {"error", {{"code", 17}}}}),
       {QStringLiteral("Server error"), 500, core::AnyValue(17)}},
      {"503 with an empty body", [] { HttpBehavior b; b.status = 503; return b; }(), {QStringLiteral("Server error (503)"), 503, {}}},
      {"400 with a reason", LoopbackBackend::envelope(400, ordered_json{{"data", {{"reason", "quota"}}}}),
       {QStringLiteral("Server error (400)"), 400, core::AnyValue(QStringLiteral("quota"))}},
      {"502 HTML", LoopbackBackend::html(502), {QStringLiteral("Server error (502)"), 502, {}}},
      {"429 with Retry-After", LoopbackBackend::tooManyRequests(30),
       {QStringLiteral("Too many requests"), 429, core::AnyValue(QStringLiteral("RATE_LIMITED"))}},
      {"a redirect is not followed", [] { HttpBehavior b; b.redirect = app::testing::HttpRedirect{QStringLiteral("/api/v1/config/flags"), 302}; return b; }(),
       {QStringLiteral("Server error (302)"), 302, {}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Set right before the call, since all rows share one path and each answer must meet its own
    // request.
    backend_.script(QStringLiteral("/config/remote"), row.answer);
    const Expected got = networkFailureOf(finish(client->get(QStringLiteral("/config/remote"))));
    EXPECT_EQ(got.message, row.expected.message);
    EXPECT_EQ(got.status, row.expected.status);
    EXPECT_EQ(got.data, row.expected.data);
  }
  // The redirect row pointed at this path. No request here proves that the client reported the 302
  // and did not follow it.
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/config/flags")), 0);

  // Void calls carry no code.
  backend_.script(QStringLiteral("/analytics/events"), LoopbackBackend::errorEnvelope(200, QStringLiteral("NOT_FOUND"), QStringLiteral("gone")));
  // The server sends the same kind of envelope error as in the first row of the table, but for a
  // call without a result only the message survives and data stays empty.
  const core::Result<void> voidCall = finish(client->postVoid(QStringLiteral("/analytics/events"), ordered_json{{"events", ordered_json::array()}}));
  const auto* network = dynamic_cast<const core::NetworkException*>(voidCall.exceptionOrNull().get());
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(network->message(), QStringLiteral("gone"));
  EXPECT_EQ(network->data(), core::AnyValue());
}

// An answer that is not a usable envelope is a FormatException even on status 200, not a
// NetworkException, and nothing is sent to the reporter.
TEST_F(BackendClientTest, BodiesThatAreNoEnvelopeWithinTheLimitsFailAsFormatErrorsWithoutAReport) {
  auto client = makeClient();
  backend_.acceptKey(QStringLiteral("mdk_test"));
  finish(store_->write(QStringLiteral("backend_api_key"), QStringLiteral("mdk_test")));
  // Sends the bytes as they are, labelled as JSON, so that the refusal comes from the content and
  // not from the content type.
  const auto jsonBody = [](QByteArray body) {
    HttpBehavior behavior;
    behavior.body = std::move(body);
    behavior.contentType = "application/json";
    return behavior;
  };
  struct Row {
    const char* name;
    HttpBehavior answer;
  };
  // The 10,000 brackets are balanced and thus valid JSON; only their depth is refused. A list
  // parses too but is no envelope. The numeric error code in the last row fails here because the
  // status is 200, while the previous test accepts one on a 500.
  const std::vector<Row> rows = {
      {"HTML on 200", LoopbackBackend::html(200)},
      {"nested 10,000 deep", jsonBody(QByteArray(10000, '[') + QByteArray(10000, ']'))},
      {"invalid UTF-8", jsonBody(QByteArray("{\"success\": true, \"data\": \"\xff\xfe\"}"))},
      {"a list", jsonBody("[1, 2]")},
      {"an error code as a number on a success status",
       LoopbackBackend::envelope(200, ordered_json{{"success", false}, {"error", {{"code", 7}, {"message", "x"}}}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    backend_.script(QStringLiteral("/config/remote"), row.answer);
    const core::Result<BackendData> result = finish(client->get(QStringLiteral("/config/remote")));
    ASSERT_TRUE(result.isFailure());
    EXPECT_NE(dynamic_cast<const database::FormatException*>(result.exceptionOrNull().get()), nullptr)
        << result.exceptionOrNull()->toString().toStdString();
  }
  EXPECT_TRUE(reporter_->reports.isEmpty());
}

TEST_F(BackendClientTest, OversizedAnswersAndSilentOrDroppedServersEndWithinTheLimits) {
  // The short limit keeps the waits brief. It must stay well below the 30 second stall set further
  // down, or that case would no longer test the client's own limit.
  auto client = makeClient(std::chrono::milliseconds(500));
  backend_.acceptKey(QStringLiteral("mdk_test"));
  finish(store_->write(QStringLiteral("backend_api_key"), QStringLiteral("mdk_test")));

  HttpBehavior huge;
  // 50 << 20 is 52,428,800 bytes, or 50 MiB. The body is all spaces, but the message shows that
  // its size is what ends the call, before any parsing.
  huge.body = QByteArray(50 << 20, ' ');
  huge.contentType = "application/json";
  backend_.script(QStringLiteral("/config/remote"), huge);
  EXPECT_EQ(networkFailureOf(finish(client->get(QStringLiteral("/config/remote")))).message, QStringLiteral("response too large"));

  backend_.script(QStringLiteral("/config/remote"), LoopbackBackend::held());
  EXPECT_EQ(networkFailureOf(finish(client->get(QStringLiteral("/config/remote")))).message, QStringLiteral("Connection timed out"));

  HttpBehavior stalled = LoopbackBackend::droppedMidBody();
  // The server now pauses for 30 seconds in the middle of the body, so the client's 500 ms run out
  // first. The limit therefore covers a body that stops arriving and not just the wait for a first
  // answer.
  stalled.stall->timeout = std::chrono::seconds(30);
  backend_.script(QStringLiteral("/config/remote"), stalled);
  EXPECT_EQ(networkFailureOf(finish(client->get(QStringLiteral("/config/remote")))).message, QStringLiteral("Connection timed out"));

  // The same behaviour with its own stall time. Only the failure is asserted here, not which
  // message it carries.
  backend_.script(QStringLiteral("/config/remote"), LoopbackBackend::droppedMidBody());
  const core::Result<BackendData> dropped = finish(client->get(QStringLiteral("/config/remote")));
  EXPECT_TRUE(dropped.isFailure());
}

TEST_F(BackendClientTest, ACertificateOutsideTheTrustedOnesIsRefused) {
  auto client = makeClient();
  // With the additional certificates emptied, the one used by the loopback server is no longer
  // accepted. The setting is static and not part of this client, so it applies even though the
  // client already exists.
  core::HttpClient::trustAdditionalCertificates({});
  const core::Result<BackendData> refused = finish(client->postNoAuth(QStringLiteral("/bootstrap/events"), ordered_json::object()));
  ASSERT_TRUE(refused.isFailure());
  // The TLS handshake fails before any HTTP is sent, so the server has no request to record.
  EXPECT_EQ(backend_.requestCount(QStringLiteral("/bootstrap/events")), 0);
  ASSERT_EQ(reporter_->reports.size(), 1);
  const auto* transport = dynamic_cast<const BackendTransportException*>(reporter_->reports.front().error.get());
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->failure().kind, TransportFailureKind::badCertificate);
  // A refused certificate does not count as a network failure, although it is a transport error. A
  // server that cannot be reached does count, as the last test shows.
  EXPECT_FALSE(isBackendNetworkFailure(*transport));
}

// Follows five calls through the reporter. The order matters: the breadcrumbs and reports are
// checked by position at the end.
TEST_F(BackendClientTest, RequestsLeaveBreadcrumbsAndFailuresReportsWithoutTheKey) {
  auto client = makeClient();
  const QString key = QStringLiteral("mdk_abcdefghijklmnopqrstuvwx");
  backend_.acceptKey(key);
  finish(store_->write(QStringLiteral("backend_api_key"), key));

  ASSERT_TRUE(finish(client->get(QStringLiteral("/config/flags"))).isSuccess());
  const app::testing::RecordedRequest sent = backend_.requestsFor(QStringLiteral("/config/flags")).front();
  EXPECT_EQ(sent.header("X-API-Key"), key.toUtf8());
  EXPECT_EQ(sent.header("X-App-Version"), core::AppConstants::appVersion().toUtf8());
  // This header name belongs to the client's internal marking of requests and must not reach the
  // server.
  EXPECT_FALSE(sent.hasHeader("_backendClientRequest"));

  // A failure whose body repeats the key: the excerpt is scrubbed and cut to 512 characters.
  HttpBehavior echo = LoopbackBackend::envelope(500, ordered_json{{"error", {{"code", "INTERNAL"}, {"message", "m"}}},
                                                                  {"echo", (key + QStringLiteral(" lorem ipsum").repeated(60)).toStdString()}});
  // The key is part of the path as well as of the body, so both the recorded address and the
  // excerpt have to be scrubbed. The filler is 12 characters repeated 60 times, so 720 remain even
  // without the key, enough to force the cut at 512.
  backend_.script(QStringLiteral("/tickets/") + key, echo);
  EXPECT_TRUE(finish(client->get(QStringLiteral("/tickets/") + key)).isFailure());
  BackendCallOptions quiet;
  // The marker asks for no report on this request. The failed call then leaves an
  // http.suppressed_error breadcrumb in place of http.error.
  quiet.extras.insert(QString::fromLatin1(markers::kSuppressReport), true);
  backend_.script(QStringLiteral("/devices/heartbeat"), LoopbackBackend::errorEnvelope(500, QStringLiteral("INTERNAL"), QStringLiteral("m")));
  EXPECT_TRUE(finish(client->post(QStringLiteral("/devices/heartbeat"), ordered_json::object(), quiet)).isFailure());
  backend_.script(QStringLiteral("/incidents/feed"), LoopbackBackend::errorEnvelope(503, QStringLiteral("DOWN"), QStringLiteral("m")));
  EXPECT_TRUE(finish(client->getPublic(QStringLiteral("/incidents/feed"), {{QStringLiteral("brand"), QStringLiteral("tarnu")}})).isFailure());
  // A public call sends no key even though the store holds one, and the header that marks it as
  // such is also kept back.
  EXPECT_FALSE(backend_.requestsFor(QStringLiteral("/incidents/feed")).front().hasHeader("X-API-Key"));
  EXPECT_FALSE(backend_.requestsFor(QStringLiteral("/incidents/feed")).front().hasHeader("X-Skip-Auth"));
  // An envelope error on a suppressed request is still reported.
  backend_.script(QStringLiteral("/devices/heartbeat"), LoopbackBackend::errorEnvelope(200, QStringLiteral("NOT_FOUND"), QStringLiteral("gone")));
  EXPECT_TRUE(finish(client->post(QStringLiteral("/devices/heartbeat"), ordered_json::object(), quiet)).isFailure());

  // A call answered with 200 leaves http, even if its envelope holds an error; the failed ticket
  // call leaves http.error and the suppressed heartbeat http.suppressed_error. The 503 from the
  // public feed adds no entry, so five calls give four.
  EXPECT_EQ(reporter_->breadcrumbMessages(),
            (QStringList{QStringLiteral("http"), QStringLiteral("http.error"), QStringLiteral("http.suppressed_error"), QStringLiteral("http")}));
  // Position 1 is the ticket call. The key in its address is replaced by a placeholder, while
  // host, port and the rest of the path stay readable.
  EXPECT_EQ(reporter_->breadcrumbs.at(1).data["url"], "https://127.0.0.1:" + std::to_string(backend_.server().port()) + "/api/v1/tickets/{api_key}");
  // One report comes from the ticket call's 500 and one from the envelope error on the suppressed
  // request. The suppressed 500 and the public feed's 503 add none.
  ASSERT_EQ(reporter_->reports.size(), 2);
  const auto& transport = reporter_->reports.at(0);
  EXPECT_EQ(transport.metadata["op"], "http.transport_error");
  EXPECT_EQ(transport.metadata["http.status_code"], 500);
  EXPECT_EQ(transport.metadata["http.error_type"], "TransportFailureKind.badResponse");
  EXPECT_EQ(transport.metadata["network.online"], "unknown");
  const std::string excerpt = transport.metadata["http.response_body_excerpt"].get<std::string>();
  EXPECT_EQ(QString::fromStdString(excerpt).size(), 512);
  EXPECT_EQ(excerpt.find(key.toStdString()), std::string::npos);
  // The operation is repeated as a tag and the excerpt as an extra, so both must be filled along
  // with the metadata.
  EXPECT_EQ(transport.tags.value(QStringLiteral("op")), QStringLiteral("http.transport_error"));
  EXPECT_TRUE(transport.extras.contains("http.response_body_excerpt"));
  const auto& envelope = reporter_->reports.at(1);
  EXPECT_EQ(envelope.metadata["op"], "http.envelope_error");
  EXPECT_EQ(envelope.metadata["http.envelope_error_code"], "NOT_FOUND");
  // Searches the error text and the whole serialised metadata of both reports, so a field added
  // later that repeats the key would fail here too.
  for (const auto& report : reporter_->reports) {
    EXPECT_FALSE(report.error->toString().contains(key));
    EXPECT_EQ(report.metadata.dump().find(key.toStdString()), std::string::npos);
  }
}

TEST_F(BackendClientTest, AnAddressByHostNameIsLookedUpFirstAndAnswersAsByItsNumber) {
  // A name (not a number) takes the lookup before the TLS connection; the certificate names
  // localhost, so the answer must arrive as it does over 127.0.0.1.
  BackendClient::Options options;
  // Only the host is replaced; port and path prefix stay those of the running server.
  QUrl byName = backend_.baseUrl();
  byName.setHost(QStringLiteral("localhost"));
  // The options are filled by hand because the address has to differ from the fixture's. Store,
  // reporter and clock are still the fixture's, and the clock refers to its now_ member, so the
  // client must not outlive the test.
  options.baseUrl = byName;
  options.store = store_;
  options.reporter = reporter_;
  options.identity = testing::fixedIdentity();
  options.clock = [this] { return now_; };
  auto client = std::make_shared<BackendClient>(std::move(options));
  backend_.acceptKey(QStringLiteral("mdk_test"));
  finish(store_->write(QStringLiteral("backend_api_key"), QStringLiteral("mdk_test")));
  backend_.setData(QStringLiteral("/config/remote"), ordered_json{{"rows", 4}});
  const core::Result<BackendData> ok = finish(client->get(QStringLiteral("/config/remote")));
  ASSERT_TRUE(ok.isSuccess()) << ok.exceptionOrNull()->toString().toStdString();
  EXPECT_EQ(*ok.dataOrThrow(), (ordered_json{{"rows", 4}}));
}

TEST_F(BackendClientTest, ConnectionFailuresAreBackendNetworkFailuresAndMapToFixedMessages) {
  auto client = makeClient();
  const int port = backend_.server().port();
  // Stopped only after the client was made, so the client still holds the address of a port where
  // nothing listens any more.
  backend_.server().stop();
  const core::Result<BackendData> refused = finish(client->postNoAuth(QStringLiteral("/bootstrap/events"), ordered_json::object()));
  // The user sees one fixed text for a refused connection, not the system's own wording.
  EXPECT_EQ(networkFailureOf(refused).message, QStringLiteral("Cannot connect to server"));
  ASSERT_EQ(reporter_->reports.size(), 1);
  // The failure is reported and also recognised as a network failure, so code that handles reports
  // can tell an unreachable server from a real fault.
  EXPECT_TRUE(isBackendNetworkFailure(*reporter_->reports.front().error));
  EXPECT_NE(port, 0);
}

}  // namespace
}  // namespace app::backend
