#include "features/download_views/item_view/download_login_retry.h"

#include "core/errors/app_exception.h"
#include "features/download_views/item_view/right_panel_item_view.h"
#include "features/download_views/item_view/status_card.h"
#include "features/download_views/list/download_action_services.h"
#include "features/downloads/queue/cookie_lease_store.h"
#include "features/downloads/queue/ytdlp_queue_run_test_support.h"
#include "support/await_task.h"
#include "support/media_clips.h"
#include "widgets/navigation/right_panel_notifier.h"

#include <httplib.h>

#include <QtCore/QFile>
#include <QtTest/QTest>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include <sys/stat.h>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

// A sign-in dialog that stays open for a while and answers as told.
struct StandInSignIn {
  int opened = 0;
  PlatformSignInOutcome answer = PlatformSignInOutcome::signedIn;
  std::chrono::milliseconds open = 80ms;
  QList<QPair<core::VideoPlatform, QString>> pages;
  bool fail = false;
};

class LoginRetryTest : public ::testing::Test {
protected:
  void SetUp() override {
    context_ = std::make_unique<QWidget>();
    LoginRetryCoordinator::Hooks hooks;
    std::shared_ptr<StandInSignIn> dialog = dialog_;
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

  std::function<QCoro::Task<void>()> retry(bool fails = false) {
    return [this, fails]() -> QCoro::Task<void> {
      ++retries_;
      if (fails) throw core::DownloadException(QStringLiteral("The retry was refused"));
      co_return;
    };
  }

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

TEST_F(LoginRetryTest, TwoPressesOpenOneDialogAndRetryOnce) {
  QCoro::Task<void> first = run(downloadLoginKey(42), kYouTube);
  QCoro::Task<void> second = run(downloadLoginKey(42), kYouTube);
  // Another download signs in beside it.
  QCoro::Task<void> other = run(downloadLoginKey(43), kYouTube);
  EXPECT_TRUE(coordinator_.activeKeys().contains(QStringLiteral("download:42")));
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
  context_.reset();
  testing::awaitTask(std::move(late));
  EXPECT_EQ(retries_, 0);
  EXPECT_TRUE(invalidated_.isEmpty());
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_TRUE(coordinator_.activeKeys().isEmpty());
}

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
  EXPECT_EQ(errors_.size(), 2);
  EXPECT_TRUE(coordinator_.activeKeys().isEmpty());
}

TEST_F(LoginRetryTest, ADownloadWithoutSourceLinkUsesItsUrl) {
  DownloadEntity d;
  d.id = 77;
  d.url = QStringLiteral("  https://www.instagram.com/p/xyz/  ");
  d.sourceUrl = QStringLiteral("   ");
  d.status = DownloadStatus::failed;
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
  explicit SignedInOnlyServer(QByteArray body) : body_(std::move(body)) {
    server_.Get("/private.mp4", [this](const httplib::Request& request, httplib::Response& response) {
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
  ~SignedInOnlyServer() {
    server_.stop();
    thread_.join();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/private.mp4").arg(port_); }

  std::atomic<int> refused{0};
  std::atomic<int> served{0};

private:
  QByteArray body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The browser's cookie jar: what the sign-in page left there is what the next download exports.
class BrowserJar final : public DownloadCookieTextSource {
public:
  explicit BrowserJar(QString path) : path_(std::move(path)) {}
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
class SignInRetryTest : public YtdlpQueueRunTest {
protected:
  void SetUp() override {
    clips_ = &testing::MediaClips::shared();
    ASSERT_TRUE(clips_->ok()) << clips_->error;
    YtdlpQueueRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QFile clip(clips_->mp4);
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    site_ = std::make_unique<SignedInOnlyServer>(clip.readAll());
    jar_ = tempDir().filePath(QStringLiteral("browser-cookies.txt"));
    const QString leases = tempDir().filePath(QStringLiteral("leases"));
    ASSERT_EQ(::mkdir(QFile::encodeName(leases).constData(), 0700), 0);
    leases_ = std::make_shared<CookieLeaseStore>(std::make_shared<BrowserJar>(jar_), leases);
  }

  void TearDown() override {
    view_.reset();
    YtdlpQueueRunTest::TearDown();
    site_.reset();
  }

  void start() {
    DownloadsNotifier::Dependencies deps = notifierDependencies();
    RetryPlanBuilder::Sources sources;
    sources.settings = [this] { return settings_; };
    std::shared_ptr<CookieLeaseStore> leases = leases_;
    sources.freshCookiesFile = [leases](QString url, qint64 id) { return leases->freshLeaseFor(std::move(url), id); };
    deps.queue.planBuilder = std::make_shared<RetryPlanBuilder>(std::move(sources));
    notifier_ = DownloadsNotifier::create(std::move(deps));

    LoginRetryCoordinator::Hooks hooks;
    hooks.signIn = [this](QWidget*, core::VideoPlatform, QString) -> QCoro::Task<PlatformSignInOutcome> {
      ++dialogs_;
      co_await QCoro::sleepFor(std::chrono::milliseconds(150));
      if (!signInSucceeds_) co_return PlatformSignInOutcome::notSignedIn;
      QFile jar(jar_);
      if (jar.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        jar.write("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t2147483647\tsession\tok\n");
      }
      co_return PlatformSignInOutcome::signedIn;
    };
    LoginRetryCoordinator::of(*notifier_).setHooks(std::move(hooks));

    DownloadActionServices services;
    services.downloads = notifier_;
    services.rightPanel = &panel_;
    services_ = std::make_shared<const DownloadActionServices>(services.withDefaults());
  }

  void show(const DownloadEntity& record) {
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

  std::optional<DownloadEntity> live(qint64 id) const {
    for (const DownloadEntity& d : notifier_->state().downloads)
      if (d.id == id) return d;
    return std::nullopt;
  }

  const testing::MediaClips* clips_ = nullptr;
  std::unique_ptr<SignedInOnlyServer> site_;
  QString jar_;
  std::shared_ptr<CookieLeaseStore> leases_;
  navigation::RightPanelNotifier panel_;
  std::shared_ptr<const DownloadActionServices> services_;
  std::unique_ptr<RightPanelItemView> view_;
  int dialogs_ = 0;
  bool signInSucceeds_ = false;
};

TEST_F(SignInRetryTest, TheFailedBodySignsInOnceAndTheRetryDownloadsWithTheNewCookie) {
  RetryDownloadPlan plan;
  plan.socketTimeout = 10;
  plan.maxRetries = 0;
  const qint64 id = insertRow(DownloadStatus::failed, site_->url(), [&](NewDownloadRow& row) {
    row.filename = QStringLiteral("private.mp4");
    row.savePath = save_;
    row.sourceUrl = QStringLiteral("https://www.instagram.com/p/private/");
    row.executionPlanJson = plan.toJsonString();
    row.errorMessage = DownloadErrorCodeX::toStoredMessage(DownloadErrorCode::loginRequired,
                                                           QStringLiteral("This content requires login"));
  });
  start();
  ASSERT_TRUE(pumpUntilTrue([&] { return live(id).has_value(); }, std::chrono::seconds(10)));
  show(*live(id));
  ASSERT_EQ(view_->route()->status, StatusBodyKind::failed);
  ASSERT_NE(view_->card()->button(QStringLiteral("signIn")), nullptr);

  // A plain retry is refused by the site: the failure stays.
  testing::awaitTask(notifier_->retries().retryDownload(id));
  ASSERT_TRUE(pumpUntilTrue([&] { return site_->refused > 0 && live(id) && live(id)->status == DownloadStatus::failed; },
                            std::chrono::seconds(60)));
  // The site's refusal alone reads as access denied, not as a sign-in wall: the stored failure is
  // again the wall the site showed first.
  ASSERT_TRUE(testing::awaitTask(source_->failDownload(
                            DownloadErrorCodeX::toStoredMessage(DownloadErrorCode::loginRequired,
                                                                QStringLiteral("This content requires login")),
                            id))
                  .isSuccess());
  ASSERT_TRUE(pumpUntilTrue([&] { return view_->card() && view_->card()->button(QStringLiteral("signIn")); },
                            std::chrono::seconds(10)));

  // Cancelled: nothing is retried.
  const int refusedBefore = site_->refused;
  QTest::mouseClick(view_->card()->button(QStringLiteral("signIn")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return LoginRetryCoordinator::of(*notifier_).activeKeys().isEmpty() && dialogs_ == 1; },
                            std::chrono::seconds(10)));
  testing::runFor(std::chrono::milliseconds(300));
  EXPECT_EQ(site_->refused, refusedBefore);
  EXPECT_EQ(live(id)->status, DownloadStatus::failed);

  // Signed in: two quick presses open one sign-in page, and the retry brings the file.
  signInSucceeds_ = true;
  StatusActionButton* signIn = view_->card()->button(QStringLiteral("signIn"));
  QTest::mouseClick(signIn, Qt::LeftButton);
  if (view_->card() && view_->card()->button(QStringLiteral("signIn")))
    QTest::mouseClick(view_->card()->button(QStringLiteral("signIn")), Qt::LeftButton);
  ASSERT_TRUE(pumpUntilTrue([&] { return live(id) && live(id)->status == DownloadStatus::completed; },
                            std::chrono::seconds(90)))
      << (live(id) ? live(id)->errorMessage.value_or(QString()).toStdString() : std::string("gone"));
  EXPECT_EQ(dialogs_, 2);
  EXPECT_GE(site_->served, 1);
  EXPECT_EQ(site_->refused, refusedBefore);
  EXPECT_TRUE(QFileInfo::exists(QDir(save_).filePath(QStringLiteral("private.mp4"))));
}

}  // namespace
}  // namespace app::downloads
