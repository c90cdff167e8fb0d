// The companion browser's update notices through the real inbox folder, and the installer that
// answers "unsupported" on this desktop.

#include "features/browser/inbox/browser_update_inbox_handler.h"

#include "core/database/database_errors.h"
#include "core/links/uri.h"
#include "core/logging/app_log_output.h"
#include "core/logging/app_logger.h"
#include "features/browser/inbox/download_inbox_claim_store.h"
#include "features/browser/installer/companion_browser_installer.h"
#include "support/await_task.h"
#include "support/temp_dir.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using nlohmann::ordered_json;

// The same id has to appear in the file name, in the link's query and in the notice body. The
// "another id" case below shows that a body carrying a different id is refused.
constexpr char kNoticeId[] = "Update_000001";

// Builds a notice that passes every check, so a test that changes one key knows that key alone
// caused the refusal. With a different id it must also be written under that id, as the body is
// compared with the id from the link.
ordered_json notice(const char* id = kNoticeId) {
  return ordered_json{{"v", 3}, {"id", id}, {"kind", "browserUpdate"}, {"version", "2.4.1"}, {"releaseSequence", 17}};
}

// Every row starts from a fresh valid notice and changes one thing. The JSON library treats 3 and
// 3.0 as equal, so the "v 3.0" and "sequence 1.0" rows hold only if the validator looks at the
// number's type and not just at its value.
TEST(BrowserUpdateNotice, OnlyTheFiveKeysWithTheirRulesPass) {
  const QString id = QString::fromLatin1(kNoticeId);
  struct Case {
    const char* what;
    std::function<void(ordered_json&)> change;
    bool valid;
  };
  // The sequence runs from 1 to 2^53 - 1, the range in which a double still holds each integer
  // exactly: 9007199254740991 passes and 9007199254740992 does not. The ULL literals are stored as
  // unsigned and plain ones such as 17 as signed, so both integer kinds have to be accepted.
  const std::vector<Case> cases = {
      {"as written", [](ordered_json&) {}, true},
      {"pre-release", [](ordered_json& n) { n["version"] = "2.4.1-beta.2"; }, true},
      {"sequence 1", [](ordered_json& n) { n["releaseSequence"] = 1; }, true},
      {"sequence 2^53 - 1", [](ordered_json& n) { n["releaseSequence"] = 9007199254740991ULL; }, true},
      {"a sixth key", [](ordered_json& n) { n["url"] = "https://example.com"; }, false},
      {"a key missing", [](ordered_json& n) { n.erase("kind"); }, false},
      {"two numbers", [](ordered_json& n) { n["version"] = "2.4"; }, false},
      {"build part", [](ordered_json& n) { n["version"] = "2.4.1+build5"; }, false},
      {"version a number", [](ordered_json& n) { n["version"] = 241; }, false},
      {"sequence 0", [](ordered_json& n) { n["releaseSequence"] = 0; }, false},
      {"sequence 2^53", [](ordered_json& n) { n["releaseSequence"] = 9007199254740992ULL; }, false},
      {"sequence 1.0", [](ordered_json& n) { n["releaseSequence"] = 1.0; }, false},
      {"sequence negative", [](ordered_json& n) { n["releaseSequence"] = -4; }, false},
      {"v 3.0", [](ordered_json& n) { n["v"] = 3.0; }, false},
      {"v 2", [](ordered_json& n) { n["v"] = 2; }, false},
      {"another id", [](ordered_json& n) { n["id"] = "Update_000002"; }, false},
      {"another kind", [](ordered_json& n) { n["kind"] = "download"; }, false},
  };
  for (const Case& c : cases) {
    ordered_json value = notice();
    c.change(value);
    EXPECT_EQ(BrowserUpdateInboxHandler::isValidNotice(value, id), c.valid) << c.what;
  }
  // A value that is no object must give false and not throw, since the handler passes on whatever
  // the file happened to parse to.
  EXPECT_FALSE(BrowserUpdateInboxHandler::isValidNotice(ordered_json::array(), id));
}

// Runs the handler on a real folder with counting callbacks in place of the browser window and the
// installer. Member order matters: the logger refers to the output and the handler holds a pointer
// to the logger, so they are declared in that order and destroyed in reverse.
class BrowserUpdateInboxTest : public app::testing::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    inbox = tempDir().filePath(QStringLiteral("inbox"));
    ASSERT_TRUE(QDir().mkpath(inbox));
    BrowserUpdateInboxHandler::Dependencies dependencies;
    dependencies.inboxDirectories = {inbox};
    dependencies.showBrowser = [this] { ++shown; };
    // The counter goes up before the throw, so it counts attempts, failed ones included. The
    // exception is raised inside the coroutine and therefore reaches the handler when it awaits
    // the task. The body uses its capture through the closure, so the closure must outlive each
    // task it starts.
    dependencies.refreshInstaller = [this]() -> QCoro::Task<void> {
      ++refreshed;
      if (refreshFails) throw database::StateError(QStringLiteral("browser_refresh_broke"));
      co_return;
    };
    dependencies.scheme = QStringLiteral("tarnu");
    dependencies.logger = &logger;
    handler = std::make_unique<BrowserUpdateInboxHandler>(std::move(dependencies));
  }
  // The text is written as given, which lets a test store bytes that are not JSON. The folder name
  // must match the one SetUp hands to the handler.
  void writeNotice(const char* id, const QByteArray& text) const {
    tempDir().writeFile(QStringLiteral("inbox/%1.json").arg(QString::fromLatin1(id)), text);
  }
  // Goes through a parsed link as a real call would, and returns only when the handler's task has
  // ended, so a test can check counters and files right after it.
  void send(const QString& id) {
    app::testing::awaitTask(handler->handle(*core::Uri::parse(QStringLiteral("tarnu://browser-update?id=") + id)));
  }
  // Waits for the log output to be ready before asking for its file. With no file, or one that
  // cannot be opened, the result is an empty string and the text checks fail instead of crashing.
  QString logged() {
    output.waitForInitialisation();
    const auto file = output.currentLogFile();
    if (!file) return {};
    QFile log(*file);
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
  }
  // Hidden entries are listed too, so a leftover temporary file with a leading dot would also make
  // an "is empty" check fail.
  QStringList inboxFiles() const { return QDir(inbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

  QString inbox;
  int shown = 0;
  int refreshed = 0;
  bool refreshFails = false;
  // This initialiser runs when the fixture is constructed, before SetUp. The log folder is
  // therefore given as a function that looks up the temporary directory only when it is called.
  core::AppLogOutput output{{QStringLiteral("tarnu"), [this] { return tempDir().filePath(QStringLiteral("logs")); },
                             [] { return QDateTime::currentDateTime(); }}};
  core::AppLogger logger{output};
  std::unique_ptr<BrowserUpdateInboxHandler> handler;
};

TEST_F(BrowserUpdateInboxTest, AValidNoticeShowsTheBrowserOnceAndLeavesNoFile) {
  writeNotice(kNoticeId, QByteArray::fromStdString(notice().dump()));
  send(QString::fromLatin1(kNoticeId));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(refreshed, 1);
  EXPECT_TRUE(inboxFiles().isEmpty()) << inboxFiles().join(u' ').toStdString();  // no acknowledgement either
  // The same id again in this run does nothing, even with a new file.
  writeNotice(kNoticeId, QByteArray::fromStdString(notice().dump()));
  // The repeated id is stopped before any claim is made: the new file keeps its .json name and is
  // neither renamed nor deleted, and the browser is not shown again.
  send(QString::fromLatin1(kNoticeId));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(inboxFiles(), QStringList{QString::fromLatin1(kNoticeId) + QStringLiteral(".json")});
}

TEST_F(BrowserUpdateInboxTest, RefusedNoticesAreLoggedOnceAndTheirClaimsGo) {
  // An invalid id: one warning, nothing touched.
  send(QStringLiteral("short"));
  // No file: the id is forgotten, so the notice written later is handled.
  send(QStringLiteral("Update_000002"));
  // A sixth key: refused, the claim is completed.
  ordered_json extra = notice("Update_000003");
  extra["url"] = "https://example.com";
  writeNotice("Update_000003", QByteArray::fromStdString(extra.dump()));
  send(QStringLiteral("Update_000003"));
  // Not JSON at all.
  writeNotice("Update_000004", "{not json");
  send(QStringLiteral("Update_000004"));
  // Both malformed notices were claimed and then removed, so a bad file cannot stay behind and be
  // tried again by a later run.
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(inboxFiles().isEmpty()) << inboxFiles().join(u' ').toStdString();

  // This id was already sent once without a file. It works now because a missing file does not use
  // the id up, unlike a notice that was handled.
  writeNotice("Update_000002", QByteArray::fromStdString(notice("Update_000002").dump()));
  send(QStringLiteral("Update_000002"));
  EXPECT_EQ(shown, 1);

  // A refresh that fails is logged; the claim still goes.
  refreshFails = true;
  writeNotice("Update_000005", QByteArray::fromStdString(notice("Update_000005").dump()));
  send(QStringLiteral("Update_000005"));
  // The count rises from 1 to 2 although the refresh threw, so showing the browser does not depend
  // on the refresh succeeding.
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(inboxFiles().isEmpty());

  const QString text = logged();
  // Exactly one match is expected in each of these two lines. Update_000002 was sent twice, but
  // the second time its file was there, so the "missing" warning must not be repeated.
  EXPECT_EQ(text.count(QStringLiteral("tarnu://browser-update invalid id")), 1) << text.toStdString();
  EXPECT_EQ(text.count(QStringLiteral("tarnu://browser-update inbox file missing for Update_000002")), 1);
  EXPECT_TRUE(text.contains(QStringLiteral("tarnu://browser-update request failed for Update_000003")));
  EXPECT_TRUE(text.contains(QStringLiteral("browser_update_request_invalid")));
  EXPECT_TRUE(text.contains(QStringLiteral("tarnu://browser-update request failed for Update_000004")));
  EXPECT_TRUE(text.contains(QStringLiteral("tarnu://browser-update request failed for Update_000005")));
  EXPECT_TRUE(text.contains(QStringLiteral("browser_refresh_broke")));
}

// The error an opening ends with: the state error's message, or "<name>: <message>" of an
// argument error; "" when it succeeded.
QCoro::Task<std::string> failureOf(QCoro::Task<void> opening) {
  // The await has to stand inside the try, because a task's exception is rethrown there. Any other
  // exception type passes through and fails the calling test.
  try {
    co_await std::move(opening);
  } catch (const database::StateError& error) {
    co_return error.message().toStdString();
  } catch (const database::ArgumentError& error) {
    co_return (error.name() + QStringLiteral(": ") + error.message()).toStdString();
  }
  co_return std::string();
}

TEST(CompanionBrowserInstaller, OnThisDesktopEveryAnswerIsUnsupportedAndOpeningFindsNothing) {
  // Shared between the direct calls and the controller below, so the last check can see on this
  // object what the controller did to it.
  auto installer = std::make_shared<TarnuBrowserInstaller>();
  const TarnuBrowserInstallState inspected = app::testing::awaitTask(installer->inspect());
  EXPECT_EQ(inspected.phase, TarnuBrowserInstallPhase::unsupported);
  EXPECT_EQ(inspected.downloadedBytes, 0);
  EXPECT_EQ(inspected.totalBytes, 0);
  EXPECT_EQ(inspected.percentage(), 0);
  const std::vector<TarnuBrowserInstallState> installing = app::testing::awaitTask(installer->install());
  ASSERT_EQ(installing.size(), 1u);
  EXPECT_EQ(installing.front(), inspected);
  // A state that could not come from this desktop's installer is handed in, and it must come back
  // unchanged: the update check returns what it was given and does not put "unsupported" in its
  // place.
  TarnuBrowserInstallState given;
  given.phase = TarnuBrowserInstallPhase::ready;
  EXPECT_EQ(app::testing::awaitTask(installer->checkForUpdate(given)), given);

  // The controller starts checking at once and settles on unsupported.
  TarnuBrowserInstallController controller(installer);
  // The controller's first check finishes asynchronously, so the event loop is run for up to five
  // seconds. The check after it reports the actual phase if the time ran out.
  app::testing::runUntil([&] { return controller.state().phase == TarnuBrowserInstallPhase::unsupported; }, std::chrono::seconds(5));
  EXPECT_EQ(controller.state().phase, TarnuBrowserInstallPhase::unsupported);
  EXPECT_FALSE(app::testing::awaitTask(controller.openIfInstalled(QStringLiteral("https://example.com/watch"))));
  EXPECT_FALSE(app::testing::awaitTask(controller.openIfInstalled(std::nullopt)));

  // The link is checked before the installation is looked for.
  struct Case {
    std::optional<QString> url;
    std::string error;
  };
  // A blank link gets past the URL check and fails only on the missing installation, just like a
  // good one. The other three rows fail on the link itself, which shows which check comes first.
  for (const Case& c : {Case{QStringLiteral("https://example.com/a"), "browser_not_installed"},
                        Case{QStringLiteral("  "), "browser_not_installed"},
                        Case{QStringLiteral("file:///etc/passwd"), "url: Expected an HTTP(S) URL"},
                        Case{QStringLiteral("javascript:alert(1)"), "url: Expected an HTTP(S) URL"},
                        Case{QStringLiteral("https:///nohost"), "url: Expected an HTTP(S) URL"}}) {
    EXPECT_EQ(app::testing::awaitTask(failureOf(installer->open(c.url))), c.error);
  }
  // The result of openIfInstalled is dropped here to fit the helper's Task<void>. The controller
  // comes in as a parameter and not as a capture, because the coroutine frame keeps parameters
  // while captures live in the temporary lambda. A bad link throws, whereas a valid one above
  // simply returned false.
  EXPECT_EQ(app::testing::awaitTask(failureOf(
                [](TarnuBrowserInstallController& owner) -> QCoro::Task<void> {
                  co_await owner.openIfInstalled(QStringLiteral("ftp://example.com"));
                }(controller))),
            "url: Expected an HTTP(S) URL");
  // Disposing the controller also cancels the installer it was given, which is visible here
  // through the shared pointer.
  controller.dispose();
  EXPECT_TRUE(installer->isCancelled());
}

}  // namespace
}  // namespace app::browser
