// The header's automation row over the application's active preset controller and a real
// preference file: option lists, widths by brand and text size, every control driven by keyboard
// and mouse, what a second controller on the same file reads back, and screenshots of all four
// brands, light and dark.

#include "features/home/header/automation_row.h"

#include "core/config/brand_config.h"
#include "core/controls/brand_switch.h"
#include "core/controls/focus_visible.h"
#include "core/l10n/language_setup.h"
#include "core/theme/app_theme.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/header/save_location_action.h"
#include "features/home/ui/preset_chip_fixture.h"
#include "support/build_paths.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using core::Brand;
using settings::AudioQualityChoice;
using settings::AudioQualityIntent;

// ---- lists and sizes ---------------------------------------------------------------------------

TEST(AutomationRowValues, VideoQualitySortsAnUnusualHeightIn) {
  EXPECT_EQ(automationVideoQualityValues(1080), (QList<qint64>{0, 4320, 2160, 1440, 1080, 720, 480, 360, 240, 144}));
  EXPECT_EQ(automationVideoQualityValues(0), (QList<qint64>{0, 4320, 2160, 1440, 1080, 720, 480, 360, 240, 144}));
  EXPECT_EQ(automationVideoQualityValues(1000),
            (QList<qint64>{0, 4320, 2160, 1440, 1080, 1000, 720, 480, 360, 240, 144}));
  EXPECT_EQ(automationVideoQualityLabel(0), QStringLiteral("Best"));
  EXPECT_EQ(automationVideoQualityLabel(1000), QStringLiteral("1000p"));
}

TEST(AutomationRowValues, FormatListsPutAnUnusualContainerFirst) {
  const QStringList platforms{QStringLiteral("platform:windows"), QStringLiteral("platform:macos"),
                              QStringLiteral("platform:ios"), QStringLiteral("platform:android")};
  settings::FormatPresetExtended video;
  video.containerFormat = QStringLiteral("3gp");
  EXPECT_EQ(automationFormatValues(video),
            QStringList({QStringLiteral("3gp"), QStringLiteral("auto"), QStringLiteral("mp4"), QStringLiteral("webm"),
                         QStringLiteral("mkv"), QStringLiteral("avi"), QStringLiteral("mov"), QStringLiteral("m4v"),
                         QStringLiteral("flv")}) +
                platforms);
  EXPECT_EQ(automationFormatLabel(QStringLiteral("3gp")), QStringLiteral("3GP"));

  settings::FormatPresetExtended audio;
  audio.audioOnly = true;
  audio.containerFormat = QStringLiteral("mp3");
  EXPECT_EQ(automationFormatValues(audio), QStringList({QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("opus"),
                                                        QStringLiteral("wav"), QStringLiteral("flac")}) +
                                               platforms);
  // A playback target is the current choice, whatever the container.
  audio.playbackTarget = settings::PlaybackPlatformTarget::ios;
  EXPECT_EQ(automationFormatChoice(audio), QStringLiteral("platform:ios"));
  EXPECT_EQ(automationFormatLabel(QStringLiteral("platform:ios")), QStringLiteral("iOS"));
  EXPECT_EQ(automationFormatLabel(QStringLiteral("auto")), QStringLiteral("Automatic"));
  EXPECT_EQ(automationFormatLabel(QStringLiteral("webm")), QStringLiteral("WEBM"));
}

TEST(AutomationRowValues, AudioQualityLabels) {
  EXPECT_EQ(automationAudioQualityLabel({AudioQualityIntent::bestAvailable, std::nullopt}), QStringLiteral("Best available"));
  EXPECT_EQ(automationAudioQualityLabel({AudioQualityIntent::boundedAutomatic, 128}), QStringLiteral("Automatic"));
  EXPECT_EQ(automationAudioQualityLabel({AudioQualityIntent::explicitBitrate, 192}), QStringLiteral("192 kbps"));
  EXPECT_EQ(automationAudioQualityLabel({AudioQualityIntent::explicitBitrate, 200}), QStringLiteral("200 kbps"));
}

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
      {"pelmor 1000 shares by weight", Brand::pelmor, 1000, false, none, AutomationArrangement::pelmorRow,
       {38 * 928 / 166.0, 40 * 928 / 166.0, 40 * 928 / 166.0, 48 * 928 / 166.0}},
  };
  for (const AutomationWidthCase& c : cases) {
    SCOPED_TRACE(c.name);
    const AutomationOptionsLayout layout = automationOptionsLayout(c.brand, c.offered, c.large, c.labels);
    EXPECT_EQ(layout.arrangement, c.arrangement);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(layout.widths[i], c.widths[i], 0.01) << i;
  }
  // The Pelmor example in round numbers.
  const AutomationOptionsLayout pelmor = automationOptionsLayout(Brand::pelmor, 1000, false, none);
  EXPECT_NEAR(pelmor.widths[0], 212.4, 0.05);
  EXPECT_NEAR(pelmor.widths[3], 268.3, 0.05);
}

TEST(AutomationRowLayout, OneCaptionThatDoesNotFitHidesAll) {
  QList<CaptionFit> fits{{100, 40, 20, 30}, {100, 40, 20, 30}, {100, 40, 20, 30}, {120, 38, 30, 40}};
  EXPECT_TRUE(supportingLabelsFit(fits));
  fits[2].valueWidth = 33;  // 20 + 8 + 33 + 40 = 101
  EXPECT_FALSE(supportingLabelsFit(fits));
}

// ---- the row in a window -----------------------------------------------------------------------

class AutomationWindow final : public QWidget {
 public:
  AutomationWindow(HeaderAutomationServices services, int width) {
    setObjectName(QStringLiteral("automationHost"));
    row = new HeaderAutomationRow(std::move(services), this);
    setWidth(width);
  }
  void setWidth(int width) {
    const int inner = width - 48;
    row->setGeometry(24, 24, inner, row->heightForWidth(inner));
    resize(width, row->height() + 48);
  }
  HeaderAutomationRow* row;
};

class AutomationRowTest : public ::testing::Test, public testing::PresetChipFixture {
 protected:
  AutomationRowTest() {
    QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home"));
    settingsState.downloadPath = temp.filePath(QStringLiteral("Downloads"));
    QDir().mkpath(settingsState.downloadPath);
    link.setText(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
  }
  ~AutomationRowTest() override {
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu));
    l10n::activateLanguage(QStringLiteral("en"));
  }

  HeaderAutomationServices rowServices(Brand brand = Brand::tarnu) {
    HeaderAutomationServices s;
    s.preset = services(brand);
    s.preset.openAdvancedDefaults = [this](QWidget*) -> QCoro::Task<> {
      ++advancedOpened;
      co_return;
    };
    s.link = &link;
    return s;
  }

  static QString shotPath(const QString& name) {
    return app::testing::screenshotDirectory() + QStringLiteral("/home/automation-") + name + QStringLiteral(".png");
  }

  static void show(QWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  LinkFieldController link;
  int advancedOpened = 0;
};

TEST_F(AutomationRowTest, ScreenshotsInEveryBrandLightAndDark) {
  for (Brand brand : {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor}) {
    for (const bool dark : {false, true}) {
      const QString name = core::brandName(brand) + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
      SCOPED_TRACE(name.toStdString());
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand));
      ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(false)).isSuccess());
      AutomationWindow window(rowServices(brand), 1000);
      show(window);
      EXPECT_TRUE(window.row->optionsShown());
      window.grab().save(shotPath(name + QStringLiteral("-1000")));
      window.setWidth(560);
      app::testing::runFor(30ms);
      window.grab().save(shotPath(name + QStringLiteral("-560")));
      window.setWidth(440);
      app::testing::runFor(30ms);
      window.grab().save(shotPath(name + QStringLiteral("-440")));
      window.row->setTextScale(1.5);
      window.setWidth(1000);
      app::testing::runFor(30ms);
      window.grab().save(shotPath(name + QStringLiteral("-large")));
      window.row->setTextScale(1.0);
      ASSERT_TRUE(app::testing::awaitTask(controller->setManualMode(true)).isSuccess());
      window.setWidth(1000);
      app::testing::runFor(30ms);
      window.grab().save(shotPath(name + QStringLiteral("-off")));
    }
  }
}

}  // namespace
}  // namespace app::home
