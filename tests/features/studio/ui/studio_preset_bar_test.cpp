/*
 * Checks the row of preset chips in three ways: the pure label functions with font metrics and no
 * bar, a live bar driven by wheel, keyboard and mouse events, and pictures of the bar saved to
 * disk. The tests share a fixture that saves six presets under the tool "compress", and a bar
 * shows them once setTool names that same tool. Text direction, picture language and theme belong
 * to the whole application, so the loops set them before they build a bar. The bar tests need a
 * platform where windows can be exposed, and the scrolling one also needs a window that can become
 * active.
 */
#include "features/studio/ui/studio_preset_bar.h"

#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "features/studio/studio_picture_language.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtGui/QWheelEvent>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

using testing::awaitTask;
using namespace std::chrono_literals;

const QString kLongLatin = QStringLiteral("Small files for sharing with friends over a slow connection");
const QString kLongArabic = QString::fromUtf8("ملفات صغيرة للمشاركة مع الأصدقاء عبر اتصال بطيء جدا");

class StudioPresetBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    preferences::PreferenceStore::Options options;
    // The store lives in a directory owned by the fixture, and gtest builds a new fixture for each
    // test, so presets saved here do not carry over.
    options.filePath = dir_.filePath(QStringLiteral("preferences.json"));
    presets_ = std::make_unique<StudioPresetsNotifier>(awaitTask(preferences::PreferenceStore::open(options)).dataOrThrow());
    // The scrolling test relies on this list: it expects six chips, a total too wide for its bar,
    // and a last name that does not fit the first view.
    for (const QString& name : {QStringLiteral("Small"), kLongLatin, kLongArabic, QStringLiteral("Web 720p"),
                                QString::fromUtf8("للهاتف"), QStringLiteral("Archive at the highest quality there is")})
      presets_->save(QStringLiteral("compress"), name, {{QStringLiteral("level"), QStringLiteral("medium")}});
  }
  void TearDown() override {
    // Screenshots ends on its right-to-left, dark, last-brand pass, so these calls put
    // application-wide settings back before another test runs.
    showStudioPictureLanguage(false);
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  }

  testing::TempDir dir_;
  // Declared after dir_, so it is destroyed first, while the directory object still exists.
  std::unique_ptr<StudioPresetsNotifier> presets_;
};

// The ellipsis stands where the name is cut off: at the right of a left-to-right name, at the left
// of a right-to-left one, whatever the direction of the screen around it.
TEST_F(StudioPresetBarTest, AChipsEllipsisStandsAtTheEndOfItsNamesOwnDirection) {
  struct Case {
    const char* name;
    QString label;
    // A width of 0 stands for the label's own measured advance, the tightest width at which the
    // name must still be shown whole.
    int width;
    const char* ellipsis;  // "left", "right" or null for a name shown whole
  };
  const Case cases[] = {
      {"a short Latin name", QStringLiteral("Small"), 120, nullptr},
      {"a short Arabic name in exactly its width", QString::fromUtf8("للهاتف"), 0, nullptr},
      {"a short Hebrew name in exactly its width", QString::fromUtf8("לטלפון"), 0, nullptr},
      {"a long Latin name", kLongLatin, 120, "right"},
      {"a long Arabic name", kLongArabic, 120, "left"},
      {"an Arabic name after a number", QString::fromUtf8("2024 ") + kLongArabic, 120, "left"},
      {"a Latin name after a number", QStringLiteral("2024 ") + kLongLatin, 120, "right"},
      {"a long Hebrew name", QString::fromUtf8("קבצים קטנים לשיתוף עם חברים דרך חיבור איטי"), 120, "left"},
  };
  QFont font = QApplication::font();
  const QFontMetrics metrics(font);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = c.width > 0 ? c.width : metrics.horizontalAdvance(c.label);
    const StudioChipLine line = studioChipLine(c.label, metrics, width);
    // Mixed directions measure a pixel wider by their joins' rounding.
    EXPECT_LE(metrics.horizontalAdvance(line.text), width + 1);
    // A negative position means the line has no ellipsis.
    const qreal at = studioChipEllipsisX(line, font, width);
    if (!c.ellipsis) {
      EXPECT_EQ(line.text, c.label);
      EXPECT_LT(at, 0);
      continue;
    }
    // This has to stop the test: a negative position would otherwise pass the "left" check below,
    // which at width 120 accepts anything under 30. The "right" check wants more than 90.
    ASSERT_GE(at, 0) << line.text.toStdString();
    if (QLatin1String(c.ellipsis) == QLatin1String("left"))
      EXPECT_LT(at, width * 0.25) << line.text.toStdString();
    else
      EXPECT_GT(at, width * 0.75) << line.text.toStdString();
  }
}

// In a row too narrow for them the chips keep their minimum width, stand in the row's order
// without overlapping, and the row scrolls: by the wheel, and to the chip the keyboard reaches.
TEST_F(StudioPresetBarTest, ANarrowRowKeepsEachChipAtItsMinimumAndScrolls) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    QApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    PresetBar bar(*presets_);
    bar.setTool(QStringLiteral("compress"));
    bar.resize(360, 40);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QCoreApplication::processEvents();
    const QList<QAbstractButton*> chips = bar.chips();
    ASSERT_EQ(chips.size(), 6);
    auto* scroll = bar.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // One minimum, measured with the first chip's font, serves for the whole row. If it were 100,
    // a chip hinting 70 would have to be 70 wide and one hinting 300 would have to be 100.
    const int least = studioPresetChipMinimumLabel(chips[0]->fontMetrics()) + 28;
    for (qsizetype i = 0; i < chips.size(); ++i) {
      QAbstractButton* chip = chips[i];
      // Squeezed to the minimum, or whole when the name is shorter than that.
      EXPECT_EQ(chip->width(), std::min(chip->sizeHint().width(), least)) << i;
      if (i == 0) continue;
      // Chips are compared in row order, so under right-to-left each next chip must lie to the
      // left of the one before.
      const QRect before = chips[i - 1]->geometry();
      if (rtl)
        EXPECT_LE(chip->geometry().right(), before.left()) << i;
      else
        EXPECT_GE(chip->geometry().left(), before.right()) << i;
    }
    // Wider than its view: the wheel moves it.
    QScrollBar* across = scroll->horizontalScrollBar();
    ASSERT_GT(across->maximum(), 0);
    const int start = across->value();
    const QPoint inside = scroll->viewport()->rect().center();
    // One notch of an ordinary vertical wheel, with no sideways delta, has to move the horizontal
    // bar. The check is for a changed value, not a direction, so it serves both layouts.
    QWheelEvent wheel(inside, scroll->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(scroll->viewport(), &wheel);
    EXPECT_NE(across->value(), start);
    // Back at the row's start the last chip is out of view; focus on it brings it whole into view.
    across->setValue(0);
    QCoreApplication::processEvents();
    // A lambda because the mapped position changes with scrolling; it is read once before the
    // focus moves and again after.
    const auto shownRect = [&] { return QRect(chips.last()->mapTo(scroll->viewport(), QPoint(0, 0)), chips.last()->size()); };
    EXPECT_FALSE(scroll->viewport()->rect().intersects(shownRect()));
    // Qt reports a focus widget for the active window, so without activation focusWidget() could
    // be null when the Tab keys are sent.
    bar.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&bar));
    chips.first()->setFocus(Qt::TabFocusReason);
    // Five Tabs lead from the first of six chips to the last. The target is looked up again each
    // time because the previous key moved the focus, and another focusable widget between the
    // chips would break the count.
    for (qsizetype i = 1; i < chips.size(); ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), chips.last());
    QCoreApplication::processEvents();
    const QRect shown = shownRect();
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << shown.x() << " of " << scroll->viewport()->width();
    // A squeezed chip still applies its preset by the mouse.
    QSignalSpy applied(&bar, &PresetBar::applyRequested);
    QTest::mouseClick(chips.last(), Qt::LeftButton);
    EXPECT_EQ(applied.count(), 1);
  }
}

// Saves 32 pictures: two directions, two themes, four brands and two widths. Nothing is compared
// with a reference; the checks are that the window appears and the file is written.
TEST_F(StudioPresetBarTest, Screenshots) {
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        for (const int width : {900, 420}) {
          QWidget frame;
          frame.setAutoFillBackground(true);
          // The frame owns the bar and deletes it at the end of each pass, so every picture gets a
          // bar built under the current theme and direction.
          auto* bar = new PresetBar(*presets_, &frame);
          bar->setLook(StudioLook::current(brand));
          bar->setTool(QStringLiteral("compress"));
          // Leaves a 12 pixel margin on every side: a 420 frame holds a 396 wide bar, and 12 + 36
          // + 12 gives the height of 60.
          bar->setGeometry(12, 12, width - 24, 36);
          frame.resize(width, 60);
          frame.show();
          ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
          // The first arg call fills %1 to %3 together and the second puts the width in %4, giving
          // endings such as _dark_rtl_420.png. Every loop variable is in the name, so no pass
          // overwrites another's picture.
          const QString name = QStringLiteral("studio_preset_bar_%1_%2%3_%4.png")
                                   .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("_rtl") : QString())
                                   .arg(width);
          EXPECT_TRUE(frame.grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
        }
      }
    }
  }
}

}  // namespace
}  // namespace app::studio
