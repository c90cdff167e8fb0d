#include "features/studio/ui/studio_reshape_panels.h"

#include "core/database/app_database.h"
#include "core/database/database_file.h"
#include "core/database/query_executor.h"
#include "core/l10n/localization_layer.h"
#include "core/preferences/preference_store.h"
#include "core/process/process_work_admission_gate.h"
#include "features/conversion/data/conversion_datasource.h"
#include "features/conversion/data/conversion_repository_impl.h"
#include "features/conversion/public/queue/conversion_queue_notifier.h"
#include "features/studio/domain/studio_job_count.h"
#include "features/studio/domain/studio_providers.h"
#include "features/studio/domain/studio_transform_recipe.h"
#include "features/studio/studio_picture_language.h"
#include "features/studio/studio_preview_frame_wait.h"
#include "features/studio/ui/studio_panel_controls.h"
#include "features/studio/ui/studio_region_box.h"
#include "features/studio/ui/studio_screen.h"
#include "features/studio/studio_panel_screen_fixture.h"
#include "features/studio/studio_real_probe.h"
#include "support/await_task.h"
#include "support/build_paths.h"
#include "support/media_clips.h"
#include "support/temp_dir.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtGui/QPaintEvent>
#include <QtGui/QRegion>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace app::studio {
namespace {

using conversion::ConversionJob;
using conversion::ConversionStatus;
using testing::awaitTask;
using testing::runUntil;
using namespace std::chrono_literals;

QString reshapeEn(const char* key) { return l10n::translate(QString::fromLatin1(key)); }

void expectRect(const QRectF& got, const QRectF& want, const char* what) {
  EXPECT_NEAR(got.left(), want.left(), 1e-9) << what;
  EXPECT_NEAR(got.top(), want.top(), 1e-9) << what;
  EXPECT_NEAR(got.width(), want.width(), 1e-9) << what;
  EXPECT_NEAR(got.height(), want.height(), 1e-9) << what;
}

TEST(StudioRegionBoxTest, TheClampKeepsEveryBoxInsideTheFrameAndAtLeastItsSmallestSide) {
  struct Case {
    const char* what;
    double l, t, r, b;
    QRectF want;  // left, top, width, height
  };
  const Case cases[] = {
      {"inside stays", 0.1, 0.2, 0.6, 0.7, {0.1, 0.2, 0.5, 0.5}},
      {"narrower than the smallest side", 0.4, 0.4, 0.42, 0.9, {0.4, 0.4, 0.05, 0.5}},
      {"edges crossed", 0.6, 0.5, 0.3, 0.2, {0.6, 0.5, 0.05, 0.05}},
      {"against the right edge keeps its width", 0.7, 0.1, 1.2, 0.4, {0.5, 0.1, 0.5, 0.3}},
      {"against the bottom edge keeps its height", 0.1, 0.9, 0.3, 1.3, {0.1, 0.6, 0.2, 0.4}},
      {"top-left past the left edge pushes the right edge out", -0.1, 0.2, 0.5, 0.6, {0.0, 0.2, 0.6, 0.4}},
      {"wider than the frame", -0.3, -0.3, 1.4, 1.4, {0.0, 0.0, 1.0, 1.0}},
      {"wholly outside", 1.5, -2.0, 1.8, -1.5, {0.7, 0.0, 0.3, 0.5}},
  };
  for (const Case& c : cases) expectRect(clampRegion(c.l, c.t, c.r, c.b), c.want, c.what);
}

TEST(StudioRegionBoxTest, PointerAndKeysMoveAndResizeTheBoxWithinTheFrame) {
  theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
  QRectF reported;
  int reports = 0;
  BlurBox box(true, [&](const QRectF& rect) {
    reported = rect;
    ++reports;
  });
  box.resize(400, 200);
  box.setRect(QRectF(0.25, 0.25, 0.5, 0.5));
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

  // The body dragged 40 right and 20 down: a tenth of the frame each way.
  QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(200, 100));
  QTest::mouseMove(&box, QPoint(240, 120));
  QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(240, 120));
  expectRect(reported, QRectF(0.35, 0.35, 0.5, 0.5), "moved");
  // Dragged far past the right edge: it stops there, the same size.
  QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(240, 120));
  QTest::mouseMove(&box, QPoint(600, 120));
  QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(600, 120));
  expectRect(reported, QRectF(0.5, 0.35, 0.5, 0.5), "held at the edge");
  // The bottom-left handle pulled up and right past the other corner: the smallest box is left.
  const QPoint handle = box.handleCentre(BlurBox::Part::bottomLeft).toPoint();
  QTest::mousePress(&box, Qt::LeftButton, {}, handle);
  QTest::mouseMove(&box, QPoint(399, 20));
  QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(399, 20));
  EXPECT_NEAR(reported.width(), kRegionMinSide, 1e-9);
  EXPECT_NEAR(reported.height(), kRegionMinSide, 1e-9);
  EXPECT_LE(reported.right(), 1.0 + 1e-9);
  // A press outside the box changes nothing.
  const int before = reports;
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(5, 195));
  EXPECT_EQ(reports, before);

  // Keys: arrows move by a hundredth, Shift grows or shrinks from the bottom-right corner.
  box.setRect(QRectF(0.2, 0.2, 0.4, 0.4));
  box.setFocus();
  QTest::keyClick(&box, Qt::Key_Right);
  QTest::keyClick(&box, Qt::Key_Down);
  expectRect(reported, QRectF(0.21, 0.21, 0.4, 0.4), "nudged");
  box.setRect(reported);
  QTest::keyClick(&box, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(&box, Qt::Key_Down, Qt::ShiftModifier);
  expectRect(reported, QRectF(0.21, 0.21, 0.39, 0.41), "resized");
  box.setRect(QRectF(0.0, 0.0, 0.3, 0.3));
  QTest::keyClick(&box, Qt::Key_Up);
  expectRect(reported, QRectF(0.0, 0.0, 0.3, 0.3), "held at the top");
}

TEST(StudioCropChipTest, TheChipOfTheCropsRatioIsSelected) {
  struct Case {
    const char* what;
    QRectF crop;
    double aspect;
    int turns;
    std::optional<int> chip;
  };
  StudioState hd;
  hd.info = conversion::MediaInfo{};
  hd.info->width = 1920;
  hd.info->height = 1080;
  hd.info->videoPresent = true;
  const QRectF square = centeredCropRect(hd, 1.0);
  StudioState turned = hd;
  turned.quarterTurns = 1;
  const Case cases[] = {
      {"1:1 on 1920x1080", square, 16.0 / 9.0, 0, 0},
      {"dragged 1 % wider", QRectF(square.left(), 0, square.width() * 1.011, 1), 16.0 / 9.0, 0, std::nullopt},
      {"16:9 is the whole frame", centeredCropRect(hd, 16.0 / 9.0), 16.0 / 9.0, 0, std::nullopt},
      {"a margin under half a percent", QRectF(0.004, 0, 0.996, 1), 16.0 / 9.0, 0, std::nullopt},
      {"9:16 in the turned frame is its whole frame", centeredCropRect(turned, 0.5625), 16.0 / 9.0, 1, std::nullopt},
      {"1:1 in the turned frame", centeredCropRect(turned, 1.0), 16.0 / 9.0, 1, 0},
      {"3:4 in the turned frame", centeredCropRect(turned, 0.75), 16.0 / 9.0, 1, 4},
      {"4:3 on a 4:3 picture is the whole frame", QRectF(0, 0, 1, 1), 4.0 / 3.0, 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(selectedCropChip(c.crop, c.aspect, c.turns), c.chip) << c.what;
  EXPECT_EQ(shownCropRatio(QRectF(0, 0, 1, 0), 16.0 / 9.0, 0), 0);
  EXPECT_EQ(resizeSizeLine(1920, 1080, 1080, 1920), QStringLiteral("1920 × 1080  →  1080 × 1920"));
  EXPECT_EQ(resizeSizeLine(0, 1080, 1080, 1920), QStringLiteral("→  1080 × 1920"));
}

QSize reshapeProbedSize(const QString& file) {
  QProcess probe;
  probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                                          "-of", "csv=p=0:s=x", file});
  if (!probe.waitForFinished(30000)) return {};
  const QStringList parts = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(QLatin1Char('x'));
  return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

// The studio screen of the shared fixture, waiting for the transform and resize panels.
class StudioReshapeScreenTest : public StudioPanelScreenTest {
 protected:
  std::unique_ptr<StudioScreen> show(const char* tool, core::Brand brand = core::Brand::tarnu, int width = 1100) {
    auto screen = openStudio(tool, brand, width);
    EXPECT_TRUE(runUntil([&] { return screen->reshapePanels()->isVisible(); }, 30s));
    return screen;
  }
  ConversionJob processAndWait(ReshapeToolPanels* panel) { return pressAndWait(panel->processButton()); }
};

TEST_F(StudioReshapeScreenTest, TurnsByButtonsAndACropBoxDraggedAndNudgedGiveThatPicture) {
  auto screen = show("transform");
  ReshapeToolPanels* panel = screen->reshapePanels();
  EXPECT_FALSE(screen->configCard()->isVisible());
  const StudioState& state = screen->state().state();
  // Defaults: no reset, no angle, the full-frame chip.
  EXPECT_FALSE(panel->resetButton()->isVisible());
  EXPECT_FALSE(panel->angle()->isVisible());
  ASSERT_EQ(panel->cropChips().size(), 6);
  EXPECT_TRUE(panel->cropChips()[0]->selected());
  // Left from 0 gives 270°; right from there back to 0 hides the angle and the reset again.
  QTest::mouseClick(panel->transformButtons()[0], Qt::LeftButton);
  EXPECT_EQ(state.quarterTurns, 3);
  EXPECT_TRUE(panel->angle()->isVisible());
  EXPECT_EQ(panel->angle()->text(), QStringLiteral("270°"));
  EXPECT_TRUE(panel->resetButton()->isVisible());
  panel->transformButtons()[1]->setFocus();
  QTest::keyClick(panel->transformButtons()[1], Qt::Key_Space);
  EXPECT_EQ(state.quarterTurns, 0);
  EXPECT_FALSE(panel->angle()->isVisible());
  EXPECT_FALSE(panel->resetButton()->isVisible());
  // A flip lights its button; the reset puts everything back in one change.
  QTest::mouseClick(panel->transformButtons()[2], Qt::LeftButton);
  EXPECT_TRUE(state.flipH);
  EXPECT_TRUE(panel->transformButtons()[2]->active());
  QTest::mouseClick(panel->resetButton(), Qt::LeftButton);
  EXPECT_FALSE(state.flipH);
  EXPECT_FALSE(panel->transformButtons()[2]->active());

  // 1:1 on the 1280x720 clip selects its chip and not the full frame.
  QTest::mouseClick(panel->cropChips()[1], Qt::LeftButton);
  EXPECT_TRUE(panel->cropChips()[1]->selected());
  EXPECT_FALSE(panel->cropChips()[0]->selected());
  ASSERT_NE(panel->stage(), nullptr);
  ASSERT_TRUE(runUntil([&] { return panel->stage()->ready(); }, 30s));
  BlurBox* box = panel->cropBox();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(runUntil([&] { return box->isVisible() && box->width() > 100; }, 10s));
  expectRect(box->rect01(), state.cropRect, "the box shows the crop");
  // The box dragged by the mouse a quarter of the stage to the left: it stops at the left edge.
  const QPoint from = box->boxRect().center().toPoint();
  const QPoint to = from - QPoint(box->width() / 4 + 40, 0);
  QTest::mousePress(box, Qt::LeftButton, {}, from);
  QTest::mouseMove(box, to);
  QTest::mouseRelease(box, Qt::LeftButton, {}, to);
  EXPECT_NEAR(state.cropRect.left(), 0.0, 1e-9);
  EXPECT_NEAR(state.cropRect.width(), 0.5625, 1e-9);
  // Keys: three steps right, then Shift narrows it by two hundredths: the ratio chip goes off.
  box->setFocus();
  for (int i = 0; i < 3; ++i) QTest::keyClick(box, Qt::Key_Right);
  QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_NEAR(state.cropRect.left(), 0.03, 1e-9);
  EXPECT_NEAR(state.cropRect.width(), 0.5425, 1e-9);
  expectRect(box->rect01(), state.cropRect, "the box follows");
  EXPECT_FALSE(panel->cropChips()[1]->selected());
  EXPECT_FALSE(panel->cropChips()[0]->selected());
  // And one quarter turn to the right: the output is the crop of the turned picture.
  QTest::mouseClick(panel->transformButtons()[1], Qt::LeftButton);
  const QRectF crop = state.cropRect;
  EXPECT_EQ(panel->processButton()->shownText(), reshapeEn("studio.transform.action"));
  const ConversionJob job = processAndWait(panel);
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  // The turned frame is 720x1280; the crop in it, made even.
  const auto even = [](double v) { return static_cast<int>(std::round(v)) / 2 * 2; };
  const QSize size = reshapeProbedSize(job.outputPath);
  EXPECT_NEAR(size.width(), even(crop.width() * 720), 2);
  EXPECT_NEAR(size.height(), even(crop.height() * 1280), 2);
  EXPECT_EQ(size.width() % 2, 0);
  EXPECT_EQ(size.height() % 2, 0);
}

// A drag of the crop box changes the dimmed strips and the frame only where the box was and is:
// the stage's overlay is painted again there and nowhere else.
TEST_F(StudioReshapeScreenTest, ADraggedCropBoxPaintsOnlyAroundItsOldAndNewPlace) {
  auto screen = show("transform");
  ReshapeToolPanels* panel = screen->reshapePanels();
  screen->state().update([](StudioState& s) { s.cropRect = QRectF(0.3, 0.3, 0.3, 0.3); });
  ASSERT_NE(panel->stage(), nullptr);
  ASSERT_TRUE(runUntil([&] { return panel->stage()->ready(); }, 30s));
  BlurBox* box = panel->cropBox();
  ASSERT_NE(box, nullptr);
  ASSERT_TRUE(runUntil([&] { return box->isVisible() && box->width() > 100; }, 10s));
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
        if (!videoPainted) region += static_cast<QPaintEvent*>(event)->region();
        videoPainted = false;
        ++paints;
      }
      return false;
    }
  } painted;
  painted.watched = box;
  QPoint at = box->boxRect().center().toPoint();
  QTest::mousePress(box, Qt::LeftButton, {}, at);
  QApplication::processEvents();
  // The stage's first frames may still arrive under the box: the drag is measured from its third move.
  for (int step = 0; step < 2; ++step) {
    at += QPoint(4, 3);
    QTest::mouseMove(box, at);
    QApplication::processEvents();
  }
  const QRectF first = box->boxRect();
  // Whatever a loaded machine still owes the window is painted now, before the measured moves.
  box->window()->repaint();
  qApp->installEventFilter(&painted);
  for (int step = 0; step < 5; ++step) {
    at += QPoint(4, 3);
    QTest::mouseMove(box, at);
    QApplication::processEvents();
  }
  qApp->removeEventFilter(&painted);
  QTest::mouseRelease(box, Qt::LeftButton, {}, at);
  const QRectF last = box->boxRect();
  EXPECT_GT(last.left(), first.left());
  EXPECT_GT(painted.paints, 0);
  // The boxes with their corner handles.
  const QRect around = first.united(last).adjusted(-12, -12, 12, 12).toAlignedRect();
  EXPECT_TRUE(painted.region.subtracted(around).isEmpty()) << painted.region.boundingRect().width() << "x"
                                                           << painted.region.boundingRect().height() << " painted, box "
                                                           << around.width() << "x" << around.height();
  expectRect(box->rect01(), screen->state().state().cropRect, "the state follows the box");
}

TEST_F(StudioReshapeScreenTest, ResizeChipsAndFillPickTheFrameAndThePreviewAsksOncePerFile) {
  auto screen = show("resize");
  ReshapeToolPanels* panel = screen->reshapePanels();
  const StudioState& state = screen->state().state();
  ResizePreview* preview = panel->resizePreview();
  ASSERT_TRUE(runUntil([&] { return preview->hasPicture(); }, 30s));
  EXPECT_EQ(thumbnailAsks_, QStringList{input_});
  EXPECT_EQ(preview->size(), QSize(107, 190));
  EXPECT_EQ(panel->sizeLine()->text(), QChar(0x2066) + QStringLiteral("1280 × 720  →  1080 × 1920") + QChar(0x2069));
  EXPECT_EQ(panel->targetCaption()->text(), reshapeEn("studio.resize.target.vertical"));
  // The square chip by mouse.
  ASSERT_EQ(panel->targetChips().size(), 4);
  QTest::mouseClick(panel->targetChips()[1], Qt::LeftButton);
  EXPECT_EQ(state.socialTarget, SocialTarget::square);
  EXPECT_TRUE(panel->targetChips()[1]->selected());
  EXPECT_EQ(preview->size(), QSize(190, 190));
  EXPECT_EQ(panel->targetCaption()->text(), reshapeEn("studio.resize.target.square"));
  // The fill by keyboard: bars, then crop; the preview keeps its one request.
  const auto fill = [&](int i) {
    const QList<QPushButton*> fills = panel->fillRow()->control()->findChildren<QPushButton*>();
    return fills.size() == 3 ? fills[i] : nullptr;
  };
  ASSERT_NE(fill(1), nullptr);
  fill(1)->setFocus();
  QTest::keyClick(fill(1), Qt::Key_Space);
  EXPECT_EQ(state.resizeFill, ResizeFill::bars);
  QTest::mouseClick(fill(2), Qt::LeftButton);
  EXPECT_EQ(state.resizeFill, ResizeFill::crop);
  QTest::mouseClick(fill(0), Qt::LeftButton);
  EXPECT_EQ(state.resizeFill, ResizeFill::blur);
  EXPECT_EQ(thumbnailAsks_.size(), 1);
  EXPECT_EQ(panel->processButton()->shownText(), reshapeEn("studio.resize.action"));
  const ConversionJob job = processAndWait(panel);
  ASSERT_EQ(job.status, ConversionStatus::completed) << job.errorMessage.value_or(QString()).toStdString();
  EXPECT_EQ(reshapeProbedSize(job.outputPath), QSize(1080, 1080));
  // Another input asks again.
  const QString other = tempDir().filePath(QStringLiteral("Other.mp4"));
  ASSERT_TRUE(QFile::copy(input_, other));
  awaitTask(screen->state().setFile(other));
  ASSERT_TRUE(runUntil([&] { return thumbnailAsks_.size() == 2; }, 30s));
  EXPECT_EQ(thumbnailAsks_.last(), other);
  EXPECT_TRUE(runUntil([&] { return preview->hasPicture(); }, 30s));
}

TEST_F(StudioReshapeScreenTest, Screenshots) {
  for (const bool rtl : {false, true}) {
    for (const bool dark : {false, true}) {
      for (const core::Brand brand : {core::Brand::tarnu, core::Brand::brantiko, core::Brand::dorvick, core::Brand::pelmor}) {
        theme::AppTheme::apply(dark ? theme::AppTheme::darkTheme(brand) : theme::AppTheme::lightTheme(brand), false);
        showStudioPictureLanguage(rtl);
        const auto name = [&](const QString& what) {
          return QDir(testing::screenshotDirectory())
              .filePath(QStringLiteral("studio_%1_%2_%3%4.png")
                            .arg(what, core::brandName(brand), dark ? QStringLiteral("dark") : QStringLiteral("light"),
                                 rtl ? QStringLiteral("_rtl") : QString()));
        };
        {
          auto screen = show("transform", brand);
          screen->state().update([](StudioState& s) {
            s.quarterTurns = 1;
            s.flipH = true;
            s.cropRect = QRectF(0.1, 0.2, 0.6, 0.5);
          });
          ReshapeToolPanels* panel = screen->reshapePanels();
          ASSERT_NE(panel->stage(), nullptr);
          // Ready is the open; the picture is grabbed once the stage shows the frame it stands at
          // (the start: nothing seeks it), drawn after it got there.
          EXPECT_TRUE(previewShowsFrameAt(panel->stage(), 0));
          // The turn comes with the next frame out of the filters: the turned picture fills the
          // stage's top, which the landscape frame leaves black.
          EXPECT_TRUE(runUntil([&] {
            const QImage picture = panel->stage()->grabPicture();
            return !picture.isNull() && previewPictureShowsFrame(picture.copy(0, 0, picture.width(), picture.height() / 5));
          }, 20s)) << "the stage shows no turned frame";
          QApplication::processEvents();
          EXPECT_TRUE(previewPictureShowsFrame(panel->stage()->grabPicture())) << "the stage shows no frame";
          EXPECT_TRUE(panel->grab().save(name(QStringLiteral("transform"))));
        }
        for (const ResizeFill fill : {ResizeFill::blur, ResizeFill::bars, ResizeFill::crop}) {
          if (rtl && fill != ResizeFill::blur) continue;
          auto screen = show("resize", brand);
          screen->state().update([fill](StudioState& s) { s.resizeFill = fill; });
          EXPECT_TRUE(runUntil([&] { return screen->reshapePanels()->resizePreview()->hasPicture(); }, 30s));
          QApplication::processEvents();
          const char* fills[] = {"crop", "blur", "bars"};
          EXPECT_TRUE(screen->reshapePanels()->grab().save(
              name(QStringLiteral("resize_") + QLatin1String(fills[static_cast<int>(fill)]))));
        }
      }
    }
  }
  showStudioPictureLanguage(false);
}

}  // namespace
}  // namespace app::studio
