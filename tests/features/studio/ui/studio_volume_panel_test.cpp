/*
 * Checks the volume panel from three sides: the texts its helper functions build, the controls
 * shown for each mode and measurement state, and the place of signed figures within Arabic lines.
 * The fixture loads English before each test, and expected texts are mostly looked up by key, so
 * they follow the language in force. The Arabic test changes the language and the layout direction
 * of the whole application and puts both back at its end. The last test saves pictures with and
 * without a measured loudness.
 */
#include "features/studio/ui/studio_volume_panel.h"

#include "core/l10n/localization_layer.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "support/build_paths.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtGui/QTextLayout>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <gtest/gtest.h>

namespace app::studio {
namespace {

QString volumeEn(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

class VolumePanelTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no text is compared without a
  // loaded language.
  void SetUp() override { ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"))); }
};

TEST_F(VolumePanelTest, TheChangeAndGainReadAsTheCardAndRowSayThem) {
  struct Change {
    double lufs;
    int target;
    QString text;
  };
  const auto db = [](const char* key, const char* value) {
    return l10n::translate(QString::fromLatin1(key), {{QStringLiteral("db"), QString::fromLatin1(value)}});
  };
  // The change is the target minus the measurement: -16 - (-20.3) gives 4.3 louder, and -14 -
  // (-12) gives -2, shown as 2.0 quieter without a sign. A gap of 0.2 counts as already right
  // while 0.5 is still reported, so the cut-off must stay between those two.
  const Change changes[] = {{-20.3, -16, db("studio.loudness.louder", "4.3")},
                            {-16.2, -16, volumeEn("studio.loudness.alreadyRight")},
                            {-12.0, -14, db("studio.loudness.quieter", "2.0")},
                            {-16.5, -16, db("studio.loudness.louder", "0.5")}};
  for (const Change& c : changes) EXPECT_EQ(loudnessChangeText(c.lufs, c.target), c.text) << c.lufs;
  EXPECT_EQ(volumeGainText(6.0), QStringLiteral("+6.0 dB"));
  EXPECT_EQ(volumeGainText(-3.5), QStringLiteral("-3.5 dB"));
  // Zero takes the plus sign too, so the text has a sign in front in all three cases.
  EXPECT_EQ(volumeGainText(0.0), QStringLiteral("+0.0 dB"));
  EXPECT_EQ(volumeNormCaptionKey(-18), QStringLiteral("studio.volume.normCaptionStandard"));
}

TEST_F(VolumePanelTest, ModesShowTheirControlsAndTheCardFollowsTheMeasurement) {
  VolumePanel panel;
  panel.resize(600, 500);
  // QWidget::isVisible() is true only while the ancestors are shown as well, so the visibility
  // checks below need the panel on screen.
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QSignalSpy measures(&panel, &VolumePanel::measureRequested);
  QSignalSpy gains(&panel, &VolumePanel::gainChosen);

  // The last two values steer the loudness card: the measured loudness, empty here, and a flag
  // that disables the measure or redo button while it is set.
  panel.set({false, VolumeMode::normalize, -16, 6.0, std::nullopt, false});
  EXPECT_TRUE(panel.measureButton()->isVisible());
  QTest::mouseClick(panel.measureButton(), Qt::LeftButton);
  EXPECT_EQ(measures.count(), 1);
  // The flag holds back only the measuring; processing must stay possible meanwhile.
  panel.set({false, VolumeMode::normalize, -16, 6.0, std::nullopt, true});
  EXPECT_FALSE(panel.measureButton()->isEnabled());
  EXPECT_TRUE(panel.processButton()->pressable());
  // Once there is a figure, the measure button gives way to the card's texts, and measuring again
  // goes through the redo button.
  panel.set({false, VolumeMode::normalize, -16, 6.0, -20.3, false});
  EXPECT_FALSE(panel.measureButton()->isVisible());
  EXPECT_TRUE(panel.currentText().contains(QStringLiteral("-20.3"))) << panel.currentText().toStdString();
  EXPECT_TRUE(panel.effectText().contains(loudnessChangeText(-20.3, -16)));
  panel.set({false, VolumeMode::normalize, -16, 6.0, -20.3, true});
  EXPECT_FALSE(panel.redoButton()->isEnabled());
  EXPECT_EQ(panel.redoButton()->text(), QStringLiteral("\u2026"));

  // A preset's gain beyond the slider shows as it is; moving the slider replaces it.
  panel.set({false, VolumeMode::adjust, -16, 25.0, -20.3, false});
  EXPECT_FALSE(panel.loudnessCard()->isVisible());
  EXPECT_EQ(panel.gainText(), QStringLiteral("+25.0 dB"));
  // The slider stops at 80 although the gain text still says 25 dB.
  EXPECT_EQ(panel.gainSlider()->value(), 80);
  // Setting the state must not report a gain, or the slider's limit would replace the preset's 25
  // dB before the user touched anything.
  EXPECT_EQ(gains.count(), 0);
  panel.gainSlider()->setFocus();
  QTest::keyClick(panel.gainSlider(), Qt::Key_Left);
  ASSERT_EQ(gains.count(), 1);
  // The key step counts from the slider's own position and not from the preset, which gives 19.5
  // and not a value just under 25.
  EXPECT_DOUBLE_EQ(gains.first().first().toDouble(), 19.5);
  EXPECT_EQ(panel.caption()->text(), volumeEn("studio.volume.captionBoost"));

  panel.set({false, VolumeMode::mute, -16, 6.0, std::nullopt, false});
  EXPECT_EQ(panel.caption()->text(), volumeEn("studio.volume.captionMute"));
  EXPECT_EQ(panel.processButton()->shownText(), volumeEn("studio.volume.actionMute"));
}

// Where each character lands when the text is drawn the way a label draws it: the paragraph's
// direction taken from the text itself.
struct DrawnLine {
  explicit DrawnLine(const QString& text, const QFont& font) : layout(text, font) {
    QTextOption option;
    option.setTextDirection(Qt::LayoutDirectionAuto);
    // The option has to be in place before the line is created, because the text direction is
    // settled while the line is laid out.
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // The width is far more than these captions need, so the single line holds the whole text and
    // all positions can be compared along one axis.
    line.setLineWidth(4000);
    layout.endLayout();
  }
  // The middle of the glyph drawn for one character.
  qreal x(qsizetype index) const {
    // The index counts in reading order, while the result is the place on screen; comparing the
    // two is how the direction is tested. A character without a glyph gives -1.
    const QList<QGlyphRun> runs = layout.glyphRuns(static_cast<int>(index), 1);
    return runs.isEmpty() ? -1 : runs.first().boundingRect().center().x();
  }
  QTextLayout layout;
};

// Gives the index in reading order, or -1 when there is none. Western digits, spaces and the minus
// sign belong to no single script, so a figure at the start of the line is passed over.
qsizetype firstArabicLetter(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i)
    if (text.at(i).script() == QChar::Script_Arabic) return i;
  return -1;
}

// In Arabic a signed figure reads as a unit, its minus sign in front, on the side its place in the line gives it.
void expectFigureReadsRightToLeft(const QString& text, const QFont& font, const QString& figure) {
  SCOPED_TRACE(text.toStdString());
  // The figure is expected to begin with its minus sign, so this index is the sign, the next one
  // is the first digit, and the figure's size minus one leads to the last digit. For "-23.4" the
  // checks compare "-" with "2" and then "2" with "4".
  const qsizetype minus = text.indexOf(figure);
  const qsizetype arabic = firstArabicLetter(text);
  // An ASSERT leaves only this helper, not the test that called it; it keeps a missing figure or
  // missing Arabic text from being used as an index below.
  ASSERT_GE(minus, 0);
  ASSERT_GE(arabic, 0);
  const DrawnLine drawn(text, font);
  EXPECT_LT(drawn.x(minus), drawn.x(minus + 1)) << "the minus sign stands left of its digits";
  EXPECT_LT(drawn.x(minus + 1), drawn.x(minus + figure.size() - 1));
  // Within the figure the digits run left to right, but the line runs right to left: a figure that
  // comes first in the text must be drawn to the right of the words, and one that comes later to
  // their left.
  if (minus < arabic) EXPECT_GT(drawn.x(minus + 1), drawn.x(arabic)) << "the figure opens the line, at its right";
  else EXPECT_LT(drawn.x(minus + 1), drawn.x(arabic)) << "the figure follows the words, on their left";
}

TEST_F(VolumePanelTest, ArabicLoudnessFiguresKeepTheirMinusSignInFront) {
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("ar")));
  QApplication::setLayoutDirection(Qt::RightToLeft);
  VolumePanel panel;
  for (const int target : {-14, -16, -23}) {
    panel.set({false, VolumeMode::normalize, target, 6.0, -23.4, false});
    const QString figure = QString::number(target);
    // Starts as null for each target, so a label found for the previous target cannot satisfy the
    // assertion for this one.
    QLabel* caption = nullptr;
    // The caption is found by its unit, since the target row may hold other labels.
    for (QLabel* label : panel.targetRow()->findChildren<QLabel*>())
      if (label->text().contains(QStringLiteral(" LUFS"))) caption = label;
    ASSERT_NE(caption, nullptr) << target;
    EXPECT_EQ(caption->text(), l10n::translate(volumeNormCaptionKey(target)));
    expectFigureReadsRightToLeft(caption->text(), caption->font(), figure);
    expectFigureReadsRightToLeft(panel.currentText(), panel.font(), QStringLiteral("-23.4"));
  }
  QApplication::setLayoutDirection(Qt::LeftToRight);
  ASSERT_TRUE(l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en")));
}

TEST_F(VolumePanelTest, Screenshots) {
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        for (const bool measured : {false, true}) {
          VolumePanel panel;
          panel.setLook(StudioLook::current(brand));
          // Only the loudness differs between the two pictures of a pair: empty for "before",
          // -23.4 for "measured".
          panel.set({false, VolumeMode::normalize, -16, 6.0, measured ? std::optional<double>(-23.4) : std::nullopt, false});
          panel.resize(620, panel.sizeHint().height());
          panel.show();
          ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
          const QString name = QStringLiteral("studio_volume_%1_%2%3_%4.png")
                                   .arg(core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                        rtl ? QStringLiteral("_rtl") : QString(),
                                        measured ? QStringLiteral("measured") : QStringLiteral("before"));
          EXPECT_TRUE(panel.grab().save(QDir(testing::screenshotDirectory()).filePath(name)));
        }
      }
    }
  }
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio
