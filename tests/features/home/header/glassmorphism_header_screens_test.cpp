// Screenshots of the header with its automation row over a real preset controller, in all four
// brands, light and dark, at the three widths where its layout changes, idle, busy and with a
// field error. They go to build/test/screenshots/home/header for a person to look at; the test
// checks only what a picture cannot hide (the layout form and that each state shows).

#include "features/home/header/glassmorphism_header.h"

#include "core/errors/result.h"
#include "features/home/domain/home_search_suggestions.h"
#include "features/home/domain/url_field_error.h"
#include "features/home/header/header_download_button.h"
#include "features/home/header/header_suggestions.h"
#include "features/home/header/link_field_controller.h"
#include "features/home/ui/preset_chip_fixture.h"
#include "support/build_paths.h"
#include "widgets/l10n/language_setup.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>
#include <QtCore/QDir>
#include <QtWidgets/QLineEdit>
#include <QtTest/QTest>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

namespace app::home {
namespace {

using namespace std::chrono_literals;
using core::Brand;

QCoro::Task<core::Result<QStringList>> headerShotSuggestions(QString query) {
  co_return core::Result<QStringList>::success(
      {query + QStringLiteral(" live"), query + QStringLiteral(" playlist"), query + QStringLiteral(" 1 hour")});
}

// `widget`'s picture once two renderings 40 ms apart agree: layout, polish and any animation
// have come to rest.
QPixmap settledGrab(QWidget* widget) {
  QPixmap shown = widget->grab();
  for (int i = 0; i < 100; ++i) {
    app::testing::runFor(40ms);
    QPixmap next = widget->grab();
    if (next.toImage() == shown.toImage()) return next;
    shown = next;
  }
  ADD_FAILURE() << "the picture never came to rest";
  return shown;
}

class HeaderScreensTest : public ::testing::Test, public testing::PresetChipFixture {
 protected:
  HeaderScreensTest() { QDir(app::testing::screenshotDirectory()).mkpath(QStringLiteral("home/header")); }
  ~HeaderScreensTest() override {
    theme::AppTheme::apply(theme::AppTheme::lightTheme(Brand::tarnu), false);
  }
  void SetUp() override { l10n::activateLanguage(QStringLiteral("en")); }

  static QString shotPath(const QString& name) {
    return app::testing::screenshotDirectory() + QStringLiteral("/home/header/") + name + QStringLiteral(".png");
  }
};

TEST_F(HeaderScreensTest, EveryBrandThemeWidthAndState) {
  const Brand brands[] = {Brand::tarnu, Brand::brantiko, Brand::dorvick, Brand::pelmor};
  for (Brand brand : brands) {
    for (bool dark : {false, true}) {
      theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
      for (int width : {1200, 1039, 759}) {
        LinkFieldController controller;
        UrlFieldErrorNotifier fieldError;
        HomeSearchSuggestionsNotifier suggestions(&headerShotSuggestions);
        GlassmorphismHeaderServices services;
        services.suggestions = &suggestions;
        services.brand = brand;
        services.fieldError = &fieldError;
        HeaderAutomationServices automation;
        automation.preset = this->services(brand);
        services.automation = automation;

        QWidget window;
        window.setObjectName(QStringLiteral("headerShotHost"));
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* header = new GlassmorphismHeader(services, &window);
        layout->addWidget(header);
        layout->addStretch();
        window.resize(width, 520);
        GlassmorphismHeaderInputs inputs;
        inputs.urlController = &controller;
        inputs.clipboard.pendingHistoryCount = 3;
        inputs.actions.onDownload = [] {};
        inputs.actions.onPaste = [] {};
        inputs.actions.onToggleHistory = [] {};
        inputs.actions.onBatchDownload = [] {};
        inputs.actions.onOpenInBrowser = [] {};
        header->setInputs(inputs);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        settledGrab(&window);

        const QString stem = core::brandName(brand) + (dark ? QStringLiteral("_dark_") : QStringLiteral("_light_")) +
                             QString::number(width);
        EXPECT_EQ(header->commandBar().geometry().stacked, width < 760) << stem.toStdString();
        EXPECT_TRUE(header->grab().save(shotPath(stem + QStringLiteral("_idle"))));

        controller.setText(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
        inputs.isBusy = true;
        header->setInputs(inputs);
        // The button cross-fades to its busy face; the spinner then turns for as long as it is busy.
        HeaderDownloadButton* download = header->commandBar().download();
        app::testing::runUntil([&] { return download->content().busy && !download->isFading(); }, 5s);
        EXPECT_TRUE(download->content().busy);
        EXPECT_TRUE(header->grab().save(shotPath(stem + QStringLiteral("_busy"))));

        inputs.isBusy = false;
        header->setInputs(inputs);
        controller.setText(QStringLiteral("htps:/broken"));
        fieldError.show(QStringLiteral("This link couldn't be read. Check it and try again."));
        // Past the label's cross-fade.
        app::testing::runUntil(
            [&] { return !download->content().busy && !download->isFading() && header->errorLine()->isVisible(); }, 5s);
        EXPECT_TRUE(header->errorLine()->isVisible());
        EXPECT_TRUE(header->grab().save(shotPath(stem + QStringLiteral("_error"))));

        // The panel floats over the window: the window's picture shows it.
        controller.clear();
        header->lineEdit()->setFocus();
        window.activateWindow();
        ASSERT_TRUE(app::testing::runUntil([&] { return header->lineEdit()->hasFocus(); }, 2s));
        QTest::keyClicks(header->lineEdit(), QStringLiteral("lofi"));
        ASSERT_TRUE(app::testing::runUntil(
            [&] { return header->suggestionsPanel()->shownSuggestions().size() == 3; }, 5s));
        QTest::keyClick(header->lineEdit(), Qt::Key_Down);
        ASSERT_TRUE(app::testing::runUntil([&] { return header->suggestionsPanel()->highlightedSuggestion() == 0; }, 5s));
        EXPECT_TRUE(settledGrab(&window).save(shotPath(stem + QStringLiteral("_suggestions"))));
      }
    }
  }
}

}  // namespace
}  // namespace app::home
