// The instance socket with real sockets: a later copy's hand-off, stale sockets, and peers that
// must be dropped without holding up anyone else.

#include "app/host/single_instance.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>
#include <QtCore/QFuture>
#include <QtCore/QtEndian>
#include <QtNetwork/QLocalSocket>

#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace app::host {
namespace {

using namespace std::chrono_literals;

// Builds a message as the socket carries it: a 4-byte big-endian length, then the payload. The
// length is a separate argument so that a case can announce a size that its payload doesn't have.
QByteArray framed(const QByteArray& payload, quint32 length) {
  QByteArray message(4, '\0');
  qToBigEndian(length, message.data());
  return message + payload;
}

// Runs the server on the test's own event loop and gathers what it reports in received_. Clients
// therefore have to run on another thread, in another process or as non-blocking sockets, with the
// loop turning meanwhile.
class SingleInstanceTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    folder_ = tempDir().filePath(QStringLiteral("instance"));
    // The folder has to exist before a test listens, because the socket file is created inside it.
    ASSERT_TRUE(ensurePrivateFolder(folder_.toStdString()));
    socketPath_ = folder_ + QStringLiteral("/instance.sock");
    QObject::connect(&server_, &SingleInstanceServer::handOffReceived,
                     [this](const HandOff& handOff) { received_.append(handOff); });
  }

  // A later copy's blocking hand-off, run beside the event loop the server needs.
  bool handOffFromAnotherThread(const HandOff& handOff) {
    // handOffToRunningCopy blocks until it has its result. On this thread it would keep the server
    // from answering it. The path and the hand-off are captured by value, so the worker shares no
    // data with the fixture.
    QFuture<bool> done = QtConcurrent::run([path = socketPath_, handOff] { return handOffToRunningCopy(path, handOff); });
    EXPECT_TRUE(testing::runUntil([&] { return done.isFinished(); }, 30s));
    return done.result();
  }

  // Sends raw bytes and answers whether the server hung up on us within the wait.
  bool serverDrops(const QByteArray& bytes) {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    EXPECT_TRUE(socket.waitForConnected(5000));
    if (!bytes.isEmpty()) socket.write(bytes);
    socket.flush();
    // Both halves count: the connection must end, and no byte may have come back, since a reply
    // would mean the message was taken.
    return testing::runUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 10s) &&
           socket.readAll().isEmpty();
  }

  QString folder_;
  QString socketPath_;
  SingleInstanceServer server_;
  QList<HandOff> received_;
};

TEST_F(SingleInstanceTest, ALaterCopyHandsItsLinksOverToTheRunningOne) {
  // Without a listener the result is false at once, the same answer a first copy gets before it
  // starts to listen.
  EXPECT_FALSE(handOffFromAnotherThread({})) << "nobody listens yet";
  ASSERT_TRUE(server_.listen(socketPath_));
  // Holds two links, one download text and both flags, so comparing the whole value covers the
  // fields together; "é" checks that text outside ASCII survives the trip.
  const HandOff handOff{{QStringLiteral("tarnu://download?url=1"), QStringLiteral("tarnu://é")},
                        {QStringLiteral(" a b/c?d=1 ")}, true, true};
  EXPECT_TRUE(handOffFromAnotherThread(handOff));
  ASSERT_TRUE(testing::runUntil([&] { return !received_.isEmpty(); }, 10s));
  EXPECT_EQ(received_.first(), handOff);

  // The first server still listens on this path, so the second must fail and not replace the
  // socket file.
  SingleInstanceServer second;
  EXPECT_FALSE(second.listen(socketPath_)) << "a live copy keeps its socket";
}

TEST_F(SingleInstanceTest, ASocketNobodyAnswersOnIsReplaced) {
  // Binding creates the socket file, and closing the descriptor does not remove it. What stays is
  // a path that exists but refuses connections, as after a crash.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(socketPath_);
  // The zeroed address supplies the terminating zero, so the path has to be shorter than sun_path.
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  ASSERT_TRUE(QFile::exists(socketPath_));

  ASSERT_TRUE(server_.listen(socketPath_));
  EXPECT_TRUE(handOffFromAnotherThread({{QStringLiteral("tarnu://x")}, {}, true, false}));
  EXPECT_TRUE(testing::runUntil([&] { return received_.size() == 1; }, 10s));
}

TEST_F(SingleInstanceTest, BadPeersAreDroppedAndDoNotHoldUpAGoodOne) {
  ASSERT_TRUE(server_.listen(socketPath_));
  // A silent peer stays connected while the next one is served.
  QLocalSocket silent;
  silent.connectToServer(socketPath_);
  ASSERT_TRUE(silent.waitForConnected(5000));

  const QByteArray cases[] = {
      framed({}, static_cast<quint32>(kMaxHandOffBytes + 1)),
      framed("not json", 8),
      framed(R"({"uris":"tarnu://x"})", 20),
      framed(R"({"uris":[1]})", 12),
      framed(R"({"show":"yes"})", 14),
  };
  for (const QByteArray& bytes : cases) EXPECT_TRUE(serverDrops(bytes)) << bytes.toHex().constData();

  EXPECT_TRUE(handOffFromAnotherThread({{QStringLiteral("tarnu://good")}, {}, false, false}));
  // A count of one also shows that none of the bad messages was reported as a hand-off.
  ASSERT_TRUE(testing::runUntil([&] { return received_.size() == 1; }, 10s));
  EXPECT_EQ(received_.first().uris, QStringList{QStringLiteral("tarnu://good")});

  // This peer has sent nothing, not even a length, so the server must end the connection by its
  // own time limit, within the 10 s allowed here.
  EXPECT_TRUE(testing::runUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }, 10s))
      << "a peer that never finishes is hung up on";
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Looked up before the fork, because getpwnam may take locks that another thread could hold at
  // that moment.
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_TRUE(server_.listen(socketPath_));
  // Open the way on purpose: the peer check must hold even where the folder's mode does not.
  for (const QString& path : {tempDir().path(), folder_}) ASSERT_EQ(::chmod(QFile::encodeName(path), 0711), 0);
  // Connecting to a Unix socket needs write permission on its file, and search permission on the
  // folders above it, hence 0711 there.
  ASSERT_EQ(::chmod(QFile::encodeName(socketPath_), 0777), 0);

  // Encoded in the parent, as is the path below, so that the child has no memory to allocate.
  const std::optional<QByteArray> message = encodeHandOff({{QStringLiteral("tarnu://injected")}, {}, true, false});
  ASSERT_TRUE(message);
  const QByteArray path = QFile::encodeName(socketPath_);
  const pid_t child = ::fork();
  // The group is changed before the user, since a process that has given up root may no longer
  // change its group. The exit codes tell the failing step: 3 switching user, 4 connecting, 5
  // writing, 6 an answer received; 0 is the expected end.
  if (child == 0) {
    // Only system calls from here on: this is a copy of a threaded process.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    if (::write(fd, message->constData(), static_cast<size_t>(message->size())) != message->size()) ::_exit(5);
    char reply = 0;
    // The server hangs up (or resets) without acknowledging.
    ::_exit(::read(fd, &reply, 1) == 1 ? 6 : 0);
  }
  ASSERT_GT(child, 0);
  int status = -1;
  // WNOHANG keeps the event loop turning. A blocking wait would stop the server from hanging up,
  // and the child would stay in its read.
  ASSERT_TRUE(testing::runUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 30s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Gives a hand-off that was wrongly accepted time to be reported before the list is checked.
  testing::runFor(100ms);
  EXPECT_TRUE(received_.isEmpty());
}

TEST_F(SingleInstanceTest, OnlyAClosedFolderOfThisUserServes) {
  const QString open = tempDir().filePath(QStringLiteral("open"));
  ASSERT_TRUE(QDir().mkpath(open));
  // Others may read and enter a folder with mode 0755, so it is refused although this user owns
  // it.
  ASSERT_EQ(::chmod(QFile::encodeName(open), 0755), 0);
  EXPECT_FALSE(ensurePrivateFolder(open.toStdString()));

  const QString link = tempDir().filePath(QStringLiteral("link"));
  // The link leads to a folder that was accepted in SetUp, so the link itself is the reason for
  // the refusal.
  ASSERT_TRUE(QFile::link(folder_, link));
  EXPECT_FALSE(ensurePrivateFolder(link.toStdString()));

  if (::geteuid() == 0) {
    const QString foreign = tempDir().filePath(QStringLiteral("foreign"));
    // Created by the function itself, so its mode is right and the owner changed below is the one
    // thing wrong. Giving a folder away needs root.
    ASSERT_TRUE(ensurePrivateFolder(foreign.toStdString()));
    ASSERT_EQ(::chown(QFile::encodeName(foreign), 65534, 65534), 0);
    EXPECT_FALSE(ensurePrivateFolder(foreign.toStdString()));
  }

  struct stat info {};
  // Checks the folder from SetUp: the function must create it with exactly 0700.
  ASSERT_EQ(::stat(QFile::encodeName(folder_), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A copy that is ending may still hold its listener for a moment: a hand-off it hangs up on
// without its answer is not taken, so that the later start goes on and listens itself.
TEST_F(SingleInstanceTest, ACopyThatHangsUpWithoutItsAnswerDoesNotTakeTheLaunch) {
  struct Case {
    const char* name;
    bool accepts;
  };
  for (const Case& c : {Case{"it takes the connection and hangs up", true}, Case{"it ends with the connection waiting", false}}) {
    SCOPED_TRACE(c.name);
    // The earlier round leaves its socket file behind, and bind fails on a path that exists.
    QFile::remove(socketPath_);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath_);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // From here the kernel completes connections and queues them, so the client can connect and
    // send before accept is called.
    ASSERT_EQ(::listen(listener, 4), 0);
    QFuture<bool> done = QtConcurrent::run([path = socketPath_] { return handOffToRunningCopy(path, HandOff{}); });
    if (c.accepts) {
      // Blocks until the hand-off has connected. This thread plays the server with plain system
      // calls, so no event loop is needed.
      const int taken = ::accept(listener, nullptr, nullptr);
      ASSERT_GE(taken, 0);
      ::close(taken);
    } else {
      // The connection is queued, never taken; the listener goes with the ending process.
      ASSERT_TRUE(testing::runUntil([&] {
        // A listener is readable once a connection waits in its queue. Closing it before that
        // would test a refused connection instead.
        pollfd waiting{listener, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1;
      }, 10s));
    }
    ::close(listener);
    ASSERT_TRUE(testing::runUntil([&] { return done.isFinished(); }, 30s));
    // Connecting, and perhaps sending, succeeded in both rounds; what was missing is the answer,
    // and that decides the result.
    EXPECT_FALSE(done.result());
  }
  // A copy that answers still takes it.
  QFile::remove(socketPath_);
  // Listening again on the same path with a real server shows that the missing answer, not the
  // path, caused the false results above.
  ASSERT_TRUE(server_.listen(socketPath_));
  EXPECT_TRUE(handOffFromAnotherThread({{QStringLiteral("tarnu://x")}, {}, true, false}));
}

TEST(HandOffMessages, TooMuchToCarryIsRefusedBeforeItIsSent) {
  HandOff huge;
  // 20 links of 65,536 characters make 1,310,720 bytes before any JSON is added. The encoder must
  // give no message at all, not a shortened one.
  for (int index = 0; index < 20; ++index) huge.uris.append(QString(64 * 1024, QLatin1Char('x')));
  EXPECT_FALSE(encodeHandOff(huge));
}

}  // namespace
}  // namespace app::host
