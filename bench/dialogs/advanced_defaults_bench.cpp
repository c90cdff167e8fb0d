// The advanced download defaults dialog's first frame after it is asked for (goal: at most
// 100 ms), one keystroke in the language search over ICU's whole language list, filtered and
// repainted (goal: at most 16 ms). The quick sheet's bench in the same run shows an empty
// QDialog's first frame, the anchor.

#include "dialogs_bench_application.h"

#include "features/home/ui/advanced_download_defaults_dialog.h"
#include "features/home/ui/language_search_dialog.h"
#include "features/settings/public/presets/active_preset_controller.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>

#include <benchmark/benchmark.h>

#include <functional>

namespace {

using app::bench::configBenchApplication;

void BM_AdvancedDefaultsFirstFrame(benchmark::State& state) {
  configBenchApplication();
  app::settings::FormatPresetExtended preset;
  preset.subtitlesEnabled = true;
  auto controller = app::settings::ActivePresetController::transient(preset, nullptr);
  app::home::AdvancedDefaultsServices services;
  services.controller = controller.get();
  services.ffmpegKnown = true;
  for (auto _ : state) {
    state.SetIterationTime(app::bench::dialogShowToFirstFrameMs([&] {
                             auto* dialog = new app::home::B1AdvancedDownloadDefaultsDialog(*controller, services, true);
                             dialog->resize(1120, 820);
                             return dialog;
                           }) /
                           1000.0);
  }
}
// Construction alone, to tell building from showing.
void BM_AdvancedDefaultsConstruct(benchmark::State& state) {
  configBenchApplication();
  app::settings::FormatPresetExtended preset;
  auto controller = app::settings::ActivePresetController::transient(preset, nullptr);
  app::home::AdvancedDefaultsServices services;
  services.controller = controller.get();
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    auto* dialog = new app::home::B1AdvancedDownloadDefaultsDialog(*controller, services, true);
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    delete dialog;
  }
}
BENCHMARK(BM_AdvancedDefaultsConstruct)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK(BM_AdvancedDefaultsFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One keystroke: the key event into the search field (the list refilters), then a synchronous
// repaint of the dialog. The queries walk forward and back so every step changes the list.
void BM_LanguageSearchKeystroke(benchmark::State& state) {
  configBenchApplication();
  app::home::LanguageCatalogue catalogue;
  catalogue.ensureFor(QStringLiteral("en"));
  app::home::LanguageSearchDialog dialog(app::l10n::fixedText(QStringLiteral("Language")), catalogue,
                                         QStringLiteral("sv"), app::l10n::fixedText(QStringLiteral("Source default")));
  dialog.show();
  QCoreApplication::processEvents();
  const QString word = QStringLiteral("an");
  int step = 0;
  for (auto _ : state) {
    QLineEdit* field = dialog.searchField();
    QElapsedTimer clock;
    clock.start();
    if (field->text().isEmpty() || (step % 2 == 0 && field->text().size() < word.size())) {
      const QString ch = word.mid(field->text().size(), 1);
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, ch);
      QCoreApplication::sendEvent(field, &press);
    } else {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
      QCoreApplication::sendEvent(field, &press);
    }
    dialog.repaint();
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    ++step;
  }
  state.counters["rows_at_end"] = dialog.model()->rowCount();
  state.counters["languages"] = catalogue.sortedCodes().size();
}
BENCHMARK(BM_LanguageSearchKeystroke)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
