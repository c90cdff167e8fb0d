// The subtitle panel as the user feels it: a keystroke in the cue editor of a 5,000-cue track with
// the editor's repaint, and one key in the language picker with its list's repaint.

#include "core/l10n/localization_layer.h"
#include "features/studio/domain/studio_subtitle_tool.h"
#include "features/studio/ui/studio_lang_pick_dialog.h"
#include "features/studio/ui/studio_subtitle_panel.h"
#include "widgets/theme/app_theme.h"

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPlainTextEdit>

#include <benchmark/benchmark.h>

namespace {

using namespace app;

// Times input and painting on real widgets: both benchmarks get the one QApplication from here,
// load the English strings, show their widget and run its pending events, so only the input and
// the repaints fall inside the timed loop. The application is made on first use, unless one
// already exists, and lives as long as the process; argc and argv are static because Qt keeps
// referring to them.
QApplication& panelBenchApplication() {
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

void BM_SubtitlePanelKeystrokeWithRepaintIn5000Cues(benchmark::State& state) {
  panelBenchApplication();
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  QTemporaryDir dir;
  QByteArray srt;
  for (int i = 0; i < 5000; ++i) {
    // Milliseconds to an SRT time with zero-padded fields: the cue at index 2500 starts at
    // 5,000,000 ms, which gives 01:23:20,000.
    const auto clock = [](qint64 ms) {
      return QStringLiteral("%1:%2:%3,%4")
          .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
          .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
          .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
          .arg(ms % 1000, 3, 10, QLatin1Char('0'));
    };
    // The first arg fills both %1 places. Each cue lasts 1.5 s of its 2 s slot, so no two overlap.
    srt += QStringLiteral("%1\n%2 --> %3\nLine %1 of the track\n\n").arg(i + 1).arg(clock(i * 2000LL), clock(i * 2000LL + 1500)).toUtf8();
  }
  const QString path = dir.filePath(QStringLiteral("cues.srt"));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(srt);
  file.close();
  studio::StudioSubtitleTool tool(studio::SubtitleToolServices{});
  tool.setInput(dir.filePath(QStringLiteral("clip.mkv")), std::nullopt);
  tool.ensureTracks();
  tool.importTrack(path, QStringLiteral("eng"));
  (void)tool.openTrack(0);
  tool.selectLine(2500);
  studio::SubtitlePanel panel(&tool, studio::StudioLook::current(core::Brand::tarnu));
  panel.resize(620, 900);
  panel.show();
  QApplication::processEvents();
  QPlainTextEdit* editor = panel.lineEditor();
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  // The text is never reset, so the cue grows by one character per iteration.
  for (auto _ : state) {
    editor->insertPlainText(QStringLiteral("x"));
    // repaint() paints at once; update() would leave it to the event loop, which does not run
    // here.
    panel.lineView()->viewport()->repaint();
    editor->viewport()->repaint();
  }
}
BENCHMARK(BM_SubtitlePanelKeystrokeWithRepaintIn5000Cues)->Unit(benchmark::kMillisecond);

void BM_LangPickerNarrowsPerKey(benchmark::State& state) {
  panelBenchApplication();
  l10n::LocalizationLayer::instance().loadLanguage(QStringLiteral("en"));
  studio::LangPickDialog dialog(QStringLiteral("eng"));
  dialog.show();
  QApplication::processEvents();
  // Neighbouring entries differ, also from the last back to the first, because QLineEdit signals
  // no change when given the text it already holds. The cycle both lengthens and shortens the
  // query.
  const QString typed[] = {QStringLiteral("G"), QStringLiteral("Ge"), QStringLiteral("Ger"), QStringLiteral("Ge")};
  int at = 0;
  for (auto _ : state) {
    dialog.search()->setText(typed[at++ % 4]);
    dialog.view()->viewport()->repaint();
  }
}
BENCHMARK(BM_LangPickerNarrowsPerKey)->Unit(benchmark::kMillisecond);

}  // namespace
