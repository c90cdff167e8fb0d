// The home header's costs: handing it new inputs (goal: at most 2 ms including the repaint), and
// typing 30 characters a second into its field (goal: every frame at most 16 ms), against a bare
// QLineEdit typed the same way in the same run.

#include "../dialogs/dialogs_bench_application.h"
#include "core/config/brand_config.h"
#include "core/errors/result.h"
#include "features/home/domain/home_search_suggestions.h"
#include "features/home/header/glassmorphism_header.h"
#include "features/home/header/header_suggestions.h"
#include "features/home/header/link_field_controller.h"
#include "widgets/theme/app_theme.h"

#include <QCoro/QCoroTask>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace {

using app::home::GlassmorphismHeader;
using app::home::GlassmorphismHeaderInputs;

// Eight suggestions at once, as a quick endpoint would give them.
QCoro::Task<app::core::Result<QStringList>> homeBenchSuggestions(QString query) {
  QStringList rows;
  for (int i = 0; i < 8; ++i) rows << query + QStringLiteral(" %1").arg(i);
  co_return app::core::Result<QStringList>::success(rows);
}

GlassmorphismHeaderInputs homeBenchInputs(app::home::LinkFieldController* controller) {
  GlassmorphismHeaderInputs inputs;
  inputs.urlController = controller;
  inputs.actions.onDownload = [] {};
  inputs.actions.onPaste = [] {};
  inputs.actions.onToggleHistory = [] {};
  inputs.actions.onBatchDownload = [] {};
  inputs.actions.onOpenInBrowser = [] {};
  return inputs;
}

// One typed character: key press and release, then the frame painted.
double homeBenchTypeOne(QWidget* target, QWidget* window, QChar character) {
  QElapsedTimer clock;
  clock.start();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(character));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(character));
  QApplication::sendEvent(target, &press);
  QApplication::sendEvent(target, &release);
  app::bench::configBenchSettle();
  window->repaint();
  return clock.nsecsElapsed() / 1e6;
}

// Types "lofi hip hop beats to study to" (30 characters) at 30 a second; reports the slowest frame.
void homeBenchTyping(benchmark::State& state, QWidget* target, QWidget* window, const std::function<void()>& reset) {
  const QString words = QStringLiteral("lofi hip hop beats to study to");
  double slowest = 0;
  for (auto _ : state) {
    reset();
    app::bench::configBenchSettle();
    for (const QChar character : words) {
      const double ms = homeBenchTypeOne(target, window, character);
      slowest = std::max(slowest, ms);
      state.SetIterationTime(ms / 1000.0);
      QElapsedTimer pause;
      pause.start();
      // The rest of the 33 ms between two keys, with the loop running as it would.
      while (pause.elapsed() < std::max(0.0, 33.0 - ms)) app::bench::configBenchSettle();
    }
  }
  state.counters["slowest_frame_ms"] = slowest;
}

void BM_HeaderNewInputs(benchmark::State& state) {
  app::bench::configBenchApplication();
  app::home::LinkFieldController controller;
  controller.setText(QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
  app::home::GlassmorphismHeaderServices services;
  GlassmorphismHeader header(services);
  header.resize(1200, 200);
  header.show();
  GlassmorphismHeaderInputs inputs = homeBenchInputs(&controller);
  header.setInputs(inputs);
  app::bench::configBenchSettle();
  int tick = 0;
  for (auto _ : state) {
    inputs.clipboard.pendingHistoryCount = ++tick % 120;
    inputs.clipboard.clipboardText = (tick % 2) ? QStringLiteral("https://vimeo.com/1") : QString();
    QElapsedTimer clock;
    clock.start();
    header.setInputs(inputs);
    header.repaint();
    state.SetIterationTime(clock.nsecsElapsed() / 1e9);
  }
}
BENCHMARK(BM_HeaderNewInputs)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HeaderTyping(benchmark::State& state) {
  app::bench::configBenchApplication();
  app::home::LinkFieldController controller;
  app::home::HomeSearchSuggestionsNotifier suggestions(&homeBenchSuggestions);
  app::home::GlassmorphismHeaderServices services;
  services.suggestions = &suggestions;
  QWidget window;
  window.resize(1200, 600);
  auto* header = new GlassmorphismHeader(services, &window);
  header->setGeometry(0, 0, 1200, 200);
  window.show();
  header->setInputs(homeBenchInputs(&controller));
  window.activateWindow();
  header->lineEdit()->setFocus();
  app::bench::configBenchSettle();
  bool panelOpen = false;
  homeBenchTyping(state, header->lineEdit(), &window, [&] {
    controller.clear();
    header->lineEdit()->setFocus();
  });
  panelOpen = header->suggestionsPanel()->isShown();
  state.counters["panel_open_at_end"] = panelOpen ? 1 : 0;
}
BENCHMARK(BM_HeaderTyping)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BareLineEditTyping(benchmark::State& state) {
  app::bench::configBenchApplication();
  QLineEdit edit;
  edit.resize(700, 64);
  edit.show();
  edit.setFocus();
  app::bench::configBenchSettle();
  homeBenchTyping(state, &edit, &edit, [&] { edit.clear(); });
}
BENCHMARK(BM_BareLineEditTyping)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
