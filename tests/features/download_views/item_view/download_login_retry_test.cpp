/*
 * Drives the sign-in-and-retry coordinator at three depths: alone with counting hooks, behind the
 * right panel over a real download queue, and through a whole source execution worked by keys from
 * another process. In each, a signIn hook takes the place of the dialog. A positive answer leads
 * to a cookie refresh and a retry; a key for the download or execution stays active meanwhile, so
 * a second press opens nothing, and is released at the end, also after a failure. The two panel
 * fixtures fetch the coordinator through the downloads notifier, and set its hooks before the
 * first press.
 */
#include "features/download_views/item_view/download_login_retry.h"

#include "app/wiring/right_panel_item_view_wiring.h"
#include "app/wiring/source_execution_home_wiring.h"
#include "core/config/brand_config.h"
#include "core/desktop/desktop_session.h"
#include "core/errors/app_exception.h"
#include "core/l10n/localization_layer.h"
#include "database/playlist_execution_sessions_table.h"
#include "features/download_views/item_view/right_panel_execution_item_view.h"
#include "features/download_views/item_view/right_panel_item_view.h"
#include "features/download_views/item_view/status_card.h"
#include "features/download_views/public/list/download_action_services.h"
#include "features/downloads/public/queue/cookie_lease_store.h"
#include "features/downloads/queue/ytdlp_queue_run_test_support.h"
#include "features/executions/public/data/playlist_execution_repository.h"
#include "features/executions/data/playlist_execution_store.h"
#include "features/executions/public/domain/source_execution_models.h"
#include "features/home/batch/home_source_executions.h"
#include "features/home/handoffs/home_container_fixture.h"
#include "features/home/road/playlist_executions.h"
#include "features/settings/public/presets/active_preset_controller.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/fake_tool.h"
#include "support/loopback_http_server.h"
#include "support/media_clips.h"
#include "widgets/navigation/right_panel.h"
#include "widgets/navigation/right_panel_notifier.h"
#include "widgets/controls/focus_rings.h"
#include "widgets/theme/app_theme.h"

#include <httplib.h>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

// A sign-in dialog that stays open for a while and answers as told.
struct StandInSignIn {
  int opened = 0;
  PlatformSignInOutcome answer = PlatformSignInOutcome::signedIn;
  // The dialog has to stay open for a moment: the tests press again, or destroy the view, while it
  // is still waiting.
  std::chrono::milliseconds open = 80ms;
  // Platform and page of each opening, in order, so that a test can see which site the coordinator
  // derived from the link.
  QList<QPair<core::VideoPlatform, QString>> pages;
  // Makes the hook throw after the wait in place of answering.
  bool fail = false;
};

class LoginRetryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Stands for the view that asked for the sign-in. A test destroys it to play a view that
    // closed meanwhile.
    context_ = std::make_unique<QWidget>();
    LoginRetryCoordinator::Hooks hooks;
    std::shared_ptr<StandInSignIn> dialog = dialog_;
    // Count and page are recorded before the first suspension, so they are up to date as soon as
    // the hook has been called. The answer is read after the wait. A coroutine lambda reaches its
    // captures through its closure, which therefore has to live until the task ends.
    hooks.signIn = [dialog](QWidget*, core::VideoPlatform platform, QString page) -> QCoro::Task<PlatformSignInOutcome> {
      ++dialog->opened;
      dialog->pages.append({platform, page});
      co_await QCoro::sleepFor(dialog->open);
      if (dialog->fail) throw core::NetworkException(QStringLiteral("The sign-in page did not load"));
      co_return dialog->answer;
    };
    hooks.invalidateCookies = [this](const QString& link) { invalidated_.append(link); };
    hooks.showError = [this](QWidget*, const QString& message) { errors_.append(message); };
    coordinator_.setHooks(std::move(hooks));
  }

  // Builds the action that the coordinator runs after a sign-in. The count goes up before the
  // throw, so a refused retry is counted as well.
  std::function<QCoro::Task<void>()> retry(bool fails = false) {
    return [this, fails]() -> QCoro::Task<void> {
      ++retries_;
      if (fails) throw core::DownloadException(QStringLiteral("The retry was refused"));
      co_return;
    };
  }

  // Not a coroutine itself: it hands back the coordinator's own task. Without a platform the
  // coordinator works it out from the link.
  QCoro::Task<void> run(QString key, QString link, std::optional<core::VideoPlatform> platform = std::nullopt,
                        bool retryFails = false) {
    return coordinator_.showSourceLoginAndRetry(context_.get(), retry(retryFails), std::move(key), std::move(link),
                                                platform);
  }

  std::shared_ptr<StandInSignIn> dialog_ = std::make_shared<StandInSignIn>();
  LoginRetryCoordinator coordinator_;
  std::unique_ptr<QWidget> context_;
  QStringList invalidated_;
  QStringList errors_;
  int retries_ = 0;
};

const QString kYouTube = QStringLiteral("https://www.youtube.com/watch?v=abc");

// Three presses over two keys: the two for 42 share one dialog and one retry, and 43 gets its own.
// That makes two dialogs, two retries and two cookie refreshes.
TEST_F(LoginRetryTest, TwoPressesOpenOneDialogAndRetryOnce) {
  // A QCoro task starts running when it is called, not when it is awaited. The first call has
  // therefore taken its key and is waiting in the dialog by the time the second one arrives.
  QCoro::Task<void> first = run(downloadLoginKey(42), kYouTube);
  QCoro::Task<void> second = run(downloadLoginKey(42), kYouTube);
  // Another download signs in beside it.
  QCoro::Task<void> other = run(downloadLoginKey(43), kYouTube);
  EXPECT_TRUE(coordinator_.activeKeys().contains(QStringLiteral("download:42")));
  // The second press is awaited ahead of the first, because its task must finish too although it
  // opened no dialog.
  testing::awaitTask(std::move(second));
  testing::awaitTask(std::move(first));
  testing::awaitTask(std::move(other));
  EXPECT_EQ(dialog_->opened, 2);
  EXPECT_EQ(retries_, 2);
  EXPECT_EQ(invalidated_, (QStringList{kYouTube, kYouTube}));
  EXPECT_TRUE(coordinator_.activeKeys().isEmpty());
  ASSERT_FALSE(dialog_->pages.isEmpty());
  EXPECT_EQ(dialog_->pages[0].first, core::VideoPlatform::youtube);
}

// Each case uses a key of its own while the counters add up over the whole test. The checks at the
// end therefore cover all three cases.
TEST_F(LoginRetryTest, EndsQuietlyWithoutASignInPageACancelOrTheView) {
  // A platform without a sign-in page: nothing at all.
  testing::awaitTask(run(downloadLoginKey(1), QStringLiteral("https://vimeo.com/12345")));
  EXPECT_EQ(dialog_->opened, 0);
  // Cancelled: no cookie refresh, no retry, no message.
  dialog_->answer = PlatformSignInOutcome::notSignedIn;
  testing::awaitTask(run(downloadLoginKey(2), kYouTube));
  EXPECT_EQ(dialog_->opened, 1);
  // Signed in after the view left: neither refresh nor retry.
  dialog_->answer = PlatformSignInOutcome::signedIn;
  QCoro::Task<void> late = run(downloadLoginKey(3), kYouTube);
  // The view goes while the dialog is still open, and the dialog then answers "signed in". The
  // coordinator comes back from its wait to a widget that no longer exists, and has to notice that
  // before it refreshes or retries.
  context_.reset();
  testing::awaitTask(std::move(late));
  EXPECT_EQ(retries_, 0);
  EXPECT_TRUE(invalidated_.isEmpty());
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_TRUE(coordinator_.activeKeys().isEmpty());
}

// Failures come from two places, the retry and the dialog. Either one must show a single message
// and give the key back; a key left active would turn later presses into nothing.
TEST_F(LoginRetryTest, FailuresAreShownAndReleaseTheKey) {
  testing::awaitTask(run(downloadLoginKey(5), kYouTube, std::nullopt, true));
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].contains(QStringLiteral("refused"))) << errors_[0].toStdString();
  EXPECT_FALSE(coordinator_.activeKeys().contains(downloadLoginKey(5)));
  // Pressed again at once, it runs again.
  testing::awaitTask(run(downloadLoginKey(5), kYouTube));
  EXPECT_EQ(dialog_->opened, 2);
  dialog_->fail = true;
  testing::awaitTask(run(executionLoginKey(QStringLiteral("exec-1")), kYouTube));
  // One message from the refused retry and one from the page that did not load; the good run in
  // between added none.
  EXPECT_EQ(errors_.size(), 2);
  EXPECT_TRUE(coordinator_.activeKeys().isEmpty());
}

// A source link of nothing but spaces counts as missing. The address is then used with its
// surrounding spaces cut off, as the refreshed link shows.
TEST_F(LoginRetryTest, ADownloadWithoutSourceLinkUsesItsUrl) {
  downloads::DownloadEntity d;
  d.id = 77;
  d.url = QStringLiteral("  https://www.instagram.com/p/xyz/  ");
  d.sourceUrl = QStringLiteral("   ");
  d.status = downloads::DownloadStatus::failed;
  testing::awaitTask(coordinator_.showDownloadLoginAndRetry(context_.get(), d, std::nullopt, {}));
  ASSERT_EQ(dialog_->pages.size(), 1);
  EXPECT_EQ(dialog_->pages[0].first, core::VideoPlatform::instagram);
  EXPECT_EQ(invalidated_, QStringList{QStringLiteral("https://www.instagram.com/p/xyz/")});
  // Without a dialog there is nothing to offer: the run answers "no sign-in page".
  LoginRetryCoordinator bare;
  EXPECT_FALSE(bare.signInAvailable());
  EXPECT_TRUE(coordinator_.signInAvailable());
}

// A site that answers 403 unless the request carries the cookie session=ok.
class SignedInOnlyServer {
public:
  // Binding happens here and listening in the thread, so the port is known and url() is right once
  // the constructor returns. A request that arrives before the thread listens waits in the
  // socket's backlog.
  explicit SignedInOnlyServer(QByteArray body) : body_(std::move(body)) {
    server_.Get("/private.mp4", [this](const httplib::Request& request, httplib::Response& response) {
      // A search within the header, so the cookie is found beside others too.
      if (request.get_header_value("Cookie").find("session=ok") == std::string::npos) {
        ++refused;
        response.status = 403;
        response.set_content("Forbidden", "text/plain");
        return;
      }
      ++served;
      response.set_content(body_.constData(), static_cast<size_t>(body_.size()), "video/mp4");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes the listening call return. Joining without it would wait for ever, and destroying
  // a thread that has not been joined ends the program.
  ~SignedInOnlyServer() {
    server_.stop();
    thread_.join();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/private.mp4").arg(port_); }

  // Atomic because the handler counts on the server's threads while the test reads on its own.
  std::atomic<int> refused{0};
  std::atomic<int> served{0};

private:
  QByteArray body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The browser's cookie jar: what the sign-in page left there is what the next download exports.
class BrowserJar final : public downloads::DownloadCookieTextSource {
public:
  explicit BrowserJar(QString path) : path_(std::move(path)) {}
  // The file is read anew on each call, so a cookie written by a later sign-in is seen by the next
  // lease. A jar that does not exist yet means no cookies, not an error.
  QCoro::Task<std::optional<QString>> netscapeForDownloadUrl(QString) override {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
    co_return QString::fromUtf8(file.readAll());
  }

private:
  QString path_;
};

// The failed body of a download the site refuses without sign-in, over the real queue: the
// stand-in sign-in page writes the session cookie into the browser's jar, and the retry runs
// Debian's yt-dlp with the cookie lease made from it.
class SignInRetryTest : public downloads::YtdlpQueueRunTest {
protected:
  void SetUp() override {
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    YtdlpQueueRunTest::SetUp();
    // A skip or a fatal failure in the base set-up leaves just that function, so it has to be
    // asked about before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    QFile clip(clips_->mp4);
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    site_ = std::make_unique<SignedInOnlyServer>(clip.readAll());
    // Only the path is fixed here. The file appears when the sign-in hook writes it, so downloads
    // before that have no cookie to send.
    jar_ = tempDir().filePath(QStringLiteral("browser-cookies.txt"));
    const QString leases = tempDir().filePath(QStringLiteral("leases"));
    // mkdir is given the mode directly, so the folder that will hold cookies is closed to other
    // users from the moment it exists.
    ASSERT_EQ(::mkdir(QFile::encodeName(leases).constData(), 0700), 0);
    leases_ = std::make_shared<downloads::CookieLeaseStore>(std::make_shared<BrowserJar>(jar_), leases);
  }

  // Taken down from the outside in: the view that shows the notifier's downloads, then the queue,
  // and last the site, so a download still running keeps its server until the queue is gone.
  void TearDown() override {
    view_.reset();
    YtdlpQueueRunTest::TearDown();
    site_.reset();
  }

  // Called after the test has put its row into the database. The plan builder must be part of the
  // dependencies before the notifier is created, and the hooks go to the coordinator that belongs
  // to that notifier, which is the one the panel's button reaches.
  void start() {
    downloads::DownloadsNotifier::Dependencies deps = notifierDependencies();
    downloads::RetryPlanBuilder::Sources sources;
    sources.settings = [this] { return settings_; };
    std::shared_ptr<downloads::CookieLeaseStore> leases = leases_;
    // This is the path by which a sign-in reaches the download: a retry asks for a fresh lease,
    // the lease is made from the jar, and the jar then holds what the hook has written. The lambda
    // shares ownership of the store.
    sources.freshCookiesFile = [leases](QString url, qint64 id) { return leases->freshLeaseFor(std::move(url), id); };
    deps.queue.planBuilder = std::make_shared<downloads::RetryPlanBuilder>(std::move(sources));
    notifier_ = downloads::DownloadsNotifier::create(std::move(deps));

    LoginRetryCoordinator::Hooks hooks;
    hooks.signIn = [this](QWidget*, core::VideoPlatform, QString) -> QCoro::Task<PlatformSignInOutcome> {
      ++dialogs_;
      // The pause keeps the key active long enough for a second press to arrive during the first.
      co_await QCoro::sleepFor(std::chrono::milliseconds(150));
      if (!signInSucceeds_) co_return PlatformSignInOutcome::notSignedIn;
      QFile jar(jar_);
      if (jar.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The Netscape format is one cookie per line with seven fields split by tabs: domain,
        // subdomain flag, path, secure flag, expiry, name and value. The secure flag has to be
        // FALSE because the site speaks plain HTTP, and the name and value form the session=ok
        // that the site looks for.
        jar.write("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t2147483647\tsession\tok\n");
      }
      co_return PlatformSignInOutcome::signedIn;
    };
    LoginRetryCoordinator::of(*notifier_).setHooks(std::move(hooks));

    DownloadActionServices services;
    services.downloads = notifier_;
    services.shell.rightPanel = &panel_;
    services_ = std::make_shared<const DownloadActionServices>(services.withDefaults());
  }

  void show(const downloads::DownloadEntity& record) {
    panel_.showDetail(record);
    RightPanelItemViewDependencies deps;
    deps.downloads = notifier_;
    deps.progress = registry_;
    deps.panel = &panel_;
    deps.actions = services_;
    deps.playerBody = [](const navigation::RightPanelState& state, QWidget* parent) {
      return new navigation::RightPanelStandInBody(state, parent);
    };
    view_ = std::make_unique<RightPanelItemView>(panel_.state(), std::move(deps), true);
    view_->resize(360, 640);
    view_->show();
  }

  // Returns a copy of the download as the notifier holds it at this moment, so it has to be called
  // again after each wait; empty when the id is not listed.
  std::optional<downloads::DownloadEntity> live(qint64 id) const {
    for (const downloads::DownloadEntity& d : notifier_->state().downloads)
      if (d.id == id) return d;
    return std::nullopt;
  }

  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<SignedInOnlyServer> site_;
  QString jar_;
  std::shared_ptr<downloads::CookieLeaseStore> leases_;
  navigation::RightPanelNotifier panel_;
  std::shared_ptr<const DownloadActionServices> services_;
  std::unique_ptr<RightPanelItemView> view_;
  int dialogs_ = 0;
  // Read when the dialog answers, so one test can cancel first and sign in later.
  bool signInSucceeds_ = false;
};

// Four stages on one row: the stored login failure, a plain retry that the site refuses, a
// cancelled sign-in, and a sign-in that brings the file. The counters carry over from stage to
// stage.
TEST_F(SignInRetryTest, TheFailedBodySignsInOnceAndTheRetryDownloadsWithTheNewCookie) {
  downloads::RetryDownloadPlan plan;
  plan.socketTimeout = 10;
  // No further attempts within a run, so a refusal soon ends in the failed state that the test
  // waits for.
  plan.maxRetries = 0;
  // The two addresses do different work. The row downloads from the loopback site, while its
  // source link names a platform that has a sign-in page. The stored error code for a required
  // login is what makes the failed card offer that action.
  const qint64 id = insertRow(downloads::DownloadStatus::failed, site_->url(), [&](downloads::NewDownloadRow& row) {
    row.filename = QStringLiteral("private.mp4");
    row.savePath = save_;
    row.sourceUrl = QStringLiteral("https://www.instagram.com/p/private/");
    row.executionPlanJson = plan.toJsonString();
    row.errorMessage = downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::loginRequired,
                                                           QStringLiteral("This content requires login"));
  });
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return live(id).has_value(); }, std::chrono::seconds(10)));
  show(*live(id));
  ASSERT_EQ(view_->route()->status, StatusBodyKind::failed);
  ASSERT_NE(view_->card()->button(QStringLiteral("signIn")), nullptr);

  // A plain retry is refused by the site: the failure stays.
  testing::awaitTask(notifier_->retries().retryDownload(id));
  // The row was already failed before this retry, so the status alone would be true at once. The
  // refusal count shows that the site was really asked.
  ASSERT_TRUE(pumpUntilTrue([&] { return site_->refused > 0 && live(id) && live(id)->status == downloads::DownloadStatus::failed; },
                            std::chrono::seconds(60)));
  // The site's refusal alone reads as access denied, not as a sign-in wall: the stored failure is
  // again the wall the site showed first.
  ASSERT_TRUE(testing::awaitTask(source_->failDownload(
                            downloads::DownloadErrorCodeX::toStoredMessage(downloads::DownloadErrorCode::loginRequired,
                                                                QStringLiteral("This content requires login")),
                            id))
                  .isSuccess());
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->card() && view_->card()->button(QStringLiteral("signIn")); },
                            std::chrono::seconds(10)));

  // Cancelled: nothing is retried.
  const int refusedBefore = site_->refused;
  QTest::mouseClick(view_->card()->button(QStringLiteral("signIn")), Qt::LeftButton);
  // No active key is also the state before the press, so the wait asks for the opened dialog as
  // well.
  ASSERT_TRUE(pumpUntilTrue([&] { return LoginRetryCoordinator::of(*notifier_).activeKeys().isEmpty() && dialogs_ == 1; },
                            std::chrono::seconds(10)));
  // A retry that was wrongly started needs time to reach the site; the pause gives it that chance
  // before the counts are compared.
  testing::runFor(std::chrono::milliseconds(300));
  // Compared with the count from before the press, because one run may send several requests.
  EXPECT_EQ(site_->refused, refusedBefore);
  EXPECT_EQ(live(id)->status, downloads::DownloadStatus::failed);

  // Signed in: two quick presses open one sign-in page, and the retry brings the file.
  signInSucceeds_ = true;
  StatusActionButton* signIn = view_->card()->button(QStringLiteral("signIn"));
  QTest::mouseClick(signIn, Qt::LeftButton);
  // The first press may have changed the card, so the button is looked up again and the earlier
  // pointer is not used a second time.
  if (view_->card() && view_->card()->button(QStringLiteral("signIn")))
    QTest::mouseClick(view_->card()->button(QStringLiteral("signIn")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return live(id) && live(id)->status == downloads::DownloadStatus::completed; },
                            std::chrono::seconds(90)))
      << (live(id) ? live(id)->errorMessage.value_or(QString()).toStdString() : std::string("gone"));
  // One dialog from the cancelled stage and one for the two quick presses.
  EXPECT_EQ(dialogs_, 2);
  EXPECT_GE(site_->served, 1);
  // No new refusal means that the retry carried the cookie from its first request on.
  EXPECT_EQ(site_->refused, refusedBefore);
  EXPECT_TRUE(QFileInfo::exists(QDir(save_).filePath(QStringLiteral("private.mp4"))));
}

}  // namespace
}  // namespace app::download_views

// A one-item source execution in the container's right panel, as the shell builds the panel's
// bodies, over a real database file, the home screen's executions and a yt-dlp that stands in for
// a site wanting its users signed in: it refuses the post's link with the site's login message
// until someone signed in, then hands the link on to Debian's yt-dlp as a loopback clip. The panel
// shows the execution's pending card, then its failed card with the sign-in action; signing in
// (a stand-in dialog that "signs in" the stand-in site) retries the failed item, and the panel
// moves on to the download's own view once the execution's download exists. Driven by another X
// client's keys; the pictures are left for a person to look at.

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

const QString kPost = QStringLiteral("https://www.reddit.com/r/clips/comments/abc123/a_short_clip/");

// Waits for xdotool to exit. A tool that cannot start or that crashes gives a negative result and
// so counts as false.
bool flowXdotool(const QStringList& arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

class RightPanelExecutionFlowTest : public home::HomeContainerTest {
 protected:
  // The order matters: the clip is served and the tools are written first, because the base set-up
  // builds the container from the overrides given here. Missing programs or a missing display skip
  // the test; a broken clip or folder fails it.
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
      GTEST_SKIP() << "xdotool or a display is missing";
    }
    const QString real = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    if (real.isEmpty()) GTEST_SKIP() << "yt-dlp is not installed";
    const app::testing::MediaClips& clips = app::testing::MediaClips::shared();
    ASSERT_TRUE(clips.ok()) << clips.error;
    QFile clip(clips.mp4);
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    server_.addBody(QStringLiteral("/media/a_short_clip.mp4"), clip.readAll(), "video/mp4");
    ASSERT_TRUE(tools_.isValid());
    // The file's existence is the whole state of the site: present means signed out, and removing
    // it signs in. It stays empty, as the script just tests whether it is there.
    refusal_ = tools_.filePath(QStringLiteral("signed-out"));
    QFile marker(refusal_);
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    writeSiteTool(real);
    // The site's tools are found first, before the system's.
    adjustOverrides = [this](core::AppContainer::Overrides& overrides) {
      core::BinaryManager::Options options;
      options.dataFolder = tools_.filePath(QStringLiteral("data"));
      options.systemTools.folders = {tools_.path(), QStringLiteral("/usr/bin")};
      options.systemTools.usePath = false;
      overrides.binaryManager = std::make_shared<core::BinaryManager>(std::move(options));
    };
    HomeContainerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Activating the window from outside, as the test does later, needs a window manager on the
    // display.
    ASSERT_TRUE(desktop_session::ensureWindowManager());

    LoginRetryCoordinator::Hooks hooks;
    hooks.signIn = [this](QWidget*, core::VideoPlatform platform, QString page) -> QCoro::Task<PlatformSignInOutcome> {
      asked_.append({platform, page});
      // This is the sign-in itself: the next run of the site's tool finds no marker and lets the
      // post through.
      QFile::remove(refusal_);
      co_return PlatformSignInOutcome::signedIn;
    };
    hooks.invalidateCookies = [this](const QString& link) { refreshed_ << link; };
    LoginRetryCoordinator::of(downloads()).setHooks(std::move(hooks));

    // The app's look, with its focus rings.
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::BrandConfig::current().brand()), false);
    window_ = std::make_unique<QWidget>();
    window_->setWindowTitle(QStringLiteral("Right panel"));
    window_->resize(1240, 760);
    // The window is the host's parent and deletes it, so host_ must not be used after window_ is
    // reset.
    host_ = new navigation::RightPanelHost(&container_->shell().rightPanel(), {}, window_.get());
    downloads::installRightPanelItemView(*container_, *host_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  void TearDown() override {
    // The window holds the panel built over the container, so it goes before the container does.
    window_.reset();
    HomeContainerTest::TearDown();
  }

  // The site's yt-dlp: the post's link (in whatever form the app writes it) is refused while nobody
  // is signed in, else it becomes the loopback clip for Debian's yt-dlp; everything else goes
  // through unchanged. The site's gallery-dl knows no posts, so nothing leaves the machine.
  void writeSiteTool(const QString& real) {
    // The marker is tested on each run, so a sign-in takes effect without writing the tool again.
    // Arguments are collected in an array and passed on quoted, which keeps those with spaces
    // whole, and exec puts the real tool in the shell's place, so its exit code reaches the app
    // unchanged. Each call is first logged for itemFailures.
    const QByteArray script =
        "#!/bin/bash\n"
        "printf '%s\\n' \"$*\" >> " +
        app::testing::shellQuote(tools_.filePath(QStringLiteral("calls.log")).toUtf8()) +
        "\n"
        "args=()\n"
        "for a in \"$@\"; do\n"
        "  if [[ \"$a\" == *reddit.com/r/clips/comments/abc123* ]]; then\n"
        "    if [[ -e " +
        app::testing::shellQuote(refusal_.toUtf8()) +
        " ]]; then\n"
        "      echo 'ERROR: [Reddit] abc123: Login required: sign in to view this post' >&2\n"
        "      exit 1\n"
        "    fi\n"
        "    a=" +
        app::testing::shellQuote(server_.url(QStringLiteral("/media/a_short_clip.mp4")).toUtf8()) +
        "\n"
        "  fi\n"
        "  args+=(\"$a\")\n"
        "done\n"
        "exec " +
        app::testing::shellQuote(real.toUtf8()) + " \"${args[@]}\"\n";
    writeTool(QStringLiteral("yt-dlp"), script);
    // Answering --version makes it look like an installed tool; any other call fails as an
    // unsupported link.
    writeTool(QStringLiteral("gallery-dl"),
              "#!/bin/bash\n"
              "if [[ \"$1\" == --version ]]; then echo 1.25.0; exit 0; fi\n"
              "echo 'ERROR: Unsupported URL' >&2\n"
              "exit 1\n");
  }

  void writeTool(const QString& name, const QByteArray& script) {
    QFile tool(tools_.filePath(name));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write(script);
    // Closed before it can be run, because Linux refuses to execute a file that is still open for
    // writing. A new file is not executable either, hence the permissions below.
    tool.close();
    ASSERT_TRUE(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  }

  // The post as one accepted source execution, run by the home screen's executions.
  QString acceptPost() {
    executions::SourceExecutionAcceptance acceptance;
    acceptance.executionId = QStringLiteral("0f5e2a4c-1b3d-4e6f-8a9b-0c1d2e3f4a5b");
    acceptance.submissionId = QStringLiteral("submission-post");
    acceptance.sourceKind = executions::SourceKind::singleMedia;
    acceptance.sourcePlatform = core::VideoPlatform::reddit;
    acceptance.sourceUrl = kPost;
    acceptance.canonicalSourceUrl = kPost;
    acceptance.title = QStringLiteral("A short clip");
    // The execution carries the active preset as JSON, as it stands at the moment of acceptance.
    const settings::FormatPresetExtended preset =
        container_->settings().activePreset().controller().state().currentConfig;
    acceptance.defaultPresetJson = QString::fromStdString(preset.toJson().dump());
    executions::SourceExecutionAcceptedItem item;
    item.platform = core::VideoPlatform::reddit;
    item.mediaId = QStringLiteral("abc123");
    item.rawUrl = kPost;
    item.canonicalUrl = kPost;
    item.title = QStringLiteral("A short clip");
    acceptance.items = {item};
    // A guarded pointer: it turns null if the screen is destroyed, where a plain one would dangle.
    auto holder = std::make_shared<QPointer<QWidget>>(screen_.data());
    home::HomeSourceExecutions accepting(home::homeSourceExecutionDependencies(*container_, holder));
    const auto accepted = app::testing::awaitTask(accepting.acceptDurableSourceExecution(acceptance));
    // An EXPECT, because the method returns a value and an ASSERT would not compile here. The id
    // is returned either way, and the test's read of the session row then fails.
    EXPECT_TRUE(accepted.isSuccess()) << accepted.toString().toStdString();
    return acceptance.executionId;
  }

  // What the home screen hands the panel with the execution.
  navigation::RightPanelExecutionActions actionsFor(const QString& id) {
    // The actions can outlive the screen, so each holds a guarded pointer and does nothing once
    // the executions are gone.
    QPointer<home::PlaylistExecutions> runs = screen_->playlistExecutions();
    navigation::RightPanelExecutionActions actions;
    actions.retry = [runs, id]() -> QCoro::Task<void> {
      if (runs) co_await runs->retryPlaylistExecutionForCurrentState(id);
    };
    actions.cancel = [runs, id]() -> QCoro::Task<void> {
      if (runs) co_await runs->cancelPlaylistExecution(id);
    };
    actions.remove = [runs, id]() -> QCoro::Task<void> {
      if (runs) co_await runs->removePlaylistExecution(id, false);
    };
    actions.retryFailed = [this, runs, id]() -> QCoro::Task<void> {
      // Counted here alone, because a sign-in has to retry the failed items and not the whole
      // execution. The count goes up even if the executions are gone.
      ++failedRetries_;
      if (runs) co_await runs->retryPlaylistExecutionFailedItems(id);
    };
    return actions;
  }

  // What the execution, its items, the downloads and the site's tool went through, for a failure's
  // message.
  QString itemFailures() {
    // COALESCE turns a missing error into an empty text. A query that fails is left out of the
    // result, since this text merely explains a failure already found.
    const auto rows = app::testing::awaitTask(container_->database().customSelect(
        QStringLiteral("SELECT state, COALESCE(error_message, '') FROM playlist_execution_items"), {}));
    QString out;
    const auto sessions = app::testing::awaitTask(container_->database().customSelect(
        QStringLiteral("SELECT state, control_intent, organization_state, COALESCE(error_summary, '') FROM "
                       "playlist_execution_sessions"),
        {}));
    if (sessions.isSuccess()) {
      for (const auto& row : sessions.dataOrThrow().rows) {
        for (int i = 0; i < 4; ++i) out += row.at(i).toText().value_or(QString()) + QLatin1Char(' ');
        out += QLatin1Char('\n');
      }
    }
    if (rows.isSuccess()) {
      for (const auto& row : rows.dataOrThrow().rows) {
        out += row.at(0).toText().value_or(QString()) + QStringLiteral(": ") + row.at(1).toText().value_or(QString()) +
               QLatin1Char('\n');
      }
    }
    for (const downloads::DownloadEntity& d : downloads().state().downloads) {
      out += QStringLiteral("download %1 group '%2' status %3\n")
                 .arg(d.id)
                 .arg(d.playlistId.value_or(QStringLiteral("-")))
                 .arg(static_cast<int>(d.status));
    }
    QFile calls(tools_.filePath(QStringLiteral("calls.log")));
    if (calls.open(QIODevice::ReadOnly)) out += QString::fromUtf8(calls.readAll());
    return out;
  }

  RightPanelExecutionItemView* executionView() const {
    // Null while the panel shows another body, so the test uses these two casts to see whether the
    // execution or its download is on show.
    return qobject_cast<RightPanelExecutionItemView*>(host_->panel()->body());
  }
  RightPanelItemView* downloadView() const { return qobject_cast<RightPanelItemView*>(host_->panel()->body()); }
  // Null for another body, a body without a card, or a card without that button, so it can be
  // polled while the panel changes.
  StatusActionButton* executionButton(const QString& id) const {
    RightPanelExecutionItemView* view = executionView();
    return view && view->card() ? view->card()->button(id) : nullptr;
  }

  void shoot(const QString& name) {
    app::testing::runFor(150ms);
    // Grabs the window from the screen and not through the widget's own painting, after a short
    // run of the event loop so that the latest state is drawn.
    const QPixmap shown = window_->screen()->grabWindow(window_->winId());
    ASSERT_FALSE(shown.isNull());
    QDir dir(app::testing::screenshotDirectory());
    dir.mkpath(QStringLiteral("item_view"));
    EXPECT_TRUE(shown.save(dir.filePath(QStringLiteral("item_view/") + name + QStringLiteral(".png"))));
  }

  app::testing::LoopbackHttpServer server_;
  QTemporaryDir tools_;
  QString refusal_;
  std::unique_ptr<QWidget> window_;
  navigation::RightPanelHost* host_ = nullptr;
  QList<QPair<core::VideoPlatform, QString>> asked_;
  QStringList refreshed_;
  int failedRetries_ = 0;
};

// The site's tool serves the signed-in post as a file, so its analysis resolves a direct media
// address other than the post's link: the download must still carry the execution's group.
TEST_F(RightPanelExecutionFlowTest, APendingPostFailsForASignInAndItsRetryHandsThePanelToTheFinishedDownload) {
  const QString id = acceptPost();
  const auto row = app::testing::awaitTask(executions::store::sessionRow(container_->database(), id, {}));
  ASSERT_TRUE(row.isSuccess() && row.dataOrThrow().has_value());
  // The panel gets a copy of the row as it was at acceptance; later states have to reach it by
  // other means. The same row gives the expected download group at the end.
  container_->shell().rightPanel().showExecutionDetail(
      std::make_shared<const database::PlaylistExecutionSessionRow>(*row.dataOrThrow()), actionsFor(id));
  ASSERT_NE(executionView(), nullptr);
  ASSERT_NE(executionView()->card(), nullptr);
  EXPECT_EQ(executionView()->shownKind(), ExecutionBodyKind::pending);
  EXPECT_EQ(executionView()->card()->title(), l10n::translate(QStringLiteral("rightPanel.pendingTitle")));
  shoot(QStringLiteral("execution-flow-pending"));

  // The site refuses the post: the failed card offers signing in to the post's platform.
  ASSERT_TRUE(app::testing::runUntil([&] { return executionButton(QStringLiteral("signIn")) != nullptr; }, 120s))
      << (executionView() && executionView()->card() ? executionView()->card()->title().toStdString() : "no card")
      << "\n" << itemFailures().toStdString();
  const QString reddit = statusPlatformLabel(QStringLiteral("reddit"));
  EXPECT_EQ(executionView()->card()->title(),
            l10n::translate(QStringLiteral("downloads.needsSignInTitle"), {}, {reddit}));
  EXPECT_TRUE(executionButton(QStringLiteral("signIn"))->action().primary);
  // The plain retry comes once the execution has ended; it is never the primary one beside sign-in.
  if (StatusActionButton* retry = executionButton(QStringLiteral("retry"))) EXPECT_FALSE(retry->action().primary);
  shoot(QStringLiteral("execution-flow-failed"));

  // By keyboard from another X client: Tab from the close button to the sign-in action, Space.
  ASSERT_TRUE(
      flowXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window_->winId())}));
  // xdotool waits for the window manager, but Qt learns of the activation through its own event
  // loop, so that has to run as well.
  ASSERT_TRUE(app::testing::runUntil([&] { return window_->isActiveWindow(); }, 5s));
  executionView()->closeButton()->setFocus(Qt::TabFocusReason);
  // At most six steps, so a focus that never gets there ends in the check below and not in an
  // endless loop.
  for (int i = 0; i < 6 && QApplication::focusWidget() != executionButton(QStringLiteral("signIn")); ++i) {
    ASSERT_TRUE(flowXdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
    // The key arrives through the X server, so the event loop has to run before the focus can
    // move.
    app::testing::runFor(60ms);
  }
  ASSERT_EQ(QApplication::focusWidget(), executionButton(QStringLiteral("signIn")));
  // The ring shows around the focused action, as around any button reached by the keyboard.
  app::testing::runFor(60ms);
  const controls::FocusRingOverlay* rings = controls::FocusRingOverlay::of(window_.get());
  ASSERT_NE(rings, nullptr);
  const std::optional<QRectF> ring = rings->ringRect();
  ASSERT_TRUE(ring.has_value());
  StatusActionButton* signIn = executionButton(QStringLiteral("signIn"));
  // The ring is given in window coordinates, so the button's corner is mapped to the window before
  // the two are compared.
  EXPECT_EQ(ring->toRect(), QRect(signIn->mapTo(window_.get(), QPoint(0, 0)), signIn->size()));
  EXPECT_TRUE(rings->isVisible());
  shoot(QStringLiteral("execution-flow-sign-in-focused"));
  ASSERT_TRUE(flowXdotool({QStringLiteral("key"), QStringLiteral("space")}));

  // One sign-in, the cookies of the post read afresh, one retry of the failed item; the download
  // that brings takes the panel, and finishes.
  ASSERT_TRUE(app::testing::runUntil([&] { return downloadView() != nullptr; }, 180s))
      << "signed in " << asked_.size() << ", retries " << failedRetries_ << "\n"
      << itemFailures().toStdString();
  // One entry each for the sign-in, the cookie refresh and the retry shows that a single key press
  // went through the chain once.
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_EQ(asked_[0].first, core::VideoPlatform::reddit);
  EXPECT_EQ(refreshed_, QStringList{kPost});
  EXPECT_EQ(failedRetries_, 1);
  const std::optional<qint64> shown = container_->shell().rightPanel().state().downloadId();
  ASSERT_TRUE(shown.has_value());
  // The panel moved on by itself, so the download must not start to play.
  EXPECT_FALSE(container_->shell().rightPanel().state().autoPlay);
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        for (const downloads::DownloadEntity& d : downloads().state().downloads) {
          // The match decides the answer at once. A download that is not in the list counts as not
          // finished, and the wait goes on.
          if (d.id == *shown) return d.status == downloads::DownloadStatus::completed;
        }
        return false;
      },
      180s));
  for (const downloads::DownloadEntity& d : downloads().state().downloads) {
    if (d.id == *shown) {
      // The group links the download to its execution even though the file came from another
      // address than the post's.
      EXPECT_EQ(d.playlistId, executions::PlaylistExecutionSession::fromRow(*row.dataOrThrow()).downloadGroupId());
    }
  }
  ASSERT_TRUE(app::testing::runUntil(
      [&] {
        // The view receives the record after the notifier has it, so the picture waits for what
        // the view itself shows.
        return downloadView() && downloadView()->shownRecord() &&
               downloadView()->shownRecord()->status == downloads::DownloadStatus::completed;
      },
      30s));
  shoot(QStringLiteral("execution-flow-download"));
}

}  // namespace
}  // namespace app::download_views
