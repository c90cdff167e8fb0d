// The sorting rules screen as a top-level window on a real X server under a window manager, over
// the real rule store, driven by another X client (xdotool): a mouse drag reorders the stored
// rules, and the rule dialog refuses a rule without an action. The pictures are taken from the
// X server, as a user sees the windows.

#include "features/download_views/dialogs/sorting_rules_screen_test_support.h"

#include "core/desktop/desktop_session.h"

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

namespace app::downloads {
namespace {

using namespace std::chrono_literals;

// One xdotool command line run to its end; the event loop is not served meanwhile.
bool sortingDesktopXdotool(const QStringList& arguments) {
  return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

QStringList sortingDesktopPoint(const QPoint& at) { return {QString::number(at.x()), QString::number(at.y())}; }

// A mouse click at the middle of `widget`.
bool sortingDesktopClick(QWidget* widget) {
  return sortingDesktopXdotool(QStringList{QStringLiteral("mousemove")} +
                               sortingDesktopPoint(widget->mapToGlobal(widget->rect().center())) +
                               QStringList{QStringLiteral("click"), QStringLiteral("1")});
}

class SortingRulesDesktopTest : public download_views::SortingRulesScreenFixture {
protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
      GTEST_SKIP() << "xdotool or a display is missing";
    }
    download_views::SortingRulesScreenFixture::SetUp();
    ASSERT_TRUE(desktop_session::ensureWindowManager());
    addThreeRules();
    screen_ = std::make_unique<download_views::SortingRulesScreen>(rules_);
    screen_->setWindowTitle(QStringLiteral("Sorting rules"));
    screen_->resize(760, 640);
    screen_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen_.get()));
    ASSERT_TRUE(activate(screen_.get()));
    ASSERT_TRUE(testing::runUntil([this] { return list() && list()->count() == 3; }, 5s));
  }

  void TearDown() override {
    if (gesture_.state() != QProcess::NotRunning) {
      gesture_.kill();
      gesture_.waitForFinished(10000);
    }
    download_views::SortingRulesScreenFixture::TearDown();
  }

  // The window raised and given the keyboard by the window manager.
  static bool activate(QWidget* window) {
    sortingDesktopXdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->winId())});
    return testing::runUntil([window] { return window->isActiveWindow(); }, 5s);
  }

  // A point of the card in `row` on the X screen, `fraction` of the card's height from its top.
  QPoint cardPoint(int row, double fraction) {
    const QRect rect = list()->visualItemRect(list()->item(row));
    return list()->viewport()->mapToGlobal(QPoint(rect.left() + 60, rect.top() + int(rect.height() * fraction)));
  }

  // What the X server shows of the window, not what the widget would paint.
  static void shoot(QWidget* window, const QString& name) {
    const QPixmap shown = window->screen()->grabWindow(window->winId());
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(shown.save(screenshotPath(name))) << name.toStdString();
  }

  // The drag runs as one xdotool process while the event loop serves the drag and drop.
  QProcess gesture_;
};

TEST_F(SortingRulesDesktopTest, AMouseDragOfTheThirdRuleOntoTheFirstStoresTheNewOrder) {
  testing::runFor(200ms);
  shoot(screen_.get(), QStringLiteral("desktop-three-rules.png"));

  // Press on the third card, move in steps past the drag distance, release over the upper part of
  // the first card. Qt runs its own loop during a drag, so the whole gesture is one xdotool run
  // with pauses, and the test keeps the event loop going meanwhile.
  const QPoint from = cardPoint(2, 0.5);
  const QPoint to = cardPoint(0, 0.2);
  QStringList gesture{QStringLiteral("mousemove")};
  gesture << sortingDesktopPoint(from) << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mousedown")
          << QStringLiteral("1") << QStringLiteral("sleep") << QStringLiteral("0.3");
  for (int step = 1; step <= 8; ++step) {
    const QPoint at = from + (to - from) * step / 8;
    gesture << QStringLiteral("mousemove") << sortingDesktopPoint(at) << QStringLiteral("sleep") << QStringLiteral("0.15");
  }
  gesture << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mouseup") << QStringLiteral("1");
  gesture_.start(QStringLiteral("xdotool"), gesture);
  ASSERT_TRUE(gesture_.waitForStarted());
  ASSERT_TRUE(testing::runUntil([this] { return gesture_.state() == QProcess::NotRunning; }, 30s));
  ASSERT_EQ(gesture_.exitCode(), 0) << gesture_.readAllStandardError().toStdString();

  ASSERT_TRUE(testing::runUntil([this] { return !rules_->state().isEmpty() && rules_->state()[0].id == QLatin1String("3"); }, 5s))
      << "the drop did not reorder the rules";
  EXPECT_EQ(storedOrder(), (QStringList{QStringLiteral("3@0"), QStringLiteral("1@1"), QStringLiteral("2@2")}));
  // The cards follow the stored order, and nothing else moved.
  ASSERT_TRUE(testing::runUntil([this] { return shownNames().value(0) == QLatin1String("Shorts, paused"); }, 5s));
  EXPECT_EQ(shownNames(), (QStringList{QStringLiteral("Shorts, paused"), QStringLiteral("YouTube videos"), QStringLiteral("Music")}));
  testing::runFor(200ms);
  shoot(screen_.get(), QStringLiteral("desktop-after-drag.png"));
}

TEST_F(SortingRulesDesktopTest, TheDialogDrivenByMouseAndKeysRefusesARuleWithoutAnAction) {
  auto* add = screen_->findChild<QPushButton*>(QStringLiteral("sortingRules_add"));
  ASSERT_NE(add, nullptr);
  ASSERT_TRUE(sortingDesktopClick(add));
  ASSERT_TRUE(testing::runUntil([this] { return screen_->openDialog() && screen_->openDialog()->isVisible(); }, 5s));
  download_views::AddEditSortingRuleDialog* dialog = screen_->openDialog();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  ASSERT_TRUE(activate(dialog));

  // A name typed into its field and a condition, but neither folder nor template.
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("sortingRules_name"));
  auto* extension = dialog->findChild<QLineEdit*>(QStringLiteral("sortingRules_ext"));
  for (QLineEdit* field : {name, extension}) {
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(sortingDesktopClick(field));
    ASSERT_TRUE(testing::runUntil([field] { return field->hasFocus(); }, 5s));
    ASSERT_TRUE(sortingDesktopXdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                                       field == name ? QStringLiteral("Clips") : QStringLiteral("mp4")}));
  }
  ASSERT_TRUE(testing::runUntil([name] { return name->text() == QLatin1String("Clips"); }, 5s));

  // Return presses the default button: refused, the dialog stays with the action message.
  ASSERT_TRUE(sortingDesktopXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
  auto* actionError = dialog->findChild<QLabel*>(QStringLiteral("sortingRules_actionError"));
  ASSERT_TRUE(testing::runUntil([actionError] { return actionError->isVisible(); }, 5s));
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->findChild<QLabel*>(QStringLiteral("sortingRules_nameError"))->isVisible());

  // So does a click on the submit button.
  ASSERT_TRUE(sortingDesktopClick(dialog->findChild<QPushButton*>(QStringLiteral("sortingRules_submit"))));
  testing::runFor(300ms);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(actionError->isVisible());
  EXPECT_EQ(rules_->state().size(), 3);
  EXPECT_EQ(storedOrder().size(), 3);
  shoot(dialog, QStringLiteral("desktop-dialog-refused.png"));

  // Escape leaves without a rule.
  ASSERT_TRUE(sortingDesktopXdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
  ASSERT_TRUE(testing::runUntil([this] { return !screen_->openDialog(); }, 5s));
  testing::runFor(200ms);
  EXPECT_EQ(rules_->state().size(), 3);
  EXPECT_EQ(storedOrder().size(), 3);
}

}  // namespace
}  // namespace app::downloads
