// The Support screen over the composed app and failures made for real: the real yt-dlp against a
// loopback site answering 403 and 404, a yt-dlp in front of it that meets a bot wall on one link,
// the retry of a fixed link through the download list's retry, and the prepared ticket reaching
// the loopback backend.

#include "features/home/handoffs/home_container_fixture.h"

#include "app/startup/startup_service.h"
#include "app/wiring/backend_startup_wiring.h"
#include "app/wiring/support_wiring.h"
#include "core/desktop/secure_credential_store.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/download_error_code.h"
#include "features/support/ui/create_ticket_dialog.h"
#include "features/support/ui/failure_entry_delegate.h"
#include "features/support/ui/support_screen.h"
#include "support/build_paths.h"
#include "support/loopback_backend.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "widgets/navigation/navigation_constants.h"

#include <QCoro/QCoroTask>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Runs the app of HomeContainerTest with two parts swapped: the download tool is looked for in
// tools_ first, and the backend is backend_. Both are handed over through adjustOverrides and
// extraPreferences, which have to be set before the base SetUp builds the container.
class SupportLoopbackTest : public HomeContainerTest {
 protected:
  void SetUp() override {
    const QString realYtDlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (realYtDlp.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    // This store lives in the process's memory and outlasts a single test. Emptied, it holds no
    // earlier registration, so the device registers anew and the count at the end of SetUp comes
    // to one.
    desktop::SecureCredentialStore::processMemory()->clear();
    // A yt-dlp that meets the site's bot wall on the links under /botwall/ and is the real one
    // for everything else.
    ASSERT_TRUE(tools_.isValid());
    QFile tool(tools_.filePath(QStringLiteral("yt-dlp")));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write(QStringLiteral(R"PY(#!/usr/bin/python3
import os, sys
if any('/botwall/' in a for a in sys.argv[1:]):
    sys.stderr.write("ERROR: [generic] clip: Sign in to confirm you\u2019re not a bot. Use --cookies-from-browser or --cookies\n")
    sys.exit(1)
os.execv('%1', ['%1'] + sys.argv[1:])
)PY").arg(realYtDlp).toUtf8());
    // Writes the buffered script to disk before anything tries to run it.
    tool.close();
    // Without the execute permission the script could not be started as a program.
    ASSERT_TRUE(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    core::BinaryManager::Options options;
    options.dataFolder = tempDir().filePath(QStringLiteral("data"));
    // The script's folder stands before /usr/bin, so yt-dlp is found there first, while the other
    // tools still come from the system.
    options.systemTools = core::SystemToolSearch{{tools_.path(), QStringLiteral("/usr/bin")}, false};
    options.pythonCandidates = {};
    binaries_ = std::make_shared<core::BinaryManager>(std::move(options));
    adjustOverrides = [tools = binaries_](core::AppContainer::Overrides& overrides) { overrides.binaryManager = tools; };
    backend_.setData(QStringLiteral("/incidents/feed"), ordered_json{{"incidents", ordered_json::array()}});
    // The trailing comma lets further keys follow in the preferences' JSON.
    extraPreferences += "\"backend_endpoint_root\": \"" + backend_.origin().toUtf8() + "\", ";
    HomeContainerTest::SetUp();
    // A fatal failure or a skip inside the base SetUp only leaves that function, so it has to be
    // looked at here before container_ is used.
    if (HasFatalFailure() || IsSkipped()) return;
    // Start-up's backend step: the device registers, so tickets can be sent.
    core::StartupService::Dependencies services;
    // Only the backend's step is filled in; the other start-up services keep their defaults, so
    // this start-up does little more than register.
    core::addBackendStartup(*container_, services);
    core::StartupService startup(std::move(services));
    settings::testing::finish(startup.initialize({}), 60s);
    ASSERT_EQ(backend_.requestCount(QStringLiteral("/devices/register")), 1);
  }

  void TearDown() override {
    // The screen in this window is built over the container, so the window goes first. After a
    // skipped set-up TearDown still runs, and reset() on an empty pointer does nothing.
    window_.reset();
    HomeContainerTest::TearDown();
  }

  // Makes the screen through the navigation destination that the app's wiring registers, not by
  // its constructor, so the wired callbacks are under test too. The window is its parent and owns
  // it.
  support::SupportScreen* openSupport() {
    window_ = std::make_unique<QWidget>();
    window_->resize(1100, 760);
    navigation::AppScaffoldDependencies dependencies;
    shell::addSupportDestination(*container_, dependencies);
    auto* screen = qobject_cast<support::SupportScreen*>(
        dependencies.destinations[navigation::AppDestination::support](navigation::AppDestination::support, window_.get()));
    // ASSERT cannot be used in a function that returns a value, hence an EXPECT followed by a
    // return.
    EXPECT_NE(screen, nullptr);
    if (!screen) return nullptr;
    // The window has no layout that would size the screen, so it is done by hand.
    screen->resize(window_->size());
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return screen;
  }

  // The row of the group whose latest download has `url`; -1 when none.
  static int rowOf(support::SupportScreen& screen, const QString& url) {
    for (int row = 0; row < screen.groups()->rowCount(); ++row)
      if (screen.groups()->groups().at(row).latestDownload().url == url) return row;
    return -1;
  }

  // The buttons are painted by the delegate and are no widgets, so the click goes to the list's
  // viewport, at the centre of the rectangle that geometryAt gives. Returns false when the row has
  // no such button.
  static bool clickButton(support::SupportScreen& screen, int row, support::FailureButton which) {
    // A row outside the viewport cannot be clicked. The events run before the geometry is read, so
    // that the rectangle belongs to the new scroll position.
    screen.failureList()->scrollTo(screen.groups()->index(row));
    QApplication::processEvents();
    const support::FailureEntryGeometry shape = screen.failureDelegate()->geometryAt(screen.groups()->index(row));
    for (const auto& [button, rect] : shape.buttons) {
      if (button != which) continue;
      QTest::mouseClick(screen.failureList()->viewport(), Qt::LeftButton, {}, rect.center());
      return true;
    }
    return false;
  }

  // Gives the count as the badge announces it, or an empty string when there is no badge or it is
  // hidden. isHidden() asks about the badge itself, whether or not its parents are shown.
  static QString badgeOf(support::SupportScreen& screen) {
    auto* shown = screen.findChild<QWidget*>(QStringLiteral("support-tab-badge"));
    return shown && !shown->isHidden() ? shown->accessibleName() : QString();
  }

  QTemporaryDir tools_;
  std::shared_ptr<core::BinaryManager> binaries_;
  app::testing::LoopbackBackend backend_;
  std::unique_ptr<QWidget> window_;
};

TEST_F(SupportLoopbackTest, RealFailuresShowInTheScreensWordsARetryAfterTheFixCompletesAndTheTicketReachesTheBackend) {
  const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
  ASSERT_TRUE(clips.ok()) << clips.error;
  app::testing::LoopbackHttpServer site(clips.folder);
  const QString clipPath = QLatin1Char('/') + clips.relativePath(clips.mp4);
  const QString forbidden = site.url(QStringLiteral("/members/clip.mp4"));
  site.setStatus(QStringLiteral("/members/clip.mp4"), 403);
  // The clip itself, missing for now.
  const QString missing = site.url(clipPath);
  site.setStatus(clipPath, 404);
  const QString walled = site.url(QStringLiteral("/botwall/clip.mp4"));

  bool finished = false;
  // The lambda captures nothing and takes all it needs as parameters, which are copied into the
  // coroutine's frame. Captures would belong to the lambda, a temporary that is gone after this
  // statement while the coroutine may still be running. The QPointer turns null if the screen goes
  // first.
  core::runDetached(
      [](QPointer<HomeScreen> home, QStringList links, bool* done) -> QCoro::Task<void> {
        if (home) co_await home->handleBatchDownload(std::move(links));
        *done = true;
      }(screen_, {forbidden, missing, walled}, &finished),
      QStringLiteral("[Home]"));
  // An open dialog would hold the batch up until someone answers it, so the wait ends there too;
  // the next line tells the two endings apart.
  ASSERT_TRUE(app::testing::runUntil([&] { return finished || !noDialogOpen(); }, 180s));
  ASSERT_TRUE(finished);
  QList<downloads::DownloadEntity> listed;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        // Three rows are not enough: a download that is still active has no final status yet.
        listed = rows();
        return listed.size() == 3 && !anyActiveIn(listed);
      },
      120s))
      << listed.size();
  for (const downloads::DownloadEntity& row : listed) EXPECT_EQ(downloads::name(row.status), QStringLiteral("failed")) << row.url.toStdString();

  support::SupportScreen* screen = openSupport();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(app::testing::runUntil([&] { return screen->groups()->rowCount() == 3; }, 10s)) << screen->groups()->rowCount();
  EXPECT_EQ(screen->tab(), support::SupportScreen::Tab::problems);
  EXPECT_EQ(badgeOf(*screen), QStringLiteral("3"));
  const QString pictures = QDir(app::testing::screenshotDirectory()).filePath(QStringLiteral("support"));
  QDir().mkpath(pictures);
  EXPECT_TRUE(screen->grab().save(QDir(pictures).filePath(QStringLiteral("support-problems-real-failures.png"))));

  // Each failure in the screen's words: its diagnosis's title and explanation, never the tool's
  // own error line.
  struct Expected {
    QString url;
    downloads::DownloadErrorCode code;
  };
  // Each code has to be worked out from what the tool printed: 403 becomes accessDenied, 404
  // videoNotFound, and the script's sign-in line botWall.
  for (const Expected& one : {Expected{forbidden, downloads::DownloadErrorCode::accessDenied}, Expected{missing, downloads::DownloadErrorCode::videoNotFound},
                              Expected{walled, downloads::DownloadErrorCode::botWall}}) {
    const int row = rowOf(*screen, one.url);
    ASSERT_GE(row, 0) << one.url.toStdString();
    const support::FailureEntry* entry = screen->groups()->entry(row);
    ASSERT_NE(entry, nullptr);
    const support::ErrorDiagnosis diagnosis = screen->groups()->diagnose(row);
    EXPECT_EQ(diagnosis.code, one.code) << one.url.toStdString() << " " << entry->subtitle.toStdString();
    EXPECT_FALSE(entry->headline.isEmpty());
    EXPECT_TRUE(entry->subtitle.contains(entry->headline)) << entry->subtitle.toStdString();
    // An entry that needs a sign-in has a text of its own in place of the explanation.
    EXPECT_TRUE(entry->body == diagnosis.explanation || entry->needsSignIn) << one.url.toStdString() << " " << entry->body.toStdString();
    for (const QString& shown : {entry->title, entry->subtitle, entry->headline, entry->body}) {
      EXPECT_FALSE(shown.contains(QStringLiteral("ERROR:"))) << shown.toStdString();
      EXPECT_FALSE(shown.contains(QStringLiteral("HTTP Error"))) << shown.toStdString();
    }
    EXPECT_TRUE(entry->buttons.contains(support::FailureButton::newTicket));
  }

  // The missing clip is served now: the retry of its group completes the download and its group
  // leaves the screen.
  site.setBehavior(clipPath, app::testing::HttpBehavior{});
  int row = rowOf(*screen, missing);
  ASSERT_TRUE(screen->groups()->entry(row)->buttons.contains(support::FailureButton::retry));
  ASSERT_TRUE(clickButton(*screen, row, support::FailureButton::retry));
  // Copied out of the list, since rows() is read again at each poll.
  std::optional<downloads::DownloadEntity> retried;
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        for (const downloads::DownloadEntity& each : rows())
          if (each.url == missing && downloads::name(each.status) == QLatin1String("completed")) retried = each;
        return retried.has_value();
      },
      180s));
  // A completed status alone does not prove that the clip arrived, so the file is looked at too,
  // and an empty one does not pass.
  const QFileInfo saved(QDir(retried->savePath).filePath(retried->filename));
  EXPECT_TRUE(saved.isFile() && saved.size() > 0) << saved.filePath().toStdString();
  ASSERT_TRUE(app::testing::runUntil([&] { return screen->groups()->rowCount() == 2; }, 20s)) << screen->groups()->rowCount();
  EXPECT_EQ(rowOf(*screen, missing), -1);
  EXPECT_EQ(badgeOf(*screen), QStringLiteral("2"));

  // "New ticket" on the bot wall's group: the dialog opens filled in and its ticket reaches the
  // backend with the subject, the diagnosis as message and the category "technical".
  backend_.script(QStringLiteral("/tickets"), app::testing::LoopbackBackend::success(
                                                  {{"id", "tk_1"}, {"device_id", "d"}, {"subject", "s"}, {"category", "technical"},
                                                   {"status", "open"}, {"messages", ordered_json::array()}}));
  // Rows move up when a group leaves, so the row is looked up again instead of being remembered.
  row = rowOf(*screen, walled);
  ASSERT_GE(row, 0);
  // Copied, because it is still compared after the dialog has opened and the ticket has been sent.
  const support::FailureEntry wall = *screen->groups()->entry(row);
  const support::ErrorDiagnosis wallDiagnosis = screen->groups()->diagnose(row);
  ASSERT_TRUE(clickButton(*screen, row, support::FailureButton::newTicket));
  support::CreateTicketDialog* dialog = nullptr;
  ASSERT_TRUE(app::testing::runUntil([&] {
    // Searched for at each poll, as the dialog appears under this window some time after the
    // click.
    dialog = window_->findChild<support::CreateTicketDialog*>();
    return dialog && dialog->isVisible();
  }, 10s));
  EXPECT_EQ(dialog->category(), QStringLiteral("technical"));
  EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("create-ticket-subject"))->text(), wall.ticketSubject);
  // Read before the submit, while the dialog is sure to be there.
  const QString message = dialog->findChild<QPlainTextEdit*>(QStringLiteral("create-ticket-message"))->toPlainText();
  EXPECT_TRUE(message.startsWith(wallDiagnosis.title + QLatin1Char('\n') + wallDiagnosis.explanation)) << message.toStdString();
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("create-ticket-submit")), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] {
    // Only a POST sends a ticket; any other request to this path does not count.
    for (const app::testing::RecordedRequest& request : backend_.requestsFor(QStringLiteral("/tickets")))
      if (request.method == "POST") return true;
    return false;
  }, 30s));
  QList<ordered_json> sent;
  for (const app::testing::RecordedRequest& request : backend_.requestsFor(QStringLiteral("/tickets")))
    if (request.method == "POST") sent.append(ordered_json::parse(request.body.toStdString()));
  // More than one would mean that a single click had sent the ticket twice.
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(QString::fromStdString(sent[0]["subject"].get<std::string>()), wall.ticketSubject);
  EXPECT_EQ(sent[0]["category"], "technical");
  EXPECT_EQ(QString::fromStdString(sent[0]["message"].get<std::string>()), message.trimmed());
  // Gives the dialog up to 10 seconds to close before TearDown deletes the window it belongs to.
  app::testing::runUntil([] { return QApplication::activeModalWidget() == nullptr; }, 10s);
}

}  // namespace
}  // namespace app::home
