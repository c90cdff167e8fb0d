/*
 * Drives a LoopbackHttpServer over real loopback connections and checks both what comes back over
 * the wire and what the server logs. The fixture gives each test its own running server; the test
 * then registers bodies, behaviours or a root folder by path and sends requests. An httplib client
 * serves where the parsed answer is enough, while plain Qt sockets are used where the exact bytes
 * or the life of the connection matter. The tests on stalls and stopping depend on order: the
 * request must be known to be in progress before stop() is called and timed.
 */
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <QtCore/QFile>
#include <QtNetwork/QTcpSocket>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// Each byte is the digit of its own offset, so a slice shows which range it came from: "56" can
// only be offsets 5 and 6.
const QByteArray kDigits = "0123456789";

// The timeouts turn a server that hangs into a failed request instead of a test that never ends.
// The read timeout must stay well above the delays and stalls that the tests wait out, which are
// 200 to 300 ms.
httplib::Client clientFor(const LoopbackHttpServer& server) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(5s);
  client.set_read_timeout(20s);
  return client;
}

// Sends raw bytes and reads until the peer closes or `timeout` passes.
QByteArray rawExchange(const LoopbackHttpServer& server, const QByteArray& request, int timeoutMs = 5000) {
  // For requests whose bytes must reach the server exactly as written. Callers send "Connection:
  // close", because on a kept-alive connection the read loop would end only after timeoutMs
  // without new data. The timeout applies to each wait, not to the whole exchange.
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(server.port()));
  // A failed connection gives an empty answer, which callers notice when they look for a status
  // line or a body.
  if (!socket.waitForConnected(timeoutMs)) return {};
  socket.write(request);
  socket.waitForBytesWritten(timeoutMs);
  QByteArray answer;
  while (socket.waitForReadyRead(timeoutMs)) answer += socket.readAll();
  // waitForReadyRead answers false both on a close and on a timeout; the last readAll collects
  // whatever is still buffered at that moment.
  return answer + socket.readAll();
}

// Polls every 5 ms until `done` holds. The condition is tested before the clock, so one that
// already holds succeeds even with a zero limit. `done` runs on the calling thread, so state that
// other threads change must be atomic or locked.
template <typename Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The server is a member of the derived class, so it is constructed after the TempDirTest part and
// destroyed before it.
class LoopbackHttpServerTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start.
    ASSERT_TRUE(server.isRunning());
  }

  // Starts without a root folder; tests that need files call setRootFolder once they have written
  // them.
  LoopbackHttpServer server;
};

TEST_F(LoopbackHttpServerTest, BaseUrlNamesTheLoopbackPort) {
  EXPECT_GT(server.port(), 0);
  EXPECT_EQ(server.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
  EXPECT_EQ(server.url(QStringLiteral("/a.mp4")), server.baseUrl() + QStringLiteral("/a.mp4"));
}

TEST_F(LoopbackHttpServerTest, ServesFilesFromTheRootAndInMemoryBodies) {
  tempDir().writeFile(QStringLiteral("media/clip.mp4"), "file bytes");
  tempDir().writeFile(QStringLiteral("notes.txt"), "text");
  server.setRootFolder(tempDir().path());
  server.addBody(QStringLiteral("/data.json"), R"({"a":1})");
  server.addBody(QStringLiteral("/blob"), "xyz", "application/x-custom");
  // The same path exists as a file under the root, so this shows which source wins.
  server.addBody(QStringLiteral("/media/clip.mp4"), "memory wins");

  struct Case {
    const char* path;
    int status;
    const char* body;
    const char* contentType;
  };
  // The type is guessed from the suffix for in-memory bodies too, as /data.json shows; /blob has
  // no suffix and relies on the type it was given. /media exists under the root but is a folder,
  // so it gets the same 404 as a missing file.
  const Case cases[] = {
      {"/notes.txt", 200, "text", "text/plain; charset=utf-8"},
      {"/media/clip.mp4", 200, "memory wins", "video/mp4"},
      {"/data.json", 200, R"({"a":1})", "application/json"},
      {"/blob", 200, "xyz", "application/x-custom"},
      {"/missing.mp4", 404, "Not Found", "text/plain"},
      {"/media", 404, "Not Found", "text/plain"},
  };
  auto client = clientFor(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto result = client.Get(c.path);
    // A false result means that no complete answer arrived; reading through it would dereference
    // null, hence ASSERT and not EXPECT.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->body, c.body);
    EXPECT_EQ(result->get_header_value("Content-Type"), c.contentType);
    if (c.status == 200) {
      EXPECT_EQ(result->get_header_value("Accept-Ranges"), "bytes");
    }
  }

  // HEAD must announce the length that GET would send, 4 for "text", without sending the body.
  const auto head = client.Head("/notes.txt");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "4");
  EXPECT_TRUE(head->body.empty());
}

TEST_F(LoopbackHttpServerTest, NeverServesFilesOutsideTheRoot) {
  tempDir().writeFile(QStringLiteral("secret.txt"), "secret");
  tempDir().writeFile(QStringLiteral("root/public.txt"), "public");
  // The link lies inside the root but points outside it, so a check on the requested path alone
  // would let it through.
  ASSERT_TRUE(QFile::link(tempDir().filePath(QStringLiteral("secret.txt")),
                          tempDir().filePath(QStringLiteral("root/link.txt"))));
  server.setRootFolder(tempDir().filePath(QStringLiteral("root")));

  // Covers a plain "..", one with encoded dots (%2e), one with an encoded slash (%2f), and the
  // link. They go out raw so that no client can normalise or re-encode the target first.
  for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/link.txt"}) {
    SCOPED_TRACE(target);
    const QByteArray answer = rawExchange(server, "GET " + QByteArray(target) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 404") || answer.startsWith("HTTP/1.1 400")) << answer.toStdString();
    // A body sent with a length ends the answer, while a chunked one is followed by a line break,
    // so both forms are looked for. A target such as "/secret.txt" echoed in an error would not
    // match.
    EXPECT_FALSE(answer.contains("secret\r\n") || answer.endsWith("secret"));
  }
  // The counter-check: a file inside the root is served, so the refusals above do not come from a
  // wrong root folder.
  EXPECT_TRUE(rawExchange(server, "GET /public.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").endsWith("public"));
}

TEST_F(LoopbackHttpServerTest, AnswersSingleRanges) {
  tempDir().writeFile(QStringLiteral("digits.bin"), kDigits);
  server.setRootFolder(tempDir().path());
  server.addBody(QStringLiteral("/memory.bin"), kDigits);

  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  };
  // The body has 10 bytes, offsets 0 to 9. A suffix range counts from the end: -2 starts at 10 - 2
  // = 8, and -20 is cut to the whole body. An end past the body is cut to 9, but a start at 10 or
  // later selects nothing and gives 416, as does the empty suffix -0.
  const Case cases[] = {
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-2", 206, "89", "bytes 8-9/10"},
      {"bytes=-20", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=10-20", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      // Several ranges are not supported: the whole body, as HTTP allows.
      {"bytes=0-1,4-5", 200, "0123456789", ""},
  };
  auto client = clientFor(server);
  // Files and in-memory bodies must follow the same range rules, so the whole table runs against
  // both.
  for (const char* path : {"/digits.bin", "/memory.bin"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + " " + c.range);
      const auto result = client.Get(path, {{"Range", c.range}});
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, c.status);
      EXPECT_EQ(result->body, c.body);
      // get_header_value gives an empty string for an absent header, so the empty entry in the
      // last case means that no Content-Range was sent.
      EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange);
      EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(std::string(c.body).size()));
    }
  }
}

// The HTTP library writes a Content-Range of its own when it sees one range; a client that meets
// two (curl, yt-dlp) may take either or refuse the answer. Read raw, each answer carries one.
TEST_F(LoopbackHttpServerTest, ARangeAnswerCarriesOneContentRangeHeader) {
  tempDir().writeFile(QStringLiteral("digits.bin"), kDigits);
  server.setRootFolder(tempDir().path());
  server.addBody(QStringLiteral("/memory.bin"), kDigits);
  struct Case {
    const char* range;
    const char* statusLine;
    const char* contentRange;
  };
  const Case cases[] = {
      {"bytes=0-3", "HTTP/1.1 206", "bytes 0-3/10"},
      {"bytes=7-", "HTTP/1.1 206", "bytes 7-9/10"},
      {"bytes=-2", "HTTP/1.1 206", "bytes 8-9/10"},
      {"bytes=10-", "HTTP/1.1 416", "bytes */10"},
  };
  for (const char* path : {"/digits.bin", "/memory.bin"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + " " + c.range);
      const QByteArray answer = rawExchange(server, QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " +
                                                        c.range + "\r\nConnection: close\r\n\r\n");
      // The blank line ends the head. Without one indexOf gives -1, and the assertion prints what
      // did arrive.
      const qsizetype end = answer.indexOf("\r\n\r\n");
      ASSERT_GT(end, 0) << answer.toStdString();
      const QList<QByteArray> lines = answer.left(end).split('\n');
      EXPECT_TRUE(lines.first().startsWith(c.statusLine)) << lines.first().toStdString();
      QList<QByteArray> ranges;
      for (const QByteArray& line : lines) {
        // The prefix "content-range:" is 14 characters long, so mid(14) is the value; trimmed()
        // also removes the carriage return that splitting at the line feed leaves behind.
        if (line.toLower().startsWith("content-range:")) ranges.append(line.mid(14).trimmed());
      }
      // Comparing whole lists catches a missing header, a second one and a wrong value alike.
      EXPECT_EQ(ranges, QList<QByteArray>{QByteArray(c.contentRange)});
    }
  }
}

TEST_F(LoopbackHttpServerTest, ChosenStatusIsSentWithTheWholeBody) {
  server.addBody(QStringLiteral("/busy"), "try later");
  // Changes only the status and keeps the body added before. /gone never gets a body, so its
  // answer is empty, not the "Not Found" text of an unknown path.
  server.setStatus(QStringLiteral("/busy"), 503);
  server.setStatus(QStringLiteral("/gone"), 410);
  server.setBehavior(QStringLiteral("/created"), HttpBehavior{.body = "made", .status = 201});

  auto client = clientFor(server);
  // If the range were honoured, the body would be "try" with a Content-Range header.
  const auto busy = client.Get("/busy", {{"Range", "bytes=0-2"}});
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->body, "try later");
  EXPECT_FALSE(busy->has_header("Content-Range"));

  const auto gone = client.Get("/gone");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 410);
  EXPECT_TRUE(gone->body.empty());

  // Behaviours are chosen by path, not by method, so a POST gets the configured answer too.
  const auto created = client.Post("/created", "payload", "text/plain");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(created->body, "made");
}

TEST_F(LoopbackHttpServerTest, RedirectsToAnotherPath) {
  server.addBody(QStringLiteral("/target"), "arrived");
  server.setRedirect(QStringLiteral("/external"), QStringLiteral("http://127.0.0.1:1/elsewhere"), 302);
  for (const int status : {301, 302, 307}) {
    SCOPED_TRACE(status);
    const QString from = QStringLiteral("/from-%1").arg(status);
    server.setRedirect(from, QStringLiteral("/target"), status);

    auto client = clientFor(server);
    // The client does not follow redirects unless told to, so this sees the redirect itself. The
    // path given as location comes back as a full URL of this server.
    const auto direct = client.Get(from.toStdString());
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->status, status);
    EXPECT_EQ(direct->get_header_value("Location"), server.url(QStringLiteral("/target")).toStdString());

    client.set_follow_location(true);
    const auto followed = client.Get(from.toStdString());
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "arrived");
  }
  const auto external = clientFor(server).Get("/external");
  ASSERT_TRUE(external);
  EXPECT_EQ(external->get_header_value("Location"), "http://127.0.0.1:1/elsewhere");
  // One followed request for each of the three statuses; the direct requests and the external
  // redirect never reach /target.
  EXPECT_EQ(server.requestCount(QStringLiteral("/target")), 3);
}

TEST_F(LoopbackHttpServerTest, CookiesRoundTrip) {
  server.addBody(QStringLiteral("/login"), "ok");
  server.addSetCookie(QStringLiteral("/login"), "session=abc123; Path=/; HttpOnly");
  server.addSetCookie(QStringLiteral("/login"), "theme=dark; Path=/");
  server.addBody(QStringLiteral("/video"), "v");

  auto client = clientFor(server);
  const auto login = client.Get("/login");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->get_header_value_count("Set-Cookie"), 2u);
  std::vector<std::string> setCookies = {login->get_header_value("Set-Cookie", 0),
                                         login->get_header_value("Set-Cookie", 1)};
  // Sorted because the test does not depend on the order in which the two cookies arrive.
  std::sort(setCookies.begin(), setCookies.end());
  EXPECT_EQ(setCookies[0], "session=abc123; Path=/; HttpOnly");
  EXPECT_EQ(setCookies[1], "theme=dark; Path=/");

  ASSERT_TRUE(client.Get("/video"));
  ASSERT_TRUE(client.Get("/video", {{"Cookie", "session=abc123; theme=dark"}}));
  // Two requests went to /video, but only the second carried a cookie. The client keeps no cookies
  // of its own, so those set by /login are not sent back unless the test adds them.
  EXPECT_EQ(server.receivedCookies(QStringLiteral("/video")), QList<QByteArray>{"session=abc123; theme=dark"});
  EXPECT_TRUE(server.receivedCookies(QStringLiteral("/login")).isEmpty());
}

TEST_F(LoopbackHttpServerTest, SendsCustomHeaders) {
  server.setBehavior(QStringLiteral("/download"),
                     HttpBehavior{.body = "data",
                                  .contentType = "audio/ogg",
                                  .contentDisposition = R"(attachment; filename="Song name.ogg")",
                                  .headers = {{"X-Trace", "42"}, {"Cache-Control", "no-store"}}});
  const auto result = clientFor(server).Get("/download");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get_header_value("Content-Type"), "audio/ogg");
  EXPECT_EQ(result->get_header_value("Content-Disposition"), R"(attachment; filename="Song name.ogg")");
  EXPECT_EQ(result->get_header_value("X-Trace"), "42");
  EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
  // The configured type must not be joined by a second, guessed or default one.
  EXPECT_EQ(result->get_header_value_count("Content-Type"), 1u);
}

TEST_F(LoopbackHttpServerTest, LogsEveryRequest) {
  server.addBody(QStringLiteral("/api/items"), "[]");
  auto client = clientFor(server);
  ASSERT_TRUE(client.Get("/api/items?page=2&q=a%20b", {{"User-Agent", "tester/1"}, {"X-Token", "t"}}));
  ASSERT_TRUE(client.Post("/api/items", R"({"name":"x"})", "application/json"));
  // Has no behaviour and gets a 404, yet it must be logged, with %20 decoded in the path.
  ASSERT_TRUE(client.Get("/nowhere%20here"));

  const QList<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, QStringLiteral("/api/items"));
  EXPECT_EQ(requests[0].target, "/api/items?page=2&q=a%20b");
  EXPECT_EQ(requests[0].header("user-agent"), "tester/1");
  EXPECT_EQ(requests[0].header("X-TOKEN"), "t");
  // The client did not send REMOTE_ADDR, so it must not show up among the logged headers.
  EXPECT_FALSE(requests[0].hasHeader("REMOTE_ADDR"));
  EXPECT_FALSE(requests[0].hasHeader("Cookie"));
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, R"({"name":"x"})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[2].path, QStringLiteral("/nowhere here"));
  EXPECT_EQ(server.requestCount(QStringLiteral("/api/items")), 2);
  EXPECT_EQ(server.requestsFor(QStringLiteral("/api/items")).size(), 2);

  server.clearRequests();
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(LoopbackHttpServerTest, LogIsSafeUnderConcurrentClients) {
  server.addBody(QStringLiteral("/x"), "x");
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> answered = 0;
  for (int t = 0; t < kThreads; ++t) {
    // Captures by reference, which holds because the threads are joined before the locals go out
    // of scope. Each thread uses its own client and also reads the log while others add to it.
    // Failures are counted and judged after the join: 8 threads with 25 requests make 200.
    threads.emplace_back([&] {
      auto client = clientFor(server);
      client.set_keep_alive(true);
      for (int i = 0; i < kEach; ++i) {
        if (const auto result = client.Get("/x"); result && result->status == 200) ++answered;
        (void)server.requests();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, kThreads * kEach);
  EXPECT_EQ(server.requestCount(QStringLiteral("/x")), kThreads * kEach);
}

TEST_F(LoopbackHttpServerTest, QueuedBehaviorsAnswerOnceEachInOrder) {
  server.addBody(QStringLiteral("/flaky"), "fine");
  // A one-shot replaces the lasting behaviour as a whole and is not merged with it: the first
  // answer is 503 with an empty body, not "fine". Once both are used up, the third and fourth
  // requests get the lasting body.
  server.queueBehavior(QStringLiteral("/flaky"), HttpBehavior{.status = 503});
  server.queueBehavior(QStringLiteral("/flaky"), HttpBehavior{.body = "almost", .status = 429});

  auto client = clientFor(server);
  std::vector<int> statuses;
  std::vector<std::string> bodies;
  for (int i = 0; i < 4; ++i) {
    const auto result = client.Get("/flaky");
    ASSERT_TRUE(result);
    statuses.push_back(result->status);
    bodies.push_back(result->body);
  }
  EXPECT_EQ(statuses, (std::vector<int>{503, 429, 200, 200}));
  EXPECT_EQ(bodies, (std::vector<std::string>{"", "almost", "fine", "fine"}));
}

TEST_F(LoopbackHttpServerTest, DelayHoldsTheAnswerBack) {
  server.addBody(QStringLiteral("/slow"), "late");
  server.setDelay(QStringLiteral("/slow"), 300ms);
  const auto started = std::chrono::steady_clock::now();
  const auto result = clientFor(server).Get("/slow");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->body, "late");
  // Only a lower bound is checked, since connecting and scheduling can add any amount of time on a
  // busy machine.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST_F(LoopbackHttpServerTest, StallSendsAPrefixThenDropsTheConnectionAfterItsTimeout) {
  server.addBody(QStringLiteral("/stall"), kDigits);
  server.setStall(QStringLiteral("/stall"), 4, 200ms);
  server.queueBehavior(QStringLiteral("/ranged"), HttpBehavior{.body = kDigits, .stall = HttpStall{2, 200ms}});

  auto client = clientFor(server);
  std::string received;
  const auto result = client.Get("/stall", [&](const char* data, size_t length) {
    received.append(data, length);
    return true;
  });
  // The connection drops after 4 of 10 bytes, so the client reports an error even though the
  // receiver has been given the prefix.
  EXPECT_FALSE(result);
  EXPECT_EQ(received, "0123");

  // The stall counts bytes of the answer, which for a range is the slice.
  received.clear();
  // The range selects "56789" and the stall lets 2 bytes of it through, which leaves "56".
  const auto ranged = client.Get("/ranged", {{"Range", "bytes=5-"}}, [&](const char* data, size_t length) {
    received.append(data, length);
    return true;
  });
  EXPECT_FALSE(ranged);
  EXPECT_EQ(received, "56");
}

TEST_F(LoopbackHttpServerTest, StopDoesNotWaitForAStalledAnswer) {
  server.addBody(QStringLiteral("/stall"), QByteArray(100000, 'a'));
  server.setStall(QStringLiteral("/stall"), 1000, 10min);

  std::atomic<size_t> received = 0;
  std::atomic<bool> failed = false;
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", server.port());
    // As long as the stall itself, so that the client does not give up first and the end of the
    // request comes from stop().
    client.set_read_timeout(10min);
    const auto result = client.Get("/stall", [&](const char*, size_t length) {
      received += length;
      return true;
    });
    failed = !result;
  });
  // Once all 1000 bytes before the stall have arrived, the request is known to be under way;
  // stopping earlier could hit a connection that has sent nothing yet.
  ASSERT_TRUE(waitFor([&] { return received == 1000; }));

  const auto started = std::chrono::steady_clock::now();
  server.stop();
  const auto stopping = std::chrono::steady_clock::now() - started;
  // Must come before the check of `failed`, which the reader sets only after its request has
  // ended.
  reader.join();
  EXPECT_TRUE(failed);
  EXPECT_FALSE(server.isRunning());
  // Far below the stall's own timeout: stop woke it.
  EXPECT_LT(stopping, 60s);
}

TEST_F(LoopbackHttpServerTest, StopClosesIdleKeepAliveConnections) {
  server.addBody(QStringLiteral("/x"), "x");
  server.setDelay(QStringLiteral("/delayed"), 10min);
  QTcpSocket idle;
  idle.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(server.port()));
  ASSERT_TRUE(idle.waitForConnected(5000));
  idle.write("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  // Waiting for the answer leaves this connection open with no request on it. The request does not
  // ask for a close, so HTTP/1.1 keeps it alive.
  ASSERT_TRUE(idle.waitForReadyRead(5000));
  QTcpSocket delayed;
  delayed.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(server.port()));
  ASSERT_TRUE(delayed.waitForConnected(5000));
  delayed.write("GET /delayed HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(delayed.waitForBytesWritten(5000));
  // A request is logged before its delay begins, so a count of 1 shows that the server has taken
  // it while the ten-minute answer is still pending.
  ASSERT_TRUE(waitFor([&] { return server.requestCount(QStringLiteral("/delayed")) == 1; }));

  const auto started = std::chrono::steady_clock::now();
  server.stop();
  // The library itself would keep the idle connection for its five-second keep-alive time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  // A repeated call must return and leave the server stopped; the destructor of the fixture's
  // server also runs after this.
  server.stop();
  EXPECT_FALSE(server.isRunning());
}

}  // namespace
}  // namespace app::testing
