#include "core/desktop/notification_service.h"

#include "core/desktop/host_channel.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QtCore/QMutex>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusVirtualObject>

#include <gtest/gtest.h>

#include <map>

namespace app::desktop {
namespace {

using namespace std::chrono_literals;
using testing::awaitTask;
using testing::runUntil;

// A notification server and a file manager of the test's own, on a bus connection of their own.
class StandInDesktop final : public QDBusVirtualObject {
 public:
  // The parts of a Notify call that the tests check, kept as received. The actions are a flat list
  // of alternating key and label.
  struct Notice {
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
  };

  // The connection has a name of its own, which keeps it apart from the shared session bus
  // connection. With replacesInPlace off, each notice gets a new id even when the caller names one
  // to replace.
  explicit StandInDesktop(QStringList capabilities, bool replacesInPlace = true)
      : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("standInDesktop"))),
        capabilities_(std::move(capabilities)),
        replacesInPlace_(replacesInPlace) {
    // The objects are registered before the service names, so a client that sees a name can
    // already reach the object behind it. The chain stops at the first failure, for example when
    // another process owns a name, and registered() then reports false.
    registered_ = connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
                  connection_.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), this) &&
                  connection_.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
                  connection_.registerService(QStringLiteral("org.freedesktop.FileManager1"));
  }
  ~StandInDesktop() override { QDBusConnection::disconnectFromBus(QStringLiteral("standInDesktop")); }
  Q_DISABLE_COPY_MOVE(StandInDesktop)

  bool registered() const { return registered_; }
  const std::map<uint, Notice>& shown() const { return shown_; }
  const QStringList& openedFolders() const { return openedFolders_; }
  int notifyCalls() const { return notifyCalls_; }
  // A hung server still counts and accepts Notify calls but sends no answer, so the caller has to
  // end the wait by its own limit. The other methods keep answering.
  void setHung(bool hung) { hung_ = hung; }
  // While held, each notice is shown at once but its answer (the id) waits for releaseReplies.
  void holdReplies() {
    const QMutexLocker lock(&heldMutex_);
    holding_ = true;
  }
  // Lets a test wait until a known number of Notify calls has arrived and is still unanswered.
  int heldReplies() const {
    const QMutexLocker lock(&heldMutex_);
    return static_cast<int>(held_.size());
  }
  // Sends the held answers in the order the calls came in. Later Notify calls are answered at once
  // again.
  void releaseReplies() {
    const QMutexLocker lock(&heldMutex_);
    holding_ = false;
    for (const QDBusMessage& reply : held_) connection_.send(reply);
    held_.clear();
  }

  // Does not check that the id is shown, so a test can also click a notice that this server never
  // had.
  void emitAction(uint id, const QString& key) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("ActionInvoked"));
    signal << id << key;
    connection_.send(signal);
  }
  // Only sends the signal and leaves shown_ as it is, so a test can announce a closing late, or a
  // second time.
  void emitClosed(uint id) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                     QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("NotificationClosed"));
    signal << id << 2U;
    connection_.send(signal);
  }

  QString introspect(const QString&) const override { return {}; }
  // Returning true tells QtDBus that the message is dealt with, even if no answer was sent; the
  // hung case relies on that. Returning false leaves QtDBus to answer with an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    const QVariantList args = message.arguments();
    if (member == QLatin1String("GetCapabilities")) {
      connection.send(message.createReply(QVariant(capabilities_)));
    } else if (member == QLatin1String("Notify") && args.size() == 8) {
      // Counted before the hung check, so a test can tell a call that arrived without an answer
      // from one that was never sent.
      ++notifyCalls_;
      if (hung_) return true;
      const uint replaces = args.at(1).toUInt();
      // A number is used up even when the notice then keeps its old id: replacing notice 1 leaves
      // lastId_ at 2, so the next new notice gets 3. Counting starts at 1 because 0 in the request
      // means that nothing is to be replaced.
      uint id = ++lastId_;
      if (replaces != 0 && replacesInPlace_ && shown_.count(replaces)) id = replaces;
      // The hints are a nested D-Bus dictionary that arrives wrapped in a QDBusArgument, hence the
      // qdbus_cast; the other values convert directly.
      shown_[id] = Notice{args.at(3).toString(), args.at(4).toString(), args.at(5).toStringList(),
                          qdbus_cast<QVariantMap>(args.at(6))};
      // Taken only after the notice is recorded, so a test that has seen the answer, or counted it
      // in heldReplies, finds the notice in shown_.
      const QMutexLocker lock(&heldMutex_);
      if (holding_) {
        held_.append(message.createReply(QVariant(id)));
      } else {
        connection.send(message.createReply(QVariant(id)));
      }
    } else if (member == QLatin1String("CloseNotification") && args.size() == 1) {
      const uint id = args.at(0).toUInt();
      connection.send(message.createReply());
      // The answer goes out before the closing signal. Closing an id that is not shown is still
      // answered, but sends no signal.
      if (shown_.erase(id) > 0) emitClosed(id);
    } else if (member == QLatin1String("ShowFolders") && !args.isEmpty()) {
      openedFolders_ += args.at(0).toStringList();
      connection.send(message.createReply());
    } else {
      return false;
    }
    return true;
  }

 private:
  QDBusConnection connection_;
  QStringList capabilities_;
  bool replacesInPlace_ = true;
  bool registered_ = false;
  bool hung_ = false;
  uint lastId_ = 0;
  int notifyCalls_ = 0;
  std::map<uint, Notice> shown_;
  QStringList openedFolders_;
  // Guards holding_ and held_ together: an answer is either queued before releaseReplies empties
  // the list or sent directly, and cannot be left behind in between. Mutable because heldReplies
  // is const and locks it too.
  mutable QMutex heldMutex_;
  bool holding_ = false;
  QList<QDBusMessage> held_;
};

const QStringList kFullCapabilities = {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};

// Short waits keep the failure cases quick: callLimit bounds the call to a hung server, and
// permissionRetryStep the repeated tries when the host channel has no handler.
NotificationService::Options quickOptions() {
  NotificationService::Options options;
  options.callLimit = 500ms;
  options.permissionRetryStep = 1ms;
  return options;
}

TEST(NotificationServiceTest, AnIdentifiedNoticeIsReplacedInPlaceDismissedAndOpensItsFolder) {
  StandInDesktop desktop(kFullCapabilities);
  ASSERT_TRUE(desktop.registered());
  NotificationService service(quickOptions());
  awaitTask(service.initialize(nullptr));
  ASSERT_TRUE(service.initialized());
  QStringList clicks;
  service.setOnAnyNotificationClick([&clicks] { clicks << QStringLiteral("any"); });

  // A leading dash, a line break, a space and angle brackets: characters that a command line or
  // markup could misread. The path has to reach the file manager unchanged in meaning.
  const QString folder = QStringLiteral("/tmp/-rf\nme <b>");
  ASSERT_TRUE(awaitTask(service.showIdentified(QStringLiteral("download:1"), QStringLiteral("First\x01"),
                                               QStringLiteral("a <b>file</b> & more"), {}, folder, true)));
  const uint id = service.serverIdOf(QStringLiteral("download:1")).value_or(0);
  ASSERT_NE(id, 0U);
  const StandInDesktop::Notice first = desktop.shown().at(id);
  // The control character at the end of the title is gone. The body is escaped, as this server
  // announces body-markup and would otherwise take <b> for a tag.
  EXPECT_EQ(first.summary, QStringLiteral("First"));
  EXPECT_EQ(first.body, QStringLiteral("a &lt;b&gt;file&lt;/b&gt; &amp; more"));
  // The default action comes first with an empty label; the folder adds a button under key "0".
  EXPECT_EQ(first.actions, (QStringList{QStringLiteral("default"), QString(), QStringLiteral("0"), QStringLiteral("Open folder")}));
  EXPECT_EQ(first.hints.value(QStringLiteral("sound-name")), QStringLiteral("complete"));

  ASSERT_TRUE(awaitTask(service.showIdentified(QStringLiteral("download:1"), QStringLiteral("Second"), QStringLiteral("b"),
                                               [&clicks] { clicks << QStringLiteral("open"); })));
  EXPECT_EQ(service.serverIdOf(QStringLiteral("download:1")), id);
  ASSERT_EQ(desktop.shown().size(), 1U);
  EXPECT_EQ(desktop.shown().at(id).summary, QStringLiteral("Second"));
  EXPECT_EQ(desktop.shown().at(id).actions, (QStringList{QStringLiteral("default"), QString()}));
  // The second call asked for neither a folder nor a sound, and nothing of the first notice's
  // button or hint may carry over.
  EXPECT_FALSE(desktop.shown().at(id).hints.contains(QStringLiteral("sound-name")));

  desktop.emitAction(id, QStringLiteral("default"));
  ASSERT_TRUE(runUntil([&] { return clicks.size() == 2; }, 5s));
  // The general callback runs before the notice's own.
  EXPECT_EQ(clicks, (QStringList{QStringLiteral("any"), QStringLiteral("open")}));

  awaitTask(service.dismissIdentified(QStringLiteral("download:1")));
  EXPECT_TRUE(desktop.shown().empty());
  EXPECT_EQ(service.serverIdOf(QStringLiteral("download:1")), std::nullopt);

  // The folder travels as a URI, never as an argument of a program.
  ASSERT_TRUE(awaitTask(service.showIdentified(QStringLiteral("download:2"), QStringLiteral("t"), QStringLiteral("b"), {}, folder)));
  desktop.emitAction(*service.serverIdOf(QStringLiteral("download:2")), QStringLiteral("0"));
  ASSERT_TRUE(runUntil([&] { return !desktop.openedFolders().isEmpty(); }, 5s));
  EXPECT_EQ(desktop.openedFolders(), QStringList{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)});
  // The line above builds its expected value with QUrl too, so this one pins the result as literal
  // text: the dash stays and the line break becomes %0A.
  EXPECT_TRUE(desktop.openedFolders().front().startsWith(QStringLiteral("file:///tmp/-rf%0Ame")));
}

TEST(NotificationServiceTest, ALateCloseOfAReplacedNoticeLeavesItsSuccessor) {
  // This server gives every notice a new id, so the first one's close can come after the second.
  StandInDesktop desktop({QStringLiteral("body")}, false);
  ASSERT_TRUE(desktop.registered());
  NotificationService service(quickOptions());
  awaitTask(service.initialize(nullptr));
  ASSERT_TRUE(awaitTask(service.showIdentified(QStringLiteral("k"), QStringLiteral("one"), QStringLiteral("b"), {},
                                               QStringLiteral("/tmp"))));
  const uint first = *service.serverIdOf(QStringLiteral("k"));
  // Without the actions capability nothing is offered, the folder button included.
  EXPECT_TRUE(desktop.shown().at(first).actions.isEmpty());
  ASSERT_TRUE(awaitTask(service.showIdentified(QStringLiteral("k"), QStringLiteral("two"), QStringLiteral("b"))));
  const uint second = *service.serverIdOf(QStringLiteral("k"));
  EXPECT_NE(first, second);
  ASSERT_TRUE(runUntil([&] { return desktop.shown().size() == 1; }, 5s));
  desktop.emitClosed(first);
  // That nothing happens cannot be waited for as a condition, so the loop runs for a fixed time in
  // which a wrong reaction to the first id would show.
  testing::runFor(200ms);
  EXPECT_EQ(service.serverIdOf(QStringLiteral("k")), second);
  // The counterpart: closing the current id does clear the entry, which shows that these signals
  // reach the service at all.
  desktop.emitClosed(second);
  ASSERT_TRUE(runUntil([&] { return !service.serverIdOf(QStringLiteral("k")); }, 5s));
}

TEST(NotificationServiceTest, NoServerOrAHungOneEndsInFalse) {
  {
    NotificationService::Options nobody = quickOptions();
    // A name that nobody on the bus owns. initialize must still complete, showIdentified reports
    // false, and show, which has no result, simply ends.
    nobody.serverName = QStringLiteral("org.example.NoNotifications");
    NotificationService service(nobody);
    awaitTask(service.initialize(nullptr));
    EXPECT_FALSE(service.initialized());
    EXPECT_FALSE(awaitTask(service.showIdentified(QStringLiteral("k"), QStringLiteral("t"), QStringLiteral("b"))));
    awaitTask(service.show(QStringLiteral("t"), QStringLiteral("b")));
  }
  StandInDesktop desktop(kFullCapabilities);
  NotificationService service(quickOptions());
  awaitTask(service.initialize(nullptr));
  desktop.setHung(true);
  // The 500 ms limit from quickOptions ends the call long before the 5 s that the test allows.
  EXPECT_FALSE(awaitTask(service.showIdentified(QStringLiteral("k"), QStringLiteral("t"), QStringLiteral("b")), 5s));
  EXPECT_EQ(service.serverIdOf(QStringLiteral("k")), std::nullopt);
  // Exactly one call: the request did reach the server, and it was not repeated after the timeout.
  EXPECT_EQ(desktop.notifyCalls(), 1);
}

TEST(NotificationServiceTest, UpdateReadyActionsAndNumberedActions) {
  StandInDesktop desktop(kFullCapabilities);
  NotificationService service(quickOptions());
  awaitTask(service.initialize(nullptr));
  int anyClicks = 0;
  service.setOnAnyNotificationClick([&anyClicks] { ++anyClicks; });

  int opened = 0;
  int restarts = 0;
  ASSERT_TRUE(awaitTask(service.showUpdateReady([&opened] { ++opened; },
                                                [&restarts]() -> QCoro::Task<void> {
                                                  ++restarts;
                                                  throw std::runtime_error("restart refused");
                                                  // Not reached, but its presence makes the lambda a
                                                  // coroutine. The exception is therefore stored in
                                                  // the returned task instead of being thrown straight
                                                  // at whoever calls the lambda.
                                                  co_return;
                                                })));
  const uint id = *service.serverIdOf(QLatin1String(NotificationService::kUpdateReadyIdentifier));
  // Skips the key and label of the default action, leaving the two buttons.
  EXPECT_EQ(desktop.shown().at(id).actions.mid(2),
            (QStringList{QStringLiteral("0"), QStringLiteral("Restart Tarnu"), QStringLiteral("1"), QStringLiteral("Later")}));
  desktop.emitAction(id, QStringLiteral("default"));
  desktop.emitAction(id, QStringLiteral("0"));
  ASSERT_TRUE(runUntil([&] { return opened == 1 && restarts == 1; }, 5s));
  // Clicks on the update notice go to its own callbacks only and do not count for the general one.
  EXPECT_EQ(anyClicks, 0);
  desktop.emitAction(id, QStringLiteral("1"));
  ASSERT_TRUE(runUntil([&] { return desktop.shown().empty(); }, 5s));

  std::vector<int> pressed;
  ASSERT_TRUE(awaitTask(service.showWithActions(QStringLiteral("incident"), QStringLiteral("t"), QStringLiteral("b"),
                                                {QStringLiteral("Open"), QStringLiteral("Ignore")},
                                                [&pressed](int index) { pressed.push_back(index); })));
  const uint incident = *service.serverIdOf(QStringLiteral("incident"));
  // The button is pressed first and the default action second. Signals from one connection arrive
  // in order, so once the general callback has run, the button press has been handled as well. A
  // button passes its index and leaves the general callback alone; the default click does the
  // reverse.
  desktop.emitAction(incident, QStringLiteral("1"));
  desktop.emitAction(incident, QStringLiteral("default"));
  ASSERT_TRUE(runUntil([&] { return anyClicks == 1; }, 5s));
  EXPECT_EQ(pressed, std::vector<int>{1});
}

TEST(NotificationServiceTest, AClickThatComesBeforeTheServersAnswerWaitsForTheAnswer) {
  StandInDesktop desktop(kFullCapabilities);
  ASSERT_TRUE(desktop.registered());
  NotificationService::Options options = quickOptions();
  // The answers are held back on purpose, and the wait below may take up to 30 s, so the usual 500
  // ms would end the calls too early.
  options.callLimit = 60s;
  NotificationService service(options);
  awaitTask(service.initialize(nullptr));
  ASSERT_TRUE(service.initialized());
  QStringList clicks;
  service.setOnAnyNotificationClick([&clicks] { clicks << QStringLiteral("any"); });

  // The server shows both notices, and the user clicks them (and one the server never showed)
  // before the service has heard either id.
  desktop.holdReplies();
  // A QCoro task starts running when it is created, so both requests go out without being awaited
  // here. The plain notice gets id 1, the identified one id 2.
  QCoro::Task<void> plain = service.show(QStringLiteral("plain"), QStringLiteral("a"), [&clicks] { clicks << QStringLiteral("plain"); });
  QCoro::Task<bool> identified = service.showWithActions(
      QStringLiteral("download:1"), QStringLiteral("identified"), QStringLiteral("b"), {QStringLiteral("Retry")},
      [&clicks](int index) { clicks << QStringLiteral("action %1").arg(index); });
  ASSERT_TRUE(runUntil([&] { return desktop.heldReplies() == 2; }, 30s));
  // The clicks come in the order 2, 1, 9, all before the service knows an id.
  desktop.emitAction(2, QStringLiteral("0"));
  desktop.emitAction(1, QStringLiteral("default"));
  desktop.emitAction(9, QStringLiteral("default"));
  desktop.releaseReplies();
  awaitTask(std::move(plain));
  ASSERT_TRUE(awaitTask(std::move(identified)));
  EXPECT_EQ(service.serverIdOf(QStringLiteral("download:1")), 2U);
  ASSERT_TRUE(runUntil([&] { return clicks.size() == 3; }, 30s));
  // The held clicks follow the order of the answers, not of the clicks: id 1 gives "any" and
  // "plain", then id 2 gives "action 0". The click on 9 matches no answer and leaves no trace.
  EXPECT_EQ(clicks, (QStringList{QStringLiteral("any"), QStringLiteral("plain"), QStringLiteral("action 0")}));

  // With no answer outstanding, a click on an unknown notice is dropped and held nowhere: a later
  // notice under that id does not get it.
  desktop.emitAction(3, QStringLiteral("default"));
  // Sent after the click on 3 to mark its end: when this one's two entries bring the list from 3
  // to 5, the earlier signal has been handled too.
  desktop.emitAction(1, QStringLiteral("default"));
  ASSERT_TRUE(runUntil([&] { return clicks.size() == 5; }, 30s));
  ASSERT_TRUE(awaitTask(service.showIdentified(QStringLiteral("download:2"), QStringLiteral("third"), QStringLiteral("c"),
                                               [&clicks] { clicks << QStringLiteral("third"); })));
  EXPECT_EQ(service.serverIdOf(QStringLiteral("download:2")), 3U);
  desktop.emitAction(3, QStringLiteral("default"));
  ASSERT_TRUE(runUntil([&] { return clicks.size() == 7; }, 30s));
  // After the first three entries come two for notice 1 and two for the real click on 3. A kept
  // early click would have added another "third".
  EXPECT_EQ(clicks.mid(3), (QStringList{QStringLiteral("any"), QStringLiteral("plain"), QStringLiteral("any"),
                                        QStringLiteral("third")}));
}

TEST(NotificationServiceTest, PermissionGoesThroughTheHostChannelWithItsFallbacks) {
  NotificationService absent(quickOptions());
  awaitTask(absent.initialize(nullptr));
  // Without a channel there is nobody to ask, so the check reports granted and a request succeeds.
  EXPECT_EQ(awaitTask(absent.checkPermission()), NotificationPermissionStatus::granted);
  EXPECT_TRUE(awaitTask(absent.requestPermission()));

  desktop::MethodChannel channel(QStringLiteral("com.tarnu.app/notification_permission"));
  NotificationService service(quickOptions());
  awaitTask(service.initialize(&channel));
  // No host handler even after five tries: granted, and a request is not.
  EXPECT_EQ(awaitTask(service.checkPermission()), NotificationPermissionStatus::granted);
  EXPECT_FALSE(awaitTask(service.requestPermission()));

  int calls = 0;
  QVariant answer;
  // The handler captures answer by reference, so assigning to it below changes the next reply
  // without installing a new handler.
  channel.setHostHandler([&](const QString& method, const QVariant&, const desktop::MethodResult& result) {
    ++calls;
    result(method == QLatin1String("requestPermission") ? desktop::MethodReply::success(answer)
                                                         : desktop::MethodReply::success(answer));
  });
  // The last pair is a word the service does not know; it must count as not determined rather than
  // as granted or denied.
  for (const auto& [reply, status] : std::vector<std::pair<QVariant, NotificationPermissionStatus>>{
           {QStringLiteral("granted"), NotificationPermissionStatus::granted},
           {QStringLiteral("denied"), NotificationPermissionStatus::denied},
           {QStringLiteral("not_determined"), NotificationPermissionStatus::notDetermined},
           {QStringLiteral("provisional"), NotificationPermissionStatus::notDetermined}}) {
    answer = reply;
    EXPECT_EQ(awaitTask(service.checkPermission()), status) << reply.toString().toStdString();
  }
  // An empty reply to a request counts as a refusal; only the true that follows grants it.
  answer = QVariant();
  EXPECT_FALSE(awaitTask(service.requestPermission()));
  answer = true;
  EXPECT_TRUE(awaitTask(service.requestPermission()));
  // Four checks and two requests, each asking the host once. The earlier tries ran before the
  // handler was set and are not counted.
  EXPECT_EQ(calls, 6);
}

// Debian's own notification server, on the test's bus and display.
TEST(NotificationServiceDunstTest, ReplacedAndDismissedOnARealServer) {
  if (QStandardPaths::findExecutable(QStringLiteral("dunst")).isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
    GTEST_SKIP() << "dunst or a display is missing";
  }
  QProcess dunst;
  // An empty configuration keeps the settings of the user running the test out of the result.
  dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), QStringLiteral("/dev/null")});
  ASSERT_TRUE(dunst.waitForStarted());
  // Starts a new process for each question. If it cannot run, the output is empty and matches no
  // expected count, so the surrounding runUntil asks again.
  const auto dunstctl = [](const QStringList& arguments) {
    QProcess control;
    control.start(QStringLiteral("dunstctl"), arguments);
    control.waitForFinished(5000);
    return QString::fromUtf8(control.readAllStandardOutput()).trimmed();
  };
  NotificationService service(quickOptions());
  // A started process does not yet own its name on the bus, so initialize is repeated until it
  // finds the server or 10 s have passed.
  ASSERT_TRUE(runUntil(
      [&] {
        awaitTask(service.initialize(nullptr));
        return service.initialized();
      },
      10s));
  EXPECT_TRUE(awaitTask(service.showIdentified(QStringLiteral("download:7"), QStringLiteral("One"), QStringLiteral("b"))));
  EXPECT_TRUE(awaitTask(service.showIdentified(QStringLiteral("download:7"), QStringLiteral("Two"), QStringLiteral("b"))));
  // One displayed notice after two calls under the same identifier shows that the real server
  // replaced the first.
  EXPECT_TRUE(runUntil([&] { return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}) == QLatin1String("1"); }, 5s));
  awaitTask(service.dismissIdentified(QStringLiteral("download:7")));
  EXPECT_TRUE(runUntil([&] { return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}) == QLatin1String("0"); }, 5s));
  const QString history = dunstctl({QStringLiteral("history")});
  EXPECT_TRUE(history.contains(QStringLiteral("Two"))) << history.toStdString();
  // The search includes the quotes, so it matches only a whole JSON string "One" and not the word
  // inside some longer text. The replaced notice must not appear as an entry of its own.
  EXPECT_FALSE(history.contains(QStringLiteral("\"One\""))) << history.toStdString();
  // A failed ASSERT above returns before this point; the QProcess destructor then kills the
  // server.
  dunst.terminate();
  dunst.waitForFinished(5000);
}

}  // namespace
}  // namespace app::desktop
