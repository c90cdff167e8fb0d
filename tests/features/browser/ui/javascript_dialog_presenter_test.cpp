// Page dialogs: the admission rules with a clock of the test's own, and the dialog itself in a
// real window.

#include "features/browser/ui/javascript_dialog_presenter.h"

#include "support/await_task.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::browser {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tests the admission rules without opening a dialog. The shower is replaced by one that records
// the content and returns `answer_`, so the size of `shown_` tells how many requests were let
// through.
class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    presenter_.setShower([this](QWidget*, const PageDialogContent& content) {
      shown_.append(content);
      return answer_;
    });
    window_.resize(400, 300);
    // The window has to be visible, because requests over a hidden page are refused.
    window_.show();
  }

  // The presenter reads this through its clock, so time moves only when a test adds to it.
  Clock::time_point now_{Clock::time_point() + 1h};
  JavaScriptDialogPresenter presenter_{[this] { return now_; }};
  QWidget window_;
  // Declared after the presenter and the window because it takes pointers to both; it is also
  // destroyed before them.
  JavaScriptDialogHost host_{&presenter_, new QWidget(), QStringLiteral("page"), &window_};
  QList<PageDialogContent> shown_;
  // Accepting by default makes a refusal visible: `confirm` can return false only when the shower
  // was not asked.
  PageDialogAnswer answer_{true, QStringLiteral("typed")};
};

TEST_F(PresenterTest, ThreeInTenSecondsThenSilenceUntilTheNextPageAndTheOldTimesStillCount) {
  const QUrl page(QStringLiteral("https://example.com/a"));
  for (int index = 0; index < 3; ++index) presenter_.alert(QStringLiteral("hi"), page);
  EXPECT_EQ(shown_.size(), 3);
  presenter_.alert(QStringLiteral("fourth"), page);
  EXPECT_TRUE(presenter_.suppressed());
  // Thirty seconds take the first three times out of the ten-second range, yet the page stays
  // silenced. The silence ends with a navigation, not with time.
  now_ += 30s;
  EXPECT_FALSE(presenter_.confirm(QStringLiteral("fifth, much later"), page)) << "silenced until the page navigates";
  // A refused prompt returns an empty text, not the default `abc` the page offered.
  EXPECT_EQ(presenter_.prompt(QStringLiteral("sixth"), QStringLiteral("abc"), page), QString());
  EXPECT_EQ(shown_.size(), 3);

  presenter_.pageStarted();
  // The navigation lifts the silence, and the three earlier times are now 30 seconds old, so they
  // no longer count.
  EXPECT_TRUE(presenter_.confirm(QStringLiteral("after navigating"), page));
  EXPECT_EQ(shown_.size(), 4);

  // A page that navigates in a loop: its earlier times still count within ten seconds.
  now_ += 1s;
  // With the confirm one second ago, these two make three dialogs within ten seconds, which is
  // still allowed.
  presenter_.alert(QStringLiteral("one"), page);
  presenter_.alert(QStringLiteral("two"), page);
  EXPECT_EQ(shown_.size(), 6);
  // Starting a page clears the silence but keeps the recorded times. The next alert would be the
  // fourth within ten seconds, so it is refused and the new page is silenced at once.
  presenter_.pageStarted();
  presenter_.alert(QStringLiteral("three"), page);
  EXPECT_EQ(shown_.size(), 6);
  EXPECT_TRUE(presenter_.suppressed());
}

TEST_F(PresenterTest, AHiddenPageIsRefusedWithoutBeingSilenced) {
  window_.hide();
  EXPECT_FALSE(presenter_.confirm(QStringLiteral("hidden"), QUrl(QStringLiteral("https://example.com/"))));
  EXPECT_TRUE(shown_.isEmpty());
  // A refusal for being hidden leaves no silence behind, so the confirm below works as soon as the
  // window is back, without a navigation.
  EXPECT_FALSE(presenter_.suppressed());
  window_.show();
  EXPECT_TRUE(presenter_.confirm(QStringLiteral("shown"), QUrl(QStringLiteral("https://example.com/"))));
}

TEST_F(PresenterTest, WithoutAHostEverythingIsRefusedAndTheNewestHostWins) {
  {
    // Registering a second host replaces `host_`. The inner scope ends it, and the presenter does
    // not go back to the first.
    JavaScriptDialogHost newer(&presenter_, new QWidget(), QStringLiteral("newer"), &window_);
    EXPECT_EQ(presenter_.host(), &newer);
  }
  // The newer host went: none is left, as the older one gave its place away.
  EXPECT_EQ(presenter_.host(), nullptr);
  presenter_.alert(QStringLiteral("nowhere"), QUrl(QStringLiteral("https://example.com/")));
  EXPECT_TRUE(shown_.isEmpty());
}

TEST_F(PresenterTest, TitlesAndLongTextsFromThePage) {
  // The title is the host alone, in lower case. An address without a host is shown whole, and an
  // empty one gives no title.
  EXPECT_EQ(JavaScriptDialogPresenter::title(QUrl(QStringLiteral("https://Example.com/path"))), QStringLiteral("example.com"));
  EXPECT_EQ(JavaScriptDialogPresenter::title(QUrl(QStringLiteral("about:blank"))), QStringLiteral("about:blank"));
  EXPECT_EQ(JavaScriptDialogPresenter::title(QUrl()), std::nullopt);

  // A megabyte of default text and message is cut before it reaches a widget.
  const QString huge(1 << 20, QLatin1Char('x'));
  static_cast<void>(presenter_.prompt(huge, huge, QUrl(QStringLiteral("https://example.com/"))));
  // Stops the test here if nothing was shown, since `at(0)` on an empty list would abort the whole
  // run.
  ASSERT_EQ(shown_.size(), 1);
  EXPECT_EQ(shown_.at(0).message.size(), JavaScriptDialogPresenter::kMaxMessageChars);
  EXPECT_EQ(shown_.at(0).defaultText->size(), JavaScriptDialogPresenter::kMaxDefaultChars);
  // The ellipsis counts towards the limit: the text is exactly `kMaxDefaultChars` long with it as
  // the last character.
  EXPECT_TRUE(shown_.at(0).defaultText->endsWith(QChar(0x2026)));
}

// Runs `act` on the dialog once it is up, then returns how it closed.
PageDialogAnswer answerDialog(const PageDialogContent& content, QWidget* over, const std::function<void(PageDialog&)>& act) {
  // The timer is armed before `exec`, which blocks until the dialog closes, and it fires inside
  // the dialog's own event loop. `act` has to close the dialog, or `exec` does not return.
  QTimer::singleShot(0, [act] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<PageDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
        act(*dialog);
        return;
      }
    }
  });
  PageDialog dialog(content, over);
  const int code = dialog.exec();
  // The text is read after closing, whether the dialog was accepted or not, so callers check
  // `accepted` first.
  return {code == QDialog::Accepted, dialog.text()};
}

TEST(PageDialogTest, APromptOpensWithItsDefaultSelectedAndAnswersWhatWasTyped) {
  QWidget window;
  window.show();
  PageDialogContent content{QStringLiteral("example.com"), QStringLiteral("Your name?"), PageDialogKind::prompt, QStringLiteral("abc")};
  const PageDialogAnswer typed = answerDialog(content, &window, [](PageDialog& dialog) {
    EXPECT_EQ(dialog.field()->objectName(), QStringLiteral("javascript-prompt-field"));
    EXPECT_EQ(dialog.field()->selectedText(), QStringLiteral("abc"));
    EXPECT_EQ(dialog.focusWidget(), dialog.field());
    // Typing replaces the selected default, giving `xyz`; without the selection the result would
    // still contain `abc`.
    QTest::keyClicks(dialog.field(), QStringLiteral("xyz"));
    QTest::keyClick(dialog.field(), Qt::Key_Return);
  });
  EXPECT_TRUE(typed.accepted);
  EXPECT_EQ(typed.text, QStringLiteral("xyz"));

  const PageDialogAnswer cancelled = answerDialog(content, &window, [](PageDialog& dialog) { dialog.cancelButton()->click(); });
  EXPECT_FALSE(cancelled.accepted);
}

TEST(PageDialogTest, AnAlertHasOnlyOkAndAnEmptyMessageNoLine) {
  // Neither a title nor a message is given, so the label is not created at all, rather than left
  // empty.
  PageDialog alert(PageDialogContent{std::nullopt, QString(), PageDialogKind::alert, std::nullopt});
  EXPECT_EQ(alert.cancelButton(), nullptr);
  EXPECT_EQ(alert.messageLabel(), nullptr);
  EXPECT_EQ(alert.okButton()->text(), QStringLiteral("OK"));
  // The page's markup stays text.
  PageDialog confirm(PageDialogContent{QStringLiteral("example.com"), QStringLiteral("<b>bold</b>"), PageDialogKind::confirm, std::nullopt});
  ASSERT_NE(confirm.cancelButton(), nullptr);
  // With plain text the user sees the tags `<b>` and `</b>` as typed, and a page cannot format the
  // dialog.
  EXPECT_EQ(confirm.messageLabel()->textFormat(), Qt::PlainText);
  EXPECT_GE(confirm.minimumWidth(), 360);
  EXPECT_LE(confirm.maximumWidth(), 520);
}

// Pictures of the three dialogs over a page, light and dark, left to right and right to left:
// written only when PAGE_DIALOG_SHOTS names a folder.
TEST(PageDialogTest, Pictures) {
  const QString folder = qEnvironmentVariable("PAGE_DIALOG_SHOTS");
  if (folder.isEmpty()) GTEST_SKIP() << "set PAGE_DIALOG_SHOTS to a folder to write the pictures";
  QDir().mkpath(folder);
  const QString message = QStringLiteral("The page says this is a fairly long message, so that it has to wrap onto a second line.");
  const struct {
    const char* name;
    PageDialogContent content;
  } dialogs[] = {
      {"alert", {QStringLiteral("example.com"), message, PageDialogKind::alert, std::nullopt}},
      {"confirm", {QStringLiteral("example.com"), QStringLiteral("Leave this page?"), PageDialogKind::confirm, std::nullopt}},
      {"prompt", {QStringLiteral("example.com"), QStringLiteral("Your name?"), PageDialogKind::prompt, QStringLiteral("abc")}},
  };
  // Two themes, two directions and three dialogs give twelve files, with names such as
  // `alert_dark_rtl.png`.
  for (const bool dark : {false, true}) {
    for (const bool rtl : {false, true}) {
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(core::Brand::tarnu) : theme::AppTheme::lightTheme(core::Brand::tarnu),
                             false);
      // The direction is set for the whole application before the window is made, so the window
      // and its dialogs take it on.
      qApp->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
      QWidget window;
      window.resize(800, 500);
      window.show();
      for (const auto& [name, content] : dialogs) {
        const QString file = QDir(folder).filePath(QStringLiteral("%1_%2_%3.png").arg(QLatin1String(name), dark ? "dark" : "light", rtl ? "rtl" : "ltr"));
        answerDialog(content, &window, [file](PageDialog& dialog) {
          // The scroll area shows or hides its bar a turn of the event loop after the layout.
          QTest::qWait(100);
          EXPECT_TRUE(dialog.grab().save(file));
          // Closes the dialog once the picture is taken, so that `answerDialog` returns and the
          // loop goes on.
          dialog.reject();
        });
      }
    }
  }
  // The direction belongs to the application and would carry over into later tests in the same
  // process.
  qApp->setLayoutDirection(Qt::LeftToRight);
}

}  // namespace
}  // namespace app::browser
