/*
 * Records file manager calls arriving over D-Bus and then answers as the public `answer` field
 * says at that moment. A test may change that field between calls, and the recorded lists keep
 * growing across stop() and start().
 */
#include "support/fake_file_manager.h"

#include <QtDBus/QDBusMessage>

namespace app::testing {

namespace {
const QString kFakeFileManagerConnection = QStringLiteral("fake-file-manager");
const QString kFakeFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFakeFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
}  // namespace

FakeFileManager::FakeFileManager()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kFakeFileManagerConnection)) {}

FakeFileManager::~FakeFileManager() {
  stop();
  QDBusConnection::disconnectFromBus(kFakeFileManagerConnection);
}

bool FakeFileManager::start() {
  // Path first, name second: whoever waits for the name can call at once.
  return connection_.registerVirtualObject(kFakeFileManagerPath, this) &&
         connection_.registerService(kFakeFileManagerService);
}

void FakeFileManager::stop() {
  connection_.unregisterService(kFakeFileManagerService);
  connection_.unregisterObject(kFakeFileManagerPath);
}

bool FakeFileManager::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  const bool items = message.member() == QLatin1String("ShowItems");
  if (!items && message.member() != QLatin1String("ShowFolders")) {
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    return true;
  }
  // Recorded before the answer is chosen, so refused and unanswered calls count too. Only the
  // first argument, the URI list, is kept; a call without arguments adds an empty list, which
  // keeps one entry per call.
  const QList<QVariant> arguments = message.arguments();
  (items ? shownItems : shownFolders).append(arguments.isEmpty() ? QStringList() : arguments.front().toStringList());
  switch (answer) {
    case Answer::reply: connection.send(message.createReply()); break;
    case Answer::error:
      connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                               QStringLiteral("The file manager refused")));
      break;
    // Still reported as handled below, so QtDBus sends no error and the caller waits out its own
    // timeout.
    case Answer::silent: break;
  }
  return true;
}

}  // namespace app::testing
