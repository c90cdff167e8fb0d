// The sorting rules screen in a real (offscreen) window over the real rule store: cards, drag
// reorder, toggles, the rule dialog's checks and preview, and the delete confirmation.

#include "sorting_rules_screen_test_support.h"

#include "core/l10n/bidi.h"
#include "widgets/controls/brand_switch.h"

#include <QCoro/QCoroTask>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

namespace app::download_views {
namespace {

using namespace std::chrono_literals;

class SortingRulesScreenTest : public SortingRulesScreenFixture {
protected:
  // Builds the screen on call, not in SetUp, so a test can store its rules first. Until it has
  // run, screen_ is null, and list() and shownNames(), which look inside it, must not be called.
  void showScreen() {
    screen_ = std::make_unique<SortingRulesScreen>(rules_);
    screen_->resize(760, 900);
    screen_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen_.get()));
  }
  static void shoot(QWidget* widget, const QString& name) {
    const QString path = screenshotPath(name);
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
  }
};

TEST_F(SortingRulesScreenTest, ThreeRulesShowAsCardsAndADragStoresTheNewOrder) {
  addThreeRules();
  showScreen();
  ASSERT_EQ(list()->count(), 3);
  EXPECT_EQ(shownNames(), (QStringList{QStringLiteral("YouTube videos"), QStringLiteral("Music"), QStringLiteral("Shorts, paused")}));
  QWidget* disabledCard = list()->itemWidget(list()->item(2));
  // An unset property also reads as false, so the wait for true at the end of this test is what
  // shows that the badge carries ruleEnabled.
  EXPECT_FALSE(disabledCard->findChild<QLabel*>(QStringLiteral("sortingRules_badge"))->property("ruleEnabled").toBool());
  EXPECT_TRUE(disabledCard->findChild<QLabel*>(QStringLiteral("sortingRules_name"))->property("dimmed").toBool());
  ::app::testing::runFor(100ms);
  shoot(screen_.get(), QStringLiteral("three-rules-light.png"));

  // What a drop of the first card below the last does to the list's model.
  ASSERT_TRUE(list()->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
  // The destination 3 counts rows as they were before the move, so 1, 2, 3 becomes 2, 3, 1. The
  // state is polled because the reorder may be saved after moveRow has returned.
  ASSERT_TRUE(::app::testing::runUntil([this] { return rules_->state().size() == 3 && rules_->state()[2].id == QLatin1String("1"); }, 5s));
  // storedOrder() reloads the file, so this checks what was saved, with the orders numbered again
  // from 0.
  EXPECT_EQ(storedOrder(), (QStringList{QStringLiteral("2@0"), QStringLiteral("3@1"), QStringLiteral("1@2")}));
  // value(2) gives an empty string while the list has fewer than three rows, so the wait copes
  // with a list that is being rebuilt.
  ASSERT_TRUE(::app::testing::runUntil([this] { return shownNames().value(2) == QLatin1String("YouTube videos"); }, 5s));

  // Toggling the paused rule back on restores its badge and name after the save.
  QWidget* paused = list()->itemWidget(list()->item(1));
  QTest::mouseClick(paused->findChild<controls::BrandSwitch*>(QStringLiteral("sortingRules_toggle")), Qt::LeftButton);
  ASSERT_TRUE(::app::testing::runUntil([this] { return rules_->state()[1].isEnabled; }, 5s));
  // The card is looked up afresh on each try and checked for null, because a save may replace the
  // cards and leave the pointer taken before the click dangling.
  ASSERT_TRUE(::app::testing::runUntil([this] {
    QWidget* card = list()->itemWidget(list()->item(1));
    return card && card->findChild<QLabel*>(QStringLiteral("sortingRules_badge"))->property("ruleEnabled").toBool();
  }, 5s));
}

TEST_F(SortingRulesScreenTest, AltUpAndDownMoveTheCurrentRuleAndStoreTheOrder) {
  addThreeRules();
  showScreen();
  ASSERT_EQ(list()->count(), 3);
  list()->setFocus();
  list()->setCurrentRow(0);
  QTest::keyClick(list(), Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(::app::testing::runUntil([this] { return storedOrder().value(1) == QLatin1String("1@1"); }, 5s));
  EXPECT_EQ(storedOrder(), (QStringList{QStringLiteral("2@0"), QStringLiteral("1@1"), QStringLiteral("3@2")}));
  // The moved rule stays current, so the next key press moves it on.
  ASSERT_TRUE(::app::testing::runUntil([this] { return shownNames().value(1) == QLatin1String("YouTube videos"); }, 5s));
  EXPECT_EQ(list()->currentRow(), 1);
  QTest::keyClick(list(), Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(::app::testing::runUntil([this] { return storedOrder().value(2) == QLatin1String("1@2"); }, 5s));
  // At the end of the list there is nowhere further to go.
  ASSERT_TRUE(::app::testing::runUntil([this] { return list()->currentRow() == 2; }, 5s));
  // This press must change nothing. The next one shows it: from 2, 3, 1 a single step up gives 2,
  // 1, 3, which a wrap to the top would not.
  QTest::keyClick(list(), Qt::Key_Down, Qt::AltModifier);
  QTest::keyClick(list(), Qt::Key_Up, Qt::AltModifier);
  ASSERT_TRUE(::app::testing::runUntil([this] { return storedOrder().value(1) == QLatin1String("1@1"); }, 5s));
  EXPECT_EQ(storedOrder(), (QStringList{QStringLiteral("2@0"), QStringLiteral("1@1"), QStringLiteral("3@2")}));
}

TEST_F(SortingRulesScreenTest, SubtitlesListTheNonEmptyParts) {
  downloads::SortingRule rule = namedRule(QStringLiteral("1"), QStringLiteral("r"));
  EXPECT_EQ(SortingRulesScreen::buildSubtitle(rule), QString());
  rule.renameTemplate = QStringLiteral("{title}");
  EXPECT_EQ(SortingRulesScreen::buildSubtitle(rule), QStringLiteral("→ {title}"));
  // The parts come out in a fixed order, whatever order they were set in: platform, extension with
  // a dot, quoted URL text, template, folder.
  rule.condition = {QStringLiteral("youtube"), QStringLiteral("mp4"), QStringLiteral("shorts")};
  rule.destFolder = QStringLiteral("/v");
  // The path is isolated, so a right-to-left line shows it as "/v", not "v/".
  EXPECT_EQ(SortingRulesScreen::buildSubtitle(rule),
            QStringLiteral("youtube  •  .mp4  •  \"shorts\"  •  → {title}  •  📁 ") + l10n::ltrIsolate(QStringLiteral("/v")));
}

TEST_F(SortingRulesScreenTest, TheDialogRefusesARuleWithoutActionAndAddsAValidOne) {
  showScreen();
  auto* body = screen_->findChild<QStackedWidget*>();
  ASSERT_EQ(body->currentWidget()->objectName(), QStringLiteral("sortingRules_empty"));
  QTest::mouseClick(screen_->findChild<QPushButton*>(QStringLiteral("sortingRules_emptyAdd")), Qt::LeftButton);
  // The click must return while the dialog is still open; a dialog run in its own blocking loop
  // would hold the test in the click until it closed.
  AddEditSortingRuleDialog* dialog = screen_->openDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
  auto edit = [dialog](const char* name) { return dialog->findChild<QLineEdit*>(QLatin1String(name)); };
  auto submit = dialog->findChild<QPushButton*>(QStringLiteral("sortingRules_submit"));

  // Nothing at all: both errors, the dialog stays.
  QTest::mouseClick(submit, Qt::LeftButton);
  // The errors are looked at straight after the click, so the rule has to be checked within it,
  // with no wait.
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("sortingRules_nameError"))->isVisible());
  EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("sortingRules_actionError"))->isVisible());

  // A name and conditions but no action: still refused.
  QTest::keyClicks(edit("sortingRules_name"), QStringLiteral("  Clips  "));
  QTest::keyClicks(edit("sortingRules_ext"), QStringLiteral(".MP4"));
  QTest::mouseClick(submit, Qt::LeftButton);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->findChild<QLabel*>(QStringLiteral("sortingRules_nameError"))->isVisible());
  EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("sortingRules_actionError"))->isVisible());

  // A relative folder is refused too.
  QTest::keyClicks(edit("sortingRules_dest"), QStringLiteral("Videos"));
  QTest::mouseClick(submit, Qt::LeftButton);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("sortingRules_destError"))->isVisible());

  // With the folder empty again, the template is the rule's one action, and one is enough.
  edit("sortingRules_dest")->clear();
  QTest::keyClicks(edit("sortingRules_template"), QStringLiteral("{title} - {uploader} ({date}).{ext}"));
  EXPECT_EQ(dialog->previewText(), QStringLiteral("preview: Sample Video - Channel Name (20260101).mp4"));
  ::app::testing::runFor(100ms);
  shoot(dialog, QStringLiteral("rule-dialog-light.png"));
  edit("sortingRules_template")->setText(QStringLiteral("{quality}"));
  // The template names no extension, yet the preview ends in .mp4; the earlier one, with its own
  // {ext}, did not get a second.
  EXPECT_EQ(dialog->previewText(), QStringLiteral("preview: 1080p.mp4"));

  QTest::mouseClick(submit, Qt::LeftButton);
  ASSERT_TRUE(::app::testing::runUntil([this] { return rules_->state().size() == 1; }, 5s));
  const downloads::SortingRule added = rules_->state()[0];
  // The typed spaces and the leading dot are gone, but the capitals stay: "  Clips  " is stored as
  // "Clips" and ".MP4" as "MP4".
  EXPECT_EQ(added.name, QStringLiteral("Clips"));
  EXPECT_EQ(added.condition.fileExtension, QStringLiteral("MP4"));
  EXPECT_EQ(added.renameTemplate, QStringLiteral("{quality}"));
  EXPECT_EQ(added.order, 0);
  EXPECT_TRUE(added.isEnabled);
  ASSERT_TRUE(::app::testing::runUntil([body] { return body->currentWidget()->objectName() != QLatin1String("sortingRules_empty"); }, 5s));
}

TEST_F(SortingRulesScreenTest, OnlyAConfirmedDeleteRemovesTheRule) {
  addThreeRules();
  showScreen();
  // Finds the card again on each call and returns the confirmation without waiting, so it has to
  // be open as soon as the click returns.
  auto deleteFirst = [this] {
    QWidget* card = list()->itemWidget(list()->item(0));
    QTest::mouseClick(card->findChild<QToolButton*>(QStringLiteral("sortingRules_delete")), Qt::LeftButton);
    return screen_->openConfirmation();
  };
  QDialog* box = deleteFirst();
  ASSERT_NE(box, nullptr);
  QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("sortingRules_confirmCancel")), Qt::LeftButton);
  ::app::testing::runFor(100ms);
  box = deleteFirst();
  ASSERT_NE(box, nullptr);
  // Rejecting the dialog is what the Escape key does, the second way out besides the Cancel
  // button.
  box->reject();
  ::app::testing::runFor(100ms);
  // Checked after the event loop has run, so a removal started by either refusal would have had
  // time to show.
  EXPECT_EQ(rules_->state().size(), 3);

  box = deleteFirst();
  ASSERT_NE(box, nullptr);
  QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("sortingRules_confirmDelete")), Qt::LeftButton);
  ASSERT_TRUE(::app::testing::runUntil([this] { return rules_->state().size() == 2; }, 5s));
  EXPECT_EQ(rules_->state()[0].id, QStringLiteral("2"));
}

TEST_F(SortingRulesScreenTest, DarkScreenshots) {
  // The theme is set for the whole application, so TearDown puts the light one back for later
  // tests.
  theme::AppTheme::apply(theme::AppTheme::darkTheme(core::Brand::tarnu), false);
  addThreeRules();
  showScreen();
  ::app::testing::runFor(100ms);
  shoot(screen_.get(), QStringLiteral("three-rules-dark.png"));
  // Rule 2, "Music", has both a folder and a template, so the picture shows both fields filled.
  screen_->showEditDialog(rules_->state()[1]);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(screen_->openDialog()));
  ::app::testing::runFor(100ms);
  shoot(screen_->openDialog(), QStringLiteral("rule-dialog-dark.png"));
  screen_->openDialog()->reject();
}

}  // namespace
}  // namespace app::download_views
