// Failed downloads that want a signed-in user: the silent retry with fresh cookies, the one dialog
// per platform, the retry after a sign-in, and the hint where no sign-in can help.

#include "features/home/handoffs/failed_download_sign_in.h"

#include "core/process/one_shot.h"
#include "core/utils/detached_task.h"
#include "features/downloads/records/download_entity.h"
#include "features/downloads/records/download_error_code.h"
#include "support/await_task.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using downloads::DownloadErrorCode;

// The sign-in dialog as a stand-in: counts its openings and answers when the test says.
class StandInSignIn final : public PlatformSignIn {
 public:
  QCoro::Task<Outcome> signIn(QString platformName, QString loginUrl) override {
    // Noted before the first suspension, so a test can count the openings while the dialog is
    // still unanswered.
    asked.append({platformName, loginUrl});
    co_return co_await answer.wait();
  }
  QList<std::pair<QString, QString>> asked;
  // Can be completed before or after the code under test waits on it: the dismissed case answers
  // ahead of the call, the shared-dialog case answers while downloads are already waiting.
  core::OneShot<Outcome> answer;
};

// The error text is a code, a colon and a detail that may be empty, as in "cookieDbLocked:". The
// row with that text is still retried after a sign-in, so the code alone is enough to mark a
// sign-in failure.
downloads::DownloadEntity failedRow(qint64 id, const QString& url, const QString& error) {
  downloads::DownloadEntity row;
  row.id = id;
  row.url = url;
  row.status = downloads::DownloadStatus::failed;
  row.errorMessage = error;
  return row;
}

// Two different videos of one platform, so that their failures can meet in a single dialog.
const QString kWatch = QStringLiteral("https://www.youtube.com/watch?v=AbCdEf12345");
const QString kOther = QStringLiteral("https://www.youtube.com/watch?v=ZyXwVu98765");

class FailedDownloadSignInTest : public ::testing::Test {
 protected:
  // The lambdas hold the fixture's address and read rows and cookies when they are called. A test
  // may therefore change either after make(), but the returned object must not be used once the
  // fixture is gone.
  std::unique_ptr<FailedDownloadSignIn> make(std::shared_ptr<PlatformSignIn> signIn) {
    FailedDownloadSignInDependencies deps;
    deps.signIn = std::move(signIn);
    deps.readFreshCookiesFile = [this](QString link) -> QCoro::Task<std::optional<QString>> {
      exports.append(link);
      co_return cookies;
    };
    deps.downloads = [this] { return rows; };
    deps.retry = [this](qint64 id) { retried.append(id); };
    deps.showFieldHint = [this](const QString& hint) { hints.append(hint); };
    return std::make_unique<FailedDownloadSignIn>(std::move(deps));
  }

  static QString loginHint() { return downloads::DownloadErrorCodeX::hint(DownloadErrorCode::loginRequired); }

  QList<downloads::DownloadEntity> rows;
  // No value means that the silent export found no fresh cookies, which is the default here; a
  // path stands for a successful export.
  std::optional<QString> cookies;
  QStringList exports;
  QList<qint64> retried;
  QStringList hints;
};

TEST_F(FailedDownloadSignInTest, WithoutASignInPageTheHintShowsAndNothingIsRetried) {
  rows = {failedRow(1, kWatch, QStringLiteral("loginRequired:Sign in to confirm your age"))};
  auto signIn = make(std::make_shared<NoPlatformSignIn>());
  // Without the third argument the session is not taken as stale, so the silent export comes
  // first. It yields nothing and this sign-in has no page to offer, which leaves the hint.
  app::testing::awaitTask(signIn->handleAutoLogin(kWatch, 1));
  EXPECT_EQ(exports, QStringList{kWatch}) << "one silent attempt first";
  EXPECT_EQ(hints, QStringList{loginHint()});
  EXPECT_TRUE(retried.isEmpty());
  // A site without any sign-in page goes straight to the hint.
  const QString plain = QStringLiteral("https://media.example/v/1");
  rows = {failedRow(2, plain, QStringLiteral("loginRequired:"))};
  auto standIn = std::make_shared<StandInSignIn>();
  auto other = make(standIn);
  // A dialog is at hand this time, yet the link belongs to no platform with a sign-in page, so it
  // stays closed. The hint count reaches 2 because the YouTube link above already left one.
  app::testing::awaitTask(other->handleAutoLogin(plain, 2, true));
  EXPECT_TRUE(standIn->asked.isEmpty());
  EXPECT_EQ(hints.size(), 2);
}

TEST_F(FailedDownloadSignInTest, FreshCookiesRetryOnceSilentlyAndASecondFailureGetsTheHintNotADialog) {
  rows = {failedRow(1, kWatch, QStringLiteral("loginRequired:Sign in"))};
  cookies = QStringLiteral("/tmp/fresh-cookies.txt");
  auto standIn = std::make_shared<StandInSignIn>();
  auto signIn = make(standIn);
  app::testing::awaitTask(signIn->handleAutoLogin(kWatch, 1));
  EXPECT_EQ(retried, QList<qint64>{1});
  EXPECT_TRUE(standIn->asked.isEmpty());
  // The second failure goes to the same object while fresh cookies are still available. Download 1
  // has already had its silent retry, so the list of retries stays at one entry and the hint
  // appears instead.
  app::testing::awaitTask(signIn->handleAutoLogin(kWatch, 1));
  EXPECT_EQ(retried, QList<qint64>{1}) << "one retry after fresh cookies";
  EXPECT_TRUE(standIn->asked.isEmpty());
  EXPECT_EQ(hints, QStringList{loginHint()});
}

TEST_F(FailedDownloadSignInTest, TwoFailuresWhileTheDialogIsOpenShareItAndBothAreRetriedOnce) {
  rows = {failedRow(1, kWatch, QStringLiteral("loginRequired:Sign in")),
          failedRow(2, kOther, QStringLiteral("cookieDbLocked:")),
          failedRow(3, kOther, QStringLiteral("networkTimeout:timed out"))};
  auto standIn = std::make_shared<StandInSignIn>();
  auto signIn = make(standIn);
  bool firstDone = false;
  bool secondDone = false;
  // The link is a by-value parameter, so the coroutine frame keeps its own copy across
  // suspensions; the object and the flag are plain pointers to things the test owns.
  auto run = [](FailedDownloadSignIn* s, QString link, qint64 id, bool* done) -> QCoro::Task<void> {
    co_await s->handleAutoLogin(link, id, true);
    *done = true;
  };
  core::runDetached(run(signIn.get(), kWatch, 1, &firstDone), QStringLiteral("[Home]"));
  core::runDetached(run(signIn.get(), kOther, 2, &secondDone), QStringLiteral("[Home]"));
  core::runDetached(run(signIn.get(), kOther, 3, &secondDone), QStringLiteral("[Home]"));
  app::testing::runFor(std::chrono::milliseconds(50));
  ASSERT_EQ(standIn->asked.size(), 1) << "one dialog for the platform";
  EXPECT_EQ(standIn->asked[0].first, QStringLiteral("YouTube"));
  EXPECT_TRUE(exports.isEmpty()) << "a stale session tries no silent export";
  // One answer releases the downloads that wait on the dialog: ids 1 and 2 export cookies again
  // and are retried.
  standIn->answer.complete(PlatformSignIn::Outcome::signedIn);
  ASSERT_TRUE(app::testing::runUntil([&] { return firstDone && secondDone; }, std::chrono::seconds(5)));
  // The check is about which downloads were retried, not in which order, so the ids are sorted
  // first.
  QList<qint64> sorted = retried;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (QList<qint64>{1, 2})) << "a timed-out download is no sign-in failure";
  EXPECT_EQ(exports, (QStringList{kWatch, kOther})) << "cookies exported again after the sign-in";
  EXPECT_TRUE(hints.isEmpty());
}

TEST_F(FailedDownloadSignInTest, ADismissedDialogDropsTheWaitingRetries) {
  rows = {failedRow(1, kWatch, QStringLiteral("loginRequired:Sign in"))};
  auto standIn = std::make_shared<StandInSignIn>();
  // Answered before the dialog opens, so the wait inside signIn returns at once and the whole call
  // can simply be awaited.
  standIn->answer.complete(PlatformSignIn::Outcome::dismissed);
  auto signIn = make(standIn);
  app::testing::awaitTask(signIn->handleAutoLogin(kWatch, 1, true));
  EXPECT_EQ(standIn->asked.size(), 1);
  EXPECT_TRUE(retried.isEmpty());
  EXPECT_TRUE(hints.isEmpty());
}

}  // namespace
}  // namespace app::home
