#include "features/studio/ui/studio_picture_panels.h"

#include "features/studio/domain/studio_merge_recipe.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/ui/studio_home_picker_dialog.h"
#include "features/studio/ui/studio_merge_panel.h"

#include "features/download_views/public/options/range_slider.h"
#include "features/studio/domain/studio_picture_recipes.h"
#include "features/studio/ui/studio_region_box.h"
#include "features/studio/ui/studio_reshape_panels.h"
#include "features/studio/studio_panel_screen_fixture.h"
#include "features/studio/studio_preview_frame_wait.h"
#include "support/build_paths.h"

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtGui/QClipboard>
#include <QtGui/QFontInfo>
#include <QtGui/QImage>
#include <QtGui/QPaintEvent>
#include <QtGui/QRegion>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QSlider>

#include <cmath>
#include <vector>

namespace app::studio::studio_picture_panels_test {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

QString picEn(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

// One frame of a file decoded by ffmpeg, as the grey level of each pixel.
QImage picFrameAt(const QString& file, double seconds) {
  QProcess run;
  run.start(QStringLiteral("ffmpeg"), {"-v", "error", "-ss", QString::number(seconds, 'f', 3), "-i", file, "-frames:v", "1", "-f",
                                       "rawvideo", "-pix_fmt", "rgb24", "-"});
  if (!run.waitForFinished(120000) || run.exitCode() != 0) return {};
  const QByteArray raw = run.readAllStandardOutput();
  if (raw.size() < 1280 * 720 * 3) return {};
  return QImage(reinterpret_cast<const uchar*>(raw.constData()), 1280, 720, 1280 * 3, QImage::Format_RGB888).copy();
}

double picGrey(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  return (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
}

// The mean grey difference inside a box of pixels, or everywhere outside it.
double picMeanDiff(const QImage& a, const QImage& b, const QRect& box, bool inside) {
  if (a.isNull() || a.size() != b.size()) return 1e9;
  double sum = 0;
  qint64 count = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      if (box.contains(x, y) != inside) continue;
      sum += std::abs(picGrey(a, x, y) - picGrey(b, x, y));
      ++count;
    }
  return count ? sum / count : 0;
}

// The box around the pixels that changed by more than the threshold. A pixel counts only when at
// least two of its eight neighbours changed too: a re-encode leaves lone pixels a little over the
// threshold at the pattern's sharp edges (which ones depends on how the source was encoded, even on
// the encoder's thread count), and one of those anywhere would stretch the box over the frame.
QRect picChangedBox(const QImage& a, const QImage& b, double threshold) {
  QRect box;
  if (a.isNull() || a.size() != b.size()) return box;
  const int w = a.width();
  const int h = a.height();
  std::vector<char> changed(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) changed[static_cast<size_t>(y) * w + x] = std::abs(picGrey(a, x, y) - picGrey(b, x, y)) > threshold;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      if (!changed[static_cast<size_t>(y) * w + x]) continue;
      int neighbours = -1;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) neighbours += changed[static_cast<size_t>(y + dy) * w + x + dx];
      if (neighbours >= 2) box |= QRect(x, y, 1, 1);
    }
  return box;
}

QRect picPixels(const QRectF& frame01) {
  return QRect(static_cast<int>(frame01.left() * 1280), static_cast<int>(frame01.top() * 720), static_cast<int>(frame01.width() * 1280),
               static_cast<int>(frame01.height() * 720));
}

// A segmented control's segment, in option order.
QPushButton* picSegment(QWidget* control, int index) {
  const QList<QPushButton*> buttons = control->findChildren<QPushButton*>();
  return index < buttons.size() ? buttons[index] : nullptr;
}

void picDrag(QWidget* widget, QPoint from, QPoint to) {
  QTest::mousePress(widget, Qt::LeftButton, {}, from);
  for (int step = 1; step <= 4; ++step) QTest::mouseMove(widget, from + (to - from) * step / 4);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

// The real pointer, by xdotool: pressed at `from`, moved in steps and let go at `to` (both in the
// widget's own coordinates). The run does not block this event loop, which takes the moves live.
bool picPointerDrag(QWidget* widget, QPoint from, QPoint to) {
  const QPoint start = widget->mapToGlobal(from);
  const QPoint end = widget->mapToGlobal(to);
  const auto moveTo = [](QPoint at) {
    return QStringList{QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
                       QStringLiteral("0.05")};
  };
  QStringList script = moveTo(start);
  script << QStringLiteral("mousedown") << QStringLiteral("1") << QStringLiteral("sleep") << QStringLiteral("0.1");
  for (int step = 1; step <= 6; ++step) script << moveTo(start + (end - start) * step / 6);
  script << QStringLiteral("mouseup") << QStringLiteral("1");
  QProcess run;
  run.start(QStringLiteral("xdotool"), script);
  if (!run.waitForStarted(10000)) return false;
  return runUntil([&] { return run.state() == QProcess::NotRunning; }, 30s) && run.exitCode() == 0;
}

// Scrolls every scroll area around `widget` so that all of it shows.
void picScrollIntoView(QWidget* widget) {
  for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(widget, 0, 0);
  QApplication::processEvents();
}

TEST(StudioCaptionPreviewTest, FontKeysPreviewInTheirOwnFacesAndLongCaptionsAreCalledCut) {
  struct FontCase {
    const char* key;
    QStringList faces;  // any of them
    bool heavy;
  };
  const FontCase fonts[] = {
      {"sans", {"DejaVu Sans", "Liberation Sans"}, false},
      {"bold", {"DejaVu Sans", "Liberation Sans"}, true},
      {"serif", {"Liberation Serif", "DejaVu Serif"}, false},
      {"mono", {"Liberation Mono", "DejaVu Sans Mono"}, false},
      {"impact", {"DejaVu Sans Condensed", "DejaVu Sans", "Liberation Sans Narrow"}, true},
      {"an unknown key", {"DejaVu Sans", "Liberation Sans"}, false},
  };
  for (const FontCase& c : fonts) {
    const QFont font = captionPreviewFont(QString::fromLatin1(c.key), 30);
    const QFontInfo info(font);
    EXPECT_TRUE(c.faces.contains(info.family())) << c.key << " got " << info.family().toStdString();
    EXPECT_EQ(font.weight() >= QFont::Black, c.heavy) << c.key;
    EXPECT_EQ(info.pixelSize(), 30) << c.key;
  }
  // Monospaced faces are monospaced, the others are not.
  EXPECT_TRUE(QFontInfo(captionPreviewFont(QStringLiteral("mono"), 20)).fixedPitch());
  EXPECT_FALSE(QFontInfo(captionPreviewFont(QStringLiteral("serif"), 20)).fixedPitch());

  struct CutCase {
    const char* what;
    QString text;
    bool cut;
  };
  const QString bidi = QString(QChar(0x202E)) + QChar(0x2066);
  const QString pair = QString::fromUtf8("😀");
  const CutCase cuts[] = {
      {"exactly the longest", QString(500, QLatin1Char('a')), false},
      {"one more", QString(501, QLatin1Char('a')), true},
      {"controls do not count", QString(500, QLatin1Char('a')) + bidi + bidi, false},
      {"line breaks count as the spaces they become", QString(499, QLatin1Char('a')) + QStringLiteral("\n\n"), true},
      {"a pair of surrogates past the end", QString(499, QLatin1Char('a')) + pair, true},
      {"empty", QString(), false},
  };
  for (const CutCase& c : cuts) {
    EXPECT_EQ(captionIsCut(c.text), c.cut) << c.what;
    EXPECT_EQ(captionDrawnText(c.text).size() < c.text.size() - (c.text.contains(bidi) ? 4 : 0), c.cut) << c.what;
  }
}

class StudioPicturePanelsTest : public StudioPanelScreenTest {
 protected:
  std::unique_ptr<StudioScreen> showBlur(core::Brand brand = core::Brand::tarnu) {
    auto screen = openStudio("blur", brand);
    EXPECT_TRUE(runUntil([&] { return screen->blurPanel()->isVisible(); }, 30s));
    BlurPanel* panel = screen->blurPanel();
    EXPECT_TRUE(panel->stage() && runUntil([&] { return panel->stage()->ready(); }, 30s));
    EXPECT_TRUE(runUntil([&] { return panel->areaBox() && panel->areaBox()->isVisible() && panel->areaBox()->width() > 200; }, 10s));
    return screen;
  }
  std::unique_ptr<StudioScreen> showOverlay(core::Brand brand = core::Brand::tarnu) {
    auto screen = openStudio("overlay", brand);
    EXPECT_TRUE(runUntil([&] { return screen->overlayPanel()->isVisible(); }, 30s));
    OverlayPanel* panel = screen->overlayPanel();
    EXPECT_TRUE(panel->stage() && runUntil([&] { return panel->stage()->ready(); }, 30s));
    EXPECT_TRUE(runUntil([&] { return panel->stageLayer() && panel->stageLayer()->isVisible() && panel->stageLayer()->width() > 200; }, 10s));
    return screen;
  }
  // Presses the process button and gives back the configuration of the job it queued, which is
  // then cancelled: what counts here is what the job was asked to do.
  std::optional<conversion::ConversionConfig> queuedConfig(QAbstractButton* processButton) {
    QStringList before;
    for (const ConversionJob& job : queue_->jobs()) before.append(job.id);
    QTest::mouseClick(processButton, Qt::LeftButton);
    std::optional<ConversionJob> queued;
    runUntil([&] {
      for (const ConversionJob& job : queue_->jobs())
        if (!before.contains(job.id)) queued = job;
      return queued.has_value();
    }, 30s);
    if (!queued) {
      ADD_FAILURE() << "no job was queued";
      return std::nullopt;
    }
    awaitTask(queue_->cancelJob(queued->id));
    return queued->config;
  }
  // A 200x100 logo, red on its left half and blue on its right.
  QString makeLogo() {
    QImage logo(200, 100, QImage::Format_RGB32);
    logo.fill(Qt::red);
    for (int y = 0; y < 100; ++y)
      for (int x = 100; x < 200; ++x) logo.setPixel(x, y, qRgb(0, 0, 255));
    const QString path = tempDir().filePath(QStringLiteral("logo.png"));
    EXPECT_TRUE(logo.save(path));
    return path;
  }
};

TEST_F(StudioPicturePanelsTest, FixedAreasAreAddedPickedRemovedAndDraggedAndTheJobBlursWhereTheBoxStands) {
  auto screen = showBlur();
  BlurPanel* panel = screen->blurPanel();
  const StudioState& state = screen->state().state();
  EXPECT_FALSE(screen->configCard()->isVisible());
  // One area: no chips, the count, the fixed caption.
  EXPECT_EQ(panel->areaCount()->text(), QStringLiteral("(1)"));
  EXPECT_TRUE(panel->areaChips().isEmpty());
  EXPECT_EQ(panel->caption()->text(), picEn("studio.blur.captionFixed"));
  EXPECT_TRUE(panel->processButton()->pressable());
  BlurBox* box = panel->areaBox();
  EXPECT_NEAR(box->rect01().left(), 0.3, 1e-9);

  // Adding selects the new area; the old one becomes a plain area a tap picks again.
  QTest::mouseClick(panel->addAreaButton(), Qt::LeftButton);
  ASSERT_EQ(state.blurRects.size(), 2);
  EXPECT_EQ(state.selBlurIndex, 1);
  ASSERT_EQ(panel->areaChips().size(), 2);
  EXPECT_TRUE(panel->areaChips()[1]->selected());
  EXPECT_EQ(panel->areaChips()[0]->text(), QStringLiteral("Area 1"));
  // Wide enough for their labels.
  for (PictureChip* chip : panel->areaChips()) EXPECT_GE(chip->width(), chip->sizeHint().width());
  EXPECT_NEAR(box->rect01().left(), 0.35, 1e-9);
  const QRectF plain = panel->plainAreaRect(0);
  ASSERT_FALSE(plain.isEmpty());
  EXPECT_TRUE(panel->plainAreaRect(1).isEmpty());
  // A tap on the old area where the new box does not reach: it is selected again.
  QTest::mouseClick(box, Qt::LeftButton, {}, (plain.topLeft() + QPointF(6, 6)).toPoint());
  EXPECT_EQ(state.selBlurIndex, 0);
  EXPECT_TRUE(panel->areaChips()[0]->selected());
  EXPECT_NEAR(box->rect01().left(), 0.3, 1e-9);
  // The second area's close icon: one area is left, without chips, still selected.
  QTest::mouseClick(panel->areaChips()[1]->closeButton(), Qt::LeftButton);
  EXPECT_EQ(state.blurRects.size(), 1);
  EXPECT_EQ(state.selBlurIndex, 0);
  EXPECT_TRUE(panel->areaChips().isEmpty());

  // The box dragged up and left by a fifth of the stage, then the strength by keys.
  const QPoint from = box->boxRect().center().toPoint();
  picDrag(box, from, from - QPoint(box->width() / 5, box->height() / 5));
  EXPECT_NEAR(state.blurRects[0].left(), 0.1, 0.01);
  EXPECT_NEAR(state.blurRects[0].top(), 0.1, 0.01);
  EXPECT_NEAR(state.blurRects[0].width(), 0.4, 1e-9);
  panel->strengthSlider()->setFocus();
  QTest::keyClick(panel->strengthSlider(), Qt::Key_Right);
  EXPECT_EQ(state.blurStrength, 13);
  EXPECT_EQ(panel->strengthValue()->text(), QStringLiteral("13"));
  // Pixelate by the style control.
  QTest::mouseClick(picSegment(panel->styleRow()->control(), 1), Qt::LeftButton);
  EXPECT_EQ(state.blurType, BlurType::pixelate);

  const QRect hidden = picPixels(state.blurRects[0]);
  EXPECT_EQ(panel->processButton()->shownText(), picEn("studio.blur.action"));
  const ConversionJob job = pressAndWait(panel->processButton());
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  const QImage source = picFrameAt(input_, 2.0);
  const QImage out = picFrameAt(job.outputPath, 2.0);
  // Pixelated: strong changes at the pattern's edges inside the area, none outside it.
  const QRect changed = picChangedBox(source, out, 40);
  ASSERT_FALSE(changed.isEmpty());
  EXPECT_TRUE(hidden.adjusted(-4, -4, 4, 4).contains(changed)) << changed.x() << "," << changed.y() << " " << changed.width() << "x"
                                                               << changed.height();
  EXPECT_GT(changed.width() * changed.height(), hidden.width() * hidden.height() / 4);
  EXPECT_LT(picMeanDiff(source, out, hidden.adjusted(-4, -4, 4, 4), false), 2.0);
}

TEST_F(StudioPicturePanelsTest, TrackingPointsArePinnedAtThePlayheadAndTheMovingBoxFollowsThePath) {
  auto screen = showBlur();
  BlurPanel* panel = screen->blurPanel();
  const StudioState& state = screen->state().state();
  QTest::mouseClick(picSegment(panel->trackingRow()->control(), 1), Qt::LeftButton);
  ASSERT_TRUE(state.blurTracking);
  // Without points: the caption, no count, the process button off, the box at the area's own place.
  EXPECT_TRUE(panel->noPointsCaption()->isVisible());
  EXPECT_FALSE(panel->keyCount()->isVisible());
  EXPECT_FALSE(panel->processButton()->pressable());
  EXPECT_FALSE(panel->addAreaButton()->isVisible());
  EXPECT_EQ(panel->caption()->text(), picEn("studio.blur.captionMotion"));
  BlurBox* box = panel->areaBox();
  EXPECT_NEAR(box->rect01().left(), 0.3, 1e-9);

  // Pinned at 0 s where the area stands.
  QTest::mouseClick(panel->pinButton(), Qt::LeftButton);
  ASSERT_EQ(state.blurKeys.size(), 1);
  EXPECT_EQ(state.blurKeys[0].ms, 0);
  EXPECT_NEAR(state.blurKeys[0].x, 0.5, 1e-9);
  ASSERT_EQ(panel->keyChips().size(), 1);
  EXPECT_EQ(panel->keyChips()[0]->text(), QChar(0x2066) + QStringLiteral("0:00") + QChar(0x2069));
  EXPECT_EQ(panel->keyCount()->text(), QStringLiteral("(1)"));
  EXPECT_TRUE(panel->processButton()->pressable());

  // At 4 s the box dragged right and down by a quarter of the stage: a second point with its
  // centre there; the size stays.
  panel->stage()->seekFraction(0.4);
  ASSERT_TRUE(runUntil([&] { return std::abs(state.blurPos.count() - 4000) < 150; }, 20s)) << state.blurPos.count();
  const qint64 pinnedAt = state.blurPos.count();
  const QPoint from = box->boxRect().center().toPoint();
  picDrag(box, from, from + QPoint(box->width() / 4, box->height() / 4));
  ASSERT_EQ(state.blurKeys.size(), 2);
  EXPECT_EQ(state.blurKeys[1].ms, pinnedAt);
  EXPECT_NEAR(state.blurKeys[1].x, 0.75, 0.01);
  EXPECT_NEAR(state.blurKeys[1].y, 0.75, 0.01);
  EXPECT_NEAR(state.blurRects[0].width(), 0.4, 1e-9);
  ASSERT_EQ(panel->keyChips().size(), 2);

  // Back at 2 s the box stands half way along, drawn by the overlay alone.
  panel->stage()->seekFraction(0.2);
  ASSERT_TRUE(runUntil([&] { return std::abs(state.blurPos.count() - 2000) < 150; }, 20s));
  ASSERT_TRUE(runUntil([&] { return std::abs(box->rect01().center().x() - blurCenterAt(state, state.blurPos.count()).x()) < 1e-6; }, 5s));
  EXPECT_NEAR(box->rect01().center().x(), 0.5 + 0.25 * state.blurPos.count() / pinnedAt, 0.01);
  // Pinning within 200 ms of a point moves that point.
  panel->stage()->seekFraction(0.41);
  ASSERT_TRUE(runUntil([&] { return std::abs(state.blurPos.count() - 4100) < 150; }, 20s));
  QTest::mouseClick(panel->pinButton(), Qt::LeftButton);
  EXPECT_EQ(state.blurKeys.size(), 2);
  EXPECT_EQ(state.blurKeys[1].ms, state.blurPos.count());
  const StudioState pinned = state;
  const ConversionJob job = pressAndWait(panel->processButton());
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  // Half way, the hidden patch is where the path puts it and nowhere else.
  const double t = pinned.blurKeys[1].ms / 2000.0;
  const QRect at = picPixels(blurRectAt(pinned, pinned.blurKeys[1].ms / 2));
  const QImage source = picFrameAt(input_, t);
  const QImage out = picFrameAt(job.outputPath, t);
  EXPECT_GT(picMeanDiff(source, out, at, true), 4.0);
  EXPECT_LT(picMeanDiff(source, out, at.adjusted(-12, -12, 12, 12), false), 2.0);
  // A point's close icon removes it.
  QTest::mouseClick(panel->keyChips()[0]->closeButton(), Qt::LeftButton);
  ASSERT_EQ(state.blurKeys.size(), 1);
  EXPECT_EQ(state.blurKeys[0].ms, pinned.blurKeys[1].ms);
  ASSERT_EQ(panel->keyChips().size(), 1);
}

TEST_F(StudioPicturePanelsTest, CaptionsAreTypedStyledTimedAndDraggedOnTheStageAndBurnedInWhereTheyStand) {
  auto screen = showOverlay();
  OverlayPanel* panel = screen->overlayPanel();
  const StudioState& state = screen->state().state();
  QWidget* layer = panel->stageLayer();
  // Text mode without captions: the hint, no editor, nothing to press.
  EXPECT_TRUE(panel->captionsHint()->isVisible());
  EXPECT_FALSE(panel->textField()->isVisible());
  EXPECT_FALSE(panel->captionCount()->isVisible());
  EXPECT_FALSE(panel->processButton()->pressable());

  // A new caption opens the editor empty; spaces do not make it pressable, a word does.
  QTest::mouseClick(panel->addCaptionButton(), Qt::LeftButton);
  ASSERT_EQ(state.captions.size(), 1);
  ASSERT_TRUE(panel->textField()->isVisible());
  EXPECT_TRUE(panel->textField()->text().isEmpty());
  EXPECT_EQ(panel->captionCount()->text(), QStringLiteral("(1)"));
  ASSERT_EQ(panel->captionRows().size(), 1);
  EXPECT_EQ(panel->captionRows()[0]->shownText(), picEn("studio.overlay.emptyCaption"));
  EXPECT_EQ(panel->captionRows()[0]->shownWindow(), QChar(0x2066) + QStringLiteral("0:00–0:03") + QChar(0x2069));
  panel->textField()->setFocus();
  QTest::keyClicks(panel->textField(), QStringLiteral("  "));
  EXPECT_FALSE(panel->processButton()->pressable());
  EXPECT_TRUE(panel->captionBox(0).isValid());
  // A pasted text past the longest caption says it will be cut.
  QApplication::clipboard()->setText(QString(520, QLatin1Char('x')));
  QTest::keyClick(panel->textField(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(panel->cutNotice()->isVisible());
  EXPECT_TRUE(panel->cutNotice()->text().contains(QStringLiteral("500")));
  QTest::keyClick(panel->textField(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(panel->textField(), QStringLiteral("It's 100% done: ok"));
  EXPECT_FALSE(panel->cutNotice()->isVisible());
  EXPECT_EQ(state.captions[0].text, QStringLiteral("It's 100% done: ok"));
  EXPECT_EQ(panel->captionRows()[0]->shownText(), QStringLiteral("It's 100% done: ok"));
  EXPECT_TRUE(panel->processButton()->pressable());

  // Large, yellow, serif, on a bar; timed from 0.5 s by the range's start thumb.
  QTest::mouseClick(picSegment(panel->sizeControl(), 2), Qt::LeftButton);
  QTest::mouseClick(panel->swatches()[2], Qt::LeftButton);
  QTest::mouseClick(panel->fontChips()[2], Qt::LeftButton);
  QTest::mouseClick(panel->barRow()->toggle(), Qt::LeftButton);
  EXPECT_EQ(state.captions[0].size, 56);
  EXPECT_EQ(state.captions[0].colour, QStringLiteral("yellow"));
  EXPECT_EQ(state.captions[0].font, QStringLiteral("serif"));
  EXPECT_TRUE(state.captions[0].bgBar);
  EXPECT_TRUE(panel->swatches()[2]->isChecked());
  EXPECT_TRUE(panel->fontChips()[2]->selected());
  ASSERT_TRUE(panel->range()->isVisible());
  panel->range()->moveThumb(true, 500);
  EXPECT_EQ(state.captions[0].startMs, 500);
  EXPECT_EQ(state.captions[0].endMs, 3000);
  EXPECT_EQ(panel->rangeLength()->text(), QStringLiteral("shown for ") + QChar(0x2066) + QStringLiteral("0:02") + QChar(0x2069));

  // Dragged far past the left edge: x is held at 0; then up to a third of the height.
  const QRectF drawn = panel->captionBox(0);
  ASSERT_FALSE(drawn.isEmpty());
  picDrag(layer, drawn.center().toPoint(), drawn.center().toPoint() - QPoint(layer->width(), 0));
  EXPECT_EQ(state.captions[0].x, 0.0);
  const QPoint back = panel->captionBox(0).center().toPoint();
  picDrag(layer, back, back + QPoint(layer->width() / 2, static_cast<int>(-layer->height() * (0.85 - 1.0 / 3))));
  EXPECT_NEAR(state.captions[0].x, 0.5, 0.01);
  EXPECT_NEAR(state.captions[0].y, 1.0 / 3, 0.01);

  // A second caption is selected at once; a tap on the first one's box on the stage takes it back.
  QTest::mouseClick(panel->addCaptionButton(), Qt::LeftButton);
  EXPECT_EQ(state.selCaptionIndex, 1);
  EXPECT_TRUE(panel->textField()->text().isEmpty());
  QTest::keyClicks(panel->textField(), QStringLiteral("Second"));
  // The first is outside its window at 0 s: not drawn while unselected.
  EXPECT_TRUE(panel->captionBox(0).isEmpty());
  QTest::mouseClick(panel->captionRows()[0], Qt::LeftButton);
  EXPECT_EQ(state.selCaptionIndex, 0);
  EXPECT_EQ(panel->textField()->text(), QStringLiteral("It's 100% done: ok"));
  EXPECT_FALSE(panel->captionBox(0).isEmpty());
  // The second one's close button.
  QTest::mouseClick(panel->captionRows()[1]->closeButton(), Qt::LeftButton);
  EXPECT_EQ(state.captions.size(), 1);

  const Caption burned = state.captions[0];
  const ConversionJob job = pressAndWait(panel->processButton());
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  // Before its window the frame is the source's; inside it only the caption's place changed.
  EXPECT_LT(picMeanDiff(picFrameAt(input_, 0.2), picFrameAt(job.outputPath, 0.2), QRect(), false), 2.0);
  const QImage source = picFrameAt(input_, 2.0);
  const QImage out = picFrameAt(job.outputPath, 2.0);
  const QRect changed = picChangedBox(source, out, 60);
  ASSERT_FALSE(changed.isEmpty());
  EXPECT_NEAR(changed.center().x(), burned.x * 1280, 30);
  EXPECT_NEAR(changed.center().y(), burned.y * 720, 30);
  EXPECT_LT(changed.height(), 130);
}

// A caption dragged over the stage is drawn again where it was and where it is: the other captions
// and the rest of the stage's overlay are not painted again.
TEST_F(StudioPicturePanelsTest, ACaptionsLookIsWorkedOutAgainOnlyWhenThatCaptionChanges) {
  auto screen = showOverlay();
  OverlayPanel* panel = screen->overlayPanel();
  QWidget* layer = panel->stageLayer();
  screen->state().update([](StudioState& s) {
    for (int i = 0; i < 6; ++i) {
      addCaption(s);
      s.captions.last().text = QStringLiteral("Caption number %1").arg(i);
      s.captions.last().timed = false;
      s.captions.last().x = 0.2 + 0.12 * i;
      s.captions.last().y = 0.1 + 0.14 * i;
      s.captions.last().outline = i % 2 == 0;
      s.captions.last().bgBar = i % 3 == 0;
    }
    selectCaption(s, 2);
  });
  ASSERT_TRUE(runUntil([&] { return !panel->captionBox(0).isEmpty() && !panel->captionBox(5).isEmpty(); }, 10s));
  QApplication::processEvents();
  // A drag moves one caption's picture: no caption's look is worked out again, however often the
  // layer paints and measures them.
  const int beforeDrag = panel->captionLookKeysBuilt();
  QPoint at = panel->captionBox(2).center().toPoint();
  QTest::mousePress(layer, Qt::LeftButton, {}, at);
  for (int step = 0; step < 8; ++step) {
    at += QPoint(4, 3);
    QTest::mouseMove(layer, at);
    QApplication::processEvents();
    layer->repaint();
  }
  QTest::mouseRelease(layer, Qt::LeftButton, {}, at);
  QApplication::processEvents();
  EXPECT_GT(screen->state().state().captions[2].x, 0.2 + 0.12 * 2);
  EXPECT_EQ(panel->captionLookKeysBuilt(), beforeDrag);

  // A new text, colour or size: that caption alone is worked out again, once.
  struct Restyle {
    const char* what;
    std::function<void(Caption&)> edit;
  };
  const Restyle restyles[] = {
      {"text", [](Caption& c) { c.text = QStringLiteral("A longer caption than before"); }},
      {"colour", [](Caption& c) { c.colour = QStringLiteral("yellow"); }},
      {"size", [](Caption& c) { c.size += 8; }},
      {"bar", [](Caption& c) { c.bgBar = !c.bgBar; }},
  };
  for (const Restyle& restyle : restyles) {
    const int before = panel->captionLookKeysBuilt();
    screen->state().update([&](StudioState& s) { restyle.edit(s.captions[4]); });
    QApplication::processEvents();
    layer->repaint();
    EXPECT_EQ(panel->captionLookKeysBuilt() - before, 1) << restyle.what;
  }
  // A layer of another height draws every caption at another size.
  const int beforeResize = panel->captionLookKeysBuilt();
  layer->resize(layer->width(), layer->height() - 40);
  QApplication::processEvents();
  layer->repaint();
  EXPECT_EQ(panel->captionLookKeysBuilt() - beforeResize, 6);
}

TEST_F(StudioPicturePanelsTest, ADraggedCaptionPaintsOnlyAroundItsOldAndNewPlace) {
  auto screen = showOverlay();
  OverlayPanel* panel = screen->overlayPanel();
  QWidget* layer = panel->stageLayer();
  screen->state().update([](StudioState& s) {
    for (const double y : {0.15, 0.5, 0.85}) {
      addCaption(s);
      s.captions.last().text = QStringLiteral("Caption at %1").arg(y);
      s.captions.last().timed = false;
      s.captions.last().y = y;
    }
    selectCaption(s, 1);
  });
  ASSERT_TRUE(runUntil([&] { return !panel->captionBox(0).isEmpty() && !panel->captionBox(2).isEmpty(); }, 10s));
  QApplication::processEvents();
  // A new video frame under the overlay paints the overlay over it whole: such paints are the
  // video's, not the drag's.
  struct Painted : QObject {
    QWidget* watched = nullptr;
    QRegion region;
    int paints = 0;
    bool videoPainted = false;
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() != QEvent::Paint) return false;
      if (object->objectName() == QLatin1String("player_raster_view")) videoPainted = true;
      if (object == watched) {
        const QRegion asked = static_cast<QPaintEvent*>(event)->region();
        // A repaint of the whole layer from elsewhere (one in a long run of window tests) is
        // counted apart; a drag that repainted the whole layer would do it on every move. One
        // that comes with a new frame of the video under the layer is the frame's.
        if (asked.contains(watched->rect()) && asked.rectCount() == 1) {
          if (!videoPainted) ++wholePaints;
        } else if (!videoPainted) {
          region += asked;
        }
        videoPainted = false;
        ++paints;
      }
      return false;
    }
    int wholePaints = 0;
  } painted;
  painted.watched = layer;
  QPoint at = panel->captionBox(1).center().toPoint();
  QTest::mousePress(layer, Qt::LeftButton, {}, at);
  QApplication::processEvents();
  // The stage's first frames may still arrive under the layer: the drag is measured from its third move.
  for (int step = 0; step < 2; ++step) {
    at += QPoint(5, 2);
    QTest::mouseMove(layer, at);
    QApplication::processEvents();
  }
  const QRectF first = panel->captionBox(1);
  // On a loaded machine the stage's first frame may come later still: wait for it, then paint
  // whatever the window is owed, before the measured moves.
  ASSERT_TRUE(panel->stage());
  // (The stage paints black from its start: the frame is there once the open is done and lit.)
  ASSERT_TRUE(runUntil([&] {
    return panel->stage()->ready() && panel->stage()->output() && panel->stage()->output()->renderedFrames() > 0 &&
           previewPictureShowsFrame(panel->stage()->grabPicture());
  }, 20s));
  layer->window()->repaint();
  qApp->installEventFilter(&painted);
  for (int step = 0; step < 4; ++step) {
    at += QPoint(5, 2);
    QTest::mouseMove(layer, at);
    QApplication::processEvents();
  }
  qApp->removeEventFilter(&painted);
  QTest::mouseRelease(layer, Qt::LeftButton, {}, at);
  const QRectF last = panel->captionBox(1);
  EXPECT_GT(last.center().x(), first.center().x());
  EXPECT_GT(painted.paints, painted.wholePaints);
  EXPECT_LE(painted.wholePaints, 1);
  const QRect around = first.united(last).adjusted(-4, -4, 4, 4).toAlignedRect();
  EXPECT_TRUE(painted.region.subtracted(around).isEmpty())
      << painted.region.boundingRect().width() << "x" << painted.region.boundingRect().height() << " painted";
  for (const int other : {0, 2}) EXPECT_FALSE(painted.region.intersects(panel->captionBox(other).toAlignedRect())) << other;
  EXPECT_NEAR(screen->state().state().captions[1].x, last.center().x() / layer->width(), 0.01);
}

TEST_F(StudioPicturePanelsTest, ALogoIsPickedSizedAndDraggedOnTheStageAndBurnedInThere) {
  const QString logo = makeLogo();
  pickFiles_ = [logo](QWidget*, StudioPickRequest) -> QCoro::Task<core::Result<QStringList>> {
    co_return core::Result<QStringList>::success(QStringList{logo});
  };
  auto screen = showOverlay();
  OverlayPanel* panel = screen->overlayPanel();
  const StudioState& state = screen->state().state();
  QTest::mouseClick(picSegment(panel->modeControl(), 1), Qt::LeftButton);
  ASSERT_EQ(state.overlayMode, OverlayMode::logo);
  // Before a pick: the choose text, nothing drawn, nothing to press.
  EXPECT_EQ(panel->logoButton()->text(), picEn("studio.overlay.chooseLogo"));
  EXPECT_TRUE(panel->logoBox().isEmpty());
  EXPECT_FALSE(panel->logoSizeValue()->isVisible());
  EXPECT_FALSE(panel->processButton()->pressable());

  QTest::mouseClick(panel->logoButton(), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return state.logoPath.has_value(); }, 10s));
  EXPECT_EQ(panel->logoButton()->text(), picEn("studio.replaceFile"));
  EXPECT_EQ(panel->logoName()->toolTip(), QStringLiteral("logo.png"));
  EXPECT_EQ(panel->logoSizeValue()->text(), QStringLiteral("20%"));
  EXPECT_TRUE(panel->processButton()->pressable());
  // A fifth of the stage wide, half as high, at the bottom right.
  QWidget* layer = panel->stageLayer();
  EXPECT_NEAR(panel->logoBox().width(), 0.2 * layer->width(), 0.5);
  EXPECT_NEAR(panel->logoBox().height(), 0.1 * layer->width(), 0.5);
  EXPECT_NEAR(panel->logoBox().center().x(), 0.92 * layer->width(), 0.5);
  // Ten steps larger by keys; then dragged to the middle.
  panel->logoSlider()->setFocus();
  for (int i = 0; i < 10; ++i) QTest::keyClick(panel->logoSlider(), Qt::Key_Right);
  EXPECT_NEAR(state.logoScale, 0.3, 1e-9);
  EXPECT_EQ(panel->logoSizeValue()->text(), QStringLiteral("30%"));
  const QPoint from = panel->logoBox().center().toPoint();
  picDrag(layer, from, QPoint(layer->width() / 2, layer->height() / 2));
  EXPECT_NEAR(state.logoX, 0.5, 0.01);
  EXPECT_NEAR(state.logoY, 0.5, 0.01);

  const ConversionJob job = pressAndWait(panel->processButton());
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  const QImage out = picFrameAt(job.outputPath, 1.0);
  ASSERT_FALSE(out.isNull());
  // The logo is 384 px wide around the middle: red left of the centre, blue right of it.
  const auto near = [](QRgb p, QRgb want) {
    return std::abs(qRed(p) - qRed(want)) < 40 && std::abs(qGreen(p) - qGreen(want)) < 40 && std::abs(qBlue(p) - qBlue(want)) < 40;
  };
  EXPECT_TRUE(near(out.pixel(640 - 96, 360), qRgb(255, 0, 0)));
  EXPECT_TRUE(near(out.pixel(640 + 96, 360), qRgb(0, 0, 255)));
  EXPECT_FALSE(near(out.pixel(640 - 250, 360), qRgb(255, 0, 0)));
  EXPECT_FALSE(near(out.pixel(1180, 650), qRgb(0, 0, 255)));
}

// The real pointer drags the blur area, a caption, the logo and the crop box on the stage of the
// real window; the state holds where each was let go and the queued job is asked for that place.
TEST_F(StudioPicturePanelsTest, TheRealPointerMovesEveryStageBoxAndTheJobTakesItsNewPlace) {
  {
    SCOPED_TRACE("blur area");
    auto screen = showBlur();
    BlurPanel* panel = screen->blurPanel();
    const StudioState& state = screen->state().state();
    BlurBox* box = panel->areaBox();
    ASSERT_NE(box, nullptr);
    const QPoint from = box->boxRect().center().toPoint();
    ASSERT_TRUE(picPointerDrag(box, from, from - QPoint(box->width() / 5, box->height() / 5)));
    ASSERT_TRUE(runUntil([&] { return std::abs(state.blurRects[0].left() - 0.1) < 0.01; }, 10s)) << state.blurRects[0].left();
    EXPECT_NEAR(state.blurRects[0].top(), 0.1, 0.01);
    EXPECT_NEAR(state.blurRects[0].width(), 0.4, 1e-9);
    const auto config = queuedConfig(panel->processButton());
    ASSERT_TRUE(config && config->blurRegion);
    EXPECT_NEAR(static_cast<double>(config->blurRegion->x), 0.1 * 1280, 14);
    EXPECT_NEAR(static_cast<double>(config->blurRegion->y), 0.1 * 720, 8);
    EXPECT_NEAR(static_cast<double>(config->blurRegion->width), 0.4 * 1280, 2);
  }
  {
    SCOPED_TRACE("tracking point");
    auto screen = showBlur();
    BlurPanel* panel = screen->blurPanel();
    const StudioState& state = screen->state().state();
    QTest::mouseClick(picSegment(panel->trackingRow()->control(), 1), Qt::LeftButton);
    QTest::mouseClick(panel->pinButton(), Qt::LeftButton);
    ASSERT_EQ(state.blurKeys.size(), 1);
    // At 4 s the box dragged right and down by a quarter of the stage: a second point there.
    panel->stage()->seekFraction(0.4);
    ASSERT_TRUE(runUntil([&] { return std::abs(state.blurPos.count() - 4000) < 150; }, 20s)) << state.blurPos.count();
    BlurBox* box = panel->areaBox();
    const QPointF centre(state.blurKeys[0].x, state.blurKeys[0].y);
    const QPoint from = box->boxRect().center().toPoint();
    ASSERT_TRUE(picPointerDrag(box, from, from + QPoint(box->width() / 4, box->height() / 4)));
    ASSERT_TRUE(runUntil([&] { return state.blurKeys.size() == 2; }, 10s));
    const BlurKey& moved = state.blurKeys[0].ms > state.blurKeys[1].ms ? state.blurKeys[0] : state.blurKeys[1];
    EXPECT_NEAR(moved.x, centre.x() + 0.25, 0.01);
    EXPECT_NEAR(moved.y, centre.y() + 0.25, 0.01);
    // The job's moving area ends at that centre: its left edge in pixels is one of the path's values.
    const auto config = queuedConfig(panel->processButton());
    ASSERT_TRUE(config && config->extraArgs);
    const QString graph = config->extraArgs->join(QLatin1Char(' '));
    EXPECT_TRUE(graph.contains(QStringLiteral("lt(t,"))) << graph.toStdString();
    const double left = moved.x * 1280 - std::round(state.blurRects[0].width() * 1280) / 2;
    bool found = false;
    for (const QRegularExpressionMatch& number : QRegularExpression(QStringLiteral("[0-9]+(\\.[0-9]+)?")).globalMatch(graph))
      found = found || std::abs(number.captured(0).toDouble() - left) < 14;
    EXPECT_TRUE(found) << left << " in " << graph.toStdString();
  }
  {
    SCOPED_TRACE("caption");
    auto screen = showOverlay();
    OverlayPanel* panel = screen->overlayPanel();
    const StudioState& state = screen->state().state();
    QWidget* layer = panel->stageLayer();
    QTest::mouseClick(panel->addCaptionButton(), Qt::LeftButton);
    panel->textField()->setFocus();
    QTest::keyClicks(panel->textField(), QStringLiteral("Moved"));
    ASSERT_FALSE(panel->captionBox(0).isEmpty());
    const QPoint to(static_cast<int>(layer->width() * 0.3), static_cast<int>(layer->height() * 0.4));
    // Typing scrolled the field into view: the stage is brought back, as a user would scroll.
    picScrollIntoView(layer);
    ASSERT_TRUE(picPointerDrag(layer, panel->captionBox(0).center().toPoint(), to));
    ASSERT_TRUE(runUntil([&] { return std::abs(state.captions[0].x - 0.3) < 0.01; }, 10s)) << state.captions[0].x;
    EXPECT_NEAR(state.captions[0].y, 0.4, 0.01);
    const auto config = queuedConfig(panel->processButton());
    ASSERT_TRUE(config && config->extraArgs);
    const QRegularExpressionMatch place =
        QRegularExpression(QStringLiteral(R"(x=\(w\*([0-9.]+)-text_w/2\):y=\(h\*([0-9.]+)-text_h/2\))"))
            .match(config->extraArgs->join(QLatin1Char(' ')));
    ASSERT_TRUE(place.hasMatch()) << config->extraArgs->join(QLatin1Char(' ')).toStdString();
    EXPECT_NEAR(place.captured(1).toDouble(), 0.3, 0.01);
    EXPECT_NEAR(place.captured(2).toDouble(), 0.4, 0.01);
  }
  {
    SCOPED_TRACE("logo");
    const QString logo = makeLogo();
    pickFiles_ = [logo](QWidget*, StudioPickRequest) -> QCoro::Task<core::Result<QStringList>> {
      co_return core::Result<QStringList>::success(QStringList{logo});
    };
    auto screen = showOverlay();
    OverlayPanel* panel = screen->overlayPanel();
    const StudioState& state = screen->state().state();
    QTest::mouseClick(picSegment(panel->modeControl(), 1), Qt::LeftButton);
    QTest::mouseClick(panel->logoButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return state.logoPath.has_value() && !panel->logoBox().isEmpty(); }, 10s));
    QWidget* layer = panel->stageLayer();
    const QPoint to(static_cast<int>(layer->width() * 0.3), static_cast<int>(layer->height() * 0.4));
    ASSERT_TRUE(picPointerDrag(layer, panel->logoBox().center().toPoint(), to));
    ASSERT_TRUE(runUntil([&] { return std::abs(state.logoX - 0.3) < 0.01; }, 10s)) << state.logoX;
    EXPECT_NEAR(state.logoY, 0.4, 0.01);
    const auto config = queuedConfig(panel->processButton());
    ASSERT_TRUE(config && config->watermarkX && config->watermarkY);
    EXPECT_NEAR(*config->watermarkX, 0.3, 0.01);
    EXPECT_NEAR(*config->watermarkY, 0.4, 0.01);
    EXPECT_EQ(config->watermarkPath, logo);
  }
  {
    SCOPED_TRACE("crop box");
    auto screen = openStudio("transform");
    ASSERT_TRUE(runUntil([&] { return screen->reshapePanels()->isVisible(); }, 30s));
    ReshapeToolPanels* panel = screen->reshapePanels();
    const StudioState& state = screen->state().state();
    // 1:1 of the 1280x720 clip, in the middle; then an eighth of the stage to the right.
    QTest::mouseClick(panel->cropChips()[1], Qt::LeftButton);
    ASSERT_TRUE(panel->stage() && runUntil([&] { return panel->stage()->ready(); }, 30s));
    BlurBox* box = panel->cropBox();
    ASSERT_NE(box, nullptr);
    // The stage takes its final height with the first frame.
    ASSERT_TRUE(runUntil([&] { return box->isVisible() && box->width() > 100 && !panel->stage()->grabPicture().isNull(); }, 30s));
    picScrollIntoView(box);
    const double left = state.cropRect.left();
    const QPoint from = box->boxRect().center().toPoint();
    ASSERT_TRUE(picPointerDrag(box, from, from + QPoint(box->width() / 8, 0)));
    ASSERT_TRUE(runUntil([&] { return std::abs(state.cropRect.left() - (left + 0.125)) < 0.01; }, 10s)) << state.cropRect.left();
    EXPECT_NEAR(state.cropRect.width(), 0.5625, 1e-9);
    const auto config = queuedConfig(panel->processButton());
    ASSERT_TRUE(config && config->extraArgs);
    const QRegularExpressionMatch crop =
        QRegularExpression(QStringLiteral(R"(crop=(\d+):(\d+):(\d+):(\d+))")).match(config->extraArgs->join(QLatin1Char(' ')));
    ASSERT_TRUE(crop.hasMatch()) << config->extraArgs->join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(crop.captured(1).toInt(), 720);
    EXPECT_EQ(crop.captured(2).toInt(), 720);
    EXPECT_NEAR(crop.captured(3).toDouble(), (left + 0.125) * 1280, 14);
    EXPECT_EQ(crop.captured(4).toInt(), 0);
  }
}

TEST_F(StudioPicturePanelsTest, TheMergePanelTakesFinishedDownloadsInThePickedOrderAndJoinsThem) {
  // Two finished downloads of the clip, one that failed and one whose file is gone.
  const auto download = [&](const char* title, const char* file, downloads::DownloadStatus status) {
    downloads::DownloadEntity entity;
    entity.title = QString::fromUtf8(title);
    entity.filename = QString::fromUtf8(file);
    entity.savePath = tempDir().path();
    entity.status = status;
    return entity;
  };
  for (const char* file : {"Ridge.mp4", "Valley.mp4", "Broken.mp4"})
    ASSERT_TRUE(QFile::copy(input_, tempDir().filePath(QString::fromUtf8(file))));
  downloads_ = {download("The ridge", "Ridge.mp4", downloads::DownloadStatus::completed),
                download("The valley", "Valley.mp4", downloads::DownloadStatus::completed),
                download("Half of it", "Broken.mp4", downloads::DownloadStatus::failed),
                download("Gone", "Gone.mp4", downloads::DownloadStatus::completed)};
  auto screen = openStudio("merge");
  MergePanel* panel = screen->mergePanel();
  ASSERT_TRUE(runUntil([&] { return panel->isVisible(); }, 10s));
  const StudioState& state = screen->state().state();
  QTest::mouseClick(panel->fromDownloadsButton(), Qt::LeftButton);
  HomePickerDialog* dialog = nullptr;
  ASSERT_TRUE(runUntil([&] {
    dialog = screen->findChild<HomePickerDialog*>();
    return dialog && dialog->isVisible();
  }, 10s));
  QListView* rows = dialog->view();
  ASSERT_EQ(rows->model()->rowCount(), 2);
  // The valley first, then the ridge: the list takes them in that order.
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rows->model()->index(1, 0)).center());
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rows->model()->index(0, 0)).center());
  auto* add = dialog->findChild<QAbstractButton*>(QStringLiteral("studio_home_picker_add"));
  ASSERT_NE(add, nullptr);
  QTest::mouseClick(add, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return state.mergePaths.size() == 2; }, 10s));
  EXPECT_EQ(state.mergePaths, (QStringList{tempDir().filePath(QStringLiteral("Valley.mp4")), tempDir().filePath(QStringLiteral("Ridge.mp4"))}));

  ASSERT_EQ(panel->rows().size(), 2);
  EXPECT_EQ(panel->rows()[0]->shownName(), QStringLiteral("Valley.mp4"));
  const ConversionJob job = pressAndWait(panel->processButton());
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", job.outputPath});
  ASSERT_TRUE(probe.waitForFinished(30000));
  EXPECT_NEAR(QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(), 20.0, 0.15);
}

TEST_F(StudioPicturePanelsTest, Screenshots) {
  const QString logo = makeLogo();
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        const auto name = [&](const char* what) {
          return QDir(testing::screenshotDirectory())
              .filePath(QStringLiteral("studio_%1_%2_%3%4.png")
                            .arg(QLatin1String(what), core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                 rtl ? QStringLiteral("_rtl") : QString()));
        };
        {
          auto screen = showBlur(brand);
          screen->state().update([](StudioState& s) {
            addBlurRegion(s);
            s.blurRects[1] = QRectF(0.55, 0.2, 0.3, 0.25);
          });
          // The stage's picture: its frame drawn, not the black it starts with.
          EXPECT_TRUE(runUntil([&] {
            VideoStage* stage = screen->blurPanel()->stage();
            return stage && stage->ready() && previewPictureShowsFrame(stage->grabPicture());
          }, 30s)) << "the stage shows no frame";
          QApplication::processEvents();
          EXPECT_TRUE(screen->blurPanel()->grab().save(name("blur_fixed")));
          screen->state().update([](StudioState& s) {
            s.blurTracking = true;
            s.blurKeys = {{0, 0.3, 0.4}, {4000, 0.7, 0.6}, {7500, 0.5, 0.3}};
          });
          QApplication::processEvents();
          EXPECT_TRUE(screen->blurPanel()->grab().save(name("blur_tracking")));
        }
        {
          auto screen = showOverlay(brand);
          screen->state().update([](StudioState& s) {
            addCaption(s);
            s.captions[0].text = QStringLiteral("Summit at dawn");
            s.captions[0].bgBar = true;
            s.captions[0].y = 0.2;
            s.captions[0].timed = false;
            addCaption(s);
            s.captions[1].text = QStringLiteral("It's 100% done: ok");
            s.captions[1].colour = QStringLiteral("yellow");
            s.captions[1].font = QStringLiteral("impact");
            s.captions[1].size = 56;
            s.captionText = s.captions[1].text;
          });
          // The stage's picture: its frame drawn, not the black it starts with.
          EXPECT_TRUE(runUntil([&] {
            VideoStage* stage = screen->overlayPanel()->stage();
            return stage && stage->ready() && previewPictureShowsFrame(stage->grabPicture());
          }, 30s)) << "the stage shows no frame";
          QApplication::processEvents();
          EXPECT_TRUE(screen->overlayPanel()->grab().save(name("overlay_captions")));
          screen->state().update([logo](StudioState& s) {
            s.overlayMode = OverlayMode::logo;
            s.logoPath = logo;
          });
          QApplication::processEvents();
          EXPECT_TRUE(screen->overlayPanel()->grab().save(name("overlay_logo")));
        }
      }
    }
  }
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio::studio_picture_panels_test
