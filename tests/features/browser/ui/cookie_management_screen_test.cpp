// The sign-in state screen and the expiry banner over summaries the test gives, and the
// providers that read them.

#include "features/browser/ui/cookie_management_screen.h"

#include "features/browser/ui/browser_session_health.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/language_switch_check.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"

#include <QCoro/QCoroTask>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using namespace std::chrono_literals;
using app::testing::runUntil;
using Phase = SessionSummariesState::Phase;
using L = l10n::AppLocalizations;

// Builds one cookie line of seven tab-separated fields, with the expiry as an absolute UTC time in
// epoch seconds. `inSeconds` counts from now, so 3600 gives a cookie that lapses in an hour. The
// domain is `.site.com` for every platform, so a test has to name the platform beside the line or
// through the page's address.
QString cookieLine(const QString& name, qint64 inSeconds) {
  return QStringLiteral(".site.com\tTRUE\t/\tTRUE\t%1\t%2\tv")
      .arg(QDateTime::currentDateTimeUtc().addSecs(inSeconds).toSecsSinceEpoch())
      .arg(name);
}

TEST(CookieManagementRulesTest, RowsReadTheirPlatformsSummaryAndXReadsTwitters) {
  // The two counts and the flag pick the status together: 2 cookies with 1 expiring and the flag
  // set warn, while 3 cookies with the flag unset read as expired. No entry is given for pinterest
  // on purpose.
  const SessionSummariesState ready{Phase::ready,
                                    {{QStringLiteral("youtube"), 4, 0, true},
                                     {QStringLiteral("twitter"), 2, 1, true},
                                     {QStringLiteral("reddit"), 3, 0, false},
                                     {QStringLiteral("tiktok"), 0, 0, false}}};
  struct Case {
    SessionSummariesState state;
    const char* key;
    SessionRowStatus status;
  };
  // The first two cases carry no summaries, so the phase alone must decide. The last two share one
  // text but differ in tone: tiktok has a summary with zero cookies and is an error, pinterest has
  // no summary and stays secondary.
  const Case cases[] = {
      {{Phase::failed, {}}, "youtube", {QStringLiteral("browser.cookieManagementLoadError"), SessionRowTone::error}},
      {{Phase::loading, {}}, "youtube", {QStringLiteral("common.loading"), SessionRowTone::secondary}},
      {ready, "youtube", {QStringLiteral("browser.cookieManagementHealthy"), SessionRowTone::success}},
      {ready, "x", {QStringLiteral("browser.cookieManagementExpiringSoon"), SessionRowTone::warning}},
      {ready, "reddit", {QStringLiteral("browser.cookieManagementExpired"), SessionRowTone::error}},
      {ready, "tiktok", {QStringLiteral("browser.cookieManagementNoSession"), SessionRowTone::error}},
      {ready, "pinterest", {QStringLiteral("browser.cookieManagementNoSession"), SessionRowTone::secondary}},
  };
  // The key is streamed into the failure message, since all cases share this one line.
  for (const Case& c : cases) EXPECT_EQ(CookieManagementScreen::rowStatus(c.state, QString::fromLatin1(c.key)), c.status) << c.key;
}

TEST(CookieManagementRulesTest, TheBannerShowsForAHealthySessionThatLapsesSoonUnlessClosedForThatPlatform) {
  // One of three cookies is expiring and the session still counts as healthy, which is the
  // combination that lets the banner show. The checks below change one part of it at a time.
  const CookieSessionSummary soon{QStringLiteral("instagram"), 3, 1, true};
  EXPECT_TRUE(BrowserExpiryWarningBanner::shouldShow(soon, {}));
  // The second argument holds the platforms whose banner was closed. Closing instagram must not
  // hide the tiktok banner checked next.
  EXPECT_FALSE(BrowserExpiryWarningBanner::shouldShow(soon, {QStringLiteral("instagram")}));
  EXPECT_TRUE(BrowserExpiryWarningBanner::shouldShow(CookieSessionSummary{QStringLiteral("tiktok"), 2, 1, true},
                                                     {QStringLiteral("instagram")}));
  EXPECT_FALSE(BrowserExpiryWarningBanner::shouldShow(CookieSessionSummary{QStringLiteral("instagram"), 3, 0, true}, {}));
  EXPECT_FALSE(BrowserExpiryWarningBanner::shouldShow(CookieSessionSummary{QStringLiteral("instagram"), 3, 1, false}, {}));
  EXPECT_FALSE(BrowserExpiryWarningBanner::shouldShow(std::nullopt, {}));
  // Both keys of the platform must lead to the same address, and a platform without a sign-in
  // address gives an empty optional.
  EXPECT_EQ(bannerSignInUrl(QStringLiteral("twitter")), bannerSignInUrl(QStringLiteral("x")));
  EXPECT_FALSE(bannerSignInUrl(QStringLiteral("vimeo")).has_value());
}

// One window shows the screen and the banner for every test.
class CookieManagementScreenTest : public ::testing::Test {
 protected:
  // The window is made once for the suite, while the screen inside it is rebuilt for each test.
  static void SetUpTestSuite() {
    window_ = new QWidget();
    window_->resize(700, 760);
    window_->show();
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }
  // The health object comes first because the screen is built with a raw pointer to it. Both
  // readers and both callbacks are fakes that record the call and answer from the fixture's
  // fields.
  void SetUp() override {
    BrowserSessionHealth::Dependencies deps;
    deps.readPageCookies = [this](QString url) -> QCoro::Task<std::optional<QString>> {
      pageReads_.append(url);
      // An address without an entry yields an optional that holds a null string, not an empty
      // optional. The last part of the banner test depends on this.
      co_return pageTexts_.value(url);
    };
    deps.readAllPlatforms = [this]() -> QCoro::Task<QList<PlatformCookie>> {
      ++allReads_;
      // The list is read anew on each call, so a test changes `platforms_` and then triggers
      // another read to see the effect.
      co_return QList<PlatformCookie>(platforms_);
    };
    sessions_ = std::make_unique<BrowserSessionHealth>(std::move(deps));
    screen_ = new CookieManagementScreen(
        sessions_.get(),
        [this](QPointer<QWidget>, QString platform, QString url, bool explainFirst) -> QCoro::Task<bool> {
          launches_.append(platform + u' ' + url + (explainFirst ? QStringLiteral(" explain") : QString()));
          co_return signInAnswer_;
        },
        [this]() -> QCoro::Task<bool> {
          ++clears_;
          co_return clearAnswer_;
        },
        window_);
    screen_->resize(window_->size());
    screen_->show();
  }
  // The order matters: the toast is looked up through the screen, and the screen holds a pointer
  // to the health object. Resetting that object here also ends it before the fields its reader
  // lambdas use, which are declared after it and would otherwise be destroyed first.
  void TearDown() override {
    controls::AppSnackBar::dismiss(screen_);
    delete screen_;
    sessions_.reset();
  }
  QString status(const char* key) const {
    auto* label = screen_->findChild<QLabel*>(QStringLiteral("cookieRowStatus_") + QString::fromLatin1(key));
    // A missing row returns a marker text, so it fails the comparison instead of crashing on a
    // null label.
    return label ? label->text() : QStringLiteral("<no row>");
  }
  QString toast() const {
    controls::SnackToast* shown = controls::AppSnackBar::current(screen_);
    return shown ? shown->message() : QString();
  }
  // Answers the open confirmation with the button of that name.
  bool answerConfirmation(const char* button) {
    QDialog* confirmation = nullptr;
    // The predicate stores the dialog it finds, so the pointer is set once the wait succeeds.
    // Existing is not enough; the dialog must also be visible before its button is clicked.
    if (!runUntil([&] { return (confirmation = screen_->findChild<QDialog*>(QStringLiteral("cookieClearAllConfirmation"))) &&
                               confirmation->isVisible(); },
                  3s)) {
      return false;
    }
    auto* target = confirmation->findChild<QPushButton*>(QString::fromLatin1(button));
    // Failure goes back as false because a fatal assertion cannot be used in a function that
    // returns a value. Callers wrap the call in `ASSERT_TRUE`.
    if (target == nullptr) return false;
    target->click();
    return true;
  }

  static QWidget* window_;
  std::unique_ptr<BrowserSessionHealth> sessions_;
  // A child of `window_`, deleted in `TearDown` so that the shared window starts the next test
  // without it.
  CookieManagementScreen* screen_ = nullptr;
  QList<PlatformCookie> platforms_;
  QHash<QString, QString> pageTexts_;
  QStringList pageReads_;
  // Counts reads of all platforms; the tests use it to tell whether an action caused a refresh.
  int allReads_ = 0;
  QStringList launches_;
  bool signInAnswer_ = true;
  int clears_ = 0;
  bool clearAnswer_ = true;
};

QWidget* CookieManagementScreenTest::window_ = nullptr;

TEST_F(CookieManagementScreenTest, WithNoCookiesEveryRowReadsNotSignedInAndASignedInXShowsOnItsRow) {
  ASSERT_TRUE(runUntil([&] { return sessions_->summaries().phase == Phase::ready; }, 3s));
  for (const SessionPlatform& platform : cookieManagementPlatforms()) {
    EXPECT_EQ(status(platform.key.toLatin1().constData()), L::cookieManagementNoSession()) << platform.key.toStdString();
  }
  // Two days ahead falls within the expiring range and thirty days does not. The twitter entry
  // must turn up on the row with the key `x`.
  platforms_ = {{QStringLiteral("twitter"), cookieLine(QStringLiteral("auth_token"), 2 * 24 * 3600), {}, {}},
                {QStringLiteral("youtube"), cookieLine(QStringLiteral("SID"), 30 * 24 * 3600), {}, {}}};
  screen_->findChild<QToolButton*>(QStringLiteral("cookieManagementRefresh"))->click();
  ASSERT_TRUE(runUntil([&] { return status("x") == L::cookieManagementExpiringSoon(); }, 3s));
  EXPECT_EQ(status("youtube"), L::cookieManagementHealthy());
  // One read filled the screen at first and one came from the refresh button.
  EXPECT_EQ(allReads_, 2);
}

TEST_F(CookieManagementScreenTest, SigningInFromARowOpensTheDialogWithoutExplanationAndRefreshesOnlyOnSuccess) {
  // Waits for the first read, so that the second one can only be put down to the sign-in.
  ASSERT_TRUE(runUntil([&] { return allReads_ == 1; }, 3s));
  screen_->findChild<QToolButton*>(QStringLiteral("cookieRowSignIn_x"))->click();
  ASSERT_TRUE(runUntil([&] { return allReads_ == 2; }, 3s));
  // The entry has no ` explain` suffix, so the row passed false for `explainFirst`.
  EXPECT_EQ(launches_, QStringList{QStringLiteral("x https://x.com/i/flow/login")});
  signInAnswer_ = false;
  screen_->signIn(QStringLiteral("instagram"));
  ASSERT_TRUE(runUntil([&] { return launches_.size() == 2; }, 3s));
  // A read that must not happen cannot be waited for, so the event loop gets 100 ms in which a
  // wrong refresh would raise the count.
  app::testing::runFor(100ms);
  EXPECT_EQ(allReads_, 2);
}

TEST_F(CookieManagementScreenTest, ClearingAsksFirstAndTellsWhetherItWorked) {
  ASSERT_TRUE(runUntil([&] { return allReads_ == 1; }, 3s));
  screen_->clearAll();
  ASSERT_TRUE(answerConfirmation("cookieClearAllCancel"));
  app::testing::runFor(100ms);
  EXPECT_EQ(clears_, 0);

  screen_->clearAll();
  ASSERT_TRUE(answerConfirmation("cookieClearAllOk"));
  ASSERT_TRUE(runUntil([&] { return toast() == L::cookieManagementCleared(); }, 3s));
  EXPECT_EQ(clears_, 1);
  // A successful clear reads the platforms again; the cancelled one before it did not.
  EXPECT_EQ(allReads_, 2);

  clearAnswer_ = false;
  screen_->clearAll();
  ASSERT_TRUE(answerConfirmation("cookieClearAllOk"));
  // The earlier success toast may still be up, so the wait compares the text and not merely
  // whether a toast is there.
  ASSERT_TRUE(runUntil([&] { return toast() == L::cookieManagementClearFailed(); }, 3s));
  EXPECT_EQ(allReads_, 2);
}

TEST_F(CookieManagementScreenTest, TheActivePagesSummaryFollowsItsContentPageAndDrivesTheBanner) {
  const QString watch = QStringLiteral("https://www.instagram.com/reel/abc123/");
  pageTexts_.insert(watch, cookieLine(QStringLiteral("sessionid"), 2 * 24 * 3600));
  auto* banner = new BrowserExpiryWarningBanner(screen_);
  QSet<QString> closed;
  // The banner is handed its inputs and does not fetch them, so this must run after each change of
  // the health or of the closed set.
  const auto follow = [&] { banner->setInputs(sessions_->health(), closed); };
  QObject::connect(sessions_.get(), &BrowserSessionHealth::healthChanged, banner, follow);
  QObject::connect(banner, &BrowserExpiryWarningBanner::closeRequested, banner, [&](const QString& platform) {
    // The platform goes into the set before the inputs are passed again; the other way round the
    // banner would stay visible.
    closed.insert(platform);
    follow();
  });

  sessions_->setActivePage(QStringLiteral("https://www.instagram.com/"));  // a home page: no summary
  EXPECT_FALSE(sessions_->health().has_value());
  sessions_->setActivePage(watch);
  ASSERT_TRUE(runUntil([&] { return sessions_->health().has_value(); }, 3s));
  // One line was read and it lapses in two days, so both counts are 1 and the session is still
  // healthy.
  EXPECT_EQ(*sessions_->health(), (CookieSessionSummary{QStringLiteral("instagram"), 1, 1, true}));
  EXPECT_TRUE(banner->isVisible());
  EXPECT_EQ(banner->platform(), std::optional<QString>(QStringLiteral("instagram")));

  banner->findChild<QToolButton*>(QStringLiteral("expiryBannerClose"))->click();
  // No wait is needed: the click, the close signal and the new inputs all run as direct calls.
  EXPECT_FALSE(banner->isVisible());

  // Another platform's expiring session still shows; a page without text is no session.
  const QString video = QStringLiteral("https://www.tiktok.com/@someone/video/7234567890123456789");
  pageTexts_.insert(video, cookieLine(QStringLiteral("sessionid"), 3600));
  sessions_->setActivePage(video);
  ASSERT_TRUE(runUntil([&] { return banner->platform() == std::optional<QString>(QStringLiteral("tiktok")); }, 3s));
  const QString unread = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");
  sessions_->setActivePage(unread);
  // A platform page without cookies has a summary that says so, unlike the home page above, which
  // has none at all.
  ASSERT_TRUE(runUntil([&] { return sessions_->health() == CookieSessionSummary::none(QStringLiteral("youtube")); }, 3s));
  EXPECT_FALSE(banner->isVisible());
}

TEST_F(CookieManagementScreenTest, ALiveLanguageSwitchLeavesNoOldTextOnTheScreenOrTheBanner) {
  platforms_ = {{QStringLiteral("youtube"), cookieLine(QStringLiteral("SID"), 3600), {}, {}}};
  // Builds a page whose banner and screen are its children, so deleting the page removes both. The
  // sign-in and clear callbacks stay empty, as only texts are compared here.
  const auto open = [this]() -> QWidget* {
    auto* page = new QWidget();
    auto* banner = new BrowserExpiryWarningBanner(page);
    banner->setInputs(CookieSessionSummary{QStringLiteral("instagram"), 2, 1, true}, {});
    banner->setGeometry(0, 0, 600, 60);
    auto* screen = new CookieManagementScreen(sessions_.get(), {}, {}, page);
    screen->setGeometry(0, 60, 600, 600);
    return page;
  };
  // The summaries must be ready first, so that the rows show their statuses and not the loading
  // text.
  ASSERT_TRUE(runUntil([&] { return sessions_->summaries().phase == Phase::ready; }, 3s));
  EXPECT_EQ(app::testing::liveSwitchDifferences(open), QStringList{});
}

}  // namespace
}  // namespace app::browser
