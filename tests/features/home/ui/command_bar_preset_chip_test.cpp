// The preset chip in a plain window, 210 wide, driven by the keyboard in all four brands, light
// and dark: Space opens the popover, the type toggle switches to audio with the popover still
// open, and the format and quality pickers change the working preset. Screenshots are left for
// the developer to look at.

#include "features/home/ui/command_bar_preset_chip.h"

#include "core/config/brand_config.h"
#include "features/home/ui/preset_chip_fixture.h"
#include "support/build_paths.h"
#include "widgets/controls/segmented_button.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using core::Brand;

// Drives the preset chip, its popover and its pickers with real focus and key events, and compares
// what they show with the state of the fixture's controller. ChipWindow hosts one chip; the
// fixture supplies the services, the controller and a folder chooser with queued answers. Popover
// and pickers open asynchronously, so a test waits for each result before it sends the next key.
// Theme and language belong to the whole process, which is why the fixture's destructor puts them
// back.
class ChipWindow final : public QWidget {
 public:
  explicit ChipWindow(PresetChipServices services) {
    setObjectName(QStringLiteral("chipHost"));
    resize(720, 560);
    chip = new CommandBarPresetChip(std::move(services), 52, this);
    // No layout manages the chip, so this rectangle holds until a test moves the chip itself, as
    // the Arabic one does.
    chip->setGeometry(24, 24, 210, 52);
  }
  // Owned by the window as its Qt child: valid as long as the window lives, and not to be deleted
  // by hand.
  CommandBarPresetChip* chip;
};

class CommandBarPresetChipTest : public ::testing::Test, public testing::PresetChipFixture {
 protected:
  // QPixmap::save does not create missing directories, so the folder has to exist before the first
  // screenshot.
  CommandBarPresetChipTest() { QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home")); }
  // Back to the defaults the other tests of this process expect.
  ~CommandBarPresetChipTest() override {
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
    l10n::activateLanguage(QStringLiteral("en"));
  }

  static QString shotPath(const QString& name) {
    return app::testing::screenshotDirectory() + QStringLiteral("/home/") + name + QStringLiteral(".png");
  }

  // Sends the key to whatever holds focus in the application, so the same call follows the focus
  // from the window into the popover and on into a modal picker. The assertion ends only this
  // helper; the calling test carries on.
  static void press(Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key);
  }

  // Tabs forward until `wanted` holds focus.
  static void tabTo(QWidget* wanted) {
    // Records each stop as class:objectName:accessibleName, so a failure prints the tab order that
    // was really walked.
    QStringList visited;
    // Twelve steps bound the walk, so a target that never takes focus fails below instead of
    // looping. If it already has focus, no key is sent.
    for (int i = 0; i < 12 && QApplication::focusWidget() != wanted; ++i) {
      press(Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      visited << (now ? QString::fromLatin1(now->metaObject()->className()) + QLatin1Char(':') + now->objectName() +
                            QLatin1Char(':') + now->accessibleName()
                      : QStringLiteral("none"));
    }
    ASSERT_EQ(QApplication::focusWidget(), wanted) << visited.join(QStringLiteral(", ")).toStdString();
  }

  // Gives null when no modal window appears within 5 seconds. A fatal gtest assertion needs a void
  // function, so the check is left to the caller, who must make it before using the result.
  static QWidget* waitForModal() {
    (void)app::testing::runUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5s);
    QWidget* modal = QApplication::activeModalWidget();
    if (modal) {
      (void)QTest::qWaitForWindowExposed(modal);
      // Exposure only says that the window is on screen; the extra turns of the event loop let
      // queued work finish before a key is sent.
      app::testing::runFor(60ms);
    }
    return modal;
  }

  // Focuses the chip, presses Space and waits for a visible popover. The result can be null after
  // a failed wait, so callers assert on it. Once the popover closes the pointer is of no more use,
  // and a caller has to open and fetch it again.
  CommandBarPresetPopover* openByKeyboard(ChipWindow& window) {
    window.chip->setFocus(Qt::TabFocusReason);
    // A widget has focus only while its window is active, so setFocus alone is not enough: this
    // wait also covers the activation.
    EXPECT_TRUE(app::testing::runUntil([&] { return window.chip->hasFocus(); }, 3s));
    QTest::keyClick(window.chip, Qt::Key_Space);
    EXPECT_TRUE(app::testing::runUntil([&] { return window.chip->popover() && window.chip->popover()->isVisible(); }, 3s));
    app::testing::runFor(60ms);
    return window.chip->popover();
  }
};

// Each of the eight rounds is one continuous walk in which a step builds on the one before. The
// chip goes from MP4 at 1080p to MP3 at 128 kbps through the type toggle, to M4A at 128 through
// the format picker, and to M4A at 96 through the quality picker.
TEST_F(CommandBarPresetChipTest, KeyboardInEveryBrandLightAndDark) {
  for (Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      const std::string label = core::brandName(brand).toStdString() + (dark ? "-dark" : "-light");
      SCOPED_TRACE(label);
      const QString name = QString::fromStdString(label);
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand));
      // Each round starts from the stored video preset of a fresh controller.
      ASSERT_TRUE(app::testing::awaitTask(controller->updateConfig(controller->state().initialConfig)).isSuccess());
      // The controller is shared by all rounds and also keeps snapshots by media type. Left in
      // place, they could bring back the last round's M4A at 96 kbps where the switch to audio is
      // expected to give MP3 at 128.
      controller->clearMediaTypeSnapshots();

      // Built after the theme is applied and destroyed at the end of the round, so no window is
      // carried over into the next brand.
      ChipWindow window(services(brand));
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      window.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
      // The automatic format shows the settings' container on the chip.
      EXPECT_EQ(window.chip->mainText(), QStringLiteral("MP4 · 1080p"));
      window.chip->setFocus(Qt::TabFocusReason);
      QTest::keyClick(&window, Qt::Key_Shift);  // keyboard focus becomes visible
      app::testing::runFor(40ms);
      window.grab().save(shotPath(name + QStringLiteral("-chip-focused")));

      CommandBarPresetPopover* popover = openByKeyboard(window);
      ASSERT_NE(popover, nullptr);
      EXPECT_EQ(popover->rowValue(QStringLiteral("formatRow")), QStringLiteral("Automatic"));
      EXPECT_EQ(popover->rowValue(QStringLiteral("qualityRow")), QStringLiteral("1080p"));
      window.grab().save(shotPath(name + QStringLiteral("-chip")));
      popover->grab().save(shotPath(name + QStringLiteral("-popover-video")));

      // The type toggle turns to audio; the popover stays open and shows the audio values.
      // Tab reaches the selected segment of the toggle; the arrow keys move within it.
      tabTo(popover->typeToggle()->segment(0));
      press(Qt::Key_Right);
      ASSERT_EQ(QApplication::focusWidget(), popover->typeToggle()->segment(1));
      press(Qt::Key_Space);
      // The working preset is the sign that the change went through; the texts below are read only
      // after it, with a few more turns for the chip and the popover to catch up.
      ASSERT_TRUE(app::testing::runUntil([&] { return working().audioOnly; }, 3s));
      app::testing::runFor(40ms);
      // Asks the chip rather than the local pointer, so a popover that closed by mistake stops the
      // test here, before the pointer is used again.
      ASSERT_TRUE(window.chip->popover());
      EXPECT_TRUE(popover->isVisible());
      EXPECT_EQ(popover->typeToggle()->selected(), 1);
      EXPECT_EQ(popover->rowValue(QStringLiteral("formatRow")), QStringLiteral("MP3"));
      EXPECT_EQ(popover->rowValue(QStringLiteral("qualityRow")), QStringLiteral("128kbps"));
      EXPECT_EQ(window.chip->mainText(), QStringLiteral("MP3 · 128kbps"));
      popover->grab().save(shotPath(name + QStringLiteral("-popover-audio")));

      // The format row closes the popover and opens the format picker in the chip's window.
      tabTo(popover->row(QStringLiteral("formatRow")));
      press(Qt::Key_Space);
      QWidget* formatPicker = waitForModal();
      ASSERT_NE(formatPicker, nullptr);
      EXPECT_EQ(formatPicker->objectName(), QStringLiteral("presetOptionPicker"));
      // From here on the local popover pointer must not be used; it is fetched anew before the
      // quality row is looked up.
      EXPECT_FALSE(window.chip->popover());
      formatPicker->grab().save(shotPath(name + QStringLiteral("-format-picker")));
      press(Qt::Key_Down);  // MP3 -> M4A
      press(Qt::Key_Return);
      // The preset keeps the container in lower case, while the chip shows it in capitals.
      ASSERT_TRUE(app::testing::runUntil([&] { return working().containerFormat == QStringLiteral("m4a"); }, 3s));
      EXPECT_EQ(window.chip->mainText(), QStringLiteral("M4A · 128kbps"));

      // The quality row opens the quality picker; one step down from 128 is 96 kbps.
      window.activateWindow();
      (void)app::testing::runUntil([&] { return QApplication::activeModalWidget() == nullptr; }, 3s);
      // Opened only after the format picker has gone: a modal window still up would keep input
      // from the chip's window.
      popover = openByKeyboard(window);
      ASSERT_NE(popover, nullptr);
      tabTo(popover->row(QStringLiteral("qualityRow")));
      press(Qt::Key_Return);
      QWidget* qualityPicker = waitForModal();
      ASSERT_NE(qualityPicker, nullptr);
      EXPECT_EQ(qualityPicker->objectName(), QStringLiteral("qualityOptionPicker"));
      qualityPicker->grab().save(shotPath(name + QStringLiteral("-quality-picker")));
      press(Qt::Key_Down);
      // The keys are swapped compared with the format picker. There Space opened the row and
      // Return took the choice; here Return opens the row and Space takes the choice, so both keys
      // are covered in both roles.
      press(Qt::Key_Space);
      ASSERT_TRUE(app::testing::runUntil([&] { return working().audioBitrate == 96; }, 3s));
      EXPECT_EQ(window.chip->mainText(), QStringLiteral("M4A · 96kbps"));
      (void)app::testing::runUntil([] { return QApplication::activeModalWidget() == nullptr; }, 3s);
      window.grab().save(shotPath(name + QStringLiteral("-chip-after")));
    }
  }
}

TEST_F(CommandBarPresetChipTest, ManualModeShowsManualOnChipAndQualityRow) {
  // Awaited before the window is built, so the chip's very first text already has to be the manual
  // one.
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(true)).isSuccess());
  ChipWindow window(services());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.chip->mainText(), QStringLiteral("Manual"));
  EXPECT_EQ(window.chip->accessibleName(), QStringLiteral("Download defaults"));
  QTest::mouseClick(window.chip, Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return window.chip->popover() != nullptr; }, 3s));
  EXPECT_EQ(window.chip->popover()->rowValue(QStringLiteral("qualityRow")), QStringLiteral("Manual"));
  // Escape closes the popover without changing anything.
  const settings::ActivePresetState before = controller->state();
  // Sent straight to the popover instead of the focused widget, because this test opens it with
  // the mouse and does not establish where the focus is.
  QTest::keyClick(window.chip->popover(), Qt::Key_Escape);
  ASSERT_TRUE(app::testing::runUntil([&] { return window.chip->popover() == nullptr; }, 3s));
  // Compares the whole state with the copy taken before the key, not just the working preset.
  EXPECT_EQ(controller->state(), before);
  // The window is a local, so it has to stay alive until that code has run.
  app::testing::runFor(50ms);  // the opener resumes after the popover closed
}

TEST_F(CommandBarPresetChipTest, SaveLocationRowShowsTheFolderNameAndEditsIt) {
  // The trailing slash is the edge case: the text after the last slash is empty, yet the row has
  // to read Films.
  settingsState.downloadPath = temp.filePath(QStringLiteral("Films/"));
  ChipWindow window(services());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  CommandBarPresetPopover* popover = openByKeyboard(window);
  ASSERT_NE(popover, nullptr);
  EXPECT_EQ(popover->rowValue(QStringLiteral("saveLocationRow")), QStringLiteral("Films"));
  const QString chosen = temp.filePath(QStringLiteral("Chosen"));
  QDir().mkpath(chosen);
  // Queued before the click, because the fixture's chooser replies from this list and no one is
  // there to answer a dialog.
  chooser->answers.push_back(core::Result<QString>::success(chosen));
  QTest::mouseClick(popover->row(QStringLiteral("saveLocationRow")), Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return working().saveLocation == chosen; }, 5s));
  EXPECT_FALSE(window.chip->popover());
  app::testing::runFor(50ms);  // the opener resumes after the popover closed
}

TEST_F(CommandBarPresetChipTest, MissingSaveFolderDialogByKeyboard) {
  // Neither Removed nor Movies exists, so recreating the folder has to make the parent as well.
  const QString deleted = temp.filePath(QStringLiteral("Removed/Movies"));
  settings::FormatPresetChanges changes;
  changes.saveLocation = deleted;
  update(changes);
  // The order of the rounds matters. The light one dismisses the dialog and must leave the folder
  // missing; the dark one needs it still missing so that the dialog appears again, and then
  // recreates it.
  for (const bool dark : {false, true}) {
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(Brand::tarnu) : theme::AppTheme::lightTheme(Brand::tarnu));
    ChipWindow window(services());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PresetChipServices real = services();
    real.confirmMissingFolder = nullptr;  // the real dialog
    bool done = false;
    // A coroutine lambda reaches its captures through the lambda object, so run has to be a named
    // local that outlives the task.
    const auto run = [&]() -> QCoro::Task<> {
      co_await editActiveDownloadLocation(window.chip, real);
      done = true;
    };
    // The task is held, not awaited: it is suspended on a dialog that waits for a key this same
    // function has yet to send, so awaiting it here would not return.
    QCoro::Task<> editing = run();
    QWidget* dialog = waitForModal();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), QStringLiteral("missingSaveFolderDialog"));
    dialog->grab().save(shotPath(QStringLiteral("missing-folder-") + (dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    if (!dark) {
      // Escape dismisses it: no chooser, nothing created.
      press(Qt::Key_Escape);
      ASSERT_TRUE(app::testing::runUntil([&] { return done; }, 5s));
      EXPECT_TRUE(chooser->starts.isEmpty());
      EXPECT_FALSE(QFileInfo::exists(deleted));
    } else {
      // Return answers with the primary action: recreate, and the chooser opens there.
      press(Qt::Key_Return);
      ASSERT_TRUE(app::testing::runUntil([&] { return done; }, 5s));
      // The chooser's record spans both rounds, so exactly one entry also confirms that the
      // dismissed round never reached it.
      EXPECT_EQ(chooser->starts, QStringList{deleted});
      EXPECT_TRUE(QFileInfo(deleted).isDir());
    }
  }
}

TEST_F(CommandBarPresetChipTest, VideoQualityPickerClosedByEscapeAnswersNothing) {
  for (const bool dark : {false, true}) {
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(Brand::pelmor) : theme::AppTheme::lightTheme(Brand::pelmor));
    ChipWindow window(services(Brand::pelmor));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Two layers tell three states apart. An empty outer optional means the picker is still open,
    // an outer one holding an empty inner one means it closed without a choice, and a full inner
    // one carries the chosen value. Assigning an empty result still fills the outer layer, which
    // is what the wait below looks for.
    std::optional<std::optional<PresetOptionValue>> answer;
    const auto run = [&]() -> QCoro::Task<> {
      answer = co_await showPresetOptionPicker(window.chip, PresetOptionValue(qint64{1080}), presetVideoQualityOptions(),
                                               l10n::fixedText(QStringLiteral("Quality")), PresetOptionPickerStyle::qualityTheater);
    };
    QCoro::Task<> picking = run();
    QWidget* dialog = waitForModal();
    ASSERT_NE(dialog, nullptr);
    dialog->grab().save(shotPath(QStringLiteral("video-quality-picker-") + (dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    press(Qt::Key_Escape);
    ASSERT_TRUE(app::testing::runUntil([&] { return answer.has_value(); }, 5s));
    EXPECT_EQ(*answer, std::nullopt);
  }
}

TEST_F(CommandBarPresetChipTest, ArabicMirrorsTheChipPopoverAndPicker) {
  ASSERT_TRUE(l10n::activateLanguage(QStringLiteral("ar")));
  for (const bool dark : {false, true}) {
    theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(Brand::tarnu) : theme::AppTheme::lightTheme(Brand::tarnu));
    const QString suffix = dark ? QStringLiteral("dark") : QStringLiteral("light");
    ChipWindow window(services());
    // Qt does not mirror positions set by hand, so the chip is moved to x = 720 - 24 - 210 = 486,
    // which leaves at the right the margin of 24 it otherwise has at the left. It then covers
    // columns 486 to 695; the edge check uses width - 1 because QRect::right() is the last column
    // inside.
    window.chip->move(window.width() - 24 - 210, 24);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    CommandBarPresetPopover* popover = openByKeyboard(window);
    ASSERT_NE(popover, nullptr);
    // The popover's trailing edge lines up with the chip's.
    EXPECT_EQ(popover->geometry().right(), window.chip->mapToGlobal(QPoint(window.chip->width() - 1, 0)).x());
    window.grab().save(shotPath(QStringLiteral("rtl-chip-") + suffix));
    popover->grab().save(shotPath(QStringLiteral("rtl-popover-") + suffix));
    tabTo(popover->row(QStringLiteral("qualityRow")));
    press(Qt::Key_Space);
    QWidget* picker = waitForModal();
    ASSERT_NE(picker, nullptr);
    picker->grab().save(shotPath(QStringLiteral("rtl-quality-picker-") + suffix));
    press(Qt::Key_Escape);
    (void)app::testing::runUntil([] { return QApplication::activeModalWidget() == nullptr; }, 3s);
    // Gives the code that opened the picker time to finish while the window still exists.
    app::testing::runFor(50ms);
  }
}

// QTest delivers the key to the widget even though its window was never shown, so the chip itself
// has to decline. The short run gives a popover time to appear if one were going to.
TEST_F(CommandBarPresetChipTest, ChipNotShownDoesNotOpen) {
  ChipWindow window(services());
  QTest::keyClick(window.chip, Qt::Key_Space);
  app::testing::runFor(50ms);
  EXPECT_FALSE(window.chip->popover());
}

}  // namespace
}  // namespace app::home
