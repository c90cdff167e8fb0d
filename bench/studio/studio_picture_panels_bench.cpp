// Dragging on the studio's stages as the user feels it: one pointer move over a blur area, a
// caption, the logo, the crop box or the trim range, with the state update it makes, the panel's
// redraw from the new state and every repaint that move leaves pending (one frame). Each also
// counts the widgets of the window painted outside the one that should repaint (the stage's
// overlay, or the range slider; the trim's clocks and timeline, which show the dragged values,
// apart, each repainting only its own box): goal 0, and at most 16 ms (picture tools) or 8 ms
// (crop and trim) for the worst frame.

#include "core/l10n/localization_layer.h"
#include "features/download_views/public/options/range_slider.h"
#include "features/studio/domain/studio_picture_recipes.h"
#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_picture_panels.h"
#include "features/studio/ui/studio_previews.h"
#include "features/studio/ui/studio_region_box.h"
#include "features/studio/ui/studio_reshape_panels.h"
#include "features/studio/ui/studio_trim_panels.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtGui/QPaintEvent>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

using namespace app;

QApplication& pictureBenchApplication() {
  static int argc = 1;
  static char name[] = "studio_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    auto* created = new QApplication(argc, argv);
    theme::AppTheme::apply(theme::AppTheme::lightTheme(core::Brand::tarnu), false);
    return created;
  }();
  return *application;
}

void pictureBenchMouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// The state with a 1920x1080 input of 60 s whose open fails at once: the stage stands black, its
// overlay shown, as on a file still opening.
studio::StudioState pictureBenchInput(const char* tool) {
  studio::StudioState s;
  s.toolId = QString::fromLatin1(tool);
  s.filePath = QStringLiteral("/nonexistent/clip.mp4");
  conversion::MediaInfo info;
  info.width = 1920;
  info.height = 1080;
  info.videoPresent = true;
  info.duration = std::chrono::milliseconds(60000);
  s.info = info;
  return s;
}

template <typename Panel>
bool pictureBenchReady(Panel& panel) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 20000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (panel.stageLayer() && panel.stageLayer()->isVisible() && panel.stageLayer()->width() > 200) return true;
  }
  return false;
}

// The widgets of one window painted outside `allowed` (its children, and what lies under it)
// while it is installed. The `readouts` show the dragged values in words and repaint themselves
// (each its own box, nothing under it): they are counted apart.
class PictureBenchPaintScope final : public QObject {
 public:
  PictureBenchPaintScope(QWidget* allowed, std::vector<QWidget*> readouts)
      : allowed_(allowed), readouts_(std::move(readouts)) {
    qApp->installEventFilter(this);
  }
  ~PictureBenchPaintScope() override { qApp->removeEventFilter(this); }
  std::set<QWidget*> others;
  int otherPaints = 0;
  int allowedPaints = 0;
  int readoutPaints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != allowed_->window()) return false;
    // The widgets under a translucent overlay paint its region as well: inside it is its paint.
    const QRect area(allowed_->mapTo(allowed_->window(), QPoint(0, 0)), allowed_->size());
    const QRegion painted = static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(widget->window(), QPoint(0, 0)));
    if (widget == allowed_ || allowed_->isAncestorOf(widget) || painted.subtracted(area).isEmpty()) {
      ++allowedPaints;
      return false;
    }
    if (std::find(readouts_.begin(), readouts_.end(), widget) != readouts_.end()) {
      ++readoutPaints;
      return false;
    }
    ++otherPaints;
    if (others.insert(widget).second && std::getenv("STUDIO_BENCH_PAINTS")) {
      const QWidget* parent = widget->parentWidget();
      const QRect box = painted.boundingRect();
      std::fprintf(stderr, "also painted: %s %s in %s %s (%d,%d %dx%d)\n", widget->metaObject()->className(),
                   qPrintable(widget->objectName()), parent ? parent->metaObject()->className() : "",
                   parent ? qPrintable(parent->objectName()) : "", box.x(), box.y(), box.width(), box.height());
    }
    return false;
  }

 private:
  QWidget* allowed_;
  std::vector<QWidget*> readouts_;
};

// A drag back and forth over `target`, one move per iteration, each followed by every repaint it
// left pending; `allowed` is what should repaint.
void pictureBenchDrag(benchmark::State& bench, QWidget* target, QWidget* allowed, QPointF from, QPointF step = {3, 1},
                      std::vector<QWidget*> readouts = {}) {
  pictureBenchMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
  // The press and the first move may change what the grab shows (a pressed look, a bubble).
  pictureBenchMouse(target, QEvent::MouseMove, from + step, Qt::LeftButton);
  QApplication::sendPostedEvents();
  QApplication::processEvents();
  // What the setup and the press left pending is drawn before the count starts.
  target->window()->repaint();
  from += step;
  int moves = 0;
  double worst = 0;
  PictureBenchPaintScope scope(allowed, std::move(readouts));
  for (auto _ : bench) {
    QElapsedTimer one;
    one.start();
    from += (moves++ % 20 < 10) ? step : -step;
    pictureBenchMouse(target, QEvent::MouseMove, from, Qt::LeftButton);
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    worst = std::max(worst, one.nsecsElapsed() / 1e6);
  }
  pictureBenchMouse(target, QEvent::MouseButtonRelease, from, Qt::NoButton);
  bench.counters["worst_ms"] = worst;
  bench.counters["other_widgets_painted"] = double(scope.others.size());
  bench.counters["other_paints_per_move"] = moves ? double(scope.otherPaints) / moves : 0;
  bench.counters["allowed_paints_per_move"] = moves ? double(scope.allowedPaints) / moves : 0;
  if (scope.readoutPaints > 0) bench.counters["readout_paints_per_move"] = double(scope.readoutPaints) / moves;
}

void BM_DragBlurAreaOnStage(benchmark::State& bench) {
  pictureBenchApplication();
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  studio::StudioScreenState state(nullptr, {});
  const bool tracking = bench.range(0) != 0;
  state.update([tracking](studio::StudioState& s) {
    s = pictureBenchInput("blur");
    s.blurTracking = tracking;
    if (tracking)
      for (int i = 0; i < 200; ++i) s.blurKeys.append({i * 300LL, 0.2 + 0.6 * i / 200, 0.5});
  });
  studio::BlurPanel panel(&state, studio::PreviewPlayers{nullptr, std::chrono::milliseconds(2000)});
  QObject::connect(&state, &studio::StudioScreenState::changed, &panel, [&] { panel.show(state.state(), true); });
  panel.setLook(studio::StudioLook::current(core::Brand::tarnu));
  panel.show(state.state(), true);
  panel.resize(700, 1000);
  panel.QWidget::show();
  if (!pictureBenchReady(panel)) {
    bench.SkipWithError("the stage did not show its overlay");
    return;
  }
  studio::BlurBox* box = panel.areaBox();
  pictureBenchDrag(bench, box, panel.stageLayer(), box->boxRect().center());
}
BENCHMARK(BM_DragBlurAreaOnStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DragCaptionOrLogoOnStage(benchmark::State& bench) {
  pictureBenchApplication();
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  QTemporaryDir dir;
  const QString logo = dir.filePath(QStringLiteral("logo.png"));
  QImage picture(800, 400, QImage::Format_ARGB32);
  picture.fill(QColor(200, 40, 40, 220));
  picture.save(logo);
  studio::StudioScreenState state(nullptr, {});
  const bool logoMode = bench.range(0) != 0;
  state.update([&](studio::StudioState& s) {
    s = pictureBenchInput("overlay");
    // Twenty captions on the stage, the one dragged selected.
    for (int i = 0; i < 20; ++i) {
      studio::addCaption(s);
      s.captions.last().text = QStringLiteral("Caption number %1 with outline and bar").arg(i + 1);
      s.captions.last().bgBar = true;
      s.captions.last().timed = false;
      s.captions.last().y = 0.05 + 0.045 * i;
    }
    studio::selectCaption(s, 10);
    s.overlayMode = logoMode ? studio::OverlayMode::logo : studio::OverlayMode::text;
    s.logoPath = logo;
  });
  studio::OverlayPanel panel(&state, studio::PreviewPlayers{nullptr, std::chrono::milliseconds(2000)});
  QObject::connect(&state, &studio::StudioScreenState::changed, &panel, [&] { panel.show(state.state(), true); });
  panel.setLook(studio::StudioLook::current(core::Brand::tarnu));
  panel.show(state.state(), true);
  panel.resize(700, 1400);
  panel.QWidget::show();
  if (!pictureBenchReady(panel)) {
    bench.SkipWithError("the stage did not show its overlay");
    return;
  }
  const QRectF grab = logoMode ? panel.logoBox() : panel.captionBox(10);
  pictureBenchDrag(bench, panel.stageLayer(), panel.stageLayer(), grab.center());
}
BENCHMARK(BM_DragCaptionOrLogoOnStage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The crop box moved over the transform tool's stage.
void BM_DragCropBoxOnStage(benchmark::State& bench) {
  pictureBenchApplication();
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  studio::StudioScreenState state(nullptr, {});
  state.update([](studio::StudioState& s) {
    s = pictureBenchInput("transform");
    s.cropRect = QRectF(0.2, 0.2, 0.5, 0.5);
  });
  studio::ReshapeToolPanels panel(&state, studio::PreviewPlayers{nullptr, std::chrono::milliseconds(2000)},
                                  [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
  QObject::connect(&state, &studio::StudioScreenState::changed, &panel, [&] { panel.show(state.state(), true); });
  panel.setLook(studio::StudioLook::current(core::Brand::tarnu));
  panel.show(state.state(), true);
  panel.resize(700, 1000);
  panel.QWidget::show();
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 20000 && !(panel.cropBox() && panel.cropBox()->isVisible() && panel.cropBox()->width() > 200)) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  studio::BlurBox* box = panel.cropBox();
  if (!box || !box->isVisible()) return bench.SkipWithError("the stage did not show its crop box");
  pictureBenchDrag(bench, box, panel.stage()->overlay() ? panel.stage()->overlay() : box, box->boxRect().center());
}
BENCHMARK(BM_DragCropBoxOnStage)->Unit(benchmark::kMillisecond);

// The trim range's start thumb dragged along the slider of a minute's clip, keeping a part (0) or
// cutting parts, with two cuts made already (1).
void BM_DragTrimRange(benchmark::State& bench) {
  pictureBenchApplication();
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  studio::StudioScreenState state(nullptr, {});
  const bool cutting = bench.range(0) != 0;
  state.update([cutting](studio::StudioState& s) {
    s = pictureBenchInput("trim");
    s.trimStartMs = 10000;
    s.trimEndMs = 50000;
    if (cutting) {
      s.trimMode = studio::TrimMode::cut;
      s.cuts = {{2000, 4000}, {52000, 55000}};
    }
  });
  studio::TrimToolPanels panel(&state, studio::PreviewPlayers{nullptr, std::chrono::milliseconds(2000)});
  QObject::connect(&state, &studio::StudioScreenState::changed, &panel, [&] { panel.show(state.state(), true); });
  panel.setLook(studio::StudioLook::current(core::Brand::tarnu));
  panel.show(state.state(), true);
  panel.resize(700, 1000);
  panel.QWidget::show();
  download_views::RangeSlider* range = panel.range();
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 20000 && !(range && range->isVisible() && range->width() > 200)) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  if (!range || !range->isVisible()) return bench.SkipWithError("the trim range is not shown");
  QWidget* thumb = range->startThumb();
  const QPointF grab = thumb ? QPointF(thumb->geometry().center()) : QPointF(range->width() / 6.0, range->height() / 2.0);
  // The three clocks above the range and, cutting, the timeline of the cuts follow the handles.
  std::vector<QWidget*> readouts(panel.statValues().begin(), panel.statValues().end());
  if (auto* timeline = panel.findChild<QWidget*>(QStringLiteral("studio_timeline_bar"))) readouts.push_back(timeline);
  pictureBenchDrag(bench, range, range, grab, QPointF(2, 0), std::move(readouts));
}
BENCHMARK(BM_DragTrimRange)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
