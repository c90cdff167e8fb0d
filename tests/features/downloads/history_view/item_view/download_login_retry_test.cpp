/*
 * Runs a LoginRetryCoordinator against hooks instead of a real dialog: the sign-in hook counts
 * openings, waits, then throws or answers, while the cookie and error hooks append to lists. The
 * tests start tasks through run(), finish them with awaitTask and compare the recorded counts. The
 * dialog script is shared between test and hook, and its answer is read after the wait, so a test
 * sets it before starting a run. Counts add up over several runs within one test.
 */
#include "features/downloads/item_view/download_login_retry.h"

#include "core/errors/app_exception.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

// A sign-in dialog that stays open for a while and answers as told.
struct StandInSignIn {
  int opened = 0;
  PlatformSignInOutcome answer = PlatformSignInOutcome::signedIn;
  // This wait is the window in which a second press, or the loss of the view, overlaps a run that
  // is still signing in.
  std::chrono::milliseconds open = 80ms;
  // One entry per opening, holding the platform and the page link the coordinator handed over.
  QList<QPair<core::VideoPlatform, QString>> pages;
  bool fail = false;
};

class LoginRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = std::make_unique<QWidget>();
    LoginRetryCoordinator::Hooks hooks;
    std::shared_ptr<StandInSignIn> dialog = dialog_;
    // A coroutine lambda reads its captures through the closure object, so that object has to live
    // until the wait is over.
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

  // The count goes up before the throw, so a refused retry still counts as one.
  std::function<QCoro::Task<void>()> retry(bool fails = false) {
    return [this, fails]() -> QCoro::Task<void> {
      ++retries_;
      if (fails) throw core::DownloadException(QStringLiteral("The retry was refused"));
      co_return;
    };
  }

  // The task starts running when called, before anyone awaits it; that is how two calls in a row
  // can overlap. The raw widget pointer is taken at that moment.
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
  // Three presses on two keys: 42 opens one dialog for both of its presses, 43 opens its own,
  // which makes 2 dialogs, 2 retries and 2 cookie refreshes.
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
  // The count is cumulative: 0 from the Vimeo link plus 1 from this run.
  EXPECT_EQ(dialog_->opened, 1);
  // Signed in after the view left: neither refresh nor retry.
  dialog_->answer = PlatformSignInOutcome::signedIn;
  QCoro::Task<void> late = run(downloadLoginKey(3), kYouTube);
  // Destroys the widget while the third run is still inside its 80 ms wait, so the sign-in
  // succeeds with nobody left to retry for.
  context_.reset();
  testing::awaitTask(std::move(late));
  EXPECT_EQ(retries_, 0);
  EXPECT_TRUE(invalidated_.isEmpty());
  EXPECT_TRUE(errors_.isEmpty());
  EXPECT_TRUE(coordinator_.activeKeys().isEmpty());
}

TEST_F(LoginRetryTest, FailuresAreShownAndReleaseTheKey) {
  // The sign-in succeeds here; the exception comes from the retry itself.
  testing::awaitTask(run(downloadLoginKey(5), kYouTube, std::nullopt, true));
  ASSERT_EQ(errors_.size(), 1);
  EXPECT_TRUE(errors_[0].contains(QStringLiteral("refused"))) << errors_[0].toStdString();
  EXPECT_FALSE(coordinator_.activeKeys().contains(downloadLoginKey(5)));
  // Pressed again at once, it runs again.
  testing::awaitTask(run(downloadLoginKey(5), kYouTube));
  EXPECT_EQ(dialog_->opened, 2);
  dialog_->fail = true;
  testing::awaitTask(run(executionLoginKey(QStringLiteral("exec-1")), kYouTube));
  // One message from the refused retry, none from the second run, one from the page that did not
  // load.
  EXPECT_EQ(errors_.size(), 2);
  EXPECT_TRUE(coordinator_.activeKeys().isEmpty());
}

TEST_F(LoginRetryTest, ADownloadWithoutSourceLinkUsesItsUrl) {
  DownloadEntity d;
  d.id = 77;
  d.url = QStringLiteral("  https://www.instagram.com/p/xyz/  ");
  // Three spaces count as no source link, so the download's url is used, and it arrives without
  // its padding.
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

}  // namespace
}  // namespace app::downloads
