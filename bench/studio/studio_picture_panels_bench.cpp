// Dragging on the picture tools' stages as the user feels it: one pointer move over a blur area,
// a caption or the logo, with the state update it makes, the panel's redraw from the new state
// and the repaint of the stage's overlay.

#include "core/l10n/localization_layer.h"
#include "features/studio/domain/studio_picture_recipes.h"
#include "features/studio/domain/studio_screen_state.h"
#include "features/studio/ui/studio_picture_panels.h"
#include "features/studio/ui/studio_region_box.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QApplication>

#include <benchmark/benchmark.h>

#include <chrono>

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

// A drag back and forth over `target`, one move per iteration, each followed by the overlay's repaint.
void pictureBenchDrag(benchmark::State& bench, QWidget* target, QWidget* overlay, QPointF from) {
  pictureBenchMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
  int step = 0;
  double worst = 0;
  for (auto _ : bench) {
    QElapsedTimer one;
    one.start();
    const double dx = (step++ % 20 < 10) ? 3 : -3;
    from += QPointF(dx, 1.0 * (dx > 0 ? 1 : -1));
    pictureBenchMouse(target, QEvent::MouseMove, from, Qt::LeftButton);
    overlay->repaint();
    worst = std::max(worst, one.nsecsElapsed() / 1e6);
  }
  pictureBenchMouse(target, QEvent::MouseButtonRelease, from, Qt::NoButton);
  bench.counters["worst_ms"] = worst;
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

}  // namespace
