// The sign-in dialog driven through a scripted page: which pages decide what, the final cookie
// check over a cookie store the test fills, and the flow that opens it. One window hosts every
// dialog.

#include "features/browser/ui/platform_login_dialog.h"

#include "core/config/brand_config.h"
#include "features/browser/ui/cookie_management_screen.h"
#include "features/browser/ui/login_rationale_dialog.h"
#include "core/l10n/localization_layer.h"
#include "support/language_switch_check.h"
#include "widgets/theme/app_theme.h"
#include "features/browser/ui/show_platform_login_dialog.h"
#include "l10n/app_localizations.h"
#include "support/await_task.h"
#include "support/scripted_web_view_controller.h"
#include "widgets/controls/app_snack_bar.h"
#include "widgets/controls/snack_toast.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace app::browser {
namespace {

using namespace std::chrono_literals;
using app::testing::awaitTask;
using app::testing::runFor;
using app::testing::runUntil;
using app::testing::ScriptedWebViewController;
using Records = std::vector<std::shared_ptr<ScriptedWebViewController::Record>>;

NativeCookie cookie(const char* name, const char* domain, bool httpOnly = false) {
  NativeCookie made;
  made.name = QString::fromLatin1(name);
  made.value = QStringLiteral("secret-value");
  made.domain = QString::fromLatin1(domain);
  made.isHttpOnly = httpOnly;
  return made;
}

// The browser's cookie store as the dialog reads it, domain by domain.
struct FakeStore {
  QHash<QString, QList<NativeCookie>> byDomain;
  QStringList reads;
  std::chrono::milliseconds delay{0};
  bool failing = false;
};

class PlatformLoginDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    window_ = new QWidget();
    window_->resize(1200, 900);
    window_->show();
  }
  static void TearDownTestSuite() {
    delete window_;
    window_ = nullptr;
  }
  void TearDown() override {
    delete dialog_.data();
    controls::AppSnackBar::dismiss(window_);
  }

  PlatformLoginDialogDependencies dependencies() {
    PlatformLoginDialogDependencies deps;
    deps.createController = ScriptedWebViewController::factory(records_);
    deps.readCookies = [store = store_](QString domain) -> QCoro::Task<std::optional<QList<NativeCookie>>> {
      store->reads.append(domain);
      if (store->delay.count() > 0) co_await QCoro::sleepFor(store->delay);
      if (store->failing) co_return std::nullopt;
      co_return store->byDomain.value(domain);
    };
    deps.readinessInterval = 50ms;
    deps.readinessWindow = 400ms;
    deps.successDelay = 50ms;
    return deps;
  }

  PlatformLoginDialog& open(const QString& platform, const QString& loginUrl) {
    dialog_ = new PlatformLoginDialog(dependencies(), platform, loginUrl, QStringLiteral("Agent"), window_);
    QObject::connect(dialog_.data(), &QDialog::finished, [this](int result) { result_ = result; });
    dialog_->open();
    return *dialog_;
  }
  ScriptedWebViewController::Record& page() { return *records_->back(); }
  void load(const QString& url) { ScriptedWebViewController::playLoad(page(), url); }

  // The notice after a main-frame load error, or after a final check that found no session cookie
  // (the store must hold a cookie that is not the session's).
  void showNotice(PlatformLoginDialog& dialog, bool missingCookies) {
    if (missingCookies) {
      load(QStringLiteral("https://www.instagram.com/someone/"));
      dialog.pressDone();
      runUntil([&dialog] { return dialog.status() == LoginStatus::failed; }, 3s);
    } else {
      WebViewResourceError failed;
      failed.description = QStringLiteral("net::ERR_CONNECTION_REFUSED");
      page().callbacks.onWebResourceError(failed);
    }
  }
  int readsOf(const QString& domain) const { return int(store_->reads.count(domain)); }
  QString toast() const {
    controls::SnackToast* shown = controls::AppSnackBar::current(dialog_ ? static_cast<QWidget*>(dialog_.data()) : window_);
    return shown ? shown->message() : QString();
  }

  static QWidget* window_;
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  QPointer<PlatformLoginDialog> dialog_;
  std::optional<int> result_;
};

QWidget* PlatformLoginDialogTest::window_ = nullptr;

TEST_F(PlatformLoginDialogTest, TheSignInPageOpensInAuthenticationModeWithTheDialogsAgent) {
  PlatformLoginDialog& dialog = open(QStringLiteral("instagram"), QStringLiteral("https://www.instagram.com/accounts/login/"));
  EXPECT_EQ(page().initialUrl, QStringLiteral("https://www.instagram.com/accounts/login/"));
  EXPECT_EQ(page().options.mode, AppWebViewMode::authentication);
  EXPECT_EQ(page().options.userAgent, std::optional<QString>(QStringLiteral("Agent")));
  EXPECT_TRUE(dialog.isLoading());
  EXPECT_EQ(dialog.status(), LoginStatus::waitingForLogin);
  // The window is 1200 x 900: 48 less each way, within the bounds.
  EXPECT_EQ(dialog.size(), QSize(1040, 820));
}

TEST_F(PlatformLoginDialogTest, InstagramStaysWaitingOnItsSignInPageThenChecksTheSessionAfterASignedInPage) {
  struct Case {
    const char* name;
    QList<NativeCookie> cookies;
    bool signedIn;
  };
  const Case cases[] = {
      {"session cookie present", {cookie("sessionid", ".instagram.com", true), cookie("csrftoken", ".instagram.com")}, true},
      {"session cookie missing", {cookie("csrftoken", ".instagram.com")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_->byDomain.insert(QStringLiteral("instagram.com"), c.cookies);
    result_.reset();
    PlatformLoginDialog& dialog = open(QStringLiteral("instagram"), QStringLiteral("https://www.instagram.com/accounts/login/"));
    load(QStringLiteral("https://www.instagram.com/accounts/login/"));
    EXPECT_FALSE(dialog.isLoading());
    EXPECT_EQ(dialog.status(), LoginStatus::waitingForLogin);
    load(QStringLiteral("https://www.instagram.com/explore/"));
    EXPECT_EQ(dialog.status(), LoginStatus::loginDetected);
    // The check waits its 700 ms.
    runFor(300ms);
    EXPECT_EQ(readsOf(QStringLiteral("instagram.com")), 0);
    ASSERT_TRUE(runUntil([&] { return readsOf(QStringLiteral("instagram.com")) == 1; }, 3s));
    if (c.signedIn) {
      ASSERT_TRUE(runUntil([&] { return result_.has_value(); }, 3s));
      EXPECT_EQ(*result_, QDialog::Accepted);
      EXPECT_EQ(store_->reads, (QStringList{QStringLiteral("instagram.com"), QStringLiteral("facebook.com")}));
    } else {
      ASSERT_TRUE(runUntil([&] { return dialog.status() == LoginStatus::failed; }, 3s));
      EXPECT_EQ(dialog.errorKey(), std::optional<QString>(QStringLiteral("platformLogin.missingCookies")));
      EXPECT_EQ(dialog.errorArguments(), (QStringList{QStringLiteral("sessionid"), QStringLiteral("Instagram")}));
      EXPECT_FALSE(dialog.isFinishing());
      EXPECT_FALSE(result_.has_value());
      // A signed-in page after a failure detects the sign-in again.
      load(QStringLiteral("https://www.instagram.com/reels/"));
      EXPECT_EQ(dialog.status(), LoginStatus::loginDetected);
    }
    delete dialog_.data();
    store_->reads.clear();
  }
}

TEST_F(PlatformLoginDialogTest, DoneOnTheSignInPageOnlyWarnsAndDonePressedTwiceChecksOnce) {
  PlatformLoginDialog& dialog = open(QStringLiteral("instagram"), QStringLiteral("https://www.instagram.com/accounts/login/"));
  load(QStringLiteral("https://www.instagram.com/accounts/login/"));
  dialog.pressDone();
  EXPECT_EQ(toast(), l10n::AppLocalizations::platformLoginNotFinished());
  EXPECT_EQ(dialog.status(), LoginStatus::waitingForLogin);
  EXPECT_TRUE(store_->reads.isEmpty());

  store_->byDomain.insert(QStringLiteral("instagram.com"), {cookie("sessionid", ".instagram.com", true)});
  store_->delay = 100ms;
  load(QStringLiteral("https://www.instagram.com/someone/"));
  dialog.pressDone();
  EXPECT_EQ(dialog.status(), LoginStatus::extractingCookies);
  dialog.pressDone();
  auto* done = dialog.findChild<QPushButton*>(QStringLiteral("platformLoginDone"));
  ASSERT_NE(done, nullptr);
  EXPECT_FALSE(done->isEnabled());
  ASSERT_TRUE(runUntil([&] { return result_.has_value(); }, 5s));
  EXPECT_EQ(*result_, QDialog::Accepted);
  // Also the completion check the page started found the dialog finishing.
  runFor(900ms);
  EXPECT_EQ(readsOf(QStringLiteral("instagram.com")), 1);
}

TEST_F(PlatformLoginDialogTest, APlatformWithoutRulesNeverCompletesByItselfAndItsDoneNeedsNoCookieOrFails) {
  PlatformLoginDialog& dialog = open(QStringLiteral("vimeo"), QStringLiteral("https://vimeo.com/log_in"));
  load(QStringLiteral("https://vimeo.com/log_in"));
  load(QStringLiteral("https://vimeo.com/home"));
  runFor(900ms);
  EXPECT_EQ(dialog.status(), LoginStatus::waitingForLogin);
  EXPECT_TRUE(store_->reads.isEmpty());

  // Any cookie: the guard has no rule to pass, and lists nothing as missing.
  store_->byDomain.insert(QStringLiteral("vimeo.com"), {cookie("vuid", ".vimeo.com")});
  dialog.pressDone();
  ASSERT_TRUE(runUntil([&] { return dialog.status() == LoginStatus::failed; }, 3s));
  EXPECT_EQ(dialog.errorArguments(), (QStringList{QString(), QStringLiteral("Vimeo")}));

  // No cookie at all, neither in the store nor in the page: the guard is skipped.
  store_->byDomain.clear();
  dialog.pressDone();
  ASSERT_TRUE(runUntil([&] { return result_.has_value(); }, 3s));
  EXPECT_EQ(*result_, QDialog::Accepted);
}

TEST_F(PlatformLoginDialogTest, PageCookiesAreUnquotedAndMergedBehindTheStoresOwn) {
  store_->byDomain.insert(QStringLiteral("instagram.com"), {cookie("csrftoken", ".instagram.com")});
  PlatformLoginDialog& dialog = open(QStringLiteral("instagram"), QStringLiteral("https://www.instagram.com/accounts/login/"));
  page().answer = [](const QString& script) -> QVariant {
    return script == u"document.cookie" ? QVariant(QStringLiteral("\"csrftoken=page; sessionid=abc\"")) : QVariant();
  };
  load(QStringLiteral("https://www.instagram.com/someone/"));
  dialog.pressDone();
  ASSERT_TRUE(runUntil([&] { return result_.has_value(); }, 3s));
  EXPECT_EQ(*result_, QDialog::Accepted);
}

TEST_F(PlatformLoginDialogTest, YouTubePollsItsStoreForAWhileAfterEachPageAndClosesOnceTheSessionIsThere) {
  PlatformLoginDialog& dialog = open(QStringLiteral("youtube"), QStringLiteral("https://accounts.google.com/ServiceLogin"));
  load(QStringLiteral("https://accounts.google.com/ServiceLogin"));
  EXPECT_FALSE(dialog.isReadinessPolling());
  load(QStringLiteral("https://www.youtube.com/watch?v=abc"));
  EXPECT_TRUE(dialog.isReadinessPolling());
  // A window of 400 ms at 50 ms: about nine reads, then the polling stops.
  ASSERT_TRUE(runUntil([&] { return !dialog.isReadinessPolling(); }, 3s));
  const int polls = readsOf(QStringLiteral("www.youtube.com"));
  EXPECT_GE(polls, 4);
  EXPECT_LE(polls, 10);
  runFor(200ms);
  EXPECT_EQ(readsOf(QStringLiteral("www.youtube.com")), polls);
  EXPECT_EQ(dialog.status(), LoginStatus::waitingForLogin);

  // The next YouTube page polls again, and this time the session arrives.
  load(QStringLiteral("https://www.youtube.com/"));
  EXPECT_TRUE(dialog.isReadinessPolling());
  store_->byDomain.insert(QStringLiteral("www.youtube.com"),
                          {cookie("LOGIN_INFO", ".youtube.com", true), cookie("SAPISID", ".youtube.com")});
  ASSERT_TRUE(runUntil([&] { return result_.has_value(); }, 3s));
  EXPECT_EQ(*result_, QDialog::Accepted);
}

TEST_F(PlatformLoginDialogTest, YouTubeCookiesWithoutAnHttpOnlyOneAreRefusedAndAFailingReadEndsThePolling) {
  PlatformLoginDialog& dialog = open(QStringLiteral("youtube"), QStringLiteral("https://accounts.google.com/ServiceLogin"));
  store_->byDomain.insert(QStringLiteral("youtube.com"), {cookie("LOGIN_INFO", ".youtube.com"), cookie("SAPISID", ".youtube.com")});
  load(QStringLiteral("https://myaccount.google.com/"));
  dialog.pressDone();
  ASSERT_TRUE(runUntil([&] { return dialog.status() == LoginStatus::failed; }, 3s));
  EXPECT_EQ(dialog.errorKey(), std::optional<QString>(QStringLiteral("platformLogin.youtubeCookiesUnusable")));

  store_->failing = true;
  store_->reads.clear();
  load(QStringLiteral("https://www.youtube.com/feed/subscriptions"));
  ASSERT_TRUE(runUntil([&] { return !dialog.isReadinessPolling(); }, 3s));
  EXPECT_EQ(readsOf(QStringLiteral("www.youtube.com")), 1);
}

TEST_F(PlatformLoginDialogTest, ADialogClosedOrDestroyedDuringItsFinalCheckIgnoresWhatComesAfter) {
  store_->byDomain.insert(QStringLiteral("instagram.com"), {cookie("sessionid", ".instagram.com", true)});
  store_->delay = 200ms;
  {
    PlatformLoginDialog& dialog = open(QStringLiteral("instagram"), QStringLiteral("https://www.instagram.com/accounts/login/"));
    load(QStringLiteral("https://www.instagram.com/someone/"));
    dialog.pressDone();
    dialog.reject();
    ASSERT_TRUE(result_.has_value());
    EXPECT_EQ(*result_, QDialog::Rejected);
    runFor(700ms);
    EXPECT_EQ(*result_, QDialog::Rejected);
    // Late page events find it closed.
    load(QStringLiteral("https://www.instagram.com/explore/"));
    EXPECT_NE(dialog.status(), LoginStatus::loginDetected);
  }
  delete dialog_.data();
  result_.reset();
  {
    PlatformLoginDialog& dialog = open(QStringLiteral("instagram"), QStringLiteral("https://www.instagram.com/accounts/login/"));
    load(QStringLiteral("https://www.instagram.com/someone/"));
    dialog.pressDone();
    delete dialog_.data();
    runFor(700ms);
    EXPECT_FALSE(result_.has_value());
  }
}

TEST_F(PlatformLoginDialogTest, AMainFrameErrorShowsTheNoticeAndReloadStartsOver) {
  PlatformLoginDialog& dialog = open(QStringLiteral("instagram"), QStringLiteral("https://www.instagram.com/accounts/login/"));
  WebViewResourceError unknown;
  unknown.isUnknown = true;
  page().callbacks.onWebResourceError(unknown);
  EXPECT_FALSE(dialog.errorKey().has_value());
  WebViewResourceError subFrame;
  subFrame.isMainFrame = false;
  page().callbacks.onWebResourceError(subFrame);
  EXPECT_FALSE(dialog.errorKey().has_value());
  WebViewResourceError failed;
  failed.description = QStringLiteral("net::ERR_CONNECTION_REFUSED");
  page().callbacks.onWebResourceError(failed);
  EXPECT_EQ(dialog.errorKey(), std::optional<QString>(QStringLiteral("browser.errorLoading")));
  EXPECT_FALSE(dialog.isLoading());
  dialog.reloadPage();
  EXPECT_EQ(page().reloads, 1);
  EXPECT_FALSE(dialog.errorKey().has_value());
  EXPECT_EQ(dialog.status(), LoginStatus::waitingForLogin);
}

// In every language, at 760 x 420 and at the smallest size the dialog allows, the notice's label
// gets the height its wrapped text needs at the label's width, inside the notice and the dialog,
// and the buttons and one-line texts keep the width their texts need.
TEST_F(PlatformLoginDialogTest, TheNoticeShowsItsWholeWrappedTextInEveryLanguageAndSize) {
  // The app's style sheet: its fonts and paddings decide the widths and the wrapping.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::BrandConfig::current().brand()), false);
  for (const char* code : {"en", "de", "ru", "fr", "es", "pt", "tr", "vi", "id", "hi", "ar", "ja", "ko", "th", "zh"}) {
    const QString language = QString::fromLatin1(code);
    ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(language));
    for (const bool smallest : {false, true}) {
      for (const bool missing : {false, true}) {
        SCOPED_TRACE((QStringList{language, smallest ? QStringLiteral("smallest") : QStringLiteral("760x420"),
                                  missing ? QStringLiteral("missing cookies") : QStringLiteral("load error")})
                         .join(u' ')
                         .toStdString());
        store_->byDomain.insert(QStringLiteral("instagram.com"), {cookie("csrftoken", ".instagram.com")});
        PlatformLoginDialog& dialog =
            open(QStringLiteral("instagram"), QStringLiteral("https://www.instagram.com/accounts/login/"));
        showNotice(dialog, missing);
        // The notice's layout settles first: the smallest size is what the dialog allows with it.
        QApplication::processEvents();
        dialog.resize(smallest ? dialog.minimumSize() : QSize(760, 420));
        QApplication::processEvents();
        const auto* notice = dialog.findChild<QWidget*>(QStringLiteral("platformLoginNotice"));
        const auto* text = dialog.findChild<QLabel*>(QStringLiteral("platformLoginNoticeText"));
        ASSERT_NE(text, nullptr);
        ASSERT_TRUE(text->isVisible());
        if (!smallest) EXPECT_EQ(dialog.size(), QSize(760, 420));
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        EXPECT_LE(text->geometry().bottom(), notice->contentsRect().bottom());
        EXPECT_LE(notice->geometry().bottom(), dialog.rect().bottom());
        for (const QPushButton* button : dialog.findChildren<QPushButton*>()) {
          SCOPED_TRACE(button->text().toStdString());
          EXPECT_GE(button->width(), button->sizeHint().width());
        }
        // The one-line texts: the status chip's and the header's.
        for (const char* name : {"platformLoginStatus", "platformLoginTitle", "platformLoginSubtitle"}) {
          const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
          ASSERT_NE(label, nullptr) << name;
          EXPECT_GE(label->width(), label->sizeHint().width()) << name;
        }
        delete dialog_.data();
      }
    }
  }
  store_->byDomain.clear();
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
}

// The minimum the notice raised goes with it: a click on its retry button at the smallest size
// reloads, hides the notice and lets the dialog shrink back to its height without it.
TEST_F(PlatformLoginDialogTest, TheNoticesRetryClickedAtTheSmallestSizeGivesBackItsHeight) {
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::BrandConfig::current().brand()), false);
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("de")));
  PlatformLoginDialog& dialog =
      open(QStringLiteral("instagram"), QStringLiteral("https://www.instagram.com/accounts/login/"));
  load(QStringLiteral("https://www.instagram.com/accounts/login/"));
  QApplication::processEvents();
  const int plain = dialog.minimumHeight();
  showNotice(dialog, false);
  QApplication::processEvents();
  const auto* text = dialog.findChild<QLabel*>(QStringLiteral("platformLoginNoticeText"));
  ASSERT_NE(text, nullptr);
  EXPECT_GT(dialog.minimumHeight(), plain + text->height() / 2);
  dialog.resize(dialog.minimumSize());
  QApplication::processEvents();
  EXPECT_GE(text->height(), text->heightForWidth(text->width()));
  auto* retry = text->parentWidget()->findChild<QPushButton*>();
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(retry->text(), l10n::AppLocalizations::commonRetry());
  QTest::mouseClick(retry, Qt::LeftButton, {}, retry->rect().center());
  EXPECT_EQ(page().reloads, 1);
  ASSERT_TRUE(runUntil([&] { return dialog.minimumHeight() == plain; }, 2s));
  EXPECT_FALSE(text->isVisibleTo(&dialog));
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
}

TEST(PlatformLoginDialogLooksTest, SizesStatusTextsAndTones) {
  struct SizeCase {
    QSize window;
    QSize dialog;
  };
  const SizeCase sizes[] = {{{1200, 900}, {1040, 820}}, {{800, 600}, {752, 552}}, {{600, 500}, {552, 452}}, {{2000, 1500}, {1040, 820}}};
  for (const SizeCase& c : sizes) EXPECT_EQ(PlatformLoginDialog::sizeFor(c.window), c.dialog);

  using L = l10n::AppLocalizations;
  const QString label = QStringLiteral("Instagram");
  EXPECT_EQ(PlatformLoginDialog::statusText(LoginStatus::waitingForLogin, label), L::platformLoginTitle(label));
  EXPECT_EQ(PlatformLoginDialog::statusText(LoginStatus::loginDetected, label), L::platformLoginDetected());
  EXPECT_EQ(PlatformLoginDialog::statusText(LoginStatus::success, label), L::platformLoginSuccess(label));
  EXPECT_EQ(PlatformLoginDialog::toneFor(LoginStatus::waitingForLogin), LoginTone::info);
  EXPECT_EQ(PlatformLoginDialog::toneFor(LoginStatus::extractingCookies), LoginTone::brand);
  EXPECT_EQ(PlatformLoginDialog::toneFor(LoginStatus::failed), LoginTone::error);
  EXPECT_EQ(PlatformLoginDialog::toneFor(LoginStatus::success), LoginTone::success);
}

// ---- the flow ----

class ShowPlatformLoginDialogTest : public PlatformLoginDialogTest {
 protected:
  PlatformLoginEnvironment environment() {
    PlatformLoginEnvironment made;
    made.dialog = dependencies();
    made.loadRemoteConfig = [this]() -> QCoro::Task<QList<RemoteConfigEntry>> {
      ++configLoads_;
      co_return QList<RemoteConfigEntry>(remote_);
    };
    made.publishRemoteConfig = [this](const QList<RemoteConfigEntry>& entries) { published_ = entries; };
    made.engineUserAgent = QStringLiteral(
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0 Safari/537.36");
    made.onDialogShown = [this](QDialog* dialog) { shown_.append(dialog); };
    return made;
  }
  QCoro::Task<bool> run(QPointer<QWidget> context, bool explainFirst) {
    return showPlatformLoginDialog(std::move(context), QStringLiteral("instagram"),
                                   QStringLiteral("https://www.instagram.com/accounts/login/"), environment(), explainFirst);
  }
  // Runs the flow until it answers, doing `act` with each dialog it shows.
  std::optional<bool> drive(QPointer<QWidget> context, bool explainFirst, const std::function<void(QDialog*)>& act) {
    std::optional<bool> answer;
    auto task = [](ShowPlatformLoginDialogTest* self, QPointer<QWidget> where, bool explain,
                   std::optional<bool>* into) -> QCoro::Task<void> { *into = co_await self->run(where, explain); };
    QCoro::Task<void> running = task(this, context, explainFirst, &answer);
    qsizetype handled = 0;
    runUntil(
        [&] {
          while (handled < shown_.size()) {
            QPointer<QDialog> next = shown_.at(handled++);
            if (next) act(next);
          }
          return answer.has_value();
        },
        5s);
    return answer;
  }

  int configLoads_ = 0;
  QList<RemoteConfigEntry> remote_;
  QList<RemoteConfigEntry> published_;
  QList<QPointer<QDialog>> shown_;
};

TEST_F(ShowPlatformLoginDialogTest, WithoutTheExplanationTheSignInDialogOpensAtOnceWithTheRemoteAgent) {
  const QString remote = QStringLiteral(
      "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15");
  remote_ = {{LoginUserAgentPolicy::kRemoteKey.toString(), remote + QStringLiteral(",gzip(gfe)")}};
  QString agent;
  const std::optional<bool> answer = drive(window_, false, [&agent](QDialog* dialog) {
    auto* login = qobject_cast<PlatformLoginDialog*>(dialog);
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->isModal());
    agent = login->userAgent();
    login->reject();
  });
  EXPECT_EQ(answer, std::optional<bool>(false));
  EXPECT_EQ(agent, remote);
  EXPECT_EQ(published_, remote_);
  EXPECT_EQ(shown_.size(), 1);
}

TEST_F(ShowPlatformLoginDialogTest, TheExplanationDecidesWhetherTheSignInDialogOpens) {
  // Declined: no configuration is loaded and no sign-in dialog opens.
  std::optional<bool> answer = drive(window_, true, [](QDialog* dialog) {
    auto* rationale = qobject_cast<LoginRationaleDialog*>(dialog);
    ASSERT_NE(rationale, nullptr);
    rationale->notNowButton()->click();
  });
  EXPECT_EQ(answer, std::optional<bool>(false));
  EXPECT_EQ(configLoads_, 0);
  EXPECT_EQ(shown_.size(), 1);

  // Accepted, then signed in: the engine's agent without its engine token, as no remote value is set.
  shown_.clear();
  store_->byDomain.insert(QStringLiteral("instagram.com"), {cookie("sessionid", ".instagram.com", true)});
  QString agent;
  answer = drive(window_, true, [this, &agent](QDialog* dialog) {
    if (auto* rationale = qobject_cast<LoginRationaleDialog*>(dialog)) {
      rationale->continueButton()->click();
      return;
    }
    auto* login = qobject_cast<PlatformLoginDialog*>(dialog);
    ASSERT_NE(login, nullptr);
    agent = login->userAgent();
    ScriptedWebViewController::playLoad(page(), QStringLiteral("https://www.instagram.com/explore/"));
  });
  EXPECT_EQ(answer, std::optional<bool>(true));
  EXPECT_EQ(configLoads_, 1);
  EXPECT_EQ(agent, QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/102.0 Safari/537.36"));
  // The success note shows over the caller's screen.
  EXPECT_TRUE(runUntil([] { return controls::AppSnackBar::current(window_) != nullptr; }, 2s));
}

TEST_F(ShowPlatformLoginDialogTest, ACallerScreenThatGoesAwayEndsTheFlowWithFalse) {
  auto* screen = new QWidget(window_);
  screen->show();
  const std::optional<bool> answer = drive(screen, true, [screen](QDialog*) { delete screen; });
  EXPECT_EQ(answer, std::optional<bool>(false));
  EXPECT_EQ(configLoads_, 0);
  EXPECT_EQ(awaitTask(run(nullptr, false)), false);
}

TEST_F(PlatformLoginDialogTest, ALiveLanguageSwitchLeavesNoOldTextInTheDialogsAndTheScreen) {
  store_->byDomain.insert(QStringLiteral("instagram.com"), {cookie("csrftoken", ".instagram.com")});
  const auto prepareFailed = [this](QWidget* widget) {
    auto* dialog = static_cast<PlatformLoginDialog*>(widget);
    load(QStringLiteral("https://www.instagram.com/someone/"));
    dialog->pressDone();
    runUntil([dialog] { return dialog->status() == LoginStatus::failed; }, 3s);
  };
  EXPECT_EQ(app::testing::liveSwitchDifferences(
                [this] {
                  return new PlatformLoginDialog(dependencies(), QStringLiteral("instagram"),
                                                 QStringLiteral("https://www.instagram.com/accounts/login/"), QStringLiteral("Agent"));
                },
                {QStringLiteral("ar"), QStringLiteral("de")}, prepareFailed),
            QStringList{});
  EXPECT_EQ(app::testing::liveSwitchDifferences([] { return new LoginRationaleDialog(QStringLiteral("youtube")); }), QStringList{});
}

// Pictures for a person to look at, in every brand, light and dark, left to right and right to
// left: written only when SIGN_IN_SHOTS names a folder.
TEST_F(PlatformLoginDialogTest, Looks) {
  const QString folder = qEnvironmentVariable("SIGN_IN_SHOTS");
  if (folder.isEmpty()) GTEST_SKIP() << "set SIGN_IN_SHOTS to a folder to write the pictures";
  QDir().mkpath(folder);
  const core::Brand brands[] = {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor};
  const auto save = [&folder](QWidget* widget, const QString& name) {
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
  };
  for (const core::Brand brand : brands) {
    for (const bool dark : {false, true}) {
      for (const bool rtl : {false, true}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        l10n::LocalizationLayer::instance().loadLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en"));
        qApp->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
        const QString look = QStringLiteral("%1_%2_%3").arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                                            rtl ? QStringLiteral("rtl") : QStringLiteral("ltr"));
        LoginRationaleDialog rationale(QStringLiteral("youtube"), window_);
        rationale.show();
        save(&rationale, QStringLiteral("rationale_") + look);
        rationale.hide();

        const auto shoot = [&](const char* status, const std::function<void(PlatformLoginDialog&)>& bring) {
          PlatformLoginDialogDependencies deps = dependencies();
          deps.completionDelay = 60s;
          deps.successDelay = 60s;
          PlatformLoginDialog dialog(std::move(deps), QStringLiteral("instagram"),
                                     QStringLiteral("https://www.instagram.com/accounts/login/"), QStringLiteral("Agent"), window_);
          dialog.resize(760, 420);
          dialog.show();
          bring(dialog);
          save(&dialog, QStringLiteral("dialog_") + QString::fromLatin1(status) + u'_' + look);
        };
        shoot("loading", [](PlatformLoginDialog&) {});
        shoot("waiting", [this](PlatformLoginDialog&) { load(QStringLiteral("https://www.instagram.com/accounts/login/")); });
        shoot("detected", [this](PlatformLoginDialog&) { load(QStringLiteral("https://www.instagram.com/explore/")); });
        shoot("extracting", [this](PlatformLoginDialog& dialog) {
          store_->delay = 5s;
          load(QStringLiteral("https://www.instagram.com/someone/"));
          dialog.pressDone();
        });
        store_->delay = 0ms;
        store_->byDomain.insert(QStringLiteral("instagram.com"), {cookie("csrftoken", ".instagram.com")});
        shoot("failed", [this](PlatformLoginDialog& dialog) {
          load(QStringLiteral("https://www.instagram.com/someone/"));
          dialog.pressDone();
          runUntil([&dialog] { return dialog.status() == LoginStatus::failed; }, 3s);
        });
        store_->byDomain.insert(QStringLiteral("instagram.com"), {cookie("sessionid", ".instagram.com", true)});
        shoot("success", [this](PlatformLoginDialog& dialog) {
          load(QStringLiteral("https://www.instagram.com/someone/"));
          dialog.pressDone();
          runUntil([&dialog] { return dialog.status() == LoginStatus::success; }, 3s);
        });
        store_->byDomain.clear();

        BrowserSessionHealth::Dependencies health;
        health.readPageCookies = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        health.readAllPlatforms = []() -> QCoro::Task<QList<PlatformCookie>> {
          const auto line = [](const char* name, qint64 in) {
            return QStringLiteral(".x.com\tTRUE\t/\tTRUE\t%1\t%2\tv")
                .arg(QDateTime::currentDateTimeUtc().addSecs(in).toSecsSinceEpoch())
                .arg(QString::fromLatin1(name));
          };
          co_return QList<PlatformCookie>{{QStringLiteral("youtube"), line("SID", 30 * 86400), {}, {}},
                                          {QStringLiteral("instagram"), line("sessionid", 2 * 86400), {}, {}},
                                          {QStringLiteral("twitter"), line("auth_token", -60), {}, {}}};
        };
        BrowserSessionHealth sessions(std::move(health));
        QWidget page(window_);
        page.resize(640, 620);
        auto* box = new QVBoxLayout(&page);
        box->setContentsMargins(0, 0, 0, 0);
        auto* banner = new BrowserExpiryWarningBanner(&page);
        banner->setInputs(CookieSessionSummary{QStringLiteral("instagram"), 2, 1, true}, {});
        box->addWidget(banner);
        box->addWidget(new CookieManagementScreen(&sessions, {}, {}, &page), 1);
        page.show();
        runUntil([&sessions] { return sessions.summaries().phase == SessionSummariesState::Phase::ready; }, 3s);
        save(&page, QStringLiteral("sessions_") + look);
      }
    }
  }

  // The notice in the long languages, at 760 x 420 and at the smallest size the dialog allows: the
  // load error and the longer missing-cookies text, each wrapped in full.
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::BrandConfig::current().brand()), false);
  for (const char* language : {"de", "ru", "fr", "es", "pt", "ar"}) {
    const QString code = QString::fromLatin1(language);
    l10n::LocalizationLayer::instance().loadLanguage(code);
    qApp->setLayoutDirection(code == u"ar" ? Qt::RightToLeft : Qt::LeftToRight);
    for (const bool smallest : {false, true}) {
      for (const bool missing : {false, true}) {
        store_->byDomain.insert(QStringLiteral("instagram.com"), {cookie("csrftoken", ".instagram.com")});
        PlatformLoginDialog dialog(dependencies(), QStringLiteral("instagram"),
                                   QStringLiteral("https://www.instagram.com/accounts/login/"), QStringLiteral("Agent"),
                                   window_);
        dialog.show();
        showNotice(dialog, missing);
        QApplication::processEvents();
        dialog.resize(smallest ? dialog.minimumSize() : QSize(760, 420));
        save(&dialog, QStringLiteral("notice_%1_%2_%3")
                          .arg(code, missing ? QStringLiteral("cookies") : QStringLiteral("load"),
                               smallest ? QStringLiteral("smallest") : QStringLiteral("760x420")));
      }
    }
    store_->byDomain.clear();
  }
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  qApp->setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::browser
