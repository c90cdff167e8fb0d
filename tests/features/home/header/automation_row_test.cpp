// The header's automation row over the application's active preset controller and a real
// preference file: option lists, widths by brand and text size, every control driven by keyboard
// and mouse, what a second controller on the same file reads back, and screenshots of all four
// brands, light and dark.

#include "features/home/header/automation_row.h"

#include "core/config/brand_config.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/header/save_location_action.h"
#include "features/home/ui/preset_chip_fixture.h"
#include "features/settings/presets/builtin_presets_seeder.h"
#include "support/build_paths.h"
#include "widgets/controls/brand_switch.h"
#include "widgets/controls/focus_visible.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using core::Brand;
using settings::AudioQualityChoice;
using settings::AudioQualityIntent;

// ---- lists and sizes ---------------------------------------------------------------------------

TEST(AutomationRowValues, VideoQualitySortsAnUnusualHeightIn) {
  // A height that is already a standard step adds nothing: 1080 gives the same ten entries as 0.
  // 1000 is not a step, so it is inserted by size, after 1080 and before 720, which makes eleven.
  // The leading 0 is the value labelled "Best", so it stays in front although it is the smallest
  // number.
  EXPECT_EQ(automationVideoQualityValues(1080), (QList<qint64>{0, 4320, 2160, 1440, 1080, 720, 480, 360, 240, 144}));
  EXPECT_EQ(automationVideoQualityValues(0), (QList<qint64>{0, 4320, 2160, 1440, 1080, 720, 480, 360, 240, 144}));
  EXPECT_EQ(automationVideoQualityValues(1000),
            (QList<qint64>{0, 4320, 2160, 1440, 1080, 1000, 720, 480, 360, 240, 144}));
  EXPECT_EQ(automationVideoQualityLabel(0), QStringLiteral("Best"));
  EXPECT_EQ(automationVideoQualityLabel(1000), QStringLiteral("1000p"));
}

TEST(AutomationRowValues, FormatListsPutAnUnusualContainerFirst) {
  // Both format lists end with these four playback targets. The "platform:" prefix keeps them
  // apart from container names, since both kinds share one list of strings.
  const QStringList platforms{QStringLiteral("platform:windows"), QStringLiteral("platform:macos"),
                              QStringLiteral("platform:ios"), QStringLiteral("platform:android")};
  settings::FormatPresetExtended video;
  video.containerFormat = QStringLiteral("3gp");
  // "3gp" is not among the standard video containers, so it goes in front of "auto". Without that
  // the dropdown would have no row for the preset's current value.
  EXPECT_EQ(automationFormatValues(video),
            QStringList({QStringLiteral("3gp"), QStringLiteral("auto"), QStringLiteral("mp4"), QStringLiteral("webm"),
                         QStringLiteral("mkv"), QStringLiteral("avi"), QStringLiteral("mov"), QStringLiteral("m4v"),
                         QStringLiteral("flv")}) +
                platforms);
  EXPECT_EQ(automationFormatLabel(QStringLiteral("3gp")), QStringLiteral("3GP"));

  settings::FormatPresetExtended audio;
  audio.audioOnly = true;
  audio.containerFormat = QStringLiteral("mp3");
  // mp3 is a standard audio container, so it is not added a second time: five containers, then the
  // platforms. Unlike the video list, the audio list has no "auto" entry.
  EXPECT_EQ(automationFormatValues(audio), QStringList({QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("opus"),
                                                        QStringLiteral("wav"), QStringLiteral("flac")}) +
                                               platforms);
  // A playback target is the current choice, whatever the container.
  audio.playbackTarget = settings::PlaybackPlatformTarget::ios;
  // The container is still mp3 here, yet the choice is the iOS entry. Once a playback target is
  // set, code that reads the current choice must not look at the container alone.
  EXPECT_EQ(automationFormatChoice(audio), QStringLiteral("platform:ios"));
  EXPECT_EQ(automationFormatLabel(QStringLiteral("platform:ios")), QStringLiteral("iOS"));
  EXPECT_EQ(automationFormatLabel(QStringLiteral("auto")), QStringLiteral("Automatic"));
  EXPECT_EQ(automationFormatLabel(QStringLiteral("webm")), QStringLiteral("WEBM"));
}

TEST(AutomationRowValues, AudioQualityLabels) {
  EXPECT_EQ(automationAudioQualityLabel({AudioQualityIntent::bestAvailable, std::nullopt}), QStringLiteral("Best available"));
  // The 128 bound does not reach the label: a bounded automatic choice reads "Automatic". An
  // explicit bitrate is printed as a number, and 200 shows that the label is built from the value
  // it is given.
  EXPECT_EQ(automationAudioQualityLabel({AudioQualityIntent::boundedAutomatic, 128}), QStringLiteral("Automatic"));
  EXPECT_EQ(automationAudioQualityLabel({AudioQualityIntent::explicitBitrate, 192}), QStringLiteral("192 kbps"));
  EXPECT_EQ(automationAudioQualityLabel({AudioQualityIntent::explicitBitrate, 200}), QStringLiteral("200 kbps"));
}

// One row of the width table. Both arrays follow the order type, format, quality, save location,
// and a caller that swaps entries would still compile. The labels are measured text widths, which
// are left at zero in the cases without large text.
struct AutomationWidthCase {
  const char* name;
  Brand brand;
  qreal offered;
  bool large;
  std::array<qreal, 4> labels;
  AutomationArrangement arrangement;
  std::array<qreal, 4> widths;
};

TEST(AutomationRowLayout, WidthsByBrandTextSizeAndRoom) {
  const std::array<qreal, 4> none{0, 0, 0, 0};
  // In the large-text cases width follows the label between a minimum and a maximum. Labels of 10
  // end at 96, 104 and 120, and labels of 400 stop at 200, 240 and 220. In the third case 100-wide
  // labels give 144, 144 and 152, while the save location is cut to the offered 250. Without large
  // text, 479 still flows and 480 is the first width to use the row: 96 + 96 + 120 = 312 is fixed,
  // and the save location takes 104.
  const std::vector<AutomationWidthCase> cases{
      {"large, short labels take the minimum", Brand::tarnu, 900, true, {10, 30, 10, 10}, AutomationArrangement::flow,
       {96, 96, 104, 120}},
      {"large, long labels take the maximum", Brand::pelmor, 900, true, {400, 400, 400, 300}, AutomationArrangement::flow,
       {200, 240, 220, 320}},
      {"large, save location never wider than offered", Brand::brantiko, 250, true, {100, 100, 100, 300},
       AutomationArrangement::flow, {144, 144, 152, 250}},
      {"narrow 479, tarnu", Brand::tarnu, 479, false, none, AutomationArrangement::flow, {80, 80, 88, 132}},
      {"narrow 479, brantiko", Brand::brantiko, 479, false, none, AutomationArrangement::flow, {80, 80, 88, 132}},
      {"narrow 479, dorvick", Brand::dorvick, 479, false, none, AutomationArrangement::flow, {80, 80, 88, 132}},
      {"narrow 479, pelmor", Brand::pelmor, 479, false, none, AutomationArrangement::flow, {80, 80, 88, 132}},
      {"narrow 360 raises the save location to 56", Brand::tarnu, 360, false, none, AutomationArrangement::flow,
       {80, 80, 88, 56}},
      {"row 480 gives the save location what is left", Brand::dorvick, 480, false, none, AutomationArrangement::row,
       {96, 96, 120, 104}},
      {"row caps the save location at 176", Brand::tarnu, 1200, false, none, AutomationArrangement::row,
       {96, 96, 120, 176}},
      {"pelmor 1000 shares by weight", Brand::pelmor, 1000, false, none, AutomationArrangement::inlineRow,
       {38 * 928 / 166.0, 40 * 928 / 166.0, 40 * 928 / 166.0, 48 * 928 / 166.0}},
  };
  for (const AutomationWidthCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The Pelmor row shares 928 of the 1000 offered by the weights 38, 40, 40 and 48, which add up
    // to 166. Type therefore gets 38 * 928 / 166 = 212.43 and the save location 48 * 928 / 166 =
    // 268.34.
    const AutomationOptionsLayout layout = automationOptionsLayout(c.brand, c.offered, c.large, c.labels);
    EXPECT_EQ(layout.arrangement, c.arrangement);
    // The shared widths are fractions, so they are compared with a tolerance. The index is added
    // to the message because a failure would otherwise not tell which of the four controls is off.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(layout.widths[i], c.widths[i], 0.01) << i;
  }
  // The Pelmor example in round numbers.
  const AutomationOptionsLayout pelmor = automationOptionsLayout(Brand::pelmor, 1000, false, none);
  EXPECT_NEAR(pelmor.widths[0], 212.4, 0.05);
  EXPECT_NEAR(pelmor.widths[3], 268.3, 0.05);
}

TEST(AutomationRowLayout, OneCaptionThatDoesNotFitHidesAll) {
  // Each entry fits if caption, a gap of 8, value and the reserved space stay within the width.
  // The first three need 20 + 8 + 30 + 40 = 98 of 100, the last 30 + 8 + 40 + 38 = 116 of 120.
  QList<CaptionFit> fits{{100, 40, 20, 30}, {100, 40, 20, 30}, {100, 40, 20, 30}, {120, 38, 30, 40}};
  EXPECT_TRUE(supportingLabelsFit(fits));
  // Three more units of value text push one entry from 98 to 101, over its 100. The other three
  // still fit, but the answer is for the whole list, so captions never appear on some controls and
  // not on others.
  fits[2].valueWidth = 33;  // 20 + 8 + 33 + 40 = 101
  EXPECT_FALSE(supportingLabelsFit(fits));
}

// ---- the row in a window -----------------------------------------------------------------------

class AutomationWindow final : public QWidget {
 public:
  // The row is created with the window as its parent, so Qt deletes it with the window. The
  // services are moved into the row, and whatever they point to has to live as long as the window.
  AutomationWindow(HeaderAutomationServices services, int width) {
    setObjectName(QStringLiteral("automationHost"));
    row = new HeaderAutomationRow(std::move(services), this);
    setWidth(width);
  }
  // No layout manages this window: the row gets a 24 pixel margin on each side and exactly the
  // height it asks for at that width. A width of 1000 leaves the row 952. Call it again after a
  // change that alters the row's height, such as hiding the options or scaling the text, or the
  // old geometry stays.
  void setWidth(int width) {
    const int inner = width - 48;
    row->setGeometry(24, 24, inner, row->heightForWidth(inner));
    resize(width, row->height() + 48);
  }
  HeaderAutomationRow* row;
};

// Adds a link field and a counter for the advanced dialog to the preset fixture, which supplies
// the controller, the store, the settings state and the temporary folder. Fixture members outlive
// the windows, because those are locals of the test body.
class AutomationRowTest : public ::testing::Test, public testing::PresetChipFixture {
 protected:
  AutomationRowTest() {
    // Saving a pixmap does not create directories, so the target folder must exist before the
    // first screenshot.
    QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home"));
    settingsState.downloadPath = temp.filePath(QStringLiteral("Downloads"));
    // The global download folder is created on disk because the save location control checks
    // whether its folder exists. Without it, tests that set no folder of their own would start
    // with a missing-folder warning.
    QDir().mkpath(settingsState.downloadPath);
    link.setText(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
  }
  // Theme and language belong to the whole process, not to a window. Tests here switch to other
  // brands, to dark and to Arabic, so both are put back for whichever test runs next in the same
  // process.
  ~AutomationRowTest() override {
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
    l10n::activateLanguage(QStringLiteral("en"));
  }

  HeaderAutomationServices rowServices(Brand brand = Brand::tarnu) {
    HeaderAutomationServices s;
    s.preset = services(brand);
    // Stands in for the advanced dialog by counting the calls. The coroutine ends without
    // suspending, so the count has already changed when the call returns.
    s.preset.openAdvancedDefaults = [this](QWidget*) -> QCoro::Task<> {
      ++advancedOpened;
      co_return;
    };
    // The row gets a pointer to the fixture's link field, not a copy of its text. A test can
    // therefore set the text on the fixture and have the row act on it.
    s.link = &link;
    return s;
  }

  static QString shotPath(const QString& name) {
    return app::testing::screenshotDirectory() + QStringLiteral("/home/automation-") + name + QStringLiteral(".png");
  }

  // Key events and focus checks need an active window, not just a visible one, so this waits for
  // both states. The assertions end this helper only; a test that calls it carries on after a
  // failure.
  static void show(QWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  LinkFieldController link;
  // Counts openings over the whole test. A test that looks at several cases sets it back to zero
  // before each one.
  int advancedOpened = 0;
};

// The pictures are meant to be looked at and are not compared with stored ones. The checks cover
// only that the options are shown and that the row reports the focused control.
TEST_F(AutomationRowTest, ScreenshotsInEveryBrandLightAndDark) {
  for (Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      const QString name = core::brandName(brand) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
      SCOPED_TRACE(name.toStdString());
      // The theme is applied before the window is built, so the row is constructed with the
      // colours and metrics of the brand in the picture.
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand));
      // The previous pass ended with manual mode on, which hides the options. Each pass has to
      // turn it off again before it builds its window.
      ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
      AutomationWindow window(rowServices(brand), 1000);
      show(window);
      EXPECT_TRUE(window.row->optionsShown());
      window.grab().save(shotPath(name + QStringLiteral("-1000")));
      // Keyboard focus on the format dropdown shows its ring.
      window.row->dropdown(AutomationControl::format)->setFocus(Qt::TabFocusReason);
      // Focus set from code is not a key press, so the keyboard flag is set by hand to make the
      // ring appear. The short run of the event loop after it lets the repaint happen before the
      // grab.
      controls::FocusVisible::instance().setKeyboard(true);
      app::testing::runFor(30ms);
      EXPECT_EQ(window.row->focusedInlineControl(), AutomationControl::format);
      window.grab().save(shotPath(name + QStringLiteral("-focus")));
      // 560 leaves the row 512 pixels and 440 leaves it 392, so the two pictures show it at
      // clearly different amounts of room.
      window.setWidth(560);
      app::testing::runFor(30ms);
      window.grab().save(shotPath(name + QStringLiteral("-560")));
      window.setWidth(440);
      app::testing::runFor(30ms);
      window.grab().save(shotPath(name + QStringLiteral("-440")));
      // Scale first, then width: setWidth asks the row for its height, and that answer must
      // already take the larger text into account.
      window.row->setTextScale(1.5);
      window.setWidth(1000);
      app::testing::runFor(30ms);
      window.grab().save(shotPath(name + QStringLiteral("-large")));
      window.row->setTextScale(1.0);
      ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(true)).isSuccess());
      // Turning the options off changes the height the row needs, and nothing in this window
      // reacts to that, so the width is set again to take the new height.
      window.setWidth(1000);
      app::testing::runFor(30ms);
      window.grab().save(shotPath(name + QStringLiteral("-off")));
    }
  }
}


// What a second controller opening the same preference file finds.
struct StoredPreset {
  settings::FormatPresetExtended currentConfig;
  bool useManualMode = false;
  // A missing key and a stored default would give the same value in the controller. These flags
  // tell whether the row really wrote something to the file.
  bool storesConfig = false;
  bool storesManualMode = false;
};

// Writes complete in order: one more write through the first store waits for the row's ones.
StoredPreset readStoredPreset(preferences::PreferenceStore& first, const QString& file) {
  // The key has nothing to do with presets. It is used only for its place in the queue: when this
  // write is done, the earlier ones are in the file.
  EXPECT_TRUE(app::testing::awaitTask(first.setBool(QStringLiteral("automation_row_test_flush"), true)));
  preferences::PreferenceStore::Options options;
  options.filePath = file;
  std::shared_ptr<preferences::PreferenceStore> store =
      app::testing::awaitTask(preferences::PreferenceStore::open(options)).dataOrNull().value_or(nullptr);
  // If the file can't be opened, the default result has both flags false, so the callers' checks
  // on those flags fail instead of a null store being used.
  if (!store) return {};
  // This controller shares nothing with the fixture's one except the file, so what it reports
  // can't come from the first controller's memory.
  settings::ActivePresetController second(settings::BuiltinPresetsSeeder::canonicalBuiltins(), store);
  return {second.state().currentConfig, second.state().useManualMode,
          store->containsKey(QStringLiteral("current_config")), store->containsKey(QStringLiteral("use_manual_mode"))};
}

// Opens the dropdown's list with the keyboard, walks `steps` rows (negative: up) and picks.
void chooseByKeyboard(AutomationDropdown* dropdown, int steps) {
  // Zero steps picks the row that is current when the list opens. The key presses count from that
  // row, so callers pass a difference of indexes, not an absolute index.
  dropdown->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(app::testing::runUntil([&] { return dropdown->hasFocus(); }, 3s));
  QTest::keyClick(dropdown, Qt::Key_Space);
  // The dropdown has a menu only while its list is open, so the pointer is fetched after this wait
  // and must not be kept after the pick.
  ASSERT_TRUE(app::testing::runUntil([&] { return dropdown->menu() && dropdown->menu()->isVisible(); }, 3s));
  QMenu* menu = dropdown->menu();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  for (int i = 0; i < std::abs(steps); ++i) QTest::keyClick(menu, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
  QTest::keyClick(menu, Qt::Key_Return);
  // Waiting for the menu to be gone lets the next call open a new list instead of finding the old
  // one while it is still closing.
  ASSERT_TRUE(app::testing::runUntil([&] { return dropdown->menu() == nullptr; }, 3s));
}

TEST_F(AutomationRowTest, RightToLeftMirrorsTheRow) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
  l10n::activateLanguage(QStringLiteral("ar"));
  for (Brand brand : {Brand::tarnu, Brand::pelmor}) {
    SCOPED_TRACE(core::brandName(brand).toStdString());
    AutomationWindow window(rowServices(brand), 1000);
    // Child widgets inherit the direction from the window. The width is set again afterwards so
    // that the row is laid out in its mirrored order before the positions are read.
    window.setLayoutDirection(Qt::RightToLeft);
    window.setWidth(1000);
    show(window);
    HeaderAutomationRow* row = window.row;
    // The switch starts the row on the right; the advanced button ends it on the left.
    EXPECT_GT(row->automationSwitch()->x(), row->width() / 2);
    EXPECT_LT(row->advancedButton()->x(), row->dropdown(AutomationControl::type)->x());
    EXPECT_LT(row->saveLocation()->x(), row->dropdown(AutomationControl::quality)->x());
    window.grab().save(shotPath(core::brandName(brand) + QStringLiteral("-rtl")));
  }
}

TEST_F(AutomationRowTest, TakesTheHeightItsWrappedOptionsNeedInALayout) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* row = new HeaderAutomationRow(rowServices(Brand::brantiko), &window);
  column->addWidget(row);
  // The stretch takes the spare height of the 400 pixel window. Without it the layout could make
  // the row taller than it asked for, and the comparison with heightForWidth would mean nothing.
  column->addStretch(1);
  window.resize(1000, 400);
  show(window);
  const int wide = row->height();
  EXPECT_EQ(wide, row->heightForWidth(row->width()));
  window.resize(440, 400);
  // The layout's margins make the row narrower than the window, so any width below 440 shows that
  // the new size has arrived. Reading the height earlier could still give the wide value.
  ASSERT_TRUE(app::testing::runUntil([&] { return row->width() < 440; }, 3s));
  app::testing::runFor(30ms);
  EXPECT_GT(row->height(), wide);
  EXPECT_EQ(row->height(), row->heightForWidth(row->width()));
  // Every control lies inside the row.
  for (QWidget* child : std::initializer_list<QWidget*>{row->dropdown(AutomationControl::type), row->saveLocation(),
                                                         row->advancedButton()}) {
    // A row that reported too little height would place its wrapped controls below its own edge,
    // where they would be clipped.
    EXPECT_TRUE(row->rect().contains(child->geometry())) << child->objectName().toStdString();
  }
}

TEST_F(AutomationRowTest, SwitchIsManualModeInvertedAndPersists) {
  for (Brand brand : {Brand::tarnu, Brand::pelmor}) {
    SCOPED_TRACE(core::brandName(brand).toStdString());
    // The last click of each pass leaves manual mode on, so the second brand needs this reset to
    // start from automatic download.
    ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
    AutomationWindow window(rowServices(brand), 1000);
    show(window);
    HeaderAutomationRow* row = window.row;
    EXPECT_TRUE(row->automationSwitch()->value());
    EXPECT_TRUE(row->optionsShown());
    EXPECT_EQ(row->automationSwitch()->accessibleName(),
              brand == Brand::pelmor ? QStringLiteral("Start automatically") : QStringLiteral("Automatic download"));

    // The mouse turns automatic download off: manual mode on, in memory and in the file.
    QTest::mouseClick(row->automationSwitch(), Qt::LeftButton);
    ASSERT_TRUE(app::testing::runUntil([&] { return controller->state().useManualMode; }, 3s));
    EXPECT_FALSE(row->automationSwitch()->value());
    EXPECT_FALSE(row->optionsShown());
    // The guidance text takes the place of the options while automatic download is off, but in the
    // Pelmor brand only. With the options back it is hidden there too.
    EXPECT_EQ(row->guidance()->isVisible(), brand == Brand::pelmor);
    const StoredPreset stored = readStoredPreset(*store, preferenceFile());
    EXPECT_TRUE(stored.storesManualMode);
    EXPECT_TRUE(stored.useManualMode);
    // The options have just disappeared, so the hand-set height is out of date. It is renewed
    // before the next key and click.
    window.setWidth(1000);

    // Space on the switch, then a click on its label, turn it back on and off again.
    row->automationSwitch()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(row->automationSwitch(), Qt::Key_Space);
    ASSERT_TRUE(app::testing::runUntil([&] { return !controller->state().useManualMode; }, 3s));
    EXPECT_TRUE(row->optionsShown());
    EXPECT_FALSE(row->guidance()->isVisible());
    // The click lands near the left edge at half height, so it hits the label however long the
    // brand's text is. It must toggle the switch just as a click on the switch itself does.
    QTest::mouseClick(row->switchLabel(), Qt::LeftButton, {}, QPoint(5, row->switchLabel()->height() / 2));
    ASSERT_TRUE(app::testing::runUntil([&] { return controller->state().useManualMode; }, 3s));
  }
}

TEST_F(AutomationRowTest, KeyboardChoicesReachTheControllerAndTheFile) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
  AutomationWindow window(rowServices(), 1000);
  show(window);
  HeaderAutomationRow* row = window.row;
  AutomationDropdown* type = row->dropdown(AutomationControl::type);
  AutomationDropdown* format = row->dropdown(AutomationControl::format);
  AutomationDropdown* quality = row->dropdown(AutomationControl::quality);
  EXPECT_EQ(type->currentLabel(), QStringLiteral("Video"));
  // A fresh preset has no playback target here: the automatic format.
  EXPECT_EQ(format->currentLabel(), QStringLiteral("Automatic"));
  EXPECT_EQ(quality->currentLabel(), QStringLiteral("1080p"));

  // Tab walks switch, type, format, quality, save location, advanced, and the row knows which.
  row->automationSwitch()->setFocus(Qt::TabFocusReason);
  const std::vector<QWidget*> order{type, format, quality, row->saveLocation(), row->advancedButton()};
  for (QWidget* next : order) {
    // The key goes to whatever holds the focus at that moment, so each step starts where the last
    // one really ended. The assertion stops the walk at the first wrong stop.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
  }
  EXPECT_TRUE(row->isAdvancedActionFocused());
  // The row reports an inline control only for the dropdowns. With the advanced button focused the
  // value is empty, and the save location has a query of its own.
  EXPECT_FALSE(row->focusedInlineControl());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_TRUE(row->isLocationActionFocused());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(row->focusedInlineControl(), AutomationControl::quality);
  EXPECT_FALSE(row->isLocationActionFocused());

  // Video quality: one row down from 1080p is 720p.
  chooseByKeyboard(quality, 1);
  ASSERT_TRUE(app::testing::runUntil([&] { return working().maxResolution == 720; }, 3s));
  EXPECT_EQ(quality->currentLabel(), QStringLiteral("720p"));

  // Format: from Automatic one row down to MP4, still without a playback target.
  chooseByKeyboard(format, 1);
  ASSERT_TRUE(app::testing::runUntil([&] { return working().containerFormat == QStringLiteral("mp4"); }, 3s));
  EXPECT_FALSE(working().playbackTarget.has_value());
  EXPECT_EQ(working().containerFormat, QStringLiteral("mp4"));
  EXPECT_EQ(format->currentLabel(), QStringLiteral("MP4"));

  // Type: audio. The format list turns to the audio formats and the quality to bitrates.
  chooseByKeyboard(type, 1);
  ASSERT_TRUE(app::testing::runUntil([&] { return working().audioOnly; }, 3s));
  EXPECT_EQ(type->currentLabel(), QStringLiteral("Audio"));
  // The first five options are the audio containers. The mp4 chosen above must have been replaced
  // by one of them: had it been kept, it would stand in front as a sixth, and the list from index
  // 5 would begin with FLAC.
  EXPECT_EQ(format->options().mid(5), QStringList({QStringLiteral("Windows"), QStringLiteral("macOS"),
                                                   QStringLiteral("iOS"), QStringLiteral("Android")}));

  // iOS on an audio preset: the playback target, with an m4a container.
  const int ios = static_cast<int>(format->options().indexOf(QStringLiteral("iOS")));
  // iOS is at index 7, after five containers and two platforms. Subtracting the current index
  // gives the number of rows to walk, whichever container the switch to audio selected.
  chooseByKeyboard(format, ios - format->currentIndex());
  ASSERT_TRUE(app::testing::runUntil([&] { return working().playbackTarget == settings::PlaybackPlatformTarget::ios; }, 3s));
  EXPECT_EQ(working().containerFormat, QStringLiteral("m4a"));

  // Audio quality: one row down from the current choice.
  const QString before = quality->currentLabel();
  const int next = quality->currentIndex() + 1;
  // The expected label is read before the pick, while the index still refers to the list as it
  // stands. The wait afterwards compares with this text instead of a fixed bitrate.
  const QString expected = quality->options().value(next);
  chooseByKeyboard(quality, 1);
  ASSERT_TRUE(app::testing::runUntil([&] { return quality->currentLabel() == expected; }, 3s)) << before.toStdString();
  // The label on the control and the choice in the working preset are checked separately, since a
  // dropdown could show a new text without the controller having taken it.
  EXPECT_EQ(automationAudioQualityLabel(working().audioQualityChoice()), expected);

  // A second controller over the same file reads the same working preset.
  const StoredPreset stored = readStoredPreset(*store, preferenceFile());
  EXPECT_TRUE(stored.storesConfig);
  // Compares the whole configuration, so the quality, format, type and playback target set above
  // must all have reached the file together.
  EXPECT_EQ(stored.currentConfig, working());
  EXPECT_FALSE(stored.useManualMode);
}

TEST_F(AutomationRowTest, PickingTheCurrentValueOrClosingTheListChangesNothing) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
  AutomationWindow window(rowServices(), 1000);
  show(window);
  int changes = 0;
  // Counting starts after the row is built and shown, so signals from the setup are not included.
  QObject::connect(controller.get(), &settings::ActivePresetController::changed, [&] { ++changes; });
  AutomationDropdown* quality = window.row->dropdown(AutomationControl::quality);
  // Zero steps confirms the current value with Return. That has to close the list without the
  // controller reporting a change.
  chooseByKeyboard(quality, 0);
  QMenu* menu = nullptr;
  QTest::mouseClick(quality, Qt::LeftButton);
  ASSERT_TRUE(app::testing::runUntil([&] { return (menu = quality->menu()) && menu->isVisible(); }, 3s));
  QTest::keyClick(menu, Qt::Key_Escape);
  ASSERT_TRUE(app::testing::runUntil([&] { return quality->menu() == nullptr; }, 3s));
  // A change could arrive from the event loop a little after the list has closed. This pause gives
  // it time to be counted before the check for zero.
  app::testing::runFor(50ms);
  EXPECT_EQ(changes, 0);
}

TEST_F(AutomationRowTest, MouseChoosesFromTheListWhichMarksTheCurrentValue) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
  // Set before the window exists, so the row has to pick up the unusual height when it is built
  // and not from a later change.
  update({.maxResolution = 1000});
  AutomationWindow window(rowServices(), 1000);
  show(window);
  AutomationDropdown* quality = window.row->dropdown(AutomationControl::quality);
  QTest::mouseClick(quality, Qt::LeftButton);
  QMenu* menu = nullptr;
  ASSERT_TRUE(app::testing::runUntil([&] { return (menu = quality->menu()) && menu->isVisible(); }, 3s));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  QStringList labels;
  QStringList checked;
  for (QAction* action : menu->actions()) {
    labels << action->text();
    if (action->isChecked()) checked << action->text();
  }
  EXPECT_EQ(labels, QStringList({QStringLiteral("Best"), QStringLiteral("4320p"), QStringLiteral("2160p"),
                                 QStringLiteral("1440p"), QStringLiteral("1080p"), QStringLiteral("1000p"),
                                 QStringLiteral("720p"), QStringLiteral("480p"), QStringLiteral("360p"),
                                 QStringLiteral("240p"), QStringLiteral("144p")}));
  // Comparing the whole list proves that exactly one row is marked, and that it is the inserted
  // 1000p and not a neighbouring standard step.
  EXPECT_EQ(checked, QStringList{QStringLiteral("1000p")});
  window.grab().save(shotPath(QStringLiteral("quality-list-anchor")));
  menu->grab().save(shotPath(QStringLiteral("quality-list")));
  QAction* best = menu->actions().constFirst();
  // Menu rows are not widgets, so the click goes to the menu at the centre of the action's
  // rectangle, which is given in the menu's own coordinates.
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(best).center());
  ASSERT_TRUE(app::testing::runUntil([&] { return working().maxResolution == 0; }, 3s));
  EXPECT_EQ(quality->currentLabel(), QStringLiteral("Best"));
}

TEST_F(AutomationRowTest, AdvancedButtonOpensTheDialogForTheLinksSite) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
  QStringList tiktokLinks;
  // Adds the profile dialog to the usual services. The same link is tried with and without it,
  // which shows that the row falls back to the advanced dialog when the callback is not set.
  const auto withTikTok = [&] {
    HeaderAutomationServices s = rowServices();
    s.openTikTokProfile = [&tiktokLinks](QWidget*, QString link) -> QCoro::Task<> {
      tiktokLinks << link;
      co_return;
    };
    return s;
  };
  struct Case {
    const char* name;
    QString link;
    bool profileDialog;
    int advanced;
    int tiktok;
  };
  const QString tiktok = QStringLiteral("https://www.tiktok.com/@someone/video/7234567890123456789");
  // The padded link must reach the profile dialog without its spaces. For another site or an empty
  // field the advanced dialog opens even though the profile dialog is available.
  const std::vector<Case> cases{
      {"tiktok link, no profile dialog yet", QStringLiteral("  ") + tiktok + QStringLiteral(" "), false, 1, 0},
      {"tiktok link with the profile dialog", QStringLiteral("  ") + tiktok + QStringLiteral(" "), true, 0, 1},
      {"other site", QStringLiteral("https://vimeo.com/76979871"), true, 1, 0},
      {"empty field", QString(), true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both counters are cleared and a new window is built for each case, so the expected numbers
    // are openings of that case alone.
    advancedOpened = 0;
    tiktokLinks.clear();
    link.setText(c.link);
    AutomationWindow window(c.profileDialog ? withTikTok() : rowServices(), 1000);
    show(window);
    QAbstractButton* advanced = window.row->advancedButton();
    EXPECT_EQ(advanced->toolTip(), QStringLiteral("Advanced"));
    advanced->setFocus(Qt::TabFocusReason);
    QTest::keyClick(advanced, Qt::Key_Return);
    app::testing::runFor(20ms);
    EXPECT_EQ(advancedOpened, c.advanced);
    EXPECT_EQ(tiktokLinks.size(), c.tiktok);
    if (c.tiktok) EXPECT_EQ(tiktokLinks.constFirst(), tiktok);
  }
  // The mouse reaches it as well.
  link.clear();
  advancedOpened = 0;
  AutomationWindow window(rowServices(), 1000);
  show(window);
  QTest::mouseClick(window.row->advancedButton(), Qt::LeftButton);
  app::testing::runFor(20ms);
  EXPECT_EQ(advancedOpened, 1);
}

TEST_F(AutomationRowTest, PelmorCaptionsShowOnlyWhenAllFour) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
  AutomationWindow window(rowServices(Brand::pelmor), 1100);
  show(window);
  HeaderAutomationRow* row = window.row;
  EXPECT_EQ(row->optionsLayout().arrangement, AutomationArrangement::inlineRow);
  // This has to be an assertion: the test is about captions going away, and that proves nothing
  // unless they were there at this width first.
  ASSERT_TRUE(row->captionsShown());
  EXPECT_EQ(row->dropdown(AutomationControl::type)->caption(), QStringLiteral("Type"));
  EXPECT_EQ(row->saveLocation()->caption(), QStringLiteral("Save to"));

  // A folder name too long for its control takes every caption away.
  const QString longFolder = temp.filePath(QStringLiteral("A folder whose name is far too long to sit beside a caption"));
  // Only the save location gets longer, while the three dropdowns keep their room. Their captions
  // must go as well, because the fit is decided for all four together.
  update({.saveLocation = longFolder});
  EXPECT_FALSE(row->captionsShown());
  for (AutomationControl control : {AutomationControl::type, AutomationControl::format, AutomationControl::quality}) {
    EXPECT_FALSE(row->dropdown(control)->caption());
  }
  EXPECT_FALSE(row->saveLocation()->caption());

  // Other brands and large text never show them.
  update({.saveLocation = settingsState.downloadPath});
  EXPECT_TRUE(row->captionsShown());
  // Large text switches even the Pelmor brand from its inline row to the flow arrangement, and the
  // captions go with it although the folder name is short again.
  row->setTextScale(1.5);
  EXPECT_FALSE(row->captionsShown());
  EXPECT_EQ(row->optionsLayout().arrangement, AutomationArrangement::flow);
  AutomationWindow tarnu(rowServices(Brand::tarnu), 1100);
  EXPECT_FALSE(tarnu.row->captionsShown());
}

TEST_F(AutomationRowTest, MissingSaveFolderWarnsUntilItIsCreatedAgain) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
  const QString folder = temp.filePath(QStringLiteral("Saved"));
  ASSERT_TRUE(QDir().mkpath(folder));
  update({.saveLocation = folder});
  AutomationWindow first(rowServices(), 1000);
  show(first);
  // The folder check may report a little later, so the event loop runs for a while before the test
  // concludes that no warning came.
  app::testing::runFor(100ms);
  EXPECT_FALSE(first.row->saveLocation()->folderMissing());
  EXPECT_EQ(first.row->saveLocation()->label(), QStringLiteral("Saved"));

  // Deleted: the next row built warns.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  AutomationWindow window(rowServices(), 1000);
  show(window);
  SaveLocationAction* action = window.row->saveLocation();
  ASSERT_TRUE(app::testing::runUntil([&] { return action->folderMissing(); }, 10s));
  // The recheck runs only while the folder is missing. It is what lets the row notice a folder
  // that was created outside the application.
  EXPECT_TRUE(action->check()->recheckRunning());
  EXPECT_EQ(action->toolTip(), QStringLiteral("This folder doesn't exist. Choose another folder or create it again."));
  window.grab().save(shotPath(QStringLiteral("missing-folder")));

  // Created again: the recheck timer clears the warning on its own.
  ASSERT_TRUE(QDir().mkpath(folder));
  // The test does nothing to the row between creating the folder and this wait, so only the
  // recheck can clear the warning. The limit is longer than for the first probe to leave room for
  // the timer's interval.
  ASSERT_TRUE(app::testing::runUntil([&] { return !action->folderMissing(); }, 15s));
  EXPECT_FALSE(action->check()->recheckRunning());
  EXPECT_EQ(action->toolTip(), QStringLiteral("Save location"));
}

TEST_F(AutomationRowTest, SaveLocationClickEditsThePresetFolderInEveryBrand) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
  for (Brand brand : {Brand::dorvick, Brand::pelmor}) {
    SCOPED_TRACE(core::brandName(brand).toStdString());
    const QString chosen = temp.filePath(core::brandName(brand) + QStringLiteral(" films"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    // The answer is queued before the click, since the chooser takes it from this list instead of
    // showing a dialog.
    chooser->answers.push_back(core::Result<QString>::success(chosen));
    AutomationWindow window(rowServices(brand), 1000);
    show(window);
    SaveLocationAction* action = window.row->saveLocation();
    QTest::mouseClick(action, Qt::LeftButton);
    // Waits for the working preset and not for the label, because the edit passes through the
    // chooser before it reaches the controller.
    ASSERT_TRUE(app::testing::runUntil([&] { return working().saveLocation == chosen; }, 5s));
    // The redraw shows the new folder and checks it.
    EXPECT_EQ(action->label(), core::brandName(brand) + QStringLiteral(" films"));
    EXPECT_EQ(action->check()->probedFolder(), chosen);
    // The edit holds the gate until the preset is stored; the next brand's click needs it free.
    ASSERT_TRUE(app::testing::runUntil([&] { return !gate->busy; }, 5s));
  }
}

TEST_F(AutomationRowTest, SaveFolderFollowsThePresetAndTheSettings) {
  ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
  AutomationWindow window(rowServices(), 1000);
  show(window);
  SaveLocationAction* action = window.row->saveLocation();
  // No own location: the global download folder.
  EXPECT_EQ(action->check()->probedFolder(), settingsState.downloadPath);
  // An own location, even an empty one, wins; an empty one warns about nothing.
  update({.saveLocation = QString()});
  EXPECT_EQ(action->check()->probedFolder(), QString());
  app::testing::runFor(30ms);
  EXPECT_FALSE(action->folderMissing());
  // A file where the folder should be counts as missing.
  const QString file = temp.filePath(QStringLiteral("not-a-folder"));
  QFile touch(file);
  ASSERT_TRUE(touch.open(QIODevice::WriteOnly));
  touch.close();
  update({.saveLocation = file});
  ASSERT_TRUE(app::testing::runUntil([&] { return action->folderMissing(); }, 10s));
  // Cleared own location: back to the settings' folder, which exists.
  update({.saveLocation = std::nullopt});
  // Waits for the warning to go, since the probe of the new folder has to finish first. The label
  // then shows the last part of the settings' path.
  ASSERT_TRUE(app::testing::runUntil([&] { return !action->folderMissing(); }, 10s));
  EXPECT_EQ(action->label(), QStringLiteral("Downloads"));
}

}  // namespace
}  // namespace app::home
